// The stereo kinds: their tables, titles and starting values, the upgrade of old value nodes,
// the modes, locks and values they answer for the pair of their camera, and the duplicate's run.
#include "phases/stereophases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/stereorig.h"
#include "tests/support/trackerscene.h"

namespace {

constexpr int kPh = tables::kPhases;

// Three cameras with 20-frame paths: cam and other form a stereo pair and lone belongs to none, so
// a test can check that the pair changes and the third camera doesn't. Results are read through
// fresh Phase handles on the scene's node rows, and the regular scene stays as it was behind them.
struct StereoPhaseTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        scene.solverLogSink = [this](const char* line) { log.emplace_back(line); };
        other = NewCamera();
        lone = NewCamera();
        for (int c : {cam, other, lone}) {
            const int s = scene.Objects().GetShot(c);
            scene.SetSourceFrameCount(s, 20);
            scene.SetEndFrame(s, 19);
            for (int f = 0; f < 20; ++f) {
                HexKey e;
                e.x = f + 3.0 * c, e.y = 0.5, e.pan = 0.05 * f, e.status = 1;
                scene.SetPathAt(c, f, e, 0);
            }
        }
        shotA = scene.Objects().GetShot(cam);
        shotB = scene.Objects().GetShot(other);
        shotLone = scene.Objects().GetShot(lone);
        // Roles 1 and 2 mark the two shots of the pair. The shot of lone gets none, which leaves
        // that camera without a partner.
        scene.SetI(1, tables::kShots, shotA, shotattr::kStereoRole);
        scene.SetI(2, tables::kShots, shotB, shotattr::kStereoRole);
        // New nodes take the active object as their target, so it is set before any node is made.
        scene.activeObject = cam;
        scene.activeShot = shotA;
    }
    // With on left at -1 the first input stays unlinked and the node reads the regular scene;
    // otherwise it is linked to the phase in row on, so chains are built from upstream to
    // downstream.
    int Node(int kind, int on = -1) {
        const int row = NewPhaseNode(scene, kind);
        if (on >= 0) SetInput(scene, row, 0, GetPhaseId(scene, on));
        return row;
    }
    std::unique_ptr<Phase> Make(int row) { return std::unique_ptr<Phase>(MakePhaseForNode(scene, row)); }
    void SetObj(int row, int obj) { Make(row)->SetTargetObject(ObjIndex(obj)); }
    std::vector<std::string> log;
    int other = -1, lone = -1, shotA = -1, shotB = -1, shotLone = -1;
};

// One row as the panel reads it; table, row and sub-index follow from the control.
struct Row {
    int control, attribute;
    const char *key, *label, *range, *dflt, *help;
};

void ExpectTable(Phase& p, const char* group, const std::vector<Row>& want) {
    const PhaseParamDesc* rows = nullptr;
    for (int variant : {0, 1, 2}) {
        // An ASSERT in a helper leaves only the helper, not the calling test; here it keeps the
        // loop from reading past a shorter table.
        ASSERT_EQ(p.GetParamTable(rows, variant), int(want.size())) << group;
        for (size_t k = 0; k < want.size(); ++k) {
            const PhaseParamDesc& r = rows[k];
            const Row& w = want[k];
            // Controls 10 and 11, the frame buttons and the text line, hold no value, so their
            // table and row are -1. The others point to table 14 with row -2.
            const bool stores = w.control != 10 && w.control != 11;
            SCOPED_TRACE(std::string(group) + " row " + std::to_string(k));
            EXPECT_EQ(r.flags, 0);
            EXPECT_EQ(r.control, w.control);
            EXPECT_EQ(r.table, stores ? 14 : -1);
            EXPECT_EQ(r.row, stores ? -2 : -1);
            EXPECT_EQ(r.attribute, w.attribute);
            EXPECT_EQ(r.subIndex, -1);
            EXPECT_STREQ(r.key, w.key);
            EXPECT_STREQ(r.label, w.label);
            // EXPECT_STREQ tells null from an empty string, so a row without a range must hold ""
            // and not null.
            EXPECT_STREQ(r.range, w.range);
            EXPECT_STREQ(r.dflt, w.dflt);
            EXPECT_STREQ(r.help, w.help);
            EXPECT_STREQ(r.group, group);
        }
    }
}

