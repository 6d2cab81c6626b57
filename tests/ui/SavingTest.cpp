// What the desktop program does so that nothing hangs and nothing is lost:
// a method file another copy saved into meanwhile, a folder that cannot be
// written, a full disk, files that are not plain files, and the program's
// end by a signal while the video waits for a source that never opens. Each
// case with the files as they are before and after.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/UAutoRegistry.h"
#include "engine/CodePage.h"
#include "engine/Engine.h"
#include "platform/Registry.h"
#include "ui/ProgramFixture.h"
#include "ui/Program.h"
#include "ui/Saving.h"
#include "ui/UMainWindow.h"
#include "video/VideoFixtures.h"

namespace poloha {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool IsFifo(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// The test thread without root's right to write where permissions forbid it
// (capabilities belong to the thread): as root a read-only folder would
// otherwise be written all the same. Nothing to drop for an ordinary user.
class TWithoutOverride {
public:
    TWithoutOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct less[2] = {saved_[0], saved_[1]};
        less[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        dropped_ = ::syscall(SYS_capset, &header_, less) == 0;
    }
    ~TWithoutOverride() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

// Answers the next question box with the button of that text, once it is up
// (the real box, on the offscreen platform); keeps its text and buttons.
struct TBoxAnswer {
    std::string Text;
    std::vector<std::string> Buttons;
    std::function<void()> Before;  // runs just before the button is pressed

    void Arm(const std::string& button) {
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            timer->stop();
            timer->deleteLater();
            Text = box->text().toStdString();
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                Buttons.push_back(b->text().toStdString());
                if (b->text().toStdString() == button) chosen = b;
            }
            if (Before) Before();
            if (chosen != nullptr) chosen->click();
        });
        timer->start(10);
    }
};

using SavingFaults = test::TProgramFixture;

// Another copy of the program deleted a method and saved; this copy, closed
// later, asks instead of writing its old methods over that.
TEST_F(SavingFaults, AnotherCopysSaveIsNeverWrittenOverSilently) {
    const std::string ours = "A:\r\nB:\r\n", theirs = "B:\r\n";
    const struct {
        const char* answer;
        int button;
        std::string fileAfter;
        std::string elsewhere;  // the file "Uložit jinam..." writes
    } cases[] = {
        {"Ponechat soubor", 2, theirs, ""},
        {"Přepsat soubor", 1, ours, ""},
        {"Uložit jinam...", 0, theirs, ours},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        WriteMethodFile(ours);
        Start();
        {
            TEngine other;
            other.MethodFilePath = MethodFile();
            other.LoadMethods();
            other.Methods.erase(other.Methods.begin());
            other.SaveMethods();
        }
        ASSERT_EQ(MethodFileText(), theirs);
        std::vector<std::string> asked, buttons;
        ui::AskHook = [&](const std::string& text, const std::vector<std::string>& b) {
            asked.push_back(text);
            buttons = b;
            return c.button;
        };
        ui::SaveFileHook = [&](const std::string&, const fs::path& suggested) {
            EXPECT_EQ(suggested, Folder() / "Options-kopie.cfg");
            return Folder() / "jinam.cfg";
        };
        CloseProgram();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_TRUE(Has(asked[0], "Soubor s metodami " + MethodFile().string() + " se od načtení změnil")) << asked[0];
        EXPECT_EQ(buttons, (std::vector<std::string>{"Uložit jinam...", "Přepsat soubor", "Ponechat soubor"}));
        EXPECT_EQ(MethodFileText(), c.fileAfter);
        EXPECT_EQ(ReadFile(Folder() / "jinam.cfg"), c.elsewhere);
        fs::remove(Folder() / "jinam.cfg");
    }
}

