// The behaviour every constraint kind inherits: validation against its counts and far codes,
// the description text, and the lookup of the kind table.
#include "constraints/advcnsdescription.h"

#include <cstring>
#include <memory>

#include "phases/leafphase.h"
#include "scene/advcnsaccess.h"
#include "scene/axes.h"
#include "scene/phase.h"
#include "scene/quai.h"

namespace {

// Validate checks a constraint in a phase in a fixed order: tracker count, each tracker, child
// count, each child. It judges a child by the description found for its kind name, through
// AdvCnsDescriptionFor, and not by any solved result. ValidateOnScene runs the same checks on a
// scene through a temporary leaf phase. Describe works from the scene alone and turns the stored
// shape vectors into text in the display axes.
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr int kAllAxesLocked = 7;

// A count outside lo..hi, worded by the kind of range.
void CountMessage(StrBuf& out, const char* name, int lo, int hi, bool children) {
    // Zero is tested before equality, so a range of 0 to 0 reads as "should not be any" and not as
    // "exactly 0". A range of 2 to 2 reads "exactly 2", 2 to 4 reads "2 to 4", and 2 to 1000000
    // reads "2 or more".
    if (children ? hi >= kNoUpperBound : hi > kNoUpperBound - 1)
        out.AppendFormat(
            children ? "%s: Should be %d or more child constraints. " : "%s: Should be %d or more trackers. ", name,
            lo);
    else if (hi == 0)
        out.AppendFormat(children ? "%s: Should not be any child constraints. "
                                  : "%s: Should not be any trackers on this constraint. ",
                         name);
    else if (lo == hi)
        out.AppendFormat(
            children ? "%s: Should be exactly %d child constraints. " : "%s: Should be exactly %d trackers. ", name,
            hi);
    else
        out.AppendFormat(children ? "%s: Should be %d to %d child constraints. " : "%s: Should be %d to %d trackers. ",
                         name, lo, hi);
}

}  // namespace

void AdvCnsDescription::InitNode(QuaScene&, int) const {}
void AdvCnsDescription::TrackersTooltip(StrBuf&) const {}
// A kind that takes trackers must override this: Validate fails on the first tracker for which it
// gets this code.
int AdvCnsDescription::ShouldBeFar(int, int) const { return farcode::kUndefined; }
// Accepts every shape; Validate has already refused a child whose shape kind is -1 by the time it
// asks.
int AdvCnsDescription::AcceptsChildShape(int, int, int) const { return 1; }
void AdvCnsDescription::ChildrenTooltip(StrBuf&) const {}
void AdvCnsDescription::TrackerResidualText(const QuaScene&, int, int, StrBuf&) const {}
void AdvCnsDescription::ChildResidualText(QuaScene&, int, int, StrBuf&) const {}

