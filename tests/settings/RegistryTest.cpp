// The hive file: its text form, keys and types, damage, and saves that are
// interrupted or run in two processes at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <functional>

#include "platform/Registry.h"
#include "settings/SettingsTestSupport.h"

namespace poloha {
namespace {

using test::CountFiles;
using test::InChild;
using test::ReadBytes;
using test::WriteBytes;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Exercises the settings hive, a text file of keys and typed values, through the TRegistry
// accessor and the parser below it. Writes are collected by an accessor and reach the file when
// CloseKey or the destructor saves them, on top of what the file holds by then. Lines that do not
// parse are dropped, the damaged file is copied aside, and a callback shared by the accessors is
// told. The later tests kill, starve or race the save and look for a hive that is still whole and
// for leftover files.
class Hive : public ::testing::Test {
protected:
    // The callbacks installed by tests capture local variables by reference, and the setting
    // outlives the test, so it is cleared before the next one runs.
    void TearDown() override { SetHiveDamageNotify(nullptr); }

    // Reads the hive afresh and tells whether it was damaged.
    bool Damaged() {
        TRegistry reg(hive);
        // The answer is ignored; the call is made so that the hive has been read when Damage is
        // asked.
        reg.KeyExists("\\");
        return reg.Damage().has_value();
    }