// The folder of the method file cannot be written: the real box names the
// file, the cause and every method not saved; "Zkusit znovu" after the
// folder is writable again saves, and "Uložit jinam..." saves elsewhere.
TEST_F(SavingFaults, ReadOnlyFolderOffersToTryAgainOrSaveElsewhereBeforeTheEnd) {
    for (const std::string answer : {"Zkusit znovu", "Uložit jinam..."}) {
        SCOPED_TRACE(answer);
        WriteMethodFile("A:\r\n");
        Start();
        Core().Methods.push_back(TMetoda{"Nová", {}});  // edited in this run
        ui::AskHook = nullptr;                        // the real question box
        const fs::path elsewhere = Folder().parent_path() / (Folder().filename().string() + "-jinam.cfg");
        ui::SaveFileHook = [&](const std::string&, const fs::path&) { return elsewhere; };
        fs::permissions(Folder(), fs::perms::owner_read | fs::perms::owner_exec);
        TBoxAnswer box;
        if (answer == "Zkusit znovu") box.Before = [&] { fs::permissions(Folder(), fs::perms::owner_all); };
        box.Arm(answer);
        {
            TWithoutOverride notRoot;
            CloseProgram();
        }
        fs::permissions(Folder(), fs::perms::owner_all);
        EXPECT_TRUE(Has(box.Text, "Metody se nepodařilo uložit do souboru " + MethodFile().string() +
                                      ": File access denied (Permission denied)."))
            << box.Text;
        EXPECT_TRUE(Has(box.Text, "Neuloženy zůstaly všechny metody (2): \"A\", \"Nová\".")) << box.Text;
        EXPECT_TRUE(Has(box.Text, "Když metody neuložíte, ztratí se jejich změny")) << box.Text;
        EXPECT_EQ(box.Buttons, (std::vector<std::string>{"Zkusit znovu", "Uložit jinam...", "Ukončit bez uložení"}));
        if (answer == "Zkusit znovu") {
            EXPECT_EQ(MethodFileText(), Utf8ToCp1250("A:\r\nNová:\r\n"));
        } else {
            EXPECT_EQ(MethodFileText(), "A:\r\n");
            EXPECT_EQ(ReadFile(elsewhere), Utf8ToCp1250("A:\r\nNová:\r\n"));
            fs::remove(elsewhere);
        }
    }
}

