// The job's settings live in the node's parameters; the panels show them through three tables,
// of which GetParamTable returns the main one and GetParamDesc searches all three.
#include "phases/viewshiftphase.h"

#include "base/commalist.h"
#include "mesh/meshaccess.h"
#include "phases/handkind.h"
#include "phases/kinddesc.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

// Parameter 5 has no row in any table: an empty text kept for the node layout.
enum Param {
    // The numbers are the stored layout: the tables bind to them through P() and the node is read
    // back by them. Inserting or moving a name would make existing nodes read the wrong setting,
    // so a new one goes at the end, as kHonorIllum at 26 does.
    kFileName,
    kLimitOutput,
    kOutStart,
    kOutStop,
    kOutputType,
    kSpareText,
    kTextureWidth,
    kTextureHeight,
    kClipUvMaps,
    kSourceCamera,
    kTimeMode,
    kLimitSource,
    kSrcStart,
    kSrcStop,
    kDistance,
    kFrameControl,
    kHonorSource,
    kHonorView,
    kHonorGarbage,
    kRemovalMeshes,
    kIgnoreMeshes,
    kInterpolation,
    kEdgeAntialias,
    kPullIn,
    kPushOut,
    kPlayWhenDone,
    kHonorIllum
};
constexpr const char* kFrames = "0 2000000000";
constexpr const char* kGroup = "ViewShift";
// Every entry has its number written out, and that number is what gets stored. -1 is the choice a
// new node gets.
constexpr const char* kTimeModes =
    "-1=Same|0=1:1|1=Scaled|2=Absolute|3=Relative|4=Distance|5=Same direction|6=Disjoint leading|7=Disjoint following";
// The help texts from here to kRunHelp are each used by the main table and by one of the two
// detail tables, so a change of wording shows in both places.
constexpr const char* kViewCamHelp =
    "New images are match this viewing camera (or any of its objects to select some different splines).";
constexpr const char* kSetFnmHelp =
    "Set the output folder and file name. For sequences, the filename should be the first file name to be written, "
    "including any leading zeros in the frame number. ";
constexpr const char* kLimitOutHelp =
    "If NOT checked, generate new images for entire shot. If checked, generate for the frame range listed next.";
constexpr const char* kPullInHelp =
    "Blend the matte in over this many pixels from the edge. Fractions of a pixel are ok!";
constexpr const char* kPushOutHelp =
    "Extend the matte this (small) number of pixels outwards, replicating the color at the edge. Fractions of a "
    "pixel are ok!";
constexpr const char* kSrcCamHelp =
    "Images are retrieved from this source camera (or any of its objects to select some different splines).";
constexpr const char* kTimeModeHelp = "Selects the algorithm used to pick a source frame for any given view frame";
constexpr const char* kLimitSrcHelp =
    "If set, images can only be retrieved from the following frame range. If not, images can be retrieved from the "
    "entire source shot.";
constexpr const char* kHonorSrcHelp =
    "If set, pixels are pulled only from within the source shot's splines, excluding areas in garbage splines.";
constexpr const char* kHonorViewHelp =
    "If set, output pixels are generated only within the viewing shot's splines, excluding areas in garbage splines.";
constexpr const char* kHonorGarbageHelp =
    "If set, garbage splines in source and viewing shots cause pixels not to be generated, or taken. If off, garbage "
    "splines are ignored.";
constexpr const char* kIgnoreHelp = "The listed meshes are ignored, as if they are hidden";
constexpr const char* kIllumHelp =
    "If set, and there is a single light with an 'illumination' track, it is used to compensate the exposure of the "
    "transferred pixels. If the source and destination shots are different, each can have a single illuminated "
    "light.";
constexpr const char* kPlayHelp = "If set, produced movie files are automatically played when they are complete.";
constexpr const char* kRunHelp =
    "Run the ViewShift operation now directly. (Equivalent to using Run this on this phase's right-click menu in the "
    "phase view.)";

