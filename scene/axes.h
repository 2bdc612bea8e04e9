#pragma once
// The scene's axis modes (scene-record attribute 4): positions are shown in the chosen axes,
// stored in the internal ones. Converters between a stored pose and the displayed position and
// angle triple, and remappings of signed-axis flag sets (0x01 +X, 0x02 +Y, 0x04 +Z, 0x10 -X,
// 0x20 -Y, 0x40 -Z). A mode of -1 means the scene's; modes outside 0-2 act as mode 0.
#include "base/vec3.h"
#include "base/xform34.h"

class Scene;

struct AxesConverter {
    // cameraFlag: non-zero for a camera, whose angles use the camera convention.
    AxesConverter(const Scene& scene, int cameraFlag, int mode);

    // Displayed position and angles (either may be null) of a pose in internal axes.
    void FromInternal(const Xform34& pose, Vec3* position, Vec3* angles) const;
    // Sets the rotation from displayed angles (the translation kept) and the translation from a
    // displayed position; either may be null.
    void ToInternal(Xform34& pose, const Vec3* position, const Vec3* angles) const;
    // The whole pose from a displayed position and angle triple.
    void PoseFromValues(Xform34& out, const Vec3& position, const Vec3& angles) const {
        ToInternal(out, &position, &angles);
    }

    int mode = 0;
    int camera = 0;
    int requestedMode = -1;
    Xform34 sceneToInternal;
    Xform34 internalToScene;
    Xform34 cameraOut;
    Xform34 cameraIn;
};

void AxesPoseFromInternal(const Scene& scene, const Xform34& pose, int cameraFlag, Vec3* position, Vec3* angles,
                          int mode);
void AxesPoseToInternal(const Scene& scene, Xform34& pose, int cameraFlag, const Vec3* position, const Vec3* angles,
                        int mode);

// Where both directions of Y or of Z are set, the positive one is carried.
int RemapAxisFlagsToInternal(int flags, int mode);
int RemapAxisFlagsToScene(int flags, int mode);
