/*
 * Exercises a sorted key/value list, then a few small record types, by comparing results with
 * literal values. The list tests flatten the whole list with Dump, so one string comparison covers
 * order, keys and values together. Each test builds its own objects, but the steps inside a test
 * work on the state left by earlier ones.
 */
#include "base/keyvaluelist.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "key=value;" for every pair in list order.
std::string Dump(const KeyValList& l) {
    std::string s;
    for (int i = 0; i < l.Count(); ++i) s += std::string(l.Key(i)) + "=" + l.Value(i) + ";";
    return s;
}

StrBuf Text(const char* s) {
    StrBuf b;
    b.AssignC(s);
    return b;
}

}  // namespace

TEST(KeyValList, KeepsKeysSortedAndUnique) {
    KeyValList l;
    l.Set("b", "1");
    l.Set("a", "2");
    l.Set("c", "3");
    EXPECT_EQ(Dump(l), "a=2;b=1;c=3;");
    l.Set("b", "new");
    EXPECT_EQ(Dump(l), "a=2;b=new;c=3;");
    // Byte order: upper case before lower case, and case makes different keys.
    l.Set("B", "upper");
    l.Set("", "empty");
    l.Set("\xC3\xA9", "high");  // bytes above 127 sort after ASCII (unsigned compare)
    EXPECT_EQ(Dump(l), "=empty;B=upper;a=2;b=new;c=3;\xC3\xA9=high;");
    // Index 0 holds the empty key, so "B" is at 1, "a" at 2 and "b" at 3.
    EXPECT_EQ(l.Find("B"), 1);
    EXPECT_EQ(l.Find("b"), 3);
    EXPECT_EQ(l.Find("bb"), -1);
    EXPECT_STREQ(l.Get("c"), "3");
    // A missing key gives empty text, not null, so Get alone can't tell it from a key with an
    // empty value; Find can, through -1.
    ASSERT_NE(l.Get("missing"), nullptr);
    EXPECT_STREQ(l.Get("missing"), "");
    EXPECT_STREQ(l.Key(99), "");

    // Many keys in scrambled order, through several growths of the array.
    KeyValList big;
    // 7919 leaves 419 modulo 500, which shares no factor with 500, so k takes each value from 0 to
    // 499 once: 0, 419, 338 and so on. A multiplier divisible by 2 or 5 would repeat keys and
    // break the count below.
    for (int i = 0; i < 500; ++i) {
        int k = (i * 7919) % 500;
        big.Set(std::to_string(k).c_str(), std::to_string(i).c_str());
    }
    ASSERT_EQ(big.Count(), 500);
    // Keys sort as text, so "10" comes before "2". The strict comparison also rules out
    // duplicates.
    for (int i = 1; i < big.Count(); ++i) EXPECT_LT(std::string(big.Key(i - 1)), std::string(big.Key(i)));
    for (int i = 0; i < 500; ++i) EXPECT_GE(big.Find(std::to_string(i).c_str()), 0);
}

TEST(KeyValList, SetWithItsOwnValueText) {
    KeyValList l;
    l.Set("k", "a fairly long value that lives on the heap");
    l.Set("k", l.Get("k"));  // the old text is the new one: copy before freeing
    EXPECT_STREQ(l.Get("k"), "a fairly long value that lives on the heap");
    l.Set(l.Key(0), "v");
    EXPECT_EQ(Dump(l), "k=v;");
}

TEST(KeyValList, MergeKeepsKeysOnlyInTheReceiver) {
    KeyValList mine, other;
    mine.Set("own", "stays");
    mine.Set("shared", "old");
    other.Set("shared", "new");
    other.Set("added", "x");
    mine.Merge(other);
    EXPECT_EQ(Dump(mine), "added=x;own=stays;shared=new;");
    EXPECT_EQ(Dump(other), "added=x;shared=new;");
    // Merging a list into itself must change nothing, although source and receiver are the same
    // object.
    mine.Merge(mine);
    EXPECT_EQ(Dump(mine), "added=x;own=stays;shared=new;");

    KeyValList copy(mine);
    copy.Set("own", "changed");
    EXPECT_STREQ(mine.Get("own"), "stays");
    // Assignment replaces the contents, so "own" disappears, whereas Merge would have kept it.
    copy = other;
    EXPECT_EQ(Dump(copy), "added=x;shared=new;");
}

