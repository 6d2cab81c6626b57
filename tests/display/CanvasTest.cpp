// The drawing surface: sizes, lines, pixels, fills, the stretched bitmap
// transfer and the colour values of the toolkit.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/Canvas.h"

namespace poloha {
namespace {

// Background used unless a test passes another. It is the value the colour test expects for
// 0xFF00000F and is not black, so a surface that was merely zeroed would not pass for one filled
// with its background.
constexpr TRgb Face = 0xF0F0F0;
constexpr TRgb Red = 0xFF0000;

// A canvas with the given client size.
TCanvas Client(int w, int h, TRgb background = Face) {
    // The constructor takes outer sizes, so the frame is added first: Client(4, 3) builds a
    // surface of 14 x 23 whose client area is 4 x 3.
    return TCanvas(w + TCanvas::FrameExtraWidth, h + TCanvas::FrameExtraHeight, background);
}

// The client area as rows of text: '#' for colour c, '.' for anything else.
std::vector<std::string> Picture(TCanvas& canvas, TRgb c) {
    // Holds its own lock for the whole read. The tests therefore end their drawing session, by an
    // inner block or a temporary lock, before they call this.
    auto l = canvas.Lock();
    std::vector<std::string> rows;
    for (int y = 0; y < l.Height(); ++y) {
        std::string row;
        for (int x = 0; x < l.Width(); ++x) row += l.GetPixel(x, y) == c ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// The frame takes 10 columns and 20 rows, so 221 x 165 outside leaves 211 x 145 inside. Pixel
// coordinates count from the client area's corner: (210, 144) is the last pixel, and one step
// further reads as NoPixel rather than as a colour.
TEST(Canvas, OuterSizeIsClientPlusFrame) {
    TCanvas c(221, 165, Face);
    {
        auto l = c.Lock();
        EXPECT_EQ(l.OuterWidth(), 221);
        EXPECT_EQ(l.OuterHeight(), 165);
        EXPECT_EQ(l.Width(), 211);
        EXPECT_EQ(l.Height(), 145);
        EXPECT_EQ(l.GetPixel(0, 0), Face);
        EXPECT_EQ(l.GetPixel(210, 144), Face);
        EXPECT_EQ(l.GetPixel(211, 0), TCanvas::NoPixel);
        EXPECT_EQ(l.GetPixel(-1, 0), TCanvas::NoPixel);
        // Stored as QImage::Format_RGB32 words: 0xFFRRGGBB.
        EXPECT_EQ(l.Bits()[0], 0xFFF0F0F0u);
    }
    // The video source sizes the preview for a 320 x 240 frame.
    c.SetOuterSize(320, 260);
    auto l = c.Lock();
    EXPECT_EQ(l.Width(), 310);
    EXPECT_EQ(l.Height(), 240);
    // Sizing works from the inside as well, and within a running session: 100 + 10 and 50 + 20
    // give the outer size.
    l.SetClientSize(100, 50);
    EXPECT_EQ(l.OuterWidth(), 110);
    EXPECT_EQ(l.OuterHeight(), 70);
}

TEST(Canvas, ResizeKeepsThePictureAndFillsNewPartsWithTheBackground) {
    TCanvas c = Client(4, 3);
    {
        auto l = c.Lock();
        l.SetPixel(1, 1, Red);
        l.SetPixel(3, 2, Red);
        // Going from 4 x 3 to 6 x 2 adds columns 4 and 5 and cuts row 2, so the red pixel at (3,
        // 2) goes and the one at (1, 1) stays. The second picture below shows that the new columns
        // hold the background and are not just "not red".
        l.SetClientSize(6, 2);
    }
    EXPECT_EQ(Picture(c, Red), (std::vector<std::string>{"......", ".#...."}));
    EXPECT_EQ(Picture(c, Face), (std::vector<std::string>{"######", "#.####"}));
}

TEST(Canvas, SizesAreCutToTheUsableRange) {
    // Each case gives the outer size asked for, the client size expected and the outer size kept.
    // Negative sides become 0, and a huge one is cut so that the client side is MaxSide, which
    // leaves the outer side at MaxSide + 10.
    struct Case {
        int outerW, outerH, clientW, clientH, keptW, keptH;
    } cases[] = {
        {5, 15, 0, 0, 5, 15},  // smaller than the frame: no client area, the outer size stays
        {-40, -1, 0, 0, 0, 0},
        {INT_MAX, 30, TCanvas::MaxSide, 10, TCanvas::MaxSide + 10, 30},
        {10, 20, 0, 0, 10, 20},
    };
    for (const Case& k : cases) {
        TCanvas c(k.outerW, k.outerH, Face);
        auto l = c.Lock();
        EXPECT_EQ(l.Width(), k.clientW) << k.outerW;
        EXPECT_EQ(l.Height(), k.clientH) << k.outerH;
        EXPECT_EQ(l.OuterWidth(), k.keptW);
        EXPECT_EQ(l.OuterHeight(), k.keptH);
        // An empty surface takes every drawing without effect.
        l.MoveTo(-5, -5);
        l.LineTo(100, 100);
        l.FillRect(0, 0, 5, 5, Red);
        l.SetPixel(0, 0, Red);
        // Only the INT_MAX case has a client area here (its height is 30 - 20 = 10), so only there
        // does the pixel take the colour; the others must still answer NoPixel after all the
        // drawing calls.
        EXPECT_EQ(l.GetPixel(0, 0), k.clientW > 0 && k.clientH > 0 ? Red : TCanvas::NoPixel);
    }
}

TEST(Canvas, LinesLeaveOutTheirEndPoint) {
    // The picture's row count also sets the canvas height, and the width is 6 throughout. Sloping
    // lines take the nearest pixel: "shallow" rises by 1/3 per column, so columns 0 to 5 lie at 0,
    // 0.33, 0.67, 1, 1.33 and 1.67 and land in rows 0, 0, 1, 1, 1 and 2.
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
        std::vector<std::string> picture;
    } cases[] = {
        {"right", 1, 1, 5, 1, {"......", ".####.", "......", "......"}},
        {"left", 5, 2, 1, 2, {"......", "......", "..####", "......"}},
        {"down", 0, 0, 0, 3, {"#.....", "#.....", "#.....", "......"}},
        {"up", 4, 3, 4, 0, {"......", "....#.", "....#.", "....#."}},
        {"diagonal", 0, 0, 4, 4, {"#.....", ".#....", "..#...", "...#.."}},
        {"shallow", 0, 0, 6, 2, {"##....", "..###.", ".....#"}},
        {"steep back", 2, 3, 0, 0, {"......", ".#....", ".#....", "..#..."}},
        {"one pixel", 3, 2, 3, 2, {"......", "......", "......", "......"}},
    };
    for (const Case& k : cases) {
        TCanvas c = Client(6, static_cast<int>(k.picture.size()));
        {
            auto l = c.Lock();
            l.SetPenColor(Red);
            l.MoveTo(k.x0, k.y0);
            l.LineTo(k.x1, k.y1);
            // The pen stops on the end point although that pixel is left undrawn, so the next
            // LineTo starts there and draws it. The position is not clipped: "shallow" ends at
            // column 6, one past the surface.
            EXPECT_EQ(l.PenX(), k.x1);
            EXPECT_EQ(l.PenY(), k.y1);
        }
        EXPECT_EQ(Picture(c, Red), k.picture) << k.name;
    }
}

// Any line must look, inside the surface, as the same line shifted into the
// middle of a big surface looks there: clipping changes nothing else.
TEST(Canvas, ClippedLinesMatchTheUnclippedOnes) {
    const int lines[][4] = {
        {-200, -150, 500, 400}, {150, -90, -40, 130}, {-30, 50, 130, 47}, {37, 200, 41, -100},
        {99, 99, -1, -1},       {-1000, 5, 1000, 6},  {50, -7, 51, 999},  {-3, -300, 120, 200},
    };
    // Shifted by 1200, the coordinates above (-1000 to 1000) fall within 200 to 2200, so the
    // 2600-pixel surface holds each line whole. A new line must stay within -1200 to 1399, or the
    // big surface clips too and is no longer a reference.
    const int side = 100, shift = 1200;
    for (const auto& ln : lines) {
        TCanvas small = Client(side, side, 0), big = Client(2600, 2600, 0);
        for (TCanvas* c : {&small, &big}) {
            const int d = c == &big ? shift : 0;
            auto l = c->Lock();
            l.SetPenColor(Red);
            l.MoveTo(ln[0] + d, ln[1] + d);
            l.LineTo(ln[2] + d, ln[3] + d);
        }
        auto s = small.Lock();
        auto b = big.Lock();
        int differ = 0, drawn = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                differ += s.GetPixel(x, y) != b.GetPixel(x + shift, y + shift);
                drawn += s.GetPixel(x, y) == Red;
            }
        EXPECT_EQ(differ, 0) << ln[0] << "," << ln[1] << " -> " << ln[2] << "," << ln[3];
        // Without this, two blank surfaces would agree and the comparison would prove nothing;
        // each line in the table has to cross the small surface.
        EXPECT_GT(drawn, 0);
    }
}

// The ends lie 2^32 - 1 apart, more than an int can hold, so the clipping arithmetic needs a wider
// type. The three lines must leave exactly column 3, row 4 and the diagonal x == y.
TEST(Canvas, LinesFromTheEndsOfTheIntRangeAreClipped) {
    TCanvas c = Client(8, 6, 0);
    auto l = c.Lock();
    l.SetPenColor(Red);
    l.MoveTo(3, INT_MIN);
    l.LineTo(3, INT_MAX);
    l.MoveTo(INT_MAX, 4);
    l.LineTo(INT_MIN, 4);
    l.MoveTo(INT_MIN, INT_MIN);
    l.LineTo(INT_MAX, INT_MAX);  // 45 degrees through the origin
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(l.GetPixel(x, y), x == 3 || y == 4 || x == y ? Red : 0u) << x << "," << y;
}

TEST(Canvas, PenNoneMovesWithoutDrawing) {
    TCanvas c = Client(5, 5, 0);
    auto l = c.Lock();
    l.SetPenNone();
    l.MoveTo(0, 2);
    l.LineTo(5, 2);
    EXPECT_EQ(l.PenX(), 5);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(l.GetPixel(x, 2), 0u);
}

TEST(Canvas, FillRectIsClipped) {
    TCanvas c = Client(5, 4);
    // The arguments are edges, not a width and height, with the right and bottom ones left out:
    // columns up to 2 and rows from 2 on are filled. Equal left and right edges, as in the next
    // call, fill nothing.
    c.Lock().FillRect(-100, 2, 3, 1000, Red);
    c.Lock().FillRect(4, 0, 4, 4, Red);  // empty
    EXPECT_EQ(Picture(c, Red), (std::vector<std::string>{".....", ".....", "###..", "###.."}));
}

// The count goes up once per lock session, however many pixels changed, and only if some pixel got
// a different value. Each session here is closed before Version is read.
TEST(Canvas, VersionCountsSessionsThatChangedSomething) {
    TCanvas c = Client(5, 4, 0);
    const std::uint64_t v0 = c.Version();
    { auto l = c.Lock(); }
    EXPECT_EQ(c.Version(), v0);
    c.Lock().SetPixel(1, 1, Red);
    EXPECT_EQ(c.Version(), v0 + 1);
    {
        auto l = c.Lock();
        l.SetPenColor(Red);
        l.MoveTo(1, 0);
        l.LineTo(1, 2);  // (1, 1) is red already, (1, 0) is not
    }
    EXPECT_EQ(c.Version(), v0 + 2);
    {
        auto l = c.Lock();
        l.SetPenColor(Red);
        l.MoveTo(1, 0);
        l.LineTo(1, 2);  // nothing changes
        l.SetPixel(-1, 0, Red);
    }
    EXPECT_EQ(c.Version(), v0 + 2);
}

TEST(Canvas, TheLockExcludesOtherThreads) {
    TCanvas c = Client(5, 4);
    // Kept in an optional so that reset can release the lock in the middle of the test.
    auto held = std::make_optional(c.Lock());
    // Starts as the opposite of the expected answer, so the check fails if the thread never writes
    // it; the same holds for the second thread, which finds it false. Each join comes before the
    // read, so the two threads do not touch it at once.
    bool got = true;
    std::thread other([&] { got = c.TryLock().has_value(); });
    other.join();
    EXPECT_FALSE(got);
    held.reset();
    std::thread again([&] { got = c.TryLock().has_value(); });
    again.join();
    EXPECT_TRUE(got);
}

// ------------------------------------------------------------ bitmap transfer

// A 32-bit bitmap whose pixel (x, row) is given by f; row 0 stored first.
struct TDib {
    std::vector<std::uint8_t> header = std::vector<std::uint8_t>(40);
    std::vector<std::uint8_t> bits;
    // The editable form of the header. Stretch passes the bytes in header, not these fields, so a
    // change made here has no effect until Sync has run.
    TBitmapInfoHeader h;