// Parameter i is stored as attribute 256 + i of its node.
constexpr int P(int i) { return 256 + i; }
// Only the first choice states its number; the following ones count up from it: Unchanged -1,
// As-Is 0, Known 1, Fixed 2, Varying 3, Main 4.
const char* const kModes = "-1=Unchanged|As-Is|Known|Fixed|Varying|Main";
const char* const kFrames = "0 2000000000";

TEST_F(StereoPhaseTest, DescriptorTablesAreExact) {
    std::unique_ptr<Phase> mode(PhaseFactory(31, &scene, -1));
    ExpectTable(*mode, "Stereo Mode Phase",
                {
                    {13, 9, "camera", "Camera", "cam", "0", "Change the modes of this camera pair"},
                    {12, P(0), "iodmode", "IOD", kModes, "0",
                     "Update the inter-ocular distance's stereo-solving mode for the camera pair."},
                    {12, P(1), "dirmode", "Direction", kModes, "0",
                     "Update the direction channel's stereo-solving mode for the camera pair."},
                    {12, P(2), "elevmode", "Elevation", kModes, "0",
                     "Update the elevation channel's stereo-solving mode for the camera pair."},
                    {12, P(3), "vergmode", "Vergence", kModes, "0",
                     "Update the vergence angle's stereo-solving mode for the camera pair."},
                    {12, P(4), "tiltmode", "Tilt", kModes, "0",
                     "Update the tilt angle's stereo-solving mode for the camera pair."},
                    {12, P(5), "rollmode", "Roll", kModes, "0",
                     "Update the roll angle's stereo-solving mode for the camera pair."},
                });
    std::unique_ptr<Phase> lock(PhaseFactory(32, &scene, -1));
    // Row order and parameter order differ: the range is parameters 9 and 10 and vary is 11,
    // though they stand above the boxes, which are parameters 1 to 8. The tests below address
    // parameters by number, not by row.
    ExpectTable(
        *lock, "Stereo Lock Phase",
        {
            {13, 9, "camera", "Camera", "cam", "0", "Change the mode of this object"},
            {12, P(0), "mode", "Mode", "0=Add|1=Remove|2=Restore", "0",
             "Select what should be done to the selected axes' stereo locks."},
            {10, -1, "getf0", "Set 'in' frame", "0", "", "Store the current frame# as the starting frame"},
            {4, P(9), "start", "Start Frame", kFrames, "0", "Starting frame of the region to be set or added"},
            {4, P(10), "stop", "End Frame", kFrames, "0", "Ending frame of the region to be set or added"},
            {10, -1, "getf1", "Set 'out' frame", "1", "", "Store the current frame# as the ending frame"},
            {7, P(11), "vary", "Make 'Varying'", "", "0",
             "If checked, put the affected channels in stereo 'Varying' mode, as required for animated "
             "locks."},
            {7, P(1), "iodaxis", "IOD Axis", "", "0", "Affect the inter-ocular distance's stereo axis lock."},
            {7, P(2), "diraxis", "Direction Axis", "", "0", "Affect the direction channel's stereo axis lock."},
            {7, P(3), "elevaxis", "Elevation Axis", "", "0", "Affect the elevation channel's stereo axis lock."},
            {7, P(4), "vergaxis", "Vergence Axis", "", "0", "Affect the vergence angle's stereo axis lock."},
            {7, P(5), "tiltaxis", "Tilt Axis", "", "0", "Affect the tilt angle's stereo axis lock."},
            {7, P(6), "rollaxis", "Roll Axis", "", "0", "Affect the roll angle's stereo axis lock."},
            {7, P(7), "iodhold", "IOD Hold", "", "0", "Affect the IOD hold lock."},
            {7, P(8), "verghold", "Vergence Hold", "", "0", "Affect the vergence hold lock."},
        });
    std::unique_ptr<Phase> dupl(PhaseFactory(33, &scene, -1));
    ExpectTable(*dupl, "Stereo Duplicate Phase",
                {
                    {13, 9, "camera", "Camera", "cam", "0", "Work on this camera's stereo pair"},
                    {12, P(0), "dir", "Direction", "1=L->R|-1=R->L|0=Average", "0",
                     "Duplicate and offset from the left to right camera or vice versa, or work out from the "
                     "average of the two."},
                    {10, -1, "getf0", "Set 'in' frame", "0", "", "Store the current frame# as the starting frame"},
                    {4, P(1), "start", "Start Frame", kFrames, "0", "Starting frame of the region to be set or added"},
                    {4, P(2), "stop", "End Frame", kFrames, "0", "Ending frame of the region to be set or added"},
                    {10, -1, "getf1", "Set 'out' frame", "1", "", "Store the current frame# as the ending frame"},
                });
    // Counts up in the same way: Unchanged -1, This 0, Main 1.
    const char* const vm = "-1=Unchanged|This|Main";
    const char* const deg = "-270 270 0.05";
    std::unique_ptr<Phase> value(PhaseFactory(34, &scene, -1));
    // Values and modes alternate: value i is parameter 2 * i and its mode 2 * i + 1, so direction
    // is 2 with mode 3. The blend, parameter 12, follows all of them and applies to This mode.
    ExpectTable(
        *value, "Stereo Value Phase",
        {
            {13, 9, "camera", "Camera", "cam", "0", "Change the mode of this camera"},
            {12, P(1), "iodmode", "IOD Mode", vm, "0",
             "Whether or how to update the inter-ocular distance's stereo lock value for the camera pair."},
            {12, P(3), "dirmode", "Direction Mode", vm, "0",
             "Whether or how to update the direction channel's stereo lock value for the camera pair."},
            {12, P(5), "elevmode", "Elevation", vm, "0",
             "Whether or how to update the elevation channel's stereo lock value for the camera pair."},
            {12, P(7), "vergmode", "Vergence", vm, "0",
             "Whether or how to update the vergence angle's stereo lock value for the camera pair."},
            {12, P(9), "tiltmode", "Tilt Mode", vm, "0",
             "Whether or how to update the tilt angle's stereo lock value for the camera pair."},
            {12, P(11), "rollmode", "Roll Mode", vm, "0",
             "Whether or how to update the roll angle's stereo lock value for the camera pair."},
            {3, P(12), "wei", "Blend", "0 1 0.01", "1",
             "Blending factor in This mode, from unchanged(0) to use these exclusively(1)"},
            {11, -1, "", "The following values used for the corresponding 'this' mode:", "", "", ""},
            {5, P(0), "iod", "IOD", "0 1000 0.02", "0.065", "Stereo inter-ocular distance lock-to value ('This' mode)"},
            {3, P(2), "dir", "Direction", deg, "0", "Stereo inter-camera direction lock-to value ('This' mode)"},
            {3, P(4), "elev", "Elevation", deg, "0", "Stereo elevation lock-to value ('This' mode)"},
            {3, P(6), "verg", "Vergence", deg, "0", "Stereo vergence lock-to value ('This' mode)"},
            {3, P(8), "tilt", "Tilt", deg, "0", "Stereo tilt lock-to value ('This' mode)"},
            {3, P(10), "roll", "Roll", deg, "0", "Stereo roll lock-to value ('This' mode)"},
        });
}

