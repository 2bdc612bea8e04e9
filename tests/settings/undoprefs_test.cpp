#include "settings/undoprefs.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/undo.h"
#include "platform/uihost.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "tests/support/prefsfixture.h"

namespace {

class SizedUnit final : public IUndo {
public:
    SizedUnit(std::string name, int64_t bytes) : name_(std::move(name)), bytes_(bytes) {}
    void Undo() override {}
    void Redo() override {}
    void GetName(StrBuf& out) const override { out.AssignC(name_.c_str()); }
    int64_t MemSize() const override { return bytes_; }

private:
    std::string name_;
    int64_t bytes_;
};

// The process-wide preferences with their defaults; values set as the user would.
class UndoPrefsTest : public prefsfixture::PrefsTest {
protected:
    void SetUp() override {
        PrefsTest::SetUp();
        Prefs::SetDefaults();
        GetUIHost().Reset();
    }
    void TearDown() override {
        GetUIHost().Reset();
        PrefsTest::TearDown();
    }
    void Set(std::initializer_list<std::pair<int, int>> values) {
        Prefs::BeginChange();
        for (const auto& [id, value] : values) prefs->SetInt(value, id);
        prefs->EndChange("Test values");
    }
    void Transaction(UndoMgr& mgr, const char* name, int64_t bytes = 100) {
        mgr.pending.Push(new SizedUnit(name, bytes));
        mgr.Accept(name);
    }
};

TEST_F(UndoPrefsTest, AStoreLimitOfTwoKeepsTwoSceneSteps) {
    EXPECT_EQ(&GetUndoPrefs(), &TheStoreUndoPrefs());
    Set({{24, 2}});
    QuaI app;
    app.NewNodeTab(tables::kSceneRecord);
    for (int i = 0; i < 4; ++i) {
        app.Begin();
        app.SetI(i, tables::kSceneRecord, i);
        app.Accept("Step");
    }
    EXPECT_EQ(app.undoList.Count(), 2);

    // The preset store's own holder culls by the same preference.
    for (int i = 0; i < 3; ++i) Set({{347, 12 + i}});
    EXPECT_EQ(store->undoList.Count(), 2);
}

// Each preference the undo framework reads changes what it does.
TEST_F(UndoPrefsTest, CullingBranchingAndDescriptionsFollowTheStore) {
    constexpr int64_t kMB = int64_t(1) << 20;
    struct Case {
        int minimum;
        int kept;
    } cases[] = {{1, 3}, {4, 4}};
    for (const Case& c : cases) {
        // Four 0.6 MB steps over a 1 MB budget with 1 MB overage: the oldest goes.
        Set({{348, 1}, {349, 1}, {347, c.minimum}});
        NodeTab* root = nullptr;
        UndoMgr mgr(&root);
        for (const char* name : {"a", "b", "c", "d"}) Transaction(mgr, name, kMB * 6 / 10);
        EXPECT_EQ(mgr.undoList.Count(), c.kept) << c.minimum;
    }
    Set({{348, 100}});

    for (int branching : {0, 1}) {
        Set({{386, branching}});
        NodeTab* root = nullptr;
        UndoMgr mgr(&root);
        Transaction(mgr, "a");
        mgr.UndoStep();
        Transaction(mgr, "b");
        EXPECT_EQ(mgr.undoList.Count(), 1 + branching) << branching;
    }

    Set({{389, 1}, {390, 1}});
    UndoList list;
    for (const char* name : {"a", "b", "c", "d"}) list.Push(new SizedUnit(name, 10));
    StrBuf text;
    list.Describe(text);
    EXPECT_STREQ(text.CStr(), "a\r\n...\r\nd\r");  // only the last character goes
}

// The one-time question is asked while 387 is 0, and its answer goes to 386 and 387 in one
// change.
TEST_F(UndoPrefsTest, TheBranchingAnswerIsSavedToTheStore) {
    NodeTab* root = nullptr;
    UndoMgr mgr(&root);
    GetUIHost().SetMessageHandler(kMsgAskBranching, [&] { mgr.BranchingPrompt(); });
    GetUIHost().ScriptAnswers({IDYES});
    mgr.AskBranching();
    EXPECT_EQ(GetUIHost().DispatchPostedMessages(), 1);
    EXPECT_EQ(prefs->GetInt(386), 1);
    EXPECT_EQ(prefs->GetInt(387), 1);
    EXPECT_EQ(NewestChange(), "Undo branching setting");
    mgr.AskBranching();  // asked already
    EXPECT_EQ(GetUIHost().DispatchPostedMessages(), 0);

    Set({{387, 0}});
    GetUIHost().ScriptAnswers({IDNO});
    mgr.BranchingPrompt();
    EXPECT_EQ(prefs->GetInt(386), 0);
    EXPECT_EQ(prefs->GetInt(387), 1);
}

// Without the preferences the framework has its built-in defaults again.
TEST(StoreUndoPrefs, DestroyingThePreferencesPutsTheDefaultsBack) {
    WFPresetStore* store = prefsfixture::CreateStandardPresetStore();
    CreateGlobalPrefs(2);
    EXPECT_EQ(&GetUndoPrefs(), &TheStoreUndoPrefs());
    EXPECT_EQ(GetUndoPrefs().UndoLimit(), 200);  // nothing stored: the default, not 0
    DestroyGlobalPrefs();
    EXPECT_NE(&GetUndoPrefs(), &TheStoreUndoPrefs());
    EXPECT_EQ(GetUndoPrefs().UndoLimit(), 200);
    EXPECT_FALSE(TheStoreUndoPrefs().StoreExists());
    (void)store;
    DestroyPresetStore();
}

}  // namespace