int AdvCnsDescription::Validate(Phase& phase, int i, StrBuf& out) const {
    StrBuf name, member;
    phase.GetAdvCnsName(i, name);
    const char* nm = name.CStr();
    // Counts listed members, including those skipped below as deleted. ShouldBeFar gets the same
    // position and count, so a deleted member does not shift the far codes of those after it.
    const int n = phase.AdvCnsTrackerCount(i);
    if (n < MinTrackers() || n > MaxTrackers()) {
        CountMessage(out, nm, MinTrackers(), MaxTrackers(), false);
        return 0;
    }
    for (int k = 0; k < n; ++k) {
        int t = -1;
        phase.AdvCnsTracker(t, i, k);
        if (t < 0) continue;  // a deleted member: the solve skips it
        phase.GetTrackerName(t, member);
        if (phase.IsZwt(t)) {
            out.AppendFormat("%s: %s is a zero-weighted tracker (ZWT), change or remove it. ", nm, member.CStr());
            return 0;
        }
        const int code = ShouldBeFar(k, n);
        // Once the tracker has a solve status, the far state from the solve decides; before that,
        // its own far setting does.
        const int status = phase.GetSolveStatus(t);
        const bool far = status != 0 ? phase.GetSolvedFar(t) : phase.GetFar(t);
        // kEither matches none of the three tests, so it lets both far and non-far trackers
        // through.
        if (code == farcode::kUndefined) {
            out.AppendFormat("%s: undefined ShouldBeFar code. ", nm);
            return 0;
        }
        if (far && code == farcode::kNotFar) {
            out.AppendFormat("%s: Non-far trackers required, but %s is Far. ", nm, member.CStr());
            return 0;
        }
        if (!far && code == farcode::kFar) {
            out.AppendFormat("%s: Far trackers expected, but %s is not Far. ", nm, member.CStr());
            return 0;
        }
        // The low three bits stand for the axes, so 7 is all of them; a value of 3 has two axes
        // locked and is refused. The test applies only while the phase applies constraints.
        if (phase.IsPegged(t) && phase.GetApplyConstraints() &&
            (phase.GetLockAxes(t) & kAllAxesLocked) != kAllAxesLocked) {
            out.AppendFormat("%s: Only some axes of %s are pegged. Peg all or none for constraints. ", nm,
                             member.CStr());
            return 0;
        }
    }
    const int m = phase.AdvCnsLinkCount(i);
    if (m < MinChildren() || m > MaxChildren()) {
        CountMessage(out, nm, MinChildren(), MaxChildren(), true);
        return 0;
    }
    StrBuf kind;
    for (int j = 0; j < m; ++j) {
        const int c = phase.AdvCnsLink(i, j);
        phase.GetAdvCnsName(c, member);
        phase.GetAdvCnsKind(c, kind);
        // A negative link and an unknown kind name both end as null and share the wrong type
        // message.
        const AdvCnsDescription* d = c >= 0 ? AdvCnsDescriptionFor(kind.CStr()) : nullptr;
        if (!d) {
            out.AppendFormat("%s: Child constraint %s has the wrong type. ", nm, member.CStr());
            return 0;
        }
        // Tested before AcceptsChildShape, whose default accepts everything and would let a
        // missing shape kind pass.
        if (d->ShapeKind() == -1) {
            out.AppendFormat("%s: Child constraint %s has missing return value type function. ", nm, member.CStr());
            return 0;
        }
        if (!AcceptsChildShape(d->ShapeKind(), j, m)) {
            out.AppendFormat("%s: Child constraint %s has the wrong type. ", nm, member.CStr());
            return 0;
        }
    }
    return 1;
}

int AdvCnsDescription::ValidateOnScene(QuaI& scene, int i, StrBuf& out) const {
    // The phase lives only for this call. Validate is virtual, so a kind that overrides it is also
    // checked its own way here.
    std::unique_ptr<Phase> leaf(NewLeafPhase(&scene));
    return Validate(*leaf, i, out);
}

