#pragma once
// A shot's orientation measured from its trackers: per frame one (pan, tilt, roll) triple in
// radians, written as the orientation path (shot list attribute 56) and then smoothed. A
// 360-degree shot's tracker positions are directions on the sphere and each frame-to-frame
// rotation is a bounded fit (VRAlign); a perspective shot's positions become directions
// through the shot's view angle and the rotation is found in closed form.
// Rotations: Rz(roll) Rx(tilt) Ry(pan) for row vectors; the camera looks along -z, y up.

#include <vector>

#include "base/vec3.h"
#include "base/xform34.h"
#include "numerics/nonlin.h"

class QuaScene;

struct OrientUV {
    double u, v;
};

// The trackers seen at one frame, in ascending id order.
struct OrientSample {
    QuaScene* scene = nullptr;
    std::vector<int> ids;
    std::vector<OrientUV> positions;  // v divided by the aspect
    std::vector<OrientUV> reference;  // unused in a sample
    std::vector<double> weights;
    double viewAngle = 0.0;
    double aspect = 1.0;
    double inverseAspect = 1.0;
    int imageWidth = 0;
    int imageHeight = 0;

    // The trackers of the list at frame f of shot s: the projected solved position when the
    // camera is solved and it lies within 1.3, else the tracked 2-D position, else skipped.
    void Collect(QuaScene& shots, int s, int frame, const std::vector<int>& trackers);
    void CopyFrom(const OrientSample& other) { *this = other; }
    void Free();
    // (pan, tilt, 0) facing the weighted mean direction.
    Vec3 MeanOrientation(bool is360) const;
};

// The trackers a reference and a current sample share.
struct OrientPairs {
    std::vector<int> ids;
    std::vector<OrientUV> reference;
    std::vector<OrientUV> current;
    std::vector<double> weights;
    double referenceViewAngle = 0.0;
    double currentViewAngle = 0.0;
    double aspect = 1.0;
    double inverseAspect = 1.0;
    int imageWidth = 0;
    int imageHeight = 0;

    // 1 when both samples hold exactly the same trackers.
    int Match(const OrientSample& reference, const OrientSample& current);
    Xform34 FitRotation360() const;
    Xform34 FitRotationPerspective() const;
};

// The fit of one frame-to-frame rotation of a 360-degree shot.
class VRAlign final : public NonLin {
public:
    explicit VRAlign(const OrientPairs& pairs);
    void Residuals() override;
    double LowerBound(int) override { return -1.0471975511965976; }
    double UpperBound(int) override { return 1.0471975511965976; }
    int DiffMode(int) override { return 2; }
    // (pan, tilt, roll) after Solve; roll 0 with one tracker.
    Vec3 Solved() const;

    const OrientPairs& pairs;
    int imageWidth;
    int imageHeight;
    int count;
    std::vector<Vec3> referenceDirs;
    std::vector<Vec3> firstTangents;
    std::vector<Vec3> secondTangents;
};

// The inverse of the equirectangular mapping: (0, 0) is (0, 0, -1).
Vec3 DirFromEquirect(double u, double v);
// x and y divided by -z; (0, 0) when z is 0.
void ProjectDirection(const Xform34& rotation, const Vec3& direction, double* xy);
// angles = (pan, tilt, roll); every row multiplied by scale.
Xform34 RotationFromAngles(const Vec3& angles, double scale = 1.0);
// (pan, tilt, roll); a scaled rotation is normalised by its first row first.
Vec3 AnglesFromRotation(const Xform34& rotation);
// Each row of a mapped through b.
Xform34 ComposeRotation(const Xform34& a, const Xform34& b);
// Adds multiples of 2 pi to pan and roll from first + 1 on so that no frame-to-frame jump
// exceeds pi; jumps are measured on the values before offsets.
void UnwrapPanRoll(std::vector<Vec3>& angles, int first, int last);

void CopyCameraFovToShot(QuaScene& shots, int s);
// Writes the orientation path, then smooths it.
void ComputeShotOrientation(QuaScene& shots, int s);
