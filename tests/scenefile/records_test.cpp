// The node-table records byte for byte: layouts, both byte orders, upgrades of old record
// sizes, the byte swap of every type, and the reader's log lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scene/nodetree/noderecords.h"
#include "scene/nodetree/nodetab.h"
#include "tests/support/qvsbytes.h"

namespace {

using qvsbytes::Builder;
using qvsbytes::Bytes;
using qvsbytes::MemReader;
using qvsbytes::MemWriter;

// The table owns its rows: the old node is deleted and the new one handed over. Rows skipped while
// growing stay null, which the tests use for empty rows.
void Put(NodeTab& table, int row, NodeHdr* node) {
    table.GrowTo(row + 1);
    delete table.row[row];
    table.row[row] = node;
}

Bytes Written(const NodeHdr& node) {
    MemWriter writer;
    EXPECT_TRUE(node.Write(writer));
    return writer.bytes;
}

// Taking the value by reference keeps an array's type, so sizeof gives its whole length: three
// doubles make a datum of 24 bytes, not of one pointer.
template <class T>
Datum* Value(int type, const T& v) {
    return new Datum(type, &v, int(sizeof v));
}

// A tree with a nested table, lists and datums of many types.
std::unique_ptr<NodeTab> RichTree() {
    // Row 3 here and row 0 of the inner table are left out on purpose, so the stream holds null
    // rows at both levels.
    auto root = std::make_unique<NodeTab>();
    Put(*root, 0, Value(DT_INT, int32_t(-7)));
    Put(*root, 1, Value(DT_DBL, 2.5));
    const char text[] = "shot.0001.exr";
    // sizeof counts the closing zero too, so 13 characters make a datum of 14 bytes.
    Put(*root, 2, new Datum(DT_STR, text, int(sizeof text)));
    auto* inner = new NodeTab();
    double vec[3] = {1, -2, 3.25};
    Put(*inner, 1, Value(DT_VEC, vec));
    double xf[13] = {};
    for (int i = 0; i < 12; ++i) xf[i] = i * 0.5;
    int32_t tail[2] = {3, 7};
    // Two 32-bit integers take the place of the thirteenth double: 12 * 8 + 2 * 4 = 104 bytes.
    std::memcpy(&xf[12], tail, 8);
    Put(*inner, 2, new Datum(DT_XFKEY, xf, 104));
    Put(*root, 4, inner);
    double genDefault[4] = {1, 0, 0, 0};
    int32_t frameType[2] = {-1, 1};
    // The same layout trick for this type: three doubles, then two integers in the last eight
    // bytes, 32 in all.
    std::memcpy(&genDefault[3], frameType, 8);
    auto* keys = new ListHdr(DT_GENKEY, genDefault, 32);
    keys->GrowTo(3);
    for (int i = 0; i < 3; ++i) {
        double* k = reinterpret_cast<double*>(keys->ElemAddress(i));
        k[0] = i + 0.125;
        int32_t fr[2] = {i * 10, 0};
        std::memcpy(&k[3], fr, 8);
    }
    Put(*root, 5, keys);
    int64_t id = 0x0123456789abcdefLL;
    Put(*root, 6, Value(DT_RUID, id));
    float fv[3] = {0.5f, 1.5f, -2};
    Put(*root, 7, Value(DT_FVEC, fv));
    uint8_t blip[32];
    for (int i = 0; i < 32; ++i) blip[i] = uint8_t(i * 7 + 1);
    Put(*root, 8, Value(DT_BLIP, blip));
    int32_t ints[5] = {1, -2, 3, -4, 5};
    Put(*root, 9, Value(DT_INTARR, ints));
    uint8_t big[300];
    for (int i = 0; i < 300; ++i) big[i] = uint8_t(i);
    // A type given by number alone; its 300 bytes are carried through as they are.
    Put(*root, 10, new Datum(40, big, 300));
    // A list without elements still writes its header and its default element.
    auto* empty = new ListHdr(DT_CHAR, "\1", 1);
    Put(*root, 11, empty);
    return root;
}

TEST(NodeRecords, OneIntTreeIsSixteenBytes) {
    NodeTab root;
    Put(root, 0, Value(DT_INT, int32_t(5)));
    // Four words: one row, type 3, length 4 and the value 5, each with its lowest byte first.
    EXPECT_EQ(Written(root), (Bytes{1, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0}));

    // The same tree big-endian reads back through the swapped path.
    MemReader be({0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5});
    NodeTab back;
    // ReadSwapped turns the words as they come in, so the tree in memory is native and is written
    // in native order.
    ASSERT_TRUE(back.ReadSwapped(be));
    EXPECT_EQ(Written(back), Written(root));
}

TEST(NodeRecords, EmptyRowThenPointList) {
    NodeTab root;
    double dflt[2] = {0, 0};
    auto* list = new ListHdr(DT_PNT, dflt, 16);
    list->GrowTo(2);
    double pts[4] = {1.5, -2, 3, 4.25};
    std::memcpy(list->data, pts, 32);
    Put(root, 1, list);

    Builder b;
    // Two rows: 0 stands for the empty one, and 2 opens a list. Its header gives element type 13,
    // size 16 and count 2; the default point follows, then the two elements.
    b.I32(2).I32(0).I32(2).I32(13).I32(16).I32(2).F64(0).F64(0).F64(1.5).F64(-2).F64(3).F64(4.25);
    EXPECT_EQ(Written(root), b.bytes);
    // Row count, empty row, list kind, list header, default and elements: 72 bytes together.
    ASSERT_EQ(b.bytes.size(), 4u + 4 + 4 + 12 + 16 + 32);
}

TEST(NodeRecords, WriteReadWriteIsByteIdenticalInBothOrders) {
    auto tree = RichTree();
    Bytes first = Written(*tree);
    MemReader reader(first);
    NodeTab back;
    ASSERT_TRUE(back.Read(reader));
    // Nothing may be left over: a reader that stopped early could still have built a tree that
    // looks right.
    EXPECT_EQ(reader.at, int64_t(first.size()));
    EXPECT_EQ(Written(back), first);

    // Reads that arrive three bytes at a time give the same tree.
    MemReader trickle(first, 3);
    NodeTab slow;
    ASSERT_TRUE(slow.Read(trickle));
    EXPECT_EQ(Written(slow), first);
}

// The big-endian twin of a stream, built by hand: every word of the layout reversed.
TEST(NodeRecords, BigEndianStreamOfEveryFixedTypeReadsAsTheNativeOne) {
    // The widths describe the fields in order. Single bytes have width 1 and must keep their place
    // in both byte orders.
    struct Case {
        int type;
        std::vector<int> words;  // field widths in order, bytes
    };
    const Case cases[] = {
        {DT_INT, {4}},
        {DT_DBL, {8}},
        {DT_VEC, {8, 8, 8}},
        {DT_XFM, std::vector<int>(12, 8)},
        {DT_SN_KEY, {4, 4, 4}},
        {DT_SN_HIST, {4, 4, 4, 4}},
        {DT_XFKEY,
         [] {
             std::vector<int> w(12, 8);
             w.push_back(4);
             w.push_back(4);
             return w;
         }()},
        {DT_FOVKEY, {8, 4, 4}},
        {DT_FACE, {4, 4, 4, 4}},
        {DT_PNT, {8, 8}},
        {DT_BLIP, {8, 4, 4, 4, 4, 2, 2, 2, 2}},
        {DT_MOTEST,
         [] {
             // One integer, four single bytes and twenty doubles: 4 + 4 + 160 = 168 bytes.
             std::vector<int> w{4, 1, 1, 1, 1};
             w.insert(w.end(), 20, 8);
             return w;
         }()},
        {DT_ROTO_KEY, {4, 4, 4}},
        {DT_ENAKEY, {4}},
        {DT_INDIV, {4, 4, 4, 4}},
        {DT_LEVKEY, {4, 1, 1, 1, 1, 8, 8, 8}},
        {DT_ROIKEY, {4, 1, 1, 1, 1, 8, 8, 8, 8}},
        {DT_CHAR, {1}},
        {DT_GENKEY, {8, 8, 8, 4, 4}},
        {DT_KEYSEL, {4, 4, 4}},
        {DT_INTARR, {4, 4}},
        {DT_ALPHAS, {4, 4, 4, 4}},
        {DT_MTLINK, {4, 4, 4}},
        {DT_STROKEHDR, std::vector<int>(16, 4)},
        {DT_TRILINK, std::vector<int>(8, 4)},
        {DT_RUID, {8}},
        {DT_FVEC, {4, 4, 4}},
        {DT_FLT, {4}},
        {DT_HEXKEY, {8, 8, 8, 8, 8, 8, 4, 4}},
        {DT_STR, {1, 1, 1, 1}},
        {DT_TEXTURE, {1, 1, 1}},
        {DT_AREALMAP,
         [] {
             std::vector<int> w(109, 4);
             w.insert(w.end(), 8, 1);
             return w;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(DatumTypeName(c.type));
        Builder le(false), be(true);
        int len = 0;
        // The record length is the sum of the widths; FOVKEY, for example, has 8 + 4 + 4 = 16.
        for (int w : c.words) len += w;
        for (Builder* b : {&le, &be}) b->I32(1).I32(c.type).I32(len);
        uint8_t seed = 1;
        for (int w : c.words) {
            uint8_t word[8];
            // Neighbouring bytes all differ, so a field that is not swapped, or is swapped at the
            // wrong width, changes the result.
            for (int i = 0; i < w; ++i) word[i] = seed++;
            le.Raw(word, size_t(w));
            // Word reverses the field for the big-endian stream, while Raw above writes it as it
            // stands.
            be.Word(word, size_t(w));
        }
        MemReader native(le.bytes), swapped(be.bytes);
        NodeTab a, b;
        ASSERT_TRUE(a.Read(native));
        ASSERT_TRUE(b.ReadSwapped(swapped));
        EXPECT_EQ(Written(b), Written(a));
        // Ties the result to the input; without this, two reads with the same mistake would still
        // agree with each other.
        EXPECT_EQ(Written(a), le.bytes);
    }
}

// Each old size grows to the current one with zeros in the added place, and the rows after it must
// still be read from the right position.
TEST(NodeRecords, OldRecordSizesAreUpgradedOnRead) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        Builder b(big);
        b.I32(5);
        // FOVKEY of 12 bytes, XFKEY of 100, MOTEST of 164, MOTEST of 100.
        b.I32(DT_FOVKEY).I32(12).F64(0.75).I32(1);
        b.I32(DT_XFKEY).I32(100);
        for (int i = 0; i < 12; ++i) b.F64(i + 1);
        b.I32(9);
        // The old form is one integer and twenty doubles, 4 + 160 = 164 bytes, with the doubles
        // starting at byte 4.
        b.I32(DT_MOTEST).I32(164).I32(42);
        for (int i = 0; i < 20; ++i) b.F64(i * 1.5);
        b.I32(DT_MOTEST).I32(100).Zeros(100);
        // A list of 16-byte vectors: points.
        b.I32(DT_LIS).I32(DT_VEC).I32(16).I32(1).F64(-1).F64(-2).F64(5).F64(6);
        MemReader reader(b.bytes);
        NodeTab root;
        ASSERT_TRUE(big ? root.ReadSwapped(reader) : root.Read(reader));

        const Datum* fov = AsDatum(root.RowAt(0));
        ASSERT_TRUE(fov);
        // The 12 bytes on file are a double and an integer; the second integer is new and has to
        // be zero.
        ASSERT_EQ(fov->size, 16);
        double v;
        int32_t w[2];
        std::memcpy(&v, fov->data, 8);
        std::memcpy(w, fov->data + 8, 8);
        EXPECT_EQ(v, 0.75);
        EXPECT_EQ(w[0], 1);
        EXPECT_EQ(w[1], 0);

        const Datum* xf = AsDatum(root.RowAt(1));
        ASSERT_EQ(xf->size, 104);
        // Byte 96 lies right behind the twelve doubles. The first integer comes from the file, and
        // the second is the added one.
        std::memcpy(w, xf->data + 96, 8);
        EXPECT_EQ(w[0], 9);
        EXPECT_EQ(w[1], 0);
        std::memcpy(&v, xf->data + 88, 8);
        EXPECT_EQ(v, 12.0);

        const Datum* mo = AsDatum(root.RowAt(2));
        ASSERT_EQ(mo->size, 168);
        std::memcpy(w, mo->data, 4);
        EXPECT_EQ(w[0], 42);
        for (int i = 0; i < 20; ++i) {
            // The doubles now start at byte 8, because four bytes were put in after the first
            // integer.
            std::memcpy(&v, mo->data + 8 + 8 * i, 8);
            EXPECT_EQ(v, i * 1.5);
        }

        const Datum* zero = AsDatum(root.RowAt(3));
        ASSERT_EQ(zero->size, 168);
        EXPECT_EQ(Bytes(zero->data, zero->data + 168), Bytes(168, 0));

        const ListHdr* pts = AsList(root.RowAt(4));
        ASSERT_TRUE(pts);
        // A vector has 24 bytes, so a list of 16-byte vectors can only hold points, and its type
        // is changed to say so.
        EXPECT_EQ(pts->elemType, DT_PNT);
        EXPECT_EQ(pts->elemSize, 16);
        double p[2];
        std::memcpy(p, pts->ElemAddress(0), 16);
        EXPECT_EQ(p[0], 5);
        EXPECT_EQ(p[1], 6);
        // The first pair on file is the list's default and not an element, so (-1, -2) belongs
        // here and (5, 6) is element 0.
        std::memcpy(p, pts->dflt, 16);
        EXPECT_EQ(p[0], -1);
    }
}

TEST(NodeRecords, OldSizeListIsReadElementByElement) {
    for (bool big : {false, true}) {
        Builder b(big);
        // The file has 12 bytes for each element and memory has 16, so the elements cannot be read
        // as one block.
        b.I32(1).I32(DT_LIS).I32(DT_FOVKEY).I32(12).I32(3);
        b.F64(0.5).I32(0);  // default
        for (int i = 0; i < 3; ++i) b.F64(1.0 + i).I32(1);
        MemReader reader(b.bytes);
        NodeTab root;
        ASSERT_TRUE(big ? root.ReadSwapped(reader) : root.Read(reader));
        const ListHdr* list = AsList(root.RowAt(0));
        ASSERT_TRUE(list);
        EXPECT_EQ(list->elemSize, 16);
        ASSERT_EQ(list->count, 3);
        for (int i = 0; i < 3; ++i) {
            double v;
            int32_t w[2];
            std::memcpy(&v, list->ElemAddress(i), 8);
            std::memcpy(w, list->ElemAddress(i) + 8, 8);
            EXPECT_EQ(v, 1.0 + i);
            EXPECT_EQ(w[0], 1);
            EXPECT_EQ(w[1], 0);
        }
        // The 68 bytes are used up: 20 for the five words, 12 for the default and 3 * 12 for the
        // elements.
        EXPECT_EQ(reader.at, int64_t(b.bytes.size()));
    }
}

TEST(NodeRecords, CountsOfZeroOrLessReadAsNoRows) {
    for (int32_t n : {0, -1, INT32_MIN}) {
        Builder b;
        b.I32(n).I32(12345);
        MemReader reader(b.bytes);
        NodeTab root;
        // The table starts with four rows, so the read has to clear old content and not merely add
        // none.
        Put(root, 3, Value(DT_INT, 1));
        ASSERT_TRUE(root.Read(reader));
        EXPECT_EQ(root.rows, 0);
        // The word after the count must stay unread, since it would belong to whatever follows the
        // table.
        EXPECT_EQ(reader.at, 4);
    }
}

// Each fixed type shorter than its layout: the swap reaches no byte past the payload (the
// sanitizer watches the exact-size blocks) and swaps only the whole words inside it.
TEST(SwapDatum, NeverTouchesBytesPastThePayload) {
    for (int type = 0; type <= 40; ++type) {
        // A type without a fixed size gets 64 bytes, enough for several words.
        int full = DatumTypeSize(type) > 0 ? DatumTypeSize(type) : 64;
        if (type == DT_AREALMAP) full = 1572;
        // Odd lengths end in the middle of a word, and full - 1 cuts off the very last field.
        for (int len : {0, 1, 3, 5, 9, full - 1, full}) {
            if (len < 0) continue;
            // The block is exactly as long as the payload, so one byte too many is caught. At
            // least 1 is asked for, because malloc(0) may return null.
            auto* p = static_cast<uint8_t*>(std::malloc(size_t(std::max(len, 1))));
            for (int i = 0; i < len; ++i) p[i] = uint8_t(i);
            SwapDatum(type, p, len);
            std::free(p);
        }
    }
    uint8_t gen[30];
    for (int i = 0; i < 30; ++i) gen[i] = uint8_t(i);
    SwapDatum(DT_GENKEY, gen, 30);  // the three doubles and the frame; not the cut flags
    // The first double covers bytes 0 to 7, so byte 7 comes first. The integer at 24 to 27 now
    // starts with 27, while bytes 28 and 29 are half a word and stay.
    EXPECT_EQ(gen[0], 7);
    EXPECT_EQ(gen[24], 27);
    EXPECT_EQ(gen[28], 28);
    uint8_t words[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    SwapDatum(DT_INTARR, words, 10);
    // Ten bytes hold two whole words, which are reversed; the last two bytes are left in place.
    EXPECT_EQ(Bytes(words, words + 10), (Bytes{4, 3, 2, 1, 8, 7, 6, 5, 9, 10}));
}

TEST(NodeRecords, TypeNames) {
    EXPECT_STREQ(DatumTypeName(0), "DT_NUL");
    EXPECT_STREQ(DatumTypeName(24), "DT_GENKEY");
    EXPECT_STREQ(DatumTypeName(35), "DT_HEXKEY");
    // 35 is the last number with a name. Numbers on both sides of the range need an answer too,
    // because a damaged file can hold any type.
    EXPECT_STREQ(DatumTypeName(36), "Unknown DT type");
    EXPECT_STREQ(DatumTypeName(-1), "Unknown DT type");
}

TEST(NodeRecords, WriteStopsAtTheFirstRefusedPiece) {
    auto tree = RichTree();
    size_t total = Written(*tree).size();
    // Stops before the first byte, inside the row count, inside the type word of the second row
    // (the first ends at byte 16) and one byte short of the end.
    for (int64_t limit : {int64_t(0), int64_t(3), int64_t(17), int64_t(total - 1)}) {
        MemWriter writer;
        writer.limit = limit;
        EXPECT_FALSE(tree->Write(writer));
    }
}

class RecordLog : public qvsbytes::LoggedTest {};

TEST_F(RecordLog, ExactLinesForEachShortRecord) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<std::string> lines;
    };
    Builder list;
    list.I32(1).I32(DT_LIS).I32(DT_INT).I32(4).I32(5).I32(-1).I32(1).I32(2);  // 2 of 5 elements
    Builder nested;
    // The inner table has one good row and then a type without a length. The failure lies two
    // levels deep, at byte 32 after eight words.
    nested.I32(2).I32(0).I32(DT_NOD).I32(3).I32(DT_INT).I32(4).I32(1).I32(DT_DBL);
    const Case cases[] = {
        {"no count", {1, 0}, {"[Position 2]: NodeTab: failed to read item count"}},
        {"no kind", Builder().I32(3).I32(0).bytes, {"[Position 8]: NodeTab[i=1/3]: failed to read node type"}},
        {"no length",
         Builder().I32(1).I32(DT_INT).bytes,
         {"[Position 8]: Datum: failed to read length",
          "[Position 8]: NodeTab[i=0/1]: failed to populate node (type DT_INT)"}},
        {"short list",
         list.bytes,
         {"[Position 32]: ListHdr[size=5, type=DT_INT]: expected 20 bytes; read 0",
          "[Position 32]: NodeTab[i=0/1]: failed to populate node (type DT_LIS)"}},
        {"deep failure",
         nested.bytes,
         {"[Position 32]: Datum: failed to read length",
          "[Position 32]: NodeTab[i=1/3]: failed to populate node (type DT_DBL)",
          "[Position 32]: NodeTab[i=1/2]: failed to populate node (type DT_NOD)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemReader reader(c.bytes);
        NodeTab root;
        EXPECT_FALSE(root.Read(reader));
        // Lines come from the inside out: the record that failed is first, then each table around
        // it names its own row.
        EXPECT_EQ(TakeLog(), c.lines);
        // The swapped path fails the same way and says nothing.
        MemReader again(c.bytes);
        NodeTab other;
        EXPECT_FALSE(other.ReadSwapped(again));
        EXPECT_EQ(TakeLog(), std::vector<std::string>{});
    }
}

TEST_F(RecordLog, UnknownPositionWhenTellFails) {
    MemReader reader({});
    // The position serves the message alone, so failing to get it must not hide the line itself.
    reader.tellThrows = true;
    NodeTab root;
    EXPECT_FALSE(root.Read(reader));
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"[Position unknown]: NodeTab: failed to read item count"});
}

