// The placement kinds measure through this phase's own answers and hand one rigid transform to
// the propagation, which writes through this phase's setters; the scene is never touched.
#include "phases/placementphases.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "phases/coordphase.h"
#include "phases/kinddesc.h"
#include "scene/axes.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

// The three position ranges share the same first three numbers. kPosUp and kPosDown add a fourth
// whose sign is the only difference between them, and they go to the row shown as Z. The rows
// shown as X and Y use this plain form in every variant.
constexpr const char* kPosRange = "-1.0e10 1.0e10 0.1";
constexpr const char* kPosUp = "-1.0e10 1.0e10 0.1 1.0";
constexpr const char* kPosDown = "-1.0e10 1.0e10 0.1 -1.0";
constexpr const char* kAngleRange = "-1000000 1000000 1.0";
// InitParams writes this text and WritePair falls back to it. Because both use the same constant,
// the comparison in WritePair finds no change on a fresh phase and leaves the parameter alone.
constexpr const char* kNoTrackers = "(no trackers)";
constexpr const char* kFlashHelp = "Flash the stored trackers in the scene so you can identify them";
constexpr const char* kSelectHelp = "Select the stored trackers in the scene so you can identify them";

// The axis variants: 0 shows the internal axes, 1 and 2 the internal Y and Z exchanged, 1 with
// the shown Z negated. One static table per variant, so concurrent queries share nothing that
// changes.
int Variant(int v) { return v == 1 || v == 2 ? v : 0; }

namespace slide {
// These values are the parameter indices that Execute and the setters use, and they refer to
// internal axes. Which label edits kY or kZ is decided by the table variant, so code outside the
// tables must not assume that the row labelled Y edits kY.
enum Param { kX, kY, kZ, kNames };
constexpr const char* kSlideGroup = "Slide Into Position Phase";
// Builds one complete table for an axis variant. Only the parameter and key of the Y and Z rows
// and the range of the Z row vary. Labels and help text stay fixed, so the user sees X, Y, Z in
// that order whichever internal parameter lies behind each row. A parameter and its key must be
// passed as a matching pair, since the key names the internal axis and not the label.
#define SLIDE_TABLE(yAttr, yKey, zAttr, zKey, zRange)                                                \
    {                                                                                                \
        {0, 15, 14, -2, P(kNames), -1, "", "", "", "", "", kSlideGroup},                             \
            {0,                                                                                      \
             10,                                                                                     \
             -1,                                                                                     \
             -1,                                                                                     \
             -1,                                                                                     \
             -1,                                                                                     \
             "store",                                                                                \
             "Store trackers",                                                                       \
             "0",                                                                                    \
             "",                                                                                     \
             "Store the currently-selected trackers to be slid into position",                       \
             kSlideGroup},                                                                           \
            {0, 10, -1, -1, -1, -1, "flash", "Flash trackers", "1", "", kFlashHelp, kSlideGroup},    \
            {0, 10, -1, -1, -1, -1, "select", "Select trackers", "2", "", kSelectHelp, kSlideGroup}, \
            {0,                                                                                      \
             5,                                                                                      \
             14,                                                                                     \
             -2,                                                                                     \
             P(kX),                                                                                  \
             -1,                                                                                     \
             "xpos",                                                                                 \
             "Wanted X",                                                                             \
             kPosRange,                                                                              \
             "0",                                                                                    \
             "X coordinate where the trackers are placed",                                           \
             kSlideGroup},                                                                           \
            {0,                                                                                      \
             5,                                                                                      \
             14,                                                                                     \
             -2,                                                                                     \
             yAttr,                                                                                  \
             -1,                                                                                     \
             yKey,                                                                                   \
             "Wanted Y",                                                                             \
             kPosRange,                                                                              \
             "0",                                                                                    \
             "Y coordinate where the trackers are placed",                                           \
             kSlideGroup},                                                                           \
            {0,                                                                                      \
             5,                                                                                      \
             14,                                                                                     \
             -2,                                                                                     \
             zAttr,                                                                                  \
             -1,                                                                                     \
             zKey,                                                                                   \
             "Wanted Z",                                                                             \
             zRange,                                                                                 \
             "0",                                                                                    \
             "Z coordinate where the trackers are placed",                                           \
             kSlideGroup},                                                                           \
    }
// Indexed by the result of Variant(). In rows 1 and 2 the line labelled "Wanted Y" edits kZ under
// "zpos", and "Wanted Z" edits kY under "ypos". Row 1 alone uses kPosDown, because it is the
// variant whose shown Z is negated. The bound of 7 must match the macro: the names line, three
// buttons and three coordinates.
const PhaseParamDesc kSlideTables[3][7] = {
    SLIDE_TABLE(P(kY), "ypos", P(kZ), "zpos", kPosUp),
    SLIDE_TABLE(P(kZ), "zpos", P(kY), "ypos", kPosDown),
    SLIDE_TABLE(P(kZ), "zpos", P(kY), "ypos", kPosUp),
};
#undef SLIDE_TABLE
// The descriptor carries the table for variant 0. SlidePosnPhase overrides GetParamTable to serve
// the other variants, so a change to the rows belongs in the macro, where all three tables pick it
// up.
const KindDesc kDesc{40, "Slide Into Position", "Coordinates",
                     "Slide the scene so tracker(s) are at a specific location. If no stored trackers, slide by the "
                     "given XYZ.",
                     kSlideTables[0]};
}  // namespace slide

