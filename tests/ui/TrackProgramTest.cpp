// The desktop program records and streams the track while a video plays: a
// loopback ZeroMQ subscriber gets every frame's messages in order, the
// recording has every frame, and both agree with the headless runner's track
// of the same video. The controls of the row under the lists, the stream's
// stored address and the status panel's frame rate. Run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <sys/wait.h>


#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <zmq.hpp>

#include "app/TrackOutput.h"
#include "app/UAutoRegistry.h"
#include "platform/Registry.h"
#include "ui/ProgramFixture.h"
#include "ui/UMainWindow.h"
#include "video/VideoFixtures.h"

namespace poloha {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TNoDevices : public IDeviceProvider {
public:
    std::vector<std::shared_ptr<TCaptureDevice>> Devices() override { return {}; }
};

std::vector<std::vector<std::string>> Rows(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::stringstream s(line);
        for (std::string cell; std::getline(s, cell, ',');) cells.push_back(cell);
        if (!line.empty() && line.back() == ',') cells.emplace_back();
        rows.push_back(cells);
    }
    return rows;
}

// The headless runner's track of the video: frame,eye_x,eye_y,screen_x,screen_y.
// Under ThreadSanitizer the runner's own reports (GStreamer's bus hands its
// messages over under locks the sanitizer cannot see) do not fail this test,
// whose subject is the desktop program; its track is checked all the same.
// Such a report must not stop the runner either: halting ends it with the
// exit code given, before its track is written.
std::vector<std::vector<std::string>> RunnerTrack(const fs::path& folder, const std::string& video) {
    const std::string command = "cd '" + folder.string() +
                                "' && TSAN_OPTIONS=\"$TSAN_OPTIONS halt_on_error=0 exitcode=0\" '" POLOHA_BATCH
                                "' --video " + video + " --csv runner.csv > runner.log 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    auto rows = Rows(folder / "runner.csv");
    if (rows.empty()) {
        std::ifstream log(folder / "runner.log");
        ADD_FAILURE() << "the runner wrote no track; its output:\n" << std::string(std::istreambuf_iterator<char>(log), {});
    }
    return rows;
}

using TrackProgram = test::TProgramFixture;

TEST_F(TrackProgram, RecordingAndStreamAgreeWithTheRunnerAt120FramesPerSecond) {
    UseSampleMethods();
    const int frames = 120;
    test::WriteEyeVideo((Folder() / "eye.avi").string(), 160, 120, frames, 5, 120.0);
    const auto runner = RunnerTrack(Folder(), "eye.avi");
    ASSERT_EQ(runner.size(), static_cast<std::size_t>(frames) + 1);

    ui::TProgramOptions options;
    options.Video = "eye.avi";
    options.Record = "track.csv";
    options.Stream = "tcp://127.0.0.1:*";  // a free port
    options.Devices = [] { return std::make_unique<TNoDevices>(); };
    Start(options);
    ui::TMainWindow& w = Main();
    ASSERT_TRUE(w.CheckBoxRecord->isChecked());
    ASSERT_TRUE(w.CheckBoxStream->isChecked());
    EXPECT_EQ(w.LabelRecordFile->text().toStdString(), "track.csv");
    const std::string endpoint = w.Output().StreamEndpoint();
    EXPECT_NE(w.CheckBoxStream->toolTip().toStdString().find(endpoint), std::string::npos);

    // The subscriber connects before the video plays; its subscription
    // reaches the publisher within a moment.
    zmq::context_t context;
    zmq::socket_t sub(context, zmq::socket_type::sub);
    sub.set(zmq::sockopt::subscribe, "");
    sub.set(zmq::sockopt::rcvtimeo, 10000);
    sub.connect(endpoint);
    Pump(300ms);
    std::vector<std::pair<std::string, nlohmann::json>> messages;
    std::thread reader([&] {
        for (;;) {
            zmq::message_t topic, payload;
            if (!sub.recv(topic) || !sub.recv(payload)) return;
            messages.emplace_back(topic.to_string(), nlohmann::json::parse(payload.to_string()));
            if (messages.size() == 2u * frames) return;
        }
    });
    w.Button2->click();  // "Hrát"
    bool showedRate = false;
    const bool all = PumpUntil([&] {
        showedRate = showedRate || w.StatusPanels[3]->text().contains(QString::fromUtf8(" sn/s, "));
        return w.Tap().Figures().Frames >= frames;
    });
    reader.join();
    EXPECT_TRUE(all) << w.Tap().Figures().Frames << " frames ran";
    PumpUntil([&] { return showedRate = showedRate || !w.StatusPanels[3]->text().isEmpty(); }, 2s);
    EXPECT_TRUE(showedRate) << "no frame rate in panel 3";
    EXPECT_EQ(w.Output().RowsDropped(), 0u);
    CloseProgram();  // the recording is complete

    // The recording: the runner's columns, row for row, then its own.
    const auto recording = Rows(Folder() / "track.csv");
    ASSERT_EQ(recording.size(), runner.size());
    EXPECT_EQ(recording[0].size(), 9u + 6u);  // the first sample method has 6 steps
    EXPECT_EQ(recording[0][5], "found");
    for (std::size_t r = 1; r < runner.size(); ++r) {
        ASSERT_GE(recording[r].size(), 9u);
        EXPECT_EQ(std::vector<std::string>(recording[r].begin(), recording[r].begin() + 5), runner[r]) << "row " << r;
        EXPECT_EQ(recording[r][5], runner[r][1].empty() ? "0" : "1");
        EXPECT_NEAR(std::stod(recording[r][6]), (r - 1) / 120.0, 1e-5) << "row " << r;
    }

    // The stream: every frame's eye and screen messages, in order, with the runner's points.
    ASSERT_EQ(messages.size(), 2u * frames);
    for (int f = 0; f < frames; ++f) {
        const auto& row = runner[static_cast<std::size_t>(f) + 1];
        const auto& [eyeTopic, eye] = messages[2 * static_cast<std::size_t>(f)];
        const auto& [screenTopic, screen] = messages[2 * static_cast<std::size_t>(f) + 1];
        ASSERT_EQ(eyeTopic, "eye");
        ASSERT_EQ(screenTopic, "screen");
        EXPECT_EQ(eye["frame"], f);
        EXPECT_EQ(screen["frame"], f);
        EXPECT_EQ(eye["found"], !row[1].empty());
        if (row[1].empty()) continue;
        EXPECT_EQ(eye["x"], std::stoi(row[1])) << "frame " << f;
        EXPECT_EQ(eye["y"], std::stoi(row[2])) << "frame " << f;
        EXPECT_EQ(screen["x"], std::stoi(row[3])) << "frame " << f;
        EXPECT_EQ(screen["y"], std::stoi(row[4])) << "frame " << f;
    }
}

