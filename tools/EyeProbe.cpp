/*
 * Runs one chosen method on a private engine and returns its eye point for each frame. The
 * constructor loads the methods and checks the index, StartVideo sets the frame size and selects
 * the method, and Frame resets the probe, runs the engine and reads the point that the observer
 * callbacks gathered.
 */
#include "tools/EyeProbe.h"

#include "engine/Catalogue.h"
#include "engine/MethodFile.h"
#include "pointer/UAproxim.h"

namespace poloha {

TProbedMethod::TProbedMethod(const std::string& fileText, int index) : index_(index) {
    ParseMethodFileText(fileText, engine_.StepDefs, engine_.Methods);
    engine_.Ui.MouseControl = false;
    engine_.Ui.SendPosition = false;
    engine_.Ui.ShowPreview = false;
    LoadDefaultPairs(engine_.Aproximace);
    engine_.FillMethodList();
    (void)engine_.Methods.at(static_cast<std::size_t>(index));
    engine_.Observer = this;
}

// The engine is destroyed after this body, so it must not keep a pointer to an observer that is
// already gone.
TProbedMethod::~TProbedMethod() { engine_.Observer = nullptr; }

const std::string& TProbedMethod::Name() const { return engine_.Methods[static_cast<std::size_t>(index_)].Name; }

void TProbedMethod::StartVideo(int width, int height) {
    engine_.Detekce.FrameWidth = width;
    engine_.Detekce.FrameHeight = height;
    engine_.SelectMethod(index_);
}

std::optional<TPoint> TProbedMethod::Frame(const std::uint8_t* bgr, std::int32_t length) {
    probe_.Begin(engine_.Methods[static_cast<std::size_t>(index_)]);  // a frame that does not run has no point
    engine_.SampleGrabber1Buffer(0, bgr, length);
    return probe_.Eye();
}

std::vector<std::string> TProbedMethod::Messages() const {
    std::vector<std::string> out;
    for (const auto& e : engine_.Messages.Entries()) out.push_back(e.Text + " (" + std::to_string(e.Count) + " x)");
    return out;
}

}  // namespace poloha
