#include "scene/nodetree/nodescratch.h"

#include <gtest/gtest.h>

TEST(ScratchMaster, SetValueFindAndRemove) {
    ScratchMaster chain;
    chain.SetValue(1, 10);
    chain.SetValue(1, 11);
    ASSERT_NE(chain.First(), nullptr);
    EXPECT_EQ(chain.First()->next, nullptr);  // the second call changed the record, added none
    EXPECT_EQ(chain.GetValue(1), 11);
    EXPECT_EQ(chain.GetValue(2), 0);

    auto* older = new NodeScratch(7, 1);
    auto* newer = new NodeScratch(7, 2);
    chain.Add(older);
    chain.Add(newer);
    chain.Add(nullptr);
    EXPECT_EQ(chain.Find(7), newer);  // the one added last

    ScratchMaster other;
    auto* foreign = new NodeScratch(7, 3);
    other.Add(foreign);
    chain.Remove(foreign);  // not in this chain: nothing happens
    EXPECT_EQ(other.First(), foreign);
    chain.Remove(newer);
    EXPECT_EQ(chain.Find(7), older);
    EXPECT_EQ(chain.TotalSize(), 48);
}

TEST(ScratchMaster, CloneKeepsOrder) {
    ScratchMaster chain;
    for (int tag = 1; tag <= 3; ++tag) chain.Add(new NodeScratch(tag, tag * 10));
    ScratchMaster copy;
    chain.CloneInto(copy);
    int tags[3] = {};
    int n = 0;
    for (NodeScratch* r = copy.First(); r; r = r->next) tags[n++] = r->tag;
    ASSERT_EQ(n, 3);
    EXPECT_EQ(tags[0], 3);
    EXPECT_EQ(tags[2], 1);
    EXPECT_EQ(copy.TotalSize(), 72);

    ScratchMaster empty, target;
    target.SetValue(9, 9);
    empty.CloneInto(target);  // an empty source leaves the destination alone
    EXPECT_EQ(target.GetValue(9), 9);
    // A chain cloned over records replaces them (they are destroyed, not lost).
    chain.CloneInto(target);
    EXPECT_EQ(target.GetValue(9), 0);
    EXPECT_EQ(target.TotalSize(), 72);
    chain.CloneInto(chain);
    EXPECT_EQ(chain.TotalSize(), 72);
    chain.Clear();
    EXPECT_EQ(chain.First(), nullptr);
    EXPECT_EQ(chain.TotalSize(), 0);
}