TEST_F(TrackProgram, TheRowUnderTheListsAndTheStoredAddress) {
    UseSampleMethods();
    // A stored address that cannot be used: the box says so and stays off.
    {
        std::string address;
        TAutoRegistry store{kStreamKey};
        store.BindString("Address", address, "");
        address = "http://nikam:1";
        store.Save();
    }
    ui::TProgramOptions options;
    options.Devices = [] { return std::make_unique<TNoDevices>(); };
    Start(options);
    ui::TMainWindow& w = Main();
    EXPECT_EQ(w.StreamAddress(), "http://nikam:1");
    for (QWidget* c : std::initializer_list<QWidget*>{w.CheckBoxRecord, w.LabelRecordFile, w.ButtonRecordFile,
                                                      w.CheckBoxStream}) {
        const QRect g = c->geometry();
        EXPECT_GE(g.left(), 300) << c->metaObject()->className();
        EXPECT_LE(g.right(), 523) << c->metaObject()->className();
        EXPECT_GE(g.top(), ui::TMainWindow::RowTop);
        EXPECT_LE(g.bottom(), ui::TMainWindow::RowTop + 22);
    }
    EXPECT_EQ(w.CheckBoxRecord->text().toStdString(), "Nahrávat");
    EXPECT_EQ(w.LabelRecordFile->text().toStdString(), "nový soubor");

    w.CheckBoxStream->click();
    EXPECT_FALSE(w.CheckBoxStream->isChecked());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find("http://nikam:1"), std::string::npos) << Messages[0];

    // "Nahrávat" without a chosen file: a new file in the data folder, at once with its header.
    w.CheckBoxRecord->click();
    ASSERT_TRUE(w.Output().Recording());
    const fs::path file = w.Output().File();
    EXPECT_EQ(file.parent_path(), XdgDataHome() / "poloha" / "zaznamy");
    EXPECT_TRUE(fs::exists(file));
    w.RefreshFromCore();
    EXPECT_EQ(w.LabelRecordFile->toolTip().toStdString(), file.string());
    // "Stop" ends it: the box goes off and the next recording gets a new file.
    w.Button4->click();
    EXPECT_FALSE(w.Output().Recording());
    EXPECT_FALSE(w.CheckBoxRecord->isChecked());
    EXPECT_EQ(w.LabelRecordFile->text().toStdString(), "nový soubor");
    CloseProgram();

    // The address is kept under its own key.
    TRegistry reg(DefaultHivePath());
    ASSERT_TRUE(reg.OpenKey(kStreamKey, false));
    EXPECT_EQ(reg.ReadString("Address"), "http://nikam:1");
}

}  // namespace
}  // namespace poloha
