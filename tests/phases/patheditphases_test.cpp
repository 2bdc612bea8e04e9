// The path editing kinds: golden tables in every axis variant, starting values and upgrades,
// the queries the animating kinds change (and those they leave to the input), Set Path's one
// pose and its carried scene, refusals and the key buttons.
#include "phases/patheditphases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "tests/phases/descgolden.h"
#include "tests/support/trackerscene.h"

namespace {

// SetPathPhase, group "Set Path 1f Phase"
const std::vector<std::string> kSetPathPhaseGolden = {
    R"(13 9 object|Object|both|0|Change this object)",
    R"(10 -1 setf|Set frame|0||Store the current frame# as the frame to change)",
    R"(4 256 frame|Frame#|0 2000000000|0|Frame to be changed)",
    R"(10 -1 setpos|Set position|1||Store enabled channels of the current pose as the pose to be produced)",
    R"(5 257 xpos|X Position|-1.0e10 1.0e10 0.1|0|X position to be stored on the selected frame)",
    R"(5 258 ypos|Y Position|-1.0e10 1.0e10 0.1|0|Y position to be stored on the selected frame)",
    R"(5 259 zpos|Z Position|-1.0e10 1.0e10 0.1|0|Z position to be stored on the selected frame)",
    R"(6 261 pan|Pan angle|-1000000 1000000 1.0|0|Pan rotation to be stored on the selected frame)",
    R"(6 260 tilt|Tilt angle|-1000000 1000000 1.0|0|Tilt rotation to be stored on the selected frame)",
    R"(6 262 roll|Roll angle|-1000000 1000000 1.0|0|Roll rotation to be stored on the selected frame)",
    R"(7 263 doPX|Do X position||0|Change the X position?)",
    R"(7 264 doPY|Do Y position||0|Change the Y position?)",
    R"(7 265 doPZ|Do Z position||0|Change the Z position?)",
    R"(7 267 doPan|Do Pan rotation||0|Change the Pan rotation?)",
    R"(7 266 doTilt|Do Tilt rotation||0|Change the Tilt rotation?)",
    R"(7 268 doRoll|Do Roll rotation||0|Change the Roll rotation?)",
    R"(12 270 keyt|Pos key type|0=Spline|1=Linear|0|Use spline or linear keys)",
    R"(7 269 whole|Carry entire scene||0|Move the whole scene too, carrying it along with the camera/object?)",
};
// AnimPathPhase, group "Animate Path Phase"
const std::vector<std::string> kAnimPathPhaseGolden = {
    R"(13 9 object|Object|both|0|Change this object)",
    R"(12 270 seed|Change track|0=Solve|1=Seed|0|Change the solve path, or the seed path.)",
    R"(3 256 weight|Blending|0.0 1.0 0.01|0|Animated blending factor between the existing scene(0) and the animated values below(1).)",
    R"(10 -1 setposscn|Key from scene|0||Store keys on enabled channels of the scene pose)",
    R"(10 -1 setposinc|Key from incoming|1||Store keys on enabled channels of the incoming phase)",
    R"(10 -1 setallinc|Key entire shot|3||Store keys for the entire shot from the incoming phase on enabled channels )",
    R"(7 271 offset|Treat as offsets||0|When set, the path is OFFSET by the amounts below, rather than keys being set exactly to them)",
    R"(5 257 xpos|X Position|-1.0e10 1.0e10 0.1|0|Animated X position)",
    R"(5 258 ypos|Y Position|-1.0e10 1.0e10 0.1|0|Animated Y position)",
    R"(5 259 zpos|Z Position|-1.0e10 1.0e10 0.1|0|Animated Z position)",
    R"(3 260 pan|Pan angle|-1000000 1000000 1.0|0|Animated Pan rotation)",
    R"(3 261 tilt|Tilt angle|-1000000 1000000 1.0|0|Animated Tilt rotation)",
    R"(3 262 roll|Roll angle|-1000000 1000000 1.0|0|Animated Roll rotation)",
    R"(12 269 keyt|Key type|0=Spline|1=Linear|0|Use spline or linear keys)",
    R"(7 263 doPX|Enable X||0|Change the X position?)",
    R"(7 264 doPY|Enable Y||0|Change the Y position?)",
    R"(7 265 doPZ|Enable Z||0|Change the Z position?)",
    R"(7 266 doPan|Enable Pan||0|Change the Pan rotation?)",
    R"(7 267 doTilt|Enable Tilt||0|Change the Tilt rotation?)",
    R"(7 268 doRoll|Enable Roll||0|Change the Roll rotation?)",
    R"(10 -1 toggle|Toggle all enables|2||Toggle all of the channel enable settings)",
};
// AnimFOVPhase, group "Animate FOV Phase"
const std::vector<std::string> kAnimFOVPhaseGolden = {
    R"(13 9 object|Object|cam|0|Change this camera)",
    R"(12 258 seed|Change track|0=Solve|1=Seed|0|Change the solve FOV track or the seed FOV track.)",
    R"(3 256 weight|Blending|0.0 1.0 0.01|0|Animated blending factor between the existing scene(0) and the animated values below(1).)",
    R"(3 257 fov|Field of View|0.1 160.0 0.1|45|Animated field of view to be output (subject to blending))",
    R"(10 -1 setpos|Set 1f FOV|0||On this frame, store the incoming FOV as a key here)",
    R"(10 -1 setpos|Set entire FOV|1||On all frames, store the entire incoming FOVs as keys)",
};
// AnimDistPhase, group "Animate Distance Phase"
const std::vector<std::string> kAnimDistPhaseGolden = {
    R"(13 9 object|Object|both|0|Change this object)",
    R"(12 259 seed|Change track|0=Solve|1=Seed|0|Change the solve path, or the seed path.)",
    R"(3 256 weight|Blending|0.0 1.0 0.01|0|Animated blending factor between the existing scene(0) and the animated values below(1).)",
    R"(5 257 distance|Distance|0 1.0e10 0.1|1|Animated distance, either a value or a relative scaling factor)",
    R"(10 -1 setposscn|Key from scene|0||Store distance key based on the scene pose)",
    R"(10 -1 setposinc|Key from incoming|1||Store distance key based on the incoming phase)",
    R"(7 260 scale|Treat as scale||1|When set, the path is SCALED by the amount below, rather than being set exactly to it.)",
    R"(12 258 keyt|Key type|0=Spline|1=Linear|0|Use spline or linear keys)",
};

// Radians per degree. The animated angle and FOV parameters hold degrees while path entries and
// FOV tracks hold radians, so expected values multiply by this; 45 degrees becomes about 0.785.
constexpr double kDeg = std::numbers::pi / 180.0;

// Fixture with one ten-frame shot whose camera is solved at (frame, 1, 2), except for a hole at
// frame 6. Tests keep node rows rather than phase objects, and read each result back through the
// helpers below.
struct PathEditTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        // The sink captures this fixture and appends every solver message, so a test that compares
        // the whole log has to clear it just before the call it checks.
        scene.solverLogSink = [this](const char* line) { log.emplace_back(line); };
        const int s = scene.Objects().GetShot(cam);
        scene.SetSourceFrameCount(s, 10);
        scene.SetEndFrame(s, 9);
        for (int f = 0; f < 10; ++f) {
            HexKey e;
            // Using the frame number as x makes the source of a result visible: an untouched frame
            // 4 reads 4.0, and a blend can be worked out by hand. Status 2 marks the entry as
            // present.
            e.x = f, e.y = 1.0, e.z = 2.0, e.status = 2;
            scene.SetPathAt(cam, f, e, 0);
        }
        scene.SetPathAt(cam, 6, HexKey(), 0);  // a frame without an entry, solved or seed
        scene.SetPathAt(cam, 6, HexKey(), 1);
        // New nodes take their target from the active object, so this has to be set before a test
        // creates any; most tests then use the camera without calling SetTargetObject.
        scene.activeObject = cam;
        main = NewPhaseNode(scene, 5);
    }
    // Creates a node of the given kind fed by main, and returns its row. The input link is made
    // with main's phase id, which is not the same thing as its row number.
    int Kind(int kind) {
        const int n = NewPhaseNode(scene, kind);
        SetInput(scene, n, 0, GetPhaseId(scene, main));
        return n;
    }
    // Wraps a node row in a newly made phase that the caller owns. Parameters live in the scene,
    // so a value set through one temporary is seen by the next one made for the same row.
    std::unique_ptr<Phase> Make(int row) { return std::unique_ptr<Phase>(MakePhaseForNode(scene, row)); }
    // Parameter i constant at v (its one key replaced).
    void Constant(int n, int i, double v) {
        auto p = Make(n);
        // The old key goes first so that the curve is left with a single key at frame 0; that
        // value then holds at the later frames the tests sample.
        p->DeleteParamKeys(i, 0, 8);
        p->SetParamKey(i, 0, v);
    }
    // Queries the node's path for one object and frame. Mode 0 asks for the solved path, 1 for the
    // seed path, and 2 for the solved path where one exists. The returned status is dropped unless
    // the caller passes a pointer for it.
    HexKey Entry(int n, int obj, int frame, int mode, int* status = nullptr) {
        HexKey e;
        const int s = Make(n)->GetPathAt(ObjIndex(obj), frame, e, mode);
        if (status) *status = s;
        return e;
    }
    std::string LastUndo() {
        StrBuf s;
        // Index 0 is the most recent undo step.
        scene.UndoItemName(s, 0);
        return s.CStr();
    }
    std::vector<std::string> log;
    int main = -1;
};

