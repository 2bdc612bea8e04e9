// The phase kinds' base: edits kept in the node and answered at once, ClearResults bringing the
// input's answers back, inputs that are gone or unknown read as leaves, looping graphs that
// build and answer, the run, the channel overrides, the stored stereo key, identity stamps and
// the zero-weighted trackers' deferred writes.
#include "phases/basephase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "lens/lenskind.h"
#include "phases/paramchoices.h"
#include "phases/passthruphase.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/tables.h"
#include "solver/stereorig.h"
#include "tests/support/trackerscene.h"

namespace {

constexpr int kPh = tables::kPhases;

// Nodes are made of a kind that runs no solve and changes only its target's solve mode, which
// starts as the scene's; the base's own table and stages are read through PlainKind.
constexpr int kNodeKind = 3;

class PlainKind : public BasePhase {
public:
    using BasePhase::BasePhase;
    void GetKindName(StrBuf& out) override { out.AssignC("t"); }
    void GetDescription(StrBuf& out) override { out.AssignC("d"); }
    int GetKind() override { return 0; }
};

struct BasePhaseTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        // The sink captures the fixture, and the tests read the run's messages from log to see
        // which phases ran and in what order.
        scene.solverLogSink = [this](const char* line) { log.emplace_back(line); };
    }
    int Node(int kind = kNodeKind) { return NewPhaseNode(scene, kind); }
    // An input is stored as the other node's id, not its row, so the row has to be translated
    // here.
    void Connect(int row, int j, int from) { SetInput(scene, row, j, GetPhaseId(scene, from)); }
    // The caller owns the phase. Edits live in the node, so several phases made for one row, even
    // one that is gone by the end of its statement, share them.
    std::unique_ptr<Phase> Make(int row) { return std::unique_ptr<Phase>(MakePhaseForNode(scene, row)); }
    std::string Name(Phase& p) {
        StrBuf s;
        p.GetName(s);
        return s.CStr();
    }
    std::vector<std::string> log;
};

TEST_F(BasePhaseTest, EditsStayInTheNodeAndClearResultsBringsTheInputBack) {
    const int t = NewTracker();
    const int n = Node();
    auto p = Make(n);
    const ObjIndex c(cam);
    const int seedBefore = scene.Objects().GetSeedStartFrame(cam);
    p->SetSeedStartFrame(c, seedBefore + 12);
    p->SetSolution(t, Vec3{1.0, 2.0, 3.0}, 1);
    p->SetDistortion(c, 0.25);
    HexKey e;
    e.x = 5.0, e.status = 2;
    p->SetPathAt(c, 3, e, 0);
    p->ScaleTrackerWeight(t, 2.0);
    // The second scale replaces the first: the weight checked below is 3 times the input's, not 2
    // * 3 = 6 times.
    p->ScaleTrackerWeight(t, 3.0);

    EXPECT_EQ(p->GetSeedStartFrame(c), seedBefore + 12);
    // The edit is answered by the phase while the scene's own table keeps the old value.
    EXPECT_EQ(scene.Objects().GetSeedStartFrame(cam), seedBefore);
    Vec3 v;
    EXPECT_EQ(p->GetSolvedPos(v, t).y, 2.0);
    EXPECT_EQ(p->GetSolveStatus(t), 1);
    EXPECT_EQ(scene.Trackers().GetSolveStatus(t), 0);
    EXPECT_EQ(p->GetDistortion(c), 0.25);
    HexKey got;
    // The return value is the status stored with the key, here 2.
    EXPECT_EQ(p->GetPathAt(c, 3, got, 0), 2);
    EXPECT_EQ(got.x, 5.0);
    EXPECT_TRUE(p->HasPath(c, true));
    // A pass-through phase on the scene gives the unedited answers, which serve as the reference
    // before and after ClearResults.
    std::unique_ptr<Phase> pass(NewPassThruPhase(&scene));
    EXPECT_NEAR(p->GetWeightAt(t, 0), 3.0 * pass->GetWeightAt(t, 0), 1e-12);
    // The first edit of an object or tracker also stores its uid in the node, at attribute 64 for
    // objects and 96 for trackers, indexed by row.
    EXPECT_EQ(scene.GetL(kPh, n, 64, cam), scene.Objects().GetUid(cam));
    EXPECT_EQ(scene.GetL(kPh, n, 96, t), scene.Trackers().GetUid(t));

    // A stored selection survives; the results do not.
    p->SetTrackerSelected(t, true);
    p->ClearResults();
    EXPECT_EQ(p->GetSeedStartFrame(c), seedBefore);
    EXPECT_EQ(p->GetSolveStatus(t), pass->GetSolveStatus(t));
    EXPECT_EQ(p->GetDistortion(c), pass->GetDistortion(c));
    EXPECT_EQ(p->HasPath(c, true), pass->HasPath(c, true));
    EXPECT_EQ(p->GetWeightAt(t, 0), pass->GetWeightAt(t, 0));
    EXPECT_TRUE(p->IsTrackerSelected(t));
    EXPECT_EQ(p->SelectedTrackerCount(), 1);
}