// Sizes no file of this system holds fail as reads, with a line, in either byte order.
TEST_F(RecordLog, HostileSizesFailWithALine) {
    struct Case {
        const char* name;
        // Builds the same stream in either byte order, so one expected line serves both reads.
        Builder (*make)(bool);
        const char* line;
    };
    const Case cases[] = {
        {"negative length",
         [](bool big) {
             Builder b(big);
             b.I32(1).I32(DT_STR).I32(-5);
             return b;
         },
         "[Position 12]: Datum[type=DT_STR]: negative length -5"},
        {"negative element size",
         [](bool big) {
             Builder b(big);
             b.I32(1).I32(DT_LIS).I32(DT_INT).I32(-4).I32(1);
             return b;
         },
         "[Position 20]: ListHdr[size=1, type=DT_INT]: bad element size -4 or count"},
        {"zero element size",
         [](bool big) {
             Builder b(big);
             b.I32(1).I32(DT_LIS).I32(DT_INT).I32(0).I32(9);
             return b;
         },
         "[Position 20]: ListHdr[size=9, type=DT_INT]: bad element size 0 or count"},
        {"negative count",
         [](bool big) {
             Builder b(big);
             b.I32(1).I32(DT_LIS).I32(DT_INT).I32(4).I32(-9);
             return b;
         },
         "[Position 20]: ListHdr[size=-9, type=DT_INT]: bad element size 4 or count"},
    };
    // Positions count the words read up to the bad one: three for a datum, so 12, and five for a
    // list, so 20.
    for (const Case& c : cases)
        for (bool big : {false, true}) {
            SCOPED_TRACE(c.name);
            MemReader reader(c.make(big).bytes);
            NodeTab root;
            EXPECT_FALSE(big ? root.ReadSwapped(reader) : root.Read(reader));
            std::vector<std::string> lines = TakeLog();
            ASSERT_FALSE(lines.empty());
            // Just the first line is compared, because the enclosing table can add lines of its
            // own.
            EXPECT_EQ(lines[0], c.line);
        }
}

