// poloha-accuracy: runs every method of a method file over synthetic eye
// videos of every condition and reports, per method and condition, how close
// the eye point comes to the true pupil centre and how fast the method runs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/Core.h"
#include "engine/MethodFile.h"
#include "engine/TextForms.h"
#include "tools/CodecWriter.h"
#include "tools/EyeProbe.h"
#include "tools/SynthEye.h"
#include "video/MediaGraph.h"

namespace poloha {
namespace {

using synth::TCodec;
using synth::TCondition;

// Inclusive: a distance of exactly 5.0 counts as found. The usage text, the table header and the
// summary spell out the 5 themselves and must change with it.
constexpr double Tolerance = 5.0;  // pixels from the true centre that count as found

// The stream is a parameter because --help prints to stdout and succeeds, while an unknown option
// prints to stderr and ends with 2.
void Usage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: poloha-accuracy [--methods FILE] [--method NAME|INDEX]... [--conditions LIST]\n"
                 "                       [--seeds LIST] [--frames N] [--markdown FILE]\n"
                 "Runs every method of the method file (default Options.cfg in the current folder;\n"
                 "--method picks some, INDEX counting from 0) over synthetic eye videos of every\n"
                 "condition (--conditions standard,glints,...; poloha-synth --list-conditions lists\n"
                 "them) and of every seed (--seeds 101-105 or 1,2,7; default 101-105), N frames each\n"
                 "(default 150). Prints a table per method: the frames without a blink, the share of\n"
                 "them whose eye point lies within 5 pixels of the true pupil centre (a frame without\n"
                 "an eye point counts as a miss), the mean, median and largest distance, the share\n"
                 "of the blink frames without an eye point (\"no pupil\"), and the frames per second\n"
                 "of the method's frame run.\n"
                 "Compressed conditions are encoded and decoded through GStreamer. --markdown also\n"
                 "writes the tables as Markdown.\n");
}

// std::exit does not unwind the stack, so destructors of locals in Main do not run; whoever calls
// this after the temporary folder exists must remove the folder first. Malformed option values
// pass code 2.
[[noreturn]] void Fail(const std::string& text, int code = 1) {
    std::fprintf(stderr, "poloha-accuracy: %s\n", text.c_str());
    std::exit(code);
}

// Empty parts are dropped, so "a,,b" gives a and b. At the last part find returns npos, which min
// turns into the text's length; start then moves past the end and the loop stops.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        const std::size_t end = std::min(s.find(sep, start), s.size());
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// "101-103,7" gives 101, 102, 103 and 7 in that order. Repeated seeds are kept and so weigh twice
// in the scores.
std::vector<std::uint32_t> ParseSeeds(const std::string& text) {
    std::vector<std::uint32_t> seeds;
    for (const std::string& part : Split(text, ',')) {
        const std::size_t dash = part.find('-');
        // Without a dash, substr(0, npos) is the whole part, and the upper end below equals the
        // lower one.
        const auto lo = TryStrToInt(part.substr(0, dash));
        const auto hi = dash == std::string::npos ? lo : TryStrToInt(part.substr(dash + 1));
        // The order matters: the values are read only once both are known to exist, and the
        // difference is taken only after lo is known to be non-negative and hi not below it, so it
        // cannot overflow.
        if (!lo || !hi || *lo < 0 || *hi < *lo || *hi - *lo > 10000) Fail("--seeds: not a seed list: " + text, 2);
        for (int s = *lo; s <= *hi; ++s) seeds.push_back(static_cast<std::uint32_t>(s));
    }
    if (seeds.empty()) Fail("--seeds: no seed given", 2);
    return seeds;
}

// What one method scored on one condition.
struct TScore {
    // Together with Lost this makes up all frames without a blink, the base of the share within
    // tolerance.
    std::vector<double> Distances;  // frames without a blink that had an eye point
    std::int64_t Lost = 0;          // frames without a blink and without an eye point (misses)
    std::int64_t Blinks = 0;        // blink frames
    std::int64_t BlinksWithout = 0; // blink frames without an eye point ("no pupil")
    // Counts blink frames too, since Seconds includes them; the speed is Runs / Seconds.
    std::int64_t Runs = 0;          // frame runs timed
    double Seconds = 0;             // in the frame runs
    bool Skipped = false;
    std::string Why;                // why it was skipped
};

