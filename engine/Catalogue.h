// The step catalogue: the fixed list of step definitions from which methods are
// built. A definition's position (its definition index) is what the method
// file stores, so the registration order is part of the file format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Values.h"

namespace poloha {

class TDetekce;
class TEngine;

using TStepBody = void (*)(TDetekce&);

struct TPropertyType {
    TPinType PinType = TPinType::tpInteger;
    std::string Name;
};

class TStepDef {
public:
    std::string Name;
    TStepBody Body = nullptr;  // null until the body is available; the frame run reports it
    TDetekce* Context = nullptr;
    std::vector<TPinType> InputTypes;
    std::vector<TPinType> OutputTypes;
    std::vector<TPropertyType> Properties;
    std::uint8_t IsDisplay = 0;
};

using TStepDefs = std::vector<std::unique_ptr<TStepDef>>;

// The catalogue operations; they only append.
TStepDef* AddStepDef(TStepDefs& defs, const std::string& name, std::uint8_t isDisplay, TStepBody body,
                     TDetekce* context);
void AddInputPin(TStepDef* def, const std::string& label, TPinType type);
void AddOutputPin(TStepDef* def, const std::string& label, TPinType type);
void AddProperty(TStepDef* def, const std::string& name, TPinType type);

// Registers the definitions in their fixed order.
void RegisterStepCatalogue(TStepDefs& defs, TDetekce* context);

constexpr int StepCatalogueSize = 24;

// Definition indices: the rows of the catalogue, as the method file stores them.
enum TStepIndex : int {
    siNactiSnimek = 0,
    siZobrazSnimek = 1,
    siPrumerCtvercu = 2,
    siProhoditSnimky = 3,
    siKontrastniPrechody = 4,
    siZmenaJasuAKontrastu = 5,
    siTmaveOkoli1 = 6,
    siTmaveOkoli2 = 7,
    siZobrazeniKrize = 8,
    siVyhlazeni = 9,
    siNalezeniPolohyBarvy = 10,
    siHledaniObrysu = 11,
    siHistogram = 12,
    siPouzitZjistenyBod = 13,
    siTmaveOkoliASM = 14,
    siPouzitZjistenyBod2 = 15,
    siZamereniKrizem = 16,
    siRozdilSnimku = 17,
    siPrahovani = 18,
    siHledaniObjektuRozdilem = 19,
    siHledaniBilehoCtverce = 20,
    siRozdilSouradnic = 21,
    siHledaniZornice = 22,
    siObrysZornice = 23,
};

}  // namespace poloha
