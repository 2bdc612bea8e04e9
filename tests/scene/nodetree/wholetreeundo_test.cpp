#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/undo.h"
#include "platform/uihost.h"
#include "scene/nodetree/nodetab.h"

namespace {

std::string NameOf(const IUndo* unit) {
    StrBuf name;
    unit->GetName(name);
    return name.CStr();
}

// A unit that only has a name.
class NamedUnit final : public IUndo {
public:
    explicit NamedUnit(const char* name) : name_(name) {}
    void Undo() override {}
    void Redo() override {}
    void GetName(StrBuf& out) const override { out.AssignC(name_); }
    int64_t MemSize() const override { return 100; }

private:
    const char* name_;
};

// The undo manager of a scene whose root is a real tree.
class WholeTreeUndoTest : public ::testing::Test {
protected:
    WholeTreeUndoTest() {
        SetUndoPrefs(&prefs);
        GetUIHost().Reset();
    }
    ~WholeTreeUndoTest() override {
        SetUndoPrefs(nullptr);
        GetUIHost().Reset();
        delete root;
    }

    void Transaction(const char* name) {
        mgr.pending.Push(new NamedUnit(name));
        mgr.Accept(name);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int i = 0; i < mgr.undoList.Count(); ++i) names.push_back(NameOf(mgr.undoList.At(i)));
        return names;
    }

    DefaultUndoPrefs prefs;
    NodeTab* root = new NodeTab;
    UndoMgr mgr{&root};
};

TEST_F(WholeTreeUndoTest, MondoChangesSwapWholeTrees) {
    const int five = 5, nine = 9;
    root->GrowTo(2);
    root->row[0] = new Datum(DT_INT, &five, 4);
    auto valueOf = [this] { return *reinterpret_cast<const int*>(static_cast<Datum*>(root->row[0])->Data()); };
    NodeTab* original = root;

    mgr.MondoBegin();
    EXPECT_EQ(mgr.holding, 2);
    EXPECT_EQ(mgr.suppress, 1);
    ASSERT_NE(root, original);
    EXPECT_EQ(valueOf(), 5);
    std::memcpy(static_cast<Datum*>(root->row[0])->Data(), &nine, 4);
    root->GrowTo(6);
    EXPECT_EQ(mgr.pending.At(0)->MemSize(), 32 + original->MemSize());
    mgr.MondoCancel();
    EXPECT_EQ(root, original);
    EXPECT_EQ(root->Rows(), 2);
    EXPECT_EQ(valueOf(), 5);
    EXPECT_EQ(mgr.suppress, 0);
    EXPECT_EQ(mgr.holding, 0);
    EXPECT_EQ(mgr.pending.Count(), 0);

    mgr.MondoBegin();
    std::memcpy(static_cast<Datum*>(root->row[0])->Data(), &nine, 4);
    mgr.MondoAccept("Rebuild");
    EXPECT_EQ(mgr.suppress, 0);
    EXPECT_EQ(Names(), std::vector<std::string>{"Rebuild"});
    EXPECT_EQ(mgr.unsavedCount, 1);
    mgr.UndoStep();
    EXPECT_EQ(root, original);
    EXPECT_EQ(valueOf(), 5);
    mgr.RedoStep();
    EXPECT_EQ(valueOf(), 9);
}

// After the discard every raise still open is one its maker will lower; the raise of a
// dropped Mondo change is gone, whether it came before or inside a dialog group.
TEST_F(WholeTreeUndoTest, DiscardPendingKeepsOnlyTheRaisesStillToBeLowered) {
    enum Step { Mondo, Dialog, Raise };
    struct Case {
        std::vector<Step> steps;
        int suppress;
    };
    const Case cases[] = {
        {{Mondo}, 0},
        {{Mondo, Dialog}, 0},
        {{Dialog, Mondo}, 0},
        {{Raise, Dialog, Raise}, 2},  // a new-scene reset inside a dialog group
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps.size() * 10 + c.steps[0]);
        for (Step step : c.steps) {
            if (step == Mondo) mgr.MondoBegin();
            if (step == Dialog) mgr.DlgStart();
            if (step == Raise) ++mgr.suppress;
        }
        mgr.DiscardPending();
        EXPECT_EQ(mgr.suppress, c.suppress);
        EXPECT_EQ(mgr.holding, 0);
        EXPECT_EQ(mgr.dialogStack.Count(), 0);
        mgr.suppress = 0;
    }
}

// A request to drop the oldest transaction made from another thread waits for the next accept,
// which may be a whole-tree one.
TEST_F(WholeTreeUndoTest, AWholeTreeAcceptHonoursAPendingDropRequest) {
    Transaction("A");
    Transaction("B");
    int answer = -1;
    std::thread([&] { answer = mgr.DropOldest(); }).join();
    EXPECT_EQ(answer, 0);
    mgr.MondoBegin();
    mgr.MondoAccept("Rebuild");
    EXPECT_EQ(Names(), (std::vector<std::string>{"B", "Rebuild"}));
}

}  // namespace
