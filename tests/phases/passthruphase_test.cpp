// The phase interface and the pass-through phase: the operations' order, the pass-through's
// answers against the scene values they stand for, its edits and their undo, its identity and
// stage answers, the node's own parameters and the structure accessors.
#include "phases/passthruphase.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scene/keychannel.h"
#include "scene/tables.h"
#include "solver/stereorig.h"
#include "tests/support/objectscene.h"

namespace {

// The virtual-table slot of a virtual member (the ABI stores slot offset + 1).
template <class F>
ptrdiff_t Slot(F f) {
    // Starts at zero and is the size of one pointer, so it takes just the first word of the member
    // pointer, which is the word that holds the slot.
    ptrdiff_t raw = 0;
    // A pointer to a member function can't be cast to an integer, so its bytes are copied. It is
    // wider than one word; the rest holds the adjustment of the object pointer, which the slot
    // doesn't need.
    std::memcpy(&raw, &f, sizeof raw);
    // With 8-byte pointers a stored 17 gives (17 - 1) / 8 = 2, the first slot after the
    // destructor's two.
    return (raw - 1) / ptrdiff_t(sizeof(void*));
}

// Pairs the operation's spelling, used as the failure message, with its slot. The name must not be
// overloaded in Phase, as the template could not deduce which member is meant.
#define OP(n) \
    { #n, Slot(&Phase::n) }

// The position in this list is the expected slot, so an operation inserted, removed or moved in
// the interface shifts those behind it and fails here from that point on. A deliberate change of
// the interface needs the same change in this list and in the count below.
TEST(PhaseInterface, OperationsKeepTheirOrder) {
    // After the destructor's two slots, in the order the interface fixes.
    const std::pair<const char*, ptrdiff_t> ops[] = {
        OP(InitParams),
        OP(UpgradeParams),
        OP(GetKindName),
        OP(GetCategory),
        OP(GetParamTable),
        OP(GetKind),
        OP(GetName),
        OP(GetDescription),
        OP(GetNodeId),
        OP(GetNodeIndex),
        OP(IsRoot),
        OP(InputCount),
        OP(GetInput),
        OP(GetInputName),
        OP(Update),
        OP(IsUpToDate),
        OP(Execute),
        OP(ReservedZero),
        OP(ClearResults),
        OP(QueryOption),
        OP(ValidateParams),
        OP(OnButton),
        OP(OnPanelCommand),
        OP(GetTargetObject),
        OP(SetTargetObject),
        OP(ParamCount),
        OP(GetParamName),
        OP(GetParamDesc),
        OP(ParamSign),
        OP(DeleteParam),
        OP(SetParamKeyed),
        OP(IsParamAnimated),
        OP(ScaleParamKeys),
        OP(GetParamInt),
        OP(GetParamDouble),
        OP(GetParamAtFrame),
        OP(ParamHasKey),
        OP(GetParamString),
        OP(GetParamObject),
        OP(GetParamTracker),
        OP(GetParamMesh),
        OP(SetParamInt),
        OP(SetParamDouble),
        OP(SetParamKey),
        OP(DeleteParamKeys),
        OP(SetParamString),
        OP(SetParamObject),
        OP(SetParamTracker),
        OP(SetParamMesh),
        OP(TrackerSetCount),
        OP(TrackerSetItem),
        OP(TrackerSetContains),
        OP(TrackerSetPut),
        OP(TrackerSetClear),
        OP(GetApplyConstraints),
        OP(GetSceneAttr115),
        OP(GetCnsWeightScale),
        OP(GetShotStartFrame),
        OP(GetShotEndFrame),
        OP(IsFrameSkipped),
        OP(GetRollingShutterOn),
        OP(GetRollingShutter),
        OP(GetStereoRole),
        OP(GetStereoRigMode),
        OP(GetStereoPartner),
        OP(HasStereoPartner),
        OP(GetStereoOther),
        OP(GetStereoPrimary),
        OP(GetStereoSecondary),
        OP(GetStereoRig),
        OP(GetStereoParamMode),
        OP(GetStereoParamAtFrame),
        OP(GetStereoFrameFlags),
        OP(GetLensMode),
        OP(GetLensFlags),
        OP(GetLensKind),
        OP(GetLensParamFlag),
        OP(GetLensParamKeyCount),
        OP(LensParamHasKey),
        OP(GetLensParamKeyFrame),
        OP(GetObjectAttr269),
        OP(GetLensExtraKeyCount),
        OP(FindLensExtraKey),
        OP(GetLensExtraKeyFrame),
        OP(GetObjectAttr50),
        OP(GetObjectAttr53AtFrame),
        OP(GetFilterAxes),
        OP(GetFilterFrequencyAt),
        OP(GetFilterStrengthAt),
        OP(GetSolveMode),
        OP(GetObjectAttr19),
        OP(GetSlowSure),
        OP(GetStartAuto),
        OP(GetEndAuto),
        OP(GetWorldSize),
        OP(GetSolveWeight),
        OP(GetFarConversion),
        OP(GetTransition),
        OP(GetPathLockSummary),
        OP(GetPathLockFlags),
        OP(GetLockWeightAt),
        OP(GetChannelValues),
        OP(OverriddenChannels),
        OP(GetFovAt),
        OP(GetSeedFovAt),
        OP(GetSeedFovKey),
        OP(GetTrackerSeed),
        OP(HasNoBlipLink),
        OP(GetLockDistance),
        OP(IsPegged),
        OP(GetTrackAt),
        OP(GetAxisCnsFlags),
        OP(GetSolvedWorldPos),
        OP(GetAdvCnsEnabled),
        OP(GetAdvCnsWeight),
        OP(GetAdvCnsFrozen),
        OP(GetAdvCnsValue),
        OP(GetAdvCnsOptions),
        OP(GetXformAt),
        OP(GetXformAtMode2),
        OP(GetSeedXformAt),
        OP(GetSolvedXformAt),
        OP(GetPoseXform),
        OP(SetXformAt),
        OP(SetPoseXform),
        OP(GetFrameRate),
        OP(GetShotAttr16),
        OP(GetSeedStartFrame),
        OP(GetSeedEndFrame),
        OP(GetObjectAttr18),
        OP(HasPath),
        OP(HasSolvedFov),
        OP(GetPathAt),
        OP(GetSolvedFovAt),
        OP(GetSolvedFovKey),
        OP(GetLensParams),
        OP(GetDistortion),
        OP(GetCubic),
        OP(GetQuartic),
        OP(GetLensCenter),
        OP(GetEccentricity),
        OP(GetLensRefFov),
        OP(GetVScale),
        OP(GetObjectAttr123),
        OP(GetLensParamAtFrame),
        OP(GetLensExtraAt),
        OP(SelectedTrackerCount),
        OP(GetSelectedTracker),
        OP(IsTrackerSelected),
        OP(GetLockAxes),
        OP(GetSeedPos),
        OP(GetLockTarget),
        OP(GetSolvedPos),
        OP(GetIndivPos),
        OP(GetMocapCount),
        OP(GetSolveError),
        OP(GetSolveStatus),
        OP(GetFar),
        OP(GetSolvedFar),
        OP(IsZwt),
        OP(GetWeightAt),
        OP(HasSeveralWeights),
        OP(GetAdvCnsShapeKind),
        OP(GetAdvCnsVec),
        OP(GetAdvCnsText),
        OP(GetStereoParamAt),
        OP(FindStereoParamKey),
        OP(OnSolveFinished),
        OP(SetFrameRate),
        OP(SetShotAttr16),
        OP(SetSeedStartFrame),
        OP(SetSeedEndFrame),
        OP(SetObjectAttr18),
        OP(SetPathAt),
        OP(SetSolvedFovAt),
        OP(SetSolvedFovKey),
        OP(ClearPath),
        OP(ClearSolvedFov),
        OP(SetDistortion),
        OP(SetCubic),
        OP(SetQuartic),
        OP(SetLensCenter),
        OP(SetEccentricity),
        OP(SetLensRefFov),
        OP(SetVScale),
        OP(SetObjectAttr123),
        OP(ResetLensParam),
        OP(SetLensParamKey),
        OP(ResetLensExtra),
        OP(SetLensExtraKey),
        OP(SetTrackerSelected),
        OP(DeselectAllTrackers),
        OP(SetLockAxes),
        OP(SetSeedPos),
        OP(SetLockTarget),
        OP(SetSolution),
        OP(SetIndivPos),
        OP(ClearIndivPos),
        OP(SetSolveError),
        OP(SetFar),
        OP(SetSolvedFar),
        OP(SetZwt),
        OP(SetAdvCnsShapeKind),
        OP(SetAdvCnsVec),
        OP(SetAdvCnsText),
        OP(ScaleTrackerWeight),
        OP(SetStereoParamValue),
        OP(InterpolatePath),
        OP(InterpolateFov),
        OP(UpdateZwtTrackers),
        OP(TransformObject),
        OP(GetLinkedObject),
        OP(SmoothPath),
        OP(SmoothFov),
        OP(SmoothDistance),
        OP(SplineFillTracker),
        OP(TriangulateTracker),
        OP(TriangulateTracker360),
        OP(TriangulateStereoPair),
        OP(PlaceStereoPartner),
    };
    // With the destructor, the interface's 221 operations.
    ASSERT_EQ(std::size(ops) + 1, 221u);
    // The destructor counts as one operation but fills slots 0 and 1, hence k + 2: InitParams, at
    // k = 0, must be in slot 2, and the last entry, at k = 219, in slot 221.
    for (size_t k = 0; k < std::size(ops); ++k) EXPECT_EQ(ops[k].second, ptrdiff_t(k) + 2) << ops[k].first;
}

#undef OP

// A scene with one camera on a ten-frame shot, one tracker on that camera and one constraint row,
// and a pass-through phase that stands for no node. The tests write to the scene and ask the
// phase, or edit through the phase and read the scene.
struct PassThruTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        cam = NewCamera();
        shot = scene.Objects().GetShot(cam);
        // The setup is kept out of undo, and what is still pending is dropped at the end. Tests
        // can then expect nothing pending at their start, and an undo step takes back the test's
        // own edit instead of part of the setup.
        scene.SuspendUndo();
        // Ten source frames are numbered 0 to 9, so the end frame set next is 9 and not 10.
        scene.SetSourceFrameCount(shot, 10);
        scene.SetEndFrame(shot, 9);
        // Create hands back the new tracker's row through its first argument, which was -1 until
        // now.
        scene.Create(tracker, cam);
        // The row goes in at index 0 of the constraints table, which is why cns can be a constant
        // 0.
        scene.InsertAt(1, tables::kConstraints, 0);
        scene.NewNodeTab(tables::kConstraints, 0);
        scene.ResumeUndo();
        scene.DiscardPending();
    }
    // These stay -1, no row, until SetUp has made the entities.
    int cam = -1, shot = -1, tracker = -1;
    const int cns = 0;
    // Made while the fixture is constructed, so before SetUp fills the scene: the phase has to
    // look values up when asked, since at its creation there was no camera or tracker to read. The
    // scene belongs to the base class and therefore outlives the phase.
    std::unique_ptr<PassThruPhase> phase{NewPassThruPhase(&scene)};
};

