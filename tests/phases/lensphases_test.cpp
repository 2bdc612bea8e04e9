// The lens and shutter kinds: their tables, starting values and upgrades, and the lens and
// shutter answers they give their target (and, for the lens mode, its stereo partner).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "phases/phasefactory.h"
#include "tests/phases/handkindscene.h"

namespace {

using handkind::P;
using handkind::Row;

// Each test writes known values into the scene, wires up nodes, sets their parameters and asks a
// phase object what it answers. The phase got from Make is a short-lived handle: parameters
// written through one are read back through a later one for the same row, so they belong to the
// node and not to the handle. Values are put in the scene, the upstream node and the node under
// test so that they differ, and the number that comes back shows which of the three supplied it.
struct LensPhaseTest : handkind::HandKindTest {
    // Params 0 to n - 1 read with their stored types: those listed as doubles, the rest ints.
    void ExpectParams(Phase& p, const std::vector<double>& want, const std::vector<int>& doubles) {
        // A wrong count ends this helper before the loop can read a parameter that does not exist.
        // A fatal assertion returns from the helper only, so the calling test carries on.
        ASSERT_EQ(p.ParamCount(), int(want.size()));
        for (int i = 0; i < int(want.size()); ++i) {
            // The list holds indices, not values. With {1, 3, 5, 7, 8}, parameter 1 is read as a
            // double and parameter 2 as an int that is then widened for the comparison.
            const bool d = std::find(doubles.begin(), doubles.end(), i) != doubles.end();
            EXPECT_EQ(d ? p.GetParamDouble(i) : double(p.GetParamInt(i)), want[i]) << i;
        }
    }
    // Integer params as (index, value) pairs, then double ones.
    void Set(int row, const std::vector<std::pair<int, int>>& ints,
             const std::vector<std::pair<int, double>>& doubles = {}) {
        // The handle dies when the helper returns, so callers must Make the row again to read what
        // was set. Parameters not named keep their earlier values, which matters where one node is
        // reused for several cases.
        auto p = Make(row);
        for (auto [i, v] : ints) p->SetParamInt(i, v);
        for (auto [i, v] : doubles) p->SetParamDouble(i, v);
    }
};

// The position in the list is the number stored in the mode parameter: --- is 0, Set 1, Refine 2,
// Seeded 3 and Lock 4. The mode tests below use these numbers directly.
constexpr const char* kModeList = "0=---|Set|Refine|Seeded|Lock";
constexpr const char* kModeHelp =
    "---: no change to value or mode; Set: set and keep value; Refine: calculate from incoming value; Seeded: "
    "calculate from this seed; Lock: lock at incoming value.";

TEST_F(LensPhaseTest, DescriptorTablesAreExact) {
    // Declared before the table because a row takes the pointer from c_str(). The string has to
    // stay alive and unchanged for as long as the rows are compared.
    const std::string centreHelp = std::string("Rarely necessary or feasible. ") + kModeHelp;
    struct Kind {
        int kind;
        const char* group;
        std::vector<Row> rows;
    };
    // The order must match idents below, since the loop walks both lists with one index. In the
    // lens mode and shutter tables several rows share one parameter and differ in the value they
    // carry: the row "Known @ Solved input" carries -1, the number the lens mode test stores to
    // choose it.
    const std::vector<Kind> kinds = {
        {7,
         "Lens Mode Phase",
         {
             {13, 9, "camera", "Camera", "cam", "0", "Change the lens mode of this camera"},
             {8, P(0), "mode", "Known @ Seed input", "0", "0",
              "Set the lens mode to Known, and use the incoming Seed FOV."},
             {9, P(0), "mode", "Known @ Solved input", "-1", "-1",
              "Set the lens mode to Known, and use the incoming Solve FOV."},
             {9, P(0), "mode", "Known @ main seed", "-2", "-2",
              "Set the lens mode to Known, and use the main user interface Seed FOV."},
             {9, P(0), "mode", "Fixed, Unknown", "1", "1", "Set the lens mode to Fixed, Unknown."},
             {9, P(0), "mode", "Guess", "3", "3",
              "Set the lens mode to Guess (fixed, starting from the incoming seed)."},
             {9, P(0), "mode", "Zoom Lens", "2", "2", "Set the lens mode to Zoom."},
             {9, P(0), "mode", "Restore to Main", "-3", "-3",
              "Set the lens mode to the setting from the main user interface."},
         }},
        {10,
         "Set Distortion Phase",
         {
             {13, 9, "camera", "Camera", "cam", "0", "Change this object"},
             {12, P(0), "quadmode", "Quadratic", kModeList, "0", kModeHelp},
             {3, P(1), "quadval", "**2 Value", "-1.0 1.0 0.001", "0",
              "Force to this quadratic distortion, or calculate starting from this value."},
             {12, P(2), "cubemode", "Cubic", kModeList, "0", kModeHelp},
             {3, P(3), "cubeval", "**3 Value", "-1.0 1.0 0.001", "0",
              "Force to this cubic distortion value, or calculate starting from this value."},
             {12, P(4), "quarmode", "Quartic", kModeList, "0", kModeHelp},
             {3, P(5), "quarval", "**4 Value", "-1.0 1.0 0.001", "0",
              "Force to this quartic distortion value, or calculate starting from this value."},
             {12, P(6), "centermode", "Center", kModeList, "0", centreHelp.c_str()},
             {3, P(7), "ctruval", "U Center", "-1.0 1.0 0.001", "0",
              "Horizontal coordinate to force, or seed to calculate starting from."},
             {3, P(8), "ctrvval", "V Center", "-1.0 1.0 0.001", "0",
              "Horizontal coordinate to force, or seed to calculate starting from."},
         }},
        {52,
         "Set Anamorphic Phase",
         {
             {13, 9, "camera", "Camera", "cam", "0", "Change this object"},
             {12, P(0), "eccenmode", "Eccentric", kModeList, "0", kModeHelp},
             {3, P(1), "eccenval", "Ecc Value", "0.001 10.0 0.001", "0",
              "Force to this eccentricity, or calculate starting from this value."},
             {12, P(2), "sqslpmode", "SqshSlope", kModeList, "0", kModeHelp},
             {3, P(3), "sqslpval", "Slope", "-10.0 10.0 0.001", "1",
              "Force to this squash slope value, or calculate starting from this value."},
             {12, P(4), "sqfovmode", "SqshFOV", kModeList, "0", kModeHelp},
             {6, P(5), "sqfovval", "FOV", "0 160.0 0.02", "60",
              "Force to this squash FOV value, or calculate starting from this value."},
             {12, P(6), "zoomdis", "ZoomDisto", "0=---|Set|Clear", "0",
              "---: no change to value or mode; Set: turn on; Clear: turn off."},
         }},
        {43,
         "Rolling Shutter Phase",
         {
             {13, 9, "object", "Object", "cam", "0",
              "Change the mode of this shot: camera and all moving objects on it"},
             {8, P(0), "mode", "NO Rolling Shutter", "0", "0", "Turn rolling shutter compensation off"},
             {9, P(0), "mode", "Rolling Shutter, this", "1", "1",
              "Turn rolling shutter compensation on, at this value below"},
             {9, P(0), "mode", "Rolling Shutter, main", "2", "2",
              "Turn rolling shutter compensation on, at the value from the main shot setup panel"},
             {3, P(1), "rollingShutter", "Shutter #", "-1.0 1.0 0.0005", "0.9",
              "This rolling shutter fraction is used in 'this' mode"},
         }},
    };
    struct Ident {
        int kind;
        const char *title, *description;
    };
    const Ident idents[] = {
        {7, "Set Lens Mode", "Sets a camera's lens mode"},
        {10, "Set Distortion",
         "Sets pre-existing distortion values or lens center; adjusts whether they are calculated or not."},
        {52, "Set Anamorphic",
         "Sets pre-existing anamorphic distortion values; adjusts whether they are calculated or not."},
        {43, "Rolling Shutter", "Sets a shot's rolling shutter controls"},
    };
    // These phases come straight from the factory rather than from a node, and the unique_ptr owns
    // what the factory returns. The last check of the loop repeats the title on a phase that does
    // belong to a node.
    for (size_t k = 0; k < kinds.size(); ++k) {
        std::unique_ptr<Phase> p(PhaseFactory(kinds[k].kind, &scene, -1));
        // The same rows are expected for the three variants, so a table that came to depend on the
        // variant would fail here.
        for (int variant : {0, 1, 2}) handkind::ExpectTable(*p, variant, kinds[k].group, kinds[k].rows);
        StrBuf s;
        EXPECT_EQ(Title(*p), idents[k].title);
        // One buffer takes the category and then the description. The exact match on the
        // description therefore also requires GetDescription to replace the old text rather than
        // add to it.
        p->GetCategory(s);
        EXPECT_STREQ(s.CStr(), "Solver");
        p->GetDescription(s);
        EXPECT_STREQ(s.CStr(), idents[k].description);
        EXPECT_EQ(p->GetKind(), idents[k].kind);
        // A node's title is the kind's.
        EXPECT_EQ(Title(*Make(Node(kinds[k].kind))), idents[k].title);
    }
}

// The target is the active object's camera; the distortion kinds take their values from the
// active object itself.
TEST_F(LensPhaseTest, StartingValuesAndUpgrade) {
    const int obj = truth.object, cam = truth.camera;
    scene.Objects().SetLensMode(cam, 2);
    // These bits decide the starting modes. Bits 1 and 8 make the quadratic and center modes start
    // at 2 (Refine), bit 32 does the same for the squash slope, and bit 256 starts zoom distortion
    // at 1. Modes whose bit is clear start at 0, as cubic and quartic do here.
    scene.Objects().SetLensFlags(obj, 1 | 8 | 32 | 256);
    scene.Objects().SetDistortion(obj, 0.02);
    scene.Objects().SetCubic(obj, 0.003);
    scene.Objects().SetQuartic(obj, -0.001);
    const double uv[2] = {0.01, -0.02};
    scene.Objects().SetLensCenter(obj, uv);
    scene.Objects().SetEccentricity(obj, 1.25);
    scene.Objects().SetVScale(obj, 1.5);
    scene.Objects().SetLensRefFov(obj, 0.75);
    scene.Shots().SetRollingShutter(truth.shot, 0.375);
    // A decoy on the camera: the distortion node must start with the active object's 0.02, so a
    // 0.5 in its parameters would mean that the values were read from the target.
    scene.Objects().SetDistortion(cam, 0.5);
    // Set before any node is made, because both the target and the starting values depend on the
    // active object.
    scene.activeObject = obj;
    struct Case {
        int kind;
        std::vector<double> params;
        std::vector<int> doubles;
    };
    const std::vector<int> distDoubles = {1, 3, 5, 7, 8};
    // The expected parameters in index order. For kind 10 they alternate mode and value, then end
    // with one mode and two coordinates: quadratic 2 and 0.02, cubic 0 and 0.003, quartic 0 and
    // -0.001, center 2 with 0.01 and -0.02.
    const Case cases[] = {
        {7, {2}, {}},
        {10, {2, 0.02, 0, 0.003, 0, -0.001, 2, 0.01, -0.02}, distDoubles},
        {52, {0, 1.25, 2, 1.5, 0, 0.75, 1}, {1, 3, 5}},
        {43, {1, 0.375}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const int row = Node(c.kind);
        auto p = Make(row);
        ObjIndex o;
        // The active object is obj, yet the target is its camera. Target and source of the values
        // are different objects here.
        EXPECT_EQ(p->GetTargetObject(o).row, cam);
        EXPECT_EQ(GetPhaseInputCount(scene, row), 1);
        EXPECT_EQ(GetPhaseInputId(scene, row, 0), 0);
        ExpectParams(*p, c.params, c.doubles);
        EXPECT_FALSE(p->UpgradeParams()) << "a current node";
    }

    // Older distortion nodes: two flags in params 0 and 2 become one mode.
    struct Old {
        // The new mode is 2 * d + e, so the pair (1, 0) becomes 2 (Refine) and (1, 1) becomes 3
        // (Seeded).
        int d, e, mode;
    };
    for (const Old& u : {Old{0, 0, 0}, Old{0, 1, 1}, Old{1, 0, 2}, Old{1, 1, 3}}) {
        SCOPED_TRACE(std::to_string(u.d) + "," + std::to_string(u.e));
        const int row = Node(10);
        // Removing the last parameter gives the node the older shape: eight parameters in place of
        // nine, which is checked before the upgrade runs.
        scene.DeleteAt(1, tables::kPhases, row, P(8));
        // Only the two flags and the 0.125 in parameter 1 should survive the upgrade. The 9 in
        // parameter 6 and the 9.0 in parameter 3 are junk that must give way to the active
        // object's values, 2 and 0.003.
        Set(row, {{0, u.d}, {2, u.e}, {6, 9}}, {{1, 0.125}, {3, 9.0}});
        ASSERT_EQ(Make(row)->ParamCount(), 8);
        EXPECT_TRUE(Make(row)->UpgradeParams());
        auto p = Make(row);
        ExpectParams(*p, {double(u.mode), 0.125, 0, 0.003, 0, -0.001, 2, 0.01, -0.02}, distDoubles);
        // A second upgrade must find nothing to do; otherwise the new mode in parameter 0 would be
        // taken for an old flag again.
        EXPECT_FALSE(p->UpgradeParams());
    }
}

// Upstream a lens-mode phase turns the solved field of view into the seed one, so the input,
// the scene's seed and the scene's solved values all differ.
TEST_F(LensPhaseTest, LensModeForTheCameraAndItsPartner) {
    const int cam = truth.camera, partner = truth.partner, obj = truth.object, f = 12;
    // The three objects get identical scene values, so any difference between their answers comes
    // from the phases and not from the scene.
    for (int o : {cam, partner, obj}) {
        scene.Objects().SetLensMode(o, 1);
        scene.Objects().SetSeedFovAt(o, f, 0.7, 2);
        scene.Objects().SetSolvedFovAt(o, f, 0.9, 2);
    }
    const int up = Node(7);
    Set(up, {{0, -1}});
    // The upstream phase answers for the camera pair only: its seed is the solved value.
    const int row = Node(7, up);
    struct Case {
        int mode;
        int lensMode;
        double seed;
        const char* what;
    };
    // The upstream node answers lens mode 0 and seed 0.9, the scene 1 and 0.7. Mode -2 must reach
    // past the input to the scene for 0.7, and -3 likewise for lens mode 1. Modes 7 and -9 match
    // no row, so they give the input's 0 and not the scene's 1.
    const Case cases[] = {
        {0, 0, 0.9, "Known @ Seed input: the incoming seed"},
        {-1, 0, 0.9, "Known @ Solved input: the incoming solved value"},
        {-2, 0, 0.7, "Known @ main seed: the scene's own seed"},
        {1, 1, 0.9, "Fixed, Unknown"},
        {3, 3, 0.9, "Guess"},
        {2, 2, 0.9, "Zoom"},
        {-3, 1, 0.9, "Restore to Main"},
        {7, 0, 0.9, "a mode outside the list passes the input's"},
        {-9, 0, 0.9, "a mode outside the list passes the input's"},
    };
    for (const Case& c : cases) {
        Set(row, {{0, c.mode}});
        auto p = Make(row);
        for (int o : {cam, partner}) {
            SCOPED_TRACE(std::string(c.what) + (o == cam ? " camera" : " partner"));
            double v = 0.0;
            EXPECT_EQ(p->GetLensMode(ObjIndex(o)), c.lensMode);
            EXPECT_NE(p->GetSeedFovAt(ObjIndex(o), f, v), 0);
            EXPECT_EQ(v, c.seed);
        }
        // Neither lens mode node answers for obj, so the question passes through both and ends at
        // the scene: seed 0.7 and lens mode 1.
        double v = 0.0;
        p->GetSeedFovAt(ObjIndex(obj), f, v);
        EXPECT_EQ(v, 0.7) << c.what << ": another object reads its input";
        EXPECT_EQ(p->GetLensMode(ObjIndex(obj)), 1) << c.what;
    }
}

TEST_F(LensPhaseTest, DistortionModesOnTheTargetOnly) {
    const int cam = truth.camera, partner = truth.partner;
    // Incoming: quadratic and centre solved, cubic and quartic not; bit 16 untouched.
    scene.Objects().SetLensKindRaw(cam, 1);
    // The sum is 25. Set and Lock leave 16, while Refine and Seeded give 31, so bit 16 has to come
    // through each of these modes unharmed.
    scene.Objects().SetLensFlags(cam, 1 | 8 | 16);
    scene.Objects().SetDistortion(cam, 0.02);
    scene.Objects().SetCubic(cam, 0.003);
    scene.Objects().SetQuartic(cam, -0.001);
    const double uv[2] = {0.01, -0.02};
    scene.Objects().SetLensCenter(cam, uv);
    scene.Objects().SetLensFlags(partner, 0);
    scene.Objects().SetDistortion(partner, 0.04);
    const int row = Node(10);
    // The target is set outright, so this test does not depend on which object is active.
    Make(row)->SetTargetObject(ObjIndex(cam));
    struct Case {
        int mode, flags;
        bool own;
    };
    // A mode decides two separate things: whether the solve bits are set, and whose value is
    // returned. Refine and Lock both pass the incoming value but differ in the bits; Set and
    // Seeded both return the node's own value and differ in the same way. Modes 9 and -1 act as 0
    // does.
    const Case cases[] = {
        {0, 1 | 8 | 16, false}, {1, 16, true},          {2, 1 | 2 | 4 | 8 | 16, false}, {3, 1 | 2 | 4 | 8 | 16, true},
        {4, 16, false},         {9, 1 | 8 | 16, false}, {-1, 1 | 8 | 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The four modes change together, while the five values are all different, so a getter
        // that read a neighbour's parameter would return a wrong number.
        Set(row, {{0, c.mode}, {2, c.mode}, {4, c.mode}, {6, c.mode}},
            {{1, 0.05}, {3, 0.006}, {5, 0.007}, {7, 0.1}, {8, 0.2}});
        auto p = Make(row);
        const ObjIndex t(cam);
        EXPECT_EQ(p->GetLensFlags(t), c.flags);
        EXPECT_EQ(p->GetDistortion(t), c.own ? 0.05 : 0.02);
        EXPECT_EQ(p->GetCubic(t), c.own ? 0.006 : 0.003);
        EXPECT_EQ(p->GetQuartic(t), c.own ? 0.007 : -0.001);
        // Starting at 9 makes a coordinate that was never written fail the comparison.
        double got[2] = {9, 9};
        p->GetLensCenter(got, t);
        EXPECT_EQ(got[0], c.own ? 0.1 : 0.01);
        EXPECT_EQ(got[1], c.own ? 0.2 : -0.02);
        LensParams lens;
        // The combined lens record has to agree with the single getters, since a change made in
        // only one of the two paths would give a solve other values than the ones shown.
        p->GetLensParams(t, 3, lens);
        EXPECT_EQ(lens.quadratic, c.own ? 0.05 : 0.02) << "a solve reads the lens through these";
        EXPECT_EQ(lens.centreV, c.own ? 0.2 : -0.02);
        EXPECT_EQ(p->GetLensFlags(ObjIndex(partner)), 0) << "the stereo partner is not changed";
        EXPECT_EQ(p->GetDistortion(ObjIndex(partner)), 0.04);
    }
}

TEST_F(LensPhaseTest, AnamorphicModesAndZoomDistortion) {
    const int cam = truth.camera, partner = truth.partner;
    scene.Objects().SetLensFlags(cam, 1 | 16 | 256);
    scene.Objects().SetEccentricity(cam, 1.25);
    scene.Objects().SetVScale(cam, 1.5);
    scene.Objects().SetLensRefFov(cam, 0.75);
    scene.Objects().SetLensFlags(partner, 256);
    const int row = Node(52);
    Make(row)->SetTargetObject(ObjIndex(cam));
    struct Case {
        int mode, zoom, flags;
        bool own;
        const char* what;
    };
    // The three modes work on bits 16, 32 and 64, and the zoom choice on bit 256 alone. In the
    // Seeded case the incoming 1 | 16 | 256 gains 32 and 64 and loses 256, which leaves 113. Bit 1
    // belongs to neither group and stays throughout.
    const Case cases[] = {
        {0, 0, 1 | 16 | 256, false, "no change"},
        {0, 2, 1 | 16, false, "Clear clears bit 256 and nothing else"},
        {0, 1, 1 | 16 | 256, false, "Set"},
        {1, 5, 1 | 256, true, "Set: values, bits cleared; zoom 5 leaves the bit"},
        {2, 0, 1 | 16 | 32 | 64 | 256, false, "Refine"},
        {3, 2, 1 | 16 | 32 | 64, true, "Seeded"},
        {4, 0, 1 | 256, false, "Lock"},
        {99, -9, 1 | 16 | 256, false, "outside the lists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The squash field of view is returned as stored: 1.0 in parameter 5 comes back as 1.0,
        // with no change of units on the way.
        Set(row, {{0, c.mode}, {2, c.mode}, {4, c.mode}, {6, c.zoom}}, {{1, 2.0}, {3, 0.8}, {5, 1.0}});
        auto p = Make(row);
        const ObjIndex t(cam);
        EXPECT_EQ(p->GetLensFlags(t), c.flags);
        EXPECT_EQ(p->GetEccentricity(t), c.own ? 2.0 : 1.25);
        EXPECT_EQ(p->GetVScale(t), c.own ? 0.8 : 1.5);
        EXPECT_EQ(p->GetLensRefFov(t), c.own ? 1.0 : 0.75);
        EXPECT_EQ(p->GetLensFlags(ObjIndex(partner)), 256) << "the stereo partner is not changed";
    }
}

// Upstream a shutter phase turns compensation on at 0.6 for the camera's shot.
TEST_F(LensPhaseTest, RollingShutterForTheTargetsShot) {
    const int s = truth.shot, other = truth.partnerShot;
    // Compensation is off in the scene for both shots. An "on" for the camera's shot can then come
    // only from a node, and the partner's shot must still read off.
    scene.Shots().SetRollingShutterEnabled(s, 0);
    scene.Shots().SetRollingShutter(s, 0.4);
    scene.Shots().SetRollingShutterEnabled(other, 0);
    scene.Shots().SetRollingShutter(other, 0.3);
    const int up = Node(43);
    Set(up, {{0, 1}}, {{1, 0.6}});
    const int row = Node(43, up);
    struct Case {
        int mode;
        bool on;
        double value;
        const char* what;
    };
    // Three sources can supply the value: 0.6 from upstream, 0.25 from the node and 0.4 from the
    // scene. Mode 2 skips the upstream node to fetch 0.4, while mode 0 changes only the switch and
    // lets 0.6 through.
    const Case cases[] = {
        {0, false, 0.6, "off, the incoming value passes"},
        {1, true, 0.25, "this value"},
        {2, true, 0.4, "the scene's value for the shot"},
        {7, true, 0.6, "a mode outside the list passes the input's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The 0.25 is written for each mode, so the cases other than 1 also show that the node's
        // own value is ignored there.
        Set(row, {{0, c.mode}}, {{1, 0.25}});
        auto p = Make(row);
        EXPECT_EQ(p->GetRollingShutterOn(s), c.on);
        EXPECT_EQ(p->GetRollingShutter(s), c.value);
        EXPECT_FALSE(p->GetRollingShutterOn(other)) << "the partner's shot reads its input";
        EXPECT_EQ(p->GetRollingShutter(other), 0.3);
    }
}

}  // namespace
