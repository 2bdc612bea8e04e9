#pragma once
// What the shot accessors read of a camera (a row of table 3): the camera accessors by default,
// so a row missing a lens value reads the camera default; a test may install other reads.

#include <cstdint>

class QuaScene;

class ShotCameraReads {
public:
    virtual ~ShotCameraReads() = default;
    // Attribute 2: the object's shot.
    virtual int Shot(const QuaScene& scene, int obj);
    // Attribute 1 (the parent) is the object itself.
    virtual bool IsCamera(const QuaScene& scene, int obj);
    // Attribute 35: the four-character code of the object's configuration section.
    virtual uint32_t ConfigSection(const QuaScene& scene, int obj);
    // Full horizontal field of view (radians) at the frame: the solved track (attribute 9)
    // when it has entries, else the seed track (10); a frame past the end reads the last entry.
    virtual double FovAtFrame(const QuaScene& scene, int obj, int frame);
    // Classic lens terms: 12 distortion, 13 flags, 117 cubic, 118 quartic, 120 eccentricity,
    // 121 reference field of view, 122 vertical scale; 138 the lens kind.
    virtual double Distortion(const QuaScene& scene, int obj);
    virtual int LensFlags(const QuaScene& scene, int obj);
    virtual double Cubic(const QuaScene& scene, int obj);
    virtual double Quartic(const QuaScene& scene, int obj);
    virtual double Eccentricity(const QuaScene& scene, int obj);
    virtual double RefFov(const QuaScene& scene, int obj);
    virtual double VScale(const QuaScene& scene, int obj);
    virtual int LensKind(const QuaScene& scene, int obj);
};

ShotCameraReads& GetShotCameraReads();
// Installs the reads (not owned); null puts the plain ones back.
void SetShotCameraReads(ShotCameraReads* reads);

// The seed field of view of the camera at the frame becomes fov with status 2 (a key), its
// key type kept, and the lens mode (attribute 11) 0; the seed track is filled from its keys.
void SetCameraSeedFovKey(QuaScene& scene, int camera, int frame, double fov);