TEST_F(PathEditTest, GoldenTablesInEveryAxisVariant) {
    using descgolden::Patch;
    // The two ranges differ only in the sign of the fourth number. It is negative just for the Z
    // Position row of variant 1, where that row edits the stored y with its direction reversed.
    constexpr const char* up = "-1.0e10 1.0e10 0.1 1.0";
    constexpr const char* down = "-1.0e10 1.0e10 0.1 -1.0";
    struct Case {
        int kind;
        const char *title, *group, *description;
        std::vector<std::string> golden;
        const char* doPrefix;  // the enable rows' labels, null for a table without variants
    };
    const Case cases[] = {
        {46, "Set Path 1f", "Set Path 1f Phase", "Set the solved path on one frame for a camera or object",
         kSetPathPhaseGolden, "Do %s position"},
        {47, "Animate Path", "Animate Path Phase",
         "Replace the seed or solved camera/object path with hand-animated values, with animated blend transitions.",
         kAnimPathPhaseGolden, "Enable %s"},
        {48, "Animate FOV", "Animate FOV Phase",
         "Replace the seed or solved field of view with a hand-animated curve, with animated blend transitions.",
         kAnimFOVPhaseGolden, nullptr},
        {49, "Animate Distance", "Animate Distance Phase",
         "Hand-animate the distance to the camera along the line of sight, with animated blend transitions.",
         kAnimDistPhaseGolden, nullptr},
    };
    for (const Case& c : cases) {
        // One phase answers for all three variants in turn, so a variant that altered a shared
        // table would show up in the next comparison.
        auto p = Make(NewPhaseNode(scene, c.kind));
        StrBuf s;
        p->GetKindName(s);
        EXPECT_STREQ(s.CStr(), c.title);
        p->GetCategory(s);
        EXPECT_STREQ(s.CStr(), "Edit");
        p->GetDescription(s);
        EXPECT_STREQ(s.CStr(), c.description);
        for (int v = 0; v < 3; ++v) {
            // A fresh copy for each variant keeps the patches from piling up; patching an already
            // swapped table would compare against the wrong rows.
            std::vector<std::string> golden = c.golden;
            if (c.doPrefix) {
                char dy[32], dz[32];
                // Builds the label that finds the row to patch: "Do %s position" gives "Do Y
                // position" for Set Path, and "Enable %s" gives "Enable Y" for Animate Path.
                std::snprintf(dy, sizeof dy, c.doPrefix, "Y");
                std::snprintf(dz, sizeof dz, c.doPrefix, "Z");
                // Even in the unswapped variant the Z row gains a fourth range number, which the
                // golden text leaves out; its attribute and key stay as they are.
                if (v == 0) Patch(golden, "Z Position", 259, "zpos", up);
                if (v > 0) {
                    // Labels stay in place while the attribute and key behind them trade: "Y
                    // Position" now edits 259 zpos and "Z Position" edits 258 ypos. Since rows are
                    // found by label, the first patch does not disturb the second.
                    Patch(golden, "Y Position", 259, "zpos");
                    Patch(golden, "Z Position", 258, "ypos", v == 1 ? down : up);
                    // The enable boxes must trade along with the positions, or the box labelled Y
                    // would switch the channel shown as Z. Both path tables use 264 and 265 for
                    // these, so one patch serves them.
                    Patch(golden, dy, 265, "doPZ");
                    Patch(golden, dz, 264, "doPY");
                }
            }
            descgolden::ExpectTable(*p, v, golden, c.group);
        }
    }
}