// A method timed over its frame runs.
class TMethodRun {
public:
    TMethodRun(const std::string& fileText, int method) : method_(fileText, method) {}
    const std::string& Name() const { return method_.Name(); }
    void StartVideo(int width, int height) { method_.StartVideo(width, height); }
    // The clock spans only the method's frame run, so rendering, encoding and decoding do not
    // weigh on its speed. Time and run count add up in the score that is passed in, over all seeds
    // of a condition.
    std::optional<TPoint> Frame(const std::uint8_t* bgr, std::int32_t length, TScore& score) {
        const auto t0 = std::chrono::steady_clock::now();
        std::optional<TPoint> eye = method_.Frame(bgr, length);
        score.Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++score.Runs;
        return eye;
    }
    std::vector<std::string> Messages() const { return method_.Messages(); }

private:
    TProbedMethod method_;
};

// Scores each method's eye point of a frame against its truth.
void Score(std::vector<std::unique_ptr<TMethodRun>>& runs, std::vector<TScore>& scores, const synth::TTruth& truth,
           const std::uint8_t* bgr, std::int32_t length) {
    // runs and scores run in parallel, entry m of one belonging to entry m of the other; all
    // methods see the same pixels, one after another.
    for (std::size_t m = 0; m < runs.size(); ++m) {
        const std::optional<TPoint> eye = runs[m]->Frame(bgr, length, scores[m]);
        // A blink frame only counts whether the method reported no point; it adds neither a
        // distance nor a miss.
        if (truth.Blink) {
            ++scores[m].Blinks;
            if (!eye) ++scores[m].BlinksWithout;
            continue;
        }
        // A point 3 pixels off in X and 4 in Y has distance 5 and still counts as found later; a
        // missing point has no distance, so it is counted apart.
        if (!eye)
            ++scores[m].Lost;
        else
            scores[m].Distances.push_back(std::hypot(eye->X - truth.X, eye->Y - truth.Y));
    }
}

// The frames as the video graph delivers a raw AVI: BGR, image row 0 first.
void RunRaw(const synth::TSynthEye& eye, std::vector<std::unique_ptr<TMethodRun>>& runs, std::vector<TScore>& scores) {
    const synth::TSynthOptions& o = eye.Options();
    const std::size_t pixels = static_cast<std::size_t>(o.Width) * static_cast<std::size_t>(o.Height);
    // Both buffers are reused for every frame, so a frame's pixels are valid only during its Score
    // call.
    std::vector<std::uint8_t> grey(pixels), bgr(pixels * 3);
    for (int f = 0; f < o.Frames; ++f) {
        const synth::TTruth truth = eye.Render(f, grey.data());
        // Grey 90 becomes the bytes 90, 90, 90, the same layout a decoded frame has, without going
        // through a file.
        for (std::size_t i = 0; i < pixels; ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = grey[i];
        Score(runs, scores, truth, bgr.data(), static_cast<std::int32_t>(bgr.size()));
    }
}

// Hands every decoded frame to the methods, on the streaming thread.
class TScoringSink : public IFrameSink {
public:
    // Keeps references only, so the eye, the runs and the scores must outlive the sink.
    TScoringSink(const synth::TSynthEye& eye, std::vector<std::unique_ptr<TMethodRun>>& runs,
                 std::vector<TScore>& scores)
        : eye_(eye), runs_(runs), scores_(scores) {}
    void Frame(std::int64_t index, double, const std::uint8_t* bgr, std::int32_t length, int width,
               int height) override {
        const synth::TSynthOptions& o = eye_.Options();
        // The index looks up the truth, so a frame outside the rendered range or of another size
        // cannot be scored; it is left out of frames, which the caller compares with the expected
        // number.
        if (width != o.Width || height != o.Height || index < 0 || index >= o.Frames) {
            ++strays;
            return;
        }
        // Only the truth is needed here, as the pixels come from the decoder.
        Score(runs_, scores_, eye_.Truth(static_cast<int>(index)), bgr, length);
        ++frames;
    }
    std::int64_t frames = 0, strays = 0;

private:
    const synth::TSynthEye& eye_;
    std::vector<std::unique_ptr<TMethodRun>>& runs_;
    std::vector<TScore>& scores_;
};

// Encodes the video, then decodes it through the video graph as a user's file.
void RunCompressed(const synth::TSynthEye& eye, const TCondition& condition, const std::filesystem::path& folder,
                   std::vector<std::unique_ptr<TMethodRun>>& runs, std::vector<TScore>& scores) {
    const synth::TSynthOptions& o = eye.Options();
    const std::string path = (folder / "eye.avi").string();
    {
        // The inner block ends the writer, and with it the encoding pipeline, before the file is
        // opened for decoding.
        synth::TCodecWriter writer(path, o.Width, o.Height, o.Fps, condition.Codec, condition.Quantiser);
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(o.Width) * static_cast<std::size_t>(o.Height));
        for (int f = 0; f < o.Frames; ++f) {
            // The returned truth is dropped; the sink asks the eye for it again by frame index.
            eye.Render(f, grey.data());
            writer.WriteGreyFrame(grey.data());
        }
        writer.Close();
    }
    // Declared before the graph, so that it is destroyed after the graph that calls it.
    TScoringSink sink(eye, runs, scores);
    TMediaGraph graph(sink);
    graph.SetRealTime(false);
    graph.BuildFile(path);
    graph.Run();
    const std::optional<TMediaEvent> end = graph.WaitEvent(600000);
    // The graph is torn down and the file deleted before the outcome is looked at, so the throws
    // below leave neither behind.
    graph.TearDown();
    std::filesystem::remove(path);
    if (!end) throw std::runtime_error("decoding did not finish");
    if (end->Kind == TMediaEvent::Error) throw std::runtime_error(end->Text);
    // A short decode ends in an error instead of a score over fewer frames, which could not be
    // compared with the other conditions.
    if (sink.frames != o.Frames)
        throw std::runtime_error("decoded " + std::to_string(sink.frames) + " of " + std::to_string(o.Frames) +
                                 " frames");
}