// A button row has -1 for its attribute, so it binds no parameter. NUMBER sits in the column where
// other rows have their range and tells the buttons apart.
#define BUTTON(KEY, LABEL, NUMBER, HELP) \
    { 0, 10, -1, -1, -1, -1, KEY, LABEL, NUMBER, "", HELP, kGroup }
// A row bound to a parameter, or to the node's object attribute; RANGE holds the limits of a
// number, often with a step, or the list of choices. Both macros take kGroup from this scope and
// are undefined after the last table.
#define ROW(CONTROL, ATTR, KEY, LABEL, RANGE, DFLT, HELP) \
    { 0, CONTROL, 14, -2, ATTR, -1, KEY, LABEL, RANGE, DFLT, HELP, kGroup }

// The short table. It has the two Limited boxes but not the frame numbers they switch on; those
// rows are found in the detail tables. In the output type list 3 comes before 2: the written
// number is stored, not the position, so the display order is free.
const PhaseParamDesc kMainTable[] = {
    BUTTON("openpan", "Details", "0",
           "Open the detailed control panel, which has MORE controls and easier ways to set them up."),
    ROW(13, phaseattr::kObject, "viewcam", "View cam(obj)", "both", "0", kViewCamHelp),
    ROW(12, P(kOutputType), "outmode", "Type", "0=w/Alpha|1=w/Background|3=UVmap|2=Texture", "0",
        "Selects what type of output image is desired."),
    ROW(16, P(kFileName), "fnm", "Output to:  ", "", "",
        "The movie file name or first sequence file name. For sequences, the filename should be the first file name "
        "to be written, including any leading zeros in the frame number. "),
    BUTTON("setfnm", "Set output file", "7", kSetFnmHelp),
    ROW(7, P(kLimitOutput), "limitout", "Limited output frames?", "", "0", kLimitOutHelp),
    ROW(3, P(kPullIn), "pullin", "Pull in", "0 200 0.1", "0", kPullInHelp),
    ROW(3, P(kPushOut), "pushout", "Push out", "0 10 0.1", "0", kPushOutHelp),
    ROW(13, P(kSourceCamera), "srccam", "Source cam(obj)", "both", "0", kSrcCamHelp),
    ROW(12, P(kTimeMode), "timemode", "Source mode", kTimeModes, "-1", kTimeModeHelp),
    ROW(7, P(kLimitSource), "limitsrc", "Limited source frames?", "", "0", kLimitSrcHelp),
    ROW(7, P(kHonorSource), "honorsrc", "Use Source Splines", "", "0", kHonorSrcHelp),
    ROW(7, P(kHonorView), "honorview", "Use Viewing Splines", "", "0", kHonorViewHelp),
    ROW(7, P(kHonorGarbage), "honorgarbage", "Use Garbage Splines", "", "0", kHonorGarbageHelp),
    ROW(1, P(kRemovalMeshes), "remmesh", "Remove", "", "",
        "The outlines of the comma-separated meshes listed here are used as viewing splines, i.e., replacements will "
        "only be done within these meshes. Use to replace simple objects within 3D solves."),
    ROW(1, P(kIgnoreMeshes), "ignmesh", "Ignore", "", "", kIgnoreHelp),
    ROW(7, P(kHonorIllum), "honorillum", "Compensate Illumination", "", "0", kIllumHelp),
    ROW(7, P(kPlayWhenDone), "playWhenDone", "Play when done", "", "1", kPlayHelp),
    BUTTON("runnow", "Run Now!", "8", kRunHelp),
};