TEST_F(PathEditTest, StartingValuesAndUpgrade) {
    // Set before the node is made, because Set Path takes its starting frame from the current
    // frame and its starting pose from the entry there.
    scene.currentFrame = 3;
    HexKey e;
    // Six different values, so that two channels swapped on the way into the parameters cannot go
    // unnoticed.
    e.x = 3, e.y = 1, e.z = 2, e.tilt = 0.1, e.pan = 0.2, e.roll = 0.3, e.status = 2;
    scene.SetPathAt(cam, 3, e, 0);
    const int set = NewPhaseNode(scene, 46);
    auto p = Make(set);
    EXPECT_EQ(p->GetParamInt(0), 3);
    const double want[6] = {3, 1, 2, 0.1, 0.2, 0.3};
    // Parameters 1 to 6 run x, y, z, tilt, pan, roll. The angles compare exactly because this kind
    // stores them in radians, unlike Animate Path.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(p->GetParamDouble(1 + k), want[k]) << k;
    // The six enables start on, although the table's default column shows 0 for them.
    for (int k = 7; k <= 12; ++k) EXPECT_EQ(p->GetParamInt(k), 1);
    EXPECT_EQ(p->GetParamInt(13), 0);
    EXPECT_EQ(p->GetParamInt(14), 0);
    EXPECT_FALSE(p->UpgradeParams());
    // Parameter i is stored as attribute 256 + i, so this removes the key type, number 14, and
    // leaves a node with 14 parameters. UpgradeParams then has something to add and returns true,
    // where the complete node above gave false.
    scene.DeleteAt(1, tables::kPhases, set, 256 + 14);
    EXPECT_TRUE(Make(set)->UpgradeParams());
    EXPECT_EQ(Make(set)->ParamCount(), 15);
    EXPECT_EQ(Make(set)->GetParamInt(14), 0);

    auto anim = Make(NewPhaseNode(scene, 47));
    // Blending, position and angles are curves, while the enables and choices are plain values.
    // Here pan is parameter 4 and tilt 5, the reverse of Set Path's order.
    for (int i = 0; i <= 6; ++i) EXPECT_TRUE(anim->IsParamAnimated(i)) << i;
    EXPECT_EQ(anim->GetParamAtFrame(0, 0), 1.0);
    EXPECT_EQ(anim->GetParamAtFrame(1, 5), 0.0);
    // Parameter 13 is the key type, which starts as linear, and 15 is the offset switch, which
    // starts off.
    EXPECT_EQ(anim->GetParamInt(13), 1);
    EXPECT_EQ(anim->GetParamInt(15), 0);

    const int mover = NewObject(1);
    // With a moving object active instead of a camera, the FOV kind has to find the camera that
    // goes with it, while the distance kind targets the object itself.
    scene.activeObject = mover;
    auto fov = Make(NewPhaseNode(scene, 48));
    ObjIndex o;
    EXPECT_EQ(fov->GetTargetObject(o).row, cam) << "the camera of the active object";
    EXPECT_EQ(fov->GetParamAtFrame(1, 0), 45.0);
    EXPECT_EQ(fov->GetParamAtFrame(0, 0), 1.0);
    auto dist = Make(NewPhaseNode(scene, 49));
    EXPECT_EQ(dist->GetTargetObject(o).row, mover);
    // A distance of 1.0 with the scale switch (parameter 4) on is a factor of one, so a new node
    // leaves the path where it was.
    EXPECT_EQ(dist->GetParamAtFrame(1, 0), 1.0);
    EXPECT_EQ(dist->GetParamInt(4), 1);
    EXPECT_EQ(dist->GetParamInt(2), 1);
}

