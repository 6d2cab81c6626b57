/*
 * Writes grey frames as an uncompressed 24-bit AVI file. The constructor writes the headers with
 * zeros where sizes and frame counts are not yet known, WriteGreyFrame appends one chunk per call
 * and remembers its offset, and Close turns those offsets into the index and fills in the zeros.
 * Close must be called for a complete file, since the destructor merely releases the handle. A
 * write error found in the constructor or in WriteGreyFrame closes the file, after which further
 * frames are refused.
 */
#include "tools/AviWriter.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace poloha::synth {

namespace {

constexpr std::uint32_t AvifHasIndex = 0x10;
constexpr std::uint32_t AviifKeyframe = 0x10;
constexpr std::int64_t SizeLimit = 0x7FFF0000;  // below 2 GiB, headers and index included

// Offsets of the fields patched when the file is closed.
constexpr long RiffSizeAt = 4;
// 32 bytes of RIFF, list and chunk headers precede the avih data, and this is its fifth 32-bit
// field: 32 + 16 = 48. Adding or moving a header field means recomputing these offsets.
constexpr long TotalFramesAt = 48;   // avih.dwTotalFrames
constexpr long StreamLengthAt = 140; // strh.dwLength

}  // namespace

std::int64_t TAviWriter::FrameBytes(int width, int height) {
    // Rows are padded to a multiple of 4 bytes, as DIBs require: width 5 gives 15 bytes, stored as
    // 16. Frame chunks therefore have an even length and need no RIFF pad byte.
    const std::int64_t row = (static_cast<std::int64_t>(width) * 3 + 3) / 4 * 4;
    return row * height;
}

std::int64_t TAviWriter::MaxFrames(int width, int height) {
    // Each frame costs its pixels, an 8-byte chunk header and a 16-byte index entry. At 128 x 96
    // that is 36864 + 24 = 36888 bytes, so 58214 frames fit.
    return SizeLimit / (FrameBytes(width, height) + 8 + 16);
}

TAviWriter::TAviWriter(const std::filesystem::path& path, int width, int height, double fps)
    : path_(path), width_(width), height_(height) {
    // The upper bound keeps the 32-bit arithmetic below from overflowing: 16384 x 16384 takes
    // 805306368 bytes. It also lets both sizes fit the 16-bit rcFrame fields.
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
        throw std::runtime_error("invalid frame size " + std::to_string(width) + " x " + std::to_string(height));
    // Written as a negated range so that NaN is rejected too.
    if (!(fps > 0 && fps <= 1000)) throw std::runtime_error("invalid frame rate");
    rowBytes_ = static_cast<std::uint32_t>((width * 3 + 3) / 4 * 4);
    frameBytes_ = rowBytes_ * static_cast<std::uint32_t>(height);
    // The padding bytes are zeroed here once; WriteGreyFrame overwrites just the pixel part of the
    // row.
    row_.resize(rowBytes_, 0);

    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));

    // Three decimals of the rate survive: 29.97 is stored as 29970 / 1000.
    const std::uint32_t rate = static_cast<std::uint32_t>(std::lround(fps * 1000)), scale = 1000;
    PutTag("RIFF");
    Put32(0);  // patched
    PutTag("AVI ");
    PutTag("LIST");
    // Size of the hdrl list: its tag, then the avih chunk, the strl list header and tag, and the
    // strh and strf chunks, 192 bytes in all.
    Put32(4 + 8 + 56 + 8 + 4 + 8 + 56 + 8 + 40);
    PutTag("hdrl");
    PutTag("avih");
    Put32(56);
    Put32(static_cast<std::uint32_t>(std::lround(1e6 / fps)));                      // dwMicroSecPerFrame
    // Capped because large, fast videos exceed 32 bits, and converting such a double would be
    // undefined.
    Put32(static_cast<std::uint32_t>(std::min<double>(frameBytes_ * fps, 4e9)));   // dwMaxBytesPerSec
    Put32(0);                                                                      // dwPaddingGranularity
    Put32(AvifHasIndex);                                                           // dwFlags
    Put32(0);                                                                      // dwTotalFrames, patched
    Put32(0);                                                                      // dwInitialFrames
    Put32(1);                                                                      // dwStreams
    Put32(frameBytes_ + 8);                                                        // dwSuggestedBufferSize
    Put32(static_cast<std::uint32_t>(width));
    Put32(static_cast<std::uint32_t>(height));
    for (int i = 0; i < 4; ++i) Put32(0);
    PutTag("LIST");
    Put32(4 + 8 + 56 + 8 + 40);
    PutTag("strl");
    PutTag("strh");
    Put32(56);
    PutTag("vids");
    PutTag("DIB ");
    Put32(0);                  // dwFlags
    Put32(0);                  // wPriority, wLanguage
    Put32(0);                  // dwInitialFrames
    Put32(scale);              // dwScale
    Put32(rate);               // dwRate: frames per second = rate / scale
    Put32(0);                  // dwStart
    Put32(0);                  // dwLength, patched
    Put32(frameBytes_ + 8);    // dwSuggestedBufferSize
    Put32(0xFFFFFFFFu);        // dwQuality: default
    Put32(0);                  // dwSampleSize: one frame per chunk
    Put32(0);                  // rcFrame left, top (16 bits each)
    Put32(static_cast<std::uint32_t>(width) | static_cast<std::uint32_t>(height) << 16);  // right, bottom
    PutTag("strf");
    Put32(40);
    Put32(40);                                  // biSize
    Put32(static_cast<std::uint32_t>(width));   // biWidth
    Put32(static_cast<std::uint32_t>(height));  // biHeight > 0: bottom-up rows
    Put32(1 | 24u << 16);                       // biPlanes, biBitCount
    Put32(0);                                   // biCompression: BI_RGB
    Put32(frameBytes_);                         // biSizeImage
    Put32(0);
    Put32(0);
    Put32(0);
    Put32(0);
    PutTag("LIST");
    Put32(0);  // patched
    // Position of the "movi" tag, right after the size field. Index offsets count from here, and
    // Close finds the size field 4 bytes before it.
    moviStart_ = std::ftell(file_);
    PutTag("movi");
    // The destructor does not run when a constructor throws, so Fail has to close the file itself.
    if (std::ferror(file_)) Fail("write");
}

