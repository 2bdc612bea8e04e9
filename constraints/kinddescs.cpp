// The sixteen kind descriptions in the alphabetical order of the table.
#include <cmath>
#include <cstring>

#include "constraints/advcnsdescription.h"
#include "constraints/childkinds.h"
#include "constraints/kindnames.h"
#include "constraints/meshlinks.h"
#include "constraints/shapevectors.h"
#include "constraints/tracekinds.h"
#include "scene/advcnsaccess.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

// The values a kind's description answers from a row of the kind table.
struct KindValues {
    // These texts are handed out as plain C strings. An empty trackersTip or childrenTip marks a
    // kind that takes no members of that sort, and the matching minimum and maximum are then 0.
    const char* name;
    const char* description;
    const char* trackersTip;
    const char* childrenTip;
    // Both ends count list entries, placeholders included. kMany as the maximum leaves the list
    // open-ended.
    int minTrackers, maxTrackers;
    int far;  // the code of every member
    int minChildren, maxChildren;
    unsigned acceptedShapes;  // bit k: child shape kind k; 0: the base answer
    // What the constraint looks like to a parent that has it as a child: AcceptsChildShape tests
    // this code against the parent's mask, and IntersectsPtDesc::Validate sorts children by it.
    int shapeKind;
    int flagA, flagB;
};

// Packs up to four shape kinds into a mask for acceptedShapes. Negative arguments are skipped,
// which is how the unused defaults drop out. Kinds must stay below 32 to fit the shift. For
// example, Bits(1, 3) sets bits 1 and 3 and gives 10. One real kind is enough to make the mask
// nonzero, so it can't be taken for the 0 that means the base answer.
constexpr unsigned Bits(int a, int b = -1, int c = -1, int d = -1) {
    unsigned m = 0;
    for (int k : {a, b, c, d})
        if (k >= 0) m |= 1u << k;
    return m;
}

constexpr int kMany = kNoUpperBound;
constexpr int kNotFar = farcode::kNotFar;
constexpr int kFar = farcode::kFar;
constexpr int kUndef = farcode::kUndefined;
using namespace cnsshape;

// Answers the fixed questions about a kind from its row, so that a derived class overrides just
// what a row can't express: its own validation, initial node values and the residual text of a
// tracker.
class TabledDesc : public AdvCnsDescription {
public:
    explicit constexpr TabledDesc(const KindValues& v) : v_(v) {}
    const char* KindName() const override { return v_.name; }
    void DescriptionText(StrBuf& out) const override { out.AssignC(v_.description); }
    int FlagA() const override { return v_.flagA; }
    int FlagB() const override { return v_.flagB; }
    int MinTrackers() const override { return v_.minTrackers; }
    int MaxTrackers() const override { return v_.maxTrackers; }
    void TrackersTooltip(StrBuf& out) const override { out.AssignC(v_.trackersTip); }
    // The two arguments are ignored because a row holds one code for the whole list. A kind that
    // mixed far and near members would need its own override.
    int ShouldBeFar(int, int) const override { return v_.far; }
    int MinChildren() const override { return v_.minChildren; }
    int MaxChildren() const override { return v_.maxChildren; }
    // A mask of 0 defers to the base class instead of refusing everything. Otherwise the range
    // test comes first, since shifting a 32-bit value by a negative count or by 32 and more is
    // undefined. The shift binds tighter than the &, so the result is the single bit of shapeKind.
    // The child's position j and the count n play no part once a mask is given.
    int AcceptsChildShape(int shapeKind, int j, int n) const override {
        if (v_.acceptedShapes == 0) return AdvCnsDescription::AcceptsChildShape(shapeKind, j, n);
        return shapeKind >= 0 && shapeKind < 32 && (v_.acceptedShapes >> shapeKind & 1u) ? 1 : 0;
    }
    void ChildrenTooltip(StrBuf& out) const override { out.AssignC(v_.childrenTip); }
    int ShapeKind() const override { return v_.shapeKind; }

private:
    // A reference and not a copy, so the row must outlive the description. The rows here are
    // namespace constants and do; a temporary passed to the constructor would dangle.
    const KindValues& v_;
};

