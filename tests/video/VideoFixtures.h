// Fixtures of the video tests: generated AVI files in a temporary folder, a
// frame sink that keeps what it is given, and a host that records what the
// video source asks of the desktop program.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/AviWriter.h"
#include "tools/SynthEye.h"
#include "video/MediaGraph.h"
#include "video/UOptions.h"

namespace poloha::test {

// A folder removed with everything in it at the end of the test.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Writes a generated eye video; returns its options.
synth::TSynthOptions WriteEyeVideo(const std::string& path, int width, int height, int frames, std::uint32_t seed = 3,
                                   double fps = 30.0);

// The frame the engine should receive for frame f of the generated video:
// BGR, rows without padding, image row 0 (the bottom of the picture) first.
std::vector<std::uint8_t> ExpectedBgr(const synth::TSynthOptions& o, int frame);

struct TFrameCopy {
    std::int64_t Index;
    int Width, Height;
    std::vector<std::uint8_t> Bgr;
};

class TCollectingSink : public IFrameSink {
public:
    void Frame(std::int64_t index, double, const std::uint8_t* bgr, std::int32_t length, int width,
               int height) override {
        std::lock_guard lock(mutex_);
        frames_.push_back({index, width, height, std::vector<std::uint8_t>(bgr, bgr + length)});
    }
    std::vector<TFrameCopy> Frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }

private:
    std::mutex mutex_;
    std::vector<TFrameCopy> frames_;
};

class TRecordingHost : public IVideoHost {
public:
    void ShowWaitWindow() override { ++waitShown; }
    void CloseWaitWindow() override { ++waitClosed; }
    void ProcessPendingEvents() override {
        ++pumped;
        if (onPump) onPump();
    }
    void ShowMessage(const std::string& text) override {
        std::lock_guard lock(mutex);
        messages.push_back(text);
    }
    void SetPreviewOuterSize(int w, int h) override {
        previewWidth = w;
        previewHeight = h;
    }
    void ApplyShowPreview() override { ++previewApplied; }
    void MediaEventPending() override { ++eventsPending; }

    std::vector<std::string> Messages() {
        std::lock_guard lock(mutex);
        return messages;
    }

    std::function<void()> onPump;  // what the UI's event loop does meanwhile
    std::atomic<int> waitShown{0}, waitClosed{0}, pumped{0}, previewApplied{0}, eventsPending{0};
    int previewWidth = 0, previewHeight = 0;
    std::mutex mutex;
    std::vector<std::string> messages;
};

// Polls cond every few milliseconds for at most timeoutMs; true when it held.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 10000);

}  // namespace poloha::test
