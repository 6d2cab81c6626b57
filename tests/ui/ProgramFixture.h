// The whole desktop program on the offscreen platform, started in a fresh
// working folder (its own "Options.cfg") with a fresh settings hive. Message
// boxes are collected instead of shown, and questions are answered with the
// button QuestionAnswer names.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Core.h"
#include "ui/Program.h"

namespace poloha::test {

class TProgramFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The working folder and its method file.
    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path MethodFile() const { return folder_ / "Options.cfg"; }
    void WriteMethodFile(const std::string& bytes);
    // The method file's bytes as they are now.
    std::string MethodFileText() const;
    // The sample methods of examples/.
    void UseSampleMethods();

    // Creates the nine windows (the start-up) and shows the main window.
    ui::TProgram& Start(ui::TProgramOptions options = {});
    // Closes the main window as the user does (the closing sequence), then
    // destroys the windows.
    void CloseProgram();

    ui::TMainWindow& Main();
    TCore& Core();

    // Processes the UI thread's events for the given time.
    static void Pump(std::chrono::milliseconds time);
    // Processes events until the condition holds; false after the timeout.
    static bool PumpUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::vector<std::string> Messages;
    std::vector<std::string> Questions;
    std::vector<std::string> QuestionButtons;  // of the last question
    // 1: with the built-in pairs in force, "&Ovládat myš" turns on without the
    // calibration it offers.
    int QuestionAnswer = 1;
    std::unique_ptr<ui::TProgram> Program;

private:
    std::filesystem::path folder_;
    std::filesystem::path previousFolder_;
};

}  // namespace poloha::test
