/*
 * Gives each test a private temporary working folder and no settings hive, then runs the real
 * program in it. The hooks set before a test route message boxes and questions into the fixture's
 * vectors, so no modal box blocks the run. Start must come before Main or Core, which reach
 * through Program; events move only while a test pumps them.
 */
#include "ui/ProgramFixture.h"

#include <QCoreApplication>
#include <QThread>

#include <fstream>
#include <iterator>
#include <thread>

#include "platform/Registry.h"
#include "ui/Application.h"
#include "ui/Saving.h"
#include "ui/UMainWindow.h"

namespace poloha::test {

void TProgramFixture::SetUp() {
    previousFolder_ = std::filesystem::current_path();
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/poloha-ui-XXXXXX";
    folder_ = ::mkdtemp(tmpl);
    std::filesystem::current_path(folder_);
    std::error_code ec;
    std::filesystem::remove_all(DefaultHivePath().parent_path(), ec);
    // The report file and crash records: a test's start must not offer another's.
    std::filesystem::remove_all(XdgDataHome() / "poloha", ec);
    ui::MessageHook = [this](const std::string& text) { Messages.push_back(text); };
    // A question about a save is collected too, and answered with its last
    // button (not saving): a test that wants another answer sets its own.
    ui::AskHook = [this](const std::string& text, const std::vector<std::string>& buttons) {
        Messages.push_back(text);
        return static_cast<int>(buttons.size()) - 1;
    };
    ui::QuestionHook = [this](const std::string& text, const std::vector<std::string>& buttons) {
        Questions.push_back(text);
        QuestionButtons = buttons;
        return QuestionAnswer;
    };
}

void TProgramFixture::TearDown() {
    // The windows go first, while the hooks that capture this fixture are still set; after
    // CloseProgram this does nothing.
    Program.reset();
    ui::MessageHook = nullptr;
    ui::AskHook = nullptr;
    ui::SaveFileHook = nullptr;
    ui::QuestionHook = nullptr;
    std::filesystem::current_path(previousFolder_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

void TProgramFixture::WriteMethodFile(const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the caller goes on.
    std::ofstream(MethodFile(), std::ios::binary) << bytes;
}

std::string TProgramFixture::MethodFileText() const {
    std::ifstream in(MethodFile(), std::ios::binary);
    // A missing file reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void TProgramFixture::UseSampleMethods() {
    std::filesystem::copy_file(std::filesystem::path(POLOHA_EXAMPLES) / "Options.cfg", MethodFile(),
                               std::filesystem::copy_options::overwrite_existing);
}

ui::TProgram& TProgramFixture::Start(ui::TProgramOptions options) {
    // The new program is built before the assignment destroys an old one, so call CloseProgram
    // before starting again.
    Program = std::make_unique<ui::TProgram>(options);
    Program->Show();
    Pump(std::chrono::milliseconds(20));
    return *Program;
}

void TProgramFixture::CloseProgram() {
    Main().close();
    Program.reset();
}

ui::TMainWindow& TProgramFixture::Main() { return *Program->Forms.MainWindow; }
TCore& TProgramFixture::Core() { return Main().Core(); }

void TProgramFixture::Pump(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    // At least one round runs, even for a time of zero.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
}

bool TProgramFixture::PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds succeeds without
    // processing any events, even with a zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace poloha::test
