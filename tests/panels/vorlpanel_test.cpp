/*
 * Tests the value spinners, pivot moves and key deletion of a geo panel on a tree of three
 * objects, along with its weight map dialog and tooltip texts. The fixture poses the tree at frame
 * 0 from channel keys and pivots, so a test can change one value and compare the keys, the values
 * read back and the world poses. Tests of the spinner handlers pass the drag events as flags and
 * check the name of the latest undo step; those that call VorlPanelSetValue directly suspend undo
 * around it. Panel settings and key state are global, so they are reset before and after each
 * test.
 */
#include "panels/vorlpanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "base/strbuf.h"
#include "geotrack/livehierarchy.h"
#include "geotrack/vorlservices.h"
#include "geotrack/vorltrack.h"
#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "platform/dialogwindow.h"
#include "platform/input.h"
#include "scene/thingclasses.h"
#include "tests/support/trackerscene.h"
#include "ui/dialogtooltips.h"
#include "ui/pushbutton.h"
#include "ui/spinner.h"

namespace {

using namespace VorlPanel;

constexpr int kAll = Spinner::kDragBegins | Spinner::kValueChanged | Spinner::kDragEnded;

void ExpectXformNear(const Xform34& a, const Xform34& b, double tol) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.R[r][c], b.R[r][c], tol) << r << c;
        EXPECT_NEAR(a.T[r], b.T[r], tol) << r;
    }
}

// A root R posed in the world, its child C (rotation order 2) with a mesh and a grandchild G,
// each with an off-centre pivot and channel keys at frame 0; nothing solves (no tracking mode).
struct VorlPanelTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        // Modifier keys and panel kind are process globals; they are cleared here and again in
        // TearDown so that what one test sets does not reach the next.
        ResetInputForTesting();
        InstallMeshServices(scene);
        InstallGeoTrackServices();
        GetVorlPanelSettings() = {};
        scene.SuspendUndo();
        R = NewObject();
        C = NewObject();
        G = NewObject();
        scene.SetHierParent(C, R);
        scene.SetHierParent(G, C);
        scene.SetAttr271(C, 2);
        const double pivots[3][6] = {{1, 2, 3, 0.1, 0.2, 0.3}, {0.5, -1, 0.25, -0.2, 0.1, 0.4}, {0, 1, 0, 0.3, 0, 0}};
        const int objs[3] = {R, C, G};
        for (int k = 0; k < 3; ++k) {
            scene.SetRestXform(objs[k], VorlStateXform(pivots[k], 0));
            // Each object gets its own values: for C, k is 1 and the keys are 0.1, -0.2, 0.3,
            // 0.05, -0.1, 0.15. The spinner test relies on the -0.2 of channel 1 staying as it is.
            const double channels[6] = {0.1 * k, -0.2, 0.3, 0.05, -0.1 * k, 0.15};
            for (int i = 0; i < 6; ++i) scene.SetChannelKey(objs[k], i, 0, channels[i]);
        }
        mesh = meshes.Create();
        meshes.SetVertex(mesh, 0, Vec3{0, 0, 0});
        meshes.SetParentObject(mesh, C);
        PoseFromChannels();
        scene.ResumeUndo();
    }
    void TearDown() override {
        ResetInputForTesting();
        GetVorlPanelSettings() = {};
        TrackerSceneTest::TearDown();
    }
    // Every pose at frame 0 from the channels and pivots, as a re-solve of a failed frame.
    void PoseFromChannels() {
        std::unique_ptr<VorlTrack> root;
        ASSERT_NE(BuildVorlTrack(scene, R, root), nullptr);
        // Starting at R covers C and G as well, as the track built for the root holds the tree
        // below it; root owns it and frees it on return.
        root->ResetFromChannels(0, true, false);
    }
    Xform34 Pose(int obj) {
        Xform34 x;
        scene.GetXformAt(obj, 0, x, nullptr);
        return x;
    }
    std::string LastUndoName() {
        // Item 0 is the latest step. The text is copied into the returned string before name is
        // destroyed; with no step to name the result is empty.
        StrBuf name;
        return scene.UndoItemName(name, 0) ? name.CStr() : "";
    }
    Spinner& MakeSpinner(int id, double value) {
        Spinner& s = *Spinner::Attach(dialog->AddItem(id, ControlKind::Custom));
        s.Setup(Spinner::kReal, -1e6, value, 1e6, 0.1);
        return s;
    }

    int R = -1, C = -1, G = -1, mesh = -1;
    MeshAccess meshes{scene};
    std::unique_ptr<Window> dialog = Window::CreateDialog([](Window&, unsigned, uintptr_t, intptr_t) { return 0; });
};

