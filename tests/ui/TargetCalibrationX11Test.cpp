// The calibration by targets on a real X server (a private Xvfb): a test
// camera renders the generator's eye looking at whatever target the program
// shows, through a known mapping from the screen to the eye, with fixational
// jitter, stray detections and blinks, and feeds its frames into the core as
// the camera's streaming thread does. The calibration must recover the
// mapping, Esc must keep the calibration in force, a restart must restore the
// stored one, Pause must stop mouse control while another window has the
// focus, and the pointer must hold still through a blink.
//
// With POLOHA_SCREENSHOTS set to a folder, the windows are saved there as PNG.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "app/CalibrationStore.h"
#include "engine/Clock.h"
#include "engine/StepBodies.h"
#include "support/X11Client.h"
#include "tools/SynthEye.h"
#include "ui/Application.h"
#include "ui/ProgramFixture.h"
#include "ui/UMainWindow.h"
#include "ui/UTargetWindow.h"
#include "ui/UTransform.h"

namespace poloha {
namespace {

using namespace std::chrono_literals;

constexpr int kFrameWidth = 320, kFrameHeight = 240;

// The known mapping from a screen point (1280 x 1024) to where the pupil is in
// the eye camera's frame: mirrored on both axes, with a little bend.
struct TEyePoint {
    double X, Y;
};
TEyePoint EyeFor(double sx, double sy) {
    const double u = (sx - 640) / 640, v = (sy - 512) / 512;
    return {160 - 62 * u - 5 * u * u + 3 * u * v, 124.8 - 28 * v + 2 * v * v};
}

// Frames whose pupil the eyelids hide: the camera marks them, and the pointer
// step's input says "no pupil" for them, as the locators report a blink.
thread_local bool tBlinkFrame = false;
void PouzitZjistenyBod2SeeingBlinks(TDetekce& ctx) {
    if (tBlinkFrame) InputPin<TPointType>(ctx, 0).Found = false;
    PouzitZjistenyBod2(ctx);
}

// The camera: one generated eye, rendered as fast as the core takes it (at
// most some 150 frames per second), looking at the gaze target with a short
// saccade whenever the target moves.
class TEyeCamera {
public:
    ~TEyeCamera() { Stop(); }

