// First-phase locators: the darkest region of a grey-level image as a first
// estimate of the pupil, by the square mean ("První fáze - Průměr čtverců")
// and by the cross mean ("První fáze - Tmavé okolí 1", "... 2", "... ASM").
// The bodies themselves are declared in engine/StepBodies.h.
#pragma once

#include <cstdint>

namespace poloha {

// The cross mean's divide, floor(s / D) with D = 4r + 2, as one float multiply.
// A scan only produces sums s <= 255 D, so the quotient q is at most 255 and
// (s + 0.5) / D lies at least 0.5 / D away from the integers q and q + 1. The
// float product is off by at most 2^-23 of its value (two roundings), that is
// below 256 * 2^-23 = 3.1e-5, which is less than 0.5 / D for every D up to
// 16000; truncation therefore gives exactly floor(s / D). Scans that fit the
// buffer have 2r + 1 <= 768 rows, so D <= 1534. The tests check every s of
// every such D.
class TCrossMeanDivisor {
public:
    static constexpr std::int32_t MaxRadius = 383;

    explicit TCrossMeanDivisor(std::int32_t r) : inv_(1.0f / static_cast<float>(4 * r + 2)) {}

    // s <= 255 (4r + 2).
    std::uint8_t operator()(std::uint32_t s) const {
        const float v = (static_cast<float>(static_cast<std::int32_t>(s)) + 0.5f) * inv_;
        return static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
    }

private:
    float inv_;
};

// The same divide in 16-bit lanes, for radii 1..127: with t = floor(s / 2),
// floor(s / (4r + 2)) = floor(t / L) for the odd L = 2r + 1 <= 255, and t fits
// 16 bits since s <= 255 (4r + 2). The quotient comes from the high half of a
// 16 x 16-bit product with the round-up correction of Granlund and Montgomery
// (exact for every t < 2^16 and L >= 2): hi = t M / 2^16,
// q = (hi + (t - hi) / 2) / 2^(l - 1), l = ceil(log2 L),
// M = floor(2^16 (2^l - L) / L) + 1. The tests check every t of every L.
class TWindowDivisor16 {
public:
    explicit TWindowDivisor16(std::int32_t odd) {
        int l = 0;
        while ((1 << l) < odd) ++l;
        Multiplier = static_cast<std::uint16_t>(
            (65536u * ((1u << l) - static_cast<std::uint32_t>(odd))) / static_cast<std::uint32_t>(odd) + 1u);
        Shift = static_cast<std::uint16_t>(l - 1);
    }

    std::uint16_t operator()(std::uint16_t t) const {
        const std::uint32_t hi = (static_cast<std::uint32_t>(t) * Multiplier) >> 16;
        return static_cast<std::uint16_t>((hi + ((t - hi) >> 1)) >> Shift);
    }

    std::uint16_t Multiplier;
    std::uint16_t Shift;
};

// floor(v / d) for 0 <= v <= vmax as the high half of a 16 x 16-bit product
// and one shift: M = ceil(2^(16+k) / d) with the largest k for which
// 2^k < d, so that M < 2^16. With e = M d - 2^(16+k) < d,
// v M / 2^(16+k) = v / d + v e / (d 2^(16+k)), and the excess stays below
// the 1 / d that separates v / d from the next integer whenever
// v e < 2^(16+k); Exact says whether it does for every v up to vmax. Where
// it does, this is two vector operations against TWindowDivisor16's five.
class TMulShiftDivisor16 {
public:
    TMulShiftDivisor16(std::uint32_t d, std::uint32_t vmax) {
        int k = 0;
        while ((2u << k) < d) ++k;
        const std::uint64_t scale = std::uint64_t{1} << (16 + k);
        const std::uint64_t m = (scale + d - 1) / d;
        Multiplier = static_cast<std::uint16_t>(m);
        Shift = static_cast<std::uint16_t>(k);
        Exact = d >= 2 && vmax <= 65535 && static_cast<std::uint64_t>(vmax) * (m * d - scale) < scale;
    }

    std::uint16_t operator()(std::uint16_t v) const {
        return static_cast<std::uint16_t>(((static_cast<std::uint32_t>(v) * Multiplier) >> 16) >> Shift);
    }

    std::uint16_t Multiplier;
    std::uint16_t Shift;
    bool Exact;
};

}  // namespace poloha