// A phase without a node still has to give a definite answer to each question about identity and
// graph: kind -1, node id 0, node index -1, no inputs, and up to date from the start.
TEST_F(PassThruTest, IdentityAndGraphAnswers) {
    Phase& p = *phase;
    StrBuf s;
    p.GetKindName(s);
    EXPECT_STREQ(s.CStr(), "PassThruKind");
    p.GetName(s);
    EXPECT_STREQ(s.CStr(), "Overall Scene");
    p.GetDescription(s);
    EXPECT_STREQ(s.CStr(), "Access to 'Regular' Scene");
    p.GetCategory(s);
    EXPECT_STREQ(s.CStr(), "");
    p.GetInputName(0, s);
    EXPECT_STREQ(s.CStr(), "Source");
    // The name is made from the index, "In" and 2, although InputCount is 0, so asking for a name
    // does not depend on that input being there.
    p.GetInputName(2, s);
    EXPECT_STREQ(s.CStr(), "In2");
    EXPECT_EQ(p.GetKind(), -1);
    EXPECT_EQ(p.GetNodeId(), 0);
    EXPECT_EQ(p.GetNodeIndex(), -1);
    EXPECT_FALSE(p.IsRoot());
    EXPECT_EQ(p.InputCount(), 0);
    EXPECT_EQ(p.GetInput(0), nullptr);
    EXPECT_TRUE(p.IsUpToDate());
    EXPECT_TRUE(p.Execute());
    EXPECT_FALSE(p.UpgradeParams());
    EXPECT_EQ(p.ReservedZero(), 0);
    EXPECT_EQ(p.OverriddenChannels(), 0);
    // The pointer starts at some address that is not null and is never read through. The null
    // check below then proves that GetParamTable wrote null itself instead of leaving the argument
    // as it was.
    const PhaseParamDesc* rows = reinterpret_cast<const PhaseParamDesc*>(&s);
    EXPECT_EQ(p.GetParamTable(rows, 0), 0);
    EXPECT_EQ(rows, nullptr);
    // Without a node the node's operations read and write nothing.
    EXPECT_EQ(p.ParamCount(), 0);
    ObjIndex o;
    EXPECT_EQ(p.GetTargetObject(o).row, -1);
    // A write and a clear with no node behind them. The two checks that follow show that neither
    // made a phase row nor left a change pending for undo.
    p.SetParamInt(0, 5);
    p.ClearResults();
    EXPECT_EQ(scene.Count(tables::kPhases), 0);
    EXPECT_EQ(Pending(), 0);
}

