/*
 * Checks the life of pens and brushes held by handle: a query returns what the object was created
 * with until it is deleted, and the kind None afterwards. Counts are compared with a baseline
 * taken inside each test, as the live count is shared by the whole process.
 */
#include "platform/gdi.h"

#include <gtest/gtest.h>

TEST(Gdi, ObjectsKeepWhatTheyWereMadeWithUntilDeleted) {
    const size_t before = GdiLiveObjectCount();
    const HPEN pen = CreatePen(PS_SOLID, 3, 0x00C000);
    const HBRUSH brush = CreateSolidBrush(0xE1FFFF);
    EXPECT_NE(pen, HPEN{});
    EXPECT_NE(brush, HBRUSH{});
    // Pens and brushes need distinct values even across kinds, because both convert to the same
    // general object handle, through which either can be deleted.
    EXPECT_NE(uint32_t(pen), uint32_t(brush));
    EXPECT_EQ(GdiLiveObjectCount(), before + 2);

    const GdiObjectInfo p = GdiQuery(pen);
    EXPECT_EQ(p.kind, GdiKind::Pen);
    EXPECT_EQ(p.style, PS_SOLID);
    EXPECT_EQ(p.width, 3);
    EXPECT_EQ(p.colour, 0x00C000u);
    const GdiObjectInfo b = GdiQuery(brush);
    EXPECT_EQ(b.kind, GdiKind::Brush);
    EXPECT_EQ(b.colour, 0xE1FFFFu);

    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_EQ(GdiQuery(pen).kind, GdiKind::None);
    EXPECT_EQ(GdiQuery(brush).kind, GdiKind::Brush);
    EXPECT_TRUE(DeleteObject(ToGdiObject(brush)));
    EXPECT_EQ(GdiLiveObjectCount(), before);
}

TEST(Gdi, DeadAndZeroHandlesAreRefusedAndNeverReissued) {
    const HPEN first = CreatePen(PS_SOLID, 1, 0);
    ASSERT_TRUE(DeleteObject(first));
    const size_t live = GdiLiveObjectCount();
    // A second delete and a delete of the zero handle both fail without lowering the live count.
    EXPECT_FALSE(DeleteObject(first));
    EXPECT_FALSE(DeleteObject(HGDIOBJ{}));
    EXPECT_EQ(GdiQuery(HGDIOBJ{}).kind, GdiKind::None);
    EXPECT_EQ(GdiLiveObjectCount(), live);

    // A new object never takes the value of a deleted one, so a stale handle stays dead.
    const HPEN second = CreatePen(PS_SOLID, 1, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(GdiQuery(first).kind, GdiKind::None);
    EXPECT_TRUE(DeleteObject(second));
}