TEST_F(StereoPhaseTest, TitlesCategoriesDescriptionsAndLabels) {
    struct Case {
        int kind;
        const char *title, *description;
    };
    const Case cases[] = {
        {31, "Stereo Modes", "Change the per-axis stereo solving modes of a camera pair"},
        {32, "Stereo Locks", "Add or remove locks to a stereo camera pair"},
        {33, "Stereo Duplicate",
         "Duplicate and reposition one camera in a stereo pair relative to the other, using the inter-camera "
         "stereo lock values"},
        {34, "Stereo Values", "Animate the inter-camera stereo lock values for a shot"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Phase> p(PhaseFactory(c.kind, &scene, -1));
        StrBuf s;
        p->GetKindName(s);
        EXPECT_STREQ(s.CStr(), c.title);
        p->GetCategory(s);
        EXPECT_STREQ(s.CStr(), "Stereo");
        p->GetDescription(s);
        EXPECT_STREQ(s.CStr(), c.description);
        EXPECT_EQ(p->GetKind(), c.kind);
        EXPECT_EQ(p->OverriddenChannels(), c.kind == 34 ? 1 : 0);
    }
    const int n = Node(32);
    const char* const byMode[] = {"Add Stereo Locks", "Remove Stereo Locks", "Restore Stereo Locks", "Stereo Locks"};
    // The title follows parameter 0. Mode 3 lies past the three choices and gives the plain title,
    // the same as a phase with no node behind it.
    for (int mode = 0; mode < 4; ++mode) {
        auto p = Make(n);
        p->SetParamInt(0, mode);
        StrBuf s;
        p->GetKindName(s);
        EXPECT_STREQ(s.CStr(), byMode[mode]);
    }
    StrBuf label;
    Make(n)->GetInputName(0, label);
    EXPECT_STREQ(label.CStr(), "Source");
}

TEST_F(StereoPhaseTest, StartingValuesAndTheOneTimeUpgrade) {
    // Making the second camera active shows that the target is taken from the active object and
    // not from the pair's first camera.
    scene.activeObject = other;
    scene.activeShot = shotB;
    const int mode = Node(31), lock = Node(32), dupl = Node(33), value = Node(34);
    for (int row : {mode, lock, dupl, value}) {
        auto p = Make(row);
        EXPECT_EQ(GetPhaseInputCount(scene, row), 1);
        EXPECT_EQ(GetPhaseInputId(scene, row, 0), 0);
        ObjIndex o;
        EXPECT_EQ(p->GetTargetObject(o).row, other);
    }
    auto m = Make(mode);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m->GetParamInt(i), -1);
    auto l = Make(lock);
    for (int i = 0; i <= 8; ++i) EXPECT_EQ(l->GetParamInt(i), 0);
    EXPECT_EQ(l->GetParamInt(9), 0);
    // 19 is the shot's end frame, so a new node covers the whole shot.
    EXPECT_EQ(l->GetParamInt(10), 19);
    EXPECT_EQ(l->GetParamInt(11), 1);
    auto d = Make(dupl);
    EXPECT_EQ(d->GetParamInt(0), 1);
    EXPECT_EQ(d->GetParamInt(1), 0);
    EXPECT_EQ(d->GetParamInt(2), 19);
    auto v = Make(value);
    // For each of the six pairs the value starts as a channel with a key at frame 0 and the mode
    // as -1, so a new node changes no value until a mode is chosen.
    for (int p = 0; p < 6; ++p) {
        EXPECT_TRUE(v->IsParamAnimated(2 * p));
        EXPECT_TRUE(v->ParamHasKey(2 * p, 0));
        EXPECT_EQ(v->GetParamAtFrame(2 * p, 7), 0.0);
        EXPECT_EQ(v->GetParamInt(2 * p + 1), -1);
    }
    EXPECT_TRUE(v->IsParamAnimated(12));
    EXPECT_EQ(v->GetParamAtFrame(12, 5), 1.0);
    EXPECT_FALSE(v->UpgradeParams()) << "a node with the blend channel is current";

    // A node written before the blend channel: twelve places, angles in radians.
    const int old = Node(34);
    // Without parameter 12 the node has 12 parameters, 0 to 11, the form whose angles the upgrade
    // takes as radians.
    scene.DeleteAt(1, kPh, old, P(12));
    ASSERT_EQ(Make(old)->ParamCount(), 12);
    {
        auto p = Make(old);
        p->SetParamKey(2, 0, 0.5);
        p->SetParamKey(0, 0, 0.065);
    }
    EXPECT_TRUE(Make(old)->UpgradeParams());
    // The conversion must run just once: the first pass turns 0.5 rad into about 28.65 degrees,
    // and a second would make that about 1641. The blend parameter added by the first pass marks
    // the node as current.
    EXPECT_EQ(UpgradeAllPhases(scene), 0) << "a second upgrade changes nothing";
    auto u = Make(old);
    EXPECT_DOUBLE_EQ(u->GetParamAtFrame(2, 0), 0.5 * 180.0 / std::numbers::pi);
    EXPECT_EQ(u->GetParamAtFrame(0, 0), 0.065) << "the distance was never an angle";
    EXPECT_EQ(u->GetParamAtFrame(12, 3), 1.0);
}

