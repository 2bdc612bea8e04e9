// The pins of a mesh, the fit that places the mesh (or its parent, or the camera) on them, and
// the reprojection of the pins after a move.
#include <cmath>

#include "mesh/meshaccess.h"
#include "mesh/meshlists.h"
#include "mesh/pinata.h"
#include "scene/quascene.h"
#include "scene/tables.h"

namespace {

using namespace meshattr;
constexpr int kM = tables::kMeshes;
// Lens mode in which a solved field of view is keyed at the pin frame itself; in the other modes
// it goes to the start frame of the shot.
constexpr int kLensZooms = 2;
constexpr int kKeyStatus = 2;

// The camera of the pin shot and the frame, or false.
bool PinCamera(QuaScene& sc, MeshAccess& meshes, int m, int& shot, int& frame, int& cam) {
    // A negative shot means that no pin shot is stored or that its id matches no shot. On false
    // the outputs may be partly filled and must not be used.
    shot = meshes.GetPinShot(m);
    frame = meshes.GetPinFrame(m);
    if (shot < 0 || frame < 0) return false;
    // Preset so that a lookup that writes no camera ends in false.
    cam = -1;
    sc.FindShotCamera(cam, shot);
    return cam >= 0;
}

// A path key at the frame on the path the object uses, and that path filled again.
void KeyPath(QuaScene& sc, int obj, int frame, const Xform34& x) {
    // The lock flags are read at the same frame and handed back with the key, so keying does not
    // alter them. The key has to be in place before the path is filled from it.
    sc.SetPathKeyAt(obj, frame, x, sc.GetPathLockFlags(obj, frame));
    sc.InterpolatePath(obj, sc.PathUsesSeed(obj), 0);
}

}  // namespace

// The mesh stores the shot's id and not its index, so a change in the order of shots does not
// redirect the pins. An id of 0, or one that no shot carries, gives -1.
int MeshAccess::GetPinShot(int m) const {
    const int64_t id = sc.GetL(kM, m, kPinShot);
    if (id == 0) return -1;
    for (int s = 0; s < sc.GetShotCount(); ++s)
        if (sc.GetShotId(s) == id) return s;
    return -1;
}

void MeshAccess::SetPinShot(int m, int s) {
    // An index outside the shot list stores 0, which GetPinShot reads as no shot.
    const int64_t id = s >= 0 && s < sc.GetShotCount() ? sc.GetShotId(s) : 0;
    sc.SetValue(DT_RUID, &id, 8, kM, m, kPinShot);
}

int MeshAccess::GetPinFrame(int m) const { return sc.GetI(kM, m, kPinFrame); }
void MeshAccess::SetPinFrame(int m, int frame) { sc.SetI(frame, kM, m, kPinFrame); }
int MeshAccess::GetPinFlags(int m) const { return sc.GetI(kM, m, kPinMode); }
void MeshAccess::SetPinFlags(int m, int flags) { sc.SetI(flags, kM, m, kPinMode); }
// Counts the points only. Loops use this count to index the image positions too, so the two lists
// must keep the same length and order.
int MeshAccess::GetPinCount(int m) const { return sc.Count(kM, m, kPinPoints); }

void MeshAccess::GetPin(int m, int i, Vec3& point, double image[2]) const {
    sc.GetVec(&point.x, kM, m, kPinPoints, i);
    sc.GetPnt(image, kM, m, kPinImage, i);
}

void MeshAccess::SetPin(int m, int i, const Vec3& point, const double image[2]) {
    sc.SetVec(&point.x, kM, m, kPinPoints, i);
    sc.SetPnt(image, kM, m, kPinImage, i);
}

void MeshAccess::DeletePins(int m, int i) {
    // A negative index clears all pins. Otherwise each list is checked on its own, so an index
    // past the end of one leaves that one alone.
    if (i < 0) {
        meshlists::Empty(sc, m, kPinPoints);
        meshlists::Empty(sc, m, kPinImage);
        return;
    }
    if (i < sc.Count(kM, m, kPinPoints)) sc.DeleteAt(1, kM, m, kPinPoints, i);
    if (i < sc.Count(kM, m, kPinImage)) sc.DeleteAt(1, kM, m, kPinImage, i);
}

