// poloha-batch as a user runs it: the built program on generated videos.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/CodePage.h"
#include "pointer/UAproxim.h"
#include "tools/SynthEye.h"
#include "video/VideoFixtures.h"

namespace poloha {
namespace {

struct TResult {
    int Code = -1;
    std::string Out;  // standard output and standard error
};

// Runs a command line in folder dir.
TResult RunBatch(const std::string& dir, const std::string& args) {
    const std::string cmd = "cd '" + dir + "' && '" POLOHA_BATCH "' " + args + " 2>&1";
    TResult r;
    std::FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.Out.append(buf, n);
    const int status = pclose(p);
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Method files are Windows-1250; the texts here are UTF-8.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << Utf8ToCp1250(text);
}

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(Batch, ClearErrorsForMissingOrDamagedInput) {
    test::TTempDir dir;
    test::WriteEyeVideo(dir.File("eye.avi"), 64, 48, 3);

    // No method file: an error, and none is created.
    TResult r = RunBatch(dir.Path().string(), "--video eye.avi");
    EXPECT_NE(r.Code, 0);
    EXPECT_TRUE(Contains(r.Out, "method file Options.cfg not found")) << r.Out;
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "Options.cfg"));

    // A damaged line names the line and the reason; the file is left as it was.
    const std::string damaged = "Dobrá:>0(0,)>1,;\r\nŠpatná:>0(ano,)>1,;\r\n";
    WriteText(dir.File("Options.cfg"), damaged);
    r = RunBatch(dir.Path().string(), "--video eye.avi");
    EXPECT_NE(r.Code, 0);
    EXPECT_TRUE(Contains(r.Out, "damaged at line 2: 'ano' is not a valid boolean value")) << r.Out;
    std::ifstream in(dir.File("Options.cfg"), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), Utf8ToCp1250(damaged));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);  // no backup copy either

    WriteText(dir.File("Options.cfg"), "Jedna:>0(0,)>1,;\r\nDruhá:>0(-1,)>1,;\r\n");
    r = RunBatch(dir.Path().string(), "--video eye.avi --method Třetí");
    EXPECT_NE(r.Code, 0);
    EXPECT_TRUE(Contains(r.Out, "no method \"Třetí\"")) << r.Out;
    EXPECT_TRUE(Contains(r.Out, "1  Druhá")) << r.Out;
    r = RunBatch(dir.Path().string(), "--video eye.avi --method 2");
    EXPECT_NE(r.Code, 0);

    r = RunBatch(dir.Path().string(), "--video chybí.avi");
    EXPECT_NE(r.Code, 0);
    EXPECT_TRUE(Contains(r.Out, "Soubor chybí.avi nenalezen!")) << r.Out;

    r = RunBatch(dir.Path().string(), "--video eye.avi --csv");
    EXPECT_EQ(r.Code, 2);
    r = RunBatch(dir.Path().string(), "--vidoe eye.avi");
    EXPECT_EQ(r.Code, 2);

    {
        std::ofstream junk(dir.File("junk.avi"), std::ios::binary);
        junk << std::string(5000, 'x');
    }
    r = RunBatch(dir.Path().string(), "--video junk.avi");
    EXPECT_NE(r.Code, 0);
    EXPECT_TRUE(Contains(r.Out, "Video nelze spustit")) << r.Out;
}

TEST(Batch, EveryFrameGetsARowAndFailingStepsAreCountedOnce) {
    test::TTempDir dir;
    test::WriteEyeVideo(dir.File("eye.avi"), 64, 48, 25);
    // A definition index this build cannot run ends every frame's run with the same message.
    WriteText(dir.File("Options.cfg"), "Chybná:>21()>;\r\n");
    const TResult r = RunBatch(dir.Path().string(), "--video eye.avi --csv track.csv --timings --method Chybná");
    ASSERT_EQ(r.Code, 0) << r.Out;
    std::ifstream in(dir.File("track.csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 26u);
    EXPECT_EQ(lines[0], "frame,eye_x,eye_y,screen_x,screen_y,0 Rodíl souřadnic [ms]");
    for (int f = 0; f < 25; ++f) EXPECT_EQ(lines[f + 1].substr(0, lines[f + 1].find(',')), std::to_string(f));
    EXPECT_TRUE(Contains(r.Out, "25 frames in")) << r.Out;
    EXPECT_TRUE(Contains(r.Out, "message (25 x): ")) << r.Out;
}

// The track of one run: frame -> (eye, screen); empty cells give no entry.
struct TTrackRow {
    bool HasEye = false, HasScreen = false;
    int EyeX = 0, EyeY = 0, ScreenX = 0, ScreenY = 0;
};

std::vector<TTrackRow> ReadTrack(const std::string& path) {
    std::ifstream in(path);
    std::vector<TTrackRow> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, ',');) cells.push_back(c);
        cells.resize(5);
        TTrackRow r;
        r.HasEye = !cells[1].empty() && !cells[2].empty();
        r.HasScreen = !cells[3].empty() && !cells[4].empty();
        if (r.HasEye) r.EyeX = std::stoi(cells[1]), r.EyeY = std::stoi(cells[2]);
        if (r.HasScreen) r.ScreenX = std::stoi(cells[3]), r.ScreenY = std::stoi(cells[4]);
        EXPECT_EQ(std::stoi(cells[0]), static_cast<int>(rows.size()));
        rows.push_back(r);
    }
    return rows;
}

