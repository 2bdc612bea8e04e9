/*
 * Checks the motion estimate between two frames from the bottom up: the FrameMatch record and how
 * Apply reads it, the template and window sizes, the block searches, then ComputeFrameMatch and
 * GridImageMatch on a moving texture. The searches are held against plain versions written out
 * here, which must agree down to the choice among equal sums. The tests on the texture steer the
 * code through configuration keys, so these have to be set before a call and are removed again in
 * TearDown.
 */
#include "tracking/framematch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "image/bufferfactory.h"
#include "settings/config.h"
#include "tests/tracking/movingshot.h"
#include "tracking/gridmatch.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Cell centres lie at -0.5 and 0.5 on both axes, and cells run row by row. Each cell holds a
// different shift, so a result tells which cell was used. Later tests also use the record as old
// content that a call has to overwrite.
FrameMatch TwoByTwo() {
    FrameMatch m;
    m.referenceFrame = 3, m.columns = 2, m.rows = 2;
    m.x0 = -0.5f, m.y0 = -0.5f, m.dx = 1, m.dy = 1, m.invDx = 1, m.invDy = 1;
    for (int i = 0; i < 4; ++i) m.cells[i][0] = 0.01f * float(i + 1), m.cells[i][1] = -0.02f * float(i + 1);
    return m;
}

