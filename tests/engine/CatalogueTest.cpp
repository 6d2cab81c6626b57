// The catalogue's row index is the method file's format: every row is pinned
// to its name, display mark, pins and properties.
#include <gtest/gtest.h>

#include "engine/Catalogue.h"
#include "app/Core.h"

namespace poloha {
namespace {

using enum TPinType;

// One expected definition. A row carries no index of its own: its position in the table is the
// index it is checked against, and both pin lists compare element by element, so pin order counts
// as well.
struct TRow {
    const char* Name;
    int Display;
    std::vector<TPinType> In;
    std::vector<TPinType> Out;
    // Order matters here too, since bodies fetch a property by its index and not by its name.
    std::vector<std::pair<const char*, TPinType>> Props;
};

// Built once, on the first call, and handed out by reference. The rows run from index 0 to 23.
// Inserting one in the middle moves every later definition, and a stored method refers to
// definitions by that number. Texts must match exactly, down to the trailing space in "Horní
// úroveň ".
const std::vector<TRow>& ExpectedCatalogue() {
    static const std::vector<TRow> rows = {
        {"Načti snímek", 0, {}, {tpTScanImage}, {{"Rychlé načítání", tpBoolean}}},
        {"Zobraz snímek", 1, {tpTScanImage}, {}, {{"Rychlé vykreslování", tpBoolean}}},
        {"První fáze - Průměr čtverců", 0, {tpTScanImage}, {tpTScanImage, tpTPoint},
         {{"Velikost čtevrců", tpInteger}, {"Automatická velikost", tpBoolean}}},
        {"Prohodit snímky", 0, {tpTScanImage}, {tpTScanImage}, {}},
        {"Kontrastní přechody", 0, {tpTScanImage}, {tpTScanImage},
         {{"Rozmach", tpInteger}, {"Automatický rozmach", tpBoolean}}},
        {"Změna jasu a kontrastu", 0, {tpTScanImage}, {tpTScanImage},
         {{"Kontrast", tpReal}, {"Jas", tpInteger}, {"Automaticky", tpBoolean}}},
        {"První fáze - Tmavé okolí 1", 0, {tpTScanImage}, {tpTScanImage, tpTPoint}, {{"Rozmach", tpInteger}}},
        {"První fáze - Tmavé okolí 2", 0, {tpTScanImage}, {tpTScanImage, tpTPoint},
         {{"Rozmach", tpInteger}, {"Automatický rozmach", tpBoolean}}},
        {"Zobrazení kříže", 1, {tpTPoint}, {}, {{"Barva", tpTColor}}},
        {"Vyhlazení", 0, {tpTScanImage}, {tpTScanImage}, {}},
        {"Nalezení polohy barvy", 0, {tpTScanImage}, {tpTPoint}, {{"Hledaná barva", tpInteger}}},
        {"Hledání obrysu", 0, {tpTScanImage, tpTPoint}, {tpTScanImage, tpTPoint}, {{"Tolerance", tpInteger}}},
        {"Histogram", 1, {tpTScanImage}, {}, {}},
        {"Použít zjištěný bod", 0, {tpTPoint}, {}, {}},
        {"První fáze - tmavé okolí ASM", 0, {tpTScanImage}, {tpTScanImage, tpTPoint},
         {{"Rozmach", tpInteger}, {"Automatický rozmach", tpBoolean}}},
        {"Použít zjištěný bod 2", 0, {tpTPoint}, {}, {}},
        {"Zaměření křížem", 0, {tpTScanImage, tpTPoint}, {tpTScanImage, tpTPoint}, {{"Tolerance", tpInteger}}},
        {"Rozdíl snímků", 0, {tpTScanImage, tpTScanImage}, {tpTScanImage}, {}},
        {"Prahování", 0, {tpTScanImage}, {tpTScanImage}, {{"Dolní úroveň", tpInteger}, {"Horní úroveň ", tpInteger}}},
        {"Hledání objektu rozdílem", 0, {tpTScanImage}, {tpTScanImage},
         {{"Vnitřní úroveň jasu", tpInteger}, {"Vnější úroveň jasu", tpInteger}, {"Vnitřní poloměr", tpInteger},
          {"Vnější poloměr", tpInteger}}},
        {"Hledání bílého čtverce", 0, {tpTScanImage}, {tpTPoint}, {}},
        {"Rodíl souřadnic", 0, {tpTPoint, tpTPoint}, {tpTPoint}, {}},
        {"Hledání zornice", 0, {tpTScanImage}, {tpTScanImage, tpTPoint},
         {{"Nejmenší poloměr (‰)", tpInteger}, {"Největší poloměr (‰)", tpInteger}, {"Nejmenší kontrast (%)", tpInteger}}},
        {"Obrys zornice", 0, {tpTScanImage, tpTPoint}, {tpTScanImage, tpTPoint},
         {{"Největší poloměr (‰)", tpInteger}, {"Nejmenší kontrast (%)", tpInteger}, {"Shoda obrysu (%)", tpInteger}}},
    };
    return rows;
}

TEST(Catalogue, EveryIndexHoldsItsDefinition) {
    TCore engine;
    const auto& expected = ExpectedCatalogue();
    // Stops the test here on a mismatch, because the loop below indexes StepDefs by the table's
    // size and would read past the end of a shorter catalogue.
    ASSERT_EQ(engine.StepDefs.size(), expected.size());
    // Ties the constant to the table, so a new definition needs its row here and a new
    // StepCatalogueSize together.
    ASSERT_EQ(static_cast<int>(expected.size()), StepCatalogueSize);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("definition " + std::to_string(i));
        const TStepDef& d = *engine.StepDefs[i];
        EXPECT_EQ(d.Name, expected[i].Name);
        EXPECT_EQ(d.IsDisplay, expected[i].Display);
        EXPECT_EQ(d.InputTypes, expected[i].In);
        EXPECT_EQ(d.OutputTypes, expected[i].Out);
        // Guards the inner loop, which indexes both lists by one count. A failure returns from the
        // whole test, so the definitions after this one go unchecked.
        ASSERT_EQ(d.Properties.size(), expected[i].Props.size());
        for (std::size_t k = 0; k < d.Properties.size(); ++k) {
            EXPECT_EQ(d.Properties[k].Name, expected[i].Props[k].first);
            EXPECT_EQ(d.Properties[k].PinType, expected[i].Props[k].second);
        }
        // Each definition points at the Detekce of the engine that owns it, so definitions of two
        // engines are not interchangeable.
        EXPECT_EQ(d.Context, &engine.Detekce);
        // The frame run reports a step whose body is null as an error, so a row without one could
        // not be used in a method.
        EXPECT_NE(d.Body, nullptr);
    }
    // Spot checks of the named indices against the table: these two names stand in rows 21 and 15,
    // so the constants must have those values.
    EXPECT_EQ(engine.StepDefs[siRozdilSouradnic]->Name, "Rodíl souřadnic");
    EXPECT_EQ(engine.StepDefs[siPouzitZjistenyBod2]->Name, "Použít zjištěný bod 2");
}

TEST(Catalogue, AddOperationsAppendInOrder) {
    TStepDefs defs;
    // A made-up address that is only compared, which also requires AddStepDef to store the pointer
    // without reading through it.
    TDetekce* ctx = reinterpret_cast<TDetekce*>(0x10);
    TStepDef* a = AddStepDef(defs, "A", 1, nullptr, ctx);
    AddInputPin(a, "label", tpTPoint);
    // The same label again: both pins must be kept, in the order of the calls.
    AddInputPin(a, "label", tpTScanImage);
    AddOutputPin(a, "x", tpTPoint);
    AddProperty(a, "p", tpReal);
    TStepDef* b = AddStepDef(defs, "B", 0, nullptr, ctx);
    ASSERT_EQ(defs.size(), 2u);
    // The pointer taken before "B" was added must still be the entry's address, because callers go
    // on using it while the list grows.
    EXPECT_EQ(defs[0].get(), a);
    EXPECT_EQ(defs[1].get(), b);
    EXPECT_EQ(a->InputTypes, (std::vector<TPinType>{tpTPoint, tpTScanImage}));
    EXPECT_EQ(a->OutputTypes, std::vector<TPinType>{tpTPoint});
    EXPECT_EQ(a->Properties.at(0).Name, "p");
    // A new definition starts with empty lists and takes nothing over from the one added before
    // it.
    EXPECT_TRUE(b->InputTypes.empty() && b->OutputTypes.empty() && b->Properties.empty());
    EXPECT_EQ(a->Context, ctx);
}

}  // namespace
}  // namespace poloha
