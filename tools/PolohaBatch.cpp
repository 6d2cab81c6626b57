// poloha-batch: runs every frame of a video through a saved method, as the
// desktop program's frame run does, and writes the track as CSV.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/Clock.h"
#include "app/Core.h"
#include "engine/MethodFile.h"
#include "engine/TextForms.h"
#include "pointer/UAproxim.h"
#include "app/Track.h"
#include "video/UOptions.h"

namespace poloha {
namespace {

// Checks the command line, loads the method file into a TCore and plays the video through one
// method, with no windows and no real-time pacing. OnFrame and AfterFrame report each frame to the
// TTrackTap, whose rows go to TTrackWriter, which writes the CSV and gathers step times and eye
// points. Meanwhile the main thread polls for the end event and draws progress from an atomic
// counter. The other totals are plain data, read for the summary and the truth comparison only
// after StopVideo. KeepEyes must precede the start, because eye points are stored by frame number.
void Usage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: poloha-batch --video FILE [--methods FILE] [--method NAME|INDEX] [--csv FILE|-] [--timings]\n"
                 "                    [--truth FILE]\n"
                 "Runs every frame of the video through one method of the method file (default\n"
                 "Options.cfg in the current directory; default method: the first; INDEX counts\n"
                 "from 0) with mouse control and serial output off, and writes the track as CSV\n"
                 "(default: standard output): frame,eye_x,eye_y,screen_x,screen_y. eye is the point\n"
                 "the method's first pointer step receives (without one, the last point a step\n"
                 "wrote in that frame); screen is the point \"Použít zjištěný bod 2\" maps it to\n"
                 "with the nine default calibration pairs. --timings adds one column per step,\n"
                 "milliseconds with microsecond resolution. --truth compares the eye point with a\n"
                 "truth file as poloha-synth writes it (frame,x,y,radius,blink; the radius may be\n"
                 "empty) and reports the share of the frames without a blink within 5 pixels of the\n"
                 "true centre (a frame without an eye point counts as a miss), the distances, and\n"
                 "the share of the blink frames without an eye point. A summary goes to standard\n"
                 "error.\n");
}

// Ends the process through std::exit, so the locals of Main are not destroyed, though open stdio
// streams are still flushed. Callers here leave the code at 1; usage errors return 2 from Main
// instead.
[[noreturn]] void Fail(const std::string& text, int code = 1) {
    std::fprintf(stderr, "poloha-batch: %s\n", text.c_str());
    std::exit(code);
}

// The video source's hooks: no windows; a message is kept for the summary.
class TConsoleHost : public IVideoHost {
public:
    void ShowMessage(const std::string& text) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(text);
    }
    // Returns a copy made under the lock, so the caller can walk the list without holding the
    // mutex.
    std::vector<std::string> Messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

// Writes the tap's rows as the track, on the streaming thread, and keeps
// what the summary needs. The runner drops no frame, so it writes directly.
class TTrackWriter : public ITrackSink {
public:
    // Throws std::out_of_range for an index outside engine.Methods. The writer keeps a reference
    // to that element, so the method list must not be changed while the writer lives.
    TTrackWriter(TCore& engine, int method, std::FILE* csv, bool timings)
        : engine_(engine), method_(engine.Methods.at(static_cast<std::size_t>(method))), csv_(csv) {
        format_.Timings = timings;
        const std::size_t n = method_.Steps.size();
        totalMicros_.assign(n, 0);
        runs_.assign(n, 0);
    }

    void WriteHeader() {
        // The header array has a fixed size, so steps past kMaxTrackSteps get no column.
        std::int16_t defs[kMaxTrackSteps];
        const int count = static_cast<int>(std::min<std::size_t>(method_.Steps.size(), kMaxTrackSteps));
        for (int i = 0; i < count; ++i) defs[i] = static_cast<std::int16_t>(method_.Steps[static_cast<std::size_t>(i)].DefIndex);
        std::fputs(TrackHeader(engine_.StepDefs, defs, count, format_).c_str(), csv_);
    }

