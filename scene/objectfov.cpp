// Field-of-view tracks of cameras (solved 9, seed 10), the projection matrix and the
// focal-length conversions.
#include <algorithm>
#include <cmath>

#include "scene/quai.h"
#include "scene/shotreads.h"
#include "scene/tables.h"

namespace {

FovKey ReadFov(const Scene& sc, int obj, int attribute, int i) {
    FovKey e;
    sc.GetRaw(&e, sizeof e, tables::kObjects, obj, attribute, i);
    return e;
}

// Frames past the end read the last entry: with 100 entries, frame 120 gives entry 99. The entry's
// status is the return value, the angle goes into fov.
int ReadFovClamped(const Scene& sc, int obj, int attribute, int frame, double& fov) {
    const int count = sc.Count(tables::kObjects, obj, attribute);
    const FovKey e = ReadFov(sc, obj, attribute, (frame >= count && count > 0) ? count - 1 : frame);
    fov = e.fov;
    return e.status;
}

void WriteFov(Scene& sc, int obj, int attribute, int frame, const FovKey& e) {
    sc.SetValue(DT_FOVKEY, &e, int(sizeof e), tables::kObjects, obj, attribute, frame);
}

// Reads the whole entry first so that its key type survives the write.
void SetFovValue(Scene& sc, int obj, int attribute, int frame, double fov, int status) {
    FovKey e = ReadFov(sc, obj, attribute, frame);
    e.fov = fov;
    e.status = status;
    WriteFov(sc, obj, attribute, frame, e);
}

}  // namespace

bool ObjectAccess::HasSolvedFov(int obj) const {
    return Self().Count(tables::kObjects, obj, objectattr::kSolvedFov) > 0;
}

// The seed track is used when nothing is solved, or when the scene is a QuaI with flag 0x20000
// set. For another kind of scene the cast yields null and a solved track wins.
bool ObjectAccess::UseSeedFov(int obj) const {
    if (!HasSolvedFov(obj)) return true;
    const auto* app = dynamic_cast<const QuaI*>(&Self());
    return app && app->TestFlags(0x20000);
}

int ObjectAccess::GetSolvedFovAt(int obj, int frame, double& fov) const {
    return ReadFovClamped(Self(), obj, objectattr::kSolvedFov, frame, fov);
}
int ObjectAccess::GetSeedFovAt(int obj, int frame, double& fov) const {
    return ReadFovClamped(Self(), obj, objectattr::kSeedFov, frame, fov);
}
int ObjectAccess::GetFovAtFrame(int obj, int frame, double& fov) const {
    return HasSolvedFov(obj) ? GetSolvedFovAt(obj, frame, fov) : GetSeedFovAt(obj, frame, fov);
}
int ObjectAccess::GetFovAtPreferSeed(int obj, int frame, double& fov) const {
    return UseSeedFov(obj) ? GetSeedFovAt(obj, frame, fov) : GetSolvedFovAt(obj, frame, fov);
}
void ObjectAccess::SetSolvedFovAt(int obj, int frame, double fov, int status) {
    SetFovValue(Self(), obj, objectattr::kSolvedFov, frame, fov, status);
}
void ObjectAccess::SetSeedFovAt(int obj, int frame, double fov, int status) {
    SetFovValue(Self(), obj, objectattr::kSeedFov, frame, fov, status);
}
// Picks the track by the same test as GetFovAtFrame, so a value written here is the one read back
// there.
void ObjectAccess::SetFovAt(int obj, int frame, double fov, int status) {
    SetFovValue(Self(), obj, HasSolvedFov(obj) ? objectattr::kSolvedFov : objectattr::kSeedFov, frame, fov, status);
}
void ObjectAccess::SetFovAtPreferSeed(int obj, int frame, double fov, int status) {
    SetFovValue(Self(), obj, UseSeedFov(obj) ? objectattr::kSeedFov : objectattr::kSolvedFov, frame, fov, status);
}
int ObjectAccess::GetSolvedFovKeyType(int obj, int frame) const {
    return ReadFov(Self(), obj, objectattr::kSolvedFov, frame).keyType;
}
int ObjectAccess::GetSeedFovKeyType(int obj, int frame) const {
    return ReadFov(Self(), obj, objectattr::kSeedFov, frame).keyType;
}

void ObjectAccess::SetSolvedFovKeyType(int obj, int frame, int type) {
    FovKey e = ReadFov(Self(), obj, objectattr::kSolvedFov, frame);
    e.keyType = type;
    WriteFov(Self(), obj, objectattr::kSolvedFov, frame, e);
}