TEST_F(BasePhaseTest, ConstraintGroupIsMadeOnFirstWriteAndCleared) {
    scene.NewNodeTab(tables::kConstraints, 0);
    // The id the node has to record at attribute 112 once the constraint is edited.
    scene.SetL(777, tables::kConstraints, 0, cnsattr::kId);
    const int n = Node();
    auto p = Make(n);
    scene.SetNodeAt(nullptr, kPh, n, 117);  // as a node from an older file
    p->SetAdvCnsVec(0, 3, Vec3{1.0, 2.0, 3.0});
    p->SetAdvCnsText(0, "kept apart");
    Vec3 v;
    EXPECT_EQ(p->GetAdvCnsVec(v, 0, 3).z, 3.0);
    StrBuf text;
    p->GetAdvCnsText(0, text);
    EXPECT_STREQ(text.CStr(), "kept apart");
    // The text has its own string attribute; attribute 128 must stay without a type, so text
    // stored there would fail the test.
    EXPECT_EQ(scene.GetTypeAt(kPh, n, phaseattr::kCnsText, 0), DT_STR);
    EXPECT_EQ(scene.GetTypeAt(kPh, n, 128, 0), 0);
    EXPECT_EQ(scene.GetL(kPh, n, 112, 0), 777);
    p->ClearResults();
    // ClearResults drops the identity stamp along with the values, so no entry is left that names
    // the constraint.
    for (int a : {112, 117, phaseattr::kCnsText}) EXPECT_EQ(scene.Count(kPh, n, a), 0) << a;
    ForgetAdvCns(scene, -1);  // nothing keyed 0 is left; no harm
}

TEST_F(BasePhaseTest, StoredStereoValueIsOneKeyAtFrameZero) {
    const int n = Node();
    auto p = Make(n);
    const int shot = scene.Objects().GetShot(cam);
    p->SetStereoParamValue(2, shot, 0.5);
    // The single key at frame 0 holds for later frames, so frame 40 reads 0.5 although the search
    // below finds no key there.
    EXPECT_EQ(p->GetStereoParamAt(2, shot, 40), 0.5);
    EXPECT_EQ(p->FindStereoParamKey(2, shot, 0), 0);
    // The search wants an exact frame: it returns the key's index, or -1 even just one frame past
    // the key.
    EXPECT_EQ(p->FindStereoParamKey(2, shot, 1), -1);
    EXPECT_EQ(p->FindStereoParamKey(2, shot, 40), -1);
}

