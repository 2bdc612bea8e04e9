// Empty tables made together in one allocation are tables like any other: they hold rows, write
// the same records, clone, and may be deleted one by one in any order, on any thread, through
// the scene's edits and undo units, the storage going with the last of them.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <typeinfo>
#include <vector>

#include "scene/nodetree/nodetab.h"
#include "scene/nodetree/scene.h"
#include "tests/support/qvsbytes.h"

namespace {

constexpr int kTables = 6;

qvsbytes::Bytes Written(const NodeHdr& node) {
    qvsbytes::MemWriter writer;
    EXPECT_TRUE(node.Write(writer));
    return writer.bytes;
}

// A record of an int, then kTables tables from `make`, the third holding an int.
template <class Make>
NodeTab* Record(Make make) {
    auto* record = new NodeTab;
    record->GrowTo(kTables + 1);
    const int32_t v = 7;
    record->row[0] = new Datum(DT_INT, &v, 4);
    std::vector<NodeTab*> tables = make();
    for (int k = 0; k < kTables; ++k) record->row[k + 1] = tables[size_t(k)];
    tables[2]->GrowTo(2);
    tables[2]->row[1] = new Datum(DT_INT, &v, 4);
    return record;
}

std::vector<NodeTab*> Batch() {
    std::vector<NodeTab*> t(kTables);
    NodeTab::NewEmptyTables(kTables, t.data());
    return t;
}

std::vector<NodeTab*> Single() {
    std::vector<NodeTab*> t;
    for (int k = 0; k < kTables; ++k) t.push_back(new NodeTab);
    return t;
}

TEST(EmptyTables, AreTablesThatWriteAndCloneAlike) {
    std::unique_ptr<NodeTab> batch(Record(Batch)), single(Record(Single));
    for (int k = 1; k <= kTables; ++k) {
        const NodeHdr* t = batch->RowAt(k);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(ClassOf(t), NodeClass::kTable);
        EXPECT_TRUE(typeid(*t) == typeid(NodeTab));
        EXPECT_EQ(t->Kind(), DT_NOD);
        EXPECT_EQ(t->MemSize(), single->RowAt(k)->MemSize());
    }
    EXPECT_EQ(static_cast<const NodeTab*>(batch->RowAt(1))->Rows(), 0);
    EXPECT_EQ(Written(*batch), Written(*single));
    std::unique_ptr<NodeTab> copy(batch->Clone());
    EXPECT_EQ(Written(*copy), Written(*single));
    // A record read back from its bytes (tables made singly) writes them again.
    qvsbytes::MemReader reader(Written(*batch));
    NodeTab back;
    ASSERT_TRUE(back.Read(reader));
    EXPECT_EQ(Written(back), Written(*batch));
    NodeTab::NewEmptyTables(0, nullptr);  // nothing to make
}

// The address checker fails the test on a leak, a double free or a read of freed storage.
TEST(EmptyTables, DieOneByOneInAnyOrder) {
    // Half deleted alone before the rest go with their record.
    {
        std::unique_ptr<NodeTab> record(Record(Batch));
        for (int k : {2, 5, 3}) {
            delete record->row[k];
            record->row[k] = nullptr;
        }
        EXPECT_EQ(Written(*static_cast<NodeTab*>(record->row[1])), Written(NodeTab()));
    }
    // Every table outliving its record, deleted on other threads.
    {
        std::unique_ptr<NodeTab> record(Record(Batch));
        std::vector<NodeHdr*> taken;
        for (int k = 1; k <= kTables; ++k) taken.push_back(record->row[k]), record->row[k] = nullptr;
        record.reset();
        std::vector<std::thread> threads;
        for (NodeHdr* t : taken) threads.emplace_back([t] { delete t; });
        for (std::thread& t : threads) t.join();
    }
    // Through the scene: rows replaced and deleted with undo units keeping them, then undone,
    // redone and the history dropped.
    Scene scene;
    scene.NewNodeTab(0);
    scene.SetNodeAt(Record(Batch), 0, 0);
    scene.Accept("Record");
    scene.NewNodeTab(0, 0, 3);
    scene.DeleteAt(2, 0, 0, 4);
    scene.Accept("Edit");
    EXPECT_EQ(scene.Count(0, 0), kTables - 1);
    EXPECT_EQ(scene.Count(0, 0, 3), 0);
    scene.UndoStep();
    EXPECT_EQ(scene.Count(0, 0), kTables + 1);
    EXPECT_EQ(scene.Count(0, 0, 3), 2) << "the batch's table is back";
    scene.RedoStep();
    scene.DeleteAt(1, 0, 0);
    scene.Accept("Gone");
    scene.UndoStep();
    EXPECT_EQ(scene.GetTypeAt(0, 0, 1), DT_NOD);
    scene.Clear();
}

}  // namespace