// Exactly eight entries are required, because the position in the list is the corner number that
// BoxCnsDesc passes to StoredCorner. Corners that can't be seen are filled with placeholders to
// keep the numbering.
constexpr KindValues kBoxValues{
    cnskind::kBox,
    "Constrain 4-8 trackers to be the corners of a box.",
    "The trackers defining the box, in two layers (call them bottom and top), sequentially around the perimeter in "
    "the same clockwise or counter-clockwise order in each layer. Typically, all corners won't be visible; create "
    "placeholder trackers for those locations; their 3-D position will be computed and stored.",
    "",
    8,
    8,
    kNotFar,
    0,
    0,
    0,
    kPosed,
    0,
    1};
// A circle reports the cylinder's shape kind, so a parent can't tell the two apart by ShapeKind.
// Neither is in the masks of the child-taking rows below.
constexpr KindValues kCircleValues{
    cnskind::kCircle,
    "Constrain 3+ trackers to be on a circle.",
    "The trackers defining the circle. Their order is not important, but the first valid tracker in the list will "
    "become the zero reference for the circle's rotation around its axis.",
    "",
    3,
    kMany,
    kNotFar,
    0,
    0,
    0,
    kCylinder,
    0,
    1};
constexpr KindValues kCylinderValues{
    cnskind::kCylinder,
    "Constrain 6+ trackers to be on a cylinder.",
    "The trackers defining the cylinder. Their order is not important, but the first valid tracker in the list will "
    "become the zero reference for the cylinder's rotation around its axis, which can be important when the "
    "cylinder is textured",
    "",
    6,
    kMany,
    kNotFar,
    0,
    0,
    0,
    kCylinder,
    0,
    1};
// Position gives each member its role: entries 0 and 1 span AB, entries 2 and 3 span CD.
// Reordering the list changes the constraint.
constexpr KindValues kDistanceRatioValues{cnskind::kDistanceRatio,
                                          "Constrain four trackers ABCD so the distance AB = r*CD.",
                                          "The four trackers to be constrained, A, B, C, and D. ",
                                          "",
                                          4,
                                          4,
                                          kNotFar,
                                          0,
                                          0,
                                          0,
                                          kSolved,
                                          1,
                                          1};
// List order matters here, since a member's index fixes its place on the row. Dropping a missing
// tracker without a placeholder would shift the later ones by a step.
constexpr KindValues kEvenlySpacedValues{
    cnskind::kEvenlySpaced,
    "Constrain two or more non-far trackers to fall on a straight line, spaced an equal distance apart.",
    "The trackers to be constrained in sequential order. Use placeholder non-tracked trackers for any missing ones; "
    "their solve position will be set to the missing position.",
    "",
    2,
    kMany,
    kNotFar,
    0,
    0,
    0,
    kSpacing,
    0,
    1};
// The minimum of four counts placeholders too. FarSpaceDesc::Validate adds the stricter count of
// real trackers and the rule about the two ends.
constexpr KindValues kFarEvenlySpacedValues{
    cnskind::kFarEvenlySpaced,
    "Constrain four or more FAR trackers to fall on a straight line, spaced an equal distance apart in 3-D (even "
    "though it's a tripod solve).",
    "The trackers to be constrained in sequential order. Use placeholder non-tracked trackers for any missing "
    "interior trackers; their solve position will be set to the missing position. The two ends must not be "
    "placeholders.",
    "",
    4,
    kMany,
    kFar,
    0,
    0,
    0,
    kFarSpacing,
    0,
    1};
