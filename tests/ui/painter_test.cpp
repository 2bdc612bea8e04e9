// The painter's pen and brush switching on a recording DC, the colour type and the button
// gradient.

#include "ui/painter.h"

#include <gtest/gtest.h>

#include <vector>

#include "settings/prefs.h"
#include "tests/support/prefsfixture.h"
#include "ui/widget.h"

namespace {

// Draws through the painter onto a device context that records its drawing calls, then compares
// the recorded kinds, colours, widths and end points. PainterTest gives each test a fresh memory
// DC, and GradientTest adds the preferences because the gradient fills consult one before choosing
// rows or a flat fill. Painters often live in an inner block: their destructor gives back the pens
// and DCs they took, so the counts checked after the block depend on it. The constant is the
// preference index that SetGradients writes.
constexpr int kPrefBtnGradient = 439;

TEST(Color4, ConvertsMixesAndBrightens) {
    const Color4 c = Color4::FromColorRef(0x3366FF);
    // A colour ref keeps red in its low byte and blue in its third, so 0x3366FF reads as red 255,
    // green 102, blue 51, and alpha becomes 1.
    EXPECT_EQ(c, Color4(1.0f, 0x66 / 255.0f, 0x33 / 255.0f, 1.0f));
    EXPECT_EQ(c.ToColorRef(), 0x3366FFu);
    EXPECT_EQ(Color4::FromBytes(255, 102, 51), c);
    EXPECT_FALSE(Color4().IsSet());
    // Unset is black with alpha -1. Black with alpha 1 is a real colour, and the fill test below
    // relies on that difference.
    EXPECT_EQ(Color4(), Color4(0, 0, 0, -1));
    // Truncated toward zero, alpha dropped.
    EXPECT_EQ(Color4(0.999f, 0.5f, 0.0f, 0.3f).ToColorRef(), 0x007FFEu);
    // Component 3 is alpha: 0.5 x 255 = 127.5, cut to 127.
    EXPECT_EQ(Color4(0.5f, 0, 0, 0.5f).ComponentByte(3), 127);

    // The weight belongs to the first colour: 0.25 x 1 + 0.75 x 0 = 0.25. Weighting the second
    // instead would give 0.75.
    const Color4 mixed = Mix(Color4(1, 1, 1, 1), Color4(0, 0, 0, 0), 0.25f);
    EXPECT_EQ(mixed, Color4(0.25f, 0.25f, 0.25f, 0.25f));

    // No lower bound when darkening; clamped at 1 when brightening; alpha kept.
    const Color4 dark = Brighten(Color4(0.05f, 0.5f, 1.0f, 0.5f), -20);
    // The amount counts in 255ths: 0.05 - 20/255 is about -0.028, and it stays negative.
    EXPECT_FLOAT_EQ(dark.red, 0.05f - 20.0f / 255.0f);
    EXPECT_LT(dark.red, 0.0f);
    EXPECT_EQ(dark.alpha, 0.5f);
    EXPECT_EQ(Brighten(Color4(0.8f, 0.9f, 0.2f, 1), 100), Color4(1, 1, 0.2f + 100.0f / 255.0f, 1));

    Color4 s(0, 0, 0, 1);
    // Index 4 is past alpha and is ignored; index 1 is green.
    s.SetComponent(4, 9.0f);
    s.SetComponent(1, 0.5f);
    EXPECT_EQ(s, Color4(0, 0.5f, 0, 1));
    // Blue is compared before alpha: 0 < 0.1 decides, though the alphas 1 and 0 would order the
    // pair the other way.
    EXPECT_TRUE(Color4(0, 0, 0, 1) < Color4(0, 0, 0.1f, 0));
}

struct PainterTest : ::testing::Test {
    HDC dc = CreateCompatibleDC(HDC{});
    void TearDown() override { DeleteDC(dc); }
    std::vector<GdiOp> Ops() const { return GdiDCOps(dc); }
};

TEST_F(PainterTest, SetUpSelectsTheStockPenAndBrush) {
    Painter p(dc);
    EXPECT_EQ(GetCurrentObject(dc, GdiKind::Pen), GetStockObject(DC_PEN));
    EXPECT_EQ(GetCurrentObject(dc, GdiKind::Brush), GetStockObject(DC_BRUSH));
    EXPECT_EQ(GetDCPenColor(dc), 0xFFFFFFu);
    EXPECT_EQ(GetDCBrushColor(dc), 0u);
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    EXPECT_EQ(GetTextAlign(dc), TA_LEFT | TA_TOP);
}

TEST_F(PainterTest, ThinSolidPensChangeColourWithoutNewObjects) {
    // Counted before the painter exists, so both a pen made needlessly and one left behind would
    // show against it.
    const size_t objects = GdiLiveObjectCount();
    {
        Painter p(dc);
        p.SetPenColour(Color4::FromColorRef(0x0000FF));
        p.LineXY(0, 0, 5, 0);
        EXPECT_EQ(GdiLiveObjectCount(), objects);
        EXPECT_EQ(GetCurrentObject(dc, GdiKind::Pen), GetStockObject(DC_PEN));

        // A wide pen is made; a colour change replaces it, deleting the old one.
        p.SetPen({Color4::FromColorRef(0x00FF00), 2, PenStyle::Solid});
        // The handle is kept so that it can be queried after its replacement; a deleted object
        // reports kind None.
        const HGDIOBJ wide = GetCurrentObject(dc, GdiKind::Pen);
        EXPECT_EQ(GdiQuery(wide).width, 2);
        p.LineXY(0, 1, 5, 1);
        p.SetPen({Color4::FromColorRef(0xFF0000), 2, PenStyle::Solid});
        EXPECT_EQ(GdiQuery(wide).kind, GdiKind::None);
        EXPECT_EQ(GdiLiveObjectCount(), objects + 1);
        p.SetPen({Color4::FromColorRef(0xFF0000), 1, PenStyle::Dotted});
        EXPECT_EQ(GdiQuery(GetCurrentObject(dc, GdiKind::Pen)).style, PS_DOT);
        p.LineXY(0, 2, 5, 2);
        // Back to thin and solid: the stock pen again, the made pen gone.
        p.SetPenColour(Color4::FromColorRef(0x123456));
        // SetPenColour resets width and style along with the colour, so it cannot be used to
        // recolour a wide or dotted pen in place.
        EXPECT_EQ(GetCurrentObject(dc, GdiKind::Pen), GetStockObject(DC_PEN));
        EXPECT_EQ(GdiLiveObjectCount(), objects);
        p.LineXY(0, 3, 5, 3);
    }
    EXPECT_EQ(GdiLiveObjectCount(), objects);
    const std::vector<GdiOp> ops = Ops();
    // Five pens were set but four lines drawn: nothing was drawn with the wide 0xFF0000 pen, so it
    // leaves no record.
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[0].colour, 0x0000FFu);
    EXPECT_EQ(ops[0].width, 1);
    EXPECT_EQ(ops[1].colour, 0x00FF00u);
    EXPECT_EQ(ops[1].width, 2);
    EXPECT_EQ(ops[2].style, PS_DOT);
    EXPECT_EQ(ops[3].colour, 0x123456u);
    EXPECT_EQ((ScreenRect{ops[3].x0, ops[3].y0, ops[3].x1, ops[3].y1}), (ScreenRect{0, 3, 5, 3}));
}