// Solves the mesh-to-camera pose that best carries the pins to their image positions, then writes
// it to the camera, the parent or the mesh, as the flags choose. A false return comes before any
// pose, field of view or scale is written, though the stored flags may already have changed.
bool MeshAccess::FitPins(int m) {
    int shot, frame, cam;
    if (!PinCamera(sc, *this, m, shot, frame, cam)) return false;
    const double aspect = sc.GetAspect(shot);
    double fov = 0.0;
    sc.GetFovAtFrame(cam, frame, fov);
    int flags = GetPinFlags(m);
    if (flags & Pinata::kToCamera) {
        // A camera fit solves neither field of view nor scale. The reduced flags are stored, so
        // they hold for later fits as well.
        flags &= ~(Pinata::kFov | Pinata::kScaleAll);
        SetPinFlags(m, flags);
    }
    Xform34 C;
    sc.GetXform(cam, frame, C);
    const Xform34 M = GetWorldXform(m, frame);
    // Compose applies its left side first: mesh to world, then world to camera.
    const Xform34 S = M.Compose(C.Inverse());

    Pinata fit;
    fit.SetFlags(flags);
    const Vec3 scale = GetScale(m);
    for (int i = 0; i < GetPinCount(m); ++i) {
        Vec3 p;
        double image[2];
        GetPin(m, i, p, image);
        // Pins are stored in unscaled mesh units, so the current scale is applied before the
        // solve, as ReprojectPins does.
        fit.AddPin(Vec3::MulComp(p, scale), image);
    }
    // With the origin in the camera's plane the direction has no depth to divide by.
    if (!fit.SetStart(S, aspect, fov)) return false;
    if (fit.Solve() == 0) return false;

    const Xform34 P = fit.GetPose();
    if (flags & Pinata::kToCamera) {
        // Camera to mesh by the inverse pose, then mesh to world by the unchanged M, gives the new
        // camera.
        const Xform34 Cn = P.Inverse().Compose(M);
        Xform34 X;
        sc.GetPathXformAt(cam, frame, X);
        // X followed by D is Cn; the meshes stay where they are.
        sc.PlaceAtFrame(cam, frame, 1.0, X.Inverse().Compose(Cn), 0);
    } else if (flags & Pinata::kToParent) {
        const int parent = GetParentObject(m);
        if (parent < 0) {
            // With no parent object the camera takes the move instead, and the mesh stays in
            // place.
            KeyPath(sc, cam, frame, P.Inverse().Compose(M));
        } else {
            // The mesh keeps its place relative to the object; the object takes the move.
            Xform34 O;
            sc.GetXformAt(parent, frame, O, nullptr);
            const Xform34 L = M.Compose(O.Inverse());
            // The new object transform O' must satisfy L then O' = P then C, hence the inverse of
            // L in front.
            KeyPath(sc, parent, frame, L.Inverse().Compose(P.Compose(C)));
        }
    } else {
        SetWorldXform(m, frame, P.Compose(C));
    }
    if (fit.FovSolved()) {
        const int key = sc.GetLensMode(cam) == kLensZooms ? frame : sc.GetStartFrame(shot);
        // The value goes to the solved track if the camera has one and otherwise to the seed
        // track; the same track is then interpolated.
        if (sc.HasSolvedFov(cam)) {
            sc.SetSolvedFovAt(cam, key, fit.GetFov(), kKeyStatus);
            sc.InterpolateFov(cam, 0);
        } else {
            sc.SetSeedFovAt(cam, key, fit.GetFov(), kKeyStatus);
            sc.InterpolateFov(cam, 1);
        }
    }
    // The solved factor is relative to points that already carry the scale, so the two multiply: 2
    // with a factor of 1.5 becomes 3.
    if (fit.ScaleSolved() && !(flags & Pinata::kToCamera)) SetScale(m, Vec3::MulComp(scale, fit.GetScale()));
    return true;
}

// Moves the image positions of the pins to where their points now project and leaves the points
// themselves unchanged.
void MeshAccess::ReprojectPins(int m) {
    int shot, frame, cam;
    if (!PinCamera(sc, *this, m, shot, frame, cam)) return;
    const double aspect = sc.GetAspect(shot);
    double fov = 0.0;
    sc.GetFovAtFrame(cam, frame, fov);
    const double g = sc.GetAttr268AtFrame(cam, frame);
    Xform34 C;
    sc.GetXform(cam, frame, C);
    const Xform34 S = GetWorldXform(m, frame).Compose(C.Inverse());
    const Vec3 scale = GetScale(m);
    const double t = std::tan(fov / 2);
    for (int i = 0; i < GetPinCount(m); ++i) {
        Vec3 p;
        double image[2];
        GetPin(m, i, p, image);
        const Vec3 q = S.MapPoint(Vec3::MulComp(p, scale));
        // The camera looks along -z, so a point in front has a positive d.
        const double d = -q.z;
        // A pin at or behind the camera plane, or with a NaN depth, keeps its old image position.
        if (!(d > 0 && d + g > 0)) continue;
        // x divides by d but y by d + g. With t = 1, aspect 1.5, g = 0 and q = (2, 1, -4) the
        // result is (0.5, -0.375).
        const double moved[2] = {q.x / (t * d), -aspect * q.y / (t * (d + g))};
        SetPin(m, i, p, moved);
    }
}