// The shape is a plane and not a line: far members are directions from the origin, and directions
// to points on one straight line lie in a plane through that origin.
constexpr KindValues kFarStraightenValues{
    cnskind::kFarStraighten,
    "Constrain three or more far trackers to fall on a straight line.",
    "The trackers to be constrained, in no particular order, though from one end to the other is recommended.",
    "",
    2,
    kMany,
    kFar,
    0,
    0,
    0,
    kFarPlane,
    0,
    0};
constexpr KindValues kFlattenPlaneValues{cnskind::kFlattenPlane,
                                         "Constrain three or more trackers to be on a flat plane.",
                                         "The trackers to be constrained to the plane, in no particular order.",
                                         "",
                                         3,
                                         kMany,
                                         kNotFar,
                                         0,
                                         0,
                                         0,
                                         kPlane,
                                         0,
                                         0};
// It takes no trackers, so the far code is undefined. One child is enough for the minimum because
// a single point already fixes the result; what other mixtures need is settled in
// IntersectsPtDesc::Validate. Its own shape is a point and points are accepted, so one such
// constraint can be a child of another.
constexpr KindValues kIntersectsValues{
    cnskind::kIntersectsAtPoint,
    "Constrain multiple planes, lines, and/or points to intersect at the same point. ",
    "",
    "Add constraints that produce lines, planes or even points here, in any order. The number of required "
    "constraints will depend on their types. ",
    0,
    0,
    kUndef,
    1,
    kMany,
    Bits(kLine, kPlane, kPoint, kSpacing),
    kPoint,
    0,
    1};
constexpr KindValues kMeshLinkedValues{cnskind::kMeshLinked,
                                       "Constrain 3+ trackers to match links on a mesh.",
                                       "The trackers with links on the mesh. ",
                                       "",
                                       3,
                                       kMany,
                                       kNotFar,
                                       0,
                                       0,
                                       0,
                                       kPosed,
                                       0,
                                       1};
constexpr KindValues kParallelValues{
    cnskind::kParallel,
    "Constrain two or more lines, planes, rectangles, or spacings to be parallel. ",
    "",
    "The lines, planes, rectangles, or spacings that should be parallel, in no particular order. Note: the normal of "
    "a rectangle's plane is constrained, but not its rotation around that normal.",
    0,
    0,
    kUndef,
    2,
    kMany,
    Bits(kLine, kPlane, kSpacing),
    kSolved,
    0,
    0};
// Unlike for parallel constraints, child order matters: the first child is the reference that the
// following ones are held perpendicular to. The following ones are not related to each other.
constexpr KindValues kPerpendicularValues{
    cnskind::kPerpendicular,
    "Constrain the first line, plane, rectangle, or spacing to be perpendicular to the following ones. ",
    "",
    "The first line, plane, rectangle, or spacing should be perpendicular to all the following ones. Note: the "
    "normal of a rectangle's plane is constrained, but not its rotation around that normal.",
    0,
    0,
    kUndef,
    2,
    kMany,
    Bits(kLine, kPlane, kSpacing),
    kSolved,
    0,
    0};
// The index in the list is the corner number, and neighbours in the list are neighbours on the
// perimeter, with the last next to the first. RectangularDesc relies on both.
constexpr KindValues kRectangularValues{
    cnskind::kRectangular,
    "Constrain four trackers to be a flat rectangle.",
    "The four trackers defining the rectangle, sequentially around the perimeter in clockwise or counter-clockwise "
    "order.",
    "",
    4,
    4,
    kNotFar,
    0,
    0,
    0,
    kPosed,
    0,
    1};
// Just spacings are accepted. A plain line has a direction but no step length, so there would be
// nothing to compare the distance with.
constexpr KindValues kSameSpacingValues{
    cnskind::kSameSpacing,
    "Constrain two or more EvenlySpaced constraints to have the same spacing (direction and distance). ",
    "",
    "The EvenlySpaced constraints that should have the same result, in no particular order. ",
    0,
    0,
    kUndef,
    2,
    kMany,
    Bits(kSpacing),
    kSolved,
    0,
    0};
