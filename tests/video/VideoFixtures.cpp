/*
 * Generates deterministic eye videos and the pixels a reader should get back from them.
 * WriteEyeVideo returns the options it rendered with, and ExpectedBgr renders a frame again from
 * those options, so a test compares against a fresh rendering instead of stored images.
 */
#include "video/VideoFixtures.h"

#include <unistd.h>

#include <stdexcept>

namespace poloha::test {

TTempDir::TTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "poloha-video-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so path_ can only be taken from tmpl
    // afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TTempDir::~TTempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

synth::TSynthOptions WriteEyeVideo(const std::string& path, int width, int height, int frames, std::uint32_t seed,
                                   double fps) {
    synth::TSynthOptions o;
    o.Fps = fps;
    o.Width = width;
    o.Height = height;
    o.Frames = frames;
    o.Seed = seed;
    const synth::TSynthEye eye(o);
    synth::TAviWriter avi(path, width, height, o.Fps);
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int f = 0; f < frames; ++f) {
        eye.Render(f, grey.data());
        avi.WriteGreyFrame(grey.data());
    }
    // Without Close the file would lack its index and keep zero frame counts.
    avi.Close();
    return o;
}

std::vector<std::uint8_t> ExpectedBgr(const synth::TSynthOptions& o, int frame) {
    const synth::TSynthEye eye(o);
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(o.Width) * static_cast<std::size_t>(o.Height));
    eye.Render(frame, grey.data());
    std::vector<std::uint8_t> bgr(grey.size() * 3);
    for (std::size_t i = 0; i < grey.size(); ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = grey[i];
    return bgr;
}

bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        // The condition is tested before the deadline, so even a timeout of 0 evaluates it once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace poloha::test
