/*
 * Builds one-method engines and reproducible grey images for tests. Steps from MakeStep go into
 * UseMethod, which replaces whatever methods the engine had. EyeFrameBgr chains DrawEye and
 * GreyToBgr into a raw frame. Noise and random fills come from a TRandom seeded by the caller, so
 * equal arguments give equal pixels.
 */
#include "support/TestEngine.h"

#include <algorithm>
#include <cmath>

namespace poloha::test {

// Property values are created in the order of the definition, so index i means the same property
// in both lists. An unknown def throws from at().
TStep MakeStep(const TStepDefs& defs, int def, std::vector<std::int32_t> inputs, std::vector<std::int32_t> outputs) {
    TStep step;
    step.DefIndex = def;
    step.Inputs.Pins.assign(inputs.data(), inputs.data() + inputs.size());
    step.Outputs.Pins.assign(outputs.data(), outputs.data() + outputs.size());
    for (const TPropertyType& p : defs.at(static_cast<std::size_t>(def))->Properties)
        step.PropValues.push_back(TPinValue{p.PinType, std::shared_ptr<TValue>(CreateValue(p.PinType))});
    return step;
}

// Clearing destroys the earlier steps, so references to them must not be used afterwards. The list
// is filled last, when the new method is in place.
TMetoda& UseMethod(TEngine& engine, std::vector<TStep> steps, const std::string& name) {
    engine.Methods.clear();
    engine.Methods.push_back(TMetoda{name, std::move(steps)});
    engine.FillMethodList();
    return engine.Methods.front();
}

std::vector<std::string> MessageTexts(const TEngine& engine) {
    std::vector<std::string> texts;
    for (const auto& e : engine.Messages.Entries()) texts.push_back(e.Text);
    return texts;
}

// Null means either a number outside the pool or a pin without a value; the pool keeps ownership.
TValue* PoolValue(TEngine& engine, int pin) {
    auto& pool = engine.Detekce.PinPool;
    if (pin < 0 || pin >= static_cast<int>(pool.size())) return nullptr;
    return pool[static_cast<std::size_t>(pin)].Value.get();
}

// With radius 30 the iris radius is 78, the sclera's half axes are 171.6 and 85.8, and the glint
// has radius 4.5 around a point 13.5 right of and below the centre.
void DrawEye(TScanImage& image, const TEyeSpec& s) {
    image.SetSize(s.Width, s.Height);
    TRandom rnd(s.Seed);
    const double irisR = s.Radius * 2.6;
    const double glintX = s.CenterX + s.Radius * 0.45, glintY = s.CenterY + s.Radius * 0.45;
    const double glintR = std::max(1.5, s.Radius * 0.15);
    for (int y = 0; y < s.Height; ++y) {
        for (int x = 0; x < s.Width; ++x) {
            const double dx = x - s.CenterX, dy = y - s.CenterY;
            const double d2 = dx * dx + dy * dy;
            int v;
            // Sclera: an ellipse around the iris on the skin.
            const double ex = dx / (irisR * 2.2), ey = dy / (irisR * 1.1);
            // The regions are nested, so the innermost must be tested first. The iris swings
            // between 93 and 117 in nine waves around the centre.
            if (d2 <= s.Radius * s.Radius)
                v = s.Pupil;
            else if (d2 <= irisR * irisR)
                v = 105 + static_cast<int>(12 * std::sin(std::atan2(dy, dx) * 9));  // radial texture
            else if (ex * ex + ey * ey <= 1.0)
                v = 200;
            else
                v = 150;
            if (s.Glint) {
                const double gx = x - glintX, gy = y - glintY;
                if (gx * gx + gy * gy <= glintR * glintR) v = 255;
            }
            if (s.DarkBorder) {
                // At width 640 the border is 40 pixels wide and caps the grey level at 10 on the
                // edge, rising to 49; min keeps darker pixels as they are.
                const int edge = std::min({x, y, s.Width - 1 - x, s.Height - 1 - y});
                if (edge < s.Width / 16) v = std::min(v, 10 + edge);
            }
            // Pixels at 255 get no noise, so the glint stays at full brightness.
            if (s.Noise > 0 && v != 255) v += rnd.Uniform(-s.Noise, s.Noise);
            // Without the clamp, a level of -3 would wrap to 253.
            image.Pixels[y][x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
    }
}

std::vector<std::uint8_t> GreyToBgr(const TScanImage& image) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(image.Width) * image.Height * 3);
    std::size_t k = 0;
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x)
            for (int c = 0; c < 3; ++c) out[k++] = image.Pixels[y][x];
    return out;
}

// Width and Height of the image are left alone; w and h must fit the buffer.
void FillRandom(TScanImage& image, int w, int h, std::uint32_t seed) {
    TRandom rnd(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.Pixels[y][x] = static_cast<std::uint8_t>(rnd.Next());
}

std::vector<std::uint8_t> EyeFrameBgr(int w, int h) {
    TScanImage image;
    TEyeSpec eyeSpec;
    eyeSpec.Width = w;
    eyeSpec.Height = h;
    eyeSpec.CenterX = w * 0.45;
    eyeSpec.CenterY = h * 0.55;
    // For 640 by 480 this gives radius 30 around (288, 264).
    eyeSpec.Radius = h / 16.0;
    DrawEye(image, eyeSpec);
    return GreyToBgr(image);
}

}  // namespace poloha::test
