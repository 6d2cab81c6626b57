// The sample methods are a method file as the program itself writes it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/Core.h"
#include "engine/MethodFile.h"

namespace poloha {
namespace {

TEST(SampleMethods, ReadAndWriteBackByteForByte) {
    std::ifstream in(POLOHA_EXAMPLES "/Options.cfg", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    TCore engine;
    ParseMethodFileText(bytes, engine.StepDefs, engine.Methods);
    ASSERT_EQ(engine.Methods.size(), 3u);
    EXPECT_EQ(engine.Methods[0].Name, "Rychlá metoda");
    EXPECT_EQ(engine.Methods[1].Name, "Pečlivá metoda");
    EXPECT_EQ(engine.Methods[2].Name, "Malá kamera");
    for (const TMetoda& m : engine.Methods) EXPECT_EQ(m.Steps.back().DefIndex, 15) << m.Name;  // "Použít zjištěný bod 2"
    EXPECT_EQ(MethodsToFileText(engine.StepDefs, engine.Methods), bytes);
}

}  // namespace
}  // namespace poloha
