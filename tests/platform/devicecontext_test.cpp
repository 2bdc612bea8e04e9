// Recording device contexts and stock objects on their own.

#include "platform/devicecontext.h"

#include <gtest/gtest.h>

// Each drawing call is recorded with the pen or brush in force at that moment, so later selections
// or colour changes leave earlier entries alone. The checks on ops below rely on this, since they
// run after all the drawing is done.
TEST(DeviceContext, RecordsLinesAndFillsWithWhatIsInForce) {
    // The baseline is relative because other tests in the same process may still hold objects.
    const size_t objects = GdiLiveObjectCount();
    const HDC dc = CreateCompatibleDC(HDC{});
    ASSERT_TRUE(IsLiveDC(dc));
    EXPECT_EQ(GetCurrentObject(dc, GdiKind::Pen), GetStockObject(BLACK_PEN));
    EXPECT_EQ(GetCurrentObject(dc, GdiKind::Brush), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetStockObject(3), HGDIOBJ{});
    EXPECT_EQ(GdiLiveObjectCount(), objects);  // stock objects are not counted
    EXPECT_TRUE(DeleteObject(GetStockObject(DC_PEN)));
    EXPECT_EQ(GdiQuery(GetStockObject(DC_PEN)).kind, GdiKind::Pen);

    EXPECT_EQ(SelectObject(dc, GetStockObject(DC_PEN)), GetStockObject(BLACK_PEN));
    EXPECT_EQ(SetDCPenColor(dc, 0x112233), 0u);
    MoveToEx(dc, 1, 2, nullptr);
    LineTo(dc, 3, 4);
    const HPEN dashed = CreatePen(PS_DASH, 3, 0x445566);
    SelectObject(dc, ToGdiObject(dashed));
    LineTo(dc, 5, 6);  // from where the last line ended
    // A line drawn with the null pen is still recorded, but its Marks() is false. Counting
    // recorded ops is therefore not the same as counting visible ones.
    SelectObject(dc, GetStockObject(NULL_PEN));
    LineTo(dc, 7, 8);
    SetDCBrushColor(dc, 0x778899);
    FillRect(dc, {0, 0, 2, 2}, HBRUSH(uint32_t(GetStockObject(DC_BRUSH))));
    FillRect(dc, {0, 0, 2, 2}, HBRUSH(uint32_t(GetStockObject(NULL_BRUSH))));
    // The zero brush is refused and records nothing, which is why the list holds five ops, three
    // lines and two fills, and not six.
    EXPECT_FALSE(FillRect(dc, {0, 0, 2, 2}, HBRUSH{}));

    const std::vector<GdiOp> ops = GdiDCOps(dc);
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ((GdiOp{GdiOpKind::Line, 1, 2, 3, 4, PS_SOLID, 1, 0x112233}).colour, ops[0].colour);
    EXPECT_EQ(ops[0].x0, 1);
    EXPECT_EQ(ops[0].y1, 4);
    EXPECT_EQ(ops[1].x0, 3);
    EXPECT_EQ(ops[1].style, PS_DASH);
    EXPECT_EQ(ops[1].width, 3);
    EXPECT_EQ(ops[1].colour, 0x445566u);
    EXPECT_FALSE(ops[2].Marks());
    EXPECT_EQ(ops[3].kind, GdiOpKind::Fill);
    EXPECT_EQ(ops[3].colour, 0x778899u);
    EXPECT_FALSE(ops[4].Marks());

    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_FALSE(IsLiveDC(dc));
    EXPECT_FALSE(LineTo(dc, 0, 0));
    // Selecting into a deleted context yields the zero handle. The pen itself outlives the
    // context, so it still has to be deleted separately.
    EXPECT_EQ(SelectObject(dc, ToGdiObject(dashed)), HGDIOBJ{});
    EXPECT_TRUE(DeleteObject(dashed));
}

TEST(DeviceContext, AWindowDCJoinsTheWindowsHistoryWhenReleased) {
    int window = 0;
    const size_t live = GdiLiveDCCount();
    const HDC dc = GetDC(&window);
    EXPECT_FALSE(DeleteDC(dc));  // released, not deleted
    LineTo(dc, 1, 1);
    EXPECT_TRUE(GdiWindowOps(&window).empty());
    // A release that names the wrong window returns 0 and leaves the context live, so the correct
    // release after it still succeeds.
    EXPECT_EQ(ReleaseDC(nullptr, dc), 0);
    EXPECT_EQ(ReleaseDC(&window, dc), 1);
    EXPECT_EQ(ReleaseDC(&window, dc), 0);
    EXPECT_EQ(GdiLiveDCCount(), live);
    EXPECT_EQ(GdiWindowOps(&window).size(), 1u);
    ClearGdiWindowOps(&window);
    EXPECT_TRUE(GdiWindowOps(&window).empty());
}