// A full disk under the settings, the calibration and the methods (a small
// tmpfs): every save says so with the file and what was not saved, and all go
// elsewhere.
TEST_F(SavingFaults, FullDiskNamesTheFileAndTheCauseAndSavesElsewhere) {
    const fs::path disk = DefaultHivePath().parent_path();
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no small tmpfs can be mounted here (" << std::strerror(errno)
                     << "), so the full disk is not tried";
    struct TUnmount {
        fs::path Disk;
        ~TUnmount() { ::umount2(Disk.c_str(), MNT_DETACH); }
    } unmount{disk};
    WriteMethodFile("A:\r\n");
    Start();
    Core().MethodFilePath = disk / "Options.cfg";
    Main().CheckBox1->setChecked(true);  // "Zobrazit náhled": a setting to save
    {
        const int fill = ::open((disk / "vypln").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'x');
        while (::write(fill, block.data(), block.size()) > 0) {
        }
        ::close(fill);
    }
    const std::string hiveBefore = ReadFile(DefaultHivePath());
    std::vector<std::string> asked;
    ui::AskHook = [&](const std::string& text, const std::vector<std::string>&) {
        asked.push_back(text);
        // The calibration is not saved at first; the program's end asks again.
        return asked.size() == 1 ? 2 : 1;  // "Neukládat", then "Uložit jinam..."
    };
    ui::SaveFileHook = [&](const std::string& caption, const fs::path&) {
        return Folder() / (Has(caption, "nastavení")   ? "nastaveni.hive"
                           : Has(caption, "kalibraci") ? "kalibrace.hive"
                                                       : "metody.cfg");
    };
    Main().Button8->click();  // "&Reset": a calibration of no pairs to keep
    ASSERT_EQ(asked.size(), 1u);
    CloseProgram();
    ASSERT_EQ(asked.size(), 4u);
    for (int i : {0, 1}) {
        EXPECT_TRUE(Has(asked[i], "Kalibraci se nepodařilo uložit do souboru " + DefaultHivePath().string())) << asked[i];
        EXPECT_TRUE(Has(asked[i], "No space left on device")) << asked[i];
        EXPECT_TRUE(Has(asked[i], "Neuloženy zůstaly kalibrační páry (0)")) << asked[i];
    }
    EXPECT_TRUE(Has(asked[2], "Nastavení se nepodařilo uložit do souboru " + DefaultHivePath().string() +
                                  ": Failed to set data for 'SourceType' (Disk full (No space left on device)).")) << asked[2];
    EXPECT_TRUE(Has(asked[2], "Neuloženy zůstaly hodnoty \"SourceType\", \"SourceFilename\"")) << asked[2];
    EXPECT_TRUE(Has(asked[3], "Metody se nepodařilo uložit do souboru " + (disk / "Options.cfg").string() +
                                  ": Disk full (No space left on device).")) << asked[3];
    EXPECT_EQ(ReadFile(DefaultHivePath()), hiveBefore);  // whole, as it was
    EXPECT_TRUE(Has(ReadFile(Folder() / "nastaveni.hive"), "\"ShowPreview\"=dword:1\n"));
    EXPECT_TRUE(Has(ReadFile(Folder() / "kalibrace.hive"), "\"PocetParu\"=dword:0\n"));
    EXPECT_EQ(ReadFile(Folder() / "metody.cfg"), "A:\r\n");
}

// A named pipe as the method file, as the hive or as the video: the program
// comes up at once and says which file it refuses; nothing is written over it.
TEST_F(SavingFaults, NamedPipesAreRefusedAtOnceAndNeverWrittenOver) {
    const struct {
        const char* name;
        fs::path pipe;
        bool play;
        std::string atStart, atClose;
    } cases[] = {
        {"method file", MethodFile(), false, "není obyčejný soubor, ale pojmenovaná roura",
         "se nepodařilo přečíst, a proto nebude přepsán"},
        {"hive", DefaultHivePath(), false, "není obyčejný soubor, ale pojmenovaná roura",
         "Nastavení se nepodařilo uložit do souboru " + DefaultHivePath().string()},
        {"video", Folder() / "v.avi", true,
         "není obyčejný soubor, ale pojmenovaná roura, a proto ho nelze přehrát jako video.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path& pipe = c.pipe;
        fs::create_directories(pipe.parent_path());
        fs::remove(pipe);  // the hive of the case before
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        Messages.clear();
        ui::TProgramOptions options;
        if (c.play) {
            options.Video = pipe.string();
            options.Play = true;
        }
        Start(options);
        ASSERT_TRUE(PumpUntil([&] {
            for (const std::string& m : Messages)
                if (Has(m, "Soubor " + pipe.string() + " " + c.atStart)) return true;
            return false;
        }, 10s));
        EXPECT_TRUE(Main().isVisible());
        Messages.clear();
        CloseProgram();
        if (!c.atClose.empty()) {
            ASSERT_FALSE(Messages.empty());
            EXPECT_TRUE(Has(Messages.back(), c.atClose)) << Messages.back();
        }
        EXPECT_TRUE(IsFifo(pipe));
        fs::remove(pipe);
    }
}

// SIGTERM while "Hrát" waits for a camera whose source never opens: the
// program closes at once and saves, as on every other end.
TEST_F(SavingFaults, TerminationSignalWhileTheVideoWaitsForItsSourceClosesAndSaves) {
    const fs::path fifo = Folder() / "kamera";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto camera = std::make_shared<test::TSilentCamera>(fifo.string());
    WriteMethodFile("A:\n");  // LF: the closing writes it anew with CR LF
    ui::TProgramOptions options;
    options.Devices = [camera] {
        return std::make_unique<TFixedDeviceProvider>(std::vector<std::shared_ptr<TCaptureDevice>>{camera});
    };
    Start(options);
    ui::CloseOnTerminationSignals(Program.get());
    struct TRestore {
        ~TRestore() { ui::StopClosingOnTerminationSignals(); }
    } restore;
    Main().CheckBox1->setChecked(true);
    const int stuck = TMediaGraph::StuckStateChanges();
    QTimer::singleShot(300, [] { ::raise(SIGTERM); });
    const auto start = std::chrono::steady_clock::now();
    Main().Button2Click();  // "Hrát"
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(Main().isVisible());
    EXPECT_EQ(MethodFileText(), "A:\r\n");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(std::string(kSettingsKey), false));
    EXPECT_EQ(reg.ReadInteger("ShowPreview"), 1);
    EXPECT_EQ(TMediaGraph::StuckStateChanges(), stuck + 1);
    EXPECT_TRUE(Messages.empty()) << Messages.front();
    Program.reset();
    camera->Release();
    EXPECT_TRUE(PumpUntil([&] { return TMediaGraph::StuckStateChanges() == stuck; }));
}

}  // namespace
}  // namespace poloha