TEST_F(BasePhaseTest, UnstampedEditsOfOlderPartsAreStampedAndForgotten) {
    const int n = Node();
    auto p = Make(n);
    const ObjIndex c(cam);
    p->SetObjectAttr18(c, 0.75);
    EXPECT_EQ(scene.GetL(kPh, n, 64, cam), scene.Objects().GetUid(cam));
    // Dropping the stamps and making the attribute again, empty, leaves an edit without an owner,
    // as in a node written before stamps existed.
    scene.SetNodeAt(nullptr, kPh, n, 64);
    scene.NewNodeTab(kPh, n, 64);
    // The next write to the object has to put the missing stamp back, whichever value it sets.
    p->SetLensParamKey(2, c, 10, 0.125);
    EXPECT_EQ(scene.GetL(kPh, n, 64, cam), scene.Objects().GetUid(cam));
    EXPECT_EQ(p->GetLensParamAtFrame(2, c, 10), 0.125);
    p->SetLensExtraKey(c, 4, 0.5);
    EXPECT_EQ(p->GetLensExtraAt(c, 4), 0.5);
    // Forgetting the object clears its edits together with the stamp, including the one made while
    // no stamp was there.
    ForgetObject(scene, cam);
    for (int a : {64, 67, 78, 130}) EXPECT_EQ(scene.Count(kPh, n, a), 0) << a;
}

TEST_F(BasePhaseTest, InputsThatAreMissingGoneOrUnknownAreLeaves) {
    const int a = Node(), b = Node();
    struct Case {
        const char* what;
        int64_t id;
    };
    scene.SetI(99, kPh, b, phaseattr::kKind);  // a kind no factory knows
    // The third id belongs to a node that exists, so the lookup succeeds and it is making the
    // phase that must fall back to a leaf.
    const Case cases[] = {{"unconnected", 0}, {"deleted node", 424242}, {"unknown kind", GetPhaseId(scene, b)}};
    for (const Case& c : cases) {
        SetInput(scene, a, 0, c.id);
        auto p = Make(a);
        // GetInput hands over a new phase that the caller has to delete, hence the unique_ptr.
        std::unique_ptr<Phase> in(p->GetInput(0));
        ASSERT_NE(in, nullptr) << c.what;
        EXPECT_EQ(Name(*in), "LeafPhase") << c.what;
        EXPECT_EQ(p->GetSeedStartFrame(ObjIndex(cam)), scene.Objects().GetSeedStartFrame(cam)) << c.what;
    }
    // With row -1 there is no node to read, and the phase still answers: no inputs and an empty
    // name.
    std::unique_ptr<Phase> none(PhaseFactory(5, &scene, -1));
    EXPECT_EQ(none->InputCount(), 0);
    EXPECT_EQ(Name(*none), "");
}

TEST_F(BasePhaseTest, LoopingGraphsBuildAnswerAndFailToRun) {
    const int a = Node(), b = Node(), c = Node();
    Connect(a, 0, b);
    Connect(b, 0, c);
    Connect(c, 0, a);
    auto p = Make(a);
    ASSERT_NE(p, nullptr);
    p->SetSeedEndFrame(ObjIndex(cam), 77);
    EXPECT_EQ(p->GetSeedEndFrame(ObjIndex(cam)), 77);
    // The question was not answered by an edit in a, so it travels down the chain; the loop has to
    // be cut and end at the scene's value instead of recursing forever.
    EXPECT_EQ(p->GetSeedStartFrame(ObjIndex(cam)), scene.Objects().GetSeedStartFrame(cam));
    EXPECT_FALSE(p->IsUpToDate());
    // Even with all three flags set the answer stays false: nodes in a loop cannot vouch for each
    // other.
    for (int r : {a, b, c}) SetUpToDate(scene, r, true);
    EXPECT_FALSE(IsPhaseUpToDate(scene, a));
    SetRootPhase(scene, a);
    // The walk from the root has to end as well, although it keeps returning to a.
    EXPECT_TRUE(FeedsRoot(scene, b));
    log.clear();
    EXPECT_FALSE(p->Update());
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("loop"), std::string::npos) << log.back();
    // A node that is its own input.
    const int d = Node();
    Connect(d, 0, d);
    auto q = Make(d);
    log.clear();
    EXPECT_FALSE(q->Update());
    EXPECT_FALSE(log.empty());
    // A loop through a later input is met only by the run.
    const int e = Node(), f = Node();
    // The loop runs through input 1 of f, while reads follow input 0, which is unconnected here.
    // So e still answers from the scene, and only Update, which visits the later inputs too,
    // reports the loop.
    Connect(f, 1, e);
    Connect(e, 0, f);
    auto r = Make(e);
    EXPECT_EQ(r->GetSeedStartFrame(ObjIndex(cam)), scene.Objects().GetSeedStartFrame(cam));
    log.clear();
    EXPECT_FALSE(r->Update());
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("loop"), std::string::npos);
}