TEST_F(PathEditTest, AnimatePathBlendsOrOffsetsTheEnabledChannels) {
    const int n = Kind(47);
    Constant(n, 0, 0.25);
    Constant(n, 1, 8.0);
    Constant(n, 4, 90.0);  // pan, in degrees
    // X, parameter 7, keeps its starting value of on; together with pan below it is the only
    // channel this phase changes.
    for (int i = 8; i <= 12; ++i) Make(n)->SetParamInt(i, 0);
    Make(n)->SetParamInt(10, 1);  // pan
    Make(n)->SetParamInt(13, 0);
    int s = 0;
    HexKey e = Entry(n, cam, 4, 0, &s);
    EXPECT_DOUBLE_EQ(e.x, 5.0) << "0.75 * 4 + 0.25 * 8";
    // The incoming pan is 0, so the blend is a quarter of 90 degrees: 22.5 degrees, or about 0.393
    // radians.
    EXPECT_DOUBLE_EQ(e.pan, 0.25 * 90 * kDeg);
    EXPECT_EQ(e.y, 1.0) << "a disabled channel passes through";
    EXPECT_EQ(s, 2);
    // The low six flag bits mark linear channels and bits 8 to 13 mark unkeyed ones, in the order
    // x, y, z, tilt, pan, roll.
    EXPECT_EQ(e.flags & 0x3f3f, 0) << "the changed channels keyed, spline";
    // In offset mode the incoming value keeps its full weight and only the typed amount is scaled
    // by the blending factor.
    Make(n)->SetParamInt(15, 1);
    Make(n)->SetParamInt(13, 1);
    e = Entry(n, cam, 4, 0);
    EXPECT_DOUBLE_EQ(e.x, 6.0) << "4 + 0.25 * 8";
    // 0x11 is bit 0 for x and bit 4 for pan, the two enabled channels.
    EXPECT_EQ(e.flags & 0x11, 0x11) << "linear keys";

    // No incoming entry: the parameters in full, disabled channels 0.
    Make(n)->SetParamInt(15, 0);
    e = Entry(n, cam, 6, 0, &s);
    // The blending factor of 0.25 is ignored here: with nothing to blend against, x is 8 and not
    // 2.
    EXPECT_DOUBLE_EQ(e.x, 8.0);
    EXPECT_EQ(e.z, 0.0);
    EXPECT_EQ(s, 2);
    for (int i = 7; i <= 12; ++i) Make(n)->SetParamInt(i, 0);
    e = Entry(n, cam, 6, 0, &s);
    EXPECT_EQ(s, 1) << "nothing enabled: every channel unkeyed";
    EXPECT_EQ(e.flags & 0x3f00, 0x3f00);
}