    template <class F>
    TDib(int w, int height, F f) {
        h.biWidth = w;
        h.biHeight = height;
        // A negative height marks a top-down bitmap, so its magnitude gives the number of stored
        // rows.
        const int rows = std::abs(height);
        h.biSizeImage = static_cast<std::uint32_t>(4 * w * rows);
        bits.resize(static_cast<std::size_t>(4 * w * rows));
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < w; ++x) {
                const TRgb v = f(x, r);  // blue, green, red, 0 in memory
                const std::uint8_t px[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                            static_cast<std::uint8_t>(v >> 16), 0};
                std::memcpy(&bits[static_cast<std::size_t>(4 * (r * w + x))], px, 4);
            }
        Sync();
    }
    void Sync() { h.WriteTo(header.data()); }
    int Stretch(TCanvas::TLocked& l, int x, int y, int w, int height) {
        return l.StretchDIBits(x, y, w, height, header, bits);
    }
};

TEST(Canvas, StretchCopiesABottomUpBitmapWithItsFirstRowAtTheBottom) {
    // The factor is at most 13, so no byte carries into the next one, and the three unequal bytes
    // would show up swapped colour channels.
    TDib dib(3, 2, [](int x, int r) { return static_cast<TRgb>(0x010203 * (1 + x + 10 * r)); });
    TCanvas c = Client(3, 2);
    auto l = c.Lock();
    EXPECT_EQ(dib.Stretch(l, 0, 0, 3, 2), 2);
    EXPECT_EQ(l.LastError(), TCanvasError::None);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(l.GetPixel(x, 1), 0x010203u * (1 + x));       // stored row 0
        EXPECT_EQ(l.GetPixel(x, 0), 0x010203u * (1 + x + 10));  // stored row 1
    }
    EXPECT_EQ(l.Bits()[0] >> 24, 0xFFu);  // the fourth byte of the bitmap is 0, of the surface 255

