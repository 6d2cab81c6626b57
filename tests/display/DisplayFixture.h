// An engine running one method of display steps over values put straight
// into the pin pool, with helpers to read the two drawing surfaces.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/Core.h"
#include "support/TestEngine.h"

namespace poloha::test {

struct TDisplayFixture {
    TCore engine;

    // Steps of the method; the pool is empty afterwards.
    void Use(std::vector<TStep> steps) { UseMethod(engine, std::move(steps)); }

    TStep Step(int def, std::vector<std::int32_t> inputs) {
        return MakeStep(engine.StepDefs, def, std::move(inputs), {});
    }
    TStep ShowFrame(int pin, bool fast) {
        TStep s = Step(1, {pin});
        Prop<TBooleanType>(s, 0).Value = fast ? 1 : 0;
        return s;
    }
    TStep Crosshair(int pin, std::uint32_t color) {
        TStep s = Step(8, {pin});
        Prop<TColorType>(s, 0).Value = color;
        return s;
    }

    // The pool value at a pin, created when absent.
    template <class T>
    T& Pool(int pin) {
        auto& pool = engine.Detekce.PinPool;
        if (pool.size() <= static_cast<std::size_t>(pin)) pool.resize(static_cast<std::size_t>(pin) + 1);
        TPinValue& entry = pool[static_cast<std::size_t>(pin)];
        if (!entry.Value) entry = TPinValue{T::KindOf, std::make_shared<T>()};
        return ValueAs<T>(entry.Value.get());
    }

    // A frame run without new frame data, as a window's repaint does.
    void Run() { engine.RerunMethod(); }

    std::vector<std::string> Messages() const { return MessageTexts(engine); }

    // Neither surface may be left locked by a step.
    bool BothUnlocked() {
        return engine.Display.PreviewCanvas.TryLock().has_value() &&
               engine.Display.HistogramCanvas.TryLock().has_value();
    }

    std::uint32_t PreviewPixel(int x, int y) { return engine.Display.PreviewCanvas.Lock().GetPixel(x, y); }
    std::uint32_t HistogramPixel(int x, int y) { return engine.Display.HistogramCanvas.Lock().GetPixel(x, y); }

    // Both surfaces back to the windows' background.
    void ClearSurfaces() {
        for (TCanvas* c : {&engine.Display.PreviewCanvas, &engine.Display.HistogramCanvas})
            c->Lock().FillRect(0, 0, TCanvas::MaxSide, TCanvas::MaxSide, SysColor(15));
    }

    // The preview as the video source sizes it for a W x H frame.
    void SizePreviewForFrame(int w, int h) {
        engine.Detekce.FrameWidth = w;
        engine.Detekce.FrameHeight = h;
        engine.Display.PreviewCanvas.SetOuterSize(w, h + 20);
    }
};

constexpr std::uint32_t Grey(int g) { return static_cast<std::uint32_t>(g) * 0x010101u; }

}  // namespace poloha::test