namespace heading {
// The enum order sets the parameter indices and is independent of the order of the rows in the
// table, which shows Reverse ahead of Heading. Rows can be moved freely, but renumbering the enum
// changes which slot each value is stored in.
enum Param { kHeading, kReverse, kNames };
constexpr const char* kHeadingGroup = "Set Heading of Trackers Phase";
// The buttons carry "0", "1" and "2" where value rows carry a range, and these are the ids that
// OnButton tests. A new button needs a number of its own here and a matching branch there. Heading
// does not depend on how Y and Z are shown, so one table serves every variant.
const PhaseParamDesc kHeadingTable[] = {
    {0, 15, 14, -2, P(kNames), -1, "", "", "", "", "", kHeadingGroup},
    {0, 10, -1, -1, -1, -1, "store", "Store trackers", "0", "",
     "Store the currently-selected trackers whose heading is to be set", kHeadingGroup},
    {0, 10, -1, -1, -1, -1, "flash", "Flash trackers", "1", "", kFlashHelp, kHeadingGroup},
    {0, 10, -1, -1, -1, -1, "select", "Select trackers", "2", "", kSelectHelp, kHeadingGroup},
    {0, 7, 14, -2, P(kReverse), -1, "flip", "Reverse", "", "0",
     "Normally, go from first tracker to second. If checked, go from the second to the first.", kHeadingGroup},
    {0, 6, 14, -2, P(kHeading), -1, "heading", "Heading", "-720 720 1.00", "0",
     "Desired heading of the line between the trackers on the ground plane, in degrees where 0 is parallel to the X "
     "axis",
     kHeadingGroup},
};
const KindDesc kDesc{41, "Set Heading", "Coordinates",
                     "Set 'heading' of two trackers --- their relative orientation on the ground plane.",
                     kHeadingTable};
}  // namespace heading