// The viewing side of the job: where the images go, which frames are made and how the matte and
// sampling are done. Several parameters have a row here and in the main table, with different keys
// or labels in places, such as outtype here and outmode there for kOutputType.
const PhaseParamDesc kOutputTable[] = {
    ROW(13, phaseattr::kObject, "viewcam", "View cam(obj)", "both", "0", kViewCamHelp),
    ROW(16, P(kFileName), "fnm", "Output to:  ", "", "", "The movie file name or first sequence file name."),
    BUTTON("setfnm", "Set output file", "7", kSetFnmHelp),
    BUTTON("compress", "Set compression", "10", "Set the compression options for the selected file type"),
    ROW(12, P(kOutputType), "outtype", "Output type",
        "0=With alpha|1=Over background|3=UVmap distortion map|2=Texture map", "0",
        "Selects what type of output image is desired."),
    ROW(7, P(kLimitOutput), "limitout", "Limited output frames?", "", "0", kLimitOutHelp),
    BUTTON("setf0", "Set Start frame", "1",
           "Store the current frame# as the viewing starting frame. Right-click to go to this frame."),
    ROW(4, P(kOutStart), "vstart", "Start Frame", kFrames, "0",
        "Starting frame in the viewing shot, only used if the Limited output frames checkbox is turned ON."),
    ROW(4, P(kOutStop), "vstop", "End Frame", kFrames, "0",
        "Ending frame in the viewing shot, only used if the Limited output frames checkbox is turned ON."),
    BUTTON("setf1", "Set End frame", "2",
           "Store the current frame# as the viewing ending frame. Right-click to go to this frame."),
    ROW(3, P(kPullIn), "pullin", "Pull in", "0 200 0.1", "0", kPullInHelp),
    ROW(3, P(kPushOut), "pushout", "Push out", "0 10 0.1", "0", kPushOutHelp),
    ROW(2, P(kTextureWidth), "texwid", "Texture width", "64 65536", "2048",
        "Texture width (only) for UVMap texture map generation mode."),
    ROW(2, P(kTextureHeight), "texhei", "Texture height", "64 65536", "2048",
        "Texture height (only) for UVMap texture generation mode."),
    ROW(7, P(kClipUvMaps), "clipmap", "Clip UVmaps?", "", "1",
        "If set, UVMap outputs will be clipped to stay in the source image. If not set (requires a floating-point "
        "image type), UVMaps are allowed to retrieve pixels from off the source image."),
    ROW(12, P(kInterpolation), "interp", "Interpolation filter", "0=Bilinear|1=Lanczos-2|2=Lanczos-3|3=Mitchell-2", "1",
        "Interpolation method when sampling the source image."),
    ROW(12, P(kEdgeAntialias), "edgeaa", "Edge Antialiasing", "0=None|1=Low|2=Mid|3=High", "1",
        "This antialiasing setting mainly affects the quality and number of levels of the alpha channel at the edge "
        "of the mesh(es)."),
    BUTTON("lockpan", "Lock/unlock to this phase", "9",
           "Lock *this* panel to the currently-selected phase, so you can open multiple panels to different phases "
           "simultaneously. Or, unlock it if it is already locked."),
    BUTTON("duplicate", "Duplicate phase", "11",
           "Duplicate this phase to create a new ViewShift, then edit the NEW phase (even if the panel is locked). "
           "Don't forget to update the output file."),
    BUTTON("previous", "Previous phase", "12", "Go back to the previous ViewShift phase"),
};

