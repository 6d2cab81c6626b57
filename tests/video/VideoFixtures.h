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

// ThreadSanitizer suppressions for GLib, GStreamer and the plugins the test
// graphs load, for a test program's __tsan_default_suppressions. These
// libraries are not built with the sanitizer: they hand memory between their
// threads under GLib's futex-based locks and atomics, which it cannot see, so
// the memory functions they call themselves (free, strlen, memcpy inside
// GStreamer and its plugins) look like races with each other.
// called_from_lib ignores only the accesses of interceptors called directly
// from those libraries; our own code's reads and writes, and every lock
// (pthread, GLib's included), are still checked.
#define POLOHA_TSAN_GSTREAMER_SUPPRESSIONS          \
    "called_from_lib:libglib-2.0.so\n"              \
    "called_from_lib:libgobject-2.0.so\n"           \
    "called_from_lib:liborc-0.4.so\n"               \
    "called_from_lib:libgstreamer-1.0.so\n"         \
    "called_from_lib:libgstbase-1.0.so\n"           \
    "called_from_lib:libgstvideo-1.0.so\n"          \
    "called_from_lib:libgstapp-1.0.so\n"            \
    "called_from_lib:libgstriff-1.0.so\n"           \
    "called_from_lib:libgstpbutils-1.0.so\n"        \
    "called_from_lib:/libgstcoreelements.so\n"      \
    "called_from_lib:/libgstvideotestsrc.so\n"      \
    "called_from_lib:/libgstvideoconvertscale.so\n" \
    "called_from_lib:/libgstvideocrop.so\n"         \
    "called_from_lib:/libgstvideofilter.so\n"       \
    "called_from_lib:/libgstapp.so\n"               \
    "called_from_lib:/libgstavi.so\n"               \
    "called_from_lib:/libgstplayback.so\n"          \
    "called_from_lib:/libgsttypefindfunctions.so\n"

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
synth::TSynthOptions WriteEyeVideo(const std::string& path, int width, int height, int frames, std::uint32_t seed = 3);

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
