#pragma once
// What the polynomial lens-model tests share: one row per kind with its callbacks, a record
// builder, the normalised <-> model conversions, and the check of a derivative callback
// against central differences of the forward callback.

#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "lens/lenskind.h"
#include "lens/lensmodels.h"

namespace lensmodeltest {

struct Model {
    int kind;
    void (*setup)(LensRec&);
    LensMapFn distort;
    LensMapFn undistort;
    LensDerivFn derivatives;
};

inline const Model kRadial4{2, Radial4Setup, Radial4Distort, Radial4Undistort, Radial4Derivatives};
inline const Model kAna6{3, Anamorphic6Setup, Anamorphic6Distort, Anamorphic6Undistort, Anamorphic6Derivatives};
inline const Model kSquash{4, RadialSquashSetup, RadialSquashDistort, RadialSquashUndistort, RadialSquashDerivatives};
inline const Model kMerged{5, Anamorphic6MergedSetup, Anamorphic6MergedDistort, Anamorphic6MergedUndistort,
                           Anamorphic6MergedDerivatives};
inline const Model kStdRadial4{6, Radial4StdSetup, Radial4StdDistort, Radial4StdUndistort, Radial4StdDerivatives};
inline const Model kStdAna6{7, Anamorphic6StdSetup, Anamorphic6StdDistort, Anamorphic6StdUndistort,
                            Anamorphic6StdDerivatives};
inline const Model kStdMerged{8, Anamorphic6MergedStdSetup, Anamorphic6MergedStdDistort, Anamorphic6MergedStdUndistort,
                              Anamorphic6MergedStdDerivatives};

struct Coef {
    int index;
    double value;
};

// A record of the model's kind: coefficients at their defaults, then the given ones, set up.
std::unique_ptr<LensRec> MakeLens(const Model& m, double aspect, const std::vector<Coef>& coefs, double squeeze = 1.0);

// The callback's output; its validity flag into *valid when asked for.
Vec2 Apply(LensMapFn fn, const LensRec& lens, Vec2 p, int* valid = nullptr);

// Normalised point of a model point, and back.
Vec2 FromModel(double aspect, double X, double Y);
Vec2 ToModel(double aspect, Vec2 p);

// A parameter set of one kind.
struct LensCase {
    const Model* model;
    double aspect;
    double squeeze;
    std::vector<Coef> coefs;
};

// Shape coefficients of both sixth-order factors (indices 0-17), small enough to keep the
// frame inside the fold.
inline const std::vector<Coef> kAnaShape = {{0, -0.05},  {1, 0.02},     {2, 0.01},   {3, -0.005},  {4, 0.004},
                                            {5, 0.002},  {6, -0.001},   {7, 0.001},  {8, -0.0005}, {9, -0.07},
                                            {10, -0.01}, {11, 0.015},   {12, 0.004}, {13, -0.003}, {14, -0.001},
                                            {15, 0.002}, {16, -0.0008}, {17, 0.0006}};

std::vector<Coef> With(std::vector<Coef> a, const std::vector<Coef>& b);

// The derivative callback at a few points against central differences of the forward
// callback: its output is the forward output, it fills the 2 x 2 point partials and columns
// 0 to n - 1 of the coefficient partials, honours both strides and writes nothing else.
void CheckDerivatives(const LensCase& c);

// Forward then inverse over an 11 x 11 grid on [-1, 1]^2: both flags 1, the inverse giving
// the point back to 1e-10, and some point moved by more than 0.01.
void CheckRoundTripOnAGrid(const LensCase& c);

// At default coefficients the closed-form direction maps points onto themselves, and the
// solved one gives model points back up to a larger component of about 4.8 but not 4.9 (24
// clamped steps of 0.1 from half the target).
void CheckDefaultsAreTheIdentity(const LensRec& lens, double aspect, LensMapFn closed, LensMapFn solved);

// A lens of one coefficient, with the axis of the model plane along which it folds.
struct FoldCase {
    const Model* model;
    Coef coef;
    Vec2 axis;
};
// A radius along that axis and the validity flags expected there.
struct FoldRadius {
    double r;
    int forward, inverse;
};

// At the model point r * axis of a square frame for each radius: the forward and the
// inverse callback's validity flags.
void CheckFoldFlags(const FoldCase& c, std::span<const FoldRadius> radii);

// A lens whose outward test is checked near its fold, with its centre (HCTR, VCTR).
struct OutwardCase {
    const Model* model;
    std::vector<Coef> coefs;
    double hctr, vctr;
};

// Over the 3000 doubles below t0 and the 3000 from t0 up, how often the callback's validity
// flag at at(t) differs from outward(at(t)).
template <class At, class Outward>
int FlagMismatchesAround(LensMapFn fn, const LensRec& lens, double t0, At&& at, Outward&& outward) {
    double t = t0;
    for (int i = 0; i < 3000; ++i) t = std::nextafter(t, 0.0);
    int mismatches = 0;
    for (int i = 0; i < 6000; ++i, t = std::nextafter(t, 2.0)) {
        int valid;
        Apply(fn, lens, at(t), &valid);
        mismatches += valid != (outward(at(t)) ? 1 : 0);
    }
    return mismatches;
}

// Along the ray t (ax, ay), t in [lo, hi], the last t at which the forward flag `ref` gives is
// still 1 (ref valid at lo, not at hi), found by bisection to the last bit.
template <class Ref>
double LastValidAlong(Ref&& ref, Vec2 axis, double lo, double hi) {
    while (true) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi) return lo;
        (ref(Vec2{mid * axis.x, mid * axis.y}) ? lo : hi) = mid;
    }
}

}  // namespace lensmodeltest
