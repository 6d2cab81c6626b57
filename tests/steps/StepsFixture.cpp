/*
 * Deep-copies the values of an engine's pin pool and of its first step's properties, writes such a
 * copy back, and names the first place where two copies disagree. Clone and CopyInto copy a single
 * value by its Kind, and Restore uses both. Difference passes pairs of values to Differ, pool
 * first, then properties, and stops at the first non-empty text. A new kind of value needs a case
 * in both CopyInto and Differ.
 */
#include "steps/StepsFixture.h"

namespace poloha::test {

// Null stays null, so a pin without a value is remembered as such and Restore can empty it again.
std::unique_ptr<TValue> TSnapshot::Clone(const TValue* v) {
    if (v == nullptr) return nullptr;
    std::unique_ptr<TValue> copy = CreateValue(v->Kind);
    CopyInto(*v, *copy);
    return copy;
}

// Both values must have the same Kind, because the switch looks only at that of from. The target
// object is overwritten in place, so pointers to it stay valid.
void TSnapshot::CopyInto(const TValue& from, TValue& to) {
    switch (from.Kind) {
        case TPinType::tpInteger: ValueAs<TIntegerType>(&to).Value = static_cast<const TIntegerType&>(from).Value; break;
        case TPinType::tpBoolean: ValueAs<TBooleanType>(&to).Value = static_cast<const TBooleanType&>(from).Value; break;
        case TPinType::tpReal: ValueAs<TRealType>(&to).Value = static_cast<const TRealType&>(from).Value; break;
        case TPinType::tpTColor: ValueAs<TColorType>(&to).Value = static_cast<const TColorType&>(from).Value; break;
        case TPinType::tpTPoint: {
            const auto& f = static_cast<const TPointType&>(from);
            auto& t = ValueAs<TPointType>(&to);
            t.X = f.X;
            t.Y = f.Y;
            t.Found = f.Found;
            break;
        }
        case TPinType::tpTScanImage: {
            const auto& f = static_cast<const TScanImage&>(from);
            auto& t = ValueAs<TScanImage>(&to);
            t.Reserved1 = f.Reserved1;
            t.Reserved2 = f.Reserved2;
            t.Width = f.Width;
            t.Height = f.Height;
            // Copies the whole buffer, not just Width by Height, because Differ also compares the
            // pixels outside the image size.
            std::memcpy(t.Pixels, f.Pixels, sizeof t.Pixels);
            break;
        }
        // The text of a string is neither copied here nor compared in Differ.
        case TPinType::tpString: break;
    }
}

void TSnapshot::Restore(TCore& engine) const {
    auto& pool = engine.Detekce.PinPool;
    // With 3 pins in the snapshot and 5 in the pool, pins 3 and 4 are dropped; a pool that shrank
    // gets empty entries, filled below.
    pool.resize(pool_.size());
    for (std::size_t i = 0; i < pool_.size(); ++i) {
        // A value of the same kind keeps its object and only takes the old content, so others
        // sharing it see the restored state. A new object is made only when the pin is empty or
        // its kind changed.
        if (!pool_[i])
            pool[i].Value.reset();
        else if (pool[i].Value && pool[i].Value->Kind == pool_[i]->Kind)
            CopyInto(*pool_[i], *pool[i].Value);
        else
            pool[i].Value = std::shared_ptr<TValue>(Clone(pool_[i].get()));
    }
    // Properties are overwritten in place, so the step must still have the values, in the same
    // order and of the same kinds, that it had when the snapshot was taken.
    auto& props = engine.Methods.at(0).Steps.at(0).PropValues;
    for (std::size_t i = 0; i < props_.size(); ++i) CopyInto(*props_[i], *props[i].Value);
}

// An empty text means equal, which includes two nulls. The kinds are compared first because the
// casts below rely on them matching.
std::string TSnapshot::Differ(const TValue* a, const TValue* b) {
    if (a == nullptr || b == nullptr) return a == b ? "" : "one value is missing";
    if (a->Kind != b->Kind) return "classes differ";
    switch (a->Kind) {
        case TPinType::tpInteger:
            return static_cast<const TIntegerType*>(a)->Value == static_cast<const TIntegerType*>(b)->Value ? ""
                                                                                                             : "integer";
        case TPinType::tpBoolean:
            return static_cast<const TBooleanType*>(a)->Value == static_cast<const TBooleanType*>(b)->Value ? ""
                                                                                                             : "boolean";
        case TPinType::tpReal: {
            const double x = static_cast<const TRealType*>(a)->Value, y = static_cast<const TRealType*>(b)->Value;
            // Compares bits, not numbers: 0.0 and -0.0 differ, while two NaNs with the same bits
            // are equal. The text shows six decimals, so two reals that differ may print alike.
            return std::memcmp(&x, &y, sizeof x) == 0 ? "" : "real " + std::to_string(x) + " / " + std::to_string(y);
        }
        case TPinType::tpTColor:
            return static_cast<const TColorType*>(a)->Value == static_cast<const TColorType*>(b)->Value ? "" : "colour";
        case TPinType::tpTPoint: {
            const auto* p = static_cast<const TPointType*>(a);
            const auto* q = static_cast<const TPointType*>(b);
            if (p->X == q->X && p->Y == q->Y && p->Found == q->Found) return "";
            auto text = [](const TPointType* v) {
                return "(" + std::to_string(v->X) + ", " + std::to_string(v->Y) + (v->Found ? ")" : ", no pupil)");
            };
            return "point " + text(p) + " / " + text(q);
        }
        case TPinType::tpTScanImage: {
            const auto* p = static_cast<const TScanImage*>(a);
            const auto* q = static_cast<const TScanImage*>(b);
            if (p->Width != q->Width || p->Height != q->Height) return "image size";
            if (p->Reserved1 != q->Reserved1 || p->Reserved2 != q->Reserved2) return "reserved fields";
            if (std::memcmp(p->Pixels, q->Pixels, sizeof p->Pixels) == 0) return "";
            // Reached only when the buffers differ; the search goes row by row, so the pixel
            // reported is the leftmost one in the topmost differing row.
            for (int y = 0; y < TScanImage::MaxHeight; ++y)
                for (int x = 0; x < TScanImage::MaxWidth; ++x)
                    if (p->Pixels[y][x] != q->Pixels[y][x])
                        return "pixel (x " + std::to_string(x) + ", y " + std::to_string(y) + "): " +
                               std::to_string(p->Pixels[y][x]) + " / " + std::to_string(q->Pixels[y][x]);
            return "";
        }
        case TPinType::tpString: return "";
    }
    return "";
}

// The size check keeps the index valid in both pools. Property counts are not compared, so both
// snapshots must come from the same step.
std::string TSnapshot::Difference(const TSnapshot& other) const {
    if (pool_.size() != other.pool_.size()) return "pool sizes differ";
    for (std::size_t i = 0; i < pool_.size(); ++i) {
        const std::string d = Differ(pool_[i].get(), other.pool_[i].get());
        if (!d.empty()) return "pin " + std::to_string(i) + ": " + d;
    }
    for (std::size_t i = 0; i < props_.size(); ++i) {
        const std::string d = Differ(props_[i].get(), other.props_[i].get());
        if (!d.empty()) return "property " + std::to_string(i) + ": " + d;
    }
    return "";
}

// Setting the lowest bit makes each value odd, so a 0 or any other even value written by a step
// stands out. The cast keeps the low byte: x 40, y 0, seed 0 gives 280, then 281, stored as 25.
void FillPattern(TScanImage& image, std::uint8_t seed) {
    for (int y = 0; y < TScanImage::MaxHeight; ++y)
        for (int x = 0; x < TScanImage::MaxWidth; ++x)
            image.Pixels[y][x] = static_cast<std::uint8_t>((x * 7 + y * 13 + seed) | 1);
}

}  // namespace poloha::test