    // A negative height is a top-down bitmap.
    dib.h.biHeight = -2;
    // The pixel data stay as they were; only the sign of the height changes, so stored row 0 now
    // appears at the top.
    dib.Sync();
    EXPECT_EQ(dib.Stretch(l, 0, 0, 3, 2), 2);
    EXPECT_EQ(l.GetPixel(0, 0), 0x010203u);
}

TEST(Canvas, StretchTakesThePixelUnderEachDestinationCentre) {
    // Columns 0..3 of a 4 x 1 bitmap into 8 and into 3 pixels; rows 0..1
    // into 5 rows.
    TDib row(4, 1, [](int x, int) { return static_cast<TRgb>(x + 1); });
    TDib column(1, 2, [](int, int r) { return static_cast<TRgb>(r + 1); });
    TCanvas c = Client(8, 5, 0);
    auto l = c.Lock();
    EXPECT_EQ(row.Stretch(l, 0, 0, 8, 1), 1);
    std::vector<std::uint32_t> got;
    for (int x = 0; x < 8; ++x) got.push_back(l.GetPixel(x, 0));
    EXPECT_EQ(got, (std::vector<std::uint32_t>{1, 1, 2, 2, 3, 3, 4, 4}));
    EXPECT_EQ(row.Stretch(l, 0, 1, 3, 1), 1);
    got.clear();
    for (int x = 0; x < 3; ++x) got.push_back(l.GetPixel(x, 1));
    EXPECT_EQ(got, (std::vector<std::uint32_t>{1, 3, 4}));  // centres at 0.67, 2, 3.33
    // The result counts the bitmap's rows (2), not the 5 rows filled. Row centres fall at 0.2,
    // 0.6, 1.0, 1.4 and 1.8, and one exactly on the boundary belongs to the next row, hence two
    // pixels of the upper row and three of the lower.
    EXPECT_EQ(column.Stretch(l, 7, 0, 1, 5), 2);
    got.clear();
    for (int y = 0; y < 5; ++y) got.push_back(l.GetPixel(7, y));
    EXPECT_EQ(got, (std::vector<std::uint32_t>{2, 2, 1, 1, 1}));  // bottom-up: stored row 0 below
}