// The modes: Main reads the regular scene past an upstream change, Unchanged passes, a camera
// without a partner or a shot outside the pair changes nothing.
TEST_F(StereoPhaseTest, ModesForThePairOnly) {
    // Mode 1 in the scene differs from the 2 that up sets below, so each answer shows whether it
    // came from the scene or from the node.
    scene.SetI(1, tables::kShots, shotA, shotattr::kStereoParamMode0 + 0);
    scene.SetI(1, tables::kShots, shotLone, shotattr::kStereoParamMode0 + 0);
    const int up = Node(31);
    Make(up)->SetParamInt(0, 2);
    const int down = Node(31, up);
    // 4 is Main: down skips the 2 from up and answers the scene's 1. Parameter 1 is set to 3, a
    // mode of its own.
    Make(down)->SetParamInt(0, 4);
    Make(down)->SetParamInt(1, 3);
    auto u = Make(up);
    auto d = Make(down);
    EXPECT_EQ(u->GetStereoParamMode(0, shotA), 2);
    EXPECT_EQ(u->GetStereoParamMode(0, shotB), 2) << "both shots of the pair";
    EXPECT_EQ(d->GetStereoParamMode(0, shotA), 1) << "Main is the regular scene's mode";
    EXPECT_EQ(d->GetStereoParamMode(1, shotB), 3);
    EXPECT_EQ(d->GetStereoParamMode(2, shotA), 0) << "Unchanged";
    EXPECT_EQ(d->GetStereoParamMode(0, shotLone), 1) << "a shot outside the pair";
    EXPECT_EQ(scene.GetStereoParamMode(0, shotA), 1) << "the scene keeps its modes";

    // up still holds mode 2 for the IOD, but its target has no partner, so even the target's own
    // shot keeps the scene's mode.
    SetObj(up, lone);
    EXPECT_EQ(Make(up)->GetStereoParamMode(0, shotLone), 1) << "a camera without a partner";
}