TEST_F(PathEditTest, AnimatingKindsActOnlyOnTheirTrack) {
    const int n = Kind(47);
    Constant(n, 0, 1.0);
    Constant(n, 1, 8.0);
    HexKey seed;
    // 100 cannot be mistaken for the solved 4 or the animated 8, so each expected value names the
    // track it came from.
    seed.x = 100, seed.status = 2;
    scene.SetPathAt(cam, 4, seed, 1);
    // Solve: modes 0 and 2 (a solved path exists) change, the seed query does not.
    EXPECT_EQ(Entry(n, cam, 4, 0).x, 8.0);
    EXPECT_EQ(Entry(n, cam, 4, 2).x, 8.0);
    EXPECT_EQ(Entry(n, cam, 4, 1).x, 100.0);
    // Parameter 14 switches the phase from the solved track to the seed track, and the roles of
    // modes 0 and 1 trade places.
    Make(n)->SetParamInt(14, 1);
    EXPECT_EQ(Entry(n, cam, 4, 0).x, 4.0);
    EXPECT_EQ(Entry(n, cam, 4, 2).x, 4.0) << "seed track while a solved path exists";
    EXPECT_EQ(Entry(n, cam, 4, 1).x, 8.0);
    const int other = NewObject(1);
    HexKey oe;
    oe.x = 7, oe.status = 2;
    scene.SetPathAt(other, 4, oe, 1);
    EXPECT_EQ(Entry(n, other, 4, 1).x, 7.0) << "another object is the input's";
}

