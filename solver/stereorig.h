#pragma once
// How one eye of a stereo pair sits relative to the other: six rig parameters and the
// relative pose they stand for, under the pair's rig mode (which eye is the reference).

#include "base/xform34.h"

class QuaScene;

// Indexed as the shot's stereo channels number them.
struct StereoRigParams {
    double distance = 0;   // inter-ocular distance, scene units
    double direction = 0;  // heading of the offset about the reference eye's Y axis, radians
    double elevation = 0;  // angle of the offset above the reference eye's X-Z plane
    double vergence = 0;   // toe-in of the moving eye about its Y axis
    double tilt = 0;       // about the moving eye's X axis
    double roll = 0;       // about the moving eye's Z (viewing) axis

    double& operator[](int i) { return (&distance)[i]; }
    double operator[](int i) const { return (&distance)[i]; }
};

// Parameters from the moving eye's pose relative to the reference eye's (rotation Rm·Rrᵀ,
// translation (Pm − Pr)·Rrᵀ).
void StereoRigFromRelPose(int mode, const Xform34& x, StereoRigParams& out);
// The relative pose of the parameters, the inverse of the above for |tilt| < 90 degrees;
// returns the translation's z.
double StereoRigToRelPose(int mode, const StereoRigParams& p, Xform34& out);
// The parameters of a pair from its two world poses; eyes that coincide give a zero distance
// and elevation and the direction the vergence split leaves.
void StereoRigFromEyePoses(int mode, const Xform34& primary, const Xform34& secondary, StereoRigParams& out);
// The pair obj belongs to, from both poses at the frame (solved, else seed) and the rig mode of
// the primary's shot. False, with every field 0, without a partner or a pose.
bool StereoRigFromPoses(const QuaScene& scene, int obj, int frame, StereoRigParams& out);
// Signed distance to where the optical axes meet, measured from the middle of the rig in
// modes 2 and 3; negative behind the cameras, 0 for parallel axes.
double StereoVergenceDistance(int mode, const StereoRigParams& p);
// The factor that scales the scene so the pair's inter-ocular distance at the frame equals its
// known value; with a negative frame, only whether there is a known distance to scale to.
bool StereoKnownDistanceScale(const QuaScene& scene, int obj, int frame, double* out);