// Options 5 and 6 begin as refused and are switched on one after the other. Option 6 stays refused
// while just the scene record's value 62 is set and is granted once fullAutoPending is set as
// well; the flag without that value is not tried here.
TEST_F(PassThruTest, StagesFollowTheSceneAndTheFullAutoFlag) {
    for (int stage : {0, 1, 2, 3, 4, 7, 8, 9, 99}) EXPECT_TRUE(phase->QueryOption(stage)) << stage;
    EXPECT_FALSE(phase->QueryOption(100));
    EXPECT_FALSE(phase->QueryOption(5));
    EXPECT_FALSE(phase->QueryOption(6));
    scene.SetI(1, tables::kSceneRecord, 62);
    EXPECT_TRUE(phase->QueryOption(5));
    EXPECT_FALSE(phase->QueryOption(6));
    scene.fullAutoPending = 1;
    EXPECT_TRUE(phase->QueryOption(6));
}

// Each query against the scene value at (table, attribute) of the entity's row it stands for.
TEST_F(PassThruTest, QueriesAnswerTheSceneValues) {
    // Asking through the base reference sends the calls through the virtual interface, as a caller
    // that knows just Phase would.
    Phase& p = *phase;
    const int c = cam, t = tracker, s = shot;
    struct Case {
        const char* name;
        int table;
        int attribute;
        double value;  // 1 for flags, 3 for other ints, 2.75 for reals
        // Flags and integers are widened to double so one table can hold cases of the three types;
        // the small values used convert exactly.
        std::function<double()> ask;
    };
    // To add a query, give the table and attribute it stands for and a value of the attribute's
    // own type, because the loop picks the scene's setter from the value.
    const Case cases[] = {
        {"GetApplyConstraints", tables::kSceneRecord, 11, 1, [&] { return double(p.GetApplyConstraints()); }},
        {"GetSceneAttr115", tables::kSceneRecord, 115, 1, [&] { return double(p.GetSceneAttr115()); }},
        {"GetCnsWeightScale", tables::kSceneRecord, 116, 2.75, [&] { return p.GetCnsWeightScale(); }},
        {"GetShotEndFrame", tables::kShots, 3, 3, [&] { return double(p.GetShotEndFrame(s)); }},
        {"GetFrameRate", tables::kShots, 4, 2.75, [&] { return p.GetFrameRate(s); }},
        {"GetShotAttr16", tables::kShots, 16, 2.75, [&] { return p.GetShotAttr16(s); }},
        {"GetStereoRole", tables::kShots, 69, 3, [&] { return double(p.GetStereoRole(s)); }},
        {"GetStereoRigMode", tables::kShots, 83, 3, [&] { return double(p.GetStereoRigMode(s)); }},
        {"GetStereoParamMode", tables::kShots, 86, 3, [&] { return double(p.GetStereoParamMode(2, s)); }},
        {"GetRollingShutterOn", tables::kShots, 107, 1, [&] { return double(p.GetRollingShutterOn(s)); }},
        {"GetRollingShutter", tables::kShots, 108, 2.75, [&] { return p.GetRollingShutter(s); }},
        {"GetWorldSize", tables::kObjects, 5, 2.75, [&] { return p.GetWorldSize(c); }},
        {"GetLensMode", tables::kObjects, 11, 3, [&] { return double(p.GetLensMode(c)); }},
        {"GetDistortion", tables::kObjects, 12, 2.75, [&] { return p.GetDistortion(c); }},
        {"GetLensFlags", tables::kObjects, 13, 3, [&] { return double(p.GetLensFlags(c)); }},
        {"GetSolveMode", tables::kObjects, 15, 3, [&] { return double(p.GetSolveMode(c)); }},
        {"GetSlowSure", tables::kObjects, 16, 3, [&] { return double(p.GetSlowSure(c)); }},
        {"GetTransition", tables::kObjects, 17, 3, [&] { return double(p.GetTransition(c)); }},
        {"GetObjectAttr18", tables::kObjects, 18, 2.75, [&] { return p.GetObjectAttr18(c); }},
        {"GetObjectAttr19", tables::kObjects, 19, 3, [&] { return double(p.GetObjectAttr19(c)); }},
        {"GetStartAuto", tables::kObjects, 20, 1, [&] { return double(p.GetStartAuto(c)); }},
        {"GetEndAuto", tables::kObjects, 21, 1, [&] { return double(p.GetEndAuto(c)); }},
        {"GetSeedStartFrame", tables::kObjects, 22, 3, [&] { return double(p.GetSeedStartFrame(c)); }},
        {"GetSeedEndFrame", tables::kObjects, 23, 3, [&] { return double(p.GetSeedEndFrame(c)); }},
        {"GetSolveWeight", tables::kObjects, 36, 2.75, [&] { return p.GetSolveWeight(c); }},
        {"GetFarConversion", tables::kObjects, 49, 3, [&] { return double(p.GetFarConversion(c)); }},
        {"GetObjectAttr50", tables::kObjects, 50, 2.75, [&] { return p.GetObjectAttr50(c); }},
        {"GetFilterAxes", tables::kObjects, 54, 3, [&] { return double(p.GetFilterAxes(c)); }},
        {"GetCubic", tables::kObjects, 117, 2.75, [&] { return p.GetCubic(c); }},
        {"GetQuartic", tables::kObjects, 118, 2.75, [&] { return p.GetQuartic(c); }},
        {"GetEccentricity", tables::kObjects, 120, 2.75, [&] { return p.GetEccentricity(c); }},
        {"GetLensRefFov", tables::kObjects, 121, 2.75, [&] { return p.GetLensRefFov(c); }},
        {"GetVScale", tables::kObjects, 122, 2.75, [&] { return p.GetVScale(c); }},
        {"GetObjectAttr123", tables::kObjects, 123, 2.75, [&] { return p.GetObjectAttr123(c); }},
        {"GetLensKind", tables::kObjects, 138, 3, [&] { return double(p.GetLensKind(c)); }},
        {"GetObjectAttr269", tables::kObjects, 269, 3, [&] { return double(p.GetObjectAttr269(c)); }},
        {"GetTrackerSeed", tables::kTrackers, 18, 1, [&] { return double(p.GetTrackerSeed(t)); }},
        {"GetSolveStatus", tables::kTrackers, 21, 3, [&] { return double(p.GetSolveStatus(t)); }},
        {"GetFar", tables::kTrackers, 22, 1, [&] { return double(p.GetFar(t)); }},
        {"GetSolveError", tables::kTrackers, 23, 2.75, [&] { return p.GetSolveError(t); }},
        {"GetLockTarget", tables::kTrackers, 24, 3,
         [&] {
             // Only the returned value is compared. The start of -7 differs from the expected 3,
             // so an out that was handed back unfilled would show.
             int out = -7;
             return double(p.GetLockTarget(out, t));
         }},
        {"GetLockDistance", tables::kTrackers, 25, 2.75, [&] { return p.GetLockDistance(t); }},
        {"GetAxisCnsFlags", tables::kTrackers, 34, 3, [&] { return double(p.GetAxisCnsFlags(t)); }},
        {"GetSolvedFar", tables::kTrackers, 35, 1, [&] { return double(p.GetSolvedFar(t)); }},
        {"IsZwt", tables::kTrackers, 36, 1, [&] { return double(p.IsZwt(t)); }},
        {"GetAdvCnsEnabled", tables::kConstraints, 4, 1, [&] { return double(p.GetAdvCnsEnabled(cns)); }},
        {"GetAdvCnsWeight", tables::kConstraints, 8, 2.75, [&] { return p.GetAdvCnsWeight(cns); }},
        {"GetAdvCnsValue", tables::kConstraints, 13, 2.75, [&] { return p.GetAdvCnsValue(cns, 2); }},
        {"GetAdvCnsOptions", tables::kConstraints, 15, 3, [&] { return double(p.GetAdvCnsOptions(cns)); }},
        {"GetAdvCnsFrozen", tables::kConstraints, 16, 3, [&] { return double(p.GetAdvCnsFrozen(cns)); }},
        {"GetAdvCnsShapeKind", tables::kConstraints, 17, 3, [&] { return double(p.GetAdvCnsShapeKind(cns)); }},
    };
    for (const Case& k : cases) {
        // The scene record has no rows of entities: its attribute goes in the row argument and the
        // attribute argument is -1. GetApplyConstraints is thus written at (kSceneRecord, 11, -1),
        // while GetFrameRate is written at (kShots, shot, 4).
        const int row = k.table == tables::kSceneRecord ? k.attribute
                        : k.table == tables::kShots     ? s
                        : k.table == tables::kObjects   ? c
                        : k.table == tables::kTrackers  ? t
                                                        : cns;
        const int a = k.table == tables::kSceneRecord ? -1 : k.attribute;
        // A value with a fraction is stored as a real, a whole one as an integer: 2.75 differs
        // from int(2.75) = 2 and goes to SetD, 3 goes to SetI. A real attribute tested with 3.0
        // would be written as an integer. 2.75 is exact in binary, so the check can ask for
        // equality.
        if (k.value != int(k.value))
            scene.SetD(k.value, k.table, row, a);
        else
            scene.SetI(int(k.value), k.table, row, a);
        // Values of earlier cases are not taken back. The lens mode of 3, for example, is still
        // stored when GetDistortion is asked, so the order of the cases is part of what is tested.
        EXPECT_EQ(k.ask(), k.value) << k.name;
    }
}

