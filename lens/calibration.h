#pragma once
// Lens calibrations: reference-counted radial maps between undistorted and distorted points
// for the image preprocessor's lens. Points are normalised (-1..1 across the image, y down);
// with aspect a the radius of (x, y) is sqrt(a^2 x^2 + y^2) in half-heights, except where a
// kind adds an eccentricity. After construction (and Prepare for SolverLensEngCali) a
// calibration is only read, so any number of threads may map through it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/strbuf.h"
#include "base/vec3.h"
#include "lens/lensparams.h"
#include "lens/lensrec.h"
#include "lens/radialcurve.h"

// The base is the table-driven map: a forward spline through samples (rin -> rout) and an
// inverse table (distorted -> undistorted radius) built over the forward law.
class CaliMap {
public:
    // 0 after construction; each holder adds one.
    std::atomic<int32_t> references{0};
    StrBuf name;  // the list key: a file's title or path
    StrBuf path;  // the file it was read from
    int64_t fileTime = 0;
    int32_t inMillimetres = 0;
    double focalLength = 0.0;
    double plateWidth = 0.0;
    // The distorted radius the inverse table must reach.
    double maxRadius = 3.16228;
    // Undistorted over distorted radius at the end of the inverse table.
    double endRatio = 1.0;
    int32_t sampleCount = 0;
    std::vector<double> rin, rout, rout2;
    int32_t inverseCount = 0;
    std::vector<double> inverseX, inverseY, inverseY2;

    CaliMap() = default;
    virtual ~CaliMap() = default;
    CaliMap(const CaliMap&) = delete;
    CaliMap& operator=(const CaliMap&) = delete;

    // Both return the new count; Release deletes the object when the count before was 1 or less.
    int AddRef();
    int Release();

    virtual int IsIdentity() const { return 0; }
    virtual int NeedsWholeImage() const { return 0; }
    // ok may be null. Distort: out = in * RadialScale(r), ok 1.
    virtual void Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const;
    // out = in * s with s from InverseRadialScale(r), ok its flag.
    virtual void Undistort(Vec2& out, const Vec2& in, double aspect, int* ok) const;
    // Distorted over undistorted radius at undistorted radius r; 0 for r <= 0.
    virtual double RadialScale(double r) const;
    // Undistorted over distorted radius at distorted radius d; 1 when valid. Beyond the
    // table the end ratio is given with 0.
    virtual int InverseRadialScale(double d, double* s) const;
    virtual void Prepare(double /*aspect*/) {}

    // Second derivatives of rout over rin; the maximum radius becomes the last rout.
    void BuildForwardSpline();
    // Tabulates RadialScale up to where it reaches the maximum radius (or folds back).
    void BuildInverseTable();
};

class NullLensCali : public CaliMap {
public:
    int IsIdentity() const override { return 1; }
    void Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const override;
    void Undistort(Vec2& out, const Vec2& in, double aspect, int* ok) const override;
    double RadialScale(double) const override { return 1.0; }
    int InverseRadialScale(double d, double* s) const override;
};

// f(r) = 1 + k r^2, inverted by Newton's method; beyond the fold limit (k < 0) the inverse
// clamps to the fold radius.
class QuadLensCali : public CaliMap {
public:
    double k = 0.0;
    double foldRadius = 0.0;
    double foldRadiusSq = 0.0;
    double foldLimit = 0.0;

    QuadLensCali(double maxRadius, double k);
    void Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const override;
    double RadialScale(double r) const override;
    int InverseRadialScale(double d, double* s) const override;
};

// f(r) = 1 + r^2 (k + c r).
class CubeLensCali : public CaliMap {
public:
    double k = 0.0, c = 0.0;

    CubeLensCali(double maxRadius, double k, double c);
    void Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const override;
    double RadialScale(double r) const override;
};

// f(r) = 1 + r^2 (k + c r + q r^2).
class QuartLensCali : public CaliMap {
public:
    double k = 0.0, c = 0.0, q = 0.0;

    QuartLensCali(double maxRadius, double k, double c, double q);
    void Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const override;
    double RadialScale(double r) const override;
};

// f(r) = 1 + r^2 (k + q r^2).
class QuartOnlyLensCali : public CaliMap {
public:
    double k = 0.0, q = 0.0;

    QuartOnlyLensCali(double maxRadius, double k, double q);
    void Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const override;
    double RadialScale(double r) const override;
};

// y divided by v; no radial term.
class VScaleLensCali : public CaliMap {
public:
    double v = 1.0;

    explicit VScaleLensCali(double v);
    void Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const override;
    void Undistort(Vec2& out, const Vec2& in, double aspect, int* ok) const override;
    double RadialScale(double) const override { return 1.0; }
    int InverseRadialScale(double d, double* s) const override;
};

// The quartic law on r^2 = a^2 x^2 + e2 (y / v)^2.
class FullLensCali : public CaliMap {
public:
    double k = 0.0, c = 0.0, q = 0.0, v = 1.0, e2 = 1.0;

    FullLensCali(double maxRadius, double k, double c, double q, double v, double e2);
    void Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const override;
    void Undistort(Vec2& out, const Vec2& in, double aspect, int* ok) const override;
    double RadialScale(double r) const override;
};

// Negative eccentricity squared: 1 + k r^2 + q r^4 continued to negative r^2 through a
// second curve; the cubic term is not used.
class NegEccLensCali : public CaliMap {
public:
    double v = 1.0, e2 = -1.0;
    RadialCurve positive;  // r^2 >= 0
    RadialCurve negative;  // r^2 < 0, evaluated at -r^2

    NegEccLensCali(double maxRadius, double k, double q, double v, double e2);
    void Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const override;
    void Undistort(Vec2& out, const Vec2& in, double aspect, int* ok) const override;
};

// Samples of a calibration file (ReadLniFile) through the base behaviour.
class TabLensCali : public CaliMap {};

// Any lens model kind through a prepared lens record, built by Prepare. Before Prepare both
// mappings give (0, 0) and leave ok untouched. The record keeps its own aspect.
class SolverLensEngCali : public CaliMap {
public:
    LensParams params;
    std::unique_ptr<LensRec> lens;
    double focal = 1.0;  // 1 / tan(fov / 2)

    SolverLensEngCali(const LensParams& params, double fov);
    int IsIdentity() const override;
    void Distort(Vec2& out, const Vec2& in, double aspect, int* ok) const override;
    void Undistort(Vec2& out, const Vec2& in, double aspect, int* ok) const override;
    void Prepare(double aspect) override;
};

// The preprocessor lens of one frame as the frame settings hold it.
struct CaliLensSettings {
    // The shot's calibration from its calibration file, or none.
    CaliMap* calibration = nullptr;
    int32_t lensKind = 1;
    double quadratic = 0.0;
    double cubic = 0.0;
    double quartic = 0.0;
    double vscale = 1.0;  // the squash
    double eccentricitySq = 1.0;
    double coef[23] = {};
    double squeeze = 1.0;  // the shot's anamorphic squeeze
};

// The calibration for one frame, without a reference added (the caller adds the one it
// keeps). A neutral classic lens gets the calibration list's shared identity. fov is the
// horizontal field of view in radians; rmax the largest radius the warp needs.
CaliMap* ChooseCalibration(const CaliLensSettings& settings, double fov, double rmax);