namespace horizon {
// As with the other kinds, these are storage indices and not display order: the table shows the
// point-at row before roll and pitch, though kPointAt comes after both here.
enum Param { kFrame, kRollAdjust, kPitchAdjust, kPointAt, kNames };
constexpr const char* kHorizonGroup = "Set Horizon Phase";
// "Set frame" has id 3 although it is listed before the store button, so that ids 0 to 2 mean
// store, flash and select in each of the three kinds that keep trackers. OnButton matches on the
// id and not on the position of the row.
const PhaseParamDesc kHorizonTable[] = {
    {0, 15, 14, -2, P(kNames), -1, "", "", "", "", "", kHorizonGroup},
    {0, 4, 14, -2, P(kFrame), -1, "frame", "Frame", "0 2000000000", "0", "Frame number on which to set the horizon",
     kHorizonGroup},
    {0, 10, -1, -1, -1, -1, "setf", "Set frame", "3", "", "Set the frame to the current frame#", kHorizonGroup},
    {0, 10, -1, -1, -1, -1, "store", "Store trackers", "0", "",
     "Store the (two) currently-selected trackers to use to set the horizon", kHorizonGroup},
    {0, 10, -1, -1, -1, -1, "flash", "Flash trackers", "1", "", kFlashHelp, kHorizonGroup},
    {0, 10, -1, -1, -1, -1, "select", "Select trackers", "2", "", kSelectHelp, kHorizonGroup},
    {0, 3, 14, -2, P(kPointAt), -1, "pointAt", "Dir. Adjust", "-10 10 0.01", "0.5",
     "Point at left tracker(0) or right tracker(1), or in between (0.5 etc)", kHorizonGroup},
    {0, 6, 14, -2, P(kRollAdjust), -1, "rollAdj", "Roll Adjust", "-85 85 0.01", "0",
     "Adjustment angle applied to the camera roll", kHorizonGroup},
    {0, 6, 14, -2, P(kPitchAdjust), -1, "pitchAdj", "Pitch Adjust", "-85 85 0.01", "0",
     "Adjustment angle applied to the camera pitch", kHorizonGroup},
};
const KindDesc kDesc{42, "Set Horizon", "Coordinates",
                     "Set horizon from two trackers --- their relative orientation on the ground plane.",
                     kHorizonTable};
}  // namespace horizon