void AdvCnsDescription::Describe(QuaScene& sc, int i, StrBuf& out) const {
    StrBuf name, kind, text;
    sc.AdvCnsGetName(i, name);
    sc.AdvCnsGetKind(i, kind);
    out.Format("%s (%s)", name.CStr(), kind.CStr());
    const int nt = sc.AdvCnsTrackerCount(i), nc = sc.AdvCnsChildCount(i);
    if (nt && nc)
        out.AppendFormat(" on %d trackers, %d child constraints. \r", nt, nc);
    else if (nt)
        out.AppendFormat(" on %d trackers. \r", nt);
    else if (nc)
        out.AppendFormat(" on %d child constraints. \r", nc);
    else
        out.AppendC("\r");
    out.AppendFormat("%s, %s, Weight: %g\r", sc.AdvCnsGetEnabled(i) ? "Enabled" : "Disabled",
                     sc.AdvCnsGetFrozen(i) ? "Frozen" : "Not frozen", sc.AdvCnsGetWeight(i));
    const int sk = sc.AdvCnsShapeKind(i);
    Vec3 s[4];
    // What the four vectors hold depends on the shape kind. A line keeps its direction in the
    // first and a point on it in the second; a plane keeps its normal in the first and its offset
    // in the x of the second.
    for (int k = 0; k < 4; ++k) sc.AdvCnsGetVec(i, k, s[k]);
    Xform34 shown;
    const int mode = QuaScene::GetAxesMatrices(sc, nullptr, &shown, -1);
    const Vec3 v0 = shown.MapPoint(s[0]), v1 = shown.MapPoint(s[1]);
    Vec3 p, a;
    // Only these two shapes store angles, so p and a are filled here and read only in their cases
    // below.
    if (sk == cnsshape::kPosed || sk == cnsshape::kCylinder) {
        Xform34 pose;
        PoseFromAngles(pose, s[0], s[1]);
        AxesPoseFromInternal(sc, pose, 0, &p, &a, -1);
        // Besides turning radians into degrees this swaps the first two angles: (0, pi/2, 0)
        // becomes (90, 0, 0).
        a = Vec3{a.y * kDegreesPerRadian, a.x * kDegreesPerRadian, a.z * kDegreesPerRadian};
    }
    switch (sk) {
    // Returns instead of breaking, so an unsolved constraint gets no error line; every other case
    // goes on to it.
    case cnsshape::kNone: out.AppendC("Not solved.\r"); return;
    case cnsshape::kSolved: out.AppendC("Solved."); break;
    case cnsshape::kLine:
        out.AppendFormat("Infinite line, axis (%g, %g, %g)\rthrough (%lg, %lg, %lg).", v0.x, v0.y, v0.z, v1.x, v1.y,
                         v1.z);
        break;
    case cnsshape::kPlane:
        // The offset is a distance along the normal, not a position, so it is printed as stored
        // while the normal is mapped.
        out.AppendFormat("Infinite plane, normal (%g, %g, %g)\rOffset %lg.", v0.x, v0.y, v0.z, s[1].x);
        break;
    case cnsshape::kFarPlane: out.AppendFormat("Infinite Far plane, normal (%g, %g, %g).", v0.x, v0.y, v0.z); break;
    case cnsshape::kPoint: out.AppendFormat("Point, position (%g,%g,%g).", v0.x, v0.y, v0.z); break;
    case cnsshape::kSpacing:
        out.AppendFormat("Spacing, step by (%g, %g, %g)\rthrough (%lg, %lg, %lg).", v0.x, v0.y, v0.z, v1.x, v1.y, v1.z);
        break;
    case cnsshape::kPosed: {
        const Vec3& z = s[2];
        // The sizes that are not zero pick the wording: (2, 3, 4) is a box, (2, 3, 0) a rectangle,
        // and (2, 0, 0) a mesh of uniform size 2.
        if (z.z != 0.0) {
            out.AppendFormat("Box, position (%g, %g, %g)\rrotation (%lg, %lg, %lg)\r", p.x, p.y, p.z, a.x, a.y, a.z);
            // In a nonzero axis mode the second and third sizes trade places to follow the
            // displayed axes: (2, 3, 4) prints as (2,4,3).
            if (mode != 0)
                out.AppendFormat("size (%lg,%lg,%lg)", z.x, z.z, z.y);
            else
                out.AppendFormat("size (%lg,%lg,%lg)", z.x, z.y, z.z);
        } else if (z.y != 0.0) {
            out.AppendFormat("Rectangle, position (%g, %g, %g)\rrotation (%lg, %lg, %lg)\rsize (%lg,%lg)", p.x, p.y,
                             p.z, a.x, a.y, a.z, z.x, z.y);
        } else {
            out.AppendFormat("Mesh, position (%g, %g, %g)\rrotation (%lg, %lg, %lg)\runiform size %lg", p.x, p.y, p.z,
                             a.x, a.y, a.z, z.x);
        }
        break;
    }
    case cnsshape::kCylinder:
        // The fourth vector holds the two ends along the axis. Ends of -1 and 4 give a height of
        // 5; both at zero mean a flat circle.
        if (s[3].x != 0.0 || s[3].y != 0.0)
            out.AppendFormat("Cylinder, position (%g, %g, %g)\rrotation (%lg, %lg, %lg)\rradius/height (%lg,%lg)", p.x,
                             p.y, p.z, a.x, a.y, a.z, s[2].x, s[3].y - s[3].x);
        else
            out.AppendFormat("Circle, position (%g, %g, %g)\rrotation (%lg, %lg, %lg)\rradius %lg", p.x, p.y, p.z, a.x,
                             a.y, a.z, s[2].x);
        break;
    case cnsshape::kFarSpacing:
        out.AppendFormat("Far spacing, K %lg\rS (%g, %g, %g)\rR (%lg, %lg, %lg)", s[2].x, v0.x, v0.y, v0.z, v1.x, v1.y,
                         v1.z);
        break;
    default: out.AppendC("Unknown solve status?"); break;
    }
    out.AppendC("\r");
    sc.AdvCnsGetErrorText(i, text);
    out.AppendC("Error: ");
    out.Append(text);
}

const AdvCnsDescription* AdvCnsDescriptionFor(const char* kindName) {
    if (!kindName) return nullptr;
    // A linear scan in table order with a case-sensitive compare; the first match wins. Callers
    // must handle null, as Validate does for a child of unknown kind.
    for (int k = 0; k < AdvCnsKindCount(); ++k) {
        const AdvCnsDescription* d = AdvCnsDescriptionAt(k);
        if (std::strcmp(d->KindName(), kindName) == 0) return d;
    }
    return nullptr;
}
