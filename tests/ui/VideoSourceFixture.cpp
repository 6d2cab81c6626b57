/*
 * Support code for the video source tests: it writes a video with two known pupil positions, sets
 * up calibration and the serial port, and starts and drives the program. The expected eye points
 * come from running the sample method on the same grey pictures that go into the file, so a test
 * can compare playback with them. StartWith has to run before the other fixture helpers, because
 * they reach into the running program. Frames are counted through the AfterFrame hook, and the
 * waiting helpers compare that count before and after pumping events.
 */
#include "ui/VideoSourceFixture.h"

#include <QEvent>

#include <cmath>
#include <fstream>
#include <iterator>

#include "app/UAutoRegistry.h"
#include "engine/MethodFile.h"
#include "platform/Registry.h"
#include "tools/AviWriter.h"
#include "tools/SynthEye.h"
#include "ui/Forms.h"
#include "ui/UMainWindow.h"

namespace poloha::test {

// Passing the event on to QObject, whose filter returns false, lets the watched window still
// handle it.
bool TShowCounter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) ++Shown;
    if (event->type() == QEvent::Hide) ++Hidden;
    return QObject::eventFilter(watched, event);
}

namespace {

// The point the first sample method finds in a grey picture, run by an engine of its own.
TPoint FoundPoint(const std::vector<std::uint8_t>& grey, int width, int height) {
    TCore engine;
    std::ifstream in(POLOHA_EXAMPLES "/Options.cfg", std::ios::binary);
    ParseMethodFileText(std::string(std::istreambuf_iterator<char>(in), {}), engine.StepDefs, engine.Methods);
    engine.FillMethodList();
    engine.SelectMethod(kSmallCameraMethod);
    engine.Detekce.FrameWidth = width;
    engine.Detekce.FrameHeight = height;
    std::vector<std::uint8_t> bgr(grey.size() * 3);
    // Each grey value fills all three channels: grey[2] lands in bgr[6] to bgr[8].
    for (std::size_t i = 0; i < grey.size(); ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = grey[i];
    engine.SampleGrabber1Buffer(0, bgr.data(), static_cast<std::int32_t>(bgr.size()));
    if (!engine.Messages.Entries().empty()) throw std::runtime_error("the method failed on the picture");
    return engine.Detekce.LastEyePoint;
}

TPoint Rounded(const synth::TTruth& t) {
    return {static_cast<std::int32_t>(std::lround(t.X)), static_cast<std::int32_t>(std::lround(t.Y))};
}

}  // namespace

TTwoPositionVideo WriteTwoPositionVideo(const std::string& path, int framesEach) {
    TTwoPositionVideo v;
    v.Path = path;
    synth::TSynthOptions o;
    o.Width = v.Width;
    o.Height = v.Height;
    o.Seed = 5;
    const synth::TSynthEye eye(o);
    // A: the first open eye; B: the first open eye with the pupil well away from A's.
    int a = 0;
    while (eye.Truth(a).Blink) ++a;
    int b = a + 1;
    // The search has no upper limit and ends at the first open eye more than 25 pixels from A's.
    // An offset of 20 across and 16 down gives about 25.6 and is accepted.
    for (;; ++b) {
        const synth::TTruth t = eye.Truth(b);
        if (!t.Blink && std::hypot(t.X - eye.Truth(a).X, t.Y - eye.Truth(a).Y) > 25) break;
    }
    std::vector<std::uint8_t> greyA(static_cast<std::size_t>(v.Width) * v.Height), greyB(greyA.size());
    v.TruthA = Rounded(eye.Render(a, greyA.data()));
    v.TruthB = Rounded(eye.Render(b, greyB.data()));
    synth::TAviWriter avi(path, v.Width, v.Height, o.Fps);
    for (int i = 0; i < framesEach; ++i) avi.WriteGreyFrame(greyA.data());
    for (int i = 0; i < framesEach; ++i) avi.WriteGreyFrame(greyB.data());
    avi.Close();
    v.EyeA = FoundPoint(greyA, v.Width, v.Height);
    v.EyeB = FoundPoint(greyB, v.Width, v.Height);
    // Moved only now, since FoundPoint above still reads greyB.
    v.GreyB = std::move(greyB);
    return v;
}

void UseLinearCalibration(TAproximace2D& a) {
    a.Clear();
    // Nine grid points, each paired with its exact LinearMap image: eye (160, 120) goes with
    // screen (500, 370).
    for (int ex : {40, 160, 280})
        for (int ey : {30, 120, 210}) {
            const TPoint s = LinearMap({ex, ey});
            a.AddPair(ex, ey, s.X, s.Y);
        }
    a.Compute();
}

void UseSerialDevice(const std::string& path) {
    TRegistry reg;
    if (!reg.OpenKey(std::string(kPortsKey), true)) throw std::runtime_error("the port key cannot be made");
    reg.WriteString("COM1", path);
    reg.CloseKey();
}

void TVideoSourceFixture::SetUp() {
    TProgramFixture::SetUp();
    InitMedia();
}

void TVideoSourceFixture::StartWith(std::vector<std::shared_ptr<TCaptureDevice>> devices, ICursor* cursor) {
    ui::TProgramOptions options;
    options.Devices = [devices] { return std::make_unique<TFixedDeviceProvider>(devices); };
    options.Cursor = cursor;
    Start(options);
    // Installed after Start, so only later shows and hides are counted.
    Program->Forms.Progress->installEventFilter(&waitWindow);
    // The hook holds its own share of the counter, not a pointer to the fixture, so the count
    // stays valid as long as the hook exists.
    auto frames = frames_;
    Video().AfterFrame = [frames](std::int64_t) { frames->fetch_add(1); };
}

ui::TOptions& TVideoSourceFixture::Dialog() { return *Program->Forms.Options; }
TVideoOptions& TVideoSourceFixture::Video() { return Main().Video(); }

void TVideoSourceFixture::OpenDialog() {
    Dialog().show();
    Pump(std::chrono::milliseconds(5));
}

void TVideoSourceFixture::OkWithFile(const std::string& path) {
    Dialog().RadioButton2->setChecked(true);
    Dialog().Memo1->setText(QString::fromStdString(path));
    Dialog().Button1->click();
}

bool TVideoSourceFixture::FramesArrive(int n) {
    // Counting from here keeps frames delivered earlier from satisfying the wait.
    const std::int64_t before = Frames();
    return PumpUntil([&] { return Frames() >= before + n; });
}

bool TVideoSourceFixture::NoFramesFor(int ms) {
    Pump(std::chrono::milliseconds(30));  // a frame already under way
    const std::int64_t before = Frames();
    Pump(std::chrono::milliseconds(ms));
    return Frames() == before;
}

}  // namespace poloha::test