namespace xform {
// Parameter 0 is not used.
enum Param { kX = 1, kY, kZ, kTilt, kPan, kRoll, kScale, kAround };
constexpr const char* kXformGroup = "Transform Scene Phase";
// Works like the slide macro: Y and Z trade parameter, key and range while the labels stay put.
// The last two rows share kAround and the key "around". They are the two choices of one setting,
// the first standing for 0 and the second for 1, and Execute tests for 1.
#define XFORM_TABLE(yAttr, yKey, zAttr, zKey, zRange)                 \
    {                                                                 \
        {0,                                                           \
         13,                                                          \
         14,                                                          \
         -2,                                                          \
         phaseattr::kObject,                                          \
         -1,                                                          \
         "object",                                                    \
         "Object",                                                    \
         "both",                                                      \
         "0",                                                         \
         "Transform this object, its children, and opposite stereo.", \
         kXformGroup},                                                \
            {0,                                                       \
             5,                                                       \
             14,                                                      \
             -2,                                                      \
             P(kX),                                                   \
             -1,                                                      \
             "xpos",                                                  \
             "X Position",                                            \
             kPosRange,                                               \
             "0",                                                     \
             "X position to be stored on the selected frame",         \
             kXformGroup},                                            \
            {0,                                                       \
             5,                                                       \
             14,                                                      \
             -2,                                                      \
             yAttr,                                                   \
             -1,                                                      \
             yKey,                                                    \
             "Y Position",                                            \
             kPosRange,                                               \
             "0",                                                     \
             "Y position to be stored on the selected frame",         \
             kXformGroup},                                            \
            {0,                                                       \
             5,                                                       \
             14,                                                      \
             -2,                                                      \
             zAttr,                                                   \
             -1,                                                      \
             zKey,                                                    \
             "Z Position",                                            \
             zRange,                                                  \
             "0",                                                     \
             "Z position to be stored on the selected frame",         \
             kXformGroup},                                            \
            {0,                                                       \
             6,                                                       \
             14,                                                      \
             -2,                                                      \
             P(kPan),                                                 \
             -1,                                                      \
             "pan",                                                   \
             "Pan angle",                                             \
             kAngleRange,                                             \
             "0",                                                     \
             "Pan rotation to be stored on the selected frame",       \
             kXformGroup},                                            \
            {0,                                                       \
             6,                                                       \
             14,                                                      \
             -2,                                                      \
             P(kTilt),                                                \
             -1,                                                      \
             "tilt",                                                  \
             "Tilt angle",                                            \
             kAngleRange,                                             \
             "0",                                                     \
             "Tilt rotation to be stored on the selected frame",      \
             kXformGroup},                                            \
            {0,                                                       \
             6,                                                       \
             14,                                                      \
             -2,                                                      \
             P(kRoll),                                                \
             -1,                                                      \
             "roll",                                                  \
             "Roll angle",                                            \
             kAngleRange,                                             \
             "0",                                                     \
             "Roll rotation to be stored on the selected frame",      \
             kXformGroup},                                            \
            {0,                                                       \
             3,                                                       \
             14,                                                      \
             -2,                                                      \
             P(kScale),                                               \
             -1,                                                      \
             "scale",                                                 \
             "Scaling",                                               \
             "1.0e-6 1000000 0.1",                                    \
             "1",                                                     \
             "Scaling factor to be multiplied into the entire scene", \
             kXformGroup},                                            \
            {0,                                                       \
             8,                                                       \
             14,                                                      \
             -2,                                                      \
             P(kAround),                                              \
             -1,                                                      \
             "around",                                                \
             "Rotate then offset",                                    \
             "0",                                                     \
             "0",                                                     \
             "First rotate, then offset by the position.",            \
             kXformGroup},                                            \
            {0,                                                       \
             9,                                                       \
             14,                                                      \
             -2,                                                      \
             P(kAround),                                              \
             -1,                                                      \
             "around",                                                \
             "Rotate around position",                                \
             "1",                                                     \
             "1",                                                     \
             "Rotate around the given position.",                     \
             kXformGroup},                                            \
    }
// The bound of 10 must match the macro: the object, three positions, three angles, the scale and
// the two choices for kAround. The angle rows are identical in all three variants, since only the
// positions take part in the Y and Z exchange.
const PhaseParamDesc kXformTables[3][10] = {
    XFORM_TABLE(P(kY), "ypos", P(kZ), "zpos", kPosUp),
    XFORM_TABLE(P(kZ), "zpos", P(kY), "ypos", kPosDown),
    XFORM_TABLE(P(kZ), "zpos", P(kY), "ypos", kPosUp),
};
#undef XFORM_TABLE
// Holds variant 0, as the slide descriptor does. TransformScenePhase overrides GetParamTable to
// return the table for the variant asked for.
const KindDesc kDesc{50, "Transform Scene", "Edit",
                     "Transform the camera/object by given values. Doesn't affect meshes or tracker distance "
                     "constraint values.",
                     kXformTables[0]};
}  // namespace xform

// Shared base of the four kinds. It adds the handling of an ordered tracker pair, which the
// heading and horizon kinds use. The slide and transform kinds derive from it without calling
// those helpers.
class PlacementPhase : public CoordKindPhase {
public:
    using CoordKindPhase::CoordKindPhase;

protected:
    // "first>second" (second>first when reversed) with exactly two stored, else "(no trackers)".
    void WritePair(int textParam, bool reversed) {
        // The text is built completely before it is compared with the stored value. With trackers
        // A and B stored it reads "A>B", or "B>A" when reversed. Any count other than two gives
        // the fallback text, even when one tracker or several are stored.
        StrBuf text;
        if (TrackerSetCount() == 2)
            StoredNames(text, ">", reversed);
        else
            text.AssignC(kNoTrackers);
        // The parameter is written only when the text differs. ValidateParams calls this method,
        // so without the comparison each validation would set a parameter even when nothing had
        // changed.
        StrBuf now;
        GetParamString(textParam, now);
        if (std::string_view(now.CStr()) != text.CStr()) SetParamString(textParam, text.CStr());
    }
    // Exactly two stored trackers that exist, differ and are solved, in stored order.
    bool SolvedPair(int& a, int& b) {
        // Both outputs are assigned before the checks, so they hold whatever Stored returned even
        // when the result is false, and callers must not use them then. The negative tests come
        // first so that a missing tracker is never passed to GetSolveStatus. The count is not
        // tested here: callers check that exactly two are stored before they call.
        a = Stored(0), b = Stored(1);
        return a >= 0 && b >= 0 && a != b && GetSolveStatus(a) == 1 && GetSolveStatus(b) == 1;
    }
};

