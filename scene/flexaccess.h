#pragma once
#include <cstdint>
#include <vector>

#include "base/strbuf.h"
#include "base/vec3.h"
#include "base/xform34.h"
#include "scene/sceneaccessor.h"

class CurveSpline3D;
class CurveSpline2D;

// Flexes (table 11): 3-D curves through seed points (3) or, once solved or resampled, solved
// points (4). Defined in scene/flexes.cpp; setters record undo units.
class FlexAccess : public SceneSelf<FlexAccess> {
public:
    // A new last flex with the first "Flex%d" no flex uses in any case; its index.
    int CreateFlex();
    // A copy under a unique "%s_%d" name and a new id; its index.
    int DuplicateFlex(int flex);
    int FlexNameExists(const char* name) const;
    // Deletes the row and its curves; curves of later flexes are renumbered.
    void DeleteFlex(int flex);
    int GetFlexCount() const;

    void GetFlexName(char* buf256, int flex) const;
    void GetFlexName(StrBuf& out, int flex) const;
    void SetFlexName(int flex, const char* name);
    int64_t GetFlexId(int flex) const;
    int GetFlexShown(int flex) const;
    void SetFlexShown(int flex, int shown);
    int GetFlexExport(int flex) const;
    void SetFlexExport(int flex, int on);
    int GetFlexColor(int flex) const;
    void SetFlexColor(int flex, int color);
    int GetFlexLocked(int flex) const;
    void Unlock(int flex);
    int GetFlexObject(int flex) const;
    // The flex solver's name for the moving object that carries the flex (-1 none).
    int GetCarrier(int flex) const { return GetFlexObject(flex); }
    void SetFlexObject(int flex, int obj);
    double GetFlexRmsError(int flex) const;
    void SetFlexRmsError(int flex, double rms);
    int GetSampleCount(int flex) const;
    void ResetSampleCount(int flex);
    // Attributes 5, 6, 7; the setter's k = 0, 1, 2 names them in that order.
    double GetStiffness(int flex) const;
    double GetStretchiness(int flex) const;
    double GetEndWeight(int flex) const;
    void SetFlexWeight(int flex, int k, double w);
    Vec3 GetStartPos(int flex) const;
    void SetStartPos(int flex, const Vec3& p);
    int GetStartMode(int flex) const;
    void SetStartFlag(int flex);
    int HasStartPos(int flex) const;
    void ClearStartPos(int flex);
    Vec3 GetEndPos(int flex) const;
    void SetEndPos(int flex, const Vec3& p);
    int GetEndMode(int flex) const;
    void SetEndFlag(int flex);
    int HasEndPos(int flex) const;
    void ClearEndPos(int flex);

    // Seed-point edits do nothing on a locked flex; the insert then answers -1.
    int GetSeedPointCount(int flex) const;
    Vec3 GetSeedPoint(int flex, int j) const;
    void SetSeedPoint(int flex, int j, const Vec3& p);
    void DeleteSeedPoint(int flex, int j);
    int InsertSeedPoint(int flex, int j);
    void ClearSeedPoints(int flex);
    Vec3 GetSeedCentroid(int flex) const;
    int GetSolvedPointCount(int flex) const;
    Vec3 GetSolvedPoint(int flex, int j) const;
    void SetSolvedPoint(int flex, int j, const Vec3& p);
    void ClearSolvedPoints(int flex);
    Vec3 GetSolvedCentroid(int flex) const;
    Vec3 GetCentroid(int flex) const;
    // The solved points when there are any, else the seed points.
    std::vector<Vec3> GetFlexPoints(int flex) const;

    // New splines owned by the caller.
    CurveSpline3D* BuildSpline(int flex) const;
    CurveSpline3D* BuildSplineAtFrame(int flex, int frame) const;
    // The placement of the flex's object at the frame, identity when it has none there.
    Xform34 GetObjectXformAt(int flex, int frame) const;
    Vec3 PointAt(int flex, double t) const;
    Vec3 PointAtFrame(int flex, int frame, double t) const;
    // Evenly spaced solved points along the arc length; a flex of length 0 is left alone.
    void ResampleByCount(int flex, int count);
    void ResampleBySpacing(int flex, double spacing);
    double GetLength(int flex) const;

    // ---- Curves (table 12, control points in the row of the same index of table 13)
    // A new last curve of the flex, first free "Curve%d" in any case, enabled from frame 0.
    int CreateCurve(int flex);
    int DuplicateCurve(int curve);
    int CurveNameExists(const char* name) const;
    void DeleteCurve(int curve);
    int GetCurveCount() const;
    int CountCurvesOfFlex(int flex) const;
    int FindCurveOfFlex(int flex, int k) const;
    // The flex solver's names for the two above.
    int GetFlexCurveCount(int flex) const { return CountCurvesOfFlex(flex); }
    int GetFlexCurve(int flex, int k) const { return FindCurveOfFlex(flex, k); }
    int GetCurveFlex(int curve) const;
    void SetCurveFlex(int curve, int flex);
    int GetCurveObject(int curve) const;
    void SetCurveObject(int curve, int obj);
    void GetCurveName(StrBuf& out, int curve) const;
    void SetCurveName(int curve, const char* name);
    int64_t GetCurveId(int curve) const;
    // Attribute 3, written 1 at creation; nothing reads it.
    int GetCurveFlag(int curve) const;
    void SetCurveFlag(int curve);
    int IsCurveEnabledAt(int curve, int frame) const;
    void SetCurveEnabledFrom(int curve, int frame, int state);

    int GetControlPointCount(int curve) const;
    int AddControlPoint(int curve, int j);
    void DeleteControlPoint(int curve, int j);
    // The entry at min(frame, last); (0, 0) for an empty list.
    Vec2 GetControlPointPos(int curve, int j, int frame) const;
    // j < 0: whether any control point has a key at the frame.
    int IsControlPointKey(int curve, int j, int frame) const;
    int IsAnyKeyAt(int curve, int frame) const;
    void SetControlPointKey(int curve, int j, int frame, const Vec2& p, int reinterpolate);
    void UnkeyControlPoint(int curve, int j, int frame);
    void KeyAllControlPoints(int curve, int frame);
    void TransformControlPoints(int curve, int frame, const Vec2& offset, double scale, double angle);
    void TruncateFrames(int curve, int frameCount);
    // Unkeyed frames follow the natural spline through the keyed ones; j < 0: every point.
    void InterpolateControlPoint(int curve, int j);
    // A new control point on the curve at spline parameter t, keyed at the frame and on every
    // key frame of its neighbour, so that it follows the curve; its index.
    int InsertControlPointAt(int curve, int frame, double t);
    // The spline through the control points at the frame (the caller's), its point at t and
    // the index of the control point that ends t's segment.
    CurveSpline2D* BuildCurveSpline(int curve, int frame) const;
    CurveSpline2D* GetCurveShapeAt(int curve, int frame) const { return BuildCurveSpline(curve, frame); }
    Vec2 CurvePointAt(int curve, int frame, double t) const;
    int CurveSegmentAt(int curve, int frame, double t) const;
};