    void Row(const TTrackRow& row) override {
        // Without --truth eyes_ is empty and this test drops each point. A row without an eye
        // point leaves its entry empty, which the summary later counts as a miss or as a correct
        // "no pupil".
        if (row.Frame >= 0 && row.Frame < static_cast<std::int64_t>(eyes_.size()) && row.HasEye)
            eyes_[static_cast<std::size_t>(row.Frame)] = row.Eye;
        for (int i = 0; i < row.StepCount && i < static_cast<int>(runs_.size()); ++i) {
            // A negative time adds to neither the sum nor the run count, so the mean covers
            // measured runs only: 200, -1 and 400 microseconds give 600 over 2 runs, 0.300 ms.
            if (row.StepMicros[i] < 0) continue;
            totalMicros_[static_cast<std::size_t>(i)] += row.StepMicros[i];
            ++runs_[static_cast<std::size_t>(i)];
        }
        const std::size_t n = FormatTrackRow(row, format_, line_);
        std::fwrite(line_, 1, n, csv_);
        // Counts rows with and without an eye point. It is atomic because the main thread reads it
        // for the progress bar while rows still arrive.
        frames_.fetch_add(1);
    }

    std::int64_t Frames() const { return frames_.load(); }
    // Keeps the eye point of frames 0..count-1 (for --truth); call before frames run.
    void KeepEyes(std::size_t count) { eyes_.assign(count, std::nullopt); }
    const std::vector<std::optional<TPoint>>& Eyes() const { return eyes_; }
    const std::vector<std::int64_t>& TotalMicros() const { return totalMicros_; }
    const std::vector<std::int64_t>& Runs() const { return runs_; }

private:
    TCore& engine_;
    const TMetoda& method_;
    std::FILE* csv_;
    TTrackFormat format_;
    // One buffer reused for each row, so two calls of Row must not overlap.
    char line_[kTrackRowChars];
    std::vector<std::int64_t> totalMicros_, runs_;
    // Indexed by frame number; an empty entry means that no eye point was recorded for that frame.
    std::vector<std::optional<TPoint>> eyes_;
    std::atomic<std::int64_t> frames_{0};
};

// One row of a truth file: the true pupil centre of a frame.
struct TTruthRow {
    double X = 0, Y = 0;
    bool Blink = false;
};