TEST_F(StereoPhaseTest, LockBitsByModeAndRange) {
    // Bit i is the axis lock of value i, and box parameter i + 1 selects it: box 1 is bit 0, box 4
    // is bit 3.
    constexpr int kVerg = 1 << 3, kIod = 1 << 0;
    // The regular scene's flags at frame 6: the IOD lock only.
    scene.SetStereoFrameFlags(shotA, 6, kIod, 0xff);
    const int sceneAt6 = scene.GetStereoFrameFlags(shotA, 6);
    ASSERT_EQ(sceneAt6 & 0xff, kIod);
    const int add = Node(32);
    {
        auto p = Make(add);
        // Frames 4 to 8 with both ends included: frame 8 is locked, 3 and 9 are not.
        p->SetParamInt(9, 4), p->SetParamInt(10, 8);
        p->SetParamInt(4, 1), p->SetParamInt(1, 1);  // vergaxis, iodaxis
    }
    const int later = Node(32, add);
    {
        auto p = Make(later);
        // The second node covers frame 6 alone and takes add as its input, so it works on flags
        // that already hold both locks.
        p->SetParamInt(9, 6), p->SetParamInt(10, 6);
        p->SetParamInt(4, 1), p->SetParamInt(1, 1);
    }
    auto a = Make(add);
    EXPECT_EQ(a->GetStereoFrameFlags(shotA, 5), scene.GetStereoFrameFlags(shotA, 5) | kVerg | kIod);
    EXPECT_EQ(a->GetStereoFrameFlags(shotB, 8) & 0xff, kVerg | kIod);
    EXPECT_EQ(a->GetStereoFrameFlags(shotA, 3), scene.GetStereoFrameFlags(shotA, 3)) << "before the range";
    EXPECT_EQ(a->GetStereoFrameFlags(shotA, 9), scene.GetStereoFrameFlags(shotA, 9)) << "after it";
    EXPECT_EQ(a->GetStereoFrameFlags(shotLone, 5), scene.GetStereoFrameFlags(shotLone, 5));

    struct Case {
        int mode, want;
    };
    const int r = a->GetStereoFrameFlags(shotA, 6);
    // In the low byte r is 1001 in binary. Remove clears both bits and gives 0000; Restore clears
    // both and takes them from the regular scene, which has only the IOD lock, giving 0001. Mode 7
    // is none of the choices and acts as Remove.
    const Case cases[] = {
        {1, r & ~(kVerg | kIod)},
        {2, (r & ~(kVerg | kIod)) | (sceneAt6 & kIod)},
        {7, r & ~(kVerg | kIod)},
    };
    for (const Case& c : cases) {
        Make(later)->SetParamInt(0, c.mode);
        EXPECT_EQ(Make(later)->GetStereoFrameFlags(shotA, 6), c.want) << c.mode;
    }
    EXPECT_EQ(scene.GetStereoFrameFlags(shotA, 5) & kVerg, 0) << "the scene keeps its flags";
}