// Each edit reaches the scene value it stands for, and one undo step takes it back.
TEST_F(PassThruTest, EditsReachTheSceneAndUndo) {
    Phase& p = *phase;
    const int c = cam, t = tracker, s = shot;
    // Pick an expected value that differs from what the setup leaves in the scene; if both were
    // equal, the case would pass even when the edit did nothing.
    struct Case {
        const char* name;
        int table;
        int attribute;
        std::function<void()> edit;
        double expect;
    };
    const Case cases[] = {
        {"SetFrameRate", tables::kShots, 4, [&] { p.SetFrameRate(s, 48.0); }, 48.0},
        {"SetShotAttr16", tables::kShots, 16, [&] { p.SetShotAttr16(s, 0.5); }, 0.5},
        {"SetSeedStartFrame", tables::kObjects, 22, [&] { p.SetSeedStartFrame(c, 4); }, 4},
        {"SetSeedEndFrame", tables::kObjects, 23, [&] { p.SetSeedEndFrame(c, 8); }, 8},
        {"SetObjectAttr18", tables::kObjects, 18, [&] { p.SetObjectAttr18(c, 0.25); }, 0.25},
        {"SetDistortion", tables::kObjects, 12, [&] { p.SetDistortion(c, 0.125); }, 0.125},
        {"SetCubic", tables::kObjects, 117, [&] { p.SetCubic(c, 0.5); }, 0.5},
        {"SetQuartic", tables::kObjects, 118, [&] { p.SetQuartic(c, 0.5); }, 0.5},
        {"SetEccentricity", tables::kObjects, 120, [&] { p.SetEccentricity(c, 0.5); }, 0.5},
        {"SetLensRefFov", tables::kObjects, 121, [&] { p.SetLensRefFov(c, 0.5); }, 0.5},
        {"SetVScale", tables::kObjects, 122, [&] { p.SetVScale(c, 1.5); }, 1.5},
        {"SetObjectAttr123", tables::kObjects, 123, [&] { p.SetObjectAttr123(c, 0.5); }, 0.5},
        {"SetLockAxes", tables::kTrackers, 19, [&] { p.SetLockAxes(t, 5); }, 5},
        {"SetLockTarget", tables::kTrackers, 24, [&] { p.SetLockTarget(t, 3); }, 3},
        {"SetSolveError", tables::kTrackers, 23, [&] { p.SetSolveError(t, 0.75); }, 0.75},
        {"SetFar", tables::kTrackers, 22, [&] { p.SetFar(t, true); }, 1},
        {"SetSolvedFar", tables::kTrackers, 35, [&] { p.SetSolvedFar(t, true); }, 1},
        {"SetZwt", tables::kTrackers, 36, [&] { p.SetZwt(t, true); }, 1},
        {"SetAdvCnsShapeKind", tables::kConstraints, 17, [&] { p.SetAdvCnsShapeKind(cns, 2); }, 2},
    };
    for (const Case& k : cases) {
        const int row = k.table == tables::kShots      ? s
                        : k.table == tables::kObjects  ? c
                        : k.table == tables::kTrackers ? t
                                                       : cns;
        // The stored type decides how the value is read, so reals and integers can share one
        // expected column. The lambda goes to the scene at each call and gives the state before
        // the edit, after it and after the undo.
        auto read = [&] {
            return scene.GetTypeAt(k.table, row, k.attribute) == DT_DBL ? scene.GetD(k.table, row, k.attribute)
                                                                        : double(scene.GetI(k.table, row, k.attribute));
        };
        // Taken from the scene instead of assumed, so the undo check holds whatever value the
        // setup leaves there.
        const double before = read();
        k.edit();
        // Accept closes the edit as one named step, which the single UndoStep below must take back
        // completely. An edit split over two steps would leave a part behind and fail. The undo
        // also gives the next case the scene as it was.
        scene.Accept(k.name);
        EXPECT_EQ(read(), k.expect) << k.name;
        scene.UndoStep();
        EXPECT_EQ(read(), before) << k.name;
    }
}