TEST_F(PainterTest, UnsetColoursDrawNothingAndSetOnesDrawAgain) {
    Painter p(dc);
    p.SetPenColour(Color4());
    EXPECT_EQ(GetCurrentObject(dc, GdiKind::Pen), GetStockObject(NULL_PEN));
    const ScreenPoint points[] = {{0, 0}, {4, 0}, {4, 4}};
    // Three points give two segments, each recorded as its own operation. The null pen lets the
    // calls through without marking, so these are ops 0 and 1, and the line below is op 2.
    p.Polyline(points, 3);
    p.SetPenColour(Color4::FromColorRef(0xABCDEF));
    p.LineXY(1, 1, 2, 2);
    const std::vector<GdiOp> ops = Ops();
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_FALSE(ops[0].Marks());
    EXPECT_FALSE(ops[1].Marks());
    EXPECT_TRUE(ops[2].Marks());
    EXPECT_EQ(ops[2].colour, 0xABCDEFu);

    ClearGdiDCOps(dc);
    // Unlike a line with an unset pen, a fill with an unset colour records no operation at all.
    p.FillRectXY(0, 0, 3, 3, Color4());
    EXPECT_TRUE(Ops().empty());
    p.FillRectXY(0, 0, 3, 3, Color4(0, 0, 0, 1));
    ASSERT_EQ(Ops().size(), 1u);
    EXPECT_EQ(Ops()[0].kind, GdiOpKind::Fill);
    EXPECT_EQ(Ops()[0].colour, 0u);
    p.SetBrush(Color4());
    EXPECT_EQ(GetCurrentObject(dc, GdiKind::Brush), GetStockObject(NULL_BRUSH));
    p.SetBrush(Color4(1, 0, 0, 1));
    EXPECT_EQ(GetCurrentObject(dc, GdiKind::Brush), GetStockObject(DC_BRUSH));
    EXPECT_EQ(GetDCBrushColor(dc), 0x0000FFu);
}

TEST_F(PainterTest, APainterOnAWidgetReleasesTheDCItGot) {
    auto dialog = Window::CreateDialog(nullptr);
    Widget& w = *new Widget(dialog.get());  // the window owns it
    // The fixture's own DC is already in this count, so the checks see just the DC the painter
    // takes from the widget.
    const size_t dcs = GdiLiveDCCount();
    {
        Painter p(w);
        EXPECT_EQ(GdiLiveDCCount(), dcs + 1);
        p.LineXY(0, 0, 1, 1);
    }
    EXPECT_EQ(GdiLiveDCCount(), dcs);
    EXPECT_EQ(GdiWindowOps(dialog.get()).size(), 1u);
    ClearGdiWindowOps(dialog.get());
    // With a paint DC set the painter draws there and leaves it alone.
    w.paintDC = dc;
    { Painter(w).LineXY(0, 0, 2, 2); }
    // The painter did not get this DC itself, so it must not release it; TearDown still has to
    // delete it.
    EXPECT_TRUE(IsLiveDC(dc));
    EXPECT_EQ(Ops().size(), 1u);
}

