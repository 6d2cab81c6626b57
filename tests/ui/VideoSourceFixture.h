// The desktop program with video: injected test cameras, generated eye videos
// whose found points are known, a serial port on a pseudo-terminal, and a
// count of the wait window's appearances.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/ProgramFixture.h"
#include "ui/UOptionsForm.h"
#include "video/MediaGraph.h"
#include "video/UOptions.h"
#include "video/VideoFixtures.h"

namespace poloha::test {

// A capture device that is listed but cannot be opened (in use, or gone).
class TBrokenCamera : public TCaptureDevice {
public:
    explicit TBrokenCamera(std::string name) : name_(std::move(name)) {}
    std::string FriendlyName() const override { return name_; }
    std::string CapsText() const override { return "video/x-raw, format=YUY2, width=320, height=240"; }
    GstElement* CreateElement() const override { return nullptr; }

private:
    std::string name_;
};

// Counts how often a window is shown and hidden.
class TShowCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override;
    int Shown = 0, Hidden = 0;
};

// A generated eye video in two halves: FramesEach copies of picture A, then
// as many of picture B, with the pupil elsewhere. The points are what the
// first sample method finds in each picture (checked against the truth).
struct TTwoPositionVideo {
    std::string Path;
    int Width = 320, Height = 240;
    std::vector<std::uint8_t> GreyB;  // picture B, image row 0 first
    TPoint EyeA, EyeB;               // found points
    TPoint TruthA, TruthB;           // true pupil centres, rounded
};
TTwoPositionVideo WriteTwoPositionVideo(const std::string& path, int framesEach);

// The sample method these videos (320 x 240) run through: the first, which
// holds up at every frame size.
inline constexpr int kSmallCameraMethod = 0;

// A calibration that maps every eye point (x, y) to the screen point
// (3x + 20, 3y + 10): a 320 x 240 frame covers 20..980 x 10..730.
void UseLinearCalibration(TAproximace2D& a);
inline TPoint LinearMap(TPoint eye) { return {3 * eye.X + 20, 3 * eye.Y + 10}; }

// Makes the serial port "COM1" the given device (the settings' port names).
void UseSerialDevice(const std::string& path);

class TVideoSourceFixture : public TProgramFixture {
protected:
    void SetUp() override;

    // Starts the program with these capture devices and counts the wait window.
    void StartWith(std::vector<std::shared_ptr<TCaptureDevice>> devices, ICursor* cursor = nullptr);
    ui::TOptions& Dialog();
    TVideoOptions& Video();
    // "Zdroj videa" without the modal loop: the dialog is shown, FormShow runs.
    void OpenDialog();
    // The file as the source in the open dialog, then "Ok".
    void OkWithFile(const std::string& path);
    // Frames delivered since the program started.
    std::int64_t Frames() const { return frames_->load(); }
    // Frames keep coming (at least n more within the timeout).
    bool FramesArrive(int n = 3);
    // No frame arrives for ms milliseconds (events processed meanwhile).
    bool NoFramesFor(int ms);

    std::shared_ptr<TTestCamera> first = std::make_shared<TTestCamera>(
        "Testovací kamera",
        "video/x-raw, format=YUY2, width=320, height=240, framerate=60/1; "
        "video/x-raw, format=I420, width=160, height=120, framerate=60/1; "
        "video/x-raw, format=YUY2, width=1280, height=720, framerate=60/1; "
        "video/x-raw, format=YUY2, width=800, height=600, framerate=60/1",
        // What it really delivers: not 800 x 600.
        "video/x-raw, format=YUY2, width=320, height=240; video/x-raw, format=I420, width=160, height=120; "
        "video/x-raw, format=YUY2, width=1280, height=720");
    std::shared_ptr<TTestCamera> second = std::make_shared<TTestCamera>(
        "Druhá kamera", "video/x-raw, format=BGR, width=640, height=480, framerate=30/1");
    TShowCounter waitWindow;
    TTempDir dir;

private:
    std::shared_ptr<std::atomic<std::int64_t>> frames_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

}  // namespace poloha::test