TEST_F(StereoPhaseTest, LockBoxesMakeTheirValuesVarying) {
    const int n = Node(32);
    struct Case {
        int box, value;
    };
    // Box parameter and the value it makes Varying.
    const Case cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 0}, {8, 3}};
    for (const Case& c : cases) {
        auto p = Make(n);
        // Exactly one box is on at a time. Boxes 1 to 6 map to values 0 to 5; the two holds share
        // the value of their axis, so box 7 also gives 0 and box 8 gives 3.
        for (int i = 1; i <= 8; ++i) p->SetParamInt(i, i == c.box);
        p->SetParamInt(11, 1);
        p->SetParamInt(9, 100), p->SetParamInt(10, 50);  // no frames in range: modes do not care
        for (int v = 0; v < 6; ++v) {
            const int want = v == c.value ? 3 : scene.GetStereoParamMode(v, shotB);
            EXPECT_EQ(p->GetStereoParamMode(v, shotB), want) << c.box << " " << v;
        }
        p->SetParamInt(11, 0);
        EXPECT_EQ(p->GetStereoParamMode(c.value, shotB), scene.GetStereoParamMode(c.value, shotB)) << "vary off";
    }
}

TEST_F(StereoPhaseTest, ValuesBlendConvertAndLogWithoutAPartner) {
    scene.SetStereoParamConstant(1, shotA, 0.1);
    scene.SetStereoParamConstant(0, shotA, 0.07);
    const int n = Node(34);
    {
        auto p = Make(n);
        p->SetParamKey(12, 0, 0.5);
        p->SetParamKey(2, 0, 10.0);
        p->SetParamInt(3, 0);  // direction: This
        p->SetParamKey(0, 0, 0.2);
        p->SetParamInt(1, 0);  // IOD: This, no degrees
        p->SetParamInt(5, 1);  // elevation: Main
    }
    const int up = Node(34);
    Make(up)->SetParamInt(5, 0);  // upstream changes the elevation to 0·blend 1
    SetInput(scene, n, 0, GetPhaseId(scene, up));
    scene.SetStereoParamConstant(2, shotB, 0.3);
    auto p = Make(n);
    log.clear();
    // The node holds degrees and the scene radians: 10 degrees are about 0.1745 rad, and half of
    // that plus half of the scene's 0.1 gives about 0.1373.
    EXPECT_DOUBLE_EQ(p->GetStereoParamAt(1, shotA, 4), 0.5 * 10.0 * std::numbers::pi / 180.0 + 0.05);
    // The IOD is a length, so the same blend runs without conversion: half of 0.2 plus half of the
    // upstream value, here the scene's, since up leaves the IOD Unchanged.
    EXPECT_DOUBLE_EQ(p->GetStereoParamAt(0, shotB, 4), 0.5 * 0.2 + 0.5 * scene.GetStereoParamValue(0, shotB, 4));
    EXPECT_EQ(p->GetStereoParamAt(2, shotB, 4), 0.3) << "Main reads the regular scene past the upstream value";
    EXPECT_EQ(Make(up)->GetStereoParamAt(2, shotB, 4), 0.0);
    EXPECT_EQ(p->GetStereoParamAt(1, shotLone, 4), scene.GetStereoParamValue(1, shotLone, 4));
    EXPECT_EQ(scene.GetStereoParamValue(1, shotA, 4), 0.1) << "the scene keeps its values";
    EXPECT_TRUE(log.empty());

    SetObj(n, lone);
    auto q = Make(n);
    const double r = Make(up)->GetStereoParamAt(1, shotA, 4);
    EXPECT_EQ(q->GetStereoParamAt(1, shotA, 4), r);
    // The message comes with each question, not once per node, so two questions about value 1 give
    // two lines.
    EXPECT_EQ(q->GetStereoParamAt(1, shotA, 5), r);
    // There are six values, 0 to 5; index 6 goes straight through and adds no line to the log.
    EXPECT_EQ(q->GetStereoParamAt(6, shotA, 5), Make(up)->GetStereoParamAt(6, shotA, 5));
    EXPECT_EQ(log, (std::vector<std::string>{"Not part of a stereo pair", "Not part of a stereo pair"}));
}