// Moves an object so that the average position of its stored, solved trackers lands on the wanted
// point. It is a pure translation: neither orientation nor scale changes.
class SlidePosnPhase : public KindOf<PlacementPhase, slide::kDesc> {
public:
    using enum slide::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        // All three coordinates start at zero, so running the phase unedited brings the mean of
        // the stored trackers to the origin.
        for (int i : {kX, kY, kZ}) SetParamDouble(i, 0.0);
        SetParamString(kNames, kNoTrackers);
    }
    // The variant passes through Variant() before it is used as an index, so an unknown number
    // selects table 0 and cannot run past the three tables.
    int GetParamTable(const PhaseParamDesc*& rows, int variant) override {
        return TableRows(slide::kSlideTables[Variant(variant)], rows);
    }
    void OnButton(int id) override {
        if (id == 0) {
            // The selection is counted before the store and captured by value, so the label
            // describes the selection that the button acted on. Three selected trackers give "3
            // trackers". The pair kinds pass a required count of 2 to StoreSelected; here it is
            // -1, because Execute averages however many are stored.
            const int n = scene->Trackers().GetSelectedCount();
            StoreSelected(-1, "", "Store the selected trackers", [this, n] {
                StrBuf text;
                text.Format("%d trackers", n);
                SetParamString(kNames, text.CStr());
            });
        }
        if (id == 1) FlashStored();
        if (id == 2) SelectStored("Select the stored trackers");
    }
    // The stored trackers' mean is what is slid: without stored trackers there is nothing to
    // measure, and the phase refuses rather than slide by the typed values.
    bool Execute() override {
        // The running sum must start at zero, which this relies on Vec3's default construction to
        // provide.
        Vec3 sum;
        int solved = 0;
        ObjIndex target;
        bool oneObject = true;
        for (int k = 0; k < TrackerSetCount(); ++k) {
            const int t = Stored(k);
            // Stored trackers that are missing or not solved are skipped and do not fail the
            // phase. The mean covers the remaining ones only, so solving another stored tracker
            // later can change where the object ends up.
            if (t < 0 || GetSolveStatus(t) != 1) continue;
            Vec3 p;
            sum += GetSolvedPos(p, t);
            ObjIndex obj;
            TrackerObject(obj, t);
            // The post-increment makes the first usable tracker set the target object, and later
            // ones are compared with it by row. A tracker that was skipped above takes no part, so
            // an unsolved tracker on another object does not cause a refusal.
            if (solved++ == 0)
                target = obj;
            else if (obj.row != target.row)
                oneObject = false;
        }
        // This test has to precede the division by solved below. It covers both an empty store and
        // a store in which no tracker is solved.
        if (solved == 0) return Refuse("No solved trackers to work from");
        if (!oneObject) return Refuse("Trackers must be on the same object");
        const Vec3 m = sum * (1.0 / solved);
        Xform34 x;
        // The offset is the wanted point minus the mean. With a mean of (2, 4, 6) and a wanted
        // point of (10, 0, 0) the translation is (8, -4, -6). Only row 3 is set, so the rotation
        // rows must already be the identity in a new Xform34. No axis exchange is needed here,
        // because the tables store the typed values under internal axes.
        x.SetRow(3, GetParamDouble(kX) - m.x, GetParamDouble(kY) - m.y, GetParamDouble(kZ) - m.z);
        return ApplyTransform(target, 1.0, x);
    }
};

