// The view-shift kind: its main table, the parameter rows found in its detail tables, starting
// values and upgrade, the failing run, and the right-click commands (stored frames, listed
// meshes); and the comma-list membership the mesh commands use.
#include "phases/viewshiftphase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/commalist.h"
#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "phases/phasefactory.h"
#include "tests/phases/handkindscene.h"

namespace {

using handkind::P;
using handkind::Row;

// Fixes the matching rules: whole names only, case and blanks included, nothing trimmed. An empty
// or null name is in no list, not even in one with an empty entry such as "A,,B", and a null list
// holds nothing.
TEST(CommaList, ExactNamesBetweenCommas) {
    struct Case {
        const char *name, *list;
        bool in;
    };
    const Case cases[] = {
        {"A", "A,B", true},       {"B", "A,B", true},       {"AB", "A,B", false}, {" A", "A,B", false},
        {"A", " A,B", false},     {"A", "", false},         {"", "", false},      {"A", nullptr, false},
        {"Rock", "Rocks", false}, {"Rocks", "Rock", false}, {"a", "A", false},    {"", "A,,B", false},
        {"", "A,", false},        {"", ",A", false},        {"A", "A,", true},    {"B", "A,,B", true},
        {nullptr, "A,,B", false},
    };
    // The name and list are printed on failure because the table has no labels; a null is shown as
    // the word "null".
    for (const Case& c : cases)
        EXPECT_EQ(NameInCommaList(c.name, c.list), c.in)
            << (c.name ? c.name : "null") << "|" << (c.list ? c.list : "null");
}

// Adds the mesh services to the scene on top of the common phase set-up, since the command test
// creates, names and selects meshes. The base set-up runs first.
struct ViewShiftTest : handkind::HandKindTest {
    void SetUp() override {
        HandKindTest::SetUp();
        InstallMeshServices(scene);
    }
};

// Checks the texts and numbers a user sees and the lookups behind them, first the main table, then
// the keys and descriptions of parameters that only the detail tables show. No node is created for
// it.
TEST_F(ViewShiftTest, MainTableTitleAndDetailRows) {
    // The phase is asked for by its kind number, 51, and the pointer deletes it when the test
    // ends.
    std::unique_ptr<Phase> p(PhaseFactory(51, &scene, -1));
    const char* const illum =
        "If set, and there is a single light with an 'illumination' track, it is used to compensate the exposure of "
        "the transferred pixels. If the source and destination shots are different, each can have a single "
        "illuminated light.";
    // Each row gives the control, the attribute behind it, the key, the label, the range or
    // choices, the default and the help text. Buttons have no attribute and carry -1. P() turns a
    // parameter number into its attribute, so the plain 9 of "viewcam" and the P(9) of "srccam"
    // are different values.
    handkind::ExpectTable(
        *p, 0, "ViewShift",
        {
            {10, -1, "openpan", "Details", "0", "",
             "Open the detailed control panel, which has MORE controls and easier ways to set them up."},
            {13, 9, "viewcam", "View cam(obj)", "both", "0",
             "New images are match this viewing camera (or any of its objects to select some different splines)."},
            {12, P(4), "outmode", "Type", "0=w/Alpha|1=w/Background|3=UVmap|2=Texture", "0",
             "Selects what type of output image is desired."},
            {16, P(0), "fnm", "Output to:  ", "", "",
             "The movie file name or first sequence file name. For sequences, the filename should be the first file "
             "name to be written, including any leading zeros in the frame number. "},
            {10, -1, "setfnm", "Set output file", "7", "",
             "Set the output folder and file name. For sequences, the filename should be the first file name to be "
             "written, including any leading zeros in the frame number. "},
            {7, P(1), "limitout", "Limited output frames?", "", "0",
             "If NOT checked, generate new images for entire shot. If checked, generate for the frame range listed "
             "next."},
            {3, P(23), "pullin", "Pull in", "0 200 0.1", "0",
             "Blend the matte in over this many pixels from the edge. Fractions of a pixel are ok!"},
            {3, P(24), "pushout", "Push out", "0 10 0.1", "0",
             "Extend the matte this (small) number of pixels outwards, replicating the color at the edge. Fractions "
             "of a pixel are ok!"},
            {13, P(9), "srccam", "Source cam(obj)", "both", "0",
             "Images are retrieved from this source camera (or any of its objects to select some different "
             "splines)."},
            {12, P(10), "timemode", "Source mode",
             "-1=Same|0=1:1|1=Scaled|2=Absolute|3=Relative|4=Distance|5=Same direction|6=Disjoint leading|7=Disjoint "
             "following",
             "-1", "Selects the algorithm used to pick a source frame for any given view frame"},
            {7, P(11), "limitsrc", "Limited source frames?", "", "0",
             "If set, images can only be retrieved from the following frame range. If not, images can be retrieved "
             "from the entire source shot."},
            {7, P(16), "honorsrc", "Use Source Splines", "", "0",
             "If set, pixels are pulled only from within the source shot's splines, excluding areas in garbage "
             "splines."},
            {7, P(17), "honorview", "Use Viewing Splines", "", "0",
             "If set, output pixels are generated only within the viewing shot's splines, excluding areas in garbage "
             "splines."},
            {7, P(18), "honorgarbage", "Use Garbage Splines", "", "0",
             "If set, garbage splines in source and viewing shots cause pixels not to be generated, or taken. If off, "
             "garbage splines are ignored."},
            {1, P(19), "remmesh", "Remove", "", "",
             "The outlines of the comma-separated meshes listed here are used as viewing splines, i.e., replacements "
             "will only be done within these meshes. Use to replace simple objects within 3D solves."},
            {1, P(20), "ignmesh", "Ignore", "", "", "The listed meshes are ignored, as if they are hidden"},
            {7, P(26), "honorillum", "Compensate Illumination", "", "0", illum},
            {7, P(25), "playWhenDone", "Play when done", "", "1",
             "If set, produced movie files are automatically played when they are complete."},
            {10, -1, "runnow", "Run Now!", "8", "",
             "Run the ViewShift operation now directly. (Equivalent to using Run this on this phase's right-click "
             "menu in the phase view.)"},
        });
    StrBuf s;
    EXPECT_EQ(Title(*p), "ViewShift");
    p->GetCategory(s);
    EXPECT_STREQ(s.CStr(), "ViewShift");
    p->GetDescription(s);
    EXPECT_STREQ(s.CStr(), "Run the ViewShifter to produce a new movie or image sequence");
    // Every parameter but 5 is known by the key of the first table that shows it.
    const char* const keys[27] = {"fnm",          "limitout",     "vstart",    "vstop",  "outmode",  "",
                                  "texwid",       "texhei",       "clipmap",   "srccam", "timemode", "limitsrc",
                                  "sstart",       "sstop",        "distance",  "frame",  "honorsrc", "honorview",
                                  "honorgarbage", "remmesh",      "ignmesh",   "interp", "edgeaa",   "pullin",
                                  "pushout",      "playWhenDone", "honorillum"};
    // Number 5 appears in no table, so its name is built from its number. Parameters such as 2,
    // "vstart", are missing from the main table and must still be found.
    for (int i = 0; i < 27; ++i) {
        p->GetParamName(i, s, 0);
        EXPECT_STREQ(s.CStr(), i == 5 ? "Param5" : keys[i]) << i;
    }
    // What a lookup by parameter number must return. The control numbers are the same codes as in
    // the main table, where 12, for example, goes with a list of choices.
    struct Detail {
        int param, control;
        const char *label, *range, *dflt, *help;
    };
    // Nearly all of these live outside the main table; 19 is in it as well, and its description
    // must be the same text.
    const Detail details[] = {
        {21, 12, "Interpolation filter", "0=Bilinear|1=Lanczos-2|2=Lanczos-3|3=Mitchell-2", "1",
         "Interpolation method when sampling the source image."},
        {22, 12, "Edge Antialiasing", "0=None|1=Low|2=Mid|3=High", "1",
         "This antialiasing setting mainly affects the quality and number of levels of the alpha channel at the edge "
         "of the mesh(es)."},
        {2, 4, "Start Frame", handkind::kFrames, "0",
         "Starting frame in the viewing shot, only used if the Limited output frames checkbox is turned ON."},
        {3, 4, "End Frame", handkind::kFrames, "0",
         "Ending frame in the viewing shot, only used if the Limited output frames checkbox is turned ON."},
        {6, 2, "Texture width", "64 65536", "2048", "Texture width (only) for UVMap texture map generation mode."},
        {7, 2, "Texture height", "64 65536", "2048", "Texture height (only) for UVMap texture generation mode."},
        {8, 7, "Clip UVmaps?", "", "1",
         "If set, UVMap outputs will be clipped to stay in the source image. If not set (requires a floating-point "
         "image type), UVMaps are allowed to retrieve pixels from off the source image."},
        {12, 4, "Start Frame", handkind::kFrames, "0",
         "Starting frame in the source shot, only used if the Limited source frames checkbox is turned ON."},
        {13, 4, "End Frame", handkind::kFrames, "0",
         "Ending frame in the source shot, only used if the Limited source frames checkbox is turned ON."},
        {14, 5, "Distance", "-1.0e10 1.0e10 0.1", "0",
         "Leading(+) or following(-) distance for Distance mode. This can be animated!"},
        {15, 3, "Frame control", "-1.0e10 1.0e10 1", "0",
         "Absolute source frame number or relative source frame offset for use in timing modes driven by these. This "
         "is an animated floating-point value that is rounded to the nearest integer for use. Frame zero is always "
         "the first frame!"},
        {19, 1, "Remove", "", "",
         "The outlines of the comma-separated meshes listed here are used as viewing splines, i.e., replacements "
         "will only be done within these meshes. Use to replace simple objects within 3D solves."},
    };
    for (const Detail& d : details) {
        PhaseParamDesc r;
        // A failed lookup ends the test here, because the checks below would otherwise read a
        // description that was never filled.
        ASSERT_TRUE(p->GetParamDesc(d.param, r, 0)) << d.param;
        EXPECT_EQ(r.control, d.control) << d.param;
        EXPECT_STREQ(r.label, d.label);
        EXPECT_STREQ(r.range, d.range);
        EXPECT_STREQ(r.dflt, d.dflt);
        EXPECT_STREQ(r.help, d.help);
        // The group is the phase's title even for rows that come from a detail table.
        EXPECT_STREQ(r.group, "ViewShift");
    }
    PhaseParamDesc r;
    // Two ways to have no description: 5 lies within the range but has no row, and 27 is one past
    // the last parameter.
    EXPECT_FALSE(p->GetParamDesc(5, r, 0));
    EXPECT_FALSE(p->GetParamDesc(27, r, 0));
}

TEST_F(ViewShiftTest, StartingValuesUpgradeAndTheFailingRun) {
    // Must come before the node is made, since a new node takes the active object both as its
    // target and as its source camera, parameter 9.
    scene.activeObject = truth.object;
    const int n = Node(51);
    auto p = Make(n);
    ObjIndex o;
    EXPECT_EQ(p->GetTargetObject(o).row, truth.object);
    EXPECT_EQ(p->GetParamObject(o, 9).row, truth.object);
    // The count includes number 5, which no table shows. The test stops here if it is wrong, as
    // the loops below index by parameter number.
    ASSERT_EQ(p->ParamCount(), 27);
    // Pairs of parameter and starting value. Both end frames, 3 and 13, start at 29, the last
    // frame of the shot, and both start frames at 0; the source mode, 10, starts at -1, which the
    // main table lists as "Same".
    const int ints[][2] = {{1, 0},  {2, 0},   {3, 29}, {4, 0},  {6, 2048}, {7, 2048}, {8, 1},  {10, -1}, {11, 0},
                           {12, 0}, {13, 29}, {16, 0}, {17, 0}, {18, 0},   {21, 1},   {22, 1}, {25, 1},  {26, 0}};
    for (const auto& [i, v] : ints) EXPECT_EQ(p->GetParamInt(i), v) << i;
    // The distance and the frame control are animated, so they are read at a frame; 12 is simply a
    // frame inside the shot.
    for (int i : {14, 15}) {
        EXPECT_TRUE(p->IsParamAnimated(i));
        EXPECT_EQ(p->GetParamAtFrame(i, 12), 0.0);
    }
    EXPECT_EQ(p->GetParamDouble(23), 0.0);
    StrBuf s;
    // Parameter 5 can be read although it has no description, and gives an empty string like the
    // unset names.
    for (int i : {0, 5, 19, 20}) {
        p->GetParamString(i, s);
        EXPECT_STREQ(s.CStr(), "") << i;
    }
    // A new node already has every parameter, so there is nothing to upgrade.
    EXPECT_FALSE(p->UpgradeParams());
    // Removing the stored value of parameter 26 leaves a node that lacks the last parameter, which
    // the upgrade must notice and fill in.
    scene.DeleteAt(1, tables::kPhases, n, P(26));
    EXPECT_TRUE(Make(n)->UpgradeParams());
    // Each Make(n) builds a new phase on the same node, so this reads what the upgrade stored
    // there and not a value kept in the earlier object.
    EXPECT_EQ(Make(n)->GetParamInt(26), 0);
    // The chain fails at the view shift, which stays out of date.
    const int top = Node(5, n);
    log.clear();
    // The update is asked of the phase on top, which takes the view shift as its input; the
    // failure has to travel up and must not mark the input as done.
    EXPECT_FALSE(Make(top)->Update());
    EXPECT_FALSE(IsPhaseUpToDate(scene, n));
}

TEST_F(ViewShiftTest, CommandsGoToFramesAndShowListedMeshes) {
    const int n = Node(51);
    auto p = Make(n);
    // Two of the four values lie outside the shot on purpose of the checks below: 40 is past the
    // last frame, 29, and -3 is before the first.
    p->SetParamInt(2, 4), p->SetParamInt(3, 40), p->SetParamInt(12, 7), p->SetParamInt(13, -3);
    struct Frame {
        int command, frame;
    };
    // Commands 1 to 4 go to the frames stored in parameters 2, 3, 12 and 13. Stored values outside
    // the shot are clamped, so 40 becomes 29 and -3 becomes 0.
    for (const Frame& c : {Frame{1, 4}, Frame{2, 29}, Frame{3, 7}, Frame{4, 0}}) {
        p->OnPanelCommand(c.command);
        EXPECT_EQ(scene.currentFrame, c.frame) << c.command;
    }
    MeshAccess meshes(scene);
    std::vector<int> rows;
    // "AB" and " A" nearly match the list used below and must not be picked; "C" is not in it at
    // all.
    for (const char* name : {"A", "B", "AB", " A", "C"}) {
        const int m = meshes.Create();
        meshes.SetName(m, name);
        rows.push_back(m);
    }
    // Starts with an unlisted mesh selected, so the command has to replace the selection and not
    // just add to it.
    meshes.SelectMesh(rows[4]);
    scene.Accept("meshes");
    // Parameter 19 is the list for command 5 and parameter 20 the one for command 6.
    p->SetParamString(19, "A,B");
    p->SetParamString(20, "");
    p->OnPanelCommand(5);
    std::vector<int> selected;
    for (int i = 0; i < meshes.SelectedCount(); ++i) selected.push_back(meshes.GetSelected(i));
    EXPECT_EQ(selected, (std::vector<int>{rows[0], rows[1]}));
    EXPECT_NE(LastUndoName().find("Show removal meshes"), std::string::npos) << LastUndoName();
    p->OnPanelCommand(6);
    // An empty list still runs the command: it clears the two selected meshes instead of leaving
    // them.
    EXPECT_EQ(meshes.SelectedCount(), 0) << "an empty list selects nothing";
    EXPECT_NE(LastUndoName().find("Show ignore meshes"), std::string::npos) << LastUndoName();
    scene.UndoStep();
    // One undo step brings back the selection that command 6 cleared, so each command forms a step
    // of its own.
    EXPECT_EQ(meshes.SelectedCount(), 2);
    const int before = scene.currentFrame;
    // Numbers that stand for no frame or mesh list, including negative and large ones, must leave
    // both the current frame and the selection alone.
    for (int c : {0, 7, -1, 99}) p->OnPanelCommand(c);
    EXPECT_EQ(scene.currentFrame, before);
    EXPECT_EQ(meshes.SelectedCount(), 2);
}

}  // namespace