std::string Fixed(double v, int digits) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// One row of a method's table.
std::vector<std::string> Row(const TCondition& c, const TScore& s) {
    const std::string name = c.Name;
    // Must have as many cells as the header, eight, since the column widths are indexed by
    // position.
    if (s.Skipped) return {name, "–", "skipped: " + s.Why, "", "", "", "", ""};
    // Sorted in a copy, which gives the median and the largest distance by position and leaves the
    // score unchanged.
    std::vector<double> d = s.Distances;
    std::sort(d.begin(), d.end());
    // Misses belong to the base: 140 distances with 135 within tolerance and 10 misses give 135 /
    // 150 = 90.0 %. Mean, median and worst cover just the 140.
    const auto frames = static_cast<std::int64_t>(d.size()) + s.Lost;
    const auto within = std::count_if(d.begin(), d.end(), [](double v) { return v <= Tolerance; });
    double sum = 0;
    for (double v : d) sum += v;
    const std::string share = frames > 0 ? Fixed(100.0 * static_cast<double>(within) / frames, 1) + " %" : "–";
    const std::string mean = d.empty() ? "–" : Fixed(sum / static_cast<double>(d.size()), 2);
    // With an even number this is the upper of the two middle values: of 4 distances, the third.
    const std::string median = d.empty() ? "–" : Fixed(d[d.size() / 2], 2);
    std::string worst = d.empty() ? "–" : Fixed(d.back(), 1);
    if (s.Lost > 0) worst += " (" + std::to_string(s.Lost) + " without a point)";
    const std::string fps = s.Seconds > 0 ? Fixed(static_cast<double>(s.Runs) / s.Seconds, 0) : "–";
    const std::string blinks =
        s.Blinks > 0 ? Fixed(100.0 * static_cast<double>(s.BlinksWithout) / static_cast<double>(s.Blinks), 1) +
                           " % of " + std::to_string(s.Blinks)
                     : "–";
    return {name, std::to_string(frames), share, mean, median, worst, blinks, fps};
}

// Compares whole numbers, so the rounding in the table plays no part: a share of 98.96 % prints as
// 99.0 % but does not pass. Of 150 frames, 149 pass (14900 >= 14850) and 148 do not (14800).
bool HoldsUp(const TScore& s) {
    const auto frames = static_cast<std::int64_t>(s.Distances.size()) + s.Lost;
    const auto within = std::count_if(s.Distances.begin(), s.Distances.end(), [](double v) { return v <= Tolerance; });
    return !s.Skipped && frames > 0 && 100 * within >= 99 * frames;
}

