// Every step of the acquisition, filter and other locator groups against
// extreme frame sizes, image sizes and property values: each run ends either
// normally or with one of the engine's errors (a property error naming the
// property), never with a crash or a read outside a buffer (the asan preset
// runs this too).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "steps/StepsFixture.h"

namespace poloha::test {
namespace {

struct TStepCase {
    const char* name;
    int def;
    std::vector<std::int32_t> inputs, outputs;
};

const TStepCase kSteps[] = {
    {"Načti snímek", siNactiSnimek, {}, {1}},
    {"Prohodit snímky", siProhoditSnimky, {1}, {2}},
    {"Rozdíl snímků", siRozdilSnimku, {1, 2}, {3}},
    {"Změna jasu a kontrastu", siZmenaJasuAKontrastu, {1}, {2}},
    {"Kontrastní přechody", siKontrastniPrechody, {1}, {2}},
    {"Vyhlazení", siVyhlazeni, {1}, {2}},
    {"Prahování", siPrahovani, {1}, {2}},
    {"Hledání objektu rozdílem", siHledaniObjektuRozdilem, {1}, {2}},
    {"Hledání bílého čtverce", siHledaniBilehoCtverce, {1}, {2}},
    {"Nalezení polohy barvy", siNalezeniPolohyBarvy, {1}, {2}},
    {"Rodíl souřadnic", siRozdilSouradnic, {1, 2}, {3}},
};

const std::int32_t kExtremes[] = {INT_MIN, -1, 0, 1, 255, 256, INT_MAX};

class HostileInputs : public StepTest {
protected:
    // Wires the step, fills its image inputs with random pixels and its
    // point inputs with far-apart points.
    void Wire(const TStepCase& c) {
        Use(c.def, c.inputs, c.outputs);
        const TStepDef& def = *engine.StepDefs[static_cast<std::size_t>(c.def)];
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
            if (def.InputTypes[i] == TPinType::tpTScanImage) {
                FillRandom(Pin<TScanImage>(c.inputs[i]), TScanImage::MaxWidth, TScanImage::MaxHeight,
                           static_cast<std::uint32_t>(i + 1));
            } else {
                auto& p = Pin<TPointType>(c.inputs[i]);
                p.X = i == 0 ? INT_MIN : INT_MAX;
                p.Y = i == 0 ? -5 : 7;
            }
        }
    }
    void SizeImages(const TStepCase& c, std::int32_t w, std::int32_t h) {
        for (const std::int32_t pin : c.inputs)
            if (PoolValue(engine, pin)->Kind == TPinType::tpTScanImage) Pin<TScanImage>(pin).SetSize(w, h);
        SetFrameSize(w, h);
    }
    // The body ended normally or with an engine error; a property error names
    // the property.
    void ExpectCleanEnd(const std::string& label) {
        try {
            Call();
        } catch (const EPropertyError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Vlastnost \"", 0), 0u) << label << ": " << e.what();
        } catch (const ERangeError&) {
        } catch (const EIntOverflow&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << label << ": unexpected " << typeid(e).name() << ": " << e.what();
        }
    }

    std::vector<std::uint8_t> frame = std::vector<std::uint8_t>(3 * 1024 * 768, 77);
};

TEST_F(HostileInputs, ExtremeFrameAndImageSizes) {
    for (const TStepCase& c : kSteps) {
        Wire(c);
        engine.Detekce.FrameBuffer = frame.data();
        engine.Detekce.FrameBufferLength = static_cast<std::int32_t>(frame.size());
        if (c.def == siHledaniObjektuRozdilem) Prop<TIntegerType>(3).Value = 1;
        for (const std::int32_t w : kExtremes)
            for (const std::int32_t h : kExtremes) {
                SizeImages(c, w, h);
                ExpectCleanEnd(std::string(c.name) + " " + std::to_string(w) + " x " + std::to_string(h));
            }
    }
}

// Every combination of extreme values of the properties (integers, awkward
// reals for "Kontrast", both states of each boolean), on a tiny, an odd and
// a full-size image.
TEST_F(HostileInputs, ExtremePropertyValues) {
    const double reals[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 1e308, -1e308, 5e-324, 0.0, 1.0};
    const std::pair<int, int> sizes[] = {{1, 1}, {37, 29}, {640, 480}};
    for (const TStepCase& c : kSteps) {
        Wire(c);
        auto& props = Step().PropValues;
        auto choices = [&](std::size_t i) -> std::size_t {
            switch (props[i].Value->Kind) {
                case TPinType::tpInteger: return std::size(kExtremes);
                case TPinType::tpReal: return std::size(reals);
                default: return 2;
            }
        };
        // An odometer over all properties.
        std::vector<std::size_t> digit(props.size(), 0);
        for (bool more = true; more;) {
            for (std::size_t i = 0; i < props.size(); ++i) {
                TValue* v = props[i].Value.get();
                if (v->Kind == TPinType::tpInteger) static_cast<TIntegerType*>(v)->Value = kExtremes[digit[i]];
                if (v->Kind == TPinType::tpReal) static_cast<TRealType*>(v)->Value = reals[digit[i]];
                if (v->Kind == TPinType::tpBoolean) static_cast<TBooleanType*>(v)->Value = static_cast<std::uint8_t>(digit[i]);
            }
            for (const auto& [w, h] : sizes) {
                SizeImages(c, w, h);
                ExpectCleanEnd(c.name);
            }
            more = false;
            for (std::size_t i = 0; i < digit.size() && !more; ++i) {
                if (++digit[i] < choices(i))
                    more = true;
                else
                    digit[i] = 0;
            }
        }
    }
}

// Output wired onto the input: fast and reference paths still agree.
TEST_F(HostileInputs, OutputOntoInputMatchesTheReferencePath) {
    const std::pair<int, int> sizes[] = {{1, 1}, {37, 29}, {640, 480}, {1025, 3}};
    for (const TStepCase& c : kSteps) {
        if (c.inputs.empty() || c.def == siRozdilSouradnic) continue;
        TStepCase inPlace = c;
        inPlace.outputs = {c.inputs.front()};
        if (c.def == siHledaniBilehoCtverce || c.def == siNalezeniPolohyBarvy) continue;  // point outputs
        Wire(inPlace);
        if (c.def == siHledaniObjektuRozdilem) {
            Prop<TIntegerType>(0).Value = 40;
            Prop<TIntegerType>(1).Value = 180;
            Prop<TIntegerType>(2).Value = 1;
            Prop<TIntegerType>(3).Value = 2;
        }
        if (c.def == siKontrastniPrechody) Prop<TIntegerType>(0).Value = 3;
        if (c.def == siPrahovani) Prop<TIntegerType>(1).Value = 128;
        if (c.def == siZmenaJasuAKontrastu) Prop<TBooleanType>(2).Value = 1;
        for (const auto& [w, h] : sizes) {
            SizeImages(inPlace, w, h);
            ExpectFastEqualsReference(std::string(c.name) + " in place " + std::to_string(w) + " x " + std::to_string(h));
        }
    }
}

}  // namespace
}  // namespace poloha::test
