// poloha-synth: writes a synthetic eye video (uncompressed 24-bit AVI, or
// compressed where the condition says so) and the true pupil centre of every
// frame (CSV).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tools/AviWriter.h"
#include "tools/SynthEye.h"
#if defined(POLOHA_CODECS)
#include "tools/CodecWriter.h"
#endif

namespace {

// Turns a named condition, a seed and a few overrides into TSynthOptions, then writes the video
// and its truth file. A build with POLOHA_CODECS leaves both files to WriteEyeVideoFile; otherwise
// a loop lets TSynthEye render each frame into one grey buffer, writes the returned truth line and
// passes the buffer to TAviWriter. Options and the raw frame limit are checked before any output
// file is created. Bad usage exits with 2, a failure while writing with 1.
void Usage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: poloha-synth --out FILE.avi --truth FILE.csv [--condition NAME] [--frames N]\n"
                 "                    [--width W] [--height H] [--seed S] [--fps F]\n"
                 "       poloha-synth --list-conditions\n"
                 "Writes a synthetic close-up eye video as an AVI and the true pupil centre of each\n"
                 "frame as CSV: frame,x,y,radius,blink. x is the column from the left, y the row\n"
                 "counted from the bottom row of the picture (the tracker's image coordinates); blink\n"
                 "is 1 while the eyelids are closing, closed or opening. The condition chooses the\n"
                 "kind of eye, the frame size (--width and --height change it) and how the video is\n"
                 "stored (uncompressed 24-bit, MJPEG or MPEG-4). Defaults: condition standard,\n"
                 "300 frames, 640 x 480, seed 1, 30 frames per second.\n");
}

// Accepts a whole decimal number within lo and hi, both included, and otherwise exits with 2.
// strtol reports overflow only through errno, hence the reset before the call. An end equal to
// text means no digits, and a character left at end refuses input such as "12a". Callers rely on
// the limits when they cast the result to a narrower type.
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
    std::string out, truthPath, conditionName = "standard";
    // Zero means that the option was not given and the condition's own size holds; ParseLong
    // refuses sizes below 8, so a user cannot enter it.
    int width = 0, height = 0, frames = 300;
    std::uint32_t seed = 1;
    double fps = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        }
        // Acts as soon as it is reached, so it works without --out and --truth.
        if (a == "--list-conditions") {
            for (const TCondition& c : Conditions())
                std::printf("%-14s %4d x %-4d %-6s %s\n", c.Name.c_str(), c.Width, c.Height, CodecName(c.Codec),
                            c.Description.c_str());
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
        else if (a == "--condition")
            conditionName = v;
        else if (a == "--frames")
            frames = static_cast<int>(ParseLong("--frames", v, 1, 1000000));
        else if (a == "--width")
            width = static_cast<int>(ParseLong("--width", v, 8, 4096));
        else if (a == "--height")
            height = static_cast<int>(ParseLong("--height", v, 8, 4096));
        else if (a == "--seed")
            seed = static_cast<std::uint32_t>(ParseLong("--seed", v, 0, 4294967295L));
        else if (a == "--fps") {
            char* end = nullptr;
            fps = std::strtod(v, &end);
            // Written as a negated range because strtod also accepts "nan": each comparison with
            // NaN is false, so the negation refuses it.
            if (end == v || *end != '\0' || !(fps >= 1 && fps <= 1000)) {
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
    // Points into the static table behind Conditions(), so it stays valid until the program ends.
    const TCondition* condition = FindCondition(conditionName);
    if (condition == nullptr) {
        std::fprintf(stderr, "poloha-synth: no condition \"%s\" (--list-conditions lists them)\n", conditionName.c_str());
        return 2;
    }
    // Takes size and scene from the condition, so the overrides must follow it.
    TSynthOptions o = OptionsOf(*condition, seed, frames);
    if (width > 0) o.Width = width;
    if (height > 0) o.Height = height;
    o.Fps = fps;
    const TCodec codec = condition->Codec;
#if !defined(POLOHA_CODECS)
    if (codec != TCodec::Raw) {
        std::fprintf(stderr, "poloha-synth: this build has no GStreamer, so it cannot write %s video\n", CodecName(codec));
        return 1;
    }
#endif
    // Needs the final width and height, because the limit depends on the frame size.
    if (codec == TCodec::Raw && o.Frames > TAviWriter::MaxFrames(o.Width, o.Height)) {
        std::fprintf(stderr, "poloha-synth: at most %lld frames of %d x %d fit in one AVI file\n",
                     static_cast<long long>(TAviWriter::MaxFrames(o.Width, o.Height)), o.Width, o.Height);
        return 2;
    }

    try {
#if defined(POLOHA_CODECS)
        WriteEyeVideoFile(o, codec, out, truthPath, {}, condition->Quantiser);
#else
        // The constructor draws the scene's random values from the seed, so equal options give
        // equal frames.
        const TSynthEye eye(o);
        TAviWriter avi(out, o.Width, o.Height, o.Fps);
        std::ofstream truth(truthPath, std::ios::binary | std::ios::trunc);
        if (!truth) throw std::runtime_error("cannot create " + truthPath);
        truth << TruthHeader() << "\n";
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(o.Width) * static_cast<std::size_t>(o.Height));
        for (int f = 0; f < o.Frames; ++f) {
            // Render fills the buffer and returns the truth for that same frame, so it must run
            // before the frame is written.
            truth << TruthLine(eye.Render(f, grey.data())) << "\n";
            avi.WriteGreyFrame(grey.data());
        }
        avi.Close();
        // Closing flushes the rest, and a stream error from any earlier line persists, so one
        // check afterwards covers the whole truth file.
        truth.close();
        if (!truth) throw std::runtime_error("cannot write " + truthPath);
#endif
    } catch (const std::exception& e) {
        std::fprintf(stderr, "poloha-synth: %s\n", e.what());
        return 1;
    }
    return 0;
}