    void Start(TCore& core) {
        core.Detekce.FrameWidth = kFrameWidth;
        core.Detekce.FrameHeight = kFrameHeight;
        core.StepDefs[15]->Body = &PouzitZjistenyBod2SeeingBlinks;
        running_ = true;
        thread_ = std::thread([this, &core] { Run(core); });
    }
    void Stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    // Where the eye looks, screen pixels; nothing: the screen's centre.
    void LookAt(std::optional<TPoint> p) {
        std::lock_guard lock(mutex_);
        target_ = p;
    }
    // The gaze sweeps slowly to and fro across the screen instead.
    std::atomic<bool> Sweep{false};
    // Frames from one blink to the next (set before Start).
    synth::TRange BlinkGap{40, 90};
    // Called on the camera's thread after every frame: was it a blink.
    std::function<void(bool blink)> AfterFrame;
    std::atomic<int> Frames{0}, Blinks{0};

private:
    void Run(TCore& core) {
        synth::TSynthOptions o;
        o.Width = kFrameWidth;
        o.Height = kFrameHeight;
        o.Seed = 11;
        o.Frames = 1 << 20;
        o.Scene.BlinkGap = BlinkGap;
        const synth::TSynthEye eye(o);
        std::vector<std::uint8_t> grey(kFrameWidth * kFrameHeight), bgr(grey.size() * 3);
        std::mt19937 rng(5);
        std::normal_distribution<double> jitter(0, 0.3);  // fixational jitter, eye pixels
        std::uniform_real_distribution<double> chance(0, 1);
        TEyePoint at = EyeFor(640, 512), from = at, goal = at;
        int travelled = 0;
        for (int f = 0; running_; ++f) {
            const auto next = std::chrono::steady_clock::now() + 6ms;
            std::optional<TPoint> target;
            {
                std::lock_guard lock(mutex_);
                target = target_;
            }
            TEyePoint want = target ? EyeFor(target->X, target->Y) : EyeFor(640, 512);
            if (Sweep) want = EyeFor(640 + 400 * std::sin(f / 40.0), 512 + 300 * std::sin(f / 57.0));
            if (want.X != goal.X || want.Y != goal.Y) {
                from = at;
                goal = want;
                travelled = 0;
            }
            // A saccade of three frames, then the eye rests with its jitter.
            travelled = std::min(travelled + 1, 3);
            at = {from.X + (goal.X - from.X) * travelled / 3, from.Y + (goal.Y - from.Y) * travelled / 3};
            TEyePoint seen{at.X + jitter(rng), at.Y + jitter(rng)};
            if (chance(rng) < 0.04) seen.X += 14;  // a glance away
            const synth::TTruth truth = eye.RenderLookingAt(f, seen.X, seen.Y, grey.data());
            for (std::size_t i = 0; i < grey.size(); ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = grey[i];
            tBlinkFrame = truth.Blink;
            core.SampleGrabber1Buffer(0, bgr.data(), static_cast<std::int32_t>(bgr.size()));
            Frames.fetch_add(1);
            if (truth.Blink) Blinks.fetch_add(1);
            if (AfterFrame) AfterFrame(truth.Blink);
            std::this_thread::sleep_until(next);
        }
    }

    std::mutex mutex_;
    std::optional<TPoint> target_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

using test::XPointerPosition;

void Key(const char* name) {
    const std::string command = std::string("xdotool key ") + name;
    ASSERT_EQ(std::system(command.c_str()), 0) << "xdotool is missing (package xdotool)";
}

void Shot(QWidget* w, const char* name) {
    const char* folder = std::getenv("POLOHA_SCREENSHOTS");
    if (folder == nullptr || w == nullptr) return;
    w->grab().save(QString::fromUtf8(folder) + QLatin1Char('/') + QLatin1String(name) + QLatin1String(".png"));
}

class TargetCalibrationOnX11 : public test::TProgramFixture {
protected:
    void TearDown() override {
        camera.Stop();
        TProgramFixture::TearDown();
    }

    // The program with the sample methods, the first one running, the
    // phases shortened, the camera's frames coming and its eye following
    // the targets.
    void StartProgram() {
        UseSampleMethods();
        Start();
        Main().ListView2->SelectRow(0);
        // Short phases; a slow build (the sanitizers') gets its frames by waiting longer.
        Main().TargetTiming = {.CountdownMs = 60000, .SettleMs = 150, .CollectMs = 350, .MinGoodFrames = 6,
                               .MaxCollectMs = 5000, .ResultMs = 60000};
        camera.Start(Core());
        gaze = std::make_unique<QTimer>();
        QObject::connect(gaze.get(), &QTimer::timeout, [this] {
            ui::TTargetWindow* w = Program ? Main().TargetWindow() : nullptr;
            camera.LookAt(w ? w->ShownTarget() : std::nullopt);
        });
        gaze->start(2);
    }
    void StopProgram() {
        gaze.reset();
        camera.Stop();
        CloseProgram();
    }
    ui::TTargetWindow* Targets() { return Main().TargetWindow(); }
    bool WaitForTarget(int index) {
        return PumpUntil([&] { return Targets() && Targets()->Sequence().TargetIndex() >= index; }, 30s);
    }

    TEyeCamera camera;
    std::unique_ptr<QTimer> gaze;
};

TEST_F(TargetCalibrationOnX11, TargetsRecoverTheMappingAndTheCalibrationIsKept) {
    StartProgram();
    EXPECT_TRUE(Core().Mouse.BuiltInInForce);
    Shot(&Main(), "main-window");

    // Ticking "&Ovládat myš" with the built-in pairs offers the calibration first.
    QuestionAnswer = 0;  // "&Kalibrovat"
    Main().CheckBox5->setChecked(true);
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_FALSE(Main().CheckBox5->isChecked());
    EXPECT_FALSE(Core().Ui.MouseControl.load());
    ASSERT_NE(Targets(), nullptr);
    // Full screen on the main window's screen, the countdown waiting for a key.
    ASSERT_TRUE(PumpUntil([&] { return Targets()->isVisible() && Targets()->isActiveWindow(); }));
    EXPECT_EQ(Targets()->geometry(), Main().screen()->geometry());
    EXPECT_EQ(Targets()->Sequence().Phase(), TTargetPhase::Countdown);
    Pump(200ms);
    Shot(Targets(), "targets-countdown");
    Key("space");
    ASSERT_TRUE(WaitForTarget(4));
    ASSERT_TRUE(PumpUntil([&] { return Targets()->Sequence().SettleProgress(GetMilliseconds()) > 0.4; }));
    Shot(Targets(), "targets-mid-sequence");

    ASSERT_TRUE(PumpUntil([&] { return Targets()->Sequence().Finished(); }, 60s));
    const TTargetSequence& s = Targets()->Sequence();
    ASSERT_EQ(s.Phase(), TTargetPhase::Done) << s.Problem();
    for (const std::string& note : s.Notes()) ADD_FAILURE() << note;
    ASSERT_TRUE(s.Validation().has_value());
    const TValidation v = *s.Validation();
    ASSERT_EQ(v.Points.size(), 4u);
    // The locator finds the pupil within about an eye pixel, which is some 10
    // screen pixels across and 18 down on this screen; the pointer averages
    // five frames. The pointer stays within a few pixels of the validation
    // targets: mean under 10 px, 95 % under 20 px (0.6 % and 1.2 % of the
    // diagonal of 1639 px; some 6 and 11 px are usual).
    EXPECT_LT(v.MeanPx, 10) << ValidationSummary(v);
    EXPECT_LT(v.P95Px, 20) << ValidationSummary(v);
    EXPECT_NEAR(v.DiagonalPx, std::hypot(1280, 1024), 1e-9);
    Pump(100ms);
    Shot(Targets(), "targets-result");

    // The mapping in force is the new one: eye points of screen points all
    // over the calibrated area come back near those points.
    const TAproximace2D& a = Core().Aproximace;
    EXPECT_EQ(a.PairCount, 9);
    EXPECT_FALSE(Core().Mouse.BuiltInInForce);
    EXPECT_EQ(Main().SpinEdit2->value(), 9);
    for (double fy : {0.15, 0.5, 0.85})
        for (double fx : {0.15, 0.4, 0.6, 0.85}) {
            const TEyePoint e = EyeFor(1280 * fx, 1024 * fy);
            const TPoint m = a.Map({static_cast<int>(std::lround(e.X)), static_cast<int>(std::lround(e.Y))});
            EXPECT_LT(std::hypot(m.X - 1280 * fx, m.Y - 1024 * fy), 40) << fx << ", " << fy;
        }

    // Enter closes the result; mouse control comes on as asked, and the
    // pointer goes where the eye looks (the screen's centre).
    Key("Return");
    ASSERT_TRUE(PumpUntil([&] { return Targets() == nullptr; }));
    EXPECT_TRUE(Main().CheckBox5->isChecked());
    EXPECT_EQ(Questions.size(), 1u);  // not asked again
    ASSERT_TRUE(PumpUntil([&] {
        const TPoint p = XPointerPosition();
        return std::hypot(p.X - 640, p.Y - 512) < 30;
    }));

    // The transformation view shows the validation.
    Main().Button9->click();
    Pump(100ms);
    const std::string shown = Program->Forms.Transform->Label2->text().toStdString();
    EXPECT_EQ(shown, "Ověření: " + ValidationSummary(v, QLocale().decimalPoint().at(0).toLatin1()));
    Shot(Program->Forms.Transform, "transformation-validated");
    Main().CheckBox5->setChecked(false);

    // A restart restores the calibration and its validation.
    std::vector<TCalibrationPair> pairs = a.Pairs;
    double coef[2][6];
    std::copy(&a.Coef[0][0], &a.Coef[0][0] + 12, &coef[0][0]);
    StopProgram();
    Start();
    EXPECT_TRUE(Messages.empty()) << Messages[0];
    EXPECT_EQ(Core().Aproximace.Pairs, pairs);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 6; ++c) EXPECT_EQ(Core().Aproximace.Coef[r][c], coef[r][c]);
    EXPECT_EQ(Core().Mouse.Validation, v);
    EXPECT_FALSE(Core().Mouse.BuiltInInForce);
    EXPECT_EQ(Main().SpinEdit2->value(), 9);
    Main().CheckBox5->setChecked(true);  // a calibration is in force: no question
    EXPECT_EQ(Questions.size(), 1u);
    EXPECT_TRUE(Core().Ui.MouseControl.load());
}

TEST_F(TargetCalibrationOnX11, EscKeepsTheCalibrationInForce) {
    StartProgram();
    TAproximace2D builtIn;
    LoadDefaultPairs(builtIn);
    Main().Button10->click();  // "&Kalibrace terči"
    ASSERT_NE(Targets(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Targets()->isActiveWindow(); }));
    Key("Return");
    ASSERT_TRUE(WaitForTarget(3));
    Key("Escape");
    ASSERT_TRUE(PumpUntil([&] { return Targets() == nullptr; }));
    const TAproximace2D& a = Core().Aproximace;
    EXPECT_EQ(a.Pairs, builtIn.Pairs);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 6; ++c) EXPECT_EQ(a.Coef[r][c], builtIn.Coef[r][c]);
    EXPECT_TRUE(Core().Mouse.BuiltInInForce);
    EXPECT_FALSE(Core().Mouse.Validation.has_value());
    TAproximace2D stored;
    EXPECT_FALSE(LoadCalibration(stored).Stored);  // nothing was written
    EXPECT_TRUE(Messages.empty()) << Messages[0];
}

TEST_F(TargetCalibrationOnX11, PauseStopsMouseControlWhileAnotherWindowHasTheFocus) {
    StartProgram();
    ASSERT_EQ(Main().StopKeyProblem(), "");
    EXPECT_TRUE(Main().Label8->isEnabled());
    QuestionAnswer = 1;  // "&Ovládat bez kalibrace": the built-in pairs drive the pointer
    Main().CheckBox5->setChecked(true);
    ASSERT_EQ(Questions.size(), 1u);
    ASSERT_TRUE(Core().Ui.MouseControl.load());

    // Another client's window takes the focus.
    const test::TOtherWindow other;
    ASSERT_TRUE(other.Ok());
    ASSERT_TRUE(other.HasFocus());

    Key("Pause");
    ASSERT_TRUE(PumpUntil([&] { return !Main().CheckBox5->isChecked(); }));
    EXPECT_FALSE(Core().Ui.MouseControl.load());
    EXPECT_TRUE(other.HasFocus());  // the key did not take the focus away
    // The pointer stays where the user puts it while frames go on.
    ASSERT_EQ(std::system("xdotool mousemove 7 9"), 0);
    const int frames = camera.Frames.load();
    ASSERT_TRUE(PumpUntil([&] { return camera.Frames.load() > frames + 20; }));
    EXPECT_EQ(XPointerPosition(), (TPoint{7, 9}));
}

TEST_F(TargetCalibrationOnX11, PointerHoldsStillThroughABlink) {
    // After every frame, once mouse control is on: whether the frame was a
    // blink, and where the pointer is.
    struct TSeen {
        bool Blink;
        TPoint Pointer;
    };
    std::mutex mutex;
    std::vector<TSeen> seen;
    std::atomic<ICursor*> pointer{nullptr};
    camera.AfterFrame = [&](bool blink) {
        if (ICursor* c = pointer.load()) {
            const TPoint p = c->GetCursorPos();
            std::lock_guard lock(mutex);
            seen.push_back({blink, p});
        }
    };
    struct TStopFirst {
        TEyeCamera& camera;
        ~TStopFirst() { camera.Stop(); }  // before what its frames write into goes
    } stopFirst{camera};
    camera.BlinkGap = {15, 30};
    camera.Sweep = true;
    StartProgram();

    // The calibration of the known mapping, as the targets would give it.
    std::vector<TCalibrationPair> pairs;
    for (const TScreenPoint& t : CalibrationTargets(16, {0, 0, 1280, 1024})) {
        const TEyePoint e = EyeFor(t.X, t.Y);
        pairs.push_back({e.X, e.Y, t.X, t.Y});
    }
    TAproximace2D fit;
    ASSERT_TRUE(FitTargetPairs(pairs, 5, fit).Ok);
    Core().Mouse.UseCalibration(fit, std::nullopt);
    Main().SpinEdit1->setValue(1);  // the pointer follows every frame
    Main().CheckBox5->setChecked(true);
    ASSERT_TRUE(Questions.empty());
    pointer = &Core().Mouse.Cursor();  // the X display's
    const int blinksBefore = camera.Blinks.load();
    ASSERT_TRUE(PumpUntil([&] { return camera.Blinks.load() >= blinksBefore + 20; }, 60s));  // two blinks or more
    camera.Stop();

    std::lock_guard lock(mutex);
    int blinks = 0, moves = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        if (seen[i].Blink) {
            ++blinks;
            EXPECT_EQ(seen[i].Pointer, seen[i - 1].Pointer) << "frame " << i << " is a blink";
        } else if (seen[i].Pointer != seen[i - 1].Pointer) {
            ++moves;
        }
    }
    EXPECT_GE(blinks, 18);
    EXPECT_GT(moves, static_cast<int>(seen.size()) / 3);  // the sweeping eye moves it otherwise
}

}  // namespace
}  // namespace poloha
