#pragma once
#include <cstdint>

#include "base/strbuf.h"
#include "base/vec3.h"
#include "base/xform34.h"
#include "scene/sceneaccessor.h"

// The light solver's answer for one light; until the solver lands every solve fails.
class LightSolver {
public:
    virtual ~LightSolver() = default;
    // The light's position at the frame (-1: over its whole shot); false when it cannot.
    virtual bool SolveLightPosition(QuaScene& scene, int light, int frame, Vec3& out);
};

// Lights (table 6): records, rays (parallel tracker pairs and distances), the keyed colour
// and the placement at a frame. Defined in scene/lights.cpp; setters record undo units.
class LightAccess : public SceneSelf<LightAccess> {
public:
    LightSolver* lightSolver = nullptr;

    // A new last light with the first free "Light%02d" name; its index.
    int CreateLight();
    int GetLightCount() const;
    void DeleteLight(int light);
    // Into a 256-byte buffer (or a StrBuf).
    void GetLightName(char* buf256, int light) const;
    void GetLightName(StrBuf& out, int light) const;
    void SetLightName(int light, const char* name);
    int64_t GetLightId(int light) const;
    // 1: directional; other values: a point light.
    int GetLightType(int light) const;
    void ResetLightType(int light);
    int GetShown(int light) const;
    void SetShown(int light, int shown);
    int GetLightExport(int light) const;
    void SetLightExport(int light, int on);
    int GetLightColor(int light) const;
    void SetLightColor(int light, int color);
    // 0 solved per frame, 1 over the shot, 2 locked to the stored position.
    int GetLockMode(int light) const;
    void ResetPositionMode(int light);
    int GetAttr16(int light) const;
    void SetAttr16(int light);

    int GetTrackerPairCount(int light) const;
    // Appends the ray (-1, -1, 0.0); its index.
    int AddRay(int light);
    void DeleteRay(int light, int i);
    int GetPairTrackerA(int light, int i) const;
    int GetPairTrackerB(int light, int i) const;
    double GetRayDistance(int light, int i) const;
    // The light solver's name for the ray's distance.
    double GetPairDistance(int light, int i) const { return GetRayDistance(light, i); }
    void SetPairTrackerA(int light, int i, int tracker);
    void SetPairTrackerB(int light, int i, int tracker);
    void SetRayDistance(int light, int i, double distance);

    // Each channel at the frame, negative values as 0.
    Vec3 GetColorAt(int light, int frame) const;
    void SetColorKey(int light, int frame, const Vec3& rgb);
    // 0xBBGGRR of the channels times 255, rounded to even; only each channel's low byte stays.
    int GetPackedColorAt(int light, int frame) const;
    void SetPackedColorKey(int light, int frame, int color);
    void ClearColorKeys(int light);
    int HasColorKeys(int light) const;
    // The view shifter's names for the colour channels above.
    int HasIllumination(int light) const { return HasColorKeys(light); }
    Vec3 GetIllumination(int light, int frame) const { return GetColorAt(light, frame); }

    void GetLightShot(int light, int& shot) const;
    // A negative shot clears the link.
    void SetLightShot(int light, int shot);

    // Solved (modes 0 and 1) when the solver succeeds, else the stored position.
    Vec3 GetPosition(int light, int frame);
    Vec3 GetStoredPosition(int light) const;
    void SetPosition(int light, const Vec3& p);
    // Translation at the position; a directional light's rotation rows turn z onto its direction.
    void GetLightXform(int light, int frame, Xform34& out);
};