// Two paths to one node make no loop: the chain reads through it and the run runs it once.
TEST_F(BasePhaseTest, ANodeOnTwoPathsIsNoLoop) {
    const int y = Node(), x = Node(), top = Node();
    Connect(x, 0, y);
    Connect(top, 0, x);
    Connect(top, 1, y);
    Make(y)->SetSeedEndFrame(ObjIndex(cam), 55);
    auto p = Make(top);
    // top has no edit of its own and reads through x down to y, where the 55 is stored.
    EXPECT_EQ(p->GetSeedEndFrame(ObjIndex(cam)), 55);
    log.clear();
    EXPECT_TRUE(p->Update());
    // Phase1 is y: it runs before x, which needs it, and is not run again when top reaches it
    // through its second input.
    const std::vector<std::string> want = {"Working on Phase1", "Working on Phase2", "Working on Phase3"};
    EXPECT_EQ(log, want);
}

// A phase made for its node only reads the regular scene below it, whatever is connected.
TEST_F(BasePhaseTest, AnOwnNodePhaseReadsThroughALeaf) {
    const int below = Node(), n = Node();
    Connect(n, 0, below);
    Make(below)->SetSeedEndFrame(ObjIndex(cam), 66);
    // A second edit, this time in n itself, to show below that the node's own content is kept when
    // its inputs are not.
    Make(n)->TrackerSetPut(NewTracker(), true);
    EXPECT_EQ(Make(n)->GetSeedEndFrame(ObjIndex(cam)), 66);
    auto own = MakeOwnNodePhase(scene, n);
    ASSERT_NE(own, nullptr);
    // The 66 stored in the connected node is ignored and the scene's value comes back.
    EXPECT_EQ(own->GetSeedEndFrame(ObjIndex(cam)), scene.Objects().GetSeedEndFrame(cam));
    EXPECT_EQ(own->TrackerSetCount(), 1);
    EXPECT_EQ(Name(*own), "Phase2");
    // A row without a node gives null rather than a leaf, so callers have to check the result.
    EXPECT_EQ(MakeOwnNodePhase(scene, 99), nullptr);
}

TEST_F(BasePhaseTest, UpdateRunsInputsInOrderThenItself) {
    const int src0 = Node(), src1 = Node(), top = Node();
    Connect(top, 0, src0);
    Connect(top, 1, src1);
    auto p = Make(top);
    EXPECT_TRUE(p->Update());
    // The order is the input order, with the node itself last, since it works on what its inputs
    // produced.
    const std::vector<std::string> want = {"Working on Phase1", "Working on Phase2", "Working on Phase3"};
    EXPECT_EQ(log, want);
    EXPECT_TRUE(p->IsUpToDate());
    log.clear();
    // Everything is up to date now, so the second run succeeds without running or logging
    // anything.
    EXPECT_TRUE(p->Update());
    EXPECT_TRUE(log.empty());
    // Disconnecting an input makes the node stale although none of its own values changed.
    SetInput(scene, top, 1, 0);
    EXPECT_FALSE(p->IsUpToDate());
}