// Turns an object about the vertical axis until the line between two stored trackers has the
// wanted direction on the ground plane. The midpoint of the two stays where it is and no height
// changes.
class SetTkHeadingPhase : public KindOf<PlacementPhase, heading::kDesc> {
public:
    using enum heading::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetParamDouble(kHeading, 0.0);
        SetParamInt(kReverse, 0);
        SetParamString(kNames, kNoTrackers);
    }
    // Rebuilds the label from the Reverse flag, so that ticking the box turns "A>B" into "B>A"
    // without storing the trackers again. Execute swaps on the same flag, which keeps the label in
    // step with the direction used.
    void ValidateParams() override { WritePair(kNames, GetParamInt(kReverse) != 0); }
    void OnButton(int id) override {
        // The label is written from the callback given to StoreSelected, since WritePair reads the
        // stored set and not the current selection.
        if (id == 0)
            StoreSelected(2, "There must be exactly two trackers selected on the active object, nothing stored ",
                          "Store the selected trackers", [this] { WritePair(kNames, GetParamInt(kReverse) != 0); });
        if (id == 1) FlashStored();
        if (id == 2) SelectStored("Select the stored trackers");
    }
    bool Execute() override {
        if (TrackerSetCount() != 2) return Refuse("Need exactly two trackers to work from");
        int from = -1, to = -1;
        if (!SolvedPair(from, to)) return Refuse("Need exactly two solved trackers to work from");
        // Swapping the ends turns the measured direction by half a turn, so the same heading value
        // leaves the object facing the opposite way. It is done before the objects and positions
        // are fetched, so everything below can treat from as the start of the line.
        if (GetParamInt(kReverse) != 0) std::swap(from, to);
        ObjIndex of, ot;
        TrackerObject(of, from);
        TrackerObject(ot, to);
        if (of.row != ot.row) return Refuse("Trackers must be on the same camera/object");
        // The heading is measured from the two solved positions themselves, so both must be
        // regular trackers. One Far tracker is enough to refuse.
        if (GetSolvedFar(from) || GetSolvedFar(to)) return Refuse("Both must be solved as regular, not Far, trackers.");
        Vec3 a, b;
        GetSolvedPos(a, from);
        GetSolvedPos(b, to);
        // Only x and y are compared, because the heading lies on the ground plane. Two trackers
        // directly above one another have no direction there and are refused as well, even though
        // their heights differ.
        if (a.x == b.x && a.y == b.y) return Refuse("Trackers are at the same location");
        // The rotation is the wanted heading minus the present one. atan2 returns radians, so the
        // parameter has to be in radians at this point, although its row describes it to the user
        // in degrees. For trackers at (0, 0) and (0, 2) and a wanted heading of 0, the present
        // heading is a quarter turn and theta is minus a quarter turn.
        const double theta = GetParamDouble(kHeading) - std::atan2(b.y - a.y, b.x - a.x);
        const double c = std::cos(theta), s = std::sin(theta);
        Xform34 x;
        // The rows are the images of the X, Y and Z axes, so X goes to (c, s, 0) and a positive
        // theta turns X towards Y. Row 2 leaves Z alone, which is why heights are kept. Swapping
        // the signs of the two s terms would turn the object the wrong way.
        x.SetRow(0, c, s, 0.0).SetRow(1, -s, c, 0.0).SetRow(2, 0.0, 0.0, 1.0);
        const Vec3 mid = (a + b) * 0.5;
        // This translation makes mid map to itself. Continuing the example, mid is (0, 1, 0) and
        // turns to (1, 0, 0), so row 3 is (-1, 1, 0). The trackers then land on (-1, 1) and (1,
        // 1), a line along positive X with the same midpoint.
        x.SetRow(3, mid - x.MapDir(mid));
        return ApplyTransform(of, 1.0, x);
    }
};