// With the conversion flag at 1, the expected results fit 10^((value - 60) / 20): 60 gives 1, and
// 40 gives 10^(-20 / 20) = 0.1. The key of 0 is a case of its own: the formula would give 0.001,
// but the answer must be exactly 0.
TEST_F(PassThruTest, EvalChannelFramesConvertsDecibels) {
    KeyChannel ch(1, &scene, tables::kShots, shot, 96);
    scene.SuspendUndo();
    ch.SetKeyScalar(0, 60.0);
    ch.SetKeyScalar(10, 40.0);
    ch.SetKeyScalar(20, 0.0);
    scene.ResumeUndo();
    const int frames[] = {0, 10, 20};
    // None of the expected results is -1, so an entry that was never written would show.
    double out[3] = {-1, -1, -1};
    phase->GetChannelValues(out, frames, 3, 1, tables::kShots, shot, 96);
    EXPECT_DOUBLE_EQ(out[0], 1.0);
    EXPECT_DOUBLE_EQ(out[1], 0.1);
    EXPECT_EQ(out[2], 0.0);
    // With the flag at 0 the key values come back as stored: 40 stays 40.
    phase->GetChannelValues(out, frames, 3, 0, tables::kShots, shot, 96);
    EXPECT_EQ(out[1], 40.0);
    // The same channel as the rig's second channel of value 0.
    EXPECT_EQ(phase->GetStereoParamAtFrame(0, shot, 10), 40.0);
    // A count of 0 must write nothing, not even the first entry, so the -1 has to survive.
    double untouched = -1;
    phase->GetChannelValues(&untouched, frames, 0, 1, tables::kShots, shot, 96);
    EXPECT_EQ(untouched, -1);
}

