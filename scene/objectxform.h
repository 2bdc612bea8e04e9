#pragma once
// Moving, turning or scaling a camera or moving object, given as one transform M in world
// coordinates and a scale s, carries along everything expressed relative to it: its solved
// and seed paths, its trackers, the meshes, flexes and advanced constraints attached to it,
// its moving objects and hierarchy children and, for a camera, the unattached meshes, flexes
// and lights. Under the move a point p becomes (s p) R_M + T_M, a direction d becomes d R_M,
// and a pose A gets the rotation R_A R_M and the translation (s T_A) R_M + T_M. Every change
// is an undoable scene edit; the caller opens and closes the undo transaction.

#include "base/vec3.h"
#include "base/xform34.h"

class QuaI;
class QuaScene;

// What the propagation asks of the advanced constraints and the geometric tracker, which sit
// above the scene model. The defaults answer from the scene's own constraint rows, with no
// geometric-tracking object.
class PropagationServices {
public:
    virtual ~PropagationServices() = default;
    virtual bool ObjectIsVorlTrack(QuaScene& scene, int obj);
    virtual int ObjAdvCnsCount(QuaScene& scene, int obj);
    virtual int ObjAdvCns(QuaScene& scene, int obj, int k);
    // The solved shape kind of the constraint's kind (2 line ... 9 far spacing; 0 none).
    virtual int AdvCnsShapeKind(QuaScene& scene, int cns);
    // Solved-shape vector k (0-3), and its undoable write.
    virtual Vec3 AdvCnsGetVec(QuaScene& scene, int cns, int k);
    virtual void AdvCnsSetVec(QuaScene& scene, int cns, int k, const Vec3& v);
    // The rotation of a box-like shape from its three Z-X-Y angles, and back.
    virtual Xform34 AdvCnsRotationXform(const Vec3& angles, const Vec3& position);
    virtual Vec3 AdvCnsXformAngles(const Xform34& x);
};

// The services of the scene's application (AppSeams); for a scene without its own, the test
// hook's, else the defaults.
PropagationServices& GetPropagationServices(QuaScene& scene);
// Test hook: the services of scenes without their own (null: the defaults); answers the
// previous ones.
PropagationServices* SetPropagationServices(PropagationServices* services);

// Pose a under the move (m, s).
Xform34 MovedPose(const Xform34& a, const Xform34& m, double s);

// obj: a camera or moving object, or negative for every camera; frame: where poses are
// sampled (clamped into each object's shot), negative for the current frame. affectWhole:
// meshes that belong to no tracker follow a single object too, and lights move. Answers 0.
int ApplyObjectXform(QuaScene& scene, int obj, int frame, double s, const Xform34& m, int affectWhole);

// Scales the scene by b / a about a point of the active camera or object that stays put: the
// world position of its first tracker with all three axes locked that is not far, else the
// position at frame 0 of the camera (a moving object's parent camera). Nothing when a or b is 0.
void ScaleSceneAboutPoint(QuaI& app, double a, double b);

// The one other object whose trackers obj's trackers are locked to; -1 when there is none or
// more than one.
int FindLockPartner(QuaScene& scene, int obj);

void FillXformArray(Xform34* array, int count, const Xform34& x);