TEST_F(BasePhaseTest, DescriptorsChoicesAndParamNames) {
    auto p = std::make_unique<PlainKind>(&scene, Node());
    const PhaseParamDesc* rows = nullptr;
    // A kind without parameters still gets one row, a placeholder label, so its table is not
    // empty.
    ASSERT_EQ(p->GetParamTable(rows, 0), 1);
    EXPECT_EQ(rows[0].control, 11);
    EXPECT_STREQ(rows[0].label, "(no parameters)");
    EXPECT_STREQ(rows[0].group, "Base Phase");
    StrBuf name;
    p->GetParamName(7, name, 0);
    EXPECT_STREQ(name.CStr(), "Param7");
    struct Case {
        const char* text;
        std::vector<int> values;
    };
    // A number before = sets the value of that entry and the following ones count up from it;
    // without one, counting starts at 0. So 5=A|B|2=C|D gives 5, 6, 2, 3.
    const Case cases[] = {
        {"-1=Unchanged|As-Is|Known|Fixed|Varying|Main", {-1, 0, 1, 2, 3, 4}},
        {"Unchanged|Automatic|Given|Main", {0, 1, 2, 3}},
        {"5=A|B|2=C|D", {5, 6, 2, 3}},
    };
    for (const Case& c : cases) {
        const auto got = ParseParamChoices(c.text);
        std::vector<int> values;
        for (const auto& e : got) values.push_back(e.value);
        EXPECT_EQ(values, c.values) << c.text;
    }
    EXPECT_EQ(ParseParamChoices("-1=Unchanged|As-Is")[0].label, "Unchanged");
    // Three numbers are enough: the scale then falls back to 1 and the decimals to 3.
    const ParamRange r = ParseParamRange("-1.0e10 1.0e10 0.1");
    EXPECT_EQ(r.scale, 1.0);
    EXPECT_EQ(r.decimals, 3);
}

TEST_F(BasePhaseTest, LensParamsComeFromThePhasesOwnAnswers) {
    scene.SetLensKind(cam, 1);
    auto p = Make(Node());
    const ObjIndex c(cam);
    ASSERT_EQ(p->GetLensKind(c), 1);
    p->SetDistortion(c, 0.1);
    p->SetEccentricity(c, -2.0);
    p->SetLensRefFov(c, 1.0);
    LensParams lp;
    p->GetLensParams(c, 0, lp);
    EXPECT_EQ(lp.quadratic, 0.1);
    // The eccentricity is squared but keeps its sign: -2 becomes -4, not 4.
    EXPECT_EQ(lp.eccentricitySq, -4.0);
    // The reference angle is in radians and covers the full view, hence the tangent of half of it.
    EXPECT_DOUBLE_EQ(lp.refFocal, 1.0 / std::tan(0.5));
    EXPECT_NE(scene.GetDistortion(cam), 0.1) << "the scene keeps its lens";
    // A kind with coefficients: a reset channel reads the kind's default until a key is set.
    scene.SetLensKind(cam, 2);
    const int kind = p->GetLensKind(c);
    ASSERT_EQ(kind, 2);
    // The reset makes the channel answer with the kind's default at whatever frame is asked, here
    // 0 and 500, instead of reading the input.
    p->ResetLensParam(1, c);
    EXPECT_EQ(p->GetLensParamAtFrame(1, c, 0), LensKindCoefDefault(kind, 1));
    EXPECT_EQ(p->GetLensParamAtFrame(1, c, 500), LensKindCoefDefault(kind, 1));
    p->SetLensParamKey(1, c, 8, 0.375);
    p->GetLensParams(c, 8, lp);
    EXPECT_EQ(lp.kind, 2);
    EXPECT_EQ(lp.coef[1], 0.375);
}