// The source side of the job: which camera, frames and meshes pixels may come from. The start, end
// and mesh buttons are numbered 3 to 6, the same numbers that OnPanelCommand takes for their
// right-click action, so the two must change together.
const PhaseParamDesc kSourceTable[] = {
    ROW(13, P(kSourceCamera), "srccam", "Source cam(obj)", "both", "0", kSrcCamHelp),
    ROW(12, P(kTimeMode), "timemode", "Source mode", kTimeModes, "-1", kTimeModeHelp),
    ROW(7, P(kLimitSource), "limitsrc", "Limited source frames?", "", "0", kLimitSrcHelp),
    BUTTON("setf2", "Set Start frame", "3",
           "Store the current frame# as the source starting frame. Right-click to go to this frame."),
    ROW(4, P(kSrcStart), "sstart", "Start Frame", kFrames, "0",
        "Starting frame in the source shot, only used if the Limited source frames checkbox is turned ON."),
    ROW(4, P(kSrcStop), "sstop", "End Frame", kFrames, "0",
        "Ending frame in the source shot, only used if the Limited source frames checkbox is turned ON."),
    BUTTON("setf3", "Set End frame", "4",
           "Store the current frame# as the source ending frame. Right-click to go to this frame."),
    ROW(5, P(kDistance), "distance", "Distance", "-1.0e10 1.0e10 0.1", "0",
        "Leading(+) or following(-) distance for Distance mode. This can be animated!"),
    ROW(3, P(kFrameControl), "frame", "Frame control", "-1.0e10 1.0e10 1", "0",
        "Absolute source frame number or relative source frame offset for use in timing modes driven by these. This "
        "is an animated floating-point value that is rounded to the nearest integer for use. Frame zero is always the "
        "first frame!"),
    ROW(7, P(kHonorSource), "honorsrc", "Use Source Splines", "", "0", kHonorSrcHelp),
    ROW(7, P(kHonorView), "honorview", "Use Viewing Splines", "", "0", kHonorViewHelp),
    ROW(7, P(kHonorGarbage), "honorgarbage", "Use Garbage Splines", "", "0", kHonorGarbageHelp),
    ROW(1, P(kRemovalMeshes), "remmesh", "Removal meshes", "", "",
        "The outlines of the comma-separated meshes listed here are used as viewing splines, i.e., replacements will "
        "only be done within these meshes. Use to replace simple stationary objects within 3D solves. "),
    BUTTON("setf4", "Set removal meshes", "5",
           "Pushing this puts the names of selected meshes into the Removal meshes list. Right-click to show listed "
           "meshes."),
    ROW(1, P(kIgnoreMeshes), "ignmesh", "Ignore meshes", "", "", kIgnoreHelp),
    BUTTON("setf5", "Set ignore meshes", "6",
           "Pushing this puts the names of selected meshes into the Ignore meshes list. Right-click to show listed "
           "meshes."),
    ROW(7, P(kHonorIllum), "honorillum", "Compensate Illumination", "", "0", kIllumHelp),
    ROW(7, P(kPlayWhenDone), "playWhenDone", "Play when done", "", "1", kPlayHelp),
    BUTTON("delete", "Delete phase", "14", "Delete this ViewShift phase"),
    BUTTON("next", "Next phase", "13", "Go forward to the next ViewShift phase"),
    BUTTON("runnow", "Run Now!", "8", kRunHelp),
};

#undef BUTTON
#undef ROW

// The right-click commands: 1-4 go to a stored frame, 5 and 6 show the listed meshes.
enum Command { kViewStart = 1, kViewEnd, kSourceStart, kSourceEnd, kShowRemoval, kShowIgnore };

// The descriptor names just the main table; the rows of the other two are reached through the
// GetParamDesc override below.
const KindDesc kViewShiftKind{51, "ViewShift", "ViewShift",
                              "Run the ViewShifter to produce a new movie or image sequence", kMainTable};