// Reads frame,x,y[,radius[,blink]] with a header line; rows may come in any
// order, and the radius may be empty (truth from a recording has none).
std::vector<std::optional<TTruthRow>> ReadTruth(const std::string& path) {
    std::ifstream in(path);
    if (!in) Fail("truth file " + path + " not found");
    std::vector<std::optional<TTruthRow>> rows;
    std::string line;
    std::getline(in, line);
    int lineNo = 1;
    while (std::getline(in, line)) {
        ++lineNo;
        // std::getline leaves the carriage return of a CRLF file at the end of the line, where it
        // would spoil the last cell.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> cells;
        // Splits at each comma and keeps empty cells, so positions hold: "7,320.5,240,,1" gives
        // five cells, the fourth empty, and blink stays the fifth.
        for (std::size_t start = 0;;) {
            const std::size_t comma = line.find(',', start);
            cells.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        long frame = -1;
        double x = 0, y = 0;
        int blink = 0;
        char end = 0;
        // The trailing %c makes sscanf return 2 when anything follows the number, and an empty
        // cell returns EOF; demanding exactly 1 refuses both "12x" and "". Blink may be absent or
        // empty and then stays 0. The radius is not parsed at all.
        const bool ok = cells.size() >= 3 && std::sscanf(cells[0].c_str(), "%ld%c", &frame, &end) == 1 &&
                        std::sscanf(cells[1].c_str(), "%lf%c", &x, &end) == 1 &&
                        std::sscanf(cells[2].c_str(), "%lf%c", &y, &end) == 1 &&
                        (cells.size() < 5 || cells[4].empty() || std::sscanf(cells[4].c_str(), "%d%c", &blink, &end) == 1);
        // The upper limit also bounds the resize below, since one huge frame number would
        // otherwise allocate a huge table.
        if (!ok || frame < 0 || frame > 100000000)
            Fail("truth file " + path + ", line " + std::to_string(lineNo) + ": not frame,x,y[,radius[,blink]]");
        // Grows the table to the highest frame seen. Numbers that the file skips stay empty and
        // take no part in the comparison; if a frame is listed twice, the later line wins.
        if (static_cast<std::size_t>(frame) >= rows.size()) rows.resize(static_cast<std::size_t>(frame) + 1);
        rows[static_cast<std::size_t>(frame)] = TTruthRow{x, y, blink != 0};
    }
    return rows;
}

// Tries the name first and the index second, so a method named "2" is chosen by "2" whatever its
// position. Among equal names the first wins. An empty text gives 0, which is valid only because
// the caller has already refused an empty list.
int SelectMethod(const std::vector<TMetoda>& methods, const std::string& wanted) {
    if (wanted.empty()) return 0;
    for (std::size_t i = 0; i < methods.size(); ++i)
        if (methods[i].Name == wanted) return static_cast<int>(i);
    if (auto index = TryStrToInt(wanted); index && *index >= 0 && *index < static_cast<int>(methods.size()))
        return *index;
    std::string list;
    for (std::size_t i = 0; i < methods.size(); ++i)
        list += "\n  " + std::to_string(i) + "  " + methods[i].Name;
    Fail("no method \"" + wanted + "\" in the method file; it holds:" + list);
}

// Pads to a width in characters (UTF-8), for the summary's columns.
std::string PadRight(const std::string& s, std::size_t width) {
    std::size_t chars = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++chars;
    return chars >= width ? s : s + std::string(width - chars, ' ');
}

void DrawProgress(double fraction, std::int64_t frames) {
    const int width = 40;
    const int filled = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * width));
    // The precision cuts each bar out of a fixed literal, so width must not exceed the literals'
    // length. A fraction of 0.26 gives 10 hashes, 30 dots and 26%. The carriage return redraws the
    // same line.
    std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  %lld frames", filled, "########################################",
                 width - filled, "........................................",
                 static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 100)), static_cast<long long>(frames));
    std::fflush(stderr);
}