TEST_F(BasePhaseTest, WorldPositionsAndStagesOfAKind) {
    const int obj = NewObject();
    const int t = NewTracker(obj), onCam = NewTracker();
    auto p = std::make_unique<PlainKind>(&scene, Node());
    EXPECT_TRUE(p->QueryOption(0));
    EXPECT_TRUE(p->QueryOption(phasestage::kAutoplace));
    EXPECT_FALSE(p->QueryOption(phasestage::kFirstOff));
    Xform34 pose;
    pose.T[0] = 10.0, pose.T[1] = 20.0, pose.T[2] = 30.0;
    // The pose is set for frame 4 alone, the frame at which the world positions are asked for
    // below.
    p->SetXformAt(ObjIndex(obj), 4, pose, 2, 0);
    p->SetSolution(t, Vec3{1.0, 2.0, 3.0}, 1);
    p->SetSolution(onCam, Vec3{4.0, 5.0, 6.0}, 1);
    Vec3 w;
    ASSERT_EQ(p->GetSolvedWorldPos(t, 4, w), 1);
    // A tracker on a moving object is solved in the object's own space, so the object's pose at
    // that frame carries it into the world.
    const Vec3 want = pose.MapPoint(Vec3{1.0, 2.0, 3.0});
    EXPECT_NEAR(w.x, want.x, 1e-9);
    EXPECT_NEAR(w.y, want.y, 1e-9);
    EXPECT_NEAR(w.z, want.z, 1e-9);
    ASSERT_EQ(p->GetSolvedWorldPos(onCam, 4, w), 1);
    // A tracker on the camera is already in world space: no pose is applied and x stays 4.
    EXPECT_EQ(w.x, 4.0);
    Vec3 none;
    EXPECT_EQ(scene.Trackers().GetSolvedWorldPos(t, 4, none), false) << "the scene has no solution";
}

// A kind that replaces the lock weights with its own decibel values.
class LockWeightKind : public BasePhase {
public:
    using BasePhase::BasePhase;
    void GetKindName(StrBuf& out) override { out.AssignC("t"); }
    void GetDescription(StrBuf& out) override { out.AssignC("d"); }
    int GetKind() override { return 0; }
    // This value announces that the kind answers the lock weight channel itself; other channels,
    // such as attribute 53, still come from the input.
    int OverriddenChannels() override { return 4; }
    // The frame number doubles as the decibel value, so a test picks its levels by picking frames.
    double GetLockWeightAt(int, const ObjIndex&, int frame) override { return double(frame); }
};

TEST_F(BasePhaseTest, ChannelOverridesAnswerThroughTheKindInDecibels) {
    LockWeightKind p(&scene, Node());
    const int frames[3] = {60, 40, 0};
    double out[3] = {};
    p.GetChannelValues(out, frames, 3, 0, tables::kObjects, cam, 44);
    // 60 dB is full weight and each 20 dB less divides it by 10, so 40 dB gives 0.1. 0 dB is
    // exactly 0, not the 0.001 that the formula alone would give.
    EXPECT_DOUBLE_EQ(out[0], 1.0);
    EXPECT_DOUBLE_EQ(out[1], 0.1);
    EXPECT_EQ(out[2], 0.0);
    // Attribute 53 is not overridden here: the input's channel.
    double mine[1] = {}, scenes[1] = {};
    std::unique_ptr<Phase> pass(NewPassThruPhase(&scene));
    p.GetChannelValues(mine, frames, 1, 0, tables::kObjects, cam, 53);
    pass->GetChannelValues(scenes, frames, 1, 0, tables::kObjects, cam, 53);
    EXPECT_EQ(mine[0], scenes[0]);
}

TEST_F(BasePhaseTest, PosesRoundTripThroughTheStoredPath) {
    auto p = Make(Node());
    const ObjIndex c(cam);
    Xform34 x;
    // A quarter turn about the y axis: a proper rotation whose zeros and ones make a swapped row
    // or a flipped sign obvious.
    x.SetRow(0, 0.0, 0.0, 1.0).SetRow(1, 0.0, 1.0, 0.0).SetRow(2, -1.0, 0.0, 0.0);
    x.T[0] = 1.0, x.T[1] = 2.0, x.T[2] = 3.0;
    p->SetXformAt(c, 5, x, 2, 0);
    Xform34 back;
    // Starts at -1 so that the 0 expected below proves the call wrote it.
    int flags = -1;
    EXPECT_EQ(p->GetSolvedXformAt(c, 5, back, &flags), 2);
    EXPECT_EQ(flags, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(back.T[i], x.T[i], 1e-12);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(back.R[i][j], x.R[i][j], 1e-12);
    }
    // Status 0 stores zeros.
    PoseXform none;
    none.xf = x;
    // The pose handed in has x = 1, but with status 0 the position must not reach the stored key.
    p->SetPoseXform(c, 6, none, 0);
    HexKey e;
    p->GetPathAt(c, 6, e, 0);
    EXPECT_EQ(e.x, 0.0);
}