// Holds the settings of a job and serves its panels; none of its methods makes an image.
class ViewShiftPhase : public KindOf<HandKindPhase, kViewShiftKind> {
public:
    using KindOf::KindOf;
    // Sets all 27 parameters, 0 to 26, the unused text included. UpgradeParams judges a node by
    // its parameter count, so a new setting must be given its value here as well as there.
    void InitParams() override {
        StartInit();
        // The active object serves as both viewing and source camera, and with time mode -1 (Same)
        // a new node starts from one shot for both roles until the user picks another source.
        const ObjIndex a(scene->activeObject);
        SetTargetObject(a);
        const int first = GetShotStartFrame(scene->activeShot), last = GetShotEndFrame(scene->activeShot);
        SetParamString(kFileName, "");
        SetParamInt(kLimitOutput, 0);
        // The range is filled in although its limit is off, so ticking the box later starts from
        // the whole shot rather than from an empty setting. The source range below gets the same
        // frames.
        SetParamInt(kOutStart, first);
        SetParamInt(kOutStop, last);
        SetParamInt(kOutputType, 0);
        SetParamString(kSpareText, "");
        SetParamInt(kTextureWidth, 2048);
        SetParamInt(kTextureHeight, 2048);
        SetParamInt(kClipUvMaps, 1);
        SetParamObject(kSourceCamera, a);
        SetParamInt(kTimeMode, -1);
        SetParamInt(kLimitSource, 0);
        SetParamInt(kSrcStart, first);
        SetParamInt(kSrcStop, last);
        // Keyed, unlike the settings around them, because the distance and the frame control may
        // change over the shot.
        SetParamKeyed(kDistance, 0.0);
        SetParamKeyed(kFrameControl, 0.0);
        for (int i : {kHonorSource, kHonorView, kHonorGarbage}) SetParamInt(i, 0);
        SetParamString(kRemovalMeshes, "");
        SetParamString(kIgnoreMeshes, "");
        SetParamInt(kInterpolation, 1);
        SetParamInt(kEdgeAntialias, 1);
        SetParamDouble(kPullIn, 0.0);
        SetParamDouble(kPushOut, 0.0);
        SetParamInt(kPlayWhenDone, 1);
        SetParamInt(kHonorIllum, 0);
    }
    bool UpgradeParams() override {
        // A node from before the illumination setting has 26 parameters, and 26 > 26 is false, so
        // it goes on to get the new one, switched off. A current node has 27 and is left alone,
        // which also preserves the user's choice.
        if (ParamCount() > kHonorIllum) return false;
        SetParamInt(kHonorIllum, 0);
        return true;
    }
    // The job runs only when the user starts it, never as a step of the pipeline.
    bool Execute() override { return false; }
    void OnButton(int) override {}
    // The numbers 1 to 6 match those of the Set buttons in the detail tables: 3 is Set Start frame
    // in the source table and goes to kSrcStart here. A jump uses the stored frame whether or not
    // its limit box is ticked.
    void OnPanelCommand(int command) override {
        switch (command) {
        case kViewStart: scene->SetCurrentFrame(GetParamInt(kOutStart)); break;
        case kViewEnd: scene->SetCurrentFrame(GetParamInt(kOutStop)); break;
        case kSourceStart: scene->SetCurrentFrame(GetParamInt(kSrcStart)); break;
        case kSourceEnd: scene->SetCurrentFrame(GetParamInt(kSrcStop)); break;
        case kShowRemoval: ShowMeshes(kRemovalMeshes, "Show removal meshes"); break;
        case kShowIgnore: ShowMeshes(kIgnoreMeshes, "Show ignore meshes"); break;
        // Other button numbers, such as 7 or 8, have no right-click action.
        default: break;
        }
    }
    // Looks in the main table first, through the base class, then in the two detail tables; the
    // first match wins. kOutputType has rows in two tables and gets the main one, kTextureWidth is
    // found in the output table and kSrcStart in the source table. kSpareText has a row in none,
    // so the answer is false.
    bool GetParamDesc(int i, PhaseParamDesc& out, int variant) override {
        if (HandKindPhase::GetParamDesc(i, out, variant)) return true;
        // The comma expression in each loop copies the row into out and then yields true. variant
        // plays no part in these two tables.
        for (const PhaseParamDesc& r : kOutputTable)
            if (r.attribute == P(i)) return out = r, true;
        for (const PhaseParamDesc& r : kSourceTable)
            if (r.attribute == P(i)) return out = r, true;
        return false;
    }

private:
    // Selects exactly the meshes whose names are in the comma-separated parameter and drops any
    // earlier selection. A listed name that no mesh has is passed over, and meshes sharing a
    // listed name are all selected.
    void ShowMeshes(int param, const char* undoName) {
        StrBuf list, name;
        GetParamString(param, list);
        MeshAccess meshes(*scene);
        // Begin comes before the clearing, so the lost selection and the new one form a single
        // undoable change.
        scene->Begin();
        meshes.ClearSelection();
        for (int m = 0; m < meshes.Count(); ++m) {
            meshes.GetName(m, name);
            if (NameInCommaList(name.CStr(), list.CStr())) meshes.SelectMesh(m);
        }
        scene->Accept(undoName);
    }
};

}  // namespace

// The kind number 51 comes in through the descriptor of ViewShiftPhase, so it is written in one
// place.
Phase* MakeViewShiftPhase(int kind, QuaI* scene, int row) { return MakeKindOf<ViewShiftPhase>(kind, scene, row); }