TEST_F(VorlPanelTest, SpinnersEditTheirChannelUnderTheAxisModeWithTheirOwnUndoName) {
    // Indexed by spinner, giving the channel: in modes 1 and 2 the Y and Z entries change places
    // in the position (1 and 2) and in the rotation (4 and 5). Spinner 2215 is index 1, so it
    // edits channel 1 in mode 0 and channel 2 otherwise.
    const int swapped[7] = {0, 2, 1, 3, 5, 4, 6};
    for (const int mode : {0, 1, 2}) {
        scene.SetI(mode, tables::kSceneRecord, 4);
        for (int k = 0; k < 7; ++k) EXPECT_EQ(VorlPanelChannel(scene, kChannelFirst + k), mode == 0 ? k : swapped[k]);
    }
    EXPECT_EQ(VorlPanelChannel(scene, kKeyEvery), -1);

    // Axis mode 1: the "Y" spinner keys channel 2 (Z) in the channel-value kind.
    scene.SetI(1, tables::kSceneRecord, 4);
    GetVorlPanelSettings().kind = kChannels;
    const ObjThing selection(&scene, C);
    Spinner& y = MakeSpinner(2215, 2.5);
    // An empty status means the edit went through. The undo name checked below follows the
    // spinner's label, Y, not the channel that is keyed.
    EXPECT_EQ(VorlPanelChannelChanged(scene, &selection, 2215, kAll, &y), "");
    EXPECT_EQ(scene.EvalPathChannel(C, 2, 0), 2.5);
    EXPECT_EQ(scene.EvalPathChannel(C, 1, 0), -0.2);
    EXPECT_EQ(LastUndoName(), "Set key on geo Y");

    // A cancelled drag leaves nothing; a selection that is no object does nothing.
    VorlPanelChannelChanged(scene, &selection, 2215, Spinner::kDragBegins, &y);
    // The drag is played in separate calls: beginning opens the step, the change to 7.0 is made
    // within it, and cancelling brings the channel back to 2.5.
    y.SetValue(7.0);
    VorlPanelChannelChanged(scene, &selection, 2215, Spinner::kValueChanged, &y);
    VorlPanelChannelChanged(scene, &selection, 2215, Spinner::kDragCancelled, &y);
    EXPECT_EQ(scene.EvalPathChannel(C, 2, 0), 2.5);
    VorlPanelChannelChanged(scene, nullptr, 2215, kAll, &y);
    EXPECT_EQ(scene.EvalPathChannel(C, 2, 0), 2.5);
}

TEST_F(VorlPanelTest, TheDistanceIsRefusedInTheSolvedKindAndTheStatusSaysSo) {
    // A tracked object with no images: the re-solve fails and poses the joint from its
    // channels, which makes the step.
    scene.SuspendUndo();
    scene.SetSolveMode(C, SolveMode::VorlTrack);
    scene.ResumeUndo();
    GetVorlPanelSettings().kind = kSolved;
    const ObjThing selection(&scene, C);
    Spinner& d = MakeSpinner(2220, 9.0);
    EXPECT_EQ(VorlPanelChannelChanged(scene, &selection, 2220, kAll, &d), "Could NOT Set key on geo distance");
    EXPECT_EQ(scene.FindChannelKey(C, 6, 0), -1);
    EXPECT_EQ(LastUndoName(), "Set key on geo distance");
}

