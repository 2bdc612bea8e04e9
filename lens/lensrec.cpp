/*
 * Turns lens parameters into a record that can map points, by looking up four functions for the
 * parameter kind in one table. Assign derives the shortcut flags and then selects the model, whose
 * setup precomputes into the record. Distort and Undistort go through the stored pointers unless
 * the record is an identity. Changing params directly leaves flags, pointers and precomputed
 * values stale until Assign or Prepare runs again.
 */
#include "lens/lensrec.h"

#include "lens/lensmodels.h"

namespace {

// The record keeps the first three pointers; setup runs once per selection and is not stored.
struct ModelRow {
    LensMapFn distort;
    LensMapFn undistort;
    LensDerivFn derivatives;
    void (*setup)(LensRec&);
};

// By kind; kind 0 has no model.
constexpr ModelRow kModels[13] = {
    {nullptr, nullptr, nullptr, nullptr},
    {ClassicDistort, ClassicUndistort, ClassicDerivatives, ClassicSetup},
    {Radial4Distort, Radial4Undistort, Radial4Derivatives, Radial4Setup},
    {Anamorphic6Distort, Anamorphic6Undistort, Anamorphic6Derivatives, Anamorphic6Setup},
    {RadialSquashDistort, RadialSquashUndistort, RadialSquashDerivatives, RadialSquashSetup},
    {Anamorphic6MergedDistort, Anamorphic6MergedUndistort, Anamorphic6MergedDerivatives, Anamorphic6MergedSetup},
    {Radial4StdDistort, Radial4StdUndistort, Radial4StdDerivatives, Radial4StdSetup},
    {Anamorphic6StdDistort, Anamorphic6StdUndistort, Anamorphic6StdDerivatives, Anamorphic6StdSetup},
    {Anamorphic6MergedStdDistort, Anamorphic6MergedStdUndistort, Anamorphic6MergedStdDerivatives,
     Anamorphic6MergedStdSetup},
    {FisheyeDistort, FisheyeUndistort, FisheyeDerivatives, FisheyeSetup},
    {FisheyeDistort, FisheyeUndistort, FisheyeDerivatives, FisheyeSetup},
    {FisheyeDistort, FisheyeUndistort, FisheyeDerivatives, FisheyeSetup},
    {FisheyeDistort, FisheyeUndistort, FisheyeDerivatives, FisheyeSetup},
};

}  // namespace

LensRec::LensRec(double a) : aspect(a) {}

// Should Assign throw, the members already built (the curves among them) are destroyed on
// the way out, and their destructors free the tables.
LensRec::LensRec(const LensParams& p, double a) { Assign(p, a); }

// Follow with Assign or Prepare before mapping, or callbacks already stored would run on the
// default parameters.
void LensRec::SetDefaults(double a) {
    params = LensParams();
    aspect = a;
}

void LensRec::Assign(const LensParams& p, double a) {
    params = p;
    aspect = a;
    identity = HasDistortion() ? 0 : 1;
    notClassic = params.kind != 1;
    quadraticOnly = centredQuadraticOnly = 0;
    // With quadratic 0.1, vscale 1, eccentricitySq 1 and the rest 0, both flags become 1; a
    // centreU of 0.2 would clear only the centred one.
    if (params.kind == 1) {
        quadraticOnly = IsQuadraticOnly();
        centredQuadraticOnly = IsCentredQuadraticOnly();
    }
    SelectModel();
}

void LensRec::Prepare() {
    identity = 0;
    quadraticOnly = centredQuadraticOnly = 0;
    notClassic = params.kind != 1;
    SelectModel();
}

void LensRec::SelectModel() {
    const int kind = params.kind;
    // An out-of-range kind such as 13 or -1 takes row 0, whose null pointers replace those of an
    // earlier model.
    const ModelRow& m = kModels[kind >= 0 && kind <= 12 ? kind : 0];
    distortFn = m.distort;
    undistortFn = m.undistort;
    derivativesFn = m.derivatives;
    // Each setup of kinds 2-12 computes its normalisation constants itself.
    if (m.setup) m.setup(*this);
}

// Without a model (kind 0, or a record never prepared) every point maps onto itself.
Vec2& LensRec::Distort(Vec2& out, const Vec2& in, double f, int* valid) const {
    if (identity || !distortFn) {
        if (valid) *valid = 1;
        return out = in;
    }
    distortFn(*this, out, in, f, valid);
    return out;
}

Vec2& LensRec::Undistort(Vec2& out, const Vec2& in, double f, int* valid) const {
    // Preset, so valid reads 1 unless the model writes to it.
    if (valid) *valid = 1;
    if (identity || !undistortFn) return out = in;
    undistortFn(*this, out, in, f, valid);
    return out;
}

void LensRec::Derivatives(int frame, const Vec2& in, Vec2& out, double f, const DMatView& pointPartials,
                          const DMatView& coefPartials) const {
    // Runs for an identity lens too: zero coefficients leave the points in place, yet their
    // partials need not vanish, as the C2 column (X r^2, Y r^2) of Radial4CoefTerms shows.
    if (derivativesFn) derivativesFn(*this, frame, in, out, f, pointPartials, coefPartials);
}

bool LensRec::HasDistortion() const {
    const LensParams& p = params;
    const int kind = p.kind;
    if (kind == 1)
        return p.quadratic != 0.0 || p.cubic != 0.0 || p.quartic != 0.0 || p.centreU != 0.0 || p.centreV != 0.0 ||
               p.vscale != 1.0;
    if (kind >= 2 && kind <= 8) return !LensCoefsNeutral(kind, p.coef);
    // Kinds 9-12 count as distorting whatever their coefficients.
    return kind >= 9 && kind <= 12;
}

// Ignores the quadratic term and the centre, so a neutral kind-1 lens passes too.
bool LensRec::IsQuadraticOnly() const {
    const LensParams& p = params;
    return p.kind == 1 && p.cubic == 0.0 && p.quartic == 0.0 && p.eccentricitySq == 1.0 && p.vscale == 1.0;
}

bool LensRec::IsCentredQuadraticOnly() const {
    return IsQuadraticOnly() && params.centreU == 0.0 && params.centreV == 0.0;
}
