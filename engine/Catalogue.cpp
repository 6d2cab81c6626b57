/*
 * Builds the catalogue of step kinds that methods are made of, appending one heap-allocated
 * definition per kind to a caller-supplied list. Each entry pairs a body function and its context
 * with the ordered types of its inputs, outputs and properties. A step refers to its kind by
 * position in this list, so registration order is part of the method file format. The same holds
 * within an entry, where pins and properties are matched by position rather than by label.
 */
#include "engine/Catalogue.h"

#include "engine/StepBodies.h"

namespace poloha {

// Appends a definition with no pins or properties yet; the caller adds those through the returned
// pointer. The list owns the definition, while the context is kept as a plain pointer and not
// owned.
TStepDef* AddStepDef(TStepDefs& defs, const std::string& name, std::uint8_t isDisplay, TStepBody body,
                     TDetekce* context) {
    auto def = std::make_unique<TStepDef>();
    def->Name = name;
    def->IsDisplay = isDisplay;
    def->Body = body;
    def->Context = context;
    defs.push_back(std::move(def));
    // The local pointer is empty after the move, so the address is taken from the list. It points
    // at the heap object, not at a vector slot, and so stays valid when later additions make the
    // vector grow.
    return defs.back().get();
}

// Pin labels are catalogue text only: they identify nothing and are not stored.
void AddInputPin(TStepDef* def, const std::string& /*label*/, TPinType type) { def->InputTypes.push_back(type); }

// The order of calls fixes the output numbers: the first pin added is output 0 to the step's body.
void AddOutputPin(TStepDef* def, const std::string& /*label*/, TPinType type) { def->OutputTypes.push_back(type); }

// Unlike a pin label, the name is kept in the definition. The order of calls gives the order of
// the values between the parentheses in a method's text.
void AddProperty(TStepDef* def, const std::string& name, TPinType type) {
    def->Properties.push_back(TPropertyType{type, name});
}

// Expects an empty list: indexes follow from the list's size, so a second call would append
// another set from 24 on instead of replacing the first. A new kind belongs at the end, since
// inserting a row would make stored numbers select a different step.
void RegisterStepCatalogue(TStepDefs& defs, TDetekce* ctx) {
    using enum TPinType;
    TStepDef* d;

    // Index 0. It has no input pin, so a method's text leaves the part before the arrow empty, as
    // in ">0(-1,)>1,".
    d = AddStepDef(defs, "Načti snímek", 0, NactiSnimek, ctx);
    AddOutputPin(d, "Snímek", tpTScanImage);
    AddProperty(d, "Rychlé načítání", tpBoolean);

    d = AddStepDef(defs, "Zobraz snímek", 1, ZobrazSnimek, ctx);
    AddInputPin(d, "Snímek", tpTScanImage);
    AddProperty(d, "Rychlé vykreslování", tpBoolean);

    d = AddStepDef(defs, "První fáze - Průměr čtverců", 0, PrumerCtvercu, ctx);
    AddInputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Souřadnice", tpTPoint);
    AddProperty(d, "Velikost čtevrců", tpInteger);
    AddProperty(d, "Automatická velikost", tpBoolean);

    d = AddStepDef(defs, "Prohodit snímky", 0, ProhoditSnimky, ctx);
    AddInputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Snímek", tpTScanImage);

    d = AddStepDef(defs, "Kontrastní přechody", 0, KontrastniPrechody, ctx);
    AddInputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Snímek", tpTScanImage);
    AddProperty(d, "Rozmach", tpInteger);
    AddProperty(d, "Automatický rozmach", tpBoolean);

    d = AddStepDef(defs, "Změna jasu a kontrastu", 0, ZmenaJasuAKontrastu, ctx);
    AddInputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Snímek", tpTScanImage);
    AddProperty(d, "Kontrast", tpReal);
    AddProperty(d, "Jas", tpInteger);
    AddProperty(d, "Automaticky", tpBoolean);

    // Has no automatic switch, unlike the second variant below, so code that sets property 1 must
    // leave this kind out.
    d = AddStepDef(defs, "První fáze - Tmavé okolí 1", 0, TmaveOkoli1, ctx);
    AddInputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Souřadnice", tpTPoint);
    AddProperty(d, "Rozmach", tpInteger);

    d = AddStepDef(defs, "První fáze - Tmavé okolí 2", 0, TmaveOkoli2, ctx);
    AddInputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Souřadnice", tpTPoint);
    AddProperty(d, "Rozmach", tpInteger);
    AddProperty(d, "Automatický rozmach", tpBoolean);

    d = AddStepDef(defs, "Zobrazení kříže", 1, ZobrazeniKrize, ctx);
    AddInputPin(d, "Souřadnice", tpTPoint);
    // A colour is written by name in a method's text, as in "14,>8(clRed,)>".
    AddProperty(d, "Barva", tpTColor);

    d = AddStepDef(defs, "Vyhlazení", 0, Vyhlazeni, ctx);
    AddInputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Snímek", tpTScanImage);

    // Index 10: in "1,>10(255,)>2," the image comes from pool slot 1, 255 is the single property
    // and the point goes to slot 2.
    d = AddStepDef(defs, "Nalezení polohy barvy", 0, NalezeniPolohyBarvy, ctx);
    AddInputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Souřadnice", tpTPoint);
    AddProperty(d, "Hledaná barva", tpInteger);

    d = AddStepDef(defs, "Hledání obrysu", 0, HledaniObrysu, ctx);
    AddInputPin(d, "Snímek", tpTScanImage);
    AddInputPin(d, "Souřadnice", tpTPoint);
    AddOutputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Souřadnice", tpTPoint);
    AddProperty(d, "Tolerance", tpInteger);

    d = AddStepDef(defs, "Histogram", 1, Histogram, ctx);
    AddInputPin(d, "Snímek", tpTScanImage);

    d = AddStepDef(defs, "Použít zjištěný bod", 0, PouzitZjistenyBod, ctx);
    AddInputPin(d, "Souřadnice", tpTPoint);

    d = AddStepDef(defs, "První fáze - tmavé okolí ASM", 0, TmaveOkoliASM, ctx);
    AddInputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Souřadnice", tpTPoint);
    AddProperty(d, "Rozmach", tpInteger);
    AddProperty(d, "Automatický rozmach", tpBoolean);

    d = AddStepDef(defs, "Použít zjištěný bod 2", 0, PouzitZjistenyBod2, ctx);
    AddInputPin(d, "Souřadnice", tpTPoint);

    // Takes and returns an image and a point in the same order, so runs can be chained:
    // "3,2,>16(5,)>3,5," followed by "3,5,>16(5,)>3,6," feeds the first run's point into the
    // second.
    d = AddStepDef(defs, "Zaměření křížem", 0, ZamereniKrizem, ctx);
    AddInputPin(d, "Snímek", tpTScanImage);
    AddInputPin(d, "Souřadnice", tpTPoint);
    AddOutputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Souřadnice", tpTPoint);
    AddProperty(d, "Tolerance", tpInteger);

    d = AddStepDef(defs, "Rozdíl snímků", 0, RozdilSnimku, ctx);
    AddInputPin(d, "Snímek 1", tpTScanImage);
    AddInputPin(d, "Snímek 2", tpTScanImage);
    AddOutputPin(d, "Výsledný snímek", tpTScanImage);

    // The lower level comes first: "1,>18(254,256,)>15," sets 254 as the lower and 256 as the
    // upper one.
    d = AddStepDef(defs, "Prahování", 0, Prahovani, ctx);
    AddInputPin(d, "Vstupní snímek", tpTScanImage);
    AddOutputPin(d, "Výstupní snímek", tpTScanImage);
    AddProperty(d, "Dolní úroveň", tpInteger);
    AddProperty(d, "Horní úroveň ", tpInteger);

    d = AddStepDef(defs, "Hledání objektu rozdílem", 0, HledaniObjektuRozdilem, ctx);
    AddInputPin(d, "Vstupní snímek", tpTScanImage);
    AddOutputPin(d, "Výstupní snímek", tpTScanImage);
    AddProperty(d, "Vnitřní úroveň jasu", tpInteger);
    AddProperty(d, "Vnější úroveň jasu", tpInteger);
    AddProperty(d, "Vnitřní poloměr", tpInteger);
    AddProperty(d, "Vnější poloměr", tpInteger);

    d = AddStepDef(defs, "Hledání bílého čtverce", 0, HledaniBilehoCtverce, ctx);
    AddInputPin(d, "Vstupní snímek", tpTScanImage);
    AddOutputPin(d, "Sořadnice", tpTPoint);

    d = AddStepDef(defs, "Rodíl souřadnic", 0, RozdilSouradnic, ctx);
    AddInputPin(d, "Souřadnice 1", tpTPoint);
    AddInputPin(d, "Souřadnice 2", tpTPoint);
    AddOutputPin(d, "Výsledná sořadnice", tpTPoint);

    // Appended later: every row above keeps its index, so older method files
    // load and run as before. Sizes are thousandths of the image's smaller side.
    d = AddStepDef(defs, "Hledání zornice", 0, HledaniZornice, ctx);
    AddInputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Souřadnice", tpTPoint);
    // At 640 x 480 the smaller side is 480, so a value of 20 means 20 * 480 / 1000 = 9.6 pixels.
    AddProperty(d, "Nejmenší poloměr (‰)", tpInteger);
    AddProperty(d, "Největší poloměr (‰)", tpInteger);
    AddProperty(d, "Nejmenší kontrast (%)", tpInteger);

    d = AddStepDef(defs, "Obrys zornice", 0, ObrysZornice, ctx);
    AddInputPin(d, "Snímek", tpTScanImage);
    AddInputPin(d, "Souřadnice", tpTPoint);
    AddOutputPin(d, "Snímek", tpTScanImage);
    AddOutputPin(d, "Souřadnice", tpTPoint);
    // There is no smallest radius here, so the largest one is property 0, while in the entry above
    // it is property 1; values can't be copied across by position.
    AddProperty(d, "Největší poloměr (‰)", tpInteger);
    AddProperty(d, "Nejmenší kontrast (%)", tpInteger);
    AddProperty(d, "Shoda obrysu (%)", tpInteger);
}

}  // namespace poloha