TEST_F(BasePhaseTest, PathModesFollowTheStoredSolvedPath) {
    const ObjIndex c(cam);
    HexKey seed, unsolved, stored;
    seed.x = 9.0, seed.status = 2;
    scene.SetPathAt(cam, 7, seed, 1);
    // In these calls the last argument picks the path: 1 is the seed path, 0 the solved one, and 2
    // the solved one with the seed path as fallback.
    scene.SetPathAt(cam, 7, unsolved, 0);  // a solved path without a value at 7
    stored.x = 4.0, stored.status = 2;
    const int a = Node(), b = Node();
    Connect(b, 0, a);
    // The same questions are asked of a and of b, which reads through a, so the modes have to
    // survive being passed down a chain.
    for (int depth = 0; depth < 2; ++depth) {
        auto p = Make(depth == 0 ? a : b);
        HexKey e;
        EXPECT_EQ(p->GetPathAt(c, 7, e, 2), 2) << depth;
        EXPECT_EQ(e.x, 9.0) << depth;
        EXPECT_EQ(p->GetPathAt(c, 7, e, 0), 0) << depth;
    }
    auto p = Make(a);
    p->SetPathAt(c, 3, stored, 0);
    EXPECT_TRUE(p->HasPath(c, false));
    HexKey e;
    HexKey s;
    EXPECT_EQ(p->GetPathAt(c, 3, e, 1), scene.GetPathAt(cam, 3, s, 1));  // seed paths come from the input
    EXPECT_EQ(e.x, s.x);
    EXPECT_EQ(p->GetPathAt(c, 3, e, 2), 2);
    EXPECT_EQ(e.x, 4.0);
    // Frame 3 now has a solved key in the node, but the fallback is decided per frame, so frame 7
    // still reads the seed's 9.
    EXPECT_EQ(p->GetPathAt(c, 7, e, 2), 2);
    EXPECT_EQ(e.x, 9.0);
    auto q = Make(b);
    EXPECT_EQ(q->GetPathAt(c, 3, e, 2), 2);
    EXPECT_EQ(e.x, 4.0);
    // With the node's path gone, mode 0 reads the scene again, which has no solved value at frame
    // 3 either.
    p->ClearPath(c);
    EXPECT_EQ(p->GetPathAt(c, 3, e, 0), 0);
}

TEST_F(BasePhaseTest, StereoPlacementStoresThePosesTheRigValuesGive) {
    const int other = NewCamera();
    const int cams[2] = {cam, other};
    for (int c : cams) {
        const int shot = scene.Objects().GetShot(c);
        scene.SetSourceFrameCount(shot, 10);
        scene.SetEndFrame(shot, 9);
        for (int f = 0; f < 10; ++f) {
            HexKey e;
            // Each camera gets its own path, 3 units apart per row in x, so a mix-up of primary
            // and secondary changes the expected pose.
            e.x = f + 3.0 * c, e.y = 0.5, e.pan = 0.05 * f, e.status = 1;
            scene.SetPathAt(c, f, e, 0);
        }
    }
    scene.SetI(1, tables::kShots, scene.Objects().GetShot(cam), 69);
    scene.SetI(2, tables::kShots, scene.Objects().GetShot(other), 69);
    auto p = Make(Node());
    ObjIndex prim, sec;
    p->GetStereoPrimary(prim, ObjIndex(cam));
    p->GetStereoSecondary(sec, ObjIndex(cam));
    ASSERT_GE(prim.row, 0);
    ASSERT_GE(sec.row, 0);
    int h = -1;
    p->ObjectShot(h, prim);
    // Mode 0 here has to match the 0 passed to StereoRigToRelPose below, or the two would read the
    // same six values differently.
    scene.SetI(0, tables::kShots, h, shotattr::kStereoRigMode);
    StereoRigParams v;
    v.distance = 0.065, v.direction = 0.1, v.vergence = 0.02;
    for (int j = 0; j < 6; ++j) p->SetStereoParamValue(j, h, v[j]);
    // Taken before the placement, because the last check on the scene needs the pose as it was.
    const Xform34 secondaryBefore = [&] {
        Xform34 x;
        scene.GetSolvedXformAt(sec.row, 3, x, nullptr);
        return x;
    }();
    EXPECT_EQ(p->PlaceStereoPartner(h, 2, 4, 1, 2, -1), 1);
    Xform34 rel, prim3, got, inScene;
    StereoRigToRelPose(0, v, rel);
    scene.GetSolvedXformAt(prim.row, 3, prim3, nullptr);
    // The expected pose is the rig's relative pose applied on top of the primary's pose at frame
    // 3, taken from the scene since the primary is not moved.
    const Xform34 want = rel.Compose(prim3);
    EXPECT_EQ(p->GetSolvedXformAt(sec, 3, got, nullptr), 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(got.T[i], want.T[i], 1e-9);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(got.R[i][j], want.R[i][j], 1e-9);
    }
    scene.GetSolvedXformAt(sec.row, 3, inScene, nullptr);
    EXPECT_EQ(inScene.T[0], secondaryBefore.T[0]) << "the scene keeps its poses";
    StereoRigParams back;
    // The way back: the rig values worked out from the two poses must equal the six that were
    // stored.
    ASSERT_TRUE(p->GetStereoRig(prim, 3, back));
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(back[j], v[j], 1e-9) << j;
}