TEST(Canvas, StretchClipsAtTheEdges) {
    TDib dib(4, 4, [](int x, int r) { return static_cast<TRgb>(1 + x + 4 * r); });
    TCanvas c = Client(3, 3, 0);
    auto l = c.Lock();
    // Destination column 0 shows bitmap column 2, and row 0 shows picture row 1, which is stored
    // row 2: 1 + 2 + 4 * 2 = 11. Column 2 lies past the bitmap's right edge and keeps the
    // background.
    EXPECT_EQ(dib.Stretch(l, -2, -1, 4, 4), 4);
    // Visible: columns 2..3 of picture rows 1..3 (stored rows 2..0).
    EXPECT_EQ(l.GetPixel(0, 0), 1u + 2 + 4 * 2);
    EXPECT_EQ(l.GetPixel(1, 2), 1u + 3 + 4 * 0);
    EXPECT_EQ(l.GetPixel(2, 0), 0u);
    // Entirely outside: nothing to copy, but nothing wrong either.
    EXPECT_EQ(dib.Stretch(l, INT_MAX - 1, INT_MIN, INT_MAX, INT_MAX), 4);
    EXPECT_EQ(dib.Stretch(l, 5, 0, 10, 10), 4);
    EXPECT_EQ(l.LastError(), TCanvasError::None);
}

