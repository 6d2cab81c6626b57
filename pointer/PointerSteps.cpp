// "Použít zjištěný bod" and "Použít zjištěný bod 2": the found eye point moves
// the cursor (through the range calibration or the pair calibration), and the
// second step also sends the mapped point on the serial port. Run once per
// frame: nothing here allocates.
#include <cstdio>
#include <mutex>

#include "engine/Checked.h"
#include "engine/Detekce.h"
#include "engine/Engine.h"
#include "engine/StepBodies.h"
#include "pointer/MouseControl.h"

namespace poloha {

namespace {

constexpr const char* kPortNames[] = {"COM1", "COM2", "COM3", "COM4"};

// Sends the mapped point as decimal X, a comma and decimal Y, without a line
// end, on the chosen port; opens and closes the port for it.
void SendPosition(TEngine& e, TMouseControl& m, TPoint mapped) {
    const int com = e.Ui.ComIndex.load();
    if (com < 0 || com > 3) throw ERangeError();
    const char* name = kPortNames[com];
    char status[16];
    if (!e.Ui.SendPosition.load()) {
        const int len = std::snprintf(status, sizeof status, "%s: OFF", name);
        e.Ui.SerialStatus.Set({status, static_cast<std::size_t>(len)});
        return;
    }
    TSerialPort& port = m.CommPort1;
    port.SetPort(com + 1);
    bool ok = port.Open();
    // Told once per method run (repeats are counted); nothing is written there.
    if (port.RefusedConsole()) e.Messages.Post(SerialConsoleRefusal(name, port.Device()));
    if (ok) {
        char text[32];
        const int len = std::snprintf(text, sizeof text, "%d,%d", mapped.X, mapped.Y);
        ok = port.Write(text, static_cast<std::size_t>(len));
    }
    // A failed write or output stuck in the device is reported like a port
    // that would not open.
    const bool drained = port.Close();
    const int len = std::snprintf(status, sizeof status, "%s: %s", name, ok && drained ? "OK" : "ERR");
    e.Ui.SerialStatus.Set({status, static_cast<std::size_t>(len)});
}

// A frame without a pupil moves nothing: the pointer holds still, the
// calibrations and the averaging ring keep what they have, and the serial line
// stays quiet. Only the coordinate label says so.
bool NoPupil(TEngine& e, const TPointType& p) {
    if (p.Found) return false;
    e.Ui.CoordinatesLabel.Set("Souřadnice: zornice nenalezena");
    return true;
}

}  // namespace

void PouzitZjistenyBod(TDetekce& ctx) {
    TPointType& p = InputPin<TPointType>(ctx, 0);
    TEngine& e = *ctx.Owner;
    TMouseControl& m = StateOf(ctx, ctx.Mouse);
    if (NoPupil(e, p)) return;
    const std::int32_t x = p.X, y = p.Y;

    char text[64];
    const int len = std::snprintf(text, sizeof text, "Souřadnice: X-%d,Y-%d", x, y);
    e.Ui.CoordinatesLabel.Set({text, static_cast<std::size_t>(len)});

    const TPoint screen = m.Cursor().ScreenSize();
    TPoint target;
    {
        std::lock_guard lock(m.Lock);
        if (m.Calibrating) {
            if (x < m.RangeMinX) m.RangeMinX = x;
            if (y < m.RangeMinY) m.RangeMinY = y;
            if (x > m.RangeMaxX) m.RangeMaxX = x;
            if (y > m.RangeMaxY) m.RangeMaxY = y;
        }
        if (!e.Ui.MouseControl.load()) return;

        const std::int32_t sx = RoundToInt32(static_cast<long double>(CheckedSub(x, m.OffsetX)) * m.ScaleX);
        const std::int32_t sy = RoundToInt32(static_cast<long double>(CheckedSub(y, m.OffsetY)) * m.ScaleY);
        p.X = sx;
        p.Y = sy;
        const TPoint a = m.StoreAndAverage(TPoint{sx, sy});
        // Frame rows count from the bottom of the picture, screen rows from the top.
        target = TPoint{a.X, CheckedSub(screen.Y, a.Y)};
    }
    m.Cursor().SetCursorPos(target);
}

void PouzitZjistenyBod2(TDetekce& ctx) {
    TPointType& p = InputPin<TPointType>(ctx, 0);
    TEngine& e = *ctx.Owner;
    TMouseControl& m = StateOf(ctx, ctx.Mouse);
    if (NoPupil(e, p)) {
        // The calibration by targets counts the blinks too.
        std::lock_guard lock(m.Lock);
        m.EyeSamples.Put(TEyeSample{p.X, p.Y, false});
        return;
    }
    const std::int32_t x0 = p.X, y0 = p.Y;

    TPoint mapped;
    {
        std::lock_guard lock(m.Lock);  // before the lock of the Aproximace (in Map)
        ctx.LastEyePoint = TPoint{x0, y0};
        m.EyeSamples.Put(TEyeSample{x0, y0, true});
        mapped = StateOf(ctx, ctx.Aproximace).Map(TPoint{x0, y0});
    }
    p.X = mapped.X;
    p.Y = mapped.Y;

    char text[96];
    const int len = std::snprintf(text, sizeof text, "Souřadnice: [%d,%d] => [%d,Y1-%d]", x0, y0, mapped.X, mapped.Y);
    e.Ui.CoordinatesLabel.Set({text, static_cast<std::size_t>(len)});

    bool move = false;
    TPoint a;
    {
        std::lock_guard lock(m.Lock);
        if (e.Ui.MouseControl.load()) {
            a = m.StoreAndAverage(mapped);
            move = true;
        }
    }
    if (move) m.Cursor().SetCursorPos(a);

    SendPosition(e, m, mapped);
}

}  // namespace poloha