int Main(int argc, char** argv) {
    std::string video, methodsPath = "Options.cfg", methodName, csvPath = "-", truthPath;
    bool timings = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        }
        if (a == "--timings") {
            timings = true;
            continue;
        }
        // Unknown options are refused before a value is asked for, so past this point the name is
        // known and the tests below need no else.
        if (a != "--video" && a != "--methods" && a != "--method" && a != "--csv" && a != "--truth") {
            std::fprintf(stderr, "poloha-batch: unknown option %s\n", a.c_str());
            Usage(stderr);
            return 2;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "poloha-batch: %s needs a value\n", a.c_str());
            return 2;
        }
        const std::string v = argv[++i];
        if (a == "--video") video = v;
        if (a == "--methods") methodsPath = v;
        if (a == "--method") methodName = v;
        if (a == "--csv") csvPath = v;
        if (a == "--truth") truthPath = v;
    }
    if (video.empty()) {
        std::fprintf(stderr, "poloha-batch: --video is required\n");
        Usage(stderr);
        return 2;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(video, ec)) Fail("Soubor " + video + " nenalezen!");

    // The method file must be there and whole: this tool never creates or repairs it.
    if (!std::filesystem::is_regular_file(methodsPath, ec)) Fail("method file " + methodsPath + " not found");
    std::ifstream in(methodsPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that exists but cannot be opened sets the fail bit without the end-of-file bit, and
    // so is caught here.
    if (!in.good() && !in.eof()) Fail("cannot read the method file " + methodsPath);

    TCore engine;
    try {
        ParseMethodFileText(bytes, engine.StepDefs, engine.Methods);
    } catch (const TMethodFileError& e) {
        Fail("the method file " + methodsPath + " is damaged at line " + std::to_string(e.Line) + ": " + e.Reason);
    }
    if (engine.Methods.empty()) Fail("the method file " + methodsPath + " holds no method");
    const int method = SelectMethod(engine.Methods, methodName);

    engine.Ui.MouseControl = false;
    engine.Ui.SendPosition = false;
    // The nine default calibration pairs, fitted, as the desktop program has them at start.
    LoadDefaultPairs(engine.Aproximace);
    engine.FillMethodList();
    // The same index goes to the writer below, so that the columns and step totals belong to the
    // method that runs.
    engine.SelectMethod(method);

    std::FILE* csv = stdout;
    if (csvPath != "-") {
        csv = std::fopen(csvPath.c_str(), "wb");
        if (csv == nullptr) Fail("cannot create " + csvPath + ": " + std::strerror(errno));
    }
    std::vector<std::optional<TTruthRow>> truth;
    // Read before the video starts, so that a bad truth file stops the program before any frame is
    // processed.
    if (!truthPath.empty()) truth = ReadTruth(truthPath);
    TTrackWriter track(engine, method, csv, timings);
    track.KeepEyes(truth.size());
    // Written before the start, because rows go to the same stream from the streaming thread.
    track.WriteHeader();
    TTrackTap tap(engine);
    tap.Sink = &track;
    engine.Observer = &tap;

    TConsoleHost host;
    TVideoOptions source(engine, host, nullptr);
    source.SetRealTime(false);
    source.SourceType = false;
    source.SourceFilename = video;
    // The callbacks hold references to tap, which is declared before source and so outlives it.
    source.OnFrame = [&](std::int64_t index, double time, const std::uint8_t*, int, int) {
        tap.FrameArrived(index, time, GetMicroseconds());
    };
    source.AfterFrame = [&](std::int64_t) { tap.FrameDelivered(); };

    const auto start = std::chrono::steady_clock::now();
    try {
        source.StartVideo();
    } catch (const std::exception& e) {
        Fail(e.what());
    }
    // The bar is drawn only on a terminal, which keeps its carriage returns out of redirected
    // logs.
    const bool progress = isatty(STDERR_FILENO) != 0;
    const double duration = source.Graph().Duration();
    std::optional<TMediaEvent> end;
    // An empty result means that no event has come yet; the loop ends only with an event in hand,
    // so end can be dereferenced later.
    while (!(end = source.Graph().WaitEvent(100))) {
        if (progress && duration > 0) DrawProgress(source.Graph().Position() / duration, track.Frames());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Frames must have stopped before the observer is removed, the CSV closed and the plain totals
    // read.
    source.StopVideo();
    engine.Observer = nullptr;
    if (progress) std::fprintf(stderr, "\r%60s\r", "");
    // fclose writes out what is still buffered, so a full disk may show only here.
    if (csv != stdout && std::fclose(csv) != 0) Fail("cannot write " + csvPath);
    if (csv == stdout) std::fflush(stdout);

    // Summary.
    const std::int64_t frames = track.Frames();
    const TMetoda& m = engine.Methods[static_cast<std::size_t>(method)];
    std::fprintf(stderr, "Video %s, method \"%s\": %lld frames in %.2f s, %.0f frames/s", video.c_str(),
                 m.Name.c_str(), static_cast<long long>(frames), seconds, frames / std::max(seconds, 1e-9));
    if (duration > 0) std::fprintf(stderr, ", %.1f x real time", duration / std::max(seconds, 1e-9));
    std::fputc('\n', stderr);
    std::int64_t total = 0;
    for (std::size_t i = 0; i < m.Steps.size(); ++i) {
        const int def = m.Steps[i].DefIndex;
        const std::int64_t runs = track.Runs()[i];
        // This is the mean per run, whereas the last line divides by all frames. A step of 2.000
        // ms that runs in half of the frames therefore adds 1.000 ms there, and the lines need not
        // add up to the total.
        const double mean = runs > 0 ? static_cast<double>(track.TotalMicros()[i]) / runs / 1000.0 : 0.0;
        total += track.TotalMicros()[i];
        std::fprintf(stderr, "  %2zu %s %8.3f ms\n", i,
                     PadRight(engine.StepDefs.at(static_cast<std::size_t>(def))->Name, 34).c_str(), mean);
    }
    std::fprintf(stderr, "     %s %8.3f ms per frame\n", PadRight("Celkem", 34).c_str(),
                 frames > 0 ? static_cast<double>(total) / frames / 1000.0 : 0.0);
    if (!truthPath.empty()) {
        // Frames without a blink: distances of those with an eye point; one
        // without counts as a miss. Blink frames: how many said "no pupil".
        std::vector<double> d;
        std::int64_t lost = 0, blinks = 0, blinksWithout = 0;
        // Eyes() has as many entries as truth, so f is valid in both; truth rows past the
        // processed frames are left out.
        for (std::size_t f = 0; f < truth.size() && f < static_cast<std::size_t>(frames); ++f) {
            if (!truth[f]) continue;
            const auto& eye = track.Eyes()[f];
            if (truth[f]->Blink) {
                ++blinks;
                if (!eye) ++blinksWithout;
                continue;
            }
            if (!eye) {
                ++lost;
                continue;
            }
            d.push_back(std::hypot(eye->X - truth[f]->X, eye->Y - truth[f]->Y));
        }
        std::sort(d.begin(), d.end());
        // Misses stay in the divisor: 90 frames within 5 pixels, 6 farther off and 4 without an
        // eye point give 90.0 %. The distances below cover only frames with an eye point.
        const auto open = static_cast<std::int64_t>(d.size()) + lost;
        if (open == 0) {
            std::fprintf(stderr, "Truth: no frame without a blink\n");
        } else {
            const auto within = std::count_if(d.begin(), d.end(), [](double v) { return v <= 5.0; });
            std::fprintf(stderr, "Truth: %lld frames without a blink: %.1f %% within 5 pixels of the true pupil centre",
                         static_cast<long long>(open), 100.0 * static_cast<double>(within) / static_cast<double>(open));
            if (lost > 0) std::fprintf(stderr, " (%lld of them without an eye point)", static_cast<long long>(lost));
            if (!d.empty()) {
                double sum = 0;
                for (double v : d) sum += v;
                // Relies on the sort above. For an even count the median is the upper of the two
                // middle values: 1, 2, 3, 4 gives 3.
                std::fprintf(stderr, "; distance mean %.2f, median %.2f, largest %.2f pixels",
                             sum / static_cast<double>(d.size()), d[d.size() / 2], d.back());
            }
            std::fputc('\n', stderr);
        }
        if (blinks > 0)
            std::fprintf(stderr, "Truth: %lld blink frames: %.1f %% without an eye point (\"no pupil\")\n",
                         static_cast<long long>(blinks),
                         100.0 * static_cast<double>(blinksWithout) / static_cast<double>(blinks));
    }
    if (source.FramesSkipped() > 0)
        std::fprintf(stderr, "%lld frames had another size than the first and were not processed\n",
                     static_cast<long long>(source.FramesSkipped()));
    for (const auto& e : engine.Messages.Entries())
        std::fprintf(stderr, "message (%llu x): %s\n", static_cast<unsigned long long>(e.Count), e.Text.c_str());
    for (const auto& text : host.Messages()) std::fprintf(stderr, "%s\n", text.c_str());
    // Comes last, so that a run broken off by an error still reports the frames it finished before
    // exiting with 1.
    if (end->Kind == TMediaEvent::Error) Fail(end->Text);
    return 0;
}

}  // namespace
}  // namespace poloha

int main(int argc, char** argv) { return poloha::Main(argc, argv); }
