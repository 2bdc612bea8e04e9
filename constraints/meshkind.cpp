// "MeshLinked": a mesh posed and uniformly scaled so its linked points meet their trackers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/dynarray.h"
#include "constraints/kindnames.h"
#include "constraints/kindtrace.h"
#include "constraints/meshlinks.h"
#include "constraints/residualrow.h"
#include "constraints/tracekinds.h"
#include "mesh/meshaccess.h"
#include "scene/advcnsaccess.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/pointalign.h"

namespace {

using namespace kindtrace;

// Calls f(tracker, point) for every usable link of mesh m.
template <class F>
void ForEachLink(const QuaScene& scene, int m, F f) {
    // MeshAccess is built from a mutable scene, hence the cast; only its count and get calls are
    // used here, which lets LinkTarget pass a const scene.
    MeshAccess meshes(const_cast<QuaScene&>(scene));
    const int V = meshes.VertexCount(m);
    // With 8 vertices, indices 0 to 7 pass while -1 and 8 drop the link before GetVertex is called
    // with them.
    auto ok = [V](int v) { return v >= 0 && v < V; };
    for (int i = 0; i < meshes.GetLinkCount(m); ++i) {
        MeshTrackerLink l;
        meshes.GetLink(m, i, l);
        if (ok(l.vertex)) f(l.tracker, meshes.GetVertex(m, l.vertex));
    }
    for (int i = 0; i < meshes.GetTriLinkCount(m); ++i) {
        MeshTriLink l;
        meshes.GetTriLink(m, i, l);
        if (!ok(l.v[0]) || !ok(l.v[1]) || !ok(l.v[2])) continue;
        // One weight that is NaN would make p NaN, and through the running sum spoil the mean of
        // the tracker's other links.
        if (!std::isfinite(l.w[0]) || !std::isfinite(l.w[1]) || !std::isfinite(l.w[2])) continue;
        Vec3 p;
        // The weights are used as they stand, without dividing by their sum: 0.2, 0.3 and 0.5 give
        // a point inside the triangle, while weights adding up to 2 would put it twice as far from
        // the mesh origin.
        for (int k = 0; k < 3; ++k) p.AddIn(Vec3::Scale(meshes.GetVertex(m, l.v[k]), double(l.w[k])));
        f(l.tracker, p);
    }
}

class MeshCnsTrace final : public KindTrace {
public:
    MeshCnsTrace(Phase& p, CrankObj& b, int c) : KindTrace(p, b, c, *AdvCnsDescriptionFor(cnskind::kMeshLinked)) {
        // Targets are gathered at construction because Setup, AddResiduals and ResidualText all
        // read them from the tracker records.
        GatherLinkTargets(p);
    }
    int MinTrackers() override { return 3; }
    int MinChildren() override { return 0; }
    int ColumnCount() override { return 9; }
    int ShapeKind() override { return cnsshape::kPosed; }

    // Each linked record's target: the mean of its links, on this and earlier meshes.
    void GatherLinkTargets(Phase& phase) {
        if (!phase.scene) return;
        const int m = phase.scene->AdvCnsMesh(cnsIndex);
        if (m < 0) return;
        ForEachLink(*phase.scene, m, [&](int tracker, const Vec3& p) {
            // The link names a scene tracker; TrackerPosition turns that into an index into the
            // block's records, and a negative result skips a link whose tracker the block does not
            // hold.
            const int k = owner->TrackerPosition(tracker);
            if (k < 0) return;
            CrankTracker& r = *owner->trackers[size_t(k)];
            r.linkTarget[0] += p.x;
            r.linkTarget[1] += p.y;
            r.linkTarget[2] += p.z;
            ++r.linkCount;
        });
        // The sums become means and the count goes back to 1, so a mesh gathered later adds to
        // this mean as if it were one link. Links at x = 2 and x = 4 leave 3 with count 1; a later
        // mesh's link at 9 then gives (3 + 9) / 2 = 6, not 5. Records already at count 1 are
        // divided by 1 and stay as they are.
        for (auto& r : owner->trackers) {
            if (!r || r->linkCount == 0) continue;
            for (double& v : r->linkTarget) v /= r->linkCount;
            r->linkCount = 1;
        }
    }

    static Vec3 Target(const CrankTracker& t) { return {t.linkTarget[0], t.linkTarget[1], t.linkTarget[2]}; }
    static bool Linked(const CrankTracker* t) { return Usable(t) && t->linkCount != 0; }

    // Finds the similarity that carries mesh points to tracker positions: a mesh point p lands on
    // k R(p) + shape[0]. It returns 0 with fewer than three linked pairs or when the alignment
    // fails.
    int Setup(int) override {
        DynArray<Vec3> source, target;
        for (const CrankTracker* t : trackers)
            if (Linked(t)) {
                source.Push(Target(*t));
                target.Push(PosOf(*t));
            }
        if (source.Count() < 3) return 0;
        Vec3 cT, cP;
        Xform34 R;
        double k = 1.0;
        if (!AlignPointSets(source, target, cT, R, &k, cP)) return 0;
        // Chosen so that cT lands exactly on cP. With k = 2, no rotation, cT.x = 1 and cP.x = 5,
        // the offset is 5 - 2 = 3, and 2 * 1 + 3 = 5.
        shape[0] = Vec3::Sub(cP, Vec3::Scale(R.MapDir(cT), k));
        AnglesFromPose(shape[1], R);
        // The scale is uniform, so only x carries it; the residual rows, the text and the
        // write-back read shape[2].x alone.
        shape[2] = Vec3{k, 0.0, 0.0};
        return 1;
    }

