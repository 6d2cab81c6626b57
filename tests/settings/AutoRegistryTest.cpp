// The settings store: bound variables, the main window's eight settings and
// their start-up, and the serial port devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/UAutoRegistry.h"
#include "settings/SettingsTestSupport.h"

namespace poloha {
namespace {

using test::ReadBytes;
using test::WriteBytes;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The header exactly as the hive file spells it: the backslashes of a key stand single here, while
// those inside a string value are doubled. Tests put it in front of hand-written hives and match
// it in what the store wrote.
const std::string kKeyLine = "[\\Software\\Brennhald\\Detekce polohy Velmira]\n";

// The values as they stand after a first start.
const std::string kDefaults =
    "\"SourceType\"=dword:1\n"
    "\"SourceFilename\"=\"MP2001.avi\"\n"
    "\"ProcessFiltrs\"=dword:1\n"
    "\"ShowPreview\"=dword:0\n"
    "\"ChoosenMethod\"=dword:0\n"
    "\"PreviewOnTop\"=dword:0\n"
    "\"ShowPropertiesWindow\"=dword:1\n"
    "\"ShowHistogram\"=dword:0\n"
    "\"LoopVideo\"=dword:0\n";

// Each test gets its own fixture object, so no hive is carried from one test to the next. The
// fixture only names the hive and does not write it; a test that needs stored values must do that
// first.
class Settings : public ::testing::Test {
protected:
    // Must stay declared before hive, whose initializer uses it; members are initialized in
    // declaration order.
    test::TTempDir dir;
    std::filesystem::path hive = dir / "poloha/registry.hive";
};

// The same nine defaults as kDefaults, seen in the variables instead of the file, so a changed
// default has to be changed in both. EXPECT is used throughout, so one run reports every field
// that differs.
void ExpectDefaults(const TMainSettings& s) {
    EXPECT_TRUE(s.SourceType);
    EXPECT_EQ(s.SourceFilename, "MP2001.avi");
    EXPECT_TRUE(s.ProcessFiltrs);
    EXPECT_FALSE(s.ShowPreview);
    EXPECT_EQ(s.ChoosenMethod, 0);
    EXPECT_FALSE(s.PreviewOnTop);
    EXPECT_TRUE(s.ShowPropertiesWindow);
    EXPECT_FALSE(s.ShowHistogram);
    EXPECT_FALSE(s.LoopVideo);
}

TEST_F(Settings, FirstStartWritesTheDefaults) {
    // With every field off its default, a field that the load failed to assign would show up in
    // ExpectDefaults.
    TMainSettings s{false, "x", false, true, 7, true, false, true, true};  // not the defaults
    {
        // The inner block ends the store's life before the hive is read again below. The store
        // keeps pointers to the fields of s, so s has to be declared outside and outlive it.
        TAutoRegistry store(std::string(kSettingsKey), hive);
        EXPECT_EQ(LoadMainSettings(store, s), "");
        ExpectDefaults(s);
        // EndsWith fixes the order of the values and shows that nothing follows them, while
        // leaving open what the hive has before the key.
        EXPECT_THAT(ReadBytes(hive), EndsWith("\n" + kKeyLine + kDefaults));  // written by the load itself
        ASSERT_EQ(store.Bindings.size(), 9u);
        // Bindings keep the order in which they were made, the same order as in kDefaults, so
        // index 4 is the fifth value.
        EXPECT_EQ(store.Bindings[4].Name, "ChoosenMethod");
        EXPECT_EQ(store.Bindings[4].Kind, TAutoRegistry::kInteger);
        EXPECT_EQ(store.Bindings[4].Variable, &s.ChoosenMethod);
        // Plain assignments, with no call to the store: the destructor picks the new values up
        // through the bound pointers.
        s.ChoosenMethod = 2;
        s.SourceFilename = "C:\\Videa\\oko.avi";
    }  // the store saves on destruction
    const std::string text = ReadBytes(hive);
    // After C++ unescaping, the file is expected to hold C:\\Videa\\oko.avi, with each backslash
    // of the path doubled by the hive format.
    EXPECT_THAT(text, HasSubstr("\"SourceFilename\"=\"C:\\\\Videa\\\\oko.avi\"\n"));
    EXPECT_THAT(text, HasSubstr("\"ChoosenMethod\"=dword:2\n"));
}

TEST_F(Settings, KeyLackingOneValueGetsOnlyThatValue) {
    // All values but ShowPreview are present, and each that can show it differs from its default,
    // so a value replaced by its default would be noticed.
    WriteBytes(hive, kKeyLine +
                         "\"SourceType\"=dword:5\n"
                         "\"SourceFilename\"=\"\"\n"
                         "\"ProcessFiltrs\"=dword:0\n"
                         "\"ChoosenMethod\"=dword:4294967295\n"
                         "\"PreviewOnTop\"=dword:1\n"
                         "\"ShowPropertiesWindow\"=dword:0\n"
                         "\"ShowHistogram\"=dword:1\n"
                         "\"LoopVideo\"=dword:1\n");
    TMainSettings s;
    {
        // Binding and loading are separate calls here, so an error would come out of Load as an
        // exception and not as the message LoadMainSettings returns.
        TAutoRegistry store(std::string(kSettingsKey), hive);
        BindMainSettings(store, s);
        store.Load();
        EXPECT_TRUE(s.SourceType);            // DWORD 5 reads as true
        EXPECT_EQ(s.SourceFilename, "");      // an empty string reads as empty
        EXPECT_FALSE(s.ProcessFiltrs);
        EXPECT_FALSE(s.ShowPreview);          // missing: the default...
        // 4294967295 is 0xFFFFFFFF, which read as a signed 32-bit integer is -1.
        EXPECT_EQ(s.ChoosenMethod, -1);
        EXPECT_TRUE(s.PreviewOnTop);
        EXPECT_FALSE(s.ShowPropertiesWindow);
        EXPECT_TRUE(s.ShowHistogram);
        EXPECT_TRUE(s.LoopVideo);
        // The added value goes to the end of the key, not to its place in binding order.
        // SourceType still reads 5 here, which shows that loading does not rewrite values it could
        // read.
        EXPECT_THAT(ReadBytes(hive), EndsWith("\n" + kKeyLine +
                                              "\"SourceType\"=dword:5\n"  // ...written alone, the rest untouched
                                              "\"SourceFilename\"=\"\"\n"
                                              "\"ProcessFiltrs\"=dword:0\n"
                                              "\"ChoosenMethod\"=dword:4294967295\n"
                                              "\"PreviewOnTop\"=dword:1\n"
                                              "\"ShowPropertiesWindow\"=dword:0\n"
                                              "\"ShowHistogram\"=dword:1\n"
                                              "\"LoopVideo\"=dword:1\n"
                                              "\"ShowPreview\"=dword:0\n"));
    }
    // The save on destruction writes every bound variable. SourceType was loaded from 5 into a
    // bool, so only true is left to store and it becomes 1.
    EXPECT_THAT(ReadBytes(hive), HasSubstr("\"SourceType\"=dword:1\n"));  // written back as 1
}

TEST_F(Settings, ValueOfTheWrongTypeStopsTheLoad) {
    // ShowPreview is text where a DWORD is expected. It stands in the middle on purpose of the
    // checks: three values come before it in binding order, and good values that differ from their
    // defaults come after it.
    const std::string stored = kKeyLine +
                               "\"SourceType\"=dword:0\n"
                               "\"SourceFilename\"=\"a.avi\"\n"
                               "\"ProcessFiltrs\"=dword:0\n"
                               "\"ShowPreview\"=\"yes\"\n"
                               "\"ChoosenMethod\"=dword:2\n"
                               "\"PreviewOnTop\"=dword:1\n";
    WriteBytes(hive, stored);
    TMainSettings s;
    {
        TAutoRegistry store(std::string(kSettingsKey), hive);
        BindMainSettings(store, s);
        // ADD_FAILURE is reached only if Load returns normally, so a load that accepts the text
        // value fails the test instead of passing unnoticed.
        try {
            store.Load();
            ADD_FAILURE() << "no error";
        } catch (const ERegistryError& e) {
            EXPECT_STREQ(e.what(), "Invalid data type for 'ShowPreview'");
        }
        EXPECT_FALSE(s.SourceType);  // read before the failing value
        EXPECT_EQ(s.SourceFilename, "a.avi");
        EXPECT_FALSE(s.ProcessFiltrs);
        EXPECT_FALSE(s.ShowPreview);  // defaults from here on
        // The hive holds 2, but Load threw before reaching this value, so the variable still has
        // the default that binding gave it.
        EXPECT_EQ(s.ChoosenMethod, 0);
        EXPECT_FALSE(s.PreviewOnTop);
        // With the bindings left in place, the destructor would save the half-loaded variables,
        // for example ChoosenMethod 0 over the stored 2.
        store.Bindings.clear();  // nothing to save
    }

    // Start-up goes on past the failing value and tells the user.
    WriteBytes(hive, stored);
    TMainSettings t;
    {
        TAutoRegistry store(std::string(kSettingsKey), hive);
        // Unlike the bare Load above, this call does not throw: it returns the error as text for
        // the user and goes on with the values after the failing one.
        const std::string message = LoadMainSettings(store, t);
        EXPECT_THAT(message, HasSubstr("\nInvalid data type for 'ShowPreview'\n"));
        EXPECT_FALSE(t.SourceType);
        EXPECT_FALSE(t.ShowPreview);       // the default
        EXPECT_EQ(t.ChoosenMethod, 2);     // read after the failure
        EXPECT_TRUE(t.PreviewOnTop);
        EXPECT_TRUE(t.ShowPropertiesWindow);  // missing: written with the default
    }
    // Closing repairs the value and keeps the user's others.
    const std::string text = ReadBytes(hive);
    // One unbroken run of three lines proves that the repaired value kept its place and changed
    // from text to a DWORD, with its neighbours still holding the user's 2 and 1.
    EXPECT_THAT(text, HasSubstr("\"ShowPreview\"=dword:0\n\"ChoosenMethod\"=dword:2\n\"PreviewOnTop\"=dword:1\n"));
}

// The bytes are the IEEE 754 double, lowest byte first. -2.25 is -1.125 x 2^1, or C002000000000000
// in hex, which gives six zero bytes, then 02, then c0. The integer -3 is stored as 2^32 - 3 =
// 4294967293.
TEST_F(Settings, RealIsStoredAsItsEightBytes) {
    double scale = 0, ratio = 0;
    std::int32_t count = 0;
    {
        TAutoRegistry store("\\Software\\Test", hive);
        store.BindReal("Scale", scale, 1.5);
        store.BindInteger("Count", count, -3);
        // Checked before Load: binding itself assigns the default. This is why variables are
        // usable even when a later load fails.
        EXPECT_EQ(scale, 1.5);
        store.Load();
        // Changed after the load wrote 1.5, so the bytes expected below can come only from the
        // save on destruction.
        scale = -2.25;
    }
    EXPECT_THAT(ReadBytes(hive), EndsWith("\n[\\Software\\Test]\n"
                                          "\"Scale\"=hex:00,00,00,00,00,00,02,c0\n"
                                          "\"Count\"=dword:4294967293\n"));
    {
        TAutoRegistry store("\\Software\\Test", hive);
        store.BindReal("Scale", ratio, 0);
        // Binding sets count back to 0, so the -3 seen after Load must have been read from the
        // hive and is not left over from the first block.
        store.BindInteger("Count", count, 0);
        store.Load();
        EXPECT_EQ(ratio, -2.25);
        EXPECT_EQ(count, -3);
        store.Bindings.clear();
    }
    // Only seven bytes, one short of a double. The kind of data is right but the size is not, and
    // the load reports it with the same message as a wrong type.
    WriteBytes(hive, "[\\Software\\Test]\n\"Scale\"=hex:00,00,00,00,00,00,f8\n");
    TAutoRegistry store("\\Software\\Test", hive);
    store.BindReal("Scale", ratio, 4);
    try {
        store.Load();
        ADD_FAILURE() << "no error";
    } catch (const ERegistryError& e) {
        EXPECT_STREQ(e.what(), "Invalid data type for 'Scale'");
    }
    // The failed read leaves the default 4 from BindReal, not the -2.25 that ratio held before.
    EXPECT_EQ(ratio, 4);
    store.Bindings.clear();
}

// One bad line in a hive full of the user's settings: the start-up keeps
// every other value, tells the user which line was left out, and the hive is
// written back without it only when the program saves.
TEST_F(Settings, DamagedHiveAtStartUpKeepsEverythingThatReads) {
    const std::string text = kKeyLine +
                             "\"SourceType\"=dword:0\n"
                             "\"SourceFilename\"=\"moje.avi\"\n"
                             "\"ProcessFiltrs\"=dword:0\n"
                             "\"ShowPreview\"=dword:1\n"
                             "\"ChoosenMethod\"=dword:4\n"
                             "\"PreviewOnTop\"=dword:1\n"
                             "\"ShowPropertiesWindow\"=dword:0\n"
                             "\"ShowHistogram\"=dword:1\n"
                             "\"ShowHistogram2\"=dwrod:1\n"  // the hand edit gone wrong (line 10)
                             "\"LoopVideo\"=dword:1\n"
                             "\n[\\Software\\Brennhald\\Detekce polohy Velmira\\Porty]\n"
                             "\"COM1\"=\"/dev/ttyS0\"\n\"COM2\"=\"/dev/ttyS1\"\n\"COM3\"=\"/dev/ttyUSB0\"\n\"COM4\"=\"/dev/ttyS3\"\n"
                             "\n[\\Software\\Brennhald\\Detekce polohy Velmira\\ErrorReport]\n"
                             "\"ReportServer\"=\"reports.example.cz\"\n"
                             "\n[\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
                             "\"ProxyEnable\"=dword:1\n\"ProxyServer\"=\"proxy:3128\"\n";
    WriteBytes(hive, text);
    // Used for the damaged hive and again for the repaired one. Each expected value differs from
    // its default, so falling back to defaults could not pass.
    const auto expectUsers = [&](const TMainSettings& s) {
        EXPECT_FALSE(s.SourceType);
        EXPECT_EQ(s.SourceFilename, "moje.avi");
        EXPECT_FALSE(s.ProcessFiltrs);
        EXPECT_TRUE(s.ShowPreview);
        EXPECT_EQ(s.ChoosenMethod, 4);
        EXPECT_TRUE(s.PreviewOnTop);
        EXPECT_FALSE(s.ShowPropertiesWindow);
        EXPECT_TRUE(s.ShowHistogram);
        EXPECT_TRUE(s.LoopVideo);
    };
    {
        TMainSettings s;
        TAutoRegistry store(std::string(kSettingsKey), hive);
        const std::string message = LoadMainSettings(store, s);
        expectUsers(s);
        // The message gives the line number ("řádek" is "line") and quotes the line as it stands,
        // followed by an opening bracket. The other two checks look for the path of the .bad copy
        // and for "at the next save".
        EXPECT_THAT(message, HasSubstr("řádek 10: \"ShowHistogram2\"=dwrod:1 ("));
        EXPECT_THAT(message, HasSubstr((dir / "poloha/registry.hive.bad").string()));
        EXPECT_THAT(message, HasSubstr("při příštím uložení"));
        EXPECT_EQ(ReadBytes(hive), text);  // nothing was missing: the load wrote nothing
        // Read from the hive while it is still damaged. The default for port 3 would be
        // /dev/ttyS2, so the user's own device was found.
        EXPECT_EQ(SerialDevicePath(3, hive), "/dev/ttyUSB0");
    }  // the save on close repairs the hive
    // The copy holds the original text byte for byte, with the line that the repaired hive drops,
    // so the user can still recover it.
    EXPECT_EQ(ReadBytes(dir / "poloha/registry.hive.bad"), text);
    const std::string repaired = ReadBytes(hive);
    EXPECT_THAT(repaired, ::testing::Not(HasSubstr("ShowHistogram2")));
    // The store binds nothing in these other keys, so their values survive only if saving carries
    // over the whole hive and not just the bound variables.
    TRegistry reg(hive);
    ASSERT_TRUE(reg.OpenKey(kPortsKey, false));
    EXPECT_EQ(reg.ReadString("COM3"), "/dev/ttyUSB0");
    ASSERT_TRUE(reg.OpenKey("\\Software\\Brennhald\\Detekce polohy Velmira\\ErrorReport", false));
    EXPECT_EQ(reg.ReadString("ReportServer"), "reports.example.cz");
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", false));
    EXPECT_EQ(reg.ReadString("ProxyServer"), "proxy:3128");
    EXPECT_FALSE(reg.Damage());
    TMainSettings again;
    TAutoRegistry store(std::string(kSettingsKey), hive);
    // An empty message on the second start-up means the repair was complete: the user is told
    // about the damage once and not at every start.
    EXPECT_EQ(LoadMainSettings(store, again), "");
    expectUsers(again);
}

TEST_F(Settings, StoreThatCannotBeUsedIsToldAndNeverThrowsFromTheDestructor) {
    // A regular file takes the name of the folder, so no hive can be read or created beneath it.
    WriteBytes(dir / "poloha", "a file where the folder should be");
    TMainSettings s;
    // Declared before the store because OnSaveError captures it by reference and is called from
    // the store's destructor.
    std::vector<std::string> lost;
    {
        TAutoRegistry store(std::string(kSettingsKey), hive);
        store.OnSaveError = [&](const std::string& m) { lost.push_back(m); };
        const std::string message = LoadMainSettings(store, s);
        EXPECT_THAT(message, HasSubstr("Failed to get data for '\\Software\\Brennhald\\Detekce polohy Velmira'"));
        // The defaults come from binding, which needs no hive, so the program can run with an
        // unusable store.
        ExpectDefaults(s);
    }
    // Nine values are bound but only one error is reported: the save gives up at its first
    // failure, and SourceType is bound first.
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0], "Failed to set data for 'SourceType'");
}