// Which edits key the channel, which write a pose and which are refused.
TEST_F(VorlPanelTest, TheKindDecidesWhetherAnEditKeysTheChannel) {
    // Result 1 with keyed false means that the edit went into the pose, result 0 that it was
    // refused. In the locked-or-solved kind a frame mark or a lock on the channel is what makes
    // the edit a key; without either, channel 0 goes to the pose and the distance, channel 6, is
    // refused. The solved kind writes the pose even where both are set.
    struct Case {
        int kind, channel;
        bool marked, locked;
        int result;
        bool keyed;
    } cases[] = {
        {kChannels, 0, false, false, 1, true},      {kLockedOrSolved, 0, false, false, 1, false},
        {kLockedOrSolved, 0, false, true, 1, true}, {kLockedOrSolved, 4, true, false, 1, true},
        {kLockedOrSolved, 6, true, false, 1, true}, {kLockedOrSolved, 6, false, false, 0, false},
        {kSolved, 0, true, true, 1, false},         {kLive, 0, false, true, 0, false},
        {kPivot, 6, false, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " channel " << c.channel << " marked " << c.marked
                                        << " locked " << c.locked);
        scene.SuspendUndo();
        scene.SetFrameMark(C, 0, c.marked ? 1 : 0);
        scene.SetChannelLock(C, c.channel, 0, c.locked ? 1 : 0);
        const double before = scene.EvalPathChannel(C, c.channel, 0);
        EXPECT_EQ(VorlPanelSetValue(scene, c.kind, c.channel, C, 0, before + 0.5, 0), c.result);
        EXPECT_EQ(scene.EvalPathChannel(C, c.channel, 0), c.keyed ? before + 0.5 : before);
        if (c.keyed) scene.SetChannelKey(C, c.channel, 0, before);
        scene.SetFrameMark(C, 0, 0);
        scene.SetChannelLock(C, c.channel, 0, 0);
        scene.ResumeUndo();
    }
}

// A solved-kind edit writes a pose whose values read back with the one value changed; the
// live kind shows that pose; the limits kinds set and show the limits.
TEST_F(VorlPanelTest, SolvedEditsWriteThePoseAndLimitsRoundTrip) {
    double before[7], after[7], live[7];
    ASSERT_EQ(VorlPanelGetValues(scene, kSolved, C, 0, before), 1);
    for (const int channel : {0, 4}) {
        scene.SuspendUndo();
        ASSERT_EQ(VorlPanelSetValue(scene, kSolved, channel, C, 0, before[channel] + 0.25, 0), 1);
        scene.ResumeUndo();
        // The expectation is carried along: the second pass must find both the 0.25 added to
        // channel 0 and the one added to channel 4, with the other values unmoved.
        before[channel] += 0.25;
        ASSERT_EQ(VorlPanelGetValues(scene, kSolved, C, 0, after), 1);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(after[i], before[i], 1e-9) << channel << " " << i;
    }
    ASSERT_EQ(VorlPanelGetValues(scene, kLive, C, 0, live), 1);
    // Rebuilding a transform from the live values and comparing it with the stored pose avoids
    // comparing angles, which can differ for one and the same rotation.
    ExpectXformNear(VorlStateXform(live, 2), Pose(C), 1e-9);
    EXPECT_EQ(live[6], 0.0);
    EXPECT_EQ(VorlPanelGetValues(scene, 8, C, 0, live), 0);

    for (const int kind : {kLowerLimits, kUpperLimits}) {
        scene.SuspendUndo();
        EXPECT_EQ(VorlPanelSetValue(scene, kind, 3, C, 0, kind == kLowerLimits ? -0.75 : 0.75, 0), 1);
        scene.ResumeUndo();
        ASSERT_EQ(VorlPanelGetValues(scene, kind, C, 0, after), 1);
        EXPECT_EQ(after[3], kind == kLowerLimits ? -0.75 : 0.75);
    }
}