TEST_F(PathEditTest, AnimateDistanceScalesOrSetsTheCameraDistance) {
    const int mover = NewObject(1);
    for (int f = 0; f < 10; ++f) {
        HexKey e;
        // The object sits at (0, 3, 4) from the camera on every frame, a distance of 5 along a
        // line that is easy to scale.
        e.x = f, e.y = 1.0 + 3.0, e.z = 2.0 + 4.0, e.roll = 0.5, e.status = 2;
        scene.SetPathAt(mover, f, e, 0);
    }
    const int n = Kind(49);
    Make(n)->SetTargetObject(ObjIndex(mover));
    Constant(n, 0, 1.0);
    Constant(n, 1, 2.0);
    HexKey e = Entry(n, mover, 5, 0);
    EXPECT_DOUBLE_EQ(e.x, 5.0);
    EXPECT_DOUBLE_EQ(e.y, 1.0 + 6.0) << "scale 2 doubles the offset (0, 3, 4)";
    EXPECT_DOUBLE_EQ(e.z, 2.0 + 8.0);
    EXPECT_EQ(e.roll, 0.5) << "angles pass through";
    // With scaling off the value is a distance: the unit direction (0, 0.6, 0.8) times 3 gives (0,
    // 1.8, 2.4).
    Make(n)->SetParamInt(4, 0);
    Constant(n, 1, 3.0);
    e = Entry(n, mover, 5, 0);
    EXPECT_NEAR(e.y, 1.0 + 1.8, 1e-12) << "3 units out along the same line";
    EXPECT_NEAR(e.z, 2.0 + 2.4, 1e-12);
    // The mask looks at x, y and z only: their linear bits are set and their unkeyed bits are
    // clear.
    EXPECT_EQ(e.flags & 0x707, 0x007) << "linear position keys";
    // Halfway between the incoming distance 5 and the requested 3 is 4, which puts y at 1 + 2.4 =
    // 3.4.
    Constant(n, 0, 0.5);
    e = Entry(n, mover, 5, 0);
    EXPECT_NEAR(e.y, 1.0 + 0.5 * 1.8 + 0.5 * 3.0, 1e-12) << "half blended";
}