TEST_F(Settings, SerialPortsMapToDevicesTheUserCanChange) {
    // No hive exists yet, so the lookup answers with the default, port n being /dev/ttyS(n-1), and
    // also writes all four entries for the user to edit.
    EXPECT_EQ(SerialDevicePath(1, hive), "/dev/ttyS0");
    EXPECT_EQ(SerialDevicePath(4, hive), "/dev/ttyS3");
    EXPECT_THAT(ReadBytes(hive), EndsWith("\n[\\Software\\Brennhald\\Detekce polohy Velmira\\Porty]\n"
                                          "\"COM1\"=\"/dev/ttyS0\"\n"
                                          "\"COM2\"=\"/dev/ttyS1\"\n"
                                          "\"COM3\"=\"/dev/ttyS2\"\n"
                                          "\"COM4\"=\"/dev/ttyS3\"\n"));
    {
        // The key can be opened without creating it because the lookups above have already written
        // it.
        TRegistry reg(hive);
        reg.OpenKey(kPortsKey, false);
        reg.WriteString("COM2", "/dev/ttyUSB0");
        reg.WriteInteger("COM3", 3);
        reg.CloseKey();
    }
    EXPECT_EQ(SerialDevicePath(2, hive), "/dev/ttyUSB0");  // the change is seen without a restart
    EXPECT_EQ(SerialDevicePath(3, hive), "/dev/ttyS2");    // a value of the wrong type: the default
    EXPECT_EQ(SerialDevicePath(1, hive), "/dev/ttyS0");
    // Valid ports are 1 to 4. The numbers just outside throw, whereas a bad stored value only
    // falls back to the default.
    EXPECT_THROW(SerialDevicePath(0, hive), ERangeError);
    EXPECT_THROW(SerialDevicePath(5, hive), ERangeError);

    // Here the hive's parent is a regular file, so the defaults cannot be stored either; the
    // lookup still answers for port 2 without an error.
    test::TTempDir other;
    WriteBytes(other / "file", "x");
    EXPECT_EQ(SerialDevicePath(2, other / "file/registry.hive"), "/dev/ttyS1");  // store unusable
}

}  // namespace
}  // namespace poloha