constexpr KindValues kSimple34Values{
    cnskind::kSimple34,
    "Constrain three trackers ABC so that AB and BC are parallel or perpendicular, or four trackers ABCD so AB and "
    "CD are parallel or perpendicular.",
    "The three or four trackers to be constrained, A, B, C, and maybe D. ",
    "",
    3,
    4,
    kNotFar,
    0,
    0,
    0,
    kSolved,
    1,
    1};
constexpr KindValues kStraightenValues{
    cnskind::kStraighten,
    "Constrain three or more non-far trackers to fall on a straight line.",
    "The trackers to be constrained, in no particular order, though from one end to the other is recommended.",
    "",
    2,
    kMany,
    kNotFar,
    0,
    0,
    0,
    kLine,
    0,
    0};

// 180 divided by pi.
constexpr double kDegreesPerRadian = 57.29577951308232;

using shapevectors::Cross;
using shapevectors::Dot;
using shapevectors::Len;
using shapevectors::Unit;

// The solved position of a tracker solved as one point; false otherwise.
bool SolvedPoint(const QuaScene& scene, int tracker, Vec3& p) {
    // The index is checked before it is used for the status lookup, so callers may pass one they
    // have not checked themselves. On false p is left as it was, and the residual texts below then
    // return without adding anything.
    if (tracker < 0 || tracker >= scene.Count(tables::kTrackers) || scene.GetSolveStatus(tracker) != 1) return false;
    scene.GetSolvedPos(p, tracker);
    return true;
}

// The stored corner k of a posed box or rectangle.
Vec3 StoredCorner(const QuaScene& scene, int i, int k) {
    // Vector 0 is the position, 1 the angles and 2 the size. The corner offset is worked out in
    // the shape's own axes from the size, then the pose turns and moves it into the scene.
    Vec3 t, a, S;
    scene.AdvCnsGetVec(i, 0, t);
    scene.AdvCnsGetVec(i, 1, a);
    scene.AdvCnsGetVec(i, 2, S);
    Xform34 pose;
    PoseFromAngles(pose, t, a);
    return pose.MapPoint(BoxCornerOffset(k, S));
}