TEST_F(RecordLog, HugeCountsInAShortStreamAllocateOnlyWhatArrives) {
    // 2^31-1 rows, a list of 2^31-1 elements of 2^31-1 bytes, a datum of 2^31-1 bytes.
    const Bytes streams[] = {
        Builder().I32(INT32_MAX).I32(DT_INT).I32(4).I32(1).bytes,
        Builder().I32(1).I32(DT_LIS).I32(DT_LAY).I32(INT32_MAX).I32(INT32_MAX).I32(0).bytes,
        Builder().I32(1).I32(DT_LIS).I32(DT_LAY).I32(1).I32(INT32_MAX).I32(7).I32(1).I32(2).bytes,
        Builder().I32(1).I32(DT_LAY).I32(INT32_MAX).I32(1).bytes,
    };
    // Taking the counts at their word would mean asking for up to about 2^62 bytes, for the list
    // of huge elements, before the first short read is noticed.
    for (const Bytes& s : streams) {
        MemReader reader(s);
        NodeTab root;
        EXPECT_FALSE(root.Read(reader));
    }
    TakeLog();
}

TEST_F(RecordLog, NestingIsBounded) {
    Builder b;
    // Each level takes eight bytes, a count of 1 and the table type. Without a bound, 100000
    // levels of recursion could use up the stack.
    for (int i = 0; i < 100000; ++i) b.I32(1).I32(DT_NOD);
    MemReader reader(b.bytes);
    NodeTab root;
    EXPECT_FALSE(root.Read(reader));
    std::vector<std::string> lines = TakeLog();
    ASSERT_FALSE(lines.empty());
    // 512 levels take 512 * 8 = 4096 bytes. The next table has its count read, which adds 4, and
    // is then refused.
    EXPECT_EQ(lines[0], "[Position 4100]: NodeTab: tables nested deeper than 512");
    MemReader swapped(b.bytes);
    NodeTab other;
    EXPECT_FALSE(other.ReadSwapped(swapped));

    // 512 levels are fine.
    Builder ok;
    // 511 tables that each hold another, and the empty one below, make exactly 512.
    for (int i = 0; i < 511; ++i) ok.I32(1).I32(DT_NOD);
    ok.I32(0);
    MemReader fine(ok.bytes);
    // Reads into the table whose last read failed, so a failure must leave it fit for another
    // read.
    EXPECT_TRUE(root.Read(fine));
}

}  // namespace