TAviWriter::~TAviWriter() {
    if (file_ != nullptr) std::fclose(file_);
}

void TAviWriter::WriteGreyFrame(const std::uint8_t* grey) {
    if (file_ == nullptr) throw std::runtime_error("the AVI file is closed");
    // Checked before anything is written, so a refused frame leaves the file intact and Close can
    // still finish it.
    if (static_cast<std::int64_t>(frames_) + 1 > MaxFrames(width_, height_))
        throw std::runtime_error("too many frames for an AVI file of this frame size (at most " +
                                 std::to_string(MaxFrames(width_, height_)) + ")");
    // Taken before the chunk header is written; the first frame gets offset 4, just past the
    // "movi" tag.
    offsets_.push_back(static_cast<std::uint32_t>(std::ftell(file_) - moviStart_));
    PutTag("00db");
    Put32(frameBytes_);
    for (int y = 0; y < height_; ++y) {
        // Source rows are tightly packed and written in the order given, so row 0 of grey becomes
        // the bottom of the picture.
        const std::uint8_t* src = grey + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
        for (int x = 0; x < width_; ++x) row_[3 * x] = row_[3 * x + 1] = row_[3 * x + 2] = src[x];
        std::fwrite(row_.data(), 1, rowBytes_, file_);
    }
    if (std::ferror(file_)) Fail("write");
    ++frames_;
}

void TAviWriter::Close() {
    // A second call, or one after a failed write, does nothing.
    if (file_ == nullptr) return;
    // Must be read before the index is appended, because the index lies outside the movi list.
    const long moviEnd = std::ftell(file_);
    PutTag("idx1");
    Put32(static_cast<std::uint32_t>(16 * offsets_.size()));
    for (std::uint32_t off : offsets_) {
        PutTag("00db");
        Put32(AviifKeyframe);
        Put32(off);
        Put32(frameBytes_);
    }
    const long end = std::ftell(file_);
    // A RIFF size leaves out the tag and the size field themselves, hence the 8.
    Patch32(RiffSizeAt, static_cast<std::uint32_t>(end - 8));
    Patch32(moviStart_ - 4, static_cast<std::uint32_t>(moviEnd - moviStart_));
    Patch32(TotalFramesAt, frames_);
    Patch32(StreamLengthAt, frames_);
    // The stream's error flag is sticky, so one test covers all the writes above. fclose is tested
    // separately because flushing buffered data can still fail.
    const bool bad = std::ferror(file_) != 0;
    const bool closeFailed = std::fclose(file_) != 0;
    // Cleared before the throw so that the destructor does not close the handle twice.
    file_ = nullptr;
    if (bad || closeFailed) throw std::runtime_error("cannot write " + path_.string());
}

void TAviWriter::Put32(std::uint32_t v) {
    // Bytes are split out by hand, giving little-endian fields on any host.
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, file_);
}

void TAviWriter::PutTag(const char* tag) { std::fwrite(tag, 1, 4, file_); }

void TAviWriter::Patch32(long offset, std::uint32_t v) {
    std::fseek(file_, offset, SEEK_SET);
    Put32(v);
    // Returns to the end so that a later write appends instead of overwriting the headers.
    std::fseek(file_, 0, SEEK_END);
}

void TAviWriter::Fail(const std::string& what) {
    // Saved first, since fclose may change errno.
    const int err = errno;
    std::fclose(file_);
    file_ = nullptr;
    throw std::runtime_error("cannot " + what + " " + path_.string() + ": " + std::strerror(err));
}

}  // namespace poloha::synth