class BoxCnsDesc final : public TabledDesc {
public:
    BoxCnsDesc() : TabledDesc(kBoxValues) {}
    // The distance of the solved tracker from its stored corner.
    void TrackerResidualText(const QuaScene& scene, int i, int tracker, StrBuf& out) const override {
        Vec3 p;
        if (!SolvedPoint(scene, tracker, p)) return;
        // The member list is searched by the tracker's uid, not by its table index. The position
        // found serves directly as the corner number.
        const int k = scene.AdvCnsFindTracker(i, scene.Trackers().GetUid(tracker));
        // A negative k means the tracker is not in the list, and from 8 on there is no corner to
        // compare with.
        if (k < 0 || k >= 8) return;
        // Text is appended, so what the caller already has in out stays. Four significant digits
        // are shown: 0.0123456 becomes 0.01235.
        out.AppendFormat("%.4lg %s", Len(Vec3::Sub(p, StoredCorner(scene, i, k))), "wcu");
    }
};
class CircleCnsDesc final : public TabledDesc {
public:
    CircleCnsDesc() : TabledDesc(kCircleValues) {}
    // The distance of the solved tracker from the stored circle.
    void TrackerResidualText(const QuaScene& scene, int i, int tracker, StrBuf& out) const override {
        Vec3 p, shape[3];
        if (!SolvedPoint(scene, tracker, p)) return;
        // The three stored vectors together describe the circle and go to the distance function as
        // one array, so their order here has to be the stored order.
        for (int k = 0; k < 3; ++k) scene.AdvCnsGetVec(i, k, shape[k]);
        out.AppendFormat("%.4lg %s", CircleShapeDistance(shape, p), "wcu");
    }
};
class CylinderCnsDesc final : public TabledDesc {
public:
    CylinderCnsDesc() : TabledDesc(kCylinderValues) {}
    // The solved tracker's radial distance from the stored cylinder.
    void TrackerResidualText(const QuaScene& scene, int i, int tracker, StrBuf& out) const override {
        Vec3 p, shape[3];
        if (!SolvedPoint(scene, tracker, p)) return;
        // Read in the same layout as for the circle. The distance function differs because moving
        // along a cylinder's axis costs nothing, while leaving a circle's plane does.
        for (int k = 0; k < 3; ++k) scene.AdvCnsGetVec(i, k, shape[k]);
        out.AppendFormat("%.4lg %s", CylinderShapeDistance(shape, p), "wcu");
    }
};
class DistanceRatioDesc final : public TabledDesc {
public:
    DistanceRatioDesc() : TabledDesc(kDistanceRatioValues) {}
    // Gives parameter 0 of a new node the value 1.0. In the row's formula AB = r*CD, a ratio of 1
    // asks for two equal distances.
    void InitNode(QuaScene& scene, int i) const override { scene.AdvCnsSetParam(i, 0, 1.0); }
};
class EvenlySpacedDesc final : public TabledDesc {
public:
    EvenlySpacedDesc() : TabledDesc(kEvenlySpacedValues) {}
    // The distance of the solved tracker from its place on the stored row.
    void TrackerResidualText(const QuaScene& scene, int i, int tracker, StrBuf& out) const override {
        Vec3 P, S, C;
        if (!SolvedPoint(scene, tracker, P)) return;
        const int k = scene.AdvCnsFindTracker(i, scene.Trackers().GetUid(tracker));
        if (k < 0) return;
        // Vector 0 is the step from one member to the next, vector 1 the centre of the row.
        scene.AdvCnsGetVec(i, 0, S);
        scene.AdvCnsGetVec(i, 1, C);
        // Places are counted in steps from the middle of the list, placeholders included. Five
        // members sit at -2, -1, 0, 1, 2 and four at -1.5, -0.5, 0.5, 1.5.
        // EvenlySpacedTrace::Offset uses the same formula and the two must agree, or this text
        // would measure against places the solver never aimed at.
        const double x = k - (scene.AdvCnsTrackerCount(i) - 1) / 2.0;
        const Vec3 d = Vec3::Sub(P, Vec3::Add(C, Vec3::Scale(S, x)));
        out.AppendFormat("%lg %s", std::sqrt(Dot(d, d)), "wcu");
    }
};
class FarSpaceDesc final : public TabledDesc {
public:
    FarSpaceDesc() : TabledDesc(kFarEvenlySpacedValues) {}
    // Placeholders (members without keys) stand for interior points only, and four real
    // members must remain.
    int Validate(Phase& phase, int i, StrBuf& out) const override {
        // The general checks run first and have already written their message when they fail, so
        // nothing is added to it here.
        if (!TabledDesc::Validate(phase, i, out)) return 0;
        StrBuf name;
        phase.GetAdvCnsName(i, name);
        const int n = phase.AdvCnsTrackerCount(i);
        int real = 0;
        for (int k = 0; k < n; ++k) {
            // The call hands its result back through t. It starts at -1 so that an entry for which
            // nothing is set is skipped below.
            int t = -1;
            phase.AdvCnsTracker(t, i, k);
            // Skipped entries count neither as real nor as placeholders. Without a scene this
            // skips the whole list, real stays 0 and the check after the loop rejects the
            // constraint.
            if (t < 0 || !phase.scene) continue;
            if (phase.scene->GetKeyCount(t) != 0) {
                ++real;
                continue;
            }
            // Interior places follow from the two ends by interpolation, as TrackerResidualText
            // shows, so an end without tracking data would leave nothing to interpolate from. The
            // first offending end stops the loop, which gives one message and not two.
            if (k == 0 || k == n - 1) {
                out.AppendFormat("%s: No placeholders allowed at either end of the sequence. ", name.CStr());
                return 0;
            }
        }
        // The row's minimum can be met with too few real members: five entries with two interior
        // placeholders leave three and are rejected here.
        if (real < 4) {
            out.AppendFormat("%s: Must be at least 4 non-placeholder trackers. ", name.CStr());
            return 0;
        }
        return 1;
    }
    // The angle between the solved direction and its place on the stored line.
    void TrackerResidualText(const QuaScene& scene, int i, int tracker, StrBuf& out) const override {
        Vec3 p, S, R, K;
        if (!SolvedPoint(scene, tracker, p)) return;
        const int k = scene.AdvCnsFindTracker(i, scene.Trackers().GetUid(tracker));
        // The number of steps between members, one less than their count. It divides k below, so a
        // list of one member has to leave early.
        const int n = scene.AdvCnsTrackerCount(i) - 1;
        if (k < 0 || n <= 0) return;
        scene.AdvCnsGetVec(i, 0, S);
        scene.AdvCnsGetVec(i, 1, R);
        scene.AdvCnsGetVec(i, 2, K);
        const double t = double(k) / n;
        // Interpolates along the line in 3-D and only then reduces to a direction, because equal
        // steps in space are not equal steps in angle. S is the direction of the first end, K.x
        // its scale, and R is the last end. With five members, k = 1 gives t = 0.25, so the point
        // is 0.75 * K.x * S + 0.25 * R.
        const Vec3 d = Unit(Vec3::Add(Vec3::Scale(S, (1.0 - t) * K.x), Vec3::Scale(R, t)));
        // Both sides are unit directions, so the length of the solved vector has no effect on the
        // result.
        out.AppendFormat("%lg %s", std::atan(Len(Cross(Unit(p), d))) * kDegreesPerRadian, "degrees");
    }
};
class FarStraightenDesc final : public TabledDesc {
public:
    FarStraightenDesc() : TabledDesc(kFarStraightenValues) {}
    // The angle of the solved direction off the stored far plane.
    void TrackerResidualText(const QuaScene& scene, int i, int tracker, StrBuf& out) const override {
        Vec3 p, N;
        if (!SolvedPoint(scene, tracker, p)) return;
        scene.AdvCnsGetVec(i, 0, N);
        // The dot product with the stored normal is zero for a direction lying in the plane. The
        // absolute value drops the side, so the text shows how far off it is but not which way.
        out.AppendFormat("%.4lf %s", std::atan(std::abs(Dot(Unit(p), N))) * kDegreesPerRadian, "deg");
    }
};
class FlattenPlaneDesc final : public TabledDesc {
public:
    FlattenPlaneDesc() : TabledDesc(kFlattenPlaneValues) {}
    // The signed distance of the solved tracker from the stored plane.
    void TrackerResidualText(const QuaScene& scene, int i, int tracker, StrBuf& out) const override {
        Vec3 p, n, d;
        if (!SolvedPoint(scene, tracker, p)) return;
        scene.AdvCnsGetVec(i, 0, n);
        scene.AdvCnsGetVec(i, 1, d);
        // The plane is a normal and an offset, with the offset in d.x alone, as
        // FlattenPlaneTrace::Setup stores it. The sign tells the side: for normal (0, 1, 0) and
        // offset 2, a point at height 2.5 gives 0.5 and one at height 1 gives -1. The normal has
        // to be of unit length for this to be a distance.
        out.AppendFormat("%lg %s", Dot(n, p) - d.x, "wcu");
    }
};
class IntersectsPtDesc final : public TabledDesc {
public:
    IntersectsPtDesc() : TabledDesc(kIntersectsValues) {}
    // Sorts the children into lines, planes and points by their shape kind, then asks whether that
    // mixture can fix one point. The first problem found is written to out and ends the check. It
    // stands on its own and does not call the base validation.
    int Validate(Phase& phase, int i, StrBuf& out) const override {
        StrBuf name, child, kind;
        phase.GetAdvCnsName(i, name);
        if (phase.AdvCnsTrackerCount(i) > 0) {
            out.AppendFormat("%s: Should not be any trackers on this constraint. ", name.CStr());
            return 0;
        }
        int lines = 0, planes = 0, points = 0;
        for (int j = 0; j < phase.AdvCnsLinkCount(i); ++j) {
            const int c = phase.AdvCnsLink(i, j);
            phase.GetAdvCnsKind(c, kind);
            // A negative link or a kind without a description gives shape -1, which matches no
            // branch below and is reported as the wrong type.
            const AdvCnsDescription* d = c >= 0 ? AdvCnsDescriptionFor(kind.CStr()) : nullptr;
            const int sk = d ? d->ShapeKind() : -1;
            // A spacing counts as a line, since its members lie on one and its step gives the
            // direction.
            if (sk == kLine || sk == kSpacing)
                ++lines;
            else if (sk == kPlane)
                ++planes;
            else if (sk == kPoint)
                ++points;
            else {
                phase.GetAdvCnsName(c, child);
                out.AppendFormat("%s: Child constraint %s has the wrong type. ", name.CStr(), child.CStr());
                return 0;
            }
        }
        // Just the counts are passed on, so this says nothing about the actual geometry: two lines
        // are enough here even if they turn out to be parallel. Two planes alone are not among the
        // sufficient mixtures in the message, because they meet in a line.
        if (!SpecifiesPoint(lines, planes, points)) {
            out.AppendFormat("%s: %s", name.CStr(),
                             "Child constraints' geometry insufficient to specify a point, need at least 1 point, 2 "
                             "lines, 1 line and 1 plane, or three planes. ");
            return 0;
        }
        return 1;
    }
};
class MeshCnsDesc final : public TabledDesc {
public:
    MeshCnsDesc() : TabledDesc(kMeshLinkedValues) {}
    // The solved tracker's distance from its linked point on the stored pose.
    void TrackerResidualText(const QuaScene& scene, int i, int tracker, StrBuf& out) const override {
        Vec3 p, T, t, a, size;
        // T receives the linked point in the mesh's own coordinates. A tracker without a usable
        // link gets no text, as one without a solution does.
        if (!SolvedPoint(scene, tracker, p) || LinkTarget(scene, i, tracker, T) == 0) return;
        scene.AdvCnsGetVec(i, 0, t);
        scene.AdvCnsGetVec(i, 1, a);
        scene.AdvCnsGetVec(i, 2, size);
        Xform34 pose;
        PoseFromAngles(pose, t, a);
        // The linked point is turned, scaled by the single factor size.x, and then moved. MapDir
        // is used and t is added last so that the scale does not act on the position as well.
        out.AppendFormat("%.4lg %s", Len(Vec3::Sub(p, Vec3::Add(Vec3::Scale(pose.MapDir(T), size.x), t))), "wcu");
    }
};
// Adds nothing to its row. The members are constraints and not trackers, so there is no residual
// per tracker to describe.
class ParallelLinesDesc final : public TabledDesc {
public:
    ParallelLinesDesc() : TabledDesc(kParallelValues) {}
};
class PerpendicularLinesDesc final : public TabledDesc {
public:
    PerpendicularLinesDesc() : TabledDesc(kPerpendicularValues) {}
};
class RectangularDesc final : public TabledDesc {
public:
    RectangularDesc() : TabledDesc(kRectangularValues) {}
    // The distance from the stored corner, and the angle at the corner between the members
    // beside it.
    void TrackerResidualText(const QuaScene& scene, int i, int tracker, StrBuf& out) const override {
        Vec3 P, A, B;
        if (!SolvedPoint(scene, tracker, P)) return;
        const int n = scene.AdvCnsTrackerCount(i);
        const int j = scene.AdvCnsFindTracker(i, scene.Trackers().GetUid(tracker));
        // Indices from 4 on have no corner. The test on n protects the two modulo operations below
        // from dividing by zero.
        if (j < 0 || j >= 4 || n <= 0) return;
        out.AppendFormat("%.4lg %s", Len(Vec3::Sub(P, StoredCorner(scene, i, j))), "wcu");
        // The neighbours wrap around: with four members, corner 0 has A = 1 and B = 3. Adding n
        // before subtracting 1 keeps the index from going negative. If a neighbour has no
        // solution, the distance already written stands alone.
        if (!SolvedPoint(scene, scene.AdvCnsTracker(i, (j + 1) % n), A) ||
            !SolvedPoint(scene, scene.AdvCnsTracker(i, (j + n - 1) % n), B))
            return;
        // This is the deviation from a right angle, not the full angle. The dot product is the
        // cosine at the corner, and near 90 degrees its negative is close to the excess in
        // radians. A corner of 91 degrees has a cosine of about -0.01745 and prints about 1; a
        // square corner prints 0.
        out.AppendFormat(" (%.4lf deg)", Dot(Unit(Vec3::Sub(A, P)), Unit(Vec3::Sub(B, P))) * -kDegreesPerRadian);
    }
};
class SameSpacingDesc final : public TabledDesc {
public:
    SameSpacingDesc() : TabledDesc(kSameSpacingValues) {}
};
class Simple34Desc final : public TabledDesc {
public:
    Simple34Desc() : TabledDesc(kSimple34Values) {}
    void InitNode(QuaScene& scene, int i) const override { scene.AdvCnsSetOptionFlags(i, 1); }
};
class StraightenDesc final : public TabledDesc {
public:
    StraightenDesc() : TabledDesc(kStraightenValues) {}
    // The distance of the solved tracker from the stored line.
    void TrackerResidualText(const QuaScene& scene, int i, int tracker, StrBuf& out) const override {
        Vec3 P, u, p;
        if (!SolvedPoint(scene, tracker, P)) return;
        scene.AdvCnsGetVec(i, 0, u);
        scene.AdvCnsGetVec(i, 1, p);
        // Removes the part of d along the line and keeps the part across it. With u = (1, 0, 0)
        // and d = (3, 4, 0) that leaves (0, 4, 0), a distance of 4. It needs u at unit length, but
        // p may be any point of the line.
        const Vec3 d = Vec3::Sub(P, p), off = Vec3::Sub(d, Vec3::Scale(u, Dot(d, u)));
        out.AppendFormat("%lg %s", std::sqrt(Dot(off, off)), "wcu");
    }
};