// The structure accessors and the summary of the path locks through the phase's answers.
TEST_F(PassThruTest, StructureAccessors) {
    // Two moving objects besides the camera; inner is then hung under obj, so that its parent and
    // its camera are different rows.
    const int obj = NewObject(), inner = NewObject();
    scene.SuspendUndo();
    scene.SetParent(inner, obj);
    scene.ResumeUndo();
    ObjIndex o;
    // A camera answers itself as its camera. An object nested in another one still answers the
    // camera, not its parent.
    EXPECT_EQ(phase->ObjectCamera(o, cam).row, cam);
    EXPECT_EQ(phase->ObjectCamera(o, inner).row, cam);
    EXPECT_EQ(phase->ObjectParent(o, inner).row, obj);
    EXPECT_TRUE(phase->IsCamera(cam));
    EXPECT_FALSE(phase->IsCamera(obj));
    // A row of -1, which stands for no object elsewhere, is a valid question and is answered with
    // no.
    EXPECT_FALSE(phase->IsCamera(-1));
    EXPECT_EQ(phase->ObjectCount(), 3);
    EXPECT_EQ(phase->TrackerCount(), 1);
    EXPECT_EQ(phase->ObjectTrackerCount(cam), 1);
    int t = -1;
    EXPECT_EQ(phase->ObjectTracker(t, cam, 0), tracker);
    EXPECT_EQ(phase->TrackerObject(o, tracker).row, cam);
    EXPECT_EQ(phase->ShotCamera(o, shot).row, cam);
    EXPECT_EQ(phase->ShotFrameCount(shot), 10);
    EXPECT_EQ(phase->ShotImageWidth(shot), 1920);
    EXPECT_EQ(phase->ShotImageHeight(shot), 1080);

    // Every frame holds 0x3, one frame also 0x4.
    scene.SuspendUndo();
    // Frame 4 gets 0x7 and the other nine frames 0x3, so bits 0x1 and 0x2 hold throughout and 0x4
    // in one frame alone.
    for (int f = 0; f < 10; ++f) scene.SetPathLock(cam, f, f == 4 ? 0x7 : 0x3, 0xfff);
    scene.ResumeUndo();
    // The low 12 bits collect the flags found on any frame, 0x7. The bits from 12 up mark those
    // that are not held on every frame, here 0x4, shifted to 0x4000. Together that makes 0x4007.
    EXPECT_EQ(phase->PathLockSummary(cam), 0x7 | (0x4 << 12));
    // The virtual query has to agree with the structure accessor checked just above.
    EXPECT_EQ(phase->GetPathLockSummary(cam), 0x7 | (0x4 << 12));

    // Constraints: the object and tracker lists by id, -1 for ids that are gone.
    scene.SuspendUndo();
    scene.SetL(77, tables::kConstraints, cns, 0);
    // The constraint keeps the object's unique id, not its row, so AdvCnsObject has to look the id
    // up to answer the row.
    scene.SetL(scene.Objects().GetUid(obj), tables::kConstraints, cns, 3);
    scene.SetS("Box", tables::kConstraints, cns, 2);
    scene.ResumeUndo();
    EXPECT_EQ(phase->AdvCnsCount(), 1);
    EXPECT_EQ(phase->AdvCnsObject(o, cns).row, obj);
    StrBuf kind;
    phase->GetAdvCnsKind(cns, kind);
    EXPECT_STREQ(kind.CStr(), "Box");
    EXPECT_EQ(phase->AdvCnsTrackerCount(cns), 0);
    // The tracker list is empty. Asking for its first entry answers -1 instead of failing, and the
    // link query below does the same.
    EXPECT_EQ(phase->AdvCnsTracker(t, cns, 0), -1);
    EXPECT_EQ(phase->AdvCnsLink(cns, 0), -1);
}

// Two cameras on a matched pair of shots: the pair's members by role and rig mode, and the rig
// from their poses.
TEST_F(PassThruTest, StereoPairAnswers) {
    // The second camera comes with a shot of its own, which gets the same ten frames as the
    // fixture's shot.
    const int right = NewCamera();
    const int rightShot = scene.Objects().GetShot(right);
    scene.SuspendUndo();
    scene.SetSourceFrameCount(rightShot, 10);
    scene.SetEndFrame(rightShot, 9);
    // The roles sit on the shots, not on the cameras: 1 makes cam the primary of the pair, and 2
    // makes right the secondary.
    scene.SetI(1, tables::kShots, shot, 69);
    scene.SetI(2, tables::kShots, rightShot, 69);
    Xform34 eye;
    // Row 3 of the transform is the position. The second eye sits 0.065 along x from the first,
    // which is the distance the rig must report.
    eye.SetRow(3, 0.065, 0.0, 0.0);
    scene.SetXformAt(cam, 0, Xform34{}, 2, 0, -1);
    scene.SetXformAt(right, 0, eye, 2, 0, -1);
    scene.ResumeUndo();
    ObjIndex o;
    EXPECT_EQ(phase->GetStereoPartner(o, cam).row, right);
    EXPECT_TRUE(phase->HasStereoPartner(right));
    EXPECT_EQ(phase->GetStereoPrimary(o, right).row, cam);
    EXPECT_EQ(phase->GetStereoSecondary(o, cam).row, right);
    // The rig mode is read from the primary's shot. In modes 1 and 3 the other camera of cam is
    // its partner; in modes 0 and 2 the answer is cam itself.
    for (int mode : {0, 1, 2, 3}) {
        scene.SetI(mode, tables::kShots, shot, 83);
        EXPECT_EQ(phase->GetStereoOther(o, cam).row, mode == 1 || mode == 3 ? right : cam) << mode;
    }
    // The loop ended with mode 3, so the mode is put back to 0 before the rig is asked for.
    scene.SetI(0, tables::kShots, shot, 83);
    StereoRigParams rig;
    ASSERT_TRUE(phase->GetStereoRig(cam, 0, rig));
    EXPECT_NEAR(rig.distance, 0.065, 1e-12);
    // A camera without a partner has no rig: GetStereoRig returns false and the other camera is
    // -1, not the camera itself as in modes 0 and 2 of a pair.
    ObjIndex single = NewCamera();
    EXPECT_FALSE(phase->GetStereoRig(single, 0, rig));
    EXPECT_EQ(phase->GetStereoOther(o, single).row, -1);
}

