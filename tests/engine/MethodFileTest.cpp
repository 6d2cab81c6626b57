#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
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

std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

class MethodFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/poloha-methods-XXXXXX";
        dir = mkdtemp(tmpl);
        file = dir / "Options.cfg";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Lines written here in UTF-8, read as the Windows-1250 bytes of a file.
    std::vector<TMetoda> Parse(const std::string& text) {
        std::vector<TMetoda> methods;
        ParseMethodFileText(Utf8ToCp1250(text), engine.StepDefs, methods);
        return methods;
    }

    TEngine engine;
    fs::path dir, file;
};

TEST_F(MethodFile, CutField) {
    std::string t = "abc:def";
    EXPECT_EQ(CutField(t, ':'), "abc");
    EXPECT_EQ(t, "def");
    EXPECT_EQ(CutField(t, ':'), "");  // no separator: one character dropped
    EXPECT_EQ(t, "ef");
    std::string empty;
    EXPECT_EQ(CutField(empty, ':'), "");
    EXPECT_EQ(empty, "");
    std::string lead = ",x";
    EXPECT_EQ(CutField(lead, ','), "");
    EXPECT_EQ(lead, "x");
}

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
    methods[0].Name.erase(methods[0].Name.find(':'), 1);  // names cannot hold ":"
    {
        TStep s = MakeStep(defs, 5, {0}, {1});  // real, integer, boolean
        Prop<TRealType>(s, 0).Value = 1.5;
        Prop<TIntegerType>(s, 1).Value = -127;
        Prop<TBooleanType>(s, 2).Value = 1;
        methods[0].Steps.push_back(std::move(s));
    }
    const double reals[] = {0.1, 1e-7, 1e20, -2.75, 123456.25, 0.0};
    for (double r : reals) {
        TStep s = MakeStep(defs, 5, {1}, {1});
        Prop<TRealType>(s, 0).Value = r;
        Prop<TIntegerType>(s, 1).Value = INT32_MIN;
        methods[0].Steps.push_back(std::move(s));
    }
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
    EXPECT_NE(bytes.find("7,>8(clRed,)>;7,>8($00123456,)>;7,>8(clBtnFace,)>;7,>8(clNone,)>;7,>8($80000001,)>;"),
              std::string::npos);
    EXPECT_TRUE(bytes.ends_with(";\r\n:\r\n"));  // the nameless method without steps

    std::vector<TMetoda> loaded;
    LoadMethods(file, defs, loaded);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].Name, methods[0].Name);
    EXPECT_EQ(Prop<TRealType>(loaded[0].Steps[0], 0).Value, 1.5);
    for (std::size_t i = 0; i < std::size(reals); ++i)
        EXPECT_EQ(Prop<TRealType>(loaded[0].Steps[i + 1], 0).Value, reals[i]);
    for (std::size_t i = 0; i < std::size(colours); ++i)
        EXPECT_EQ(Prop<TColorType>(loaded[1].Steps[i], 0).Value, colours[i]);
    EXPECT_EQ(loaded[2].Name, "");
    EXPECT_TRUE(loaded[2].Steps.empty());
    EXPECT_EQ(MethodsToFileText(defs, loaded), bytes);
}

TEST_F(MethodFile, EdgeCasesOfTheGrammar) {
    struct TCase {
        const char* name;
        std::string line;
        std::string writtenBack;  // empty: same as line
    };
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
        auto methods = Parse(c.line + "\n");
        ASSERT_EQ(methods.size(), 1u);
        const std::string expected = c.writtenBack.empty() ? c.line : c.writtenBack;
        EXPECT_EQ(MethodsToFileText(engine.StepDefs, methods), Utf8ToCp1250(expected + "\r\n"));
    }
    auto steps = Parse("A:0,1,2,>1(0,)>;")[0].Steps;
    EXPECT_EQ(steps[0].Inputs.Pins, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(Parse("Prázdná:")[0].Name, "Prázdná");
    // Lines: CR LF and LF both end a line; a last line without a line end counts.
    EXPECT_EQ(Parse("A:\r\nB:\nC:").size(), 3u);
    EXPECT_EQ(Parse("").size(), 0u);
    EXPECT_EQ(Parse("\r\n\r\n").size(), 2u);
    // A lone CR ends a line too (files from old Macintosh editors).
    EXPECT_EQ(Parse("A:\rB:\r\nC:\nD:\r").size(), 4u);
}

