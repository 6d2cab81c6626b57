/*
 * Checks how method file text is parsed, written back, saved and loaded. Parsing tests work on
 * strings through the fixture's Parse or on ParseMethodFileText directly, while the others go
 * through a real file in a temporary directory. Expected texts are written in UTF-8 and converted
 * to Windows-1250 where they are compared with file bytes. Many checks compare whole lines, so a
 * change in how the writer spells a value fails here even if the value still reads back.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/CodePage.h"
#include "engine/Engine.h"
#include "engine/MethodFile.h"
#include "engine/TextForms.h"
#include "support/TestEngine.h"

namespace poloha {
namespace {

namespace fs = std::filesystem;
using test::MakeStep;
using test::Prop;

// Binary mode keeps CR LF as it is on disk. A file that cannot be opened gives an empty string,
// just as an empty file does, so a test that must tell them apart also needs fs::exists.
std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces existing content. The stream closes on return, so the bytes can be read back straight
// afterwards.
void WriteBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// GoogleTest builds a fresh fixture object for each test, so neither the engine nor the directory
// carries anything over from one test to the next.
class MethodFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name into its argument, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/poloha-methods-XXXXXX";
        dir = mkdtemp(tmpl);
        // Only the path is set here. The file does not exist until a test creates it, which the
        // test for a missing file depends on.
        file = dir / "Options.cfg";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Lines written here in UTF-8, read as the Windows-1250 bytes of a file.
    std::vector<TMetoda> Parse(const std::string& text) {
        // This vector is lost if parsing throws, so a test that inspects the methods read before
        // an error has to call ParseMethodFileText itself.
        std::vector<TMetoda> methods;
        ParseMethodFileText(Utf8ToCp1250(text), engine.StepDefs, methods);
        return methods;
    }

    TEngine engine;
    fs::path dir, file;
};

// CutField returns the text before the separator and removes that text and the separator from its
// argument, so repeated calls walk through a line.
TEST_F(MethodFile, CutField) {
    std::string t = "abc:def";
    EXPECT_EQ(CutField(t, ':'), "abc");
    EXPECT_EQ(t, "def");
    EXPECT_EQ(CutField(t, ':'), "");  // no separator: one character dropped
    EXPECT_EQ(t, "ef");
    std::string empty;
    EXPECT_EQ(CutField(empty, ':'), "");
    EXPECT_EQ(empty, "");
    // A leading separator also gives an empty field, so the return value alone does not tell it
    // from a missing separator; only what remains in the argument differs.
    std::string lead = ",x";
    EXPECT_EQ(CutField(lead, ','), "");
    EXPECT_EQ(lead, "x");
}

// A step reads as input pins, ">", definition index, property values in parentheses, ">", output
// pins, ";", with a comma after each pin and value. Thus ">0(-1,)>0,;" is definition 0 with no
// inputs, a true property and output pin 0, and "0,>1(0,)>;" is definition 1 with input pin 0, a
// false property and no outputs.
TEST_F(MethodFile, ExampleLineReadsAndWritesBackByteForByte) {
    const std::string line = "Test:>0(-1,)>0,;0,>1(0,)>;\r\n";
    auto methods = Parse(line);
    ASSERT_EQ(methods.size(), 1u);
    const TMetoda& m = methods[0];
    EXPECT_EQ(m.Name, "Test");
    ASSERT_EQ(m.Steps.size(), 2u);
    EXPECT_EQ(m.Steps[0].DefIndex, 0);
    EXPECT_TRUE(m.Steps[0].Inputs.Pins.empty());
    EXPECT_EQ(m.Steps[0].Outputs.Pins, std::vector<std::int32_t>{0});
    EXPECT_TRUE(ValueAs<TBooleanType>(m.Steps[0].PropValues.at(0).Value.get()).IsTrue());
    EXPECT_EQ(m.Steps[1].DefIndex, 1);
    EXPECT_EQ(m.Steps[1].Inputs.Pins, std::vector<std::int32_t>{0});
    EXPECT_TRUE(m.Steps[1].Outputs.Pins.empty());
    EXPECT_FALSE(ValueAs<TBooleanType>(m.Steps[1].PropValues.at(0).Value.get()).IsTrue());
    EXPECT_EQ(MethodsToFileText(engine.StepDefs, methods), line);
}

TEST_F(MethodFile, EveryPropertyTypeRoundTripsExactly) {
    auto& defs = engine.StepDefs;
    std::vector<TMetoda> methods(3);
    methods[0].Name = "Pečlivá metoda: ěščřžýáíéúů ĚŠČŘŽÝÁÍÉÚŮ";
    // The colon is a single byte in UTF-8, so erasing one byte leaves the accented letters around
    // it intact.
    methods[0].Name.erase(methods[0].Name.find(':'), 1);  // names cannot hold ":"
    {
        TStep s = MakeStep(defs, 5, {0}, {1});  // real, integer, boolean
        Prop<TRealType>(s, 0).Value = 1.5;
        Prop<TIntegerType>(s, 1).Value = -127;
        // Any nonzero boolean is written as -1, so this 1 appears as the third value in
        // ">5(1.5,-127,-1,)>1,;" below.
        Prop<TBooleanType>(s, 2).Value = 1;
        methods[0].Steps.push_back(std::move(s));
    }
    // Each of these is recovered exactly from a text of at most 15 significant digits, which is
    // why the loaded values can be compared with plain equality. A value such as 1/3 would not
    // survive.
    const double reals[] = {0.1, 1e-7, 1e20, -2.75, 123456.25, 0.0};
    for (double r : reals) {
        TStep s = MakeStep(defs, 5, {1}, {1});
        Prop<TRealType>(s, 0).Value = r;
        // The boolean is left at its initial zero, which gives the "0," after -2147483648 in the
        // expected text.
        Prop<TIntegerType>(s, 1).Value = INT32_MIN;
        methods[0].Steps.push_back(std::move(s));
    }
    // Mixes colours that have a name with others that are written as "$" and eight hex digits,
    // including values with the top bit set.
    const std::uint32_t colours[] = {0x0000FF, 0x00123456, 0xFF00000F, 0x1FFFFFFF, 0x80000001, 0xFFFFFFFF};
    methods[1].Name = "Barvy";
    for (std::uint32_t c : colours) {
        TStep s = MakeStep(defs, 8, {7}, {});
        Prop<TColorType>(s, 0).Value = c;
        methods[1].Steps.push_back(std::move(s));
    }
    methods[2].Name = "";  // a method without steps and without a name

    SaveMethods(file, defs, methods);
    const std::string bytes = ReadBytes(file);
    EXPECT_NE(bytes.find(">5(1.5,-127,-1,)>1,;"), std::string::npos);
    EXPECT_NE(bytes.find(">5(1E-7,-2147483648,0,)>1,;"), std::string::npos);
    EXPECT_NE(bytes.find(">5(1E20,"), std::string::npos);
    // Steps follow each other with nothing but ";" between them, so one search string checks both
    // the spelling and the order of five colours.
    EXPECT_NE(bytes.find("7,>8(clRed,)>;7,>8($00123456,)>;7,>8(clBtnFace,)>;7,>8(clNone,)>;7,>8($80000001,)>;"),
              std::string::npos);
    EXPECT_TRUE(bytes.ends_with(";\r\n:\r\n"));  // the nameless method without steps

    std::vector<TMetoda> loaded;
    LoadMethods(file, defs, loaded);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].Name, methods[0].Name);
    EXPECT_EQ(Prop<TRealType>(loaded[0].Steps[0], 0).Value, 1.5);
    // Step 0 holds the 1.5 checked above, so the value at index i of the table sits in step i + 1.
    for (std::size_t i = 0; i < std::size(reals); ++i)
        EXPECT_EQ(Prop<TRealType>(loaded[0].Steps[i + 1], 0).Value, reals[i]);
    for (std::size_t i = 0; i < std::size(colours); ++i)
        EXPECT_EQ(Prop<TColorType>(loaded[1].Steps[i], 0).Value, colours[i]);
    EXPECT_EQ(loaded[2].Name, "");
    EXPECT_TRUE(loaded[2].Steps.empty());
    // Writing the loaded methods again also covers what is not compared one by one above, such as
    // pins, integers and booleans.
    EXPECT_EQ(MethodsToFileText(defs, loaded), bytes);
}

TEST_F(MethodFile, EdgeCasesOfTheGrammar) {
    struct TCase {
        const char* name;
        std::string line;
        std::string writtenBack;  // empty: same as line
    };
    // Accepted spellings are wider than written ones: "2" and "True" come back as -1, "$10" as 16
    // and "255" as clRed. Surplus property values disappear, while pin lists keep whatever length
    // the line gave them. An empty line is a method without a name, hence ":".
    const TCase cases[] = {
        {"method without steps", "Prázdná:", ""},
        {"empty line", "", ":"},
        {"True and -1 read as true", "A:>0(True,)>0,;>0(-1,)>1,;", "A:>0(-1,)>0,;>0(-1,)>1,;"},
        {"false and 2", "A:>0(false,)>0,;>0(2,)>1,;", "A:>0(0,)>0,;>0(-1,)>1,;"},
        {"colour name in capitals and as a number", "A:0,>8(CLRED,)>;0,>8(255,)>;", "A:0,>8(clRed,)>;0,>8(clRed,)>;"},
        {"extra property values are dropped", "A:>0(-1,7,8,)>0,;", "A:>0(-1,)>0,;"},
        {"extra pin numbers are kept", "A:0,1,2,>1(0,)>;", ""},
        {"missing pin numbers are kept missing", "A:>1(0,)>;", ""},
        {"hex integer", "A:0,>10($10,)>1,;", "A:0,>10(16,)>1,;"},
        {"LF only", "A:>3()>1,;", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Input lines end in LF alone, yet the expected text below ends in CR LF: the writer uses
        // CR LF whatever was read.
        auto methods = Parse(c.line + "\n");
        ASSERT_EQ(methods.size(), 1u);
        const std::string expected = c.writtenBack.empty() ? c.line : c.writtenBack;
        EXPECT_EQ(MethodsToFileText(engine.StepDefs, methods), Utf8ToCp1250(expected + "\r\n"));
    }
    // The auto variable gets its own copy of the steps, so they outlive the temporary vector that
    // Parse returns.
    auto steps = Parse("A:0,1,2,>1(0,)>;")[0].Steps;
    EXPECT_EQ(steps[0].Inputs.Pins, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(Parse("Prázdná:")[0].Name, "Prázdná");
    // Lines: CR LF and LF both end a line; a last line without a line end counts.
    EXPECT_EQ(Parse("A:\r\nB:\nC:").size(), 3u);
    // Empty text holds no line at all, whereas each bare line end in the next check makes one
    // nameless method.
    EXPECT_EQ(Parse("").size(), 0u);
    EXPECT_EQ(Parse("\r\n\r\n").size(), 2u);
}

// The bad line is placed second of three. That shows that line numbers count from one, that the
// method before it is kept and that the line after it is not read.
TEST_F(MethodFile, DamagedLinesStopWithTheRuntimeMessage) {
    struct TCase {
        const char* name;
        std::string line;
        std::string reason;
        std::size_t stepsKept;
    };
    // A field without its separator comes out empty, so "0>1" reports '' and not '0'. "A:B:" fails
    // the same way: the name ends at the first colon and "B:" is then taken for pins. Index 24
    // converts to an integer and fails the range check, while 99999999999 already fails the
    // conversion.
    const TCase cases[] = {
        {"truncated inside the properties", "T:>0(-1,)>0,;>0(-1,", "'' is not a valid boolean value", 1},
        {"empty definition index", "T:>(0,)>;", "'' is not a valid integer value", 0},
        {"letters in a pin number", "T:a,>0(0,)>0,;", "'a' is not a valid integer value", 0},
        {"pin number without its comma", "T:0>1(0,)>;", "'' is not a valid integer value", 0},
        {"definition index 24", "T:>0(0,)>0,;>24()>;",
         "Range check error: step definition 24 is outside 0..23", 1},
        {"definition index -1", "T:>-1()>;", "Range check error: step definition -1 is outside 0..23", 0},
        {"huge definition index", "T:>99999999999()>;", "'99999999999' is not a valid integer value", 0},
        {"huge output pin", "T:>0(0,)>99999999999,;", "'99999999999' is not a valid integer value", 0},
        {"letters in a real", "T:0,>5(abc,0,0,)>1,;", "'abc' is not a valid floating point value", 0},
        {"too few property values", "T:0,>5(1.5,3,)>1,;", "'' is not a valid boolean value", 0},
        {"colon in a name", "A:B:>0(0,)>0,;", "'' is not a valid integer value", 0},
        {"unknown colour", "T:0,>8(clPink,)>;", "'clPink' is not a valid integer value", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the try block so that the partly filled result can still be examined
        // after the exception.
        std::vector<TMetoda> methods;
        try {
            ParseMethodFileText(Utf8ToCp1250("Dobrá:>0(0,)>0,;\r\n" + c.line + "\r\nPoslední:\r\n"), engine.StepDefs,
                                methods);
            ADD_FAILURE() << "read without error";
        } catch (const TMethodFileError& e) {
            EXPECT_EQ(e.Line, 2);
            EXPECT_EQ(e.Reason, c.reason);
        }
        // The method before the bad line stays, and so does the one being read,
        // with the steps completed before the bad field; the rest is not read.
        ASSERT_EQ(methods.size(), 2u);
        EXPECT_EQ(methods[0].Name, "Dobrá");
        EXPECT_EQ(methods[1].Steps.size(), c.stepsKept);
    }
}

// A missing file is not an error: loading yields no methods and creates the file with zero bytes.
// A path that exists but cannot be read throws instead, as a later test checks.
TEST_F(MethodFile, MissingFileIsCreatedEmpty) {
    engine.MethodFilePath = file;
    engine.LoadMethods();
    EXPECT_TRUE(engine.Methods.empty());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(MethodFile, DamagedFileIsKeptBesideAndTheUserToldWhere) {
    const std::string original = "Dobrá:>0(-1,)>0,;\r\nŠpatná:>0(x,)>0,;\r\nNepřečtená:>3()>;\r\n";
    WriteBytes(file, Utf8ToCp1250(original));
    engine.MethodFilePath = file;
    try {
        engine.LoadMethods();
        FAIL() << "no error";
    } catch (const TMethodFileError& e) {
        EXPECT_EQ(e.Line, 2);
        EXPECT_EQ(e.BackupPath, fs::path(file.string() + ".bak"));
        EXPECT_NE(std::string(e.what()).find("řádek 2: 'x' is not a valid boolean value"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(e.BackupPath.string()), std::string::npos);
    }
    // The backup is a copy; the damaged file itself stays in place until the next save.
    EXPECT_EQ(ReadBytes(file.string() + ".bak"), ReadBytes(file));
    // The second method is "Špatná" with no steps, because its only step failed on 'x'. The save
    // below therefore writes it as a bare "Špatná:".
    ASSERT_EQ(engine.Methods.size(), 2u);
    // The methods read so far stay usable and are saved; the unread rest lives on in the backup.
    engine.SaveMethods();
    EXPECT_EQ(ReadBytes(file), Utf8ToCp1250("Dobrá:>0(-1,)>0,;\r\nŠpatná:\r\n"));
    // The search stops at "Nep" because the next letter, "ř", has different bytes in this UTF-8
    // source and in the Windows-1250 backup.
    EXPECT_NE(ReadBytes(file.string() + ".bak").find("Nep"), std::string::npos);

    // Loading the same damaged bytes again reuses that backup; other bytes get a new one.
    std::vector<TMetoda> again;
    // The save above replaced the file, so the damaged bytes must be put back before they can
    // match the existing backup.
    WriteBytes(file, Utf8ToCp1250(original));
    try {
        LoadMethods(file, engine.StepDefs, again);
    } catch (const TMethodFileError& e) {
        EXPECT_EQ(e.BackupPath, fs::path(file.string() + ".bak"));
    }
    // Definition 99 is outside 0..23, so this file fails too, but its bytes differ from those in
    // ".bak". It must get ".bak1" so that the first backup is not lost.
    WriteBytes(file, "X:>99()>;\r\n");
    try {
        LoadMethods(file, engine.StepDefs, again);
    } catch (const TMethodFileError& e) {
        EXPECT_EQ(e.BackupPath, fs::path(file.string() + ".bak1"));
    }
}

TEST_F(MethodFile, UnreadableFileIsNeverOverwritten) {
    fs::create_directory(file);  // a file that cannot be read as text (permissions do not stop root)
    // The text inside the directory is a witness: it would be gone if a load or save had replaced
    // the path.
    WriteBytes(file / "inside", "keep");
    engine.MethodFilePath = file;
    // The load must report the failure and not take the path for an empty method list. The save
    // below must be refused as well, even with a new method waiting to be written.
    EXPECT_THROW(engine.LoadMethods(), EInOutError);
    engine.Methods.push_back(TMetoda{"Nová", {}});
    EXPECT_THROW(engine.SaveMethods(), EInOutError);
    EXPECT_EQ(ReadBytes(file / "inside"), "keep");
}

TEST_F(MethodFile, FailedSaveLeavesTheOldFileWhole) {
    std::vector<TMetoda> methods(1);
    methods[0].Name = "Stará";
    SaveMethods(file, engine.StepDefs, methods);
    const std::string before = ReadBytes(file);

    // The name alone exceeds the 1000-byte limit set below. SIGXFSZ would by default end the
    // process; once it is ignored, the oversized write returns an error that the save can report.
    methods[0].Name = std::string(5000, 'x');
    // A file-size limit makes the write fail part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so an ordinary process may
    // raise the soft one again.
    tiny.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &tiny);
    EXPECT_THROW(SaveMethods(file, engine.StepDefs, methods), EInOutError);
    // The limit applies to the whole process and must be restored before later tests write files.
    // EXPECT_THROW does not leave the test on failure, so this line is still reached.
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_EQ(ReadBytes(file), before);
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "the temporary file was left behind";
}

TEST_F(MethodFile, SaveKeepsPermissionsAndWritesUnrepresentableLettersAsQuestionMarks) {
    // The file must exist before the save, or there would be no permissions to keep.
    WriteBytes(file, "");
    // Mode 0640 differs from the 0644 a new file gets under a umask of 022 and from the 0600 that
    // mkstemp uses, so a replaced file that lost its mode would be noticed.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::vector<TMetoda> methods(1);
    // Four Cyrillic letters take eight bytes in UTF-8 but give four question marks: one for each
    // letter, not for each byte.
    methods[0].Name = "Снег";
    SaveMethods(file, engine.StepDefs, methods);
    EXPECT_EQ(ReadBytes(file), "????:\r\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace poloha