TEST(FitText, MeasuringGivesNoExtentSoTheTextStays) {
    // With real font metrics this label would not fit a box 10 wide. An extent of nothing fits, so
    // no shortening starts.
    EXPECT_EQ(FitText("A long label", {0, 0, 10, 10}), "A long label");
    EXPECT_EQ(FitText("", {0, 0, 0, 0}), "");
}

struct GradientTest : prefsfixture::PrefsTest {
    HDC dc = CreateCompatibleDC(HDC{});
    // Call this before the fill it should affect. The change has to sit between BeginChange and
    // EndChange.
    void SetGradients(int on) {
        Prefs::BeginChange();
        prefs->SetInt(on, kPrefBtnGradient);
        prefs->EndChange("gradients");
    }
    void TearDown() override {
        DeleteDC(dc);
        // The override hides the base version, so the preferences are torn down only through this
        // explicit call.
        PrefsTest::TearDown();
    }
};

TEST_F(GradientTest, RowsEaseQuadraticallyIntoTheMiddleColour) {
    SetGradients(1);
    // Top red 255, middle black, bottom blue 255, split at row 5 of 0..10.
    const ScreenRect r{0, 0, 10, 10};
    // The outer colour is weighted by the squared distance from the split: row 1 is 4/5 away, 0.64
    // x 255 = 163.2, giving 0xA3; row 4 is 1/5 away, 0.04 x 255 = 10.2, giving 0x0A. The lower
    // half mirrors this in blue.
    const COLORREF expected[] = {0x0000FF, 0x0000A3, 0x00005C, 0x000029, 0x00000A, 0,
                                 0x0A0000, 0x290000, 0x5C0000, 0xA30000, 0xFF0000};
    {
        Painter p(dc);
        FillGradient(p, r, 0x0000FF, 0, 0xFF0000, 0.5);
    }
    std::vector<GdiOp> ops = GdiDCOps(dc);
    // Both the top and bottom edge get a row, so a height of 10 takes 11 lines.
    ASSERT_EQ(ops.size(), 11u);
    for (int y = 0; y <= 10; ++y) {
        EXPECT_EQ(ops[size_t(y)].colour, expected[y]) << y;
        EXPECT_EQ(ops[size_t(y)].y0, y);
        EXPECT_EQ(ops[size_t(y)].x1, 10);
    }
    // Halves go to even: 0.25 x 2 gives 0, 0.25 x 6 gives 2.
    EXPECT_EQ(GradientRowColour({0, 0, 4, 4}, 0x000002, 0, 0x060000, 0.5, 1), 0u);
    // Both rows lie half way from the split at row 2 to their edge, hence the weight 0.25. Red 0.5
    // becomes 0, where rounding halves up would give 1; blue 1.5 becomes 2.
    EXPECT_EQ(GradientRowColour({0, 0, 4, 4}, 0x000002, 0, 0x060000, 0.5, 3), 0x020000u);
    // The raw-DC form draws the same rows with a pen per row, deleting each.
    ClearGdiDCOps(dc);
    const size_t objects = GdiLiveObjectCount();
    FillGradientDC(dc, r, 0x0000FF, 0, 0xFF0000, 0.5);
    EXPECT_EQ(GdiLiveObjectCount(), objects);
    ops = GdiDCOps(dc);
    ASSERT_EQ(ops.size(), 11u);
    for (int y = 0; y <= 10; ++y) EXPECT_EQ(ops[size_t(y)].colour, expected[y]) << y;
}

TEST_F(GradientTest, OffItIsAFlatFillOfTheMiddleColour) {
    SetGradients(0);
    {
        Painter p(dc);
        FillGradient(p, {1, 2, 30, 40}, 0x0000FF, 0x808080, 0xFF0000, 0.3);
    }
    FillGradientDC(dc, {1, 2, 30, 40}, 0x0000FF, 0x808080, 0xFF0000, 0.3);
    const std::vector<GdiOp> ops = GdiDCOps(dc);
    // One fill from each form. The end colours and the split of 0.3 have no effect, and the
    // rectangle is passed on unchanged, without the gradient's extra row.
    ASSERT_EQ(ops.size(), 2u);
    for (const GdiOp& op : ops) {
        EXPECT_EQ(op.kind, GdiOpKind::Fill);
        EXPECT_EQ(op.colour, 0x808080u);
        EXPECT_EQ((ScreenRect{op.x0, op.y0, op.x1, op.y1}), (ScreenRect{1, 2, 30, 40}));
    }
}

}  // namespace