// A line as long as a whole file of steps reads in time linear in its length
// (the benchmark MethodFileBench shows it); here, that it reads right.
TEST_F(MethodFile, VeryLongLineReadsEveryStep) {
    std::string line = "Dlouhá:";
    for (int i = 0; i < 20000; ++i) line += "0,>10(" + std::to_string(i) + ",)>1,;";
    const auto methods = Parse(line + "\r\n");
    ASSERT_EQ(methods.size(), 1u);
    ASSERT_EQ(methods[0].Steps.size(), 20000u);
    EXPECT_EQ(static_cast<const TIntegerType*>(methods[0].Steps[19999].PropValues[0].Value.get())->Value, 19999);
    EXPECT_EQ(MethodsToFileText(engine.StepDefs, methods), Utf8ToCp1250(line + "\r\n"));
}

TEST_F(MethodFile, DamagedLineLeavesItsMethodOutWholeAndTheRestIsRead) {
    struct TCase {
        const char* name;
        std::string line;
        std::string reason;
    };
    const TCase cases[] = {
        {"truncated inside the properties", "T:>0(-1,)>0,;>0(-1,", "'' is not a valid boolean value"},
        {"empty definition index", "T:>(0,)>;", "'' is not a valid integer value"},
        {"letters in a pin number", "T:a,>0(0,)>0,;", "'a' is not a valid integer value"},
        {"pin number without its comma", "T:0>1(0,)>;", "'' is not a valid integer value"},
        {"definition index 24", "T:>0(0,)>0,;>24()>;", "Range check error: step definition 24 is outside 0..23"},
        {"definition index -1", "T:>-1()>;", "Range check error: step definition -1 is outside 0..23"},
        {"huge definition index", "T:>99999999999()>;", "'99999999999' is not a valid integer value"},
        {"huge output pin", "T:>0(0,)>99999999999,;", "'99999999999' is not a valid integer value"},
        {"letters in a real", "T:0,>5(abc,0,0,)>1,;", "'abc' is not a valid floating point value"},
        {"too few property values", "T:0,>5(1.5,3,)>1,;", "'' is not a valid boolean value"},
        {"colon in a name", "A:B:>0(0,)>0,;", "'' is not a valid integer value"},
        {"unknown colour", "T:0,>8(clPink,)>;", "'clPink' is not a valid integer value"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Utf8ToCp1250("Dobrá:>0(0,)>0,;\r\n" + c.line + "\r\nPoslední:\r\n");
        std::vector<TMetoda> methods;
        try {
            ParseMethodFileText(bytes, engine.StepDefs, methods);
            ADD_FAILURE() << "read without error";
        } catch (const TMethodFileError& e) {
            EXPECT_EQ(e.Line, 2);
            EXPECT_EQ(e.Reason, c.reason);
        }
        // The damaged method is left out whole; the lines after it are read.
        ASSERT_EQ(methods.size(), 2u);
        EXPECT_EQ(methods[0].Name, "Dobrá");
        EXPECT_EQ(methods[1].Name, "Poslední");
        // Kept as it stood, to go back into the file after the first method.
        std::vector<TMetoda> again;
        std::vector<TUnreadLine> unread;
        ParseMethodFileText(bytes, engine.StepDefs, again, &unread);
        ASSERT_EQ(unread.size(), 1u);
        EXPECT_EQ(unread[0].Bytes, c.line);
        EXPECT_EQ(unread[0].After, 1u);
        EXPECT_EQ(MethodsToFileText(engine.StepDefs, again, unread), bytes);
    }
}

TEST_F(MethodFile, MissingFileIsCreatedEmpty) {
    engine.MethodFilePath = file;
    engine.LoadMethods();
    EXPECT_TRUE(engine.Methods.empty());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
}

// What a damaged file reads as, and what the next save writes: every method
// whose line reads is kept whole, the lines that do not read go back as they
// stood, and the whole file is kept beside it as it was.
TEST_F(MethodFile, DamagedFileLosesNothingReadable) {
    struct TCase {
        const char* name;
        std::string before;                 // the file, UTF-8 as Windows-1250
        std::vector<std::string> loaded;    // the methods read
        std::vector<int> badLines;          // named in the message
        std::string after;                  // the file after a save of what was read
    };
    const TCase cases[] = {
        {"bad line in the middle", "Dobrá:>0(-1,)>0,;\r\nŠpatná:>0(x,)>0,;\r\nNepřečtená:>3()>;\r\n",
         {"Dobrá", "Nepřečtená"}, {2}, ""},
        {"a method cut at its second step is not loaded half",
         "Rychlá metoda:>0(-1,)>1,;1,>5(abc,0,0,)>2,;\r\nPřesná:>0(-1,)>1,;\r\n", {"Přesná"}, {1}, ""},
        {"two bad lines, LF line ends", "A:>0(x,)>0,;\nB:>3()>;\nC:>99()>;\nD:\n", {"B", "D"}, {1, 3},
         "A:>0(x,)>0,;\r\nB:>3()>;\r\nC:>99()>;\r\nD:\r\n"},
        {"last line without its line end", "A:\r\nB:>0(", {"A"}, {2}, "A:\r\nB:>0(\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        WriteBytes(file, Utf8ToCp1250(c.before));
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        TEngine e;
        e.MethodFilePath = file;
        try {
            e.LoadMethods();
            ADD_FAILURE() << "no error";
        } catch (const TMethodFileError& err) {
            ASSERT_EQ(err.Unread.size(), c.badLines.size());
            for (std::size_t i = 0; i < c.badLines.size(); ++i) {
                EXPECT_EQ(err.Unread[i].Line, c.badLines[i]);
                EXPECT_NE(std::string(err.what()).find("řádek " + std::to_string(c.badLines[i]) + ", metoda \"" +
                                                       err.Unread[i].Name + "\""),
                          std::string::npos);
            }
            EXPECT_EQ(err.BackupPath, fs::path(file.string() + ".bak"));
            EXPECT_NE(std::string(err.what()).find(err.BackupPath.string()), std::string::npos);
        }
        std::vector<std::string> names;
        for (const TMetoda& m : e.Methods) names.push_back(m.Name);
        EXPECT_EQ(names, c.loaded);
        EXPECT_EQ(ReadBytes(file.string() + ".bak"), Utf8ToCp1250(c.before));
        // The copy lets nobody read more than the file did.
        EXPECT_EQ(fs::status(file.string() + ".bak").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        e.SaveMethods();
        EXPECT_EQ(ReadBytes(file), Utf8ToCp1250(c.after.empty() ? c.before : c.after));
    }
}

TEST_F(MethodFile, SameDamageReusesItsBackupOtherDamageGetsANewOne) {
    const std::string original = Utf8ToCp1250("Dobrá:>0(-1,)>0,;\r\nŠpatná:>0(x,)>0,;\r\n");
    std::vector<TMetoda> methods;
    WriteBytes(file, original);
    for (int i = 0; i < 2; ++i) {
        try {
            LoadMethods(file, engine.StepDefs, methods);
        } catch (const TMethodFileError& e) {
            EXPECT_EQ(e.BackupPath, fs::path(file.string() + ".bak"));
        }
    }
    WriteBytes(file, "X:>99()>;\r\n");
    try {
        LoadMethods(file, engine.StepDefs, methods);
    } catch (const TMethodFileError& e) {
        EXPECT_EQ(e.BackupPath, fs::path(file.string() + ".bak1"));
    }
}

// Options.cfg a symlink to someone's private file: its contents are not
// copied into a backup that others could read.
TEST_F(MethodFile, SymlinkIsNotFollowedIntoACopy) {
    const fs::path secret = dir / "tajne.txt";
    WriteBytes(secret, "heslo=123\n");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(secret, file);
    engine.MethodFilePath = file;
    try {
        engine.LoadMethods();
        ADD_FAILURE() << "no error";
    } catch (const TMethodFileError& e) {
        EXPECT_TRUE(e.BackupPath.empty());
        EXPECT_EQ(std::string(e.what()).find(".bak"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(file.string() + ".bak"));
    EXPECT_EQ(ReadBytes(secret), "heslo=123\n");
}

TEST_F(MethodFile, CrOnlyLineEndsReadAsLineEnds) {
    WriteBytes(file, "A:>0(-1,)>0,;\rB:>3()>;\rC:\r");
    engine.MethodFilePath = file;
    engine.LoadMethods();
    ASSERT_EQ(engine.Methods.size(), 3u);
    EXPECT_EQ(engine.Methods[2].Name, "C");
    engine.SaveMethods();
    EXPECT_EQ(ReadBytes(file), "A:>0(-1,)>0,;\r\nB:>3()>;\r\nC:\r\n");
}

// Two copies of the program on one folder: the one that saves second learns
// that the file changed and decides; nothing is written over silently.
TEST_F(MethodFile, SaveOverAnotherCopysSaveIsRefusedUntilAsked) {
    WriteBytes(file, "A:\r\nB:\r\n");
    TEngine first, second;
    first.MethodFilePath = second.MethodFilePath = file;
    first.LoadMethods();
    second.LoadMethods();
    first.Methods.erase(first.Methods.begin());  // the first copy deletes a method and saves
    first.SaveMethods();
    EXPECT_EQ(ReadBytes(file), "B:\r\n");
    EXPECT_THROW(second.SaveMethods(), TMethodFileChanged);
    EXPECT_EQ(ReadBytes(file), "B:\r\n");
    // The same methods as on disk, or a file only touched, are no conflict.
    first.SaveMethods();
    struct timespec later[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ::utimensat(AT_FDCWD, file.c_str(), later, 0);
    EXPECT_NO_THROW(first.SaveMethods());
    // Asked, the second copy overwrites; then the first one is the one told.
    second.SaveMethods(true);
    EXPECT_EQ(ReadBytes(file), "A:\r\nB:\r\n");
    EXPECT_THROW(first.SaveMethods(), TMethodFileChanged);
    // Or it saves under another name and leaves the file alone.
    first.SaveMethodsAs(dir / "Kopie.cfg");
    EXPECT_EQ(ReadBytes(dir / "Kopie.cfg"), "B:\r\n");
    EXPECT_EQ(ReadBytes(file), "A:\r\nB:\r\n");
}

// A named pipe (or a folder) in place of the file: refused at once, never
// waited on, never written over.
TEST_F(MethodFile, FileThatIsNotAPlainFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    engine.MethodFilePath = file;
    auto load = std::async(std::launch::async, [&] {
        try {
            engine.LoadMethods();
        } catch (const EInOutError& e) {
            return std::string(e.what());
        }
        return std::string("read");
    });
    if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the read waits on the pipe";
        ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go
    }
    const std::string text = load.get();
    EXPECT_NE(text.find(file.string()), std::string::npos) << text;
    EXPECT_NE(text.find("pojmenovaná roura"), std::string::npos) << text;
    engine.Methods.push_back(TMetoda{"Nová", {}});
    EXPECT_THROW(engine.SaveMethods(), EInOutError);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Temporary files of a save killed before its rename go at the next start or
// save; one still being written, and the user's own files, stay.
TEST_F(MethodFile, LeftoversOfKilledSavesAreRemoved) {
    for (const bool atSave : {false, true}) {
        SCOPED_TRACE(atSave ? "at a save" : "at the start");
        WriteBytes(file, "A:\r\n");
        const fs::path leftover = dir / "Options.cfg.tmp-Ab3dE9";
        const fs::path writing = dir / "Options.cfg.tmp-Zz0000";
        const fs::path users = dir / "Options.cfg.backup";
        WriteBytes(leftover, "A:");
        WriteBytes(writing, "B:");
        WriteBytes(users, "C:\r\n");
        const int held = ::open(writing.c_str(), O_RDONLY);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);  // a save under way in another copy
        TEngine e;
        e.MethodFilePath = file;
        e.LoadMethods();
        if (atSave) {
            WriteBytes(leftover, "A:");
            e.SaveMethods();
        }
        EXPECT_FALSE(fs::exists(leftover));
        EXPECT_TRUE(fs::exists(writing));
        EXPECT_EQ(ReadBytes(users), "C:\r\n");
        ::close(held);
        fs::remove(writing);
    }
}

TEST_F(MethodFile, UnreadableFileIsNeverOverwritten) {
    fs::create_directory(file);  // a file that cannot be read as text (permissions do not stop root)
    WriteBytes(file / "inside", "keep");
    engine.MethodFilePath = file;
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

    methods[0].Name = std::string(5000, 'x');
    // A file-size limit makes the write fail part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    tiny.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &tiny);
    EXPECT_THROW(SaveMethods(file, engine.StepDefs, methods), EInOutError);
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
    WriteBytes(file, "");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::vector<TMetoda> methods(1);
    methods[0].Name = "Снег";
    SaveMethods(file, engine.StepDefs, methods);
    EXPECT_EQ(ReadBytes(file), "????:\r\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace poloha