// A phase standing for a node, with one descriptor row for parameter 2.
class NodePhase final : public PassThruPhase {
public:
    // The node index is what ties the phase to a row of the phases table. A plain pass-through
    // leaves it at -1, and its parameter operations then do nothing.
    NodePhase(QuaI& scene, int row) : PassThruPhase(&scene) { nodeIndex = row; }
    // The entry 256 + n ties a descriptor row to parameter n, so dist describes parameter 2 and
    // count parameter 3. Parameters without a row can still be stored and read.
    int GetParamTable(const PhaseParamDesc*& rows, int) override {
        static const PhaseParamDesc table[] = {
            {0, 5, 14, -2, 256 + 2, -1, "dist", "Distance", "-1.0e10 1.0e10 0.1 -2", "0", "", "Test Phase"},
            {0, 2, 14, -2, 256 + 3, -1, "count", "Count", "0 10", "0", "", "Test Phase"},
        };
        // The table is static because the caller keeps using the pointer after the return. The
        // returned number must be kept equal to the number of rows in it.
        rows = table;
        return 2;
    }
};

// Adds one phase row to the pass-through scene and a phase that stands for it. The base's phase
// without a node remains available beside it.
struct NodeParamsTest : PassThruTest {
    void SetUp() override {
        // The base goes first, since it makes the camera and tracker and drops pending changes at
        // its end. The phase row is added after that, so it is not covered by that drop.
        PassThruTest::SetUp();
        scene.InsertAt(1, tables::kPhases, 0);
        scene.NewNodeTab(tables::kPhases, 0);
        scene.SetI(0, tables::kPhases, 0, phaseattr::kUpToDate);
        // Made last, because the phase works on row 0 of the phases table, which has to be there
        // by then.
        node = std::make_unique<NodePhase>(scene, 0);
    }
    std::unique_ptr<NodePhase> node;
};

TEST_F(NodeParamsTest, NamesSignsAndValues) {
    StrBuf name;
    // Parameter 7 has no descriptor row, so its name is built from its number; parameter 2 below
    // gets the name from its row.
    node->GetParamName(7, name, 0);
    EXPECT_STREQ(name.CStr(), "Param7");
    node->GetParamName(2, name, 0);
    EXPECT_STREQ(name.CStr(), "dist");
    // The sign comes from the fourth number in the row's range text: -2 gives -1. The size of that
    // number does not enter the answer.
    EXPECT_EQ(node->ParamSign(2, 0), -1.0);
    EXPECT_EQ(node->ParamSign(3, 0), 1.0);  // an integer field has no display scale
    EXPECT_EQ(node->ParamSign(7, 0), 1.0);

    node->SetParamInt(3, 4);
    EXPECT_EQ(node->GetParamInt(3), 4);
    // The count is the highest parameter number in use plus one, not how many were set: storing
    // parameter 3 alone gives 4.
    EXPECT_EQ(node->ParamCount(), 4);
    node->SetParamString(1, "text");
    StrBuf s;
    node->GetParamString(1, s);
    EXPECT_STREQ(s.CStr(), "text");

    // Turns the parameter into a key list whose key at frame 0 holds 1.5. SetParamKey can then add
    // a second key at frame 10.
    node->SetParamKeyed(2, 1.5);
    EXPECT_TRUE(node->IsParamAnimated(2));
    EXPECT_TRUE(node->ParamHasKey(2, 0));
    node->SetParamKey(2, 10, 3.5);
    // Scaling multiplies the keys in place: 1.5 becomes 3.0 at frame 0 and 3.5 becomes 7.0 at
    // frame 10.
    node->ScaleParamKeys(2, 2.0);
    EXPECT_EQ(node->GetParamAtFrame(2, 0), 3.0);
    EXPECT_EQ(node->GetParamAtFrame(2, 10), 7.0);
    node->DeleteParamKeys(2, 10, 0);
    EXPECT_FALSE(node->ParamHasKey(2, 10));
    // Drops the whole value with the key still left at frame 0, after which the parameter no
    // longer reads as animated.
    node->DeleteParam(2);
    EXPECT_FALSE(node->IsParamAnimated(2));

    // The object is kept by id: a deleted object reads as none.
    const int obj = NewObject();
    node->SetTargetObject(obj);
    ObjIndex o;
    EXPECT_EQ(node->GetTargetObject(o).row, obj);
    node->SetParamObject(5, obj);
    EXPECT_EQ(node->GetParamObject(o, 5).row, obj);
    int doomed = obj;
    ASSERT_NE(scene.DeleteObject(doomed), 0);
    EXPECT_EQ(node->GetTargetObject(o).row, -1);
    EXPECT_EQ(node->GetParamObject(o, 5).row, -1);
    node->SetTargetObject(-1);
    // No object is stored as id 0, while callers pass and receive row -1 for it.
    EXPECT_EQ(scene.GetL(tables::kPhases, 0, phaseattr::kObject), 0);
}

TEST_F(NodeParamsTest, StoredTrackersStaySortedAndSingle) {
    int t1 = -1, t2 = -1;
    scene.Create(t1, cam);
    scene.Create(t2, cam);
    // Inserted out of id order, one twice.
    for (int t : {t2, tracker, t2, t1}) node->TrackerSetPut(t, true);
    // Four puts of three different trackers: the second put of t2 must not add an entry. The
    // assertion stops the test here if the count is wrong, since the loop below reads entries 0 to
    // 2.
    ASSERT_EQ(node->TrackerSetCount(), 3);
    // Comparing neighbours with a strict less-than covers both rules at once: ids out of order
    // fail, and so do two equal ones.
    for (int k = 1; k < 3; ++k)
        EXPECT_LT(scene.GetL(tables::kPhases, 0, phaseattr::kStoredTrackers, k - 1),
                  scene.GetL(tables::kPhases, 0, phaseattr::kStoredTrackers, k));
    EXPECT_TRUE(node->TrackerSetContains(t1));
    node->TrackerSetPut(t1, false);
    EXPECT_FALSE(node->TrackerSetContains(t1));
    EXPECT_EQ(node->TrackerSetCount(), 2);
    // The start of -2 is below the accepted range, so an item that was not filled in would fail
    // the check.
    int out = -2;
    EXPECT_GE(node->TrackerSetItem(out, 0), 0);
    node->TrackerSetClear();
    EXPECT_EQ(node->TrackerSetCount(), 0);
}