    void AddResiduals(NormalSystem& normal, double* sumSq, double* sumW) override {
        if (usableTrackerCount <= 0) return;
        // Positions, origin and scale are all divided by wld_scale, but the targets stay in mesh
        // units. With wld_scale 10, k = 2 and a target at 3, the world position 6 becomes 0.6,
        // which equals 0.2 * 3.
        const double is = 1.0 / owner->wld_scale;
        const Xform34 X = Pose(Vec3::Scale(shape[0], is), shape[1]);
        const Vec3 size = Vec3::Scale(shape[2], is);
        ResidualRows rows(scratchRow, normal, sumSq, sumW);
        for (const CrankTracker* t : trackers) {
            if (!Linked(t)) continue;
            // The weight is shared among the usable members, linked or not: weight 1 with four
            // usable members gives each linked one 0.25.
            rows.VectorRow(weight / usableTrackerCount, &ResidualRow::AddScaledPosedPointTerm,
                           Vec3::Scale(PosOf(*t), is), ColumnOf(*t), Target(*t), X, GroupColumn(0), GroupColumn(1),
                           size.x, GroupColumn(2));
        }
        if (frozen) return;
        rows.HoldingRows(size, GroupColumn(2), 1);
    }

    void ResidualText(StrBuf& out) override {
        const Xform34 X = Pose(shape[0], shape[1]);
        double sum = 0.0;
        int n = 0;
        for (const CrankTracker* t : trackers) {
            if (!Linked(t)) continue;
            const Vec3 d = Vec3::Sub(PosOf(*t), Vec3::Add(Vec3::Scale(X.MapDir(Target(*t)), shape[2].x), shape[0]));
            sum += Dot(d, d);
            ++n;
        }
        // The figure is the root mean square miss in unscaled units: misses of 3, 4 and 0 print as
        // 2.887. With no linked member there is no text and no division by zero.
        if (n > 0) out.Format("%.4lg %s", std::sqrt(sum / n), "wcu");
    }

    // The mesh follows the solved pose; a pose that did not solve leaves it where it is.
    void WriteBack(Phase& phase, const Xform34& x) override {
        CnsTrace::WriteBack(phase, x);
        if (!phase.scene || !active) return;
        const int m = phase.scene->AdvCnsMesh(cnsIndex);
        if (m < 0) return;
        MeshAccess meshes(*phase.scene);
        const double k = shape[2].x;
        // The mesh is unlocked for the two writes and left locked afterwards, even if it was not
        // locked before.
        meshes.SetLocked(m, false);
        // x is applied to the pose only; the scale is written as solved.
        meshes.SetXform(m, Pose(shape[0], shape[1]).Compose(x));
        meshes.SetScale(m, Vec3{k, k, k});
        meshes.SetLocked(m, true);
    }
};

}  // namespace

int LinkTarget(const QuaScene& scene, int cns, int tracker, Vec3& out) {
    // Cleared first, so that the early return also leaves a zero point behind.
    out = Vec3{};
    const int m = scene.AdvCnsMesh(cns);
    if (m < 0) return 0;
    int n = 0;
    ForEachLink(scene, m, [&](int t, const Vec3& p) {
        // A tracker may have several links; each counts equally in the mean. Every call walks all
        // links of the mesh.
        if (t != tracker) return;
        out.AddIn(p);
        ++n;
    });
    if (n > 0) out = Vec3::Scale(out, 1.0 / n);
    return n;
}

int TrackersFromLinks(QuaScene& scene, int cns) {
    const int m = scene.AdvCnsMesh(cns);
    if (m < 0) return 0;
    std::vector<int> named;
    MeshAccess meshes(scene);
    for (int i = 0; i < meshes.GetLinkCount(m); ++i) {
        MeshTrackerLink l;
        meshes.GetLink(m, i, l);
        named.push_back(l.tracker);
    }
    for (int i = 0; i < meshes.GetTriLinkCount(m); ++i) {
        MeshTriLink l;
        meshes.GetTriLink(m, i, l);
        named.push_back(l.tracker);
    }
    // std::unique removes only neighbouring duplicates, so the sort must come first: 5, 2, 5
    // becomes 2, 5, 5 and then 2, 5.
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    // From here on the old members are gone: a mesh without links leaves the constraint empty and
    // the result 0.
    scene.AdvCnsClearTrackers(cns);
    int n = 0;
    for (int t : named) {
        // A link naming no tracker of the scene is left out.
        if (t < 0 || t >= scene.Count(tables::kTrackers)) continue;
        // Members are added by uid, while links name trackers by index, hence the range check
        // before the lookup.
        scene.AdvCnsAddTracker(cns, scene.Trackers().GetUid(t));
        ++n;
    }
    return n;
}

// Returns nullptr for a null or different kind; otherwise the caller receives a newly allocated
// object.
CnsTrace* NewMeshKindTrace(const char* kind, Phase& phase, CrankObj& block, int cns) {
    if (kind && std::strcmp(kind, cnskind::kMeshLinked) == 0) return new MeshCnsTrace(phase, block, cns);
    return nullptr;
}