// Uses two trackers seen from the camera at one frame to define a level plane through the camera,
// then rotates about the camera position so that this plane becomes horizontal. The direction
// chosen between the trackers ends up along positive Y when both adjustments are zero.
class SetHorizonPhase : public KindOf<PlacementPhase, horizon::kDesc> {
public:
    using enum horizon::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        // The frame matters because the camera position, from which both directions are measured,
        // is taken at that frame. The current frame is a starting value and is not followed
        // afterwards; the "Set frame" button stores it again.
        SetParamInt(kFrame, scene->currentFrame);
        SetParamDouble(kRollAdjust, 0.0);
        SetParamDouble(kPitchAdjust, 0.0);
        SetParamDouble(kPointAt, 0.5);
        SetParamString(kNames, kNoTrackers);
    }
    void OnButton(int id) override {
        // The pair is labelled in stored order and has no reverse option, because Execute works
        // out for itself which tracker is on the left.
        if (id == 0)
            StoreSelected(2, "There must be exactly two trackers selected on the active camera, nothing stored.",
                          "Store the selected trackers", [this] { WritePair(kNames, false); });
        if (id == 1) FlashStored();
        if (id == 2) SelectStored("Select the stored trackers");
        if (id == 3) StoreCurrentFrame(kFrame);
    }
    bool Execute() override {
        if (TrackerSetCount() != 2) return Refuse("Need exactly two trackers work from");
        int ta = -1, tb = -1;
        // A count of two is not enough: this also refuses when the two entries are the same
        // tracker, or when either is missing or unsolved.
        if (!SolvedPair(ta, tb)) return Refuse("Need exactly two solved trackers work from");
        ObjIndex oa, ob;
        TrackerObject(oa, ta);
        TrackerObject(ob, tb);
        // The measurement is made from a viewpoint and the result is applied to that same object,
        // so sharing a moving object is not sufficient; it must be a camera.
        if (oa.row != ob.row || !IsCamera(oa)) return Refuse("Trackers must be on the same *camera*");
        const int f = GetParamInt(kFrame);
        Vec3 A, B;
        GetSolvedWorldPos(ta, f, A);
        GetSolvedWorldPos(tb, f, B);
        if (Vec3::Equal(A, B)) return Refuse("Trackers are at the same location");
        Xform34 pose;
        GetXformAtMode2(pose, oa, f);
        // Only the position is taken from the camera's pose. Its present orientation does not
        // enter the calculation, so the transform levels the view derived from the trackers and
        // carries the actual camera along with it.
        const Vec3 P = pose.Translation();
        // Normalizing removes the distances, so only the directions from the camera count. Moving
        // a tracker along its line of sight leaves the result unchanged.
        const Vec3 dA = Vec3::Unit(A - P), dB = Vec3::Unit(B - P);
        Vec3 n = Vec3::Unit(Vec3::Cross(dB, dA)), L = dA, Rt = dB;
        // The normal serves as the up direction, so it must not point below the ground plane.
        // Flipping it and exchanging L and Rt have to go together: that keeps L on the left and Rt
        // on the right as seen with n up, whichever tracker was stored first. When n.z is exactly
        // zero the stored order stands.
        if (n.z < 0.0) n = -n, L = dB, Rt = dA;
        // With L as forward and n as up, Q is the direction to the right. L, Q and n are
        // perpendicular unit vectors, so L and Q can serve as the axes for angles in the plane.
        const Vec3 Q = Vec3::Cross(L, n);
        // The angle from L round to Rt, measured towards Q. For L = (-0.6, 0.8, 0) and Rt = (0.6,
        // 0.8, 0), n is (0, 0, 1) and Q is (0.8, 0.6, 0), so theta is atan2(0.96, 0.28), about
        // 73.7 degrees.
        const double theta = std::atan2(Vec3::Dot(Q, Rt), Vec3::Dot(L, Rt));
        // This comes to kPointAt times theta: 0 gives the left tracker, 1 the right one and 0.5
        // halfway between, about 36.9 degrees in the example. Values outside 0 to 1 are not
        // clamped and point beyond the trackers.
        const double phi = (GetParamDouble(kPointAt) - 0.5) * theta + 0.5 * theta;
        const double c = std::cos(phi), s = std::sin(phi);
        Xform34 m0;
        // The rows are the view's right, up and backward axes and its position; the forward
        // direction is Q * s + L * c, negated because the view looks along its own negative Z. In
        // the example c is 0.8 and s is 0.6, so forward is (0, 1, 0) and right is (1, 0, 0), which
        // already matches the level pose below.
        m0.SetRow(0, Q * c - L * s).SetRow(1, n).SetRow(2, -(Q * s + L * c)).SetRow(3, P);
        // Roll about Z and pitch about X are composed ahead of m0, so they act in the view's own
        // axes, roll first. The composition order matters, as the two rotations do not commute.
        const Xform34 m2 = Xform34::RotationZ(GetParamDouble(kRollAdjust))
                               .Compose(Xform34::RotationX(GetParamDouble(kPitchAdjust)).Compose(m0));
        Xform34 level;
        // The pose that the derived view is moved to: right along X, up along Z, and backward
        // along negative Y, hence looking along positive Y. It shares the position P with m0, so
        // undoing m2 and then applying this pose leaves the camera where it is and changes only
        // directions.
        level.SetRow(0, 1.0, 0.0, 0.0).SetRow(1, 0.0, 0.0, 1.0).SetRow(2, 0.0, -1.0, 0.0).SetRow(3, P);
        // Trackers in line with the camera leave no plane to level: m0, and so the result, is
        // singular and is refused.
        return ApplyTransform(oa, 1.0, m2.Inverse().Compose(level));
    }
};