// Moving the pivot by value (local or in the world) keeps the mesh where it was once the joint
// is posed from its channels again; the grandchild keeps its place only when moved along.
TEST_F(VorlPanelTest, PivotMovesKeepTheMeshesInPlace) {
    // Each kind is tried with a position channel (0 or 1) and the children moved along, then with
    // a rotation channel (5 or 3) and without that. The cases build on each other, so values and
    // reference poses are read anew in each.
    struct Case {
        int kind, channel;
        double delta;
        int moveChildren;
    } cases[] = {{kPivot, 0, 0.5, 1}, {kPivot, 5, 0.3, 0}, {kRestWorld, 1, -0.4, 1}, {kRestWorld, 3, 0.2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " channel " << c.channel);
        const Xform34 meshWorld = meshes.GetWorldXform(mesh, 0), grandchild = Pose(G);
        double v[7];
        ASSERT_EQ(VorlPanelGetValues(scene, c.kind, C, 0, v), 1);
        EXPECT_EQ(v[6], 0.0);
        scene.SuspendUndo();
        ASSERT_EQ(VorlPanelSetValue(scene, c.kind, c.channel, C, 0, v[c.channel] + c.delta, c.moveChildren), 1);
        PoseFromChannels();
        scene.ResumeUndo();
        double w[7];
        ASSERT_EQ(VorlPanelGetValues(scene, c.kind, C, 0, w), 1);
        // Just the edited value may move: in the first case the value of channel 0 rises by 0.5
        // and the other five agree with v to 1e-9.
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(w[i], v[i] + (i == c.channel ? c.delta : 0.0), 1e-9) << i;
        ExpectXformNear(meshes.GetWorldXform(mesh, 0), meshWorld, 1e-9);
        const Xform34 g = Pose(G);
        if (c.moveChildren) {
            ExpectXformNear(g, grandchild, 1e-9);
        } else {
            // Shows that the option makes a difference: without it the grandchild shifts in X and
            // Y by more than 1e-3 in sum, far above the 1e-9 allowed when it stays.
            EXPECT_GT(std::abs(g.T[0] - grandchild.T[0]) + std::abs(g.T[1] - grandchild.T[1]), 1e-3);
        }
    }
}

// Delete on a channel spinner: Control every key, Shift the keys from the frame on, neither the
// key at the frame; only in the kinds that show keys.
TEST_F(VorlPanelTest, DeleteOnAChannelSpinnerFollowsTheModifierKeys) {
    // The current frame is 5 for all cases. No modifier removes the key at 5, Shift those at 5 and
    // 10, Control all three; the solved and pivot kinds keep all three even with a modifier down.
    struct Case {
        int kind;
        bool shift, control;
        bool left[3];  // keys at frames 0, 5, 10
    } cases[] = {
        {kChannels, false, false, {true, false, true}},  {kLockedOrSolved, true, false, {true, false, false}},
        {kChannels, false, true, {false, false, false}}, {kSolved, false, true, {true, true, true}},
        {kPivot, true, false, {true, true, true}},
    };
    const ObjThing selection(&scene, C);
    scene.currentFrame = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " shift " << c.shift << " control " << c.control);
        scene.SuspendUndo();
        for (const int f : {0, 5, 10}) scene.SetChannelKey(C, 0, f, f * 0.1);
        scene.ResumeUndo();
        GetVorlPanelSettings().kind = c.kind;
        // The modifiers reach the handler through the key state, not its arguments. Both are
        // written each time, so a key held in the case before is released.
        SetKeyDownForTesting(VK_SHIFT, c.shift);
        SetKeyDownForTesting(VK_CONTROL, c.control);
        const std::string previous = LastUndoName();
        VorlPanelChannelChanged(scene, &selection, 2214, Spinner::kDeleteKeys, nullptr);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(scene.FindChannelKey(C, 0, i * 5) >= 0, c.left[i]) << i * 5;
        EXPECT_EQ(LastUndoName(), c.kind == kChannels || c.kind == kLockedOrSolved ? "Delete lock key(s)" : previous);
    }
}

TEST_F(VorlPanelTest, KeyEveryIsSetOnTheWholeTreeAsOneStep) {
    const ObjThing selection(&scene, C);
    // 4.6 is rounded to the nearest whole number, 5, rather than cut to 4. It goes to the selected
    // C and its child G, while the parent R does not take it.
    Spinner& k = MakeSpinner(kKeyEvery, 4.6);
    VorlPanelKeyEveryChanged(scene, &selection, kKeyEvery, kAll, &k);
    EXPECT_EQ(scene.GetAttr108(C), 5);
    EXPECT_EQ(scene.GetAttr108(G), 5);
    EXPECT_NE(scene.GetAttr108(R), 5);
    EXPECT_EQ(LastUndoName(), "Set Geo Key Every");
}

