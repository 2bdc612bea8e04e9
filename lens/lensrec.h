#pragma once
// A lens prepared for mapping points in normalised image coordinates (-1..1 across the
// image, y downward) from undistorted to distorted positions and back, with the partial
// derivatives the solver needs.

#include <cstdint>

#include "base/vec3.h"
#include "lens/lenskind.h"
#include "lens/lensparams.h"
#include "lens/radialcurve.h"
#include "numerics/dmatview.h"

struct LensRec;

// Forward and inverse mappings. `in` is the caller's point copied (a model may change it);
// the output is always written; `valid`, when given, receives 1 or 0.
using LensMapFn = void (*)(const LensRec& lens, Vec2& out, Vec2 in, double f, int* valid);
// The forward mapping with its partials: point partials 2 x 2, coefficient partials 2 x n
// (n the kind's coefficient count); writes honour the views' strides.
using LensDerivFn = void (*)(const LensRec& lens, int frame, Vec2 in, Vec2& out, double f,
                             const DMatView& pointPartials, const DMatView& coefPartials);

struct LensRec {
    LensParams params;
    double aspect = 1.0;
    int32_t notClassic = 0;
    int32_t identity = 0;
    int32_t quadraticOnly = 0;
    int32_t centredQuadraticOnly = 0;
    int32_t usesNegativeCurve = 0;
    RadialCurve curve;
    RadialCurve negCurve;
    LensMapFn distortFn = nullptr;
    LensMapFn undistortFn = nullptr;
    LensDerivFn derivativesFn = nullptr;
    // Normalised <-> model coordinates of kinds 2-12: aspect/diag, -1/diag, diag/aspect, -diag.
    double xToModel = 0.0, yToModel = 0.0, xFromModel = 0.0, yFromModel = 0.0;
    double xPoly[9] = {};
    double yPoly[9] = {};
    double cosRot = 1.0, sinRot = 0.0;

    // Init: default parameters, no model selected until Assign or Prepare.
    explicit LensRec(double aspect = 1.0);
    // InitFrom: a record prepared from the parameters.
    LensRec(const LensParams& params, double aspect);
    LensRec(const LensRec&) = delete;
    LensRec& operator=(const LensRec&) = delete;

    // Default parameters and the aspect; flags, curves and callbacks stay as they are.
    void SetDefaults(double aspect);
    // The full preparation: identity and fast-path flags from the parameters, then the model.
    void Assign(const LensParams& params, double aspect);
    // Re-prepares after the parameters changed in place; the shortcuts stay off until the
    // next Assign, so the model always runs.
    void Prepare();
    // Stores the kind's callbacks and runs its setup (kinds 2-12: the model constants first,
    // then what the kind precomputes).
    void SelectModel();

    // Undistorted -> distorted and back at focal factor f. Without a model (kind 0 or
    // outside 1-12, or a record never prepared) points map onto themselves, valid.
    Vec2& Distort(Vec2& out, const Vec2& in, double f, int* valid = nullptr) const;
    Vec2& Undistort(Vec2& out, const Vec2& in, double f, int* valid = nullptr) const;
    // The forward mapping with its partials; no identity shortcut, and nothing is written
    // without a model.
    void Derivatives(int frame, const Vec2& in, Vec2& out, double f, const DMatView& pointPartials,
                     const DMatView& coefPartials) const;

    bool HasDistortion() const;
    bool IsIdentity() const { return !HasDistortion(); }
    bool IsQuadraticOnly() const;
    bool IsCentredQuadraticOnly() const;
    bool IsAdvanced() const { return params.kind != 1; }
    double GetAspect() const { return aspect; }
};