TEST(FrameMatchRecord, EmptyRecordBytes) {
    const FrameMatch empty;
    // Three 32-bit integers, six floats and 192 pairs of floats: 12 + 24 + 1536 = 1572 bytes, with
    // no padding. The memcmp checks on whole records further down rest on this.
    unsigned char bytes[1572];
    std::memcpy(bytes, &empty, sizeof bytes);
    // Reference frame -1 marks a record without a match; 10 columns and 5 rows are the default
    // grid.
    const int32_t head[3] = {-1, 10, 5};
    EXPECT_EQ(std::memcmp(bytes, head, 12), 0);
    for (size_t i = 12; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(FrameMatchRecord, ApplyTakesTheNearestClampedCell) {
    struct Case {
        const char* what;
        double x, y;
        int cell;  // -1: the point itself
    } cases[] = {
        {"inside cell 0", -0.6, -0.4, 0},
        {"inside cell 3", 0.4, 0.6, 3},
        {"far left clamps to column 0", -40, 0.7, 2},
        {"far right and up clamps", 40, -40, 1},
        {"NaN point", kNaN, 0, -1},
    };
    const FrameMatch m = TwoByTwo();
    for (const Case& c : cases) {
        double x = 0, y = 0;
        // The cell is the rounded distance from the first centre, clamped to the grid. For (0.4,
        // 0.6) the distances 0.9 and 1.1 both round to 1, which is row 1, column 1 and so cell 3.
        m.Apply(c.x, c.y, x, y);
        if (c.cell < 0) {
            // A NaN cannot pick a cell; it has to come back as NaN and must not be used as an
            // index.
            EXPECT_TRUE(std::isnan(x)) << c.what;
            continue;
        }
        EXPECT_DOUBLE_EQ(x, c.x + m.cells[c.cell][0]) << c.what;
        EXPECT_DOUBLE_EQ(y, c.y + m.cells[c.cell][1]) << c.what;
    }
}

// Grid sizes and spacing are taken from the record itself, so Apply has to check them before it
// indexes the cells. A record it cannot use gives the point back unchanged.
TEST(FrameMatchRecord, StoredRecordsOutsideTheGridBoundsReturnThePoint) {
    struct Case {
        const char* what;
        int columns, rows;
        float invDx;
    } cases[] = {
        {"255 x 255 cells", 255, 255, 1},
        {"0 columns", 0, 5, 1},
        {"negative rows", 10, -3, 1},
        {"193 cells", 193, 1, 1},
        {"NaN spacing", 2, 2, std::numeric_limits<float>::quiet_NaN()},
        {"infinite spacing", 2, 2, std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases) {
        FrameMatch m = TwoByTwo();
        m.columns = c.columns, m.rows = c.rows, m.invDx = c.invDx;
        double x = 0, y = 0;
        m.Apply(0.3, -0.2, x, y);
        EXPECT_EQ(x, 0.3) << c.what;
        EXPECT_EQ(y, -0.2) << c.what;
    }
    FrameMatch full = TwoByTwo();
    // The largest grid that is still accepted. (100 + 0.5) * 1000 lies far past the end and clamps
    // to column 191, whose shift of 0.5 gives 100.5.
    full.columns = 192, full.rows = 1, full.invDx = 1000;
    full.cells[191][0] = 0.5f;
    double x = 0, y = 0;
    full.Apply(100, 0, x, y);
    EXPECT_DOUBLE_EQ(x, 100.5);
}

TEST(FrameMatchSizes, PyramidAndGridCellSizes) {
    int n = 0, tw = 0;
    // The width is 16 << 3 = 128: after three halvings the template is still 16 pixels wide at the
    // coarsest of the four levels.
    PyramidLevels(1920, n, tw);
    EXPECT_EQ(n, 4);  // q = 144, 72, 36, 18
    EXPECT_EQ(tw, 128);
    PyramidLevels(300, n, tw);  // q = 22
    EXPECT_EQ(n, 1);
    EXPECT_EQ(tw, 16);

    int th = 0, sw = 0, sh = 0;
    // The sizes are fractions of the frame: 0.4 * 1920 = 768 and 0.25 * 1080 = 270 for the
    // template, 96 and 54 for the search. The window is the sum of both, fitted to a multiple of
    // 16.
    GridCellSizes(1920, 1080, 0.4, 0.25, 0.05, 0.05, tw, th, sw, sh);
    EXPECT_EQ(tw, 768);
    EXPECT_EQ(th, 270);
    EXPECT_EQ(sw, 864);  // (96 + 15 + 768) & ~15
    EXPECT_EQ(sh, (54 + 15 + 270) & ~15);
    // The template width is raised to a multiple of 16; the height stays as rounded.
    struct Case {
        double refx;
        int width;
    } cases[] = {{0.1, 192}, {0.1002, 192}, {0.1004, 208}, {0.105, 208}, {0.1083, 208}, {0.1087, 224}};
    for (const Case& c : cases) {
        // Rounding to whole pixels comes before raising: 0.1002 * 1920 = 192.4 rounds to 192 and
        // stays, while 0.1004 * 1920 = 192.8 rounds to 193 and goes up to 208.
        GridCellSizes(1920, 1080, c.refx, 0.1, 0, 0, tw, th, sw, sh);
        EXPECT_EQ(tw, c.width) << c.refx;
        EXPECT_EQ(th, 108) << c.refx;
        // With no search the window is exactly as wide as the template, which is a multiple of 16
        // already.
        EXPECT_EQ(sw, (15 + tw) & ~15) << c.refx;
    }
}

// The plain search: per offset the sum over every row and byte, the first smallest winning.
bool PlainSearch(const MatchLevel& t, int tw, int th, const MatchLevel& w, int x0, int y0, int nx, int ny, int& ox,
                 int& oy) {
    // Sums are never negative, so -1 can stand for no offset tried yet.
    int64_t best = -1;
    for (int j = y0; j < y0 + ny; ++j)
        for (int i = x0; i < x0 + nx; ++i) {
            int64_t sum = 0;
            // Sixteen pixels are 48 bytes, so tw has to be a multiple of 16 for the whole row to
            // be counted.
            for (int y = 0; y < th; ++y)
                for (int b = 0; b < 48 * (tw / 16); ++b)
                    sum += std::abs(int(t.Row(y)[b]) - int(w.Row(j + y)[3 * i + b]));
            // The strict comparison keeps the earlier of two equal sums, in the order of rows
            // first and then columns. The searches under test have to keep the same rule.
            if (best < 0 || sum < best) best = sum, ox = i, oy = j;
        }
    // An empty block has tried nothing: the result is false and ox and oy stay as they were.
    return best >= 0;
}

// Textures with many equal sums (a flat window, stripes two pixels wide) and without; every
// starting offset, inside the block and outside it, finds the plain search's offset.
TEST(FrameMatchSearch, SearchFromAnyStartFindsThePlainSearchOffset) {
    struct Case {
        const char* what;
        int tw, th, ww, wh;
        int pattern;  // 0 random, 1 flat, 2 stripes, 3 stripes with one planted match
    } cases[] = {{"random 16 x 18", 16, 18, 23, 27, 0},
                 {"flat 32 x 9", 32, 9, 41, 20, 1},
                 {"stripes 48 x 8", 48, 8, 60, 17, 2},
                 {"planted 16 x 17", 16, 17, 30, 30, 3},
                 {"random 128 x 20", 128, 20, 137, 29, 0}};
    // A fixed seed gives the same textures on every run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        MatchLevel t, w;
        t.Resize(c.tw, c.th);
        w.Resize(c.ww, c.wh);
        auto value = [&](int x, int y, int ch) -> uint8_t {
            if (c.pattern == 1) return 77;
            // The stripes repeat every 4 pixels across and every 3 rows down, so many offsets have
            // equal sums. The largest value is 120 + 18 + 10 = 148, which fits the byte.
            if (c.pattern >= 2) return uint8_t((x / 2) % 2 * 120 + ch * 9 + (y % 3) * 5);
            return uint8_t(rng());
        };
        for (int y = 0; y < c.wh; ++y)
            for (int x = 0; x < c.ww; ++x)
                for (int ch = 0; ch < 3; ++ch) w.Row(y)[3 * x + ch] = value(x, y, ch);
        for (int y = 0; y < c.th; ++y)
            for (int x = 0; x < c.tw; ++x)
                for (int ch = 0; ch < 3; ++ch) t.Row(y)[3 * x + ch] = value(x, y, ch);
        // Fifteen bytes are five pixels. The shift by 5 is out of step with the stripes' period of
        // 4, so the copy does not simply blend into them.
        if (c.pattern == 3)  // the template itself at (5, 9)
            for (int y = 0; y < c.th; ++y)
                for (int x = 0; x < c.tw * 3; ++x) w.Row(y + 9)[15 + x] = t.Row(y)[x];
        const int nx = c.ww - c.tw, ny = c.wh - c.th;
        for (const int x0 : {0, 2})
            for (const int y0 : {0, 1}) {
                // The last offsets tried are nx - 2 and ny - 1, which keeps the template inside
                // the window for both starting corners.
                const int bx = nx - x0 - 1, by = ny - y0;
                int wantX = -1, wantY = -1;
                ASSERT_TRUE(PlainSearch(t, c.tw, c.th, w, x0, y0, bx, by, wantX, wantY));
                int gotX = -1, gotY = -1;
                ASSERT_TRUE(SearchBlock(t, c.tw, c.th, w, x0, y0, bx, by, gotX, gotY));
                EXPECT_EQ(gotX, wantX) << c.what;
                EXPECT_EQ(gotY, wantY) << c.what;
                // Runs from one before the block to one past it on both axes, so starts outside
                // the block are covered too.
                for (int fy = y0 - 1; fy <= y0 + by; ++fy)
                    for (int fx = x0 - 1; fx <= x0 + bx; ++fx) {
                        // The starting offset is a hint and must not change the answer: where sums
                        // are equal, the first offset in scan order wins even if the search began
                        // at a later one.
                        ASSERT_TRUE(SearchBlockFrom(t, c.tw, c.th, w, x0, y0, bx, by, fx, fy, gotX, gotY));
                        ASSERT_EQ(gotX, wantX) << c.what << " from " << fx << ", " << fy;
                        ASSERT_EQ(gotY, wantY) << c.what << " from " << fx << ", " << fy;
                    }
            }
        // Values that no search could return, to show that a block without columns or rows leaves
        // the outputs alone.
        int ox = -5, oy = -5;
        EXPECT_FALSE(SearchBlockFrom(t, c.tw, c.th, w, 0, 0, 0, 3, 0, 0, ox, oy));
        EXPECT_FALSE(SearchBlock(t, c.tw, c.th, w, 0, 0, 3, 0, ox, oy));
        EXPECT_EQ(ox, -5);
    }
}

// The pyramid search written out plainly: copied blocks, halved levels, every offset at the
// coarsest level and 7 x 7 offsets at each finer one, each search the first smallest sum.
bool PlainPyramid(const RectBgr8& a, const RectBgr8& b, double aspect, double sx, double sy, double cx, double cy,
                  float shift[2]) {
    using Image = std::vector<std::vector<uint8_t>>;  // rows of 3 bytes a pixel
    const int W = a.width, H = a.height;
    int n = 0, tw = 0;
    PyramidLevels(W, n, tw);
    // The factor between the finest and the coarsest level, 8 for four levels. Heights and window
    // sizes are made multiples of it so that they halve evenly.
    const int t = 1 << (n - 1);
    // Rounds up to a multiple: raise(147, 8) = 154 / 8 * 8 = 152.
    auto raise = [](int v, int m) { return (v + m - 1) / m * m; };
    // In the default rounding mode halves go to the even neighbour. The centre of a 1920 wide
    // frame is 959.5 and becomes 960, so another way of rounding could move a template by a pixel.
    auto round = [](double v) { return int(std::nearbyint(v)); };
    const int th = raise(round(0.075 * aspect * H), t);
    const int px = round((cx + 1) * W / 2 - 0.5), py = round((cy + 1) * H / 2 - 0.5);
    const int tl = px - tw / 2, tt = py - th / 2;
    // The template has to end before the last column and row: one with tl + tw equal to W would
    // still fit but is refused as well.
    if (th < 1 || tl < 0 || tt < 0 || tl + tw >= W || tt + th >= H) return false;
    const int sw = raise(tw + round(sx * W), t), sh = raise(th + round(sy * H), t);
    int sl = px - sw / 2, st = py - sh / 2, ww = sw, wh = sh;
    // The overhang comes off the size before the corner moves to 0; the other way round it would
    // be lost. A corner at -5 with a width of 152 becomes 0 and 147.
    if (sl < 0) ww += sl, sl = 0;
    if (st < 0) wh += st, st = 0;
    // The right and bottom sides are cut after the left and top, since the room that is left
    // depends on the moved corner.
    ww = std::min(ww, b.width - sl), wh = std::min(wh, b.height - st);
    // After cutting, the window may be too small to hold the template at all.
    if (ww < tw || wh < th) return false;
    auto copy = [](const RectBgr8& r, int left, int top, int w, int h) {
        Image out(static_cast<size_t>(h));
        for (int y = 0; y < h; ++y) {
            // The stride counts pixels, not bytes, so the factor 3 applies to the whole sum.
            const uint8_t* row = r.pixels + (size_t(top + y) * size_t(r.stride) + size_t(left)) * 3;
            out[size_t(y)].assign(row, row + 3 * w);
        }
        return out;
    };
    auto halve = [](const Image& in) {
        // Dividing by 6 and then multiplying by 3 keeps whole pixels and drops an odd last column;
        // an odd last row goes in the same way.
        Image out(in.size() / 2, std::vector<uint8_t>(in[0].size() / 6 * 3));
        for (size_t y = 0; y < out.size(); ++y)
            for (size_t i = 0; i < out[y].size(); ++i) {
                // Maps a byte to the same channel of the left pixel of its pair: i = 4 is pixel 1,
                // channel 1, and gives 7, so bytes 7 and 10 of two rows are averaged. The shift
                // below cuts the fraction off rather than rounding.
                const size_t j = i / 3 * 6 + i % 3;
                out[y][i] = uint8_t((in[2 * y][j] + in[2 * y][j + 3] + in[2 * y + 1][j] + in[2 * y + 1][j + 3]) >> 2);
            }
        return out;
    };
    std::vector<Image> tmpl{copy(a, tl, tt, tw, th)}, window{copy(b, sl, st, ww, wh)};
    // Index 0 is the full size and n - 1 the coarsest level, in both lists alike.
    for (int k = 1; k < n; ++k) tmpl.push_back(halve(tmpl.back())), window.push_back(halve(window.back()));
    // Works in pixels of level k and does no bounds check; callers have to keep the block within
    // the level's window.
    auto search = [&](int k, int x0, int y0, int nx, int ny, int& ox, int& oy) {
        const Image& tk = tmpl[size_t(k)];
        const Image& wk = window[size_t(k)];
        int64_t best = -1;
        for (int j = y0; j < y0 + ny; ++j)
            for (int i = x0; i < x0 + nx; ++i) {
                int64_t sum = 0;
                for (size_t y = 0; y < tk.size(); ++y)
                    for (size_t c = 0; c < tk[y].size(); ++c)
                        sum += std::abs(int(tk[y][c]) - int(wk[size_t(j) + y][size_t(3 * i) + c]));
                if (best < 0 || sum < best) best = sum, ox = i, oy = j;
            }
        return best >= 0;
    };
    auto width = [](const Image& m) { return int(m[0].size() / 3); };
    const int coarse = n - 1;
    int ox = 0, oy = 0;
    // The count is the difference of the widths, without the usual one more, so the very last
    // position that fits is not tried. A window as wide or as high as the template gives an empty
    // block and no match.
    if (!search(coarse, 0, 0, width(window[size_t(coarse)]) - width(tmpl[size_t(coarse)]),
                int(window[size_t(coarse)].size() - tmpl[size_t(coarse)].size()), ox, oy))
        return false;
    for (int k = n - 2; k >= 0; --k) {
        const int limitX = width(window[size_t(k)]) - width(tmpl[size_t(k)]);
        const int limitY = int(window[size_t(k)].size() - tmpl[size_t(k)].size());
        // One pixel at the coarser level is two here, and three to either side are tried: an
        // offset of 5 becomes 7 to 13.
        int x0 = 2 * ox - 3, y0 = 2 * oy - 3, nx = 7, ny = 7;
        // Cutting at the left shortens the range instead of moving it: an offset of 1 starts at
        // -1, so six positions from 0 on remain.
        if (x0 < 0) nx += x0, x0 = 0;
        if (y0 < 0) ny += y0, y0 = 0;
        // The same limit as at the coarsest level, again leaving out the last position that fits.
        nx = std::min(nx, limitX - x0), ny = std::min(ny, limitY - y0);
        if (nx <= 0 || ny <= 0 || !search(k, x0, y0, nx, ny, ox, oy)) return false;
    }
    // The match's place in frame b less the template's place in frame a, in normalised units. With
    // sl = 884, ox = 15 and tl = 896 it is 3 pixels, or 6 / 1920. The division is done in double
    // and narrowed once, as the result is compared bit by bit.
    shift[0] = float(double(sl + ox - tl) * 2 / W);
    shift[1] = float(double(st + oy - tt) * 2 / H);
    return true;
}

// Frames of odd and standard sizes, the second the first moved by a few pixels with a flat
// patch; cells across the whole frame and past its edges, where the windows are cut: the
// same found flag and the same shift bits as the plain pyramid.
TEST(FrameMatchSearch, PyramidSearchEqualsThePlainPyramid) {
    struct Case {
        int width, height;
        double sx, sy;
    } cases[] = {{333, 211, 0.05, 0.07}, {960, 540, 0.02, 0.01}, {1920, 1080, 0.01, 0.0178}, {301, 300, 0.3, 0.3}};
    for (const Case& c : cases) {
        RectBgr8 a(ImgRect{0, 0, c.width, c.height}), b(ImgRect{0, 0, c.width, c.height});
        auto texture = [](int x, int y, int ch) {
            if (x > 100 && x < 160 && y > 40 && y < 90) return uint8_t(90);  // flat: equal sums
            return uint8_t((x * 7 + y * 13 + ch * 50) ^ (x * y / 5));
        };
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    a.pixels[(size_t(y) * size_t(a.stride) + size_t(x)) * 3 + size_t(ch)] = texture(x, y, ch);
                    // What frame a shows at (x, y) appears in b at (x + 3, y - 2).
                    b.pixels[(size_t(y) * size_t(b.stride) + size_t(x)) * 3 + size_t(ch)] = texture(x - 3, y + 2, ch);
                }
        // Shared by all the cells of a frame size, so anything left in the buffers from one cell
        // must not affect the next.
        MatchBuffers buffers;
        const double aspect = double(c.width) / c.height;
        int tried = 0, found = 0;
        for (double cy = -1.02; cy <= 1.02; cy += 0.17)
            for (double cx = -1.02; cx <= 1.02; cx += 0.23) {
                float want[2] = {0, 0}, got[2] = {0, 0};
                const bool plain = PlainPyramid(a, b, aspect, c.sx, c.sy, cx, cy, want);
                ASSERT_EQ(PyramidBlockMatch(a, b, aspect, c.sx, c.sy, cx, cy, buffers, got), plain)
                    << c.width << " at " << cx << ", " << cy;
                ++tried, found += plain;
                if (plain) {
                    EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << c.width << " at " << cx << ", " << cy;
                }
            }
        // Guards the loop itself: a fair share of the cells has to match, and at least one has to
        // be refused, or one of the two outcomes would go untested.
        EXPECT_GT(found, tried / 3) << c.width;
        EXPECT_LT(found, tried) << c.width;
        std::free(a.pixels);
        std::free(b.pixels);
    }
}

// A moving texture served through the real shot cache; the camera's section holds the
// motion-estimate settings.
struct FrameMatchTest : movingshot::MovingShotTest {
    void SetUp() override {
        SetUpShot(320, 240, 6, 8.0);
        scene->SuspendUndo();
        // Ties the camera to the section that Config writes to; without it the settings below
        // would not reach the estimate.
        scene->SetConfigSection(cam, int(kSection));
        scene->ResumeUndo();
        Config("mest", 2);
        Config("schx", 0.25);
    }
    void TearDown() override {
        // Removes this fixture's section and the stereo one, which a single test fills, so that no
        // setting carries over to the next test.
        ConfigRemoveSection(kSection);
        ConfigRemoveSection(FourCCFromText("rdst"));
        MovingShotTest::TearDown();
    }
    void Config(const char* key, double v) { ConfigSetDouble(kSection, FourCCFromText(key), v); }
    // The texture's true motion from frame a to frame b in normalised units.
    double TrueDx(int a, int b) const { return (reader->ShiftX(b) - reader->ShiftX(a)) * 2 / W; }
    double TrueDy(int a, int b) const { return (reader->ShiftY(b) - reader->ShiftY(a)) * 2 / H; }

    static constexpr uint32_t kSection = FourCCFromText("fmt1");
};

TEST_F(FrameMatchTest, BlockMatchRecoversTheTextureMotion) {
    MatchBuffers buffers;
    FrameMatch m;
    // Frame 4 is matched against the earlier frame 0, and the cells hold the motion from 0 to 4.
    ComputeFrameMatch(*scene, s, 4, s, 0, &m, &buffers);
    EXPECT_EQ(m.referenceFrame, 0);
    EXPECT_EQ(m.columns, 10);
    EXPECT_EQ(m.rows, 5);
    int matched = 0;
    for (int i = 0; i < 50; ++i) {
        // A cell without a match holds two zeros. The texture does move between these frames, so
        // such a cell is not taken for a measured one.
        if (m.cells[i][0] == 0 && m.cells[i][1] == 0) continue;
        ++matched;
        // Half the width turns normalised units into pixels, so the tolerance is one pixel.
        EXPECT_NEAR(m.cells[i][0] * W / 2, TrueDx(0, 4) * W / 2, 1.0) << i;
        EXPECT_NEAR(m.cells[i][1] * H / 2, TrueDy(0, 4) * H / 2, 1.0) << i;
    }
    // Without this floor the loop would also pass if no cell at all had been matched.
    EXPECT_GE(matched, 30);

    // Without out the record is frame 4's, stored in the shot; the same bytes.
    ComputeFrameMatch(*scene, s, 4, s, 0, nullptr, nullptr);
    FrameMatch stored;
    ASSERT_EQ(scene->GetFrameMatch(s, 4, &stored), 1);
    EXPECT_EQ(std::memcmp(&stored, &m, sizeof m), 0);
}

TEST_F(FrameMatchTest, TrackerPairsGiveEveryCellWithoutBlockMatching) {
    const int t = NewTracker(0, 100, 100);
    scene->SuspendUndo();
    scene->Trackers().SetAttr33(t, 1);
    // The tracker moves from a to b, that is by (0.05, -0.05), and this one pair has to fill the
    // whole grid.
    const double a[2] = {-0.3, 0.1}, b[2] = {-0.25, 0.05};
    scene->Trackers().SetTrackAtFrame(t, 0, 7, a, 1, 0);
    scene->Trackers().SetTrackAtFrame(t, 2, 7, b, 1, 0);
    scene->ResumeUndo();
    FrameMatch m;
    EXPECT_EQ(ComputeFrameMatch(*scene, s, 2, s, 0, &m, nullptr), 1);
    for (int i = 0; i < 50; ++i) {
        EXPECT_FLOAT_EQ(m.cells[i][0], 0.05f) << i;
        EXPECT_FLOAT_EQ(m.cells[i][1], -0.05f) << i;
    }
    // Attribute 33 clear: the tracker takes no part, block matching runs.
    scene->SuspendUndo();
    scene->Trackers().SetAttr33(t, 0);
    scene->ResumeUndo();
    ComputeFrameMatch(*scene, s, 2, s, 0, &m, nullptr);
    // The pair's value must be gone from the same record once the tracker no longer takes part.
    EXPECT_NE(m.cells[20][0], 0.05f);
}

TEST_F(FrameMatchTest, EachCellTakesTheNearestPairTheFirstOfEquals) {
    // Trackers 0 and 1 start at the same point with different motions, tracker 2 at the same
    // height 1.0 to the right: cells left of x = 0.2 take tracker 0's motion (1 ties with it
    // and comes later), the others tracker 2's.
    struct Pair {
        double from[2], to[2];
    } pairs[] = {{{-0.3, 0.1}, {-0.25, 0.05}}, {{-0.3, 0.1}, {-0.2, 0.0}}, {{0.7, 0.1}, {0.7625, 0.125}}};
    scene->SuspendUndo();
    for (const Pair& p : pairs) {
        const int t = NewTracker(0, 100, 100);
        scene->Trackers().SetAttr33(t, 1);
        scene->Trackers().SetTrackAtFrame(t, 0, 7, p.from, 1, 0);
        scene->Trackers().SetTrackAtFrame(t, 2, 7, p.to, 1, 0);
    }
    scene->ResumeUndo();
    FrameMatch m;
    ASSERT_EQ(ComputeFrameMatch(*scene, s, 2, s, 0, &m, nullptr), 1);
    for (int i = 0; i < 50; ++i) {
        const double cx = double(m.x0) + (i % 10) * double(m.dx);
        // 0.2 is halfway between the starting points at -0.3 and 0.7. As both have the same
        // height, the row of a cell does not affect which is nearer.
        const Pair& want = pairs[cx < 0.2 ? 0 : 2];
        EXPECT_FLOAT_EQ(m.cells[i][0], float(want.to[0] - want.from[0])) << i;
        EXPECT_FLOAT_EQ(m.cells[i][1], float(want.to[1] - want.from[1])) << i;
    }
}

TEST_F(FrameMatchTest, BorderCellsAndMissingFrames) {
    // A negative search size puts the outer cell centres past the border: their templates
    // leave the image.
    Config("schx", -1.5);
    FrameMatch m;
    EXPECT_EQ(ComputeFrameMatch(*scene, s, 1, s, 0, &m, nullptr), 0);
    EXPECT_EQ(m.cells[0][0], 0);
    EXPECT_EQ(m.cells[0][1], 0);
    // No earlier frame: the empty record, stored for the frame without out.
    EXPECT_EQ(ComputeFrameMatch(*scene, s, 3, s, -1, &m, nullptr), 0);
    // The cast binds the fresh record to a reference, so its address can be taken; it lives until
    // the comparison is done.
    EXPECT_EQ(std::memcmp(&m, &static_cast<const FrameMatch&>(FrameMatch()), sizeof m), 0);
    EXPECT_EQ(ComputeFrameMatch(*scene, s, 3, s, -1, nullptr, nullptr), 0);
    // Filled beforehand, so that the -1 read below must come from the call and not from a default.
    FrameMatch stored = TwoByTwo();
    EXPECT_EQ(scene->GetFrameMatch(s, 3, &stored), 0);
    EXPECT_EQ(stored.referenceFrame, -1);
    // A mode other than 2 and 3 clears out and stores nothing.
    Config("mest", 0);
    // The old content shows whether out is really cleared when no estimate runs.
    m = TwoByTwo();
    EXPECT_EQ(ComputeFrameMatch(*scene, s, 5, s, 4, &m, nullptr), 0);
    EXPECT_EQ(m.referenceFrame, -1);
}

TEST_F(FrameMatchTest, GridMatchTakesItsGridFromTheConfiguration) {
    Config("mest", 3);
    Config("xgrd", 4), Config("ygrd", 3);
    Config("refx", 0.2), Config("refy", 0.2);
    Config("schx", 0.2), Config("schy", 0.2);
    FrameMatch m;
    EXPECT_EQ(ComputeFrameMatch(*scene, s, 3, s, 1, &m, nullptr), 1);
    EXPECT_EQ(m.columns, 4);
    EXPECT_EQ(m.rows, 3);
    // All twelve cells have to match here; unlike in the block match test, none is skipped.
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(m.cells[i][0] * W / 2, TrueDx(1, 3) * W / 2, 1.0) << i;
        EXPECT_NEAR(m.cells[i][1] * H / 2, TrueDy(1, 3) * H / 2, 1.0) << i;
    }
    // The cells past the 4 x 3 grid stay zero up to the record's capacity.
    for (int i = 12; i < FrameMatch::kMaxCells; ++i) ASSERT_EQ(m.cells[i][0], 0) << i;

    // One cell sits at the image centre whatever the search sizes.
    Config("xgrd", 1), Config("ygrd", 1), Config("schx", 0.37), Config("schy", 0.11);
    EXPECT_EQ(GridImageMatch(*scene, s, 3, s, 1, &m, nullptr), 1);
    EXPECT_FLOAT_EQ(m.x0, 0);
    EXPECT_FLOAT_EQ(m.y0, 0);
}