// A kind whose triangulation writes a value that depends on what the other trackers already
// hold: only writes made after every worker finished give the same answer for any count.
class ZwtKind : public BasePhase {
public:
    using BasePhase::BasePhase;
    void GetKindName(StrBuf& out) override { out.AssignC("t"); }
    void GetDescription(StrBuf& out) override { out.AssignC("d"); }
    int GetKind() override { return 0; }
    void TriangulateTracker(int t) override {
        double seen = 0.0;
        // Reads the status of all trackers, so a result written by another worker too early would
        // end up in y.
        for (int k = 0; k < TrackerCount(); ++k) seen += GetSolveStatus(k);
        SetSolution(t, Vec3{double(t), seen, 0.0}, 1);
        SetSolveError(t, 0.5 * t);
    }
};

TEST_F(BasePhaseTest, ZeroWeightedTrackersWriteAfterTheJoinInTrackerOrder) {
    std::vector<int> ts;
    for (int k = 0; k < 12; ++k) ts.push_back(NewTracker());
    const int n = Node();
    {
        // This phase goes out of scope before the check, so the result read below through a new
        // object has to come from the node.
        ZwtKind p(&scene, n);
        for (int t : ts)
            if (t % 3 != 1) p.SetZwt(t, true);
        p.UpdateZwtTrackers(ObjIndex(cam));
    }
    Vec3 first;
    ZwtKind(&scene, n).GetSolvedPos(first, ts[2]);
    EXPECT_EQ(first.x, double(ts[2]));
    // Writes are held back before the workers are started as well: a tracker late in the order
    // still sees no earlier result.
    EXPECT_EQ(first.y, 0.0);
    ParallelServer::Start(4);
    ASSERT_GT(ParallelServer::WorkerCount(), 0);
    // A new node, because the first one already holds solved trackers and their statuses would be
    // counted in y.
    const int m = Node();
    ZwtKind q(&scene, m);
    for (int t : ts)
        if (t % 3 != 1) q.SetZwt(t, true);
    q.UpdateZwtTrackers(ObjIndex(cam));
    for (int t : ts) {
        const bool zwt = t % 3 != 1;
        EXPECT_EQ(q.GetSolveStatus(t), zwt ? 1 : 0) << t;
        if (!zwt) continue;
        Vec3 v;
        q.GetSolvedPos(v, t);
        EXPECT_EQ(v.x, double(t)) << t;
        EXPECT_EQ(v.y, 0.0) << t;  // no worker saw another's result
        EXPECT_EQ(q.GetSolveError(t), 0.5 * t);
    }
}

}  // namespace