TEST_F(PathEditTest, AnimateFovBlendsItsTrack) {
    // Only the seed track is filled, so the solved queries further down meet a track without a
    // value.
    for (int f = 0; f < 10; ++f) scene.SetSeedFovAt(cam, f, 0.5, 2);
    const int n = Kind(48);
    Make(n)->SetParamInt(2, 1);
    Constant(n, 1, 45.0);
    double v = 0.0;
    // A weight of 0 returns the incoming 0.5 and 1 returns 45 degrees; 0.25 gives 0.375 + 0.196,
    // about 0.571 radians.
    for (double w : {0.0, 1.0, 0.25}) {
        Constant(n, 0, w);
        EXPECT_EQ(Make(n)->GetSeedFovAt(ObjIndex(cam), 3, v), 2);
        EXPECT_DOUBLE_EQ(v, (1 - w) * 0.5 + w * 45 * kDeg) << w;
    }
    EXPECT_EQ(Make(n)->GetSeedFovKey(ObjIndex(cam), 3), 1);
    auto in = Make(main);
    // The two starting values differ on purpose: the equality below can hold only if the queries
    // really write their results.
    double solved = -1.0, mine = -2.0;
    EXPECT_EQ(Make(n)->GetSolvedFovAt(ObjIndex(cam), 3, mine), in->GetSolvedFovAt(ObjIndex(cam), 3, solved));
    EXPECT_EQ(mine, solved) << "the solved track is the input's";
    Make(n)->SetParamInt(2, 0);
    Constant(n, 0, 1.0);
    EXPECT_EQ(Make(n)->GetSolvedFovAt(ObjIndex(cam), 3, v), 2);
    EXPECT_DOUBLE_EQ(v, 45 * kDeg) << "no incoming solved value: the animated one";
    EXPECT_EQ(Make(n)->GetSolvedFovKey(ObjIndex(cam), 3), 1);
}

TEST_F(PathEditTest, SetPathWritesOneKeyOrCarriesTheScene) {
    const int t = NewTracker();
    // A solved point in the scene, needed later to show that carrying the scene moves trackers as
    // well as the path.
    Make(main)->SetSolution(t, Vec3{1, 2, 3}, 1);
    int n = Kind(46);
    Make(n)->SetParamInt(0, 6);
    // Only x stays enabled, and frame 6 has no entry to supply the other five channels, so Execute
    // has to refuse. With all six enabled the typed pose is complete and the same frame is
    // accepted.
    for (int i = 8; i <= 12; ++i) Make(n)->SetParamInt(i, 0);
    log.clear();
    EXPECT_FALSE(Make(n)->Execute());
    EXPECT_EQ(log, std::vector<std::string>{"No existing solution to modify"});
    for (int i = 8; i <= 12; ++i) Make(n)->SetParamInt(i, 1);
    Make(n)->SetParamDouble(1, 5.0);
    ASSERT_TRUE(Make(n)->Execute());
    int s = 0;
    HexKey e = Entry(n, cam, 6, 0, &s);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(e.x, 5.0);
    EXPECT_EQ(e.flags, 0) << "every channel keyed, spline";
    EXPECT_EQ(Entry(n, cam, 4, 0).x, 4.0) << "other frames are the input's";

    // Carried: the pose at frame 4 becomes the typed one, everything else moves rigidly.
    n = Kind(46);
    {
        // A second node fed directly by main, so the key written by the first one is not part of
        // its input.
        auto p = Make(n);
        p->SetParamInt(0, 4);
        p->SetParamDouble(1, 10.0), p->SetParamDouble(2, 1.0), p->SetParamDouble(3, 2.0);
        p->SetParamDouble(5, std::numbers::pi / 2);  // pan: a quarter turn about the up axis
        p->SetParamInt(13, 1);
    }
    ASSERT_TRUE(Make(n)->Execute()) << (log.empty() ? "" : log.back());
    e = Entry(n, cam, 4, 0);
    EXPECT_NEAR(e.x, 10.0, 1e-9);
    EXPECT_NEAR(e.y, 1.0, 1e-9);
    EXPECT_NEAR(e.pan, std::numbers::pi / 2, 1e-9);
    EXPECT_NEAR(e.tilt, 0.0, 1e-9) << "the whole typed pose, angles included";
    EXPECT_NEAR(e.roll, 0.0, 1e-9);
    // Frames 4 and 5 were one unit apart along x. The quarter turn points that step along another
    // horizontal axis, so its length is checked instead of its x.
    const HexKey f5 = Entry(n, cam, 5, 0);
    const double d = std::hypot(f5.x - e.x, f5.y - e.y);
    EXPECT_NEAR(d, 1.0, 1e-9) << "frame 5 keeps its distance";
    Vec3 p;
    Make(n)->GetSolvedPos(p, t);
    // Before the move the tracker was (-3, 1, 1) from the camera at frame 4, a length of about
    // 3.317; a rigid move has to preserve it.
    EXPECT_NEAR((p - Vec3{e.x, e.y, e.z}).Length(), (Vec3{1, 2, 3} - Vec3{4, 1, 2}).Length(), 1e-9)
        << "the tracker moves with the camera";
    EXPECT_EQ(Entry(main, cam, 4, 0).x, 4.0) << "the input is untouched";

    Make(n)->SetTargetObject(ObjIndex(-1));
    log.clear();
    EXPECT_FALSE(Make(n)->Execute());
    EXPECT_EQ(log, std::vector<std::string>{"No camera/object to set the path on"});
}