// Runs one sample method over a generated video; returns the mean distance of
// the eye point from the true pupil centre over the frames without a blink.
double MeanError(const test::TTempDir& dir, const synth::TSynthOptions& o, const std::string& video,
                 const std::string& method) {
    const TResult r = RunBatch(dir.Path().string(), "--video " + video + " --methods Options.cfg --csv track.csv --method '" +
                                                        method + "'");
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_FALSE(Contains(r.Out, "message")) << r.Out;  // no step failed
    const auto rows = ReadTrack(dir.File("track.csv"));
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(o.Frames));
    const synth::TSynthEye eye(o);
    TAproximace2D calibration;
    LoadDefaultPairs(calibration);
    double sum = 0;
    int counted = 0, missed = 0;
    for (std::size_t f = 0; f < rows.size(); ++f) {
        const TTrackRow& row = rows[f];
        const synth::TTruth t = eye.Truth(static_cast<int>(f));
        // screen is the eye point through the nine default pairs; a frame
        // without a pupil (only in a blink) has neither.
        EXPECT_EQ(row.HasEye, row.HasScreen) << "frame " << f;
        if (!t.Blink && !row.HasEye) ++missed;
        if (row.HasEye && row.HasScreen) {
            EXPECT_EQ(calibration.Map(TPoint{row.EyeX, row.EyeY}), (TPoint{row.ScreenX, row.ScreenY})) << "frame " << f;
        }
        if (t.Blink || !row.HasEye) continue;
        sum += std::hypot(row.EyeX - t.X, row.EyeY - t.Y);
        ++counted;
    }
    EXPECT_GT(counted, o.Frames * 8 / 10);
    EXPECT_LE(missed, o.Frames / 50) << "frames without a blink said \"no pupil\"";
    return counted > 0 ? sum / counted : 1e9;
}

TEST(Batch, SampleMethodsTrackTheGeneratedEye) {
    test::TTempDir dir;
    std::filesystem::copy_file(POLOHA_EXAMPLES "/Options.cfg", dir.Path() / "Options.cfg");

    // A desk camera: 300 frames of 640 x 480.
    const auto desk = test::WriteEyeVideo(dir.File("MP2001.avi"), 640, 480, 300, 1);
    for (const char* method : {"Spolehlivá metoda", "Rychlá metoda"}) {
        const double mean = MeanError(dir, desk, "MP2001.avi", method);
        std::printf("%s, 640 x 480: mean distance %.2f pixels\n", method, mean);
        EXPECT_LT(mean, 2.0) << method;
    }
    std::filesystem::remove(dir.Path() / "MP2001.avi");

    // A head-mounted camera: 300 frames of 192 x 192, the first method too.
    const auto small = test::WriteEyeVideo(dir.File("small.avi"), 192, 192, 300, 1);
    const double mean = MeanError(dir, small, "small.avi", "Spolehlivá metoda");
    std::printf("Spolehlivá metoda, 192 x 192: mean distance %.2f pixels\n", mean);
    EXPECT_LT(mean, 2.0);
}

// --truth with a recording's truth file (no radius): the share within 5 px
// over the frames without a blink, and the blink frames the first method
// reported as "no pupil", which the track leaves empty.
TEST(Batch, TruthSummaryCountsMissesAndBlinks) {
    test::TTempDir dir;
    std::filesystem::copy_file(POLOHA_EXAMPLES "/Options.cfg", dir.Path() / "Options.cfg");
    const auto o = test::WriteEyeVideo(dir.File("eye.avi"), 192, 192, 240, 3);
    const synth::TSynthEye eye(o);
    std::ofstream truth(dir.File("truth.csv"));
    truth << "frame,x,y,radius,blink\n";
    int blinks = 0, open = 0;
    for (int f = 0; f < o.Frames; ++f) {
        const synth::TTruth t = eye.Truth(f);
        truth << f << ',' << t.X << ',' << t.Y << ",," << (t.Blink ? 1 : 0) << '\n';
        (t.Blink ? blinks : open) += 1;
    }
    truth.close();
    ASSERT_GT(blinks, 10);  // seed 3 blinks within the first 8 seconds

    const TResult r = RunBatch(dir.Path().string(), "--video eye.avi --csv track.csv --truth truth.csv");
    ASSERT_EQ(r.Code, 0) << r.Out;
    const auto rows = ReadTrack(dir.File("track.csv"));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(o.Frames));
    int within = 0, blinksWithout = 0;
    for (int f = 0; f < o.Frames; ++f) {
        const synth::TTruth t = eye.Truth(f);
        const TTrackRow& row = rows[static_cast<std::size_t>(f)];
        if (t.Blink)
            blinksWithout += row.HasEye ? 0 : 1;
        else if (row.HasEye && std::hypot(row.EyeX - t.X, row.EyeY - t.Y) <= 5.0)
            ++within;
    }
    // The closed eye says "no pupil"; a blink's frames also count the lids
    // closing and opening, when part of the pupil still shows.
    EXPECT_GT(blinksWithout, blinks / 3);
    char line[160];
    std::snprintf(line, sizeof line, "Truth: %d frames without a blink: %.1f %% within 5 pixels", open,
                  100.0 * within / open);
    EXPECT_TRUE(Contains(r.Out, line)) << line << "\n" << r.Out;
    std::snprintf(line, sizeof line, "Truth: %d blink frames: %.1f %% without an eye point", blinks,
                  100.0 * blinksWithout / blinks);
    EXPECT_TRUE(Contains(r.Out, line)) << line << "\n" << r.Out;
}

}  // namespace
}  // namespace poloha
