// The step bodies the catalogue names, by definition index. Each lives in its
// group's file; the catalogue table is the one place that refers to them.
#pragma once

#include <atomic>

namespace poloha {

class TDetekce;

void NactiSnimek(TDetekce&);             //  0 "Načti snímek"              steps/Acquisition.cpp
void ZobrazSnimek(TDetekce&);            //  1 "Zobraz snímek"             steps/Display.cpp
void PrumerCtvercu(TDetekce&);           //  2 "První fáze - Průměr čtverců"  steps/FirstPhase.cpp
void ProhoditSnimky(TDetekce&);          //  3 "Prohodit snímky"           steps/Acquisition.cpp
void KontrastniPrechody(TDetekce&);      //  4 "Kontrastní přechody"       steps/Filters.cpp
void ZmenaJasuAKontrastu(TDetekce&);     //  5 "Změna jasu a kontrastu"    steps/Filters.cpp
void TmaveOkoli1(TDetekce&);             //  6 "První fáze - Tmavé okolí 1"   steps/FirstPhase.cpp
void TmaveOkoli2(TDetekce&);             //  7 "První fáze - Tmavé okolí 2"   steps/FirstPhase.cpp
void ZobrazeniKrize(TDetekce&);          //  8 "Zobrazení kříže"           steps/Display.cpp
void Vyhlazeni(TDetekce&);               //  9 "Vyhlazení"                 steps/Filters.cpp
void NalezeniPolohyBarvy(TDetekce&);     // 10 "Nalezení polohy barvy"     steps/OtherLocators.cpp
void HledaniObrysu(TDetekce&);           // 11 "Hledání obrysu"            steps/Refining.cpp
void Histogram(TDetekce&);               // 12 "Histogram"                 steps/Display.cpp
void PouzitZjistenyBod(TDetekce&);       // 13 "Použít zjištěný bod"       pointer/PointerSteps.cpp
void TmaveOkoliASM(TDetekce&);           // 14 "První fáze - tmavé okolí ASM" steps/FirstPhase.cpp
void PouzitZjistenyBod2(TDetekce&);      // 15 "Použít zjištěný bod 2"     pointer/PointerSteps.cpp
void ZamereniKrizem(TDetekce&);          // 16 "Zaměření křížem"           steps/Refining.cpp
void RozdilSnimku(TDetekce&);            // 17 "Rozdíl snímků"             steps/Acquisition.cpp
void Prahovani(TDetekce&);               // 18 "Prahování"                 steps/Filters.cpp
void HledaniObjektuRozdilem(TDetekce&);  // 19 "Hledání objektu rozdílem"  steps/OtherLocators.cpp
void HledaniBilehoCtverce(TDetekce&);    // 20 "Hledání bílého čtverce"    steps/OtherLocators.cpp
void RozdilSouradnic(TDetekce&);         // 21 "Rodíl souřadnic"           steps/OtherLocators.cpp
void HledaniZornice(TDetekce&);          // 22 "Hledání zornice"           steps/Pupil.cpp
void ObrysZornice(TDetekce&);            // 23 "Obrys zornice"             steps/Pupil.cpp

// Every hot loop has a fast path, taken when a check up front shows that all
// its indices lie inside the buffer, and the checked reference path. Tests set
// this to run the reference paths on inputs that would take the fast ones.
inline std::atomic<bool> ForceReferencePaths{false};

}  // namespace poloha