void ObjectAccess::SetSeedFovKeyType(int obj, int frame, int type) {
    FovKey e = ReadFov(Self(), obj, objectattr::kSeedFov, frame);
    e.keyType = type;
    WriteFov(Self(), obj, objectattr::kSeedFov, frame, e);
}

void ObjectAccess::DeleteSolvedFov(int obj) {
    const int n = Self().Count(tables::kObjects, obj, objectattr::kSolvedFov);
    if (n > 0) Self().DeleteAt(n, tables::kObjects, obj, objectattr::kSolvedFov, 0);
}

// rangeKind 8 covers the whole shot, 4 runs from the frame to the shot's end, and other values
// touch the one frame. Only entries with status 2 change, and they keep their angle. An empty list
// makes last -1, so the loop does not run.
void ObjectAccess::ClearFovKeys(int obj, int frame, int rangeKind, int seed) {
    QuaScene& sc = Self();
    int first = frame, last = frame;
    if (rangeKind == 8) {
        first = ShotStart(obj);
        last = ShotEnd(obj);
    } else if (rangeKind == 4) {
        last = ShotEnd(obj);
    }
    const int attribute = seed ? objectattr::kSeedFov : objectattr::kSolvedFov;
    last = std::min(last, sc.Count(tables::kObjects, obj, attribute) - 1);
    for (int f = std::max(first, 0); f <= last; ++f) {
        FovKey e = ReadFov(sc, obj, attribute, f);
        if (e.status != 2) continue;
        e.status = 0;
        WriteFov(sc, obj, attribute, f, e);
    }
}

void ObjectAccess::ClearSeedFovKeys(int obj, int first, int last) {
    QuaScene& sc = Self();
    if (first < 0) first = ShotStart(obj);
    if (last < 0) last = ShotEnd(obj);
    // Frame 0 keeps its key when the range reaches beyond it: 0 to 50 starts at 1, while 0 to 0
    // does clear frame 0.
    const int start = (first == 0 && last >= 1) ? 1 : first;
    const int end = std::min(last, sc.Count(tables::kObjects, obj, objectattr::kSeedFov) - 1);
    for (int f = std::max(start, 0); f <= end; ++f) {
        FovKey e = ReadFov(sc, obj, objectattr::kSeedFov, f);
        if (e.status != 2) continue;
        e.status = 1;
        WriteFov(sc, obj, objectattr::kSeedFov, f, e);
    }
    // Has to follow the loop, so that it sees the entries that still have status 2.
    InterpolateFov(obj, 1);
}

// Shot frames beyond the solved entries receive the last solved angle and status, because
// GetSolvedFovAt clamps the frame.
void ObjectAccess::CopySolvedFovToSeed(int obj) {
    if (!HasSolvedFov(obj)) return;
    const int first = ShotStart(obj), last = ShotEnd(obj);
    for (int f = first; f <= last; ++f) {
        double fov = 0.0;
        const int status = GetSolvedFovAt(obj, f, fov);
        SetSeedFovAt(obj, f, fov, status);
    }
    InterpolateFov(obj, 1);
}

// The angle is in radians and spans the image width; the height follows from the aspect. With fov
// = pi / 2 the tangent is 1, so an aspect of 1.5 gives the diagonal 1, -1.5, -1. The angle must
// lie between 0 and pi, both excluded.
void ObjectAccess::GetProjMatrix(int obj, int frame, Xform34& out) const {
    double fov = 0.0;
    GetFovAtFrame(obj, frame, fov);
    const double t = std::tan(fov / 2);
    const double a = shotreads::Aspect(Self(), GetShot(obj));
    out.SetIdentity();
    out.R[0][0] = 1.0 / t;
    out.R[1][1] = -a / t;
    out.R[2][2] = -1.0;
}

// The result has the unit of the back width: a width of 36 and an angle of pi / 2 give 18.
// FovFromFocal is the exact inverse and returns pi / 2 for 18.
double ObjectAccess::FocalFromFov(int obj, double fov) const {
    const double w = Self().GetBackWidth(GetShot(obj));
    return (w / 2) / std::tan(fov / 2);
}

double ObjectAccess::FovFromFocal(int obj, double focal) const {
    const double w = Self().GetBackWidth(GetShot(obj));
    return 2 * std::atan((w / 2) / focal);
}
