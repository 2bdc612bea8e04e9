// The grab kind: its table and labels, one camera's field of view (clamped into input 0's
// frames) and distortion from input 0, everything else from input 1 only with two inputs.
#include "phases/grabfovphase.h"

#include <gtest/gtest.h>

#include <memory>

#include "phases/leafphase.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

// Builds small graphs of phase nodes in the scene and reads them back through the Phase interface.
// A node is known by its row, and Make wraps that row in a new Phase owned by the caller. What is
// set through one wrapper outlives it, so a test can fill two nodes, drop their wrappers, and read
// the values through a third node connected to both. Settings are kept for the node in the same
// way, and a later wrapper of that node sees them.
struct GrabFovPhaseTest : trackerscene::TrackerSceneTest {
    std::unique_ptr<Phase> Make(int row) { return std::unique_ptr<Phase>(MakePhaseForNode(scene, row)); }
};

TEST_F(GrabFovPhaseTest, TableLabelsAndStart) {
    // Set before the node is made: with no SetTargetObject call in this test, the target read at
    // the end must be this camera.
    scene.activeObject = cam;
    const int n = NewPhaseNode(scene, 35);
    auto p = Make(n);
    StrBuf s;
    p->GetKindName(s);
    EXPECT_STREQ(s.CStr(), "Grab FOV/Distort");
    p->GetCategory(s);
    EXPECT_STREQ(s.CStr(), "Edit");
    p->GetDescription(s);
    EXPECT_STREQ(s.CStr(),
                 "Replace the field of view and/or distortion value (only!) of the specified object from those the "
                 "FIRST input. Everything else flows through from the SECOND input.");
    const PhaseParamDesc* rows = nullptr;
    // Asserted rather than expected, because the lines below index rows[0] to rows[2].
    ASSERT_EQ(p->GetParamTable(rows, 0), 3);
    EXPECT_STREQ(rows[0].key, "object");
    EXPECT_STREQ(rows[0].help, "Blend FOVs for this camera, between the two inputs");
    EXPECT_EQ(rows[1].control, 7);
    EXPECT_STREQ(rows[1].range, "cam") << "the check box keeps its chooser range";
    EXPECT_STREQ(rows[1].help, "Grab the FOV from the first input? Sets lens mode to Known");
    EXPECT_STREQ(rows[2].key, "grabdistort");
    EXPECT_STREQ(rows[2].help, "Grab the distortion value from the first input? Clears calculate distortion");
    for (int k = 0; k < 3; ++k) EXPECT_STREQ(rows[k].group, "Grab FOV Phase");
    p->GetInputName(0, s);
    EXPECT_STREQ(s.CStr(), "FOV input");
    p->GetInputName(1, s);
    EXPECT_STREQ(s.CStr(), "Main input");
    // A new node reports two inputs although nothing is connected yet, so this counts slots, not
    // connections.
    EXPECT_EQ(GetPhaseInputCount(scene, n), 2);
    EXPECT_EQ(p->GetParamInt(0), 1);
    EXPECT_EQ(p->GetParamInt(1), 1);
    ObjIndex o;
    EXPECT_EQ(p->GetTargetObject(o).row, cam);
}

TEST_F(GrabFovPhaseTest, FovAndDistortionFromTheFirstInput) {
    const int other = NewCamera();
    const int shot = scene.Objects().GetShot(cam);
    scene.SetSourceFrameCount(shot, 20);
    scene.SetEndFrame(shot, 19);
    const int fovIn = NewPhaseNode(scene, 5), mainIn = NewPhaseNode(scene, 5);
    const ObjIndex c(cam), d(other);
    {
        auto f = Make(fovIn), m = Make(mainIn);
        for (int k = 0; k < 20; ++k) {
            // A ramp gives each frame its own value, so a wrong frame shows: frame 4 holds 0.54,
            // frame 19 holds 0.69. The flat 0.9 and 0.8 tell input 1's two cameras apart.
            f->SetSolvedFovAt(c, k, 0.5 + 0.01 * k, 2);
            m->SetSolvedFovAt(c, k, 0.9, 2);
            m->SetSolvedFovAt(d, k, 0.8, 2);
        }
        f->SetDistortion(c, 0.1);
        m->SetDistortion(c, 0.3);
        m->SetDistortion(d, 0.4);
        HexKey e;
        e.x = 7.0, e.status = 2;
        m->SetPathAt(c, 3, e, 0);
    }
    const int n = NewPhaseNode(scene, 35);
    // Inputs are connected by phase id, not by the row NewPhaseNode returns.
    SetInput(scene, n, 0, GetPhaseId(scene, fovIn));
    SetInput(scene, n, 1, GetPhaseId(scene, mainIn));
    auto p = Make(n);
    p->SetTargetObject(c);
    double v = 0.0;
    EXPECT_EQ(p->GetSolvedFovAt(c, 4, v), 2);
    EXPECT_DOUBLE_EQ(v, 0.54);
    p->GetSeedFovAt(c, 4, v);
    EXPECT_DOUBLE_EQ(v, 0.54) << "seed and solved alike";
    p->GetSolvedFovAt(c, 25, v);
    EXPECT_DOUBLE_EQ(v, 0.69) << "beyond the end: the last frame";
    p->GetSolvedFovAt(c, -3, v);
    EXPECT_DOUBLE_EQ(v, 0.5);
    EXPECT_EQ(p->GetLensMode(c), 0);
    EXPECT_EQ(p->GetLensFlags(c), 0);
    EXPECT_EQ(p->GetDistortion(c), 0.1);
    p->GetSolvedFovAt(d, 4, v);
    EXPECT_EQ(v, 0.8) << "another camera: input 1";
    EXPECT_EQ(p->GetDistortion(d), 0.4);
    HexKey e;
    p->GetPathAt(c, 3, e, 0);
    EXPECT_EQ(e.x, 7.0) << "paths from input 1";

    // Parameter 1 switches the distortion and parameter 0 the field of view. Turning each off
    // sends the target camera back to input 1's 0.3 and 0.9.
    p->SetParamInt(1, 0);
    EXPECT_EQ(p->GetDistortion(c), 0.3);
    p->SetParamInt(0, 0);
    p->GetSolvedFovAt(c, 4, v);
    EXPECT_EQ(v, 0.9);

    DeletePhaseInput(scene, n, 1);
    auto one = Make(n);
    // Parameter 0 was left off on this node above, so it must be turned on again to read input 0.
    one->SetParamInt(0, 1);
    std::unique_ptr<Phase> regular(NewLeafPhase(&scene));
    one->GetSolvedFovAt(c, 4, v);
    EXPECT_DOUBLE_EQ(v, 0.54);
    one->GetPathAt(c, 3, e, 0);
    HexKey r;
    regular->GetPathAt(c, 3, r, 0);
    EXPECT_EQ(e.x, r.x) << "one input: everything else from the regular scene";
    EXPECT_EQ(one->GetDistortion(d), regular->GetDistortion(d));
}

}  // namespace
