// poloha-synth: writes a synthetic eye video (uncompressed 24-bit AVI) and the
// true pupil centre of every frame (CSV).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "tools/AviWriter.h"
#include "tools/SynthEye.h"

namespace {

void Usage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: poloha-synth --out FILE.avi --truth FILE.csv [--frames N] [--width W] [--height H]\n"
                 "                    [--seed S] [--fps F]\n"
                 "Writes a synthetic close-up eye video as an uncompressed 24-bit AVI and the true\n"
                 "pupil centre of each frame as CSV: frame,x,y,radius,blink. x is the column from the\n"
                 "left, y the row counted from the bottom row of the picture (the tracker's image\n"
                 "coordinates); blink is 1 while the eyelids hide the pupil wholly or in part.\n"
                 "Defaults: 300 frames, 640 x 480, seed 1, 30 frames per second.\n");
}

long ParseLong(const char* option, const char* text, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) {
        std::fprintf(stderr, "poloha-synth: %s needs a whole number from %ld to %ld, not '%s'\n", option, lo, hi, text);
        std::exit(2);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace poloha::synth;
    TSynthOptions o;
    std::string out, truthPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "poloha-synth: %s needs a value\n", a.c_str());
            Usage(stderr);
            return 2;
        }
        const char* v = argv[++i];
        if (a == "--out")
            out = v;
        else if (a == "--truth")
            truthPath = v;
        else if (a == "--frames")
            o.Frames = static_cast<int>(ParseLong("--frames", v, 1, 1000000));
        else if (a == "--width")
            o.Width = static_cast<int>(ParseLong("--width", v, 8, 4096));
        else if (a == "--height")
            o.Height = static_cast<int>(ParseLong("--height", v, 8, 4096));
        else if (a == "--seed")
            o.Seed = static_cast<std::uint32_t>(ParseLong("--seed", v, 0, 4294967295L));
        else if (a == "--fps") {
            char* end = nullptr;
            o.Fps = std::strtod(v, &end);
            if (end == v || *end != '\0' || !(o.Fps >= 1 && o.Fps <= 1000)) {
                std::fprintf(stderr, "poloha-synth: --fps needs a number from 1 to 1000, not '%s'\n", v);
                return 2;
            }
        } else {
            std::fprintf(stderr, "poloha-synth: unknown option %s\n", a.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if (out.empty() || truthPath.empty()) {
        std::fprintf(stderr, "poloha-synth: --out and --truth are required\n");
        Usage(stderr);
        return 2;
    }
    if (o.Frames > TAviWriter::MaxFrames(o.Width, o.Height)) {
        std::fprintf(stderr, "poloha-synth: at most %lld frames of %d x %d fit in one AVI file\n",
                     static_cast<long long>(TAviWriter::MaxFrames(o.Width, o.Height)), o.Width, o.Height);
        return 2;
    }

    try {
        const TSynthEye eye(o);
        TAviWriter avi(out, o.Width, o.Height, o.Fps);
        std::ofstream truth(truthPath, std::ios::binary | std::ios::trunc);
        if (!truth) throw std::runtime_error("cannot create " + truthPath);
        truth << TruthHeader() << "\n";
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(o.Width) * static_cast<std::size_t>(o.Height));
        for (int f = 0; f < o.Frames; ++f) {
            const TTruth t = eye.Render(f, grey.data());
            avi.WriteGreyFrame(grey.data());
            truth << TruthLine(t) << "\n";
        }
        avi.Close();
        truth.close();
        if (!truth) throw std::runtime_error("cannot write " + truthPath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "poloha-synth: %s\n", e.what());
        return 1;
    }
    return 0;
}