int Main(int argc, char** argv) {
    std::string methodsPath = "Options.cfg", conditionList = "all", seedList = "101-105", markdownPath;
    std::vector<std::string> methodNames;
    int frames = 150;
    // Apart from help, every option takes the next argument as its value. A repeated option
    // replaces the earlier value, except --method, which collects.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        }
        // Checked before the value is fetched, so a misspelt last option is reported as unknown
        // and not as lacking a value.
        if (a != "--methods" && a != "--method" && a != "--conditions" && a != "--seeds" && a != "--frames" &&
            a != "--markdown") {
            std::fprintf(stderr, "poloha-accuracy: unknown option %s\n", a.c_str());
            Usage(stderr);
            return 2;
        }
        if (i + 1 >= argc) Fail(a + " needs a value", 2);
        const std::string v = argv[++i];
        if (a == "--methods") methodsPath = v;
        if (a == "--method") methodNames.push_back(v);
        if (a == "--conditions") conditionList = v;
        if (a == "--seeds") seedList = v;
        if (a == "--markdown") markdownPath = v;
        if (a == "--frames") {
            const auto n = TryStrToInt(v);
            if (!n || *n < 1 || *n > 100000) Fail("--frames needs a whole number from 1 to 100000", 2);
            frames = *n;
        }
    }

    std::ifstream in(methodsPath, std::ios::binary);
    if (!in) Fail("method file " + methodsPath + " not found");
    // Kept as text because each method run parses it again into an engine of its own. The extra
    // parentheses keep the line from being read as a function declaration.
    const std::string fileText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<TMetoda> methods;
    {
        // A short-lived engine that supplies the step definitions for parsing; only the method
        // list is moved out of it, to resolve names and indexes.
        TCore probe;
        try {
            ParseMethodFileText(fileText, probe.StepDefs, probe.Methods);
        } catch (const TMethodFileError& e) {
            Fail("the method file " + methodsPath + " is damaged at line " + std::to_string(e.Line) + ": " + e.Reason);
        }
        methods = std::move(probe.Methods);
    }
    if (methods.empty()) Fail("the method file " + methodsPath + " holds no method");
    std::vector<int> chosen;
    // A name wins over an index: with a method named "2", --method 2 picks that one. If several
    // methods share a name, the last is taken, as the search runs to the end.
    for (const std::string& name : methodNames) {
        int found = -1;
        for (std::size_t m = 0; m < methods.size(); ++m)
            if (methods[m].Name == name) found = static_cast<int>(m);
        if (found < 0)
            if (auto index = TryStrToInt(name); index && *index >= 0 && *index < static_cast<int>(methods.size()))
                found = *index;
        if (found < 0) Fail("no method \"" + name + "\" in " + methodsPath);
        chosen.push_back(found);
    }
    if (chosen.empty())
        for (std::size_t m = 0; m < methods.size(); ++m) chosen.push_back(static_cast<int>(m));

    std::vector<const TCondition*> conditions;
    if (conditionList == "all") {
        // Stores pointers, so the list must stay in place for the whole run.
        for (const TCondition& c : synth::Conditions()) conditions.push_back(&c);
    } else {
        for (const std::string& name : Split(conditionList, ',')) {
            const TCondition* c = synth::FindCondition(name);
            if (c == nullptr) Fail("no condition \"" + name + "\" (poloha-synth --list-conditions lists them)", 2);
            conditions.push_back(c);
        }
    }
    // Parsed before the temporary folder is made, so a bad list can exit with nothing to remove.
    const std::vector<std::uint32_t> seeds = ParseSeeds(seedList);

    // Held by pointer because a probed method registers its own address as the engine's observer
    // and must not move. The runs live through all conditions, so their messages gather over the
    // whole program.
    std::vector<std::unique_ptr<TMethodRun>> runs;
    for (int m : chosen) runs.push_back(std::make_unique<TMethodRun>(fileText, m));

    // A writable array, as mkdtemp replaces the X characters in place with the name it created.
    char tmpl[] = "/tmp/poloha-accuracy-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) Fail("cannot create a temporary folder");
    const std::filesystem::path folder = tmpl;

    // scores[c][m]
    std::vector<std::vector<TScore>> scores(conditions.size(), std::vector<TScore>(runs.size()));
    // The progress line returns to its start with \r, which would only clutter a log when stderr
    // is redirected.
    const bool progress = isatty(STDERR_FILENO) != 0;
    for (std::size_t c = 0; c < conditions.size(); ++c) {
        const TCondition& condition = *conditions[c];
        // A missing encoder marks the condition as skipped for every method, and the run goes on;
        // an error during a video, in contrast, ends the program.
        if (const std::string missing = synth::TCodecWriter::Missing(condition.Codec); !missing.empty()) {
            for (TScore& s : scores[c]) {
                s.Skipped = true;
                s.Why = missing + " is not installed";
            }
            continue;
        }
        for (std::uint32_t seed : seeds) {
            if (progress) std::fprintf(stderr, "\r%-14s seed %-6u", condition.Name.c_str(), seed);
            const synth::TSynthEye eye(synth::OptionsOf(condition, seed, frames));
            // Every seed is a new video, so each method starts afresh, while its score for the
            // condition keeps growing over the seeds.
            for (auto& run : runs) run->StartVideo(condition.Width, condition.Height);
            try {
                if (condition.Codec == TCodec::Raw)
                    RunRaw(eye, runs, scores[c]);
                else
                    RunCompressed(eye, condition, folder, runs, scores[c]);
            } catch (const std::exception& e) {
                // Must come before Fail, which exits without returning here.
                std::filesystem::remove_all(folder);
                Fail("condition " + condition.Name + ", seed " + std::to_string(seed) + ": " + e.what());
            }
        }
    }
    std::filesystem::remove_all(folder);
    if (progress) std::fprintf(stderr, "\r%40s\r", "");

    std::string markdown;
    const std::vector<std::string> header = {"Condition", "Frames", "Within 5 px", "Mean", "Median", "Worst",
                                             "Blinks: no pupil", "Frames/s"};
    for (std::size_t m = 0; m < runs.size(); ++m) {
        std::vector<std::vector<std::string>> rows = {header};
        // Skipped conditions are left out of both numbers, so a missing codec does not count
        // against a method.
        int held = 0, counted = 0;
        for (std::size_t c = 0; c < conditions.size(); ++c) {
            rows.push_back(Row(*conditions[c], scores[c][m]));
            if (!scores[c][m].Skipped) {
                ++counted;
                if (HoldsUp(scores[c][m])) ++held;
            }
        }
        const std::string title = "\"" + runs[m]->Name() + "\"";
        const std::string summary = "at least 99 % of the frames without a blink within 5 px on " +
                                    std::to_string(held) + " of " + std::to_string(counted) + " conditions";
        // The terminal: aligned columns (widths in characters, not bytes).
        auto width = [](const std::string& s) {
            std::size_t n = 0;
            // Counts UTF-8 characters by passing over continuation bytes (10xxxxxx): the dash "–"
            // takes three bytes but one column.
            for (unsigned char ch : s)
                if ((ch & 0xC0) != 0x80) ++n;
            return n;
        };
        std::vector<std::size_t> widths(header.size(), 0);
        for (const auto& r : rows)
            for (std::size_t k = 0; k < r.size(); ++k) widths[k] = std::max(widths[k], width(r[k]));
        std::printf("Method %s: %s\n", title.c_str(), summary.c_str());
        for (const auto& r : rows) {
            // Padding is added as a string of spaces, because a printf field width counts bytes
            // and would misalign cells with a dash.
            for (std::size_t k = 0; k < r.size(); ++k)
                std::printf("  %s%s", r[k].c_str(), std::string(widths[k] - width(r[k]), ' ').c_str());
            std::printf("\n");
        }
        for (const std::string& text : runs[m]->Messages()) std::printf("  message: %s\n", text.c_str());
        std::printf("\n");

        markdown += "#### " + title + "\n\n" + summary + ".\n\n";
        // Built from the same rows as the terminal table, so both show the same cells. The rule
        // after the header needs one entry per column and must follow any change in their number.
        for (std::size_t r = 0; r < rows.size(); ++r) {
            markdown += "|";
            for (const std::string& cell : rows[r]) markdown += " " + cell + " |";
            markdown += "\n";
            if (r == 0) markdown += "|---|---:|---:|---:|---:|---|---:|---:|\n";
        }
        markdown += "\n";
    }
    // Repeats the seed list as it was typed, ranges included.
    std::string seedText = seedList + ", " + std::to_string(frames) + " frames each";
    std::printf("Seeds %s; distances in pixels; frames/s of the frame run alone.\n", seedText.c_str());
    if (!markdownPath.empty()) {
        std::ofstream md(markdownPath, std::ios::binary | std::ios::trunc);
        md << "Seeds " << seedText << "; distances in pixels from the true pupil centre over the frames without a "
           << "blink; frames per second of the method's frame run alone.\n\n"
           << markdown;
        if (!md) Fail("cannot write " + markdownPath);
    }
    return 0;
}

}  // namespace
}  // namespace poloha

int main(int argc, char** argv) { return poloha::Main(argc, argv); }