// A grid is refused as a whole if it has no cells or more than 192, and nothing of it is kept in
// out.
TEST_F(FrameMatchTest, GridsThatDoNotFitTheRecordGiveTheEmptyRecord) {
    Config("mest", 3);
    Config("refx", 0.2), Config("refy", 0.2);
    struct Case {
        // 20 x 20 is 400 cells, and 193 x 1 is one too many. Two billion fits an int on either
        // axis, but the product does not, so the count cannot be checked in 32 bits.
        int columns, rows;
    } cases[] = {{20, 20}, {0, 5}, {10, -1}, {193, 1}, {2000000000, 2000000000}};
    for (const Case& c : cases) {
        Config("xgrd", c.columns), Config("ygrd", c.rows);
        FrameMatch m = TwoByTwo();
        EXPECT_EQ(ComputeFrameMatch(*scene, s, 3, s, 1, &m, nullptr), 0) << c.columns;
        EXPECT_EQ(std::memcmp(&m, &static_cast<const FrameMatch&>(FrameMatch()), sizeof m), 0) << c.columns;
    }
    // Exactly the capacity is accepted. The column count tells this record from the empty one,
    // which has 10.
    Config("xgrd", 192), Config("ygrd", 1);
    FrameMatch m;
    ComputeFrameMatch(*scene, s, 3, s, 1, &m, nullptr);
    EXPECT_EQ(m.columns, 192);
}

