/*
 * Keeps the state behind the mouse-control buttons and turns mapped points into steadier ones.
 * Button6Click opens and closes a range calibration, while the pointer steps widen the range in
 * between; Button7Click and UseCalibration change the pair mapping instead. Handlers that need the
 * cursor read it before taking Lock, and those with a callback run it after releasing Lock.
 * StoreAndAverage expects its caller to hold Lock already and smooths the points over a ring.
 */
#include "pointer/MouseControl.h"

#include <algorithm>
#include <string>

#include "engine/Checked.h"
#include "engine/Detekce.h"
#include "engine/UiState.h"

namespace poloha {

namespace {

// screen pixels / eye pixels for the range calibration. A floating-point
// division: an empty range is a division by zero (0 / 0 an invalid operation).
double RangeScale(std::int32_t screen, std::int32_t range, char axis, std::int32_t edge) {
    if (range == 0) {
        if (screen == 0) throw EInvalidOp();
        throw EZeroDivide(std::string("Floating point division by zero: kalibrace neviděla žádný rozsah v ose ") +
                          axis + " (nejmenší i největší " + axis + " = " + std::to_string(edge) +
                          "); během kalibrace se podívejte do všech rohů obrazovky.");
    }
    return static_cast<double>(static_cast<long double>(screen) / range);
}

}  // namespace

TMouseControl::TMouseControl(TDetekce& detekce, TAproximace2D& aproximace, TUiState& ui)
    : detekce_(detekce), aproximace_(aproximace), ui_(ui), cursor_(&virtualCursor_) {
    // The main window's creation applies the start value of "Průměr:" once.
    SpinEdit1Change(5);
}

void TMouseControl::SetCursor(ICursor* cursor) {
    // The cursor isn't owned, so it must outlive its use here; the release store pairs with the
    // acquire load in Cursor(), so a thread that sees the pointer also sees the object set up.
    cursor_.store(cursor ? cursor : &virtualCursor_, std::memory_order_release);
}

const char* TMouseControl::Button6Caption() {
    std::lock_guard lock(Lock);
    return Calibrating ? StopCaption : StartCaption;
}

void TMouseControl::SpinEdit1Change(std::int32_t value) {
    const std::int32_t length = std::clamp(value, MinAverage, MaxAverage);
    std::lock_guard lock(Lock);
    AverageBuffer.resize(static_cast<std::size_t>(length), TPoint{});
    AverageIndex = 0;
}

void TMouseControl::CheckBox5Click(bool checked) {
    const TPoint here = Cursor().GetCursorPos();
    std::lock_guard lock(Lock);
    // Filling the ring makes the pointer set off from where it is: with five entries at X 100, a
    // first point at X 600 averages to (4 * 100 + 600) / 5 = 200.
    std::fill(AverageBuffer.begin(), AverageBuffer.end(), here);
    // Under the lock, so that no step averages the old ring with the new state.
    ui_.MouseControl.store(checked);
}

void TMouseControl::Button6Click() {
    const TPoint screen = Cursor().ScreenSize();
    std::lock_guard lock(Lock);
    if (!Calibrating) {
        Calibrating = true;
        // Both extremes start at the wrong end, so the first eye point inside the frame pulls them
        // to itself.
        RangeMinX = detekce_.FrameWidth;
        RangeMinY = detekce_.FrameHeight;
        RangeMaxX = 0;
        RangeMaxY = 0;
        return;
    }
    Calibrating = false;
    OffsetX = RangeMaxX;
    OffsetY = RangeMinY;
    // The horizontal axis is mirrored: RangeMaxX maps to 0, RangeMinX to the width.
    ScaleX = RangeScale(screen.X, CheckedSub(RangeMinX, RangeMaxX), 'X', RangeMinX);
    ScaleY = RangeScale(screen.Y, CheckedSub(RangeMaxY, RangeMinY), 'Y', RangeMinY);
}

void TMouseControl::Button7Click() {
    const TPoint target = Cursor().GetCursorPos();
    {
        std::lock_guard lock(Lock);
        TAproximace2D& a = aproximace_;
        const TPoint eye = detekce_.LastEyePoint;
        a.AddPair(eye.X, eye.Y, target.X, target.Y);
        a.Compute();
        PairCountShown.store(a.PairCount);
    }
    BuiltInInForce = false;
    Validation.reset();  // it measured the mapping that was just refitted
    // Called with Lock released, as std::mutex isn't recursive and a callback that used a method
    // taking Lock would otherwise hang.
    if (OnPairsChanged) OnPairsChanged();
}

void TMouseControl::Button8Click() {
    {
        std::lock_guard lock(Lock);
        TAproximace2D& a = aproximace_;
        a.Clear();
        PairCountShown.store(a.PairCount);
    }
    if (OnPairsChanged) OnPairsChanged();
}

void TMouseControl::ArmEyeSamples() {
    std::lock_guard lock(Lock);
    EyeSamples.Arm();
}

std::vector<TEyeSample> TMouseControl::TakeEyeSamples() {
    std::vector<TEyeSample> out;
    out.reserve(TEyeSampleSink::Capacity);  // no allocation under the lock
    std::lock_guard lock(Lock);
    EyeSamples.TakeInto(out);
    return out;
}

std::vector<TEyeSample> TMouseControl::PeekEyeSamples() {
    std::vector<TEyeSample> out;
    out.reserve(TEyeSampleSink::Capacity);
    std::lock_guard lock(Lock);
    EyeSamples.CopyInto(out);
    return out;
}

std::uint64_t TMouseControl::EyeFrames() {
    std::lock_guard lock(Lock);
    return EyeSamples.Frames();
}

std::uint64_t TMouseControl::EyeFramesWithPupil() {
    std::lock_guard lock(Lock);
    return EyeSamples.FoundFrames();
}

void TMouseControl::UseCalibration(const TAproximace2D& fitted, const std::optional<TValidation>& validation) {
    {
        std::lock_guard lock(Lock);  // before the lock of the Aproximace
        aproximace_.Assign(fitted);
        PairCountShown.store(aproximace_.PairCount);
    }
    BuiltInInForce = false;
    Validation = validation;
}

TPoint TMouseControl::StoreAndAverage(TPoint p) {
    const auto length = static_cast<std::int32_t>(AverageBuffer.size());
    if (length < 1) throw ERangeError();  // SpinEdit1Change never lets it happen
    // Moves on before storing, so AverageIndex names the newest entry; in a ring of five, 4 wraps
    // to 0.
    AverageIndex = CheckedAdd<std::int32_t>(AverageIndex, 1) % length;
    AverageBuffer[static_cast<std::size_t>(AverageIndex)] = p;
    // The whole ring counts, including (0, 0) entries that a longer length has just added.
    std::int32_t sumX = 0, sumY = 0;
    for (const TPoint& e : AverageBuffer) {
        sumX = CheckedAdd(sumX, e.X);
        sumY = CheckedAdd(sumY, e.Y);
    }
    return TPoint{sumX / length, sumY / length};  // div: toward zero
}

}  // namespace poloha
