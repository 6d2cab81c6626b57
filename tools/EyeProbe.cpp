#include "tools/EyeProbe.h"

#include "engine/Catalogue.h"
#include "engine/MethodFile.h"
#include "pointer/UAproxim.h"

namespace poloha {

TEyeProbe::TEyeProbe(const TEngine& engine, const TMetoda& method) : engine_(engine), method_(method) {
    for (std::size_t i = 0; i < method_.Steps.size(); ++i) {
        const int def = method_.Steps[i].DefIndex;
        if (def == siPouzitZjistenyBod || def == siPouzitZjistenyBod2) {
            pointerStep_ = static_cast<int>(i);
            mapped_ = def == siPouzitZjistenyBod2;
            break;
        }
    }
}

void TEyeProbe::Begin() {
    eye_.reset();
    screen_.reset();
}

void TEyeProbe::BeforeStep(int i) {
    if (i == pointerStep_) eye_ = InputPoint(i);
}

void TEyeProbe::AfterStep(int i) {
    if (i == pointerStep_) {
        if (mapped_) screen_ = InputPoint(i);
        return;
    }
    if (pointerStep_ >= 0) return;
    // Without a pointer step: the last point any step wrote.
    const TStep& step = method_.Steps.at(static_cast<std::size_t>(i));
    const TStepDef& def = *engine_.StepDefs.at(static_cast<std::size_t>(step.DefIndex));
    for (std::size_t o = 0; o < step.Outputs.Pins.size() && o < def.OutputTypes.size(); ++o)
        if (def.OutputTypes[o] == TPinType::tpTPoint)
            if (auto p = Pin(step.Outputs.Pins[o])) eye_ = p;
}

std::optional<TPoint> TEyeProbe::InputPoint(int i) const {
    const TStep& step = method_.Steps.at(static_cast<std::size_t>(i));
    if (step.Inputs.Pins.empty()) return std::nullopt;
    return Pin(step.Inputs.Pins[0]);
}

std::optional<TPoint> TEyeProbe::Pin(std::int32_t pin) const {
    const auto& pool = engine_.Detekce.PinPool;
    if (pin < 0 || pin >= static_cast<std::int32_t>(pool.size())) return std::nullopt;
    const TValue* v = pool[static_cast<std::size_t>(pin)].Value.get();
    if (v == nullptr || v->Kind != TPinType::tpTPoint) return std::nullopt;
    const auto& p = static_cast<const TPointType&>(*v);
    if (!p.Found) return std::nullopt;  // the frame has no pupil: empty cells
    return TPoint{p.X, p.Y};
}

TProbedMethod::TProbedMethod(const std::string& fileText, int index) : index_(index) {
    ParseMethodFileText(fileText, engine_.StepDefs, engine_.Methods);
    engine_.Ui.MouseControl = false;
    engine_.Ui.SendPosition = false;
    engine_.Ui.ShowPreview = false;
    LoadDefaultPairs(engine_.Aproximace);
    engine_.FillMethodList();
    probe_ = std::make_unique<TEyeProbe>(engine_, engine_.Methods.at(static_cast<std::size_t>(index)));
    engine_.Observer = this;
}

TProbedMethod::~TProbedMethod() { engine_.Observer = nullptr; }

const std::string& TProbedMethod::Name() const { return engine_.Methods[static_cast<std::size_t>(index_)].Name; }

void TProbedMethod::StartVideo(int width, int height) {
    engine_.Detekce.FrameWidth = width;
    engine_.Detekce.FrameHeight = height;
    engine_.SelectMethod(index_);
}

std::optional<TPoint> TProbedMethod::Frame(const std::uint8_t* bgr, std::int32_t length) {
    probe_->Begin();
    engine_.SampleGrabber1Buffer(0, bgr, length);
    return probe_->Eye();
}

std::vector<std::string> TProbedMethod::Messages() const {
    std::vector<std::string> out;
    for (const auto& e : engine_.Messages.Entries()) out.push_back(e.Text + " (" + std::to_string(e.Count) + " x)");
    return out;
}

}  // namespace poloha