TEST_F(StereoPhaseTest, FrameButtonsStoreTheCurrentFrameWithUndo) {
    struct Case {
        int kind, first, last;
    };
    // Each kind keeps its range in different parameters: 9 and 10 for the locks, 1 and 2 for the
    // duplicate. Button 0 stores the start and button 1 the end.
    for (const Case& c : {Case{32, 9, 10}, Case{33, 1, 2}}) {
        const int n = Node(c.kind);
        scene.Accept("setup");
        scene.currentFrame = 13;
        Make(n)->OnButton(1);
        EXPECT_EQ(Make(n)->GetParamInt(c.last), 13);
        StrBuf name;
        ASSERT_TRUE(scene.UndoItemName(name, 0));
        EXPECT_NE(std::string(name.CStr()).find("Set frame from current"), std::string::npos) << name.CStr();
        scene.currentFrame = 2;
        Make(n)->OnButton(0);
        EXPECT_EQ(Make(n)->GetParamInt(c.first), 2);
        // Each press is its own undo step and the latest goes first: the start returns to 0, then
        // the end to the shot's 19.
        scene.UndoStep();
        EXPECT_EQ(Make(n)->GetParamInt(c.first), 0);
        scene.UndoStep();
        EXPECT_EQ(Make(n)->GetParamInt(c.last), 19);
    }
}

TEST_F(StereoPhaseTest, DuplicateMovesThePartnerInItsResultsOrFails) {
    const int n = Node(33);
    ObjIndex prim, sec;
    int h = -1;
    {
        auto p = Make(n);
        // Which camera of the pair is the primary is asked of the phase rather than assumed; the
        // values go to the primary's shot and the camera that moves is the secondary.
        p->GetStereoPrimary(prim, ObjIndex(cam));
        p->GetStereoSecondary(sec, ObjIndex(cam));
        p->ObjectShot(h, prim);
        scene.SetI(0, tables::kShots, h, shotattr::kStereoRigMode);
        // Only frames 2 to 4 are placed. The direction stays at its starting value 1, from left to
        // right.
        p->SetParamInt(1, 2), p->SetParamInt(2, 4);
        StereoRigParams v;
        v.distance = 0.065, v.direction = 0.1;
        // v[j] runs in the scene's value order, with the distance at 0 and the direction at 1; the
        // other four are written with their defaults.
        for (int j = 0; j < 6; ++j) scene.SetStereoParamConstant(j, h, v[j]);
    }
    ASSERT_GE(sec.row, 0);
    // A mode node with everything Unchanged only passes things on, so the poses it answers are n's
    // results, and updating it has to run n first.
    const int down = Node(31, n);
    Xform34 before;
    scene.GetSolvedXformAt(sec.row, 3, before, nullptr);
    ASSERT_TRUE(Make(down)->Update());
    Xform34 moved, first, inScene;
    Make(down)->GetSolvedXformAt(sec, 3, moved, nullptr);
    scene.GetSolvedXformAt(prim.row, 3, first, nullptr);
    StereoRigParams back;
    // Reads the rig back at a placed frame; 0.065 and 0.1 come out only if the secondary stands
    // where the values set above ask.
    ASSERT_TRUE(Make(down)->GetStereoRig(prim, 3, back));
    EXPECT_NEAR(back.distance, 0.065, 1e-9) << "downstream sees the moved eye";
    EXPECT_NEAR(back.direction, 0.1, 1e-9);
    EXPECT_NE(moved.T[0], before.T[0]);
    // The placed frames are keys and the path is filled from them: after the range it holds
    // the last placed pose.
    Xform34 last;
    Make(down)->GetSolvedXformAt(sec, 4, last, nullptr);
    Make(down)->GetSolvedXformAt(sec, 7, moved, nullptr);
    EXPECT_EQ(moved.T[0], last.T[0]) << "frames after the range hold the last placed pose";
    scene.GetSolvedXformAt(sec.row, 3, inScene, nullptr);
    EXPECT_EQ(inScene.T[0], before.T[0]) << "the scene keeps its poses";

    SetObj(n, lone);
    // Drops the finished results, so that the next update runs n again with its new target.
    ResetPhaseResults(scene, n);
    log.clear();
    // The failure of n reaches the node below it: down's update fails too, and down stays out of
    // date.
    EXPECT_FALSE(Make(down)->Update());
    EXPECT_NE(std::find(log.begin(), log.end(), "Not part of a stereo pair"), log.end());
    EXPECT_FALSE(Make(down)->IsUpToDate());
}

}  // namespace
