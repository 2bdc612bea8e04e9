#pragma once
// Constraint rows as a damaged or hostile file leaves them, on one object: a self-child, a
// two-cycle, a 10,000-long chain of points, an unknown kind, shape kind 12, a shape vector
// stored as text, a NaN weight and a member whose tracker was deleted.
#include <cstdint>
#include <limits>
#include <vector>

#include "scene/quai.h"
#include "scene/tables.h"

namespace hostilerows {

struct Rows {
    int self = -1, a = -1, b = -1, bogus = -1, shape12 = -1, textVec = -1, nanWeight = -1, gone = -1;
};

inline int Cns(QuaI& scene, int obj, const char* kind) {
    const int c = scene.NewAdvCnsNode(obj);
    scene.AdvCnsSetKind(c, kind);
    return c;
}

// The members of the rows that take trackers are `trackers` (scene indices of obj's trackers).
inline Rows Make(QuaI& scene, int obj, const std::vector<int>& trackers) {
    constexpr int kT = tables::kConstraints;
    Rows r;
    scene.SuspendUndo();
    r.self = Cns(scene, obj, "SameSpacing");
    scene.InsertAt(1, kT, r.self, cnsattr::kChildren, 0);
    scene.SetL(scene.AdvCnsId(r.self), kT, r.self, cnsattr::kChildren, 0);
    r.a = Cns(scene, obj, "Parallel");
    r.b = Cns(scene, obj, "Perpendicular");
    scene.AdvCnsAddChild(r.a, scene.AdvCnsId(r.b), -1);
    scene.AdvCnsAddChild(r.b, scene.AdvCnsId(r.a), -1);
    // A long chain of points, as a file stores it: only ids, kind, child and object lists.
    const int64_t none = 0, first = scene.AdvCnsId(r.b) + 1;
    const int64_t objId = scene.Objects().GetUid(obj);
    for (int k = 0; k < 10000; ++k) {
        const int c = scene.AdvCnsCount();
        scene.NewNodeTab(kT, c);
        scene.SetL(first + k, kT, c, cnsattr::kId);
        scene.SetS("IntersectsAtPoint", kT, c, cnsattr::kKind);
        scene.SetL(objId, kT, c, cnsattr::kObject);
        scene.NewListHdr(DT_RUID, &none, 8, kT, c, cnsattr::kChildren);
        if (k + 1 < 10000) {
            scene.InsertAt(1, kT, c, cnsattr::kChildren, 0);
            scene.SetL(first + k + 1, kT, c, cnsattr::kChildren, 0);
        }
        const int n = scene.ObjAdvCnsCount(obj);
        scene.InsertAt(1, tables::kObjects, obj, objectattr::kAdvCnsIds, n);
        scene.SetL(first + k, tables::kObjects, obj, objectattr::kAdvCnsIds, n);
    }
    r.bogus = Cns(scene, obj, "Bogus");
    r.shape12 = Cns(scene, obj, "Straighten");
    scene.AdvCnsSetShapeKind(r.shape12, 12);
    r.textVec = Cns(scene, obj, "FlattenPlane");
    scene.AdvCnsSetShapeKind(r.textVec, 3);
    scene.SetS("(0, 0, 1)", kT, r.textVec, cnsattr::kShapeVec0);
    r.nanWeight = Cns(scene, obj, "Straighten");
    scene.SetD(std::numeric_limits<double>::quiet_NaN(), kT, r.nanWeight, cnsattr::kWeight);
    r.gone = Cns(scene, obj, "Straighten");
    for (int t : trackers) {
        scene.AdvCnsAddTracker(r.gone, scene.Trackers().GetUid(t));
        scene.AdvCnsAddTracker(r.shape12, scene.Trackers().GetUid(t));
        scene.AdvCnsAddTracker(r.textVec, scene.Trackers().GetUid(t));
    }
    scene.AdvCnsAddTracker(r.gone, 987654321);  // a member whose tracker was deleted
    scene.ResumeUndo();
    return r;
}

}  // namespace hostilerows
