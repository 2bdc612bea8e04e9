/*
 * Checks the scene tree's nodes on their own, with no scene around them: tables of owned row
 * pointers, lists of fixed-size elements and datums of raw bytes. Rows are filled by hand through
 * the public row pointer, then moved, cloned or destroyed, so growth, ownership and reported sizes
 * show directly. The last test compares addresses to show that large freed blocks are handed out
 * again by size.
 */
#include "scene/nodetree/nodetab.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <typeinfo>

namespace {

// The parameter dies when the call returns, so this relies on the datum copying its four bytes.
// The caller owns the result; here a table row takes it over.
Datum* IntDatum(int v) { return new Datum(DT_INT, &v, 4); }

// Claims 1000 bytes without holding them, so its share of a MemSize total is easy to spot. Clone
// is overridden because a copy made as a plain NodeScratch would lose that claim, which is how the
// clone test would notice.
struct BigScratch : NodeScratch {
    BigScratch() : NodeScratch(0x42696721, 7) {}
    NodeScratch* Clone() const override { return new BigScratch; }
    int64_t Size() const override { return 1000; }
};

}  // namespace

// Growing leaves spare rows behind the ones asked for: 1 row gets 8 more, 33 rows get 16 more.
TEST(NodeTab, GrowthRules) {
    NodeTab t;
    t.GrowTo(1);
    EXPECT_EQ(t.capacity, 9);
    EXPECT_EQ(t.Rows(), 1);
    EXPECT_EQ(t.RowAt(0), nullptr);
    NodeTab u;
    u.GrowTo(33);
    EXPECT_EQ(u.capacity, 49);
    u.GrowTo(5);  // below the row count: nothing changes
    EXPECT_EQ(u.Rows(), 33);
    EXPECT_EQ(u.capacity, 49);
}

TEST(NodeTab, InsertAndDeleteRows) {
    NodeTab t;
    t.GrowTo(3);
    for (int i = 0; i < 3; ++i) t.row[i] = IntDatum(i);
    // The count comes first, then the position: two empty rows go in before row 0, so the datum
    // holding 2 moves from row 2 to row 4.
    t.InsertAt(2, 0);
    ASSERT_EQ(t.Rows(), 5);
    EXPECT_EQ(t.RowAt(0), nullptr);
    EXPECT_EQ(t.RowAt(1), nullptr);
    EXPECT_EQ(*reinterpret_cast<int*>(static_cast<Datum*>(t.RowAt(4))->Data()), 2);
    t.DeleteAt(10, 3);  // clipped to the rows behind the position
    EXPECT_EQ(t.Rows(), 3);
    t.DeleteAt(0, 0);
    t.DeleteAt(-3, 1);
    EXPECT_EQ(t.Rows(), 3);
    EXPECT_EQ(t.capacity, 11);  // never shrinks
    // Positions outside 0..rows and counts past the int range change nothing.
    t.InsertAt(1, 4);
    t.InsertAt(1, -1);
    t.InsertAt(INT_MAX, 0);
    t.DeleteAt(1, -1);
    EXPECT_EQ(t.Rows(), 3);
    EXPECT_EQ(t.capacity, 11);
}

TEST(ListHdr, GrowthFillsWithTheDefault) {
    double dflt = 2.5;
    ListHdr l(DT_DBL, &dflt, 8);
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(*reinterpret_cast<double*>(l.Default()), 2.5);  // a list with no elements still has its default
    l.GrowTo(1);
    // One element asked for plus 32 spare.
    EXPECT_EQ(l.capacity, 33);
    EXPECT_EQ(*reinterpret_cast<double*>(l.ElemAddress(0)), 2.5);
    double v = 1;
    std::memcpy(l.ElemAddress(0), &v, 8);
    // The two new elements take the default 2.5, while the 1.0 is pushed from position 0 to 2.
    l.InsertAt(2, 0);
    ASSERT_EQ(l.Count(), 3);
    EXPECT_EQ(*reinterpret_cast<double*>(l.ElemAddress(0)), 2.5);
    EXPECT_EQ(*reinterpret_cast<double*>(l.ElemAddress(2)), 1.0);
    // Five are asked for but only two lie from position 1 on, so the count falls from 3 to 1.
    l.DeleteAt(5, 1);
    EXPECT_EQ(l.Count(), 1);
    l.DeleteAt(1, 1);  // nothing behind the position
    EXPECT_EQ(l.Count(), 1);
    l.InsertAt(1, 2);
    l.InsertAt(INT_MAX, 0);
    l.DeleteAt(1, -1);
    EXPECT_EQ(l.Count(), 1);

    // Without default bytes the default element is zero.
    ListHdr z(DT_INT, nullptr, 4);
    z.GrowTo(2);
    EXPECT_EQ(*reinterpret_cast<int*>(z.ElemAddress(1)), 0);
}

