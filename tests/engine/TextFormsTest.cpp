/*
 * Pins down the text forms of integers, reals, booleans and colours, and the conversions between
 * UTF-8, Windows-1250 and Latin-2. Most tests run a table of texts or values through a reader or
 * writer and compare exact results. Refused texts must raise EConvertError, and where the message
 * is checked it quotes the text unchanged. Readers accept more spellings than writers produce, so
 * the two directions are checked separately.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>

#include "engine/CodePage.h"
#include "engine/Errors.h"
#include "engine/TextForms.h"

namespace poloha {
namespace {

// Hex digits may fill all 32 bits and are taken as a bit pattern, so "$FFFFFFFF" is -1 and
// "$80000000" is INT32_MIN. Leading blanks and a sign are accepted.
TEST(TextForms, IntegersReadBack) {
    struct {
        const char* text;
        std::int32_t value;
    } rows[] = {{"0", 0},           {"-1", -1},          {"+7", 7},         {"  12", 12},
                {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"$FF", 255}, {"$ff", 255},
                {"0x10", 16},       {"$FFFFFFFF", -1},   {"$80000000", INT32_MIN}, {"-$10", -16}};
    for (auto r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(StrToInt(r.text), r.value);
    }
}

TEST(TextForms, BadIntegersNameTheText) {
    // Covers prefixes without digits, a trailing blank, and values just past the limits: decimal
    // 2147483648 is refused although the same bits are accepted as "$80000000", and "$100000000"
    // needs 33 bits.
    const char* bad[] = {"", "-", "$", "1a", "12 ", "2147483648", "-2147483649", "$100000000", "1.0", "--1", "a"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
        }
    }
}

// Values are rounded to 15 significant digits. Plain notation holds from 0.0001 up to 15 digits
// before the point; 0.00001 and 1e15 switch to an exponent, written without a plus sign or leading
// zeros. So 1234567890123456 becomes 1.23456789012346E15.
TEST(TextForms, RealsUseGeneralFormWithPoint) {
    struct {
        double value;
        const char* text;
    } rows[] = {{1.5, "1.5"},
                {0.1, "0.1"},
                {1e-7, "1E-7"},
                {1e20, "1E20"},
                {-2.25, "-2.25"},
                {0.0, "0"},
                {100.0, "100"},
                {0.0001, "0.0001"},
                {0.00001, "1E-5"},
                {123456789012345.0, "123456789012345"},
                {1e15, "1E15"},
                {1234567890123456.0, "1.23456789012346E15"},
                {2.5497450254974503, "2.54974502549745"},
                {25500.0, "25500"},
                {-1.25e-10, "-1.25E-10"},
                {1.0 / 3.0, "0.333333333333333"}};
    for (auto r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(FloatToStr(r.value), r.text);
        // Compared with the value of the text and not with the original, since 15 digits can lose
        // the last bits: 0.333333333333333 is not the same double as 1.0 / 3.0.
        EXPECT_EQ(StrToFloat(r.text), std::stod(FloatToStr(r.value)));
    }
}

TEST(TextForms, RealsIgnoreTheLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The pointer from setlocale may be overwritten by the next setlocale call, so the name is
    // copied before the locale changes.
    std::string saved = old ? old : "C";
    // A locale with a decimal comma, when the machine has one.
    if (std::setlocale(LC_ALL, "cs_CZ.UTF-8") || std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        EXPECT_EQ(FloatToStr(1.5), "1.5");
        EXPECT_EQ(StrToFloat("1.5"), 1.5);
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(StrToFloat("1.5"), 1.5);
}

TEST(TextForms, RealsReadBackIncludingExtremes) {
    EXPECT_EQ(StrToFloat("1e-7"), 1e-7);
    // Reals allow a trailing blank, unlike integers, where "12 " is refused.
    EXPECT_EQ(StrToFloat(" 2 "), 2.0);
    EXPECT_EQ(StrToFloat("-.5"), -0.5);
    EXPECT_EQ(StrToFloat("5."), 5.0);
    // This is the 15-digit text of the smallest subnormal double, which must not be refused as an
    // underflow.
    EXPECT_EQ(StrToFloat(FloatToStr(4.94065645841247E-324)), std::strtod("4.94065645841247E-324", nullptr));
    EXPECT_TRUE(std::isinf(StrToFloat("INF")));
    EXPECT_TRUE(std::isnan(StrToFloat("nan")));
    // Being refused here is stricter than strtod, which would read "0x10" as hex, stop quietly
    // before the "x" in "1.5x" and turn "1e400" into infinity.
    for (const char* bad : {"", "1,5", "abc", "1e", "0x10", "1e400", "--1", "+-1", "1.5x"}) {
        SCOPED_TRACE(bad);
        try {
            StrToFloat(bad);
            ADD_FAILURE() << "accepted";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid floating point value");
        }
    }
    // Subnormal, largest and ordinary values read back as the 15-digit text says.
    for (double v : {1e-310, -3.0e-5, 6.02214076e23})
        EXPECT_EQ(StrToFloat(FloatToStr(v)), std::strtod(FloatToStr(v).c_str(), nullptr));
    // The largest double's 15-digit text rounds up past it; it must still read back.
    EXPECT_EQ(FloatToStr(1.7976931348623157e308), "1.79769313486232E308");
    // The text lies slightly above the largest double, and strtod alone would give infinity. The
    // reader returns the largest double instead, with either sign, while 1.8E308 below is still
    // out of range.
    EXPECT_EQ(StrToFloat("1.79769313486232E308"), 1.7976931348623157e308);
    EXPECT_EQ(StrToFloat("-1.79769313486232E308"), -1.7976931348623157e308);
    EXPECT_THROW(StrToFloat("1.8E308"), EConvertError);
}

// Words are accepted in any letter case and any nonzero number counts as true, but the writer only
// produces -1 and 0, so "2" does not keep its spelling.
TEST(TextForms, Booleans) {
    EXPECT_TRUE(StrToBool("-1"));
    EXPECT_TRUE(StrToBool("True"));
    EXPECT_TRUE(StrToBool("TRUE"));
    EXPECT_TRUE(StrToBool("2"));
    EXPECT_FALSE(StrToBool("0"));
    EXPECT_FALSE(StrToBool("false"));
    EXPECT_EQ(BoolToStr(true), "-1");
    EXPECT_EQ(BoolToStr(false), "0");
    try {
        StrToBool("yes");
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'yes' is not a valid boolean value");
    }
    EXPECT_THROW(StrToBool(""), EConvertError);
}

// A colour with a name is written by that name, and any other as "$" with eight hex digits.
// Reading ignores letter case and also takes decimal numbers.
TEST(TextForms, Colours) {
    EXPECT_EQ(ColorToString(0x0000FF), "clRed");
    EXPECT_EQ(ColorToString(0x00123456), "$00123456");
    EXPECT_EQ(ColorToString(0xFF00000F), "clBtnFace");
    EXPECT_EQ(ColorToString(0x1FFFFFFF), "clNone");
    EXPECT_EQ(ColorToString(0x20000000), "clDefault");
    EXPECT_EQ(ColorToString(0xFF000000), "clScrollBar");
    EXPECT_EQ(ColorToString(0x80ABCDEF), "$80ABCDEF");
    EXPECT_EQ(StringToColor("CLRED"), 0x0000FFu);
    EXPECT_EQ(StringToColor("255"), 0x0000FFu);
    EXPECT_EQ(StringToColor("$80ABCDEF"), 0x80ABCDEFu);
    EXPECT_EQ(StringToColor("cl3DDkShadow"), 0xFF000015u);
    // A text that matches no colour name is tried as an integer, so an unknown name ends in a
    // conversion error.
    EXPECT_THROW(StringToColor("clPink"), EConvertError);
}

TEST(CodePage, CzechLettersRoundTrip) {
    const std::string utf8 = "Žluťoučký kůň úpěl ďábelské ódy ŘŠČŽÝÁÍÉŮÚĚŤĎŇ";
    const std::string cp = Utf8ToCp1250(utf8);
    EXPECT_EQ(cp.size(), 46u);  // one byte per letter
    EXPECT_EQ(static_cast<unsigned char>(cp[0]), 0x8E);  // Ž
    EXPECT_EQ(Cp1250ToUtf8(cp), utf8);
    // Every byte survives a read and a write, undefined ones included.
    std::string all;
    // Starts at 1, so the zero byte is not covered; the string holds the other 255 values.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(Utf8ToCp1250(Cp1250ToUtf8(all)), all);
    EXPECT_EQ(Utf8ToLatin2(Latin2ToUtf8(all)), all);
    bool lossy = false;
    // The euro sign has its own Windows-1250 byte, 0x80, so only the three-byte snowman is lost,
    // as a single "?". The expected literal is split because "b" is a hex digit and would
    // otherwise join the \x80 escape.
    EXPECT_EQ(Utf8ToCp1250("a€b\xE2\x98\x83", &lossy), "a\x80" "b?");
    EXPECT_TRUE(lossy);
    EXPECT_EQ(Utf8ToLatin2("Dělení"), "D\xec" "len\xed");
}

}  // namespace
}  // namespace poloha