    test::TTempDir dir;
    std::filesystem::path hive = dir / "registry.hive";
};

TEST_F(Hive, EveryTypeIsWrittenInItsTextFormAndReadBack) {
    // The length is given because the text starts with zero bytes, at which a plain C string would
    // end. The bytes are those of a little-endian double.
    const std::string real("\x00\x00\x00\x00\x00\x00\xf8\x3f", 8);  // 1.5
    {
        TRegistry reg(hive);
        ASSERT_TRUE(reg.OpenKey("\\Software\\Test", true));
        reg.WriteInteger("Zero", 0);
        reg.WriteInteger("Minus", -1);
        reg.WriteBool("Yes", true);
        reg.WriteString("Empty", "");
        reg.WriteString("Czech", "Dělení nulou");
        reg.WriteString("Escapes", "a\"b\\c\nd\te\x01");
        reg.WriteExpandString("Expand", "%HOME%\\video");
        reg.WriteBinaryData("Real", real);
        reg.WriteBinaryData("NoBytes", "");
        reg.CloseKey();
    }
    // Integers are written unsigned, so -1 appears as 4294967295, which is 2^32 - 1. The values
    // keep the order in which they were written.
    EXPECT_THAT(ReadBytes(hive), EndsWith("\n[\\Software\\Test]\n"
                                          "\"Zero\"=dword:0\n"
                                          "\"Minus\"=dword:4294967295\n"
                                          "\"Yes\"=dword:1\n"
                                          "\"Empty\"=\"\"\n"
                                          "\"Czech\"=\"Dělení nulou\"\n"
                                          "\"Escapes\"=\"a\\\"b\\\\c\\nd\\te\\x01\"\n"
                                          "\"Expand\"=expand:\"%HOME%\\\\video\"\n"
                                          "\"Real\"=hex:00,00,00,00,00,00,f8,3f\n"
                                          "\"NoBytes\"=hex:\n"));

    TRegistry reg(hive);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Test", false));
    EXPECT_EQ(reg.ReadInteger("Zero"), 0);
    EXPECT_EQ(reg.ReadInteger("Minus"), -1);
    EXPECT_TRUE(reg.ReadBool("Yes"));
    EXPECT_EQ(reg.ReadString("Empty"), "");
    EXPECT_EQ(reg.ReadString("Czech"), "Dělení nulou");
    EXPECT_EQ(reg.ReadString("Escapes"), "a\"b\\c\nd\te\x01");
    EXPECT_EQ(reg.ReadString("Expand"), "%HOME%\\video");  // as stored, not expanded
    EXPECT_EQ(reg.ReadBinaryData("Real"), real);
    EXPECT_EQ(reg.ReadBinaryData("NoBytes"), "");

    struct Row {
        const char* name;
        TRegDataType type;
        int size;
    };
    // The size of a text counts its UTF-8 bytes and a closing NUL: "Dělení nulou" has 12 letters,
    // two of them of two bytes, so 14 + 1 = 15. Binary data has no such extra byte, and a missing
    // value reports -1 instead of throwing.
    for (const Row& r : {Row{"Zero", TRegDataType::Integer, 4}, Row{"Empty", TRegDataType::String, 1},
                         Row{"Czech", TRegDataType::String, 15}, Row{"Expand", TRegDataType::ExpandString, 13},
                         Row{"Real", TRegDataType::Binary, 8}, Row{"NoBytes", TRegDataType::Binary, 0},
                         Row{"Missing", TRegDataType::Unknown, -1}}) {
        EXPECT_EQ(reg.GetDataType(r.name), r.type) << r.name;
        EXPECT_EQ(reg.GetDataSize(r.name), r.size) << r.name;
        EXPECT_EQ(reg.ValueExists(r.name), r.type != TRegDataType::Unknown) << r.name;
    }
}

TEST_F(Hive, HandWrittenHiveIsReadWithoutRegardToCase) {
    // Puts the liberties of hand editing into one text: CRLF ends, comments, blanks around names
    // and values, a value ahead of the first key line, hexadecimal and negative numbers, one key
    // given twice in different case, and hex bytes of a single digit.
    const std::string text =
        "; my settings\r\n"
        "# another comment\r\n"
        "\r\n"
        "\"AtRoot\"=dword:7\r\n"
        "  [\\Software\\Brennhald\\Detekce polohy Velmira]  \r\n"
        "\"SourceType\" = dword:0x10\r\n"
        "\"ChoosenMethod\"=dword:-2\r\n"
        "\t\"SourceFilename\"=\"C:\\\\Videa\\\\oko 1.avi\"\r\n"
        "[software\\BRENNHALD\\detekce POLOHY velmira]\r\n"
        "\"ShowPreview\"=dword:1\r\n"
        "\"sourcetype\"=dword:5\r\n"
        "[\\Klíč\\ŽLUŤOUČKÝ KŮŇ]\r\n"
        "\"Bajty\"=hex: 0a, FF ,0\r\n";
    WriteBytes(hive, text);

    TRegistry reg(hive);
    EXPECT_EQ(reg.ReadInteger("AtRoot"), 7);
    EXPECT_TRUE(reg.KeyExists("\\SOFTWARE"));  // a parent named only through its child
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE", false));
    ASSERT_TRUE(reg.OpenKey("brennhald\\DETEKCE polohy velmira", false));  // relative to the current key
    // The path comes back as the file first spells it, not as the caller typed it, and without the
    // leading backslash.
    EXPECT_EQ(reg.CurrentPath(), "Software\\Brennhald\\Detekce polohy Velmira");
    EXPECT_EQ(reg.ReadInteger("SOURCETYPE"), 5);  // the last of the two counts
    EXPECT_EQ(reg.ReadInteger("ChoosenMethod"), -2);
    EXPECT_EQ(reg.ReadString("sourcefilename"), "C:\\Videa\\oko 1.avi");
    EXPECT_TRUE(reg.ReadBool("ShowPreview"));
    // Ignoring case has to work for Czech letters too, so folding ASCII alone would not find this
    // key.
    ASSERT_TRUE(reg.OpenKey("\\klíč\\žluťoučký kůň", false));
    EXPECT_EQ(reg.ReadBinaryData("BAJTY"), std::string("\x0a\xff\x00", 3));
    // Repeated keys and values, comments and odd spacing are ordinary input and must not be
    // counted as damage.
    EXPECT_FALSE(reg.Damage());

    // Writing a value that is already there changes nothing: the user's
    // layout of the file stays.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Brennhald\\Detekce polohy Velmira", false));
    reg.WriteInteger("SourceType", 5);
    reg.CloseKey();
    EXPECT_EQ(ReadBytes(hive), text);

    // A real change rewrites it, keeping the first spelling of each name.
    ASSERT_TRUE(reg.OpenKey("\\Software\\Brennhald\\Detekce polohy Velmira", false));
    reg.WriteInteger("sourceTYPE", 1);
    reg.CloseKey();
    const std::string after = ReadBytes(hive);
    // Values outside a named key are saved under "[\]", the root. The -2 read from the text comes
    // back as 4294967294, that is 2^32 - 2.
    EXPECT_THAT(after, HasSubstr("\n[\\]\n\"AtRoot\"=dword:7\n"));
    EXPECT_THAT(after, HasSubstr("\n[\\Software\\Brennhald\\Detekce polohy Velmira]\n"
                                 "\"SourceType\"=dword:1\n"
                                 "\"ChoosenMethod\"=dword:4294967294\n"));
    EXPECT_THAT(after, HasSubstr("\n[\\Klíč\\ŽLUŤOUČKÝ KŮŇ]\n\"Bajty\"=hex:0a,ff,00\n"));
    // A parent that is known just through its children gets no line of its own.
    EXPECT_THAT(after, ::testing::Not(HasSubstr("[\\Software]")));
}

TEST_F(Hive, ReadsOfTheWrongTypeOrOfMissingValuesFail) {
    WriteBytes(hive, "[\\K]\n\"I\"=dword:1\n\"S\"=\"x\"\n\"E\"=expand:\"y\"\n\"B\"=hex:01\n");
    TRegistry reg(hive);
    ASSERT_TRUE(reg.OpenKey("\\K", false));
    // Reading as a string accepts the expandable kind as well; the table below shows that
    // ReadBinaryData does not take it.
    EXPECT_EQ(reg.ReadString("E"), "y");
    struct Row {
        std::function<void()> read;
        const char* message;
    };
    const Row rows[] = {
        {[&] { reg.ReadInteger("S"); }, "Invalid data type for 'S'"},
        {[&] { reg.ReadBool("B"); }, "Invalid data type for 'B'"},
        {[&] { reg.ReadString("I"); }, "Invalid data type for 'I'"},
        {[&] { reg.ReadString("B"); }, "Invalid data type for 'B'"},
        {[&] { reg.ReadBinaryData("I"); }, "Invalid data type for 'I'"},
        {[&] { reg.ReadBinaryData("E"); }, "Invalid data type for 'E'"},
        {[&] { reg.ReadInteger("Missing"); }, "Failed to get data for 'Missing'"},
        {[&] { reg.ReadString("Missing"); }, "Failed to get data for 'Missing'"},
        {[&] { reg.ReadBinaryData("Missing"); }, "Failed to get data for 'Missing'"},
    };
    for (const Row& r : rows) {
        try {
            r.read();
            // Reached when the read did not throw, which would otherwise let the row pass
            // unnoticed.
            ADD_FAILURE() << "no error, expected " << r.message;
        } catch (const ERegistryError& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
}

TEST_F(Hive, OpeningWithoutCreatingLeavesTheHiveAlone) {
    TRegistry reg(hive);
    EXPECT_FALSE(reg.OpenKey("\\A\\B", false));
    EXPECT_FALSE(reg.KeyExists("\\A"));
    // A failed open selects no key, and closing after it saves nothing, so no file comes into
    // being.
    EXPECT_EQ(reg.CurrentPath(), "");
    reg.CloseKey();
    EXPECT_FALSE(std::filesystem::exists(hive));

    // Creating a key is a change worth saving even without a value in it.
    ASSERT_TRUE(reg.OpenKey("\\A\\B", true));
    reg.CloseKey();
    EXPECT_THAT(ReadBytes(hive), EndsWith("\n[\\A\\B]\n"));
    TRegistry again(hive);
    // "\A" has no line in the file and exists just because "\A\B" does; the lookup also ignores
    // case.
    EXPECT_TRUE(again.KeyExists("\\a"));
    EXPECT_TRUE(again.KeyExists("\\a\\b"));
}

// Two accessors (two program instances) that save one after the other: each
// save applies its own writes to the hive as it is then.
TEST_F(Hive, SaveKeepsWhatAnotherAccessorSavedMeanwhile) {
    {
        TRegistry reg(hive);
        reg.OpenKey("\\K", true);
        reg.WriteInteger("Old", 1);
    }  // the destructor applies the writes
    TRegistry first(hive);
    // The first accessor reads the hive here, before the second one saves, so it holds an outdated
    // copy when its own save comes.
    ASSERT_TRUE(first.OpenKey("\\K", false));
    {
        TRegistry second(hive);
        second.OpenKey("\\K", true);
        second.WriteInteger("FromSecond", 2);
        second.WriteInteger("Both", 2);
        second.CloseKey();
    }
    first.WriteInteger("FromFirst", 1);
    first.WriteInteger("Both", 1);
    // Writing out the outdated copy would lose "FromSecond". The save instead puts its two writes
    // onto the current file, which gives Old 1, FromSecond 2, FromFirst 1 and Both 1.
    first.CloseKey();

    TRegistry check(hive);
    ASSERT_TRUE(check.OpenKey("\\K", false));
    EXPECT_EQ(check.ReadInteger("Old"), 1);
    EXPECT_EQ(check.ReadInteger("FromSecond"), 2);
    EXPECT_EQ(check.ReadInteger("FromFirst"), 1);
    EXPECT_EQ(check.ReadInteger("Both"), 1);  // the later save wins
}

TEST_F(Hive, EveryFaultIsNamedWithItsLine) {
    struct Row {
        const char* fault;
        std::string text;
        int line;
    };
    const Row rows[] = {
        {"unterminated text", "[\\K]\n\"A\"=\"abc\n", 2},
        {"unknown type", "[\\K]\n\"A\"=qword:1\n", 2},
        {"dword out of range", "\n\n[\\K]\n\"A\"=dword:4294967296\n", 4},
        {"dword not a number", "[\\K]\n\"A\"=dword:12a\n", 2},
        {"empty hex byte", "[\\K]\n\"A\"=hex:1,,2\n", 2},
        {"stray line", "[\\K]\nhello\n", 2},
        {"unknown escape", "[\\K]\n\"A\"=\"a\\qb\"\n", 2},
        {"text after the value", "[\\K]\n\"A\"=dword:1 2\n", 2},
        {"missing =", "[\\K]\n\"A\" dword:1\n", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fault);
        const THiveText text = ParseHiveText(r.text);
        ASSERT_EQ(text.Dropped.size(), 1u);
        EXPECT_EQ(text.Dropped[0].Line, r.line);
        EXPECT_FALSE(text.Dropped[0].Reason.empty());
        ASSERT_EQ(text.Data.size(), 1u);  // the key stays, without the value
        EXPECT_EQ(text.Data[0].Path, "K");
        EXPECT_TRUE(text.Data[0].Values.empty());
    }
}

// What a user meets after a hand edit gone wrong or a line cut short: every
// line that reads survives the load and the save that repairs the hive; the
// notice names exactly the lines left out and the copy of the damaged file.
TEST_F(Hive, DamagedHiveKeepsEveryLineThatReads) {
    struct TDropped {
        int line;
        std::string text;
    };
    struct Row {
        const char* fault;
        std::string text;
        std::vector<TDropped> dropped;
    };
    // 18 bytes with a NUL among them, hence the explicit length. The newline in the middle makes
    // two lines of it, so both 3 and 4 are dropped.
    const std::string garbage("\"S\"=\"ab\x00\xff\"\x1b\x01\n\x7f\xc3(\"\n", 18);
    const Row rows[] = {
        {"a bad line between good ones",
         "[\\K]\n\"A\"=dword:1\n\"B\"=qword:2\n\"C\"=\"c\"\n[\\L]\n\"D\"=hex:01\n",
         {{3, "\"B\"=qword:2"}}},
        {"a cut last line", "[\\K]\n\"A\"=dword:1\n\"C\"=\"c\"\n[\\L]\n\"D\"=hex:01\n\"B\"=\"Děl", {{6, "\"B\"=\"Děl"}}},
        {"a bad key line",
         "[\\K]\n\"A\"=dword:1\n\"C\"=\"c\"\n[\\M\n\"B\"=dword:2\n\n\"B2\"=dword:3\n[\\L]\n\"D\"=hex:01\n",
         {{4, "[\\M"}, {5, "\"B\"=dword:2"}, {7, "\"B2\"=dword:3"}}},
        {"binary garbage in one value",
         "[\\K]\r\n\"A\"=dword:1\r\n" + garbage + "\"C\"=\"c\"\r\n[\\L]\r\n\"D\"=hex:01\r\n",
         {{3, "\"S\"=\"ab\uFFFD\uFFFD\"\uFFFD\uFFFD"}, {4, "\uFFFD\uFFFD(\""}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fault);
        // A folder per case keeps the copies apart: the names and counts checked below start from
        // nothing each time.
        test::TTempDir d;
        const std::filesystem::path h = d / "registry.hive";
        WriteBytes(h, r.text);
        std::vector<THiveDamage> notices;
        SetHiveDamageNotify([&](const THiveDamage& damage) { notices.push_back(damage); });

        // Checks the surviving lines and is used before the repair, by a second reader and after
        // the repair. It leaves "\L" as the open key, so the callers go back to "\K" before they
        // continue.
        const auto expectGood = [](TRegistry& reg) {
            ASSERT_TRUE(reg.OpenKey("\\K", false));
            EXPECT_EQ(reg.ReadInteger("A"), 1);
            EXPECT_EQ(reg.ReadString("C"), "c");
            EXPECT_FALSE(reg.ValueExists("B"));
            EXPECT_FALSE(reg.ValueExists("B2"));
            EXPECT_FALSE(reg.ValueExists("S"));
            ASSERT_TRUE(reg.OpenKey("\\L", false));
            EXPECT_EQ(reg.ReadBinaryData("D"), "\x01");
            EXPECT_FALSE(reg.KeyExists("\\M"));
        };
        TRegistry reg(h);
        expectGood(reg);
        ASSERT_TRUE(reg.Damage());
        const THiveDamage& damage = *reg.Damage();
        EXPECT_EQ(damage.KeptAs, d / "registry.hive.bad");
        EXPECT_FALSE(damage.Repaired);
        ASSERT_EQ(damage.Dropped.size(), r.dropped.size());
        const std::string message = damage.Message();
        for (std::size_t k = 0; k < r.dropped.size(); ++k) {
            EXPECT_EQ(damage.Dropped[k].Line, r.dropped[k].line);
            EXPECT_EQ(damage.Dropped[k].Text, r.dropped[k].text);
            EXPECT_THAT(message, HasSubstr("řádek " + std::to_string(r.dropped[k].line) + ": " + r.dropped[k].text + " ("));
        }
        // The loop above shows that each dropped line is in the message; counting the entries
        // shows that nothing else is.
        std::size_t listed = 0;
        for (std::size_t at = message.find("\n  řádek "); at != std::string::npos; at = message.find("\n  řádek ", at + 1))
            ++listed;
        EXPECT_EQ(listed, r.dropped.size());
        EXPECT_THAT(message, HasSubstr((d / "registry.hive.bad").string()));
        EXPECT_EQ(ReadBytes(h), r.text);  // reading does not rewrite the hive
        EXPECT_EQ(ReadBytes(d / "registry.hive.bad"), r.text);

        // A second reader finds the same damage: it is told once.
        TRegistry second(h);
        expectGood(second);
        EXPECT_TRUE(second.Damage());
        EXPECT_EQ(notices.size(), 1u);

        // The next save writes the hive back from the lines that read.
        reg.OpenKey("\\K", false);
        reg.WriteString("New", "n");
        reg.CloseKey();
        ASSERT_TRUE(reg.Damage());
        EXPECT_TRUE(reg.Damage()->Repaired);
        EXPECT_THAT(reg.Damage()->Message(), HasSubstr("byl zapsán znovu"));
        EXPECT_EQ(ReadBytes(d / "registry.hive.bad"), r.text);
        // The save met the same damaged bytes again and must not have made a second copy of them.
        EXPECT_EQ(CountFiles(d.Path(), "registry.hive.bad"), 1);
        TRegistry after(h);
        expectGood(after);
        after.OpenKey("\\K", false);
        EXPECT_EQ(after.ReadString("New"), "n");
        EXPECT_FALSE(after.Damage());
        EXPECT_EQ(notices.size(), 1u);
    }
}

TEST_F(Hive, EveryDifferentDamagedHiveGetsItsOwnCopyAndNotice) {
    int notices = 0;
    SetHiveDamageNotify([&](const THiveDamage&) { ++notices; });
    WriteBytes(hive, "junk 1\n");
    EXPECT_TRUE(Damaged());
    EXPECT_TRUE(Damaged());  // the same damage again: no new copy, no new notice
    WriteBytes(hive, "junk 2\n");
    EXPECT_TRUE(Damaged());
    // Going back to the first bytes needs no new copy but is told again, so the end result is
    // three notices for two copies.
    WriteBytes(hive, "junk 1\n");  // these bytes were copied before
    EXPECT_TRUE(Damaged());
    EXPECT_EQ(ReadBytes(dir / "registry.hive.bad"), "junk 1\n");
    EXPECT_EQ(ReadBytes(dir / "registry.hive.bad1"), "junk 2\n");
    EXPECT_EQ(CountFiles(dir.Path(), "registry.hive.bad"), 2);
    EXPECT_EQ(notices, 3);

    // RepairHive returns what it repaired, and an empty result when the hive has no damage, as the
    // second call below shows. KeptAs names the existing copy with the same bytes.
    const std::optional<THiveDamage> repaired = RepairHive(hive);
    ASSERT_TRUE(repaired);
    EXPECT_TRUE(repaired->Repaired);
    EXPECT_EQ(repaired->KeptAs, dir / "registry.hive.bad");
    EXPECT_FALSE(Damaged());
    EXPECT_FALSE(RepairHive(hive));
    EXPECT_EQ(notices, 3);  // the caller of RepairHive tells the user
    WriteBytes(hive, "junk 1\n");  // damaged again after the repair: news
    EXPECT_TRUE(Damaged());
    EXPECT_EQ(notices, 4);
}

// The frame run's accessor: it reads what it can and writes nothing at all.
TEST_F(Hive, AccessorThatLeavesDamageAloneNeitherCopiesNorSaves) {
    const std::string text = "[\\K]\n\"A\"=dword:1\n\"B\"=\"cut";
    WriteBytes(hive, text);
    int notices = 0;
    SetHiveDamageNotify([&](const THiveDamage&) { ++notices; });
    TRegistry reg(hive, TRegistry::TOnDamage::LeaveAlone);
    ASSERT_TRUE(reg.OpenKey("\\K", false));
    EXPECT_EQ(reg.ReadInteger("A"), 1);
    ASSERT_TRUE(reg.Damage());
    EXPECT_TRUE(reg.Damage()->KeptAs.empty());
    reg.WriteInteger("C", 3);
    // The write itself is accepted; the refusal comes with the save, and it is an error rather
    // than a silent loss of "C".
    try {
        reg.CloseKey();
        ADD_FAILURE() << "no error";
    } catch (const ERegistryError& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'C'");
    }
    EXPECT_EQ(ReadBytes(hive), text);
    EXPECT_EQ(CountFiles(dir.Path(), "registry.hive.bad"), 0);
    EXPECT_EQ(notices, 0);
}

TEST_F(Hive, DamageFoundWhileSavingIsKeptAsideAndTheSaveGoesOn) {
    WriteBytes(hive, "[\\K]\n\"A\"=dword:1\n\"Z\"=dword:26\n");
    TRegistry reg(hive);
    // This read sees a good hive in which "A" is 1, so the damage can come to light no earlier
    // than during the save.
    ASSERT_TRUE(reg.OpenKey("\\K", false));
    WriteBytes(hive, "[\\K]\n\"A\"=dword:\n\"Z\"=dword:26\n");  // spoilt by hand while the accessor is open
    reg.WriteInteger("B", 2);
    reg.CloseKey();
    ASSERT_TRUE(reg.Damage());
    EXPECT_TRUE(reg.Damage()->Repaired);
    EXPECT_EQ(ReadBytes(dir / "registry.hive.bad"), "[\\K]\n\"A\"=dword:\n\"Z\"=dword:26\n");
    TRegistry check(hive);
    ASSERT_TRUE(check.OpenKey("\\K", false));
    EXPECT_EQ(check.ReadInteger("B"), 2);
    EXPECT_EQ(check.ReadInteger("Z"), 26);
    // The value "A" that the accessor had read earlier is not used to fill the gap: the save
    // starts from the lines of the file that still parse.
    EXPECT_FALSE(check.ValueExists("A"));
}

TEST_F(Hive, HiveThatCannotBeReadFailsWithTheCause) {
    // The message of the exception stays general and names the value; the reason, here a folder in
    // place of a file, is carried in Cause.
    std::filesystem::create_directories(hive);  // a folder where the file should be
    TRegistry reg(hive);
    try {
        reg.ReadInteger("X");
        ADD_FAILURE() << "no error";
    } catch (const ERegistryError& e) {
        EXPECT_STREQ(e.what(), "Failed to get data for 'X'");
        EXPECT_THAT(e.Cause, HasSubstr("Soubor " + hive.string() + " není obyčejný soubor, ale složka"));
    }
    try {
        // With an unreadable hive the write fails at once; there is no need to wait for CloseKey.
        reg.WriteInteger("X", 1);
        ADD_FAILURE() << "no error";
    } catch (const ERegistryError& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'X'");
    }

    // A hive that can be read but not saved (its lock file cannot be made):
    // the save fails and names the first value written.
    std::filesystem::create_directories(dir / "other.hive.lock");
    TRegistry blocked(dir / "other.hive");
    blocked.OpenKey("\\K", true);
    blocked.WriteString("First", "a");
    blocked.WriteString("Second", "b");
    try {
        blocked.CloseKey();
        ADD_FAILURE() << "no error";
    } catch (const ERegistryError& e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'First'");
        EXPECT_FALSE(e.Cause.empty());
    }
}

// A named pipe where the hive should be is refused at once: reading it would
// wait for a writer that never comes, with no window on the screen.
TEST_F(Hive, NamedPipeInPlaceOfTheHiveIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(hive.c_str(), 0600), 0);
    // Runs in another thread so that a read stuck on the pipe shows up as a timeout. The cause is
    // returned as a text and compared in the test thread.
    auto read = std::async(std::launch::async, [&] {
        TRegistry reg(hive);
        try {
            reg.ReadInteger("X");
        } catch (const ERegistryError& e) {
            return e.Cause;
        }
        return std::string("read");
    });
    // Opening the pipe for writing and closing it again lets a stuck reader see the end of the
    // file. Without that, read.get() below would wait forever.
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the read waits on the pipe";
        ::close(::open(hive.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_THAT(read.get(), HasSubstr("Soubor " + hive.string() + " není obyčejný soubor, ale pojmenovaná roura"));
}

// A byte-order mark is no damage; a text that the program would get cut (at
// a NUL) or changed (bytes that are not UTF-8) is refused and named.
TEST_F(Hive, ByteOrderMarkIsReadTextsThatWouldChangeAreRefused) {
    // The letter after \xE8 is written as \x61 because a plain "a" would be taken as a further
    // digit of the escape. The NUL is spelled in the hive's own escape form, so the file itself
    // contains no zero byte.
    WriteBytes(hive, std::string("\xEF\xBB\xBF[\\K]\n\"Dobry\"=\"žluťoučký\"\n\"Latin\"=\"\xE8\x61j\"\n"
                                 "\"Nula\"=\"a\\x00b\"\n\"Pul\"=\"\xC5\"\n\"Prebytek\"=\"\xC0\xAF\"\n"));
    TRegistry reg(hive);
    ASSERT_TRUE(reg.OpenKey("\\K", false));
    // Lines with such texts are well formed and stay in the hive; the error comes when a value
    // like this is read as a string.
    EXPECT_FALSE(reg.Damage().has_value());
    EXPECT_EQ(reg.ReadString("Dobry"), "žluťoučký");
    // "Pul" holds the first byte of a two-byte letter without its second.
    const struct {
        const char* name;
        const char* cause;
    } refused[] = {
        {"Latin", "není platný text v kódování UTF-8"},
        {"Nula", "obsahuje znak NUL"},
        {"Pul", "není platný text v kódování UTF-8"},
        {"Prebytek", "není platný text v kódování UTF-8"},  // an overlong "/"
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        try {
            reg.ReadString(r.name);
            ADD_FAILURE() << "read";
        } catch (const ERegistryError& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to get data for '" + std::string(r.name) + "'");
            EXPECT_THAT(e.Cause, HasSubstr(r.cause));
        }
    }
}

// A writer killed after the next hive is written but before it replaces the
// old one leaves the old hive whole; the next writer removes the leftover.
TEST_F(Hive, SaveKilledBeforeTheRenameLeavesTheOldHive) {
    {
        TRegistry reg(hive);
        reg.OpenKey("\\K", true);
        reg.WriteInteger("Value", 1);
        reg.CloseKey();
    }
    const std::string old = ReadBytes(hive);
    const int status = InChild([&] {
        // The hook is set in the child process alone, so the saves of this process are not
        // affected. SIGKILL cannot be caught, which means that no destructor or cleanup runs, as
        // in a real crash.
        hive_test::BeforeRename = [] { ::raise(SIGKILL); };
        TRegistry reg(hive);
        reg.OpenKey("\\K", true);
        reg.WriteInteger("Value", 2);
        reg.WriteString("New", "x");
        reg.CloseKey();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(ReadBytes(hive), old);
    // The complete but unused next hive is still there under its temporary name, which also proves
    // that the child got as far as the rename.
    EXPECT_EQ(CountFiles(dir.Path(), "registry.hive.tmp-"), 1);

    TRegistry reg(hive);
    ASSERT_TRUE(reg.OpenKey("\\K", false));
    EXPECT_EQ(reg.ReadInteger("Value"), 1);
    EXPECT_FALSE(reg.ValueExists("New"));
    reg.WriteInteger("Value", 3);
    reg.CloseKey();
    // An ordinary save by another accessor cleared the leftover away.
    EXPECT_EQ(CountFiles(dir.Path(), "registry.hive.tmp-"), 0);
    EXPECT_FALSE(Damaged());
}

// A write that runs out of room (here the file-size limit) fails the save
// with the value's name, and the old hive stays as it was.
TEST_F(Hive, SaveThatCannotBeWrittenLeavesTheOldHive) {
    {
        TRegistry reg(hive);
        reg.OpenKey("\\K", true);
        reg.WriteInteger("Value", 1);
        reg.CloseKey();
    }
    const std::string old = ReadBytes(hive);
    const int status = InChild([&] {
        // By default the signal for exceeding the file-size limit ends the process. Ignored, it
        // lets the write fail with EFBIG, which is error 27 on Linux and is looked for in the
        // cause.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 64 bytes above the size of the old hive. The 100,000 bytes
        // take about 300,000 characters as hex text, so the write must fail. The limit is set in
        // the child because it holds for a whole process.
        const rlimit limit{old.size() + 64, old.size() + 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        TRegistry reg(hive);
        reg.OpenKey("\\K", true);
        reg.WriteBinaryData("Big", std::string(100000, 'x'));
        try {
            reg.CloseKey();
        } catch (const ERegistryError& e) {
            // The child can report just through its exit code: 42 stands for the right message
            // together with the right cause, and 1 for everything else.
            if (std::string(e.what()) == "Failed to set data for 'Big'" && e.Cause.find("27") != std::string::npos)
                ::_exit(42);
        }
        ::_exit(1);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    EXPECT_EQ(ReadBytes(hive), old);
    // A failed save, unlike a killed one, removes its own unfinished file.
    EXPECT_EQ(CountFiles(dir.Path(), "registry.hive.tmp-"), 0);
}

// Two processes saving over and over into one hive, while this one reads it:
// the hive is never torn, and no value written by either is lost.
TEST_F(Hive, TwoProcessesSavingAtOnceLoseNothing) {
    constexpr int kRounds = 120;
    const auto writer = [&](int id) {
        for (int i = 0; i < kRounds; ++i) {
            // Opening the hive anew in each round forces a full read, change and save every time.
            // The "P" names differ between the processes, while both fight over "Last".
            TRegistry reg(hive);
            reg.OpenKey("\\Shared", true);
            reg.WriteInteger("P" + std::to_string(id) + "_" + std::to_string(i), i);
            reg.WriteString("Last", std::to_string(id) + ":" + std::to_string(i));
            reg.CloseKey();
        }
    };
    pid_t pids[2];
    for (int id = 0; id < 2; ++id) {
        pids[id] = ::fork();
        if (pids[id] == 0) {
            int code = 0;
            // No exception may leave this block in the child, or it would unwind into the test
            // framework's copy there. For the same reason the child ends with _exit, which skips
            // exit handlers and static destructors.
            try {
                writer(id + 1);
            } catch (...) {
                code = 1;
            }
            ::_exit(code);
        }
    }
    int reads = 0, running = 2, statuses[2] = {0, 0};
    // Reads as long as a writer is running, so the reads fall between and into the saves. The
    // children are collected without waiting, which keeps the reading going.
    while (running > 0) {
        TRegistry reg(hive);
        reg.KeyExists("\\Shared");
        ASSERT_FALSE(reg.Damage()) << "torn hive seen after " << reads << " reads";
        ++reads;
        for (int id = 0; id < 2; ++id)
            if (pids[id] > 0 && ::waitpid(pids[id], &statuses[id], WNOHANG) == pids[id]) {
                // A zero marks the child as collected, so that it is not waited for a second time.
                pids[id] = 0;
                --running;
            }
    }
    for (int status : statuses) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    TRegistry reg(hive);
    ASSERT_TRUE(reg.OpenKey("\\Shared", false));
    // 2 × 120 = 240 separate values have to be present; one save written over another would leave
    // a gap and make ReadInteger throw.
    for (int id = 1; id <= 2; ++id)
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(reg.ReadInteger("P" + std::to_string(id) + "_" + std::to_string(i)), i);
    // Which process saves last is open, but the rounds of each one come in order, so the final
    // value belongs to round 119 of one of them.
    EXPECT_THAT(reg.ReadString("Last"), ::testing::AnyOf("1:" + std::to_string(kRounds - 1),
                                                         "2:" + std::to_string(kRounds - 1)));
    EXPECT_EQ(CountFiles(dir.Path(), "registry.hive.bad"), 0);
    EXPECT_EQ(CountFiles(dir.Path(), "registry.hive.tmp-"), 0);
}

TEST(HivePath, FollowsXdgConfigHome) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied before the variable is changed, since setenv may invalidate the pointer returned by
    // getenv.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(DefaultHivePath(), "/somewhere/config/poloha/registry.hive");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    ::setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
    // A relative path in the variable is passed over, and the default below the home folder is
    // used instead.
    EXPECT_EQ(DefaultHivePath(), std::filesystem::path(std::getenv("HOME")) / ".config/poloha/registry.hive");
    // Puts the variable back as it was, unset if it was unset, because later tests in this process
    // share the environment.
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace poloha