TEST_F(PathEditTest, KeyButtons) {
    // FOV values exist on frames 2 to 5 only, which gives the whole-shot button frames it has to
    // skip.
    for (int f = 0; f < 10; ++f) scene.SetSeedFovAt(cam, f, 0.5, f >= 2 && f <= 5 ? 2 : 0);
    scene.currentFrame = 3;
    const int fov = Kind(48);
    // The button number is the one in the third field of the table's button rows: 0 keys the
    // current frame, 1 the whole shot.
    Make(fov)->OnButton(0);
    EXPECT_EQ(LastUndo(), "Set fov at current value");
    EXPECT_TRUE(Make(fov)->ParamHasKey(1, 3));
    EXPECT_FALSE(Make(fov)->ParamHasKey(1, 4));
    // The track's 0.5 radians is keyed as about 28.65 degrees.
    EXPECT_NEAR(Make(fov)->GetParamAtFrame(1, 3), 0.5 / kDeg, 1e-9);
    Make(fov)->OnButton(1);
    for (int f = 1; f <= 6; ++f) EXPECT_EQ(Make(fov)->ParamHasKey(1, f), f >= 2 && f <= 5) << f;

    const int anim = Kind(47);
    Make(anim)->OnButton(2);
    EXPECT_EQ(Make(anim)->GetParamInt(7), 0);
    EXPECT_EQ(LastUndo(), "Toggle enables");
    // The toggle turned all the enables off, so switching x back on leaves it the only channel
    // that the key buttons may write.
    Make(anim)->SetParamInt(7, 1);
    Make(anim)->OnButton(1);
    EXPECT_EQ(Make(anim)->GetParamAtFrame(1, 3), 3.0) << "the incoming x keyed";
    EXPECT_FALSE(Make(anim)->ParamHasKey(2, 3)) << "a disabled channel is not";
    Make(anim)->OnButton(3);
    EXPECT_EQ(Make(anim)->GetParamAtFrame(1, 7), 7.0);

    // A ratio against an incoming distance of 0 keys nothing and leaves no undo step.
    const int dist = Kind(49);
    Make(dist)->SetTargetObject(ObjIndex(cam));
    HexKey origin;
    origin.status = 2;
    scene.SetPathAt(cam, 3, origin, 0);
    // Closes a named undo step as a marker. If the button below recorded a step of its own, that
    // name would no longer be the latest.
    scene.Begin();
    Make(dist)->SetParamInt(2, 1);
    scene.Accept("mark");
    Make(dist)->OnButton(0);
    EXPECT_EQ(LastUndo(), "mark");
    Make(dist)->OnButton(1);
    EXPECT_EQ(LastUndo(), "Set distance from incoming phase");
    // Measured against itself the incoming distance is a factor of 1.0, so this button can key a
    // value even where that distance is 0.
    EXPECT_EQ(Make(dist)->GetParamAtFrame(1, 3), 1.0);
}

}  // namespace