TEST(NodeHdr, KindsAndMemSizes) {
    NodeTab t;
    EXPECT_EQ(t.MemSize(), 48);
    EXPECT_EQ(t.Kind(), 1);
    double zero[3] = {};
    ListHdr l(DT_GENKEY, zero, 24);
    EXPECT_EQ(l.MemSize(), 104);
    EXPECT_EQ(l.Kind(), 2);
    // The size passed in counts, not the width of the type: 4 bytes give 40 + 4 = 44, although
    // DatumTypeSize answers 32 for DT_GENKEY.
    Datum d(DT_GENKEY, zero, 4);
    EXPECT_EQ(d.MemSize(), 44);
    EXPECT_EQ(d.Kind(), 24);
    EXPECT_EQ(d.Scratch(), nullptr);

    // The class, unlike Kind, cannot be mistaken: a datum coded as a list is a datum.
    Datum liar(DT_LIS, zero, 4);
    EXPECT_EQ(ClassOf(&t), NodeClass::kTable);
    EXPECT_EQ(ClassOf(&l), NodeClass::kList);
    EXPECT_EQ(ClassOf(&liar), NodeClass::kDatum);
    EXPECT_EQ(ClassOf(nullptr), NodeClass::kNone);
    EXPECT_EQ(AsList(&liar), nullptr);
    EXPECT_EQ(AsDatum(&liar), &liar);
    EXPECT_EQ(NodeClassByName(typeid(ListHdr)), NodeClass::kList);
    EXPECT_EQ(NodeClassByName(typeid(int)), NodeClass::kNone);

    t.GrowTo(2);
    t.row[0] = IntDatum(5);
    t.Add(new BigScratch);
    // 48 for the table, two row pointers of 8 bytes, 1000 claimed by the scratch record and 44 for
    // the int datum. The empty row costs only its pointer, and spare capacity is not counted.
    EXPECT_EQ(t.MemSize(), 48 + 16 + 1000 + 44);
}

TEST(NodeHdr, DeepCloneCopiesRowsListsAndScratch) {
    NodeTab src;
    src.GrowTo(20);
    src.DeleteAt(17, 3);  // 3 rows, larger capacity
    src.row[0] = IntDatum(11);
    int dflt = -1;
    auto* list = new ListHdr(DT_INT, &dflt, 4);
    // Set away from 32 to show that a clone does not take over the step.
    list->step = 100;
    list->GrowTo(4);
    src.row[2] = list;
    src.SetValue(0x54657374, 3);
    src.Add(new BigScratch);

    NodeTab* copy = src.Clone();
    EXPECT_EQ(copy->Rows(), 3);
    EXPECT_EQ(copy->capacity, 3);
    EXPECT_EQ(copy->RowAt(1), nullptr);
    ASSERT_NE(copy->RowAt(0), src.RowAt(0));
    EXPECT_EQ(*reinterpret_cast<int*>(static_cast<Datum*>(copy->RowAt(0))->Data()), 11);
    auto* listCopy = static_cast<ListHdr*>(copy->RowAt(2));
    EXPECT_EQ(listCopy->Count(), 4);
    EXPECT_EQ(listCopy->capacity, 4);
    EXPECT_EQ(listCopy->step, 32);
    EXPECT_EQ(*reinterpret_cast<int*>(listCopy->ElemAddress(3)), -1);
    // Scratch chain in the same order.
    ASSERT_NE(copy->First(), nullptr);
    // Add puts a record at the front, so the one added last must come first in the copy too.
    EXPECT_EQ(copy->First()->Size(), 1000);
    EXPECT_EQ(copy->GetValue(0x54657374), 3);
    // The sizes agree although the capacities differ, since only rows and elements in use are
    // counted.
    EXPECT_EQ(copy->MemSize(), src.MemSize());
    delete copy;

    Datum empty(DT_LAY);
    Datum* emptyCopy = empty.Clone();
    EXPECT_EQ(emptyCopy->Data(), nullptr);
    EXPECT_EQ(emptyCopy->Size(), 0);
    delete emptyCopy;
}

TEST(DatumType, NamesAndSizes) {
    EXPECT_STREQ(DatumTypeName(0), "DT_NUL");
    EXPECT_STREQ(DatumTypeName(24), "DT_GENKEY");
    EXPECT_STREQ(DatumTypeName(35), "DT_HEXKEY");
    EXPECT_STREQ(DatumTypeName(36), "Unknown DT type");
    EXPECT_STREQ(DatumTypeName(-1), "Unknown DT type");
    EXPECT_EQ(DatumTypeSize(DT_GENKEY), 32);
    EXPECT_EQ(DatumTypeSize(DT_XFKEY), 104);
    EXPECT_EQ(DatumTypeSize(DT_MOTEST), 168);
    EXPECT_EQ(DatumTypeSize(DT_HEXKEY), 56);
    // Text has no fixed width, which -1 reports.
    EXPECT_EQ(DatumTypeSize(DT_STR), -1);
}

// A texture and its values, both large enough to be kept, are freed one after the other when a
// rerun stores its own; the next run gets both blocks back, not just the one freed last.
TEST(Datum, ARerunGetsBothTheTextureAndTheValuesBlocksBack) {
    for (const int64_t texels : {int64_t(1) << 23, int64_t(3000) * 3000}) {
        auto* texture = new Datum(DT_TEXTURE, nullptr, int(16 * texels));
        auto* values = new Datum(DT_ALPHAS, nullptr, int(4 * texels));
        const uint8_t *texturePages = texture->Data(), *valuePages = values->Data();
        delete texture;
        delete values;
        // The texture was freed first but the values are asked for first, so each block must be
        // found by its size and not by the order of freeing. Only addresses are compared; the
        // freed memory is not read.
        auto* nextValues = new Datum(DT_ALPHAS, nullptr, int(4 * texels));
        auto* nextTexture = new Datum(DT_TEXTURE, nullptr, int(16 * texels));
        EXPECT_EQ(nextValues->Data(), valuePages) << texels;
        EXPECT_EQ(nextTexture->Data(), texturePages) << texels;
        delete nextTexture;
        delete nextValues;
    }
}
