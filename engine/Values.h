// Typed values that steps exchange through pins and carry as properties, and the
// grey-level image frame with its fixed 1024 x 768 buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/Errors.h"

namespace poloha {

// The numbers are stored in the catalogue, the pin pool and the method file.
enum class TPinType : std::uint8_t {
    tpInteger = 0,
    tpBoolean = 1,
    tpReal = 2,
    tpString = 3,
    tpTPoint = 4,
    tpTScanImage = 5,
    tpTColor = 6,
};

const char* PinTypeName(TPinType t);

// Screen and cursor positions.
struct TPoint {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Common base of the value objects. Kind tells the class, so that a value is
// never used as an object of another class.
class TValue {
public:
    explicit TValue(TPinType kind) : Kind(kind) {}
    virtual ~TValue() = default;
    TValue(const TValue&) = delete;
    TValue& operator=(const TValue&) = delete;
    const TPinType Kind;
};

class TIntegerType final : public TValue {
public:
    static constexpr TPinType KindOf = TPinType::tpInteger;
    TIntegerType() : TValue(KindOf) {}
    std::int32_t Value = 0;
};

class TBooleanType final : public TValue {
public:
    static constexpr TPinType KindOf = TPinType::tpBoolean;
    TBooleanType() : TValue(KindOf) {}
    // One byte: 0 is false, any other value true (written back as 1).
    std::uint8_t Value = 0;
    bool IsTrue() const { return Value != 0; }
};

class TRealType final : public TValue {
public:
    static constexpr TPinType KindOf = TPinType::tpReal;
    TRealType() : TValue(KindOf) {}
    double Value = 0.0;
};

// A point a locator found, or the word that this frame has no pupil (a
// blink, the eye closed or off the picture): Found false, and X and Y then
// carry no position. A step that writes a point from its own search sets
// Found; a step that reads a point without a pupil does none of its work on it
// and passes the word on: its point outputs say "no pupil" too, a refining
// step still hands its image on, the crosshair is not drawn, and the pointer
// steps leave the pointer, the calibration and the serial line alone.
class TPointType final : public TValue {
public:
    static constexpr TPinType KindOf = TPinType::tpTPoint;
    TPointType() : TValue(KindOf) {}
    std::int32_t X = 0;  // pixel column
    std::int32_t Y = 0;  // pixel row
    bool Found = true;
};

// 0x00BBGGRR for plain colours; 0xFF000000 + index for system colours;
// 0x1FFFFFFF "clNone", 0x20000000 "clDefault".
class TColorType final : public TValue {
public:
    static constexpr TPinType KindOf = TPinType::tpTColor;
    TColorType() : TValue(KindOf) {}
    std::uint32_t Value = 0;
};

// A grey-level image frame. The buffer always has the full capacity; Width and
// Height say how much of it is in use. Pixel (x, y) is Pixels[y][x].
class TScanImage final : public TValue {
public:
    static constexpr TPinType KindOf = TPinType::tpTScanImage;
    static constexpr int MaxWidth = 1024;
    static constexpr int MaxHeight = 768;
    static constexpr int Stride = MaxWidth;

    TScanImage() : TValue(KindOf) {}

    std::uint32_t Reserved1 = 0;
    std::uint32_t Reserved2 = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint8_t Pixels[MaxHeight][MaxWidth] = {};

    // Stores the size when it differs; no check against the capacity.
    void SetSize(std::int32_t width, std::int32_t height) {
        if (Width != width || Height != height) {
            Width = width;
            Height = height;
        }
    }

    // Checked access: y in 0..767, x in 0..1023, compared as unsigned.
    std::uint8_t& Px(std::int64_t y, std::int64_t x) {
        if (static_cast<std::uint64_t>(y) >= MaxHeight || static_cast<std::uint64_t>(x) >= MaxWidth)
            throw ERangeError();
        return Pixels[y][x];
    }
    std::uint8_t Px(std::int64_t y, std::int64_t x) const {
        return const_cast<TScanImage*>(this)->Px(y, x);
    }

    // Raw row for fast paths whose bounds were checked up front.
    std::uint8_t* Row(int y) { return Pixels[y]; }
    const std::uint8_t* Row(int y) const { return Pixels[y]; }

    // True when rows 0..h-1 and columns 0..w-1 lie inside the buffer
    // (empty ranges are always inside).
    static bool FitsBuffer(std::int64_t w, std::int64_t h) {
        return w <= 0 || h <= 0 || (w <= MaxWidth && h <= MaxHeight);
    }
};

// A new zero-initialised value of the class for t; no object for tpString or
// an unknown tag.
std::unique_ptr<TValue> CreateValue(TPinType t);

// The class of a value, or a pin error naming what was expected.
template <class T>
T& ValueAs(TValue* v) {
    if (v == nullptr || v->Kind != T::KindOf) throw EPinError("Hodnota nemá očekávaný typ");
    return static_cast<T&>(*v);
}

}  // namespace poloha