TEST_F(FrameMatchTest, StereoSearchSizesComeFromRdst) {
    // Between two shots the window is rdst's; a zero search there leaves only the offset 0.
    const int s2 = AddShot();
    Config("mest", 3);
    Config("xgrd", 1), Config("ygrd", 1), Config("refx", 0.2), Config("refy", 0.2);
    Config("schx", 0.3), Config("schy", 0.3);
    ConfigSetDouble(FourCCFromText("rdst"), FourCCFromText("schx"), 0);
    ConfigSetDouble(FourCCFromText("rdst"), FourCCFromText("schy"), 0);
    // The same settings and the same reference frame, once within a shot and once across two, so a
    // difference in spacing comes from the section that was read.
    FrameMatch same, across;
    GridImageMatch(*scene, s, 3, s, 0, &same, nullptr);
    GridImageMatch(*scene, s2, 3, s, 0, &across, nullptr);
    EXPECT_NE(same.cells[0][0], 0);
    // The spacing shows which search size was used: 2 - 0.3 = 1.7 from the camera's section, 2 - 0
    // = 2 from rdst.
    EXPECT_FLOAT_EQ(same.dx, 1.7f);
    EXPECT_FLOAT_EQ(across.dx, 2);
    EXPECT_FLOAT_EQ(across.x0, 0);
}

}  // namespace