// Made before any scene and never destroyed.
const BoxCnsDesc box;
const CircleCnsDesc circle;
const CylinderCnsDesc cylinder;
const DistanceRatioDesc distanceRatio;
const EvenlySpacedDesc evenlySpaced;
const FarSpaceDesc farSpace;
const FarStraightenDesc farStraighten;
const FlattenPlaneDesc flattenPlane;
const IntersectsPtDesc intersects;
const MeshCnsDesc meshLinked;
const ParallelLinesDesc parallel;
const PerpendicularLinesDesc perpendicular;
const RectangularDesc rectangular;
const SameSpacingDesc sameSpacing;
const Simple34Desc simple34;
const StraightenDesc straighten;

// The order has to match cnskind::kAll, entry for entry. An entry left out would shift the later
// ones and leave a null pointer at the end.
const AdvCnsDescription* const kTable[cnskind::kKindCount] = {
    &box,        &circle,     &cylinder, &distanceRatio, &evenlySpaced, &farSpace,    &farStraighten, &flattenPlane,
    &intersects, &meshLinked, &parallel, &perpendicular, &rectangular,  &sameSpacing, &simple34,      &straighten};

}  // namespace

int AdvCnsKindCount() { return cnskind::kKindCount; }
// Valid indices run from 0 to AdvCnsKindCount() - 1; any other gives null, so 15 returns the last
// description and 16 nothing. The descriptions are shared static objects, which the caller must
// not delete.
const AdvCnsDescription* AdvCnsDescriptionAt(int k) { return k >= 0 && k < cnskind::kKindCount ? kTable[k] : nullptr; }
