// Fuzz target for the frame size read from a media-type description. The
// first byte chooses how the rest is used:
//   0: a description as text: the size reads, or the conversion error comes
//      (nothing else);
//   1: a device's caps, built from the bytes (media, formats, and widths and
//      heights as numbers, lists and ranges, in well-formed caps text as
//      devices give them): every media type listed describes itself so that
//      its own size reads back;
//   other: a width, a height and a format from the bytes: the description of
//      that fixed type reads back to that size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/Errors.h"
#include "video/MediaGraph.h"
#include "video/UOptions.h"

using namespace poloha;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// Takes bytes from the front of the input; zeros when it runs out.
class TBytes {
public:
    explicit TBytes(std::string_view s) : s_(s) {}
    unsigned Byte() {
        if (s_.empty()) return 0;
        const unsigned b = static_cast<std::uint8_t>(s_[0]);
        s_.remove_prefix(1);
        return b;
    }
    // Mostly frame sizes, sometimes zero, negative or very large.
    int Size() {
        const unsigned kind = Byte(), lo = Byte(), hi = Byte();
        const int v = static_cast<int>(lo | hi << 8);
        switch (kind % 8) {
            case 0: return -v;
            case 1: return v << 15;
            default: return v % 4097;
        }
    }
    // "640", "{ 640, 320 }" or "[ 160, 1280 ]".
    std::string Field() {
        const unsigned kind = Byte() % 3;
        if (kind == 0) return "(int)" + std::to_string(Size());
        if (kind == 1) {
            std::string list = "(int){ ";
            const unsigned n = 1 + Byte() % 4;
            for (unsigned i = 0; i < n; ++i) list += (i ? ", " : "") + std::to_string(Size());
            return list + " }";
        }
        const int a = Size(), b = Size();  // a range needs start < end
        const int low = a < b ? a : b, high = a == b ? (a == 2147483647 ? a : a + 1) : (a < b ? b : a);
        if (low == high) return "(int)" + std::to_string(low);
        return "(int)[ " + std::to_string(low) + ", " + std::to_string(high) + " ]";
    }

private:
    std::string_view s_;
};

const char* const kFormats[] = {"YUY2", "RGB", "BGR", "I420", "NV12", "GRAY8", "UYVY", "BGRx"};

std::string DeviceCaps(TBytes& in) {
    std::string caps;
    const unsigned structures = 1 + in.Byte() % 3;
    for (unsigned i = 0; i < structures; ++i) {
        if (i) caps += "; ";
        const unsigned media = in.Byte() % 3;
        caps += media == 0 ? "image/jpeg" : media == 1 ? "video/x-raw" : "video/x-bayer";
        if (media == 1) {
            const unsigned n = in.Byte() % 3;
            if (n == 1) caps += std::string(", format=(string)") + kFormats[in.Byte() % 8];
            if (n == 2)
                caps += std::string(", format=(string){ ") + kFormats[in.Byte() % 8] + ", " + kFormats[in.Byte() % 8] + " }";
        }
        caps += ", width=" + in.Field() + ", height=" + in.Field();
    }
    return caps;
}

void ReadsBack(const std::string& description, int width, int height) {
    const auto [w, h] = TVideoOptions::ReadFrameSize(description);
    Check(w == width && h == height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0]) {
        case 0:
            try {
                TVideoOptions::ReadFrameSize(rest);
            } catch (const EConvertError&) {
            }
            break;
        case 1: {
            TBytes in(rest);
            for (const TMediaType& t : MediaTypesOf(DeviceCaps(in))) ReadsBack(t.Description, t.Width, t.Height);
            break;
        }
        default: {
            if (rest.size() < 6) break;
            const int width = 1 + (static_cast<std::uint8_t>(rest[0]) | static_cast<std::uint8_t>(rest[1]) << 8 |
                                   (static_cast<std::uint8_t>(rest[2]) & 0x7F) << 16);
            const int height = 1 + (static_cast<std::uint8_t>(rest[3]) | static_cast<std::uint8_t>(rest[4]) << 8 |
                                    (static_cast<std::uint8_t>(rest[5]) & 0x7F) << 16);
            const std::string media = data[0] % 4 == 0 ? "image/jpeg" : "video/x-raw";
            std::string caps = media + ",width=(int)" + std::to_string(width) + ",height=(int)" + std::to_string(height);
            if (media == "video/x-raw") caps += std::string(",format=(string)") + kFormats[data[0] % 8];
            const std::string description = DescribeMediaType(caps);
            Check(!description.empty());
            ReadsBack(description, width, height);
        }
    }
    return 0;
}