TEST(Canvas, StretchFailuresCopyNothingAndSayWhy) {
    struct Case {
        const char* name;
        // Spoils one thing in an otherwise valid call that draws a 2 x 2 bitmap into 4 x 4 pixels,
        // so the error reported can come only from that. A null text means that only the error
        // code is checked.
        void (*spoil)(TDib&, int& w, int& h);
        TCanvasError error;
        const char* text;
    } cases[] = {
        {"zero width", [](TDib&, int& w, int&) { w = 0; }, TCanvasError::EmptyDestination,
         "Cílová plocha kreslení nemá žádné body."},
        {"negative height", [](TDib&, int&, int& h) { h = -5; }, TCanvasError::EmptyDestination, nullptr},
        {"short header", [](TDib& d, int&, int&) { d.header.resize(39); }, TCanvasError::BadHeader,
         "Hlavička obrázku je poškozená."},
        {"larger header", [](TDib& d, int&, int&) { d.h.biSize = 108; }, TCanvasError::BadHeader, nullptr},
        {"negative width", [](TDib& d, int&, int&) { d.h.biWidth = -2; }, TCanvasError::BadHeader, nullptr},
        {"huge height", [](TDib& d, int&, int&) { d.h.biHeight = INT_MIN; }, TCanvasError::BadHeader, nullptr},
        {"24 bits", [](TDib& d, int&, int&) { d.h.biBitCount = 24; }, TCanvasError::Unsupported,
         "Formát obrázku není podporován (jen 32 bitů na bod bez komprese)."},
        {"bit fields", [](TDib& d, int&, int&) { d.h.biCompression = 3; }, TCanvasError::Unsupported, nullptr},
        {"two planes", [](TDib& d, int&, int&) { d.h.biPlanes = 2; }, TCanvasError::Unsupported, nullptr},
        {"no width", [](TDib& d, int&, int&) { d.h.biWidth = 0; }, TCanvasError::EmptySource,
         "Obrázek nemá žádné body."},
        {"no height", [](TDib& d, int&, int&) { d.h.biHeight = 0; }, TCanvasError::EmptySource, nullptr},
        {"short data", [](TDib& d, int&, int&) { d.bits.pop_back(); }, TCanvasError::ShortData,
         "Obrazová data jsou kratší, než udává hlavička obrázku."},
        {"more rows than data", [](TDib& d, int&, int&) { d.h.biHeight = 60000; }, TCanvasError::ShortData, nullptr},
    };
    for (const Case& k : cases) {
        TDib dib(2, 2, [](int, int) { return Red; });
        int w = 4, h = 4;
        k.spoil(dib, w, h);
        // WriteTo gets a bare pointer and no length, so the header cut to 39 bytes must not be
        // written again; it keeps what the constructor put there.
        if (dib.header.size() >= 40) dib.Sync();
        TCanvas c = Client(4, 4, 0);
        auto l = c.Lock();
        EXPECT_EQ(dib.Stretch(l, 0, 0, w, h), 0) << k.name;
        EXPECT_EQ(l.LastError(), k.error) << k.name;
        if (k.text) {
            EXPECT_STREQ(l.LastErrorText(), k.text);
        }
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(l.GetPixel(x, y), 0u) << k.name;
    }
}

