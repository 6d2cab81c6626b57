// An uncompressed 24-bit AVI (RIFF AVI 1.0): one video stream of BI_RGB
// frames stored bottom-up, rows padded to 4 bytes, with an idx1 index. Every
// player shows the frames upright and every reader gets the pixels exactly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace poloha::synth {

class TAviWriter {
public:
    // Creates the file; fps may be fractional (stored as rate / 1000).
    // Throws std::runtime_error with the cause.
    TAviWriter(const std::filesystem::path& path, int width, int height, double fps);
    ~TAviWriter();
    TAviWriter(const TAviWriter&) = delete;
    TAviWriter& operator=(const TAviWriter&) = delete;

    // Appends one frame given as grey values, picture's bottom row first
    // (image row 0), Width bytes a row; all three channels carry the grey.
    void WriteGreyFrame(const std::uint8_t* grey);

    // Writes the index and the sizes; the file is complete only after this.
    void Close();

    // Bytes of one stored frame (rows padded to 4 bytes).
    static std::int64_t FrameBytes(int width, int height);
    // Frames that fit below the 2 GiB that AVI 1.0 readers handle safely.
    static std::int64_t MaxFrames(int width, int height);

private:
    void Put32(std::uint32_t v);
    void PutTag(const char* tag);
    void Patch32(long offset, std::uint32_t v);
    void Fail(const std::string& what);

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    int width_, height_;
    std::uint32_t rowBytes_;
    std::uint32_t frameBytes_;
    std::uint32_t frames_ = 0;
    long moviStart_ = 0;  // offset of the "movi" tag
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint8_t> row_;
};

}  // namespace poloha::synth
