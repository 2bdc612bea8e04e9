#pragma once
// What the tracker kinds' traces share: member positions and columns, the usable members, shape
// poses, and the trace base made from a kind's description.

#include <cmath>
#include <vector>

#include "base/vec3.h"
#include "base/xform34.h"
#include "constraints/advcnsdescription.h"
#include "constraints/residualrow.h"
#include "constraints/shapevectors.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"

namespace kindtrace {

inline constexpr double kDegreesPerRadian = 57.29577951308232;

using shapevectors::Cross;
using shapevectors::Dot;
using shapevectors::Len;
using shapevectors::Unit;

inline Vec3 PosOf(const CrankTracker& t) { return {t.pos.data[0], t.pos.data[1], t.pos.data[2]}; }
// Solved and not far.
inline bool Usable(const CrankTracker* t) { return t && t->valid && !t->isFar; }
inline bool UsableFar(const CrankTracker* t) { return t && t->valid && t->isFar; }
// A pegged member has no columns.
inline int ColumnOf(const CrankTracker& t) { return t.pegMask ? -1 : t.pCol; }
// The pose of a shape stored as a position and Z-X-Y angles.
Xform34 Pose(const Vec3& position, const Vec3& angles);

class KindTrace : public CnsTrace {
protected:
    KindTrace(Phase& p, CrankObj& b, int c, const AdvCnsDescription& d)
        : CnsTrace(p, b, c, d.ShapeKind(), [&d](int k, int n) { return d.ShouldBeFar(k, n); }) {}
    // Kept with the trace so its rows allocate nothing once their arrays have grown.
    ResidualRow scratchRow;
    std::vector<Vec3> UsablePositions() const {
        std::vector<Vec3> v;
        for (const CrankTracker* t : trackers)
            if (Usable(t)) v.push_back(PosOf(*t));
        return v;
    }
    // The first usable member (the zero reference of circles and cylinders), -1 for none.
    int FirstUsable() const {
        for (size_t k = 0; k < trackers.size(); ++k)
            if (Usable(trackers[k])) return int(k);
        return -1;
    }
};

}  // namespace kindtrace
