// The main window's mouse-control group ("Ovládání myši", "Sériový port"):
// the state the pointer steps share with the calibration buttons, and the
// handlers of those controls. The desktop window shows this state and calls
// the handlers; the steps reach it through the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "app/UAutoRegistry.h"
#include "engine/Values.h"
#include "platform/Cursor.h"
#include "platform/SerialPort.h"
#include "pointer/TargetCalibration.h"
#include "pointer/UAproxim.h"

namespace poloha {

class TDetekce;
struct TUiState;

class TMouseControl : public IEyeSamples {
public:
    static constexpr std::int32_t MinAverage = 1;    // "Průměr:" range
    static constexpr std::int32_t MaxAverage = 100;
    static constexpr const char* StartCaption = "&Start kalibrace";
    static constexpr const char* StopCaption = "&Stop kalibrace";

    TMouseControl(TDetekce& detekce, TAproximace2D& aproximace, TUiState& ui);
    TMouseControl(const TMouseControl&) = delete;
    TMouseControl& operator=(const TMouseControl&) = delete;

    // The main window's lock. It guards the fields below, Calibrating,
    // the context's LastEyePoint and its Aproximace; a handler holds it while
    // it changes them, a step only while it reads or changes them. Taken
    // before the lock of the Aproximace.
    std::mutex Lock;

    std::vector<TPoint> AverageBuffer;  // ring of the last mapped points, screen pixels
    double ScaleX = 1.0;                // range calibration: screen pixels per eye pixel
    double ScaleY = 1.0;
    std::int32_t AverageIndex = 0;      // ring entry written last
    std::int32_t OffsetX = 0;           // eye X that maps to screen X 0
    std::int32_t OffsetY = 0;           // eye Y that maps to screen Y 0 (before the flip)
    std::int32_t RangeMinX = 0;         // extremes of the eye point while calibrating
    std::int32_t RangeMinY = 0;
    std::int32_t RangeMaxX = 0;
    std::int32_t RangeMaxY = 0;
    bool Calibrating = false;           // Button6 shows "&Stop kalibrace"
    // The points "Použít zjištěný bod 2" received, for the calibration by targets.
    TEyeSampleSink EyeSamples;

    // "COM1".."COM4" name the device paths kept in the settings store.
    TSerialPort CommPort1{[](int port) { return SerialDevicePath(port); }};

    // "Počet vzorků:" (SpinEdit2): the number of calibration pairs, updated
    // by "&Vložit" and "&Reset" only (0 at start).
    std::atomic<std::int32_t> PairCountShown{0};

    // Called on the UI thread after "&Vložit" and "&Reset" changed the pairs:
    // the transformation view repaints, the settings keep them.
    std::function<void()> OnPairsChanged;

    // UI thread. True while the mapping in force is the nine built-in pairs'
    // (start without a stored calibration): "&Vložit", a calibration by
    // targets and a restored calibration clear it; "&Reset" keeps the
    // mapping and so leaves it.
    bool BuiltInInForce = true;
    // UI thread. How far off the pointer was when the mapping in force was
    // validated; gone once "&Vložit" refits.
    std::optional<TValidation> Validation;

    // The calibration by targets: the UI thread arms the sink and takes its
    // samples (under Lock).
    void ArmEyeSamples() override;
    std::vector<TEyeSample> TakeEyeSamples() override;
    std::vector<TEyeSample> PeekEyeSamples() override;
    // Frames the pair step saw so far, and those with a pupil.
    std::uint64_t EyeFrames();
    std::uint64_t EyeFramesWithPupil();
    // A new calibration takes over (pairs, fit and its validation); UI thread.
    void UseCalibration(const TAproximace2D& fitted, const std::optional<TValidation>& validation);

    // The platform's cursor; null restores the built-in virtual cursor. Set
    // it before frames run.
    void SetCursor(ICursor* cursor);
    ICursor& Cursor() const { return *cursor_.load(std::memory_order_acquire); }

    // Button6's caption: "&Start kalibrace" or "&Stop kalibrace".
    const char* Button6Caption();

    // "Průměr:" changed to value: the ring takes that length (limited to
    // 1..100 at once, so that the steps never divide by a length below 1),
    // keeping its entries below the new length and adding (0, 0) entries;
    // AverageIndex := 0.
    void SpinEdit1Change(std::int32_t value);
    // "&Ovládat myš" clicked: every ring entry becomes the cursor's position,
    // and the steps move the cursor from now on when checked is true.
    void CheckBox5Click(bool checked);
    // "&Start kalibrace" / "&Stop kalibrace". Stopping with an empty range on
    // an axis raises EZeroDivide after the caption and the offsets changed;
    // the scale that could not be computed, and ScaleY after ScaleX, stay.
    void Button6Click();
    // "&Vložit": adds the pair (LastEyePoint, cursor position) and refits.
    void Button7Click();
    // "&Reset": removes all pairs; the mapping in force stays.
    void Button8Click();

    // The steps' part, with Lock held: averages the ring after storing p in
    // the next entry (EIntOverflow when a sum leaves 32 bits).
    TPoint StoreAndAverage(TPoint p);

private:
    TDetekce& detekce_;
    TAproximace2D& aproximace_;
    TUiState& ui_;
    TVirtualCursor virtualCursor_;
    std::atomic<ICursor*> cursor_;
};

}  // namespace poloha