TEST(Canvas, ToolkitColoursBecomeRgb) {
    struct Case {
        std::uint32_t color;
        // Empty when the toolkit value means no colour at all, which is different from black.
        std::optional<TRgb> rgb;
    } cases[] = {
        {0x0000FF, 0xFF0000},                                // clRed
        {0xFF0000, 0x0000FF},                                // clBlue
        {0x123456, 0x563412},                                // 0x00BBGGRR
        {0xFF00000F, 0xF0F0F0},                              // clBtnFace
        {0xFF00000D, 0x0078D7},                              // clHighlight
        {0xFF000008, 0x000000},                              // clWindowText
        {0xFF000005, 0xFFFFFF},                              // clWindow
        {0xFF00001E, 0xF0F0F0},                              // clMenuBar, the last index
        {0xFF00001F, 0x000000},                              // no such system colour
        {0xFF010005, 0x000000}, {0x1FFFFFFF, std::nullopt},  // clNone
        {0x20000000, 0x000000},                              // clDefault
        {0x02123456, 0x563412},                              // another top byte: the colour below it
    };
    for (const Case& k : cases) EXPECT_EQ(ColorToRgb(k.color), k.rgb) << std::hex << k.color;
    // Valid indices are 0 to 30; the first value beyond each end gives black instead of reading
    // outside the table.
    EXPECT_EQ(SysColor(-1), RgbBlack);
    EXPECT_EQ(SysColor(31), RgbBlack);
}

}  // namespace
}  // namespace poloha