TEST(KeyValList, FreeAndCapacity) {
    KeyValList l;
    for (const char* k : {"a", "b", "c", "d"}) l.Set(k, k);
    l.Reserve(40);
    EXPECT_GE(l.pairs.capacity, 40);
    // Capacity is checked exactly here, but only as a lower bound after Reserve and the growing
    // Resize.
    l.SetCapacity(2);  // the pairs beyond are deleted, not leaked
    EXPECT_EQ(l.pairs.capacity, 2);
    EXPECT_EQ(Dump(l), "a=a;b=b;");
    l.Resize(10);  // never invents pairs
    EXPECT_EQ(l.Count(), 2);
    EXPECT_GE(l.pairs.capacity, 10);
    l.Resize(1);
    EXPECT_EQ(Dump(l), "a=a;");
    l.Free();
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.pairs.data, nullptr);
    // Free leaves a list that can be filled again, starting from a null array.
    l.Set("again", "1");
    EXPECT_EQ(Dump(l), "again=1;");
}

TEST(SmallRecords, TextPairEqualityAndCopy) {
    TextPair p;
    p.first.AssignC("a");
    p.second.AssignC("b");
    TextPair q(p);
    EXPECT_TRUE(p == q);
    q.second.AssignC("B");
    EXPECT_FALSE(p == q);
    q = p;
    q.first.AssignC("x");
    EXPECT_FALSE(p == q);
    EXPECT_EQ(std::string(p.first.CStr()), "a");
}

TEST(SmallRecords, RectOverlap) {
    struct Case {
        RectD a, b;
        bool overlaps;
    } cases[] = {
        {{0, 0, 1, 1}, {0.5, 0.5, 2, 2}, true}, {{0, 0, 1, 1}, {1, 0, 2, 1}, true},  // a shared edge
        {{0, 0, 1, 1}, {1, 1, 2, 2}, true},                                          // a shared corner
        {{0, 0, 1, 1}, {1.5, 0, 2, 1}, false},  {{0, 0, 1, 1}, {0, 1.5, 1, 2}, false},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, true},   // a point is not empty
        {{2, 0, 1, 1}, {0, 0, 5, 5}, false},  // an empty rectangle overlaps nothing
        {{0, 0, 5, 5}, {0, 3, 1, 2}, false},
    };
    // Edges count as part of a rectangle, so touching is overlapping. Checking both argument
    // orders proves the result is symmetric.
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.Overlaps(c.b), c.overlaps) << c.a.x0 << "," << c.a.y0 << " " << c.b.x0 << "," << c.b.y0;
        EXPECT_EQ(c.b.Overlaps(c.a), c.overlaps);
    }
    // Empty means an end lies before its start on either axis; equal ends still make a point.
    EXPECT_FALSE((RectD{1, 0, 1, 0}).IsEmpty());
    EXPECT_TRUE((RectD{1, 0, 0.5, 0}).IsEmpty());
    EXPECT_TRUE((RectD{0, 1, 0, 0.5}).IsEmpty());
}

TEST(SmallRecords, LabelledText) {
    LabelledText t(Text("label"), Text("body"), 7);
    EXPECT_TRUE(t.LabelIs("label"));
    EXPECT_FALSE(t.LabelIs("Label"));
    EXPECT_EQ(std::string(t.text.CStr()), "body");
    EXPECT_EQ(t.value, 7);
    t.SetLabel(Text("other"));
    EXPECT_TRUE(t.LabelIs("other"));
}
