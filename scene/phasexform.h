#pragma once
// The phase interface as far as the transform propagation's twin uses it: the scene queries and
// edits a phase answers (forwarded one to one to the scene's accessors by a phase that changes
// nothing), and the two operations built on them, which move what a phase presents in place of
// the scene itself.

#include "base/vec3.h"
#include "base/xform34.h"
#include "scene/objecttypes.h"

class Phase {
public:
    virtual ~Phase() = default;

    // ---- Structure
    virtual int ObjectCount() = 0;
    virtual bool IsCamera(int obj) = 0;
    // Object attribute 1 (a camera names itself).
    virtual int ObjectParent(int& out, int obj) = 0;
    virtual int ObjectShot(int& out, int obj) = 0;
    virtual int GetShotStartFrame(int shot) = 0;
    virtual int GetShotEndFrame(int shot) = 0;
    virtual int ShotFrameCount(int shot) = 0;
    // -1 when none.
    virtual int GetStereoPartner(int& out, int obj) = 0;
    virtual int TrackerCount() = 0;
    virtual int ObjectTrackerCount(int obj) = 0;
    virtual int ObjectTracker(int& out, int obj, int k) = 0;
    virtual int TrackerObject(int& out, int t) = 0;

    // ---- Paths
    virtual int GetXformAt(int obj, int frame, Xform34& out, int* flags) = 0;
    virtual bool HasPath(int obj, bool any) = 0;
    virtual int GetPathAt(int obj, int frame, HexKey& out, int mode) = 0;
    virtual void SetXformAt(int obj, int frame, const Xform34& x, int status, int flags) = 0;
    virtual void InterpolatePath(int obj, int mode, int flags) = 0;
    // The keyed channel of object attribute 268.
    virtual int GetLensExtraKeyCount(int obj) = 0;
    virtual int GetLensExtraKeyFrame(int obj, int key) = 0;
    virtual double GetLensExtraAt(int obj, int frame) = 0;
    virtual void SetLensExtraKey(int obj, int frame, double v) = 0;

    // ---- Solve reports: object attribute 19 (the direction-seed mode, 0 to 6) and object
    // attribute 18 (the last solve error, hpix); neutral until the phases answer them.
    virtual int GetDirectionHint(int obj) {
        (void)obj;
        return 0;
    }
    virtual double GetObjectSolveError(int obj) {
        (void)obj;
        return 0.0;
    }

    // ---- Trackers
    virtual int GetLockTarget(int& out, int t) = 0;
    virtual int GetLockAxes(int t) = 0;
    virtual bool IsSeedTracker(int t) = 0;
    virtual bool GetFar(int t) = 0;
    virtual bool GetSolvedFar(int t) = 0;
    virtual bool IsZwt(int t) = 0;
    virtual int GetSolveStatus(int t) = 0;
    virtual Vec3& GetSolvedPos(Vec3& out, int t) = 0;
    virtual Vec3& GetSeedPos(Vec3& out, int t) = 0;
    virtual int GetMocapCount(int t) = 0;
    virtual int GetMocapPos(int t, int frame, Vec3& out) = 0;
    virtual void SetSolution(int t, const Vec3& p, int status) = 0;
    virtual void SetSeedPos(int t, const Vec3& p) = 0;
    virtual void SetMocapPos(int t, int frame, const Vec3& p, int status) = 0;

    // Moves object i (negative: every camera) by m with scale s as the scene's propagation does,
    // on this phase's queries and edits: solved paths (not seed paths), trackers, the channel of
    // attribute 268, stereo and lock partners and a camera's moving objects. Flags: 0x1000 do not
    // move the stereo partner, 0x2000 do not redirect to the lock partner, 0x4000 a call the
    // propagation makes itself; the low four bits say how m is given: 0 in world coordinates,
    // 1 after the object's pose, 2 scale only (the identity), any other value as it stands.
    // Every object moves at most once per outermost call, so that partners naming each other
    // end. Answers 0.
    int ApplyObjectXform(int i, int frame, double s, const Xform34& m, int flags);
    // The one other object whose trackers obj's trackers are locked to, -1 when none or several.
    int FindLockPartner(int obj);

private:
    struct Run;
    int Apply(Run& run, int i, int frame, double s, const Xform34& m, int flags);
};