TEST_F(NodeParamsTest, ClearResultsClearsTheUpToDateFlag) {
    // Raises the flag directly in the scene and closes that as a step, so the clear that follows
    // is recorded apart from it.
    scene.SetI(1, tables::kPhases, 0, phaseattr::kUpToDate);
    scene.Accept("flag");
    node->ClearResults();
    EXPECT_EQ(scene.GetI(tables::kPhases, 0, phaseattr::kUpToDate), 0);
    scene.Accept("clear");
    // Accept has just closed the real clear. The number of pending changes is taken here and
    // compared after the second call, which finds the flag at 0 and must not write it again, as
    // that would add an empty change to undo.
    const int before = Pending();
    node->ClearResults();  // already clear: nothing recorded
    EXPECT_EQ(Pending(), before);
}

// The text holds up to five numbers in the order minimum, maximum, step, scale, decimals, and
// count tells how many were found. In the first text the last two are absent and read as scale 1
// and 3 decimals; the second gives them as -2 and 4.
TEST(PhaseParamRange, NumbersAndDefaults) {
    const ParamRange a = ParseParamRange("-1.0e10 1.0e10 0.1");
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(a.min, -1.0e10);
    EXPECT_EQ(a.step, 0.1);
    EXPECT_EQ(a.scale, 1.0);
    EXPECT_EQ(a.decimals, 3);
    const ParamRange b = ParseParamRange("0 1 0.5 -2 4");
    EXPECT_EQ(b.scale, -2.0);
    EXPECT_EQ(b.decimals, 4);
    EXPECT_EQ(ParseParamRange("").count, 0);
    // A null text is accepted like an empty one and gives the default scale of 1, so a caller can
    // multiply by it without a check.
    EXPECT_EQ(ParseParamRange(nullptr).scale, 1.0);
}

}  // namespace

// Parameter values come from a channel kept between reads: every read must match a channel
// built fresh from the stored keys, and an edit made anywhere, or its undo, is seen at once.
TEST_F(NodeParamsTest, AnimatedValuesFollowEveryChangeOfTheKeys) {
    // Keys of 1, 4 and -2 at frames 0, 10 and 20: uneven values, so that a change of the middle
    // key alters the frames on both sides of it.
    node->SetParamKeyed(2, 1.0);
    node->SetParamKey(2, 10, 4.0);
    node->SetParamKey(2, 20, -2.0);
    scene.Accept("Animate");
    // Builds a new channel from the stored keys at each call, so it can't carry over anything from
    // earlier reads and serves as the reference for the kept one.
    auto fresh = [&](int frame) {
        return KeyChannel(1, static_cast<const Scene*>(&scene), tables::kPhases, 0, phaseattr::kParam0 + 2)
            .EvalScalar(frame);
    };
    // Runs from two frames before the first key to two after the last, so it covers the ends as
    // well as the spans between keys. Comparing bit patterns is stricter than comparing doubles:
    // 0.0 and -0.0 would count as different here.
    auto expectFresh = [&](const char* when) {
        for (int f = -2; f <= 22; ++f)
            EXPECT_EQ(std::bit_cast<uint64_t>(node->GetParamAtFrame(2, f)), std::bit_cast<uint64_t>(fresh(f)))
                << when << " frame " << f;
    };
    expectFresh("first reads");
    // The same frames again with no edit in between: the first pass may fill the kept channel,
    // this one must answer the same from it.
    expectFresh("repeated reads");
    EXPECT_EQ(node->GetParamAtFrame(2, 10), 4.0);
    // Frame 5 has no key, so its value depends on the keys around it. It shows whether the
    // interpolation follows an edit, not just the key itself.
    const double before = node->GetParamAtFrame(2, 5);

    // A check by the number of keys would miss this edit, as there are three before and after it.
    node->SetParamKey(2, 10, 8.0);  // the same key count, other bytes
    scene.Accept("Key");
    EXPECT_EQ(node->GetParamAtFrame(2, 10), 8.0);
    EXPECT_NE(node->GetParamAtFrame(2, 5), before);
    expectFresh("after the edit");
    // The undo must bring back the key and also the exact earlier value at frame 5, though no call
    // on the phase tells it that the keys changed.
    scene.UndoStep();
    EXPECT_EQ(node->GetParamAtFrame(2, 10), 4.0);
    EXPECT_EQ(node->GetParamAtFrame(2, 5), before);
    expectFresh("after undo");

    // Written behind the phase's back, and a key added.
    GenKey key{};
    // Reads the third key, index 2 at frame 20, whole. Just its value is then changed, so the
    // write puts back the frame and the other fields as they were.
    scene.GetRaw(&key, int(sizeof key), tables::kPhases, 0, phaseattr::kParam0 + 2, 2);
    key.value[0] = 6.0;
    scene.SetValue(DT_GENKEY, &key, int(sizeof key), tables::kPhases, 0, phaseattr::kParam0 + 2, 2);
    // Asked before any Accept, so the change must be seen while still pending. Frame 30 lies past
    // the last key, where the channel holds that key's value, now 6.
    EXPECT_EQ(node->GetParamAtFrame(2, 30), 6.0);
    expectFresh("after a raw write");
    // This time the number of keys changes, from three to four, with the new one between the keys
    // at frames 10 and 20.
    node->SetParamKey(2, 15, 0.5);
    scene.Accept("Raw");
    expectFresh("after a new key");
    EXPECT_EQ(node->GetParamAtFrame(2, 15), 0.5);
}