TEST_F(VorlPanelTest, TheWeightMapDialogShowsTheObjectAndIsOneDialogStep) {
    scene.SuspendUndo();
    scene.SetName(C, "Jaw");
    scene.SetAttr96(C, 2);
    scene.SetWeightMapFile(C, "/maps/jaw.png");
    scene.ResumeUndo();
    const ObjThing current(&scene, C);
    // The dialog is given no object; it takes the scene's current one, so C is made current first.
    scene.SetCurrentThing(&current);
    // Filled inside the callback and checked after it, because the dialog's controls are there to
    // read only while it runs.
    std::string title, file, channelTip;
    std::vector<int> items;
    int selected = -1;
    bool marked = false;
    const DibBitmap* image = nullptr;
    // A tooltip window kept on the dialog goes with it.
    const std::unique_ptr<Window> tips = Window::CreateDialog([](Window&, unsigned, uintptr_t, intptr_t) { return 0; });
    EXPECT_EQ(VertexWeightMapDialog(scene,
                                    [&](Window& d) {
                                        d.SetProp(kTooltipWindowProp, tips.get());
                                        title = d.Text();
                                        file = d.Item(kWeightMapFile)->Text();
                                        channelTip = d.Item(kWeightMapChannel)->Tooltip();
                                        PushButton* b = PushButtonOfDialog(&d);
                                        for (const ButtonItem& item : b->Items()) items.push_back(item.id);
                                        selected = b->Selected();
                                        marked = b->Marked();
                                        image = b->GetImage();
                                        scene.Begin();  // an edit made in the dialog
                                        // The edit's own step "pick" is absorbed by the dialog's,
                                        // so the list ends with "Vertex Weight Map dialog" and the
                                        // value 1 stays.
                                        scene.SetAttr96(C, 1);
                                        scene.Accept("pick");
                                        return kWeightMapAccept;
                                    }),
              kWeightMapAccept);
    EXPECT_EQ(title, "Vertex Weight Map (Jaw)");
    EXPECT_EQ(file, "/maps/jaw.png");
    EXPECT_EQ(items, (std::vector<int>{28, 29, 30, 41}));
    EXPECT_EQ(selected, 2);
    EXPECT_TRUE(tips->IsDestroyed());
    EXPECT_TRUE(marked);
    ASSERT_NE(image, nullptr);
    // Compares addresses: the button uses the application's shared image, not a copy of it.
    EXPECT_EQ(image, ApplicationButtonImages().normal);
    EXPECT_EQ(channelTip,
              "Which channel of the vertex weight image to use, lets you use the same map for up to 3 "
              "different VorlTrack objects (via R,G,B)");
    EXPECT_EQ(LastUndoName(), "Vertex Weight Map dialog");
    EXPECT_EQ(scene.GetAttr96(C), 1);
    // A cancelled dialog takes its edits back; where nobody answers, it is cancelled.
    VertexWeightMapDialog(scene, [&](Window&) {
        scene.Begin();
        scene.SetAttr96(C, 0);
        scene.Accept("pick");
        return kWeightMapCancel;
    });
    EXPECT_EQ(scene.GetAttr96(C), 1);
    EXPECT_EQ(VertexWeightMapDialog(scene), kWeightMapCancel);
    EXPECT_EQ(LastUndoName(), "Vertex Weight Map dialog");
}

TEST_F(VorlPanelTest, TooltipsAreTheSystemsTexts) {
    struct Case {
        const DialogTooltip* table;
        int id;
        const char* text;
    } cases[] = {
        {VorlPanelTooltips(), 1062, "Delete selected items."},
        {VorlPanelTooltips(), 2210,
         "When checked (blue), PAN joint is LOCKED. When unchecked, joint is TRACKED. Animated."},
        {VorlPanelTooltips(), 2213,
         "When checked (blue), dist joint is LOCKED. When unchecked, joint is TRACKED. Animated."},
        {VorlPanelTooltips(), 2219, "Z Rotation value or lock value, see the selector. Animated."},
        {VorlPanelTooltips(), 2241, "Generate a key periodically, as set by this spinner (as long as it isn't zero)"},
        {VertexWeightMapTooltips(), 2228, "Set the vertex weight map filename---click Import for the actual read"},
        {VertexWeightMapTooltips(), 2, "Cancel and close without making any changes"},
    };
    int panelCount = 0;
    // The table ends with an entry of id 0, which is not counted in the 31.
    for (const DialogTooltip* t = VorlPanelTooltips(); t->id != 0; ++t) ++panelCount;
    EXPECT_EQ(panelCount, 31);
    for (const Case& c : cases) {
        // The search stops at the wanted id or at the terminator, so an unknown id fails the
        // assertion below instead of running past the end of the table.
        const DialogTooltip* t = c.table;
        while (t->id != 0 && t->id != c.id) ++t;
        ASSERT_EQ(t->id, c.id);
        EXPECT_STREQ(t->text, c.text);
    }
}

}  // namespace
