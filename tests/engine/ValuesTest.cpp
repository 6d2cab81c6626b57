/*
 * Checks the value objects behind pin types: how CreateValue initialises them, which tags have no
 * object, and how ValueAs guards the cast to a concrete class. The image tests show that size and
 * pixels are independent, as SetSize accepts any numbers and the bounds are enforced in Px.
 */
#include <gtest/gtest.h>

#include "engine/Values.h"

namespace poloha {
namespace {

TEST(Values, NewValuesAreZero) {
    auto img = CreateValue(TPinType::tpTScanImage);
    auto& image = ValueAs<TScanImage>(img.get());
    EXPECT_EQ(image.Width, 0);
    EXPECT_EQ(image.Height, 0);
    EXPECT_EQ(image.Reserved1, 0u);
    // The steps of 97 and 31 sample the large buffer cheaply. They never reach row 767, since 7 *
    // 97 is 679 and 8 * 97 is 776, so the last pixel is checked separately.
    for (int y = 0; y < TScanImage::MaxHeight; y += 97)
        for (int x = 0; x < TScanImage::MaxWidth; x += 31) ASSERT_EQ(image.Pixels[y][x], 0);
    EXPECT_EQ(image.Pixels[767][1023], 0);

    auto pt = CreateValue(TPinType::tpTPoint);
    EXPECT_EQ(ValueAs<TPointType>(pt.get()).X, 0);
    EXPECT_EQ(ValueAs<TPointType>(pt.get()).Y, 0);
    // The created value is a temporary that lives until the end of the full expression, so it can
    // be read here but no reference to it may be kept.
    EXPECT_FALSE(ValueAs<TBooleanType>(CreateValue(TPinType::tpBoolean).get()).IsTrue());
    EXPECT_EQ(ValueAs<TRealType>(CreateValue(TPinType::tpReal).get()).Value, 0.0);
    EXPECT_EQ(ValueAs<TIntegerType>(CreateValue(TPinType::tpInteger).get()).Value, 0);
    EXPECT_EQ(ValueAs<TColorType>(CreateValue(TPinType::tpTColor).get()).Value, 0u);
}

// These tags give a null result and no exception, so callers have to test for null.
TEST(Values, StringAndUnknownTagsHaveNoObject) {
    EXPECT_EQ(CreateValue(TPinType::tpString), nullptr);
    EXPECT_EQ(CreateValue(static_cast<TPinType>(7)), nullptr);
    EXPECT_EQ(CreateValue(static_cast<TPinType>(255)), nullptr);
}

TEST(Values, ValueOfAnotherClassIsRefused) {
    auto pt = CreateValue(TPinType::tpTPoint);
    EXPECT_THROW(ValueAs<TScanImage>(pt.get()), EPinError);
    EXPECT_THROW(ValueAs<TPointType>(nullptr), EPinError);
}

TEST(ScanImage, SetSizeStoresAnySize) {
    TScanImage image;
    image.Pixels[5][5] = 77;
    image.SetSize(640, 480);
    EXPECT_EQ(image.Width, 640);
    EXPECT_EQ(image.Height, 480);
    image.SetSize(640, 480);
    EXPECT_EQ(image.Width, 640);
    image.SetSize(1025, 768);  // beyond the buffer: stored, caught at the first pixel beyond it
    EXPECT_EQ(image.Width, 1025);
    image.SetSize(-3, 0);
    EXPECT_EQ(image.Width, -3);
    EXPECT_EQ(image.Height, 0);
    EXPECT_EQ(image.Pixels[5][5], 77);  // pixels untouched
}

TEST(ScanImage, PixelAccessIsChecked) {
    TScanImage image;
    image.Px(767, 1023) = 9;
    EXPECT_EQ(image.Pixels[767][1023], 9);
    EXPECT_EQ(image.Px(0, 0), 0);
    // The wide coordinates matter: 4294967296 is 2^32 and would become a valid 0 if it were cut to
    // 32 bits before the check.
    struct {
        std::int64_t y, x;
    } bad[] = {{768, 0}, {0, 1024}, {-1, 0}, {0, -1}, {-2147483648LL, 5}, {5, 4294967296LL}};
    for (auto b : bad) {
        SCOPED_TRACE(std::to_string(b.y) + "," + std::to_string(b.x));
        EXPECT_THROW(image.Px(b.y, b.x), ERangeError);
    }
    const TScanImage& c = image;
    EXPECT_THROW(c.Px(0, 1024), ERangeError);
}

}  // namespace
}  // namespace poloha