// Builds a transform from typed position, angles and scale and applies it to the chosen object. No
// trackers are involved, and the position has two meanings depending on kAround.
class TransformScenePhase : public KindOf<PlacementPhase, xform::kDesc> {
public:
    using enum xform::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit();
        SetTargetObject(ObjIndex(scene->activeObject));
        // The loop relies on kX to kRoll being consecutive in the enum. A parameter inserted among
        // them would be reset to zero too, and one that needs another default has to go after
        // kRoll, as kScale does.
        for (int i = kX; i <= kRoll; ++i) SetParamDouble(i, 0.0);
        SetParamDouble(kScale, 1.0);
        // Rotating around the position is the default. In that mode the position is a pivot and
        // not an offset, so with all angles at zero a typed position moves nothing.
        SetParamInt(kAround, 1);
    }
    int GetParamTable(const PhaseParamDesc*& rows, int variant) override {
        return TableRows(xform::kXformTables[Variant(variant)], rows);
    }
    bool Execute() override {
        ObjIndex obj;
        // A negative row means that there is no target object, so this refuses before any
        // transform is built.
        if (GetTargetObject(obj).row < 0) return Refuse("No camera/object to scale");
        // In the internal axes the angles are (tilt, pan, roll): roll first, then tilt, then pan.
        const Vec3 t{GetParamDouble(kX), GetParamDouble(kY), GetParamDouble(kZ)};
        Xform34 x;
        // At this point row 3 of x holds t as a plain offset, which is the final form for "Rotate
        // then offset". The scale is not part of x; it is handed to ApplyTransform separately.
        AxesConverter(*scene, 0, 0)
            .PoseFromValues(x, t, {GetParamDouble(kTilt), GetParamDouble(kPan), GetParamDouble(kRoll)});
        // Replaces the offset so that t maps to itself and acts as the pivot. For t = (1, 0, 0)
        // and a half turn about Z, MapDir gives (-1, 0, 0) and row 3 becomes (2, 0, 0), which
        // brings the turned point back to (1, 0, 0). MapDir uses only the rotation, so reading x
        // while setting its row 3 is no problem.
        if (GetParamInt(kAround) == 1) x.SetRow(3, t - x.MapDir(t));
        return ApplyTransform(obj, GetParamDouble(kScale), x);
    }
};

}  // namespace

// The kind number is matched against the classes listed here, whose descriptors hold 40, 41, 42
// and 50. A new placement kind needs a descriptor with a number of its own and an entry in this
// list before it can be created.
Phase* MakePlacementPhase(int kind, QuaI* scene, int row) {
    return MakeKindOf<SlidePosnPhase, SetTkHeadingPhase, SetHorizonPhase, TransformScenePhase>(kind, scene, row);
}
