/*
 * Maps points between a source frame, a padded frame around it and an output view, through view
 * rotation, lens and padding, and finds the source rectangle that an output region needs. Setup
 * comes first: it settles the sizes, picks the lens calibration and builds the matrices that the
 * const mapping methods read. ComputeRegions follows and fills the rectangles. In redistort mode
 * the sides swap: the frame handed in takes the output side and the produced frame the source
 * side. Settings that cannot be used set degenerate, and the point mappers then return 0.
 */
#include "shot/prep/prepwarp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "lens/calibration.h"
#include "platform/cpufeatures.h"
#include "shot/prep/prepwarpkernels.h"
#include "shot/sources/frameprepsettings.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Nearest, ties to even, into an int; false for a value that is not finite or does not fit.
bool RoundToInt(double v, int* out) {
    const double r = std::nearbyint(v);
    // Written as a negated range test so that NaN fails too. On failure the target is left
    // untouched.
    if (!(r >= double(INT_MIN) && r <= double(INT_MAX))) return false;
    *out = int(r);
    return true;
}

// floor or ceil into an int; a value out of range (or NaN) becomes the most negative int.
int ToIntOrMin(double v) {
    if (!(v >= double(INT_MIN) && v <= double(INT_MAX))) return INT_MIN;
    return int(v);
}

// A zero divisor in the settings shows up here as an infinity or NaN in some matrix, which Setup
// turns into degenerate.
bool Finite(const Xform34& m) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (!std::isfinite(m.R[i][j])) return false;
    return true;
}

Xform34 Diagonal(double a, double b, double c) {
    Xform34 m;
    m.SetDiagonal(a, b, c);
    return m;
}

// The rotation from angles about X, Y and Z applied Z first, then X, then Y, with its first
// two rows scaled by k.
Xform34 Rotation(double ax, double ay, double az, double k = 1.0) {
    Xform34 r = Xform34::FromAnglesZXY(ax, ay, az);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) r.R[i][j] *= k;
    return r;
}

// Through a 3 x 3 matrix on the row vector (x, y, 1); false unless Z > 0.
bool Project(const Xform34& m, double x, double y, double* out) {
    const Vec3 h = m.MapDir(Vec3{x, y, 1.0});
    if (!(h.z > 0)) return false;
    out[0] = h.x / h.z;
    out[1] = h.y / h.z;
    return true;
}

// A unit vector with the view along -Z: latitude 0 and longitude 0 give (0, 0, -1), and latitude
// -pi/2, the top row of the frame, gives +Y.
Vec3 EquirectRay(double lat, double lon) {
    return {std::sin(lon) * std::cos(lat), -std::sin(lat), -std::cos(lon) * std::cos(lat)};
}

// Equirectangular pixel of a direction in a w x h frame.
void EquirectPixel(const Vec3& d, int w, int h, double* out) {
    out[0] = (std::atan2(d.x, -d.z) + kPi) / (2 * kPi) * w - 0.5;
    out[1] = (kPi / 2 - std::atan2(d.y, std::sqrt(d.x * d.x + d.z * d.z))) / kPi * h - 0.5;
}

// A null projectRow makes MapProducedRow take its own scalar loop.
constexpr PrepWarpRowKernels kBaselinePrepWarpRows{
    .bilinearFloatRow = nullptr, .kernelFloatRow = nullptr, .projectRow = nullptr};
constexpr PrepWarpRowKernels kAvx2PrepWarpRows{
    .bilinearFloatRow = BilinearFloatRowAvx2, .kernelFloatRow = KernelFloatRowAvx2, .projectRow = ProjectRowAvx2};

}  // namespace

const PrepWarpRowKernels& BaselinePrepWarpRowKernels() { return kBaselinePrepWarpRows; }
const PrepWarpRowKernels& Avx2PrepWarpRowKernels() { return kAvx2PrepWarpRows; }
const PrepWarpRowKernels& PrepWarpRowKernelsForCpu() {
    return (CpuFeatures() & kCpuAvx2) ? kAvx2PrepWarpRows : kBaselinePrepWarpRows;
}

// Each pointer holds a reference of its own, even if both name one object, so both are released.
// Nulling them makes a second call do nothing.
void PrepWarp::Release() {
    if (fileCalibration) fileCalibration->Release();
    if (lensCalibration) lensCalibration->Release();
    fileCalibration = nullptr;
    lensCalibration = nullptr;
}

// Starts from cleared state, so the object can be set up again. The order matters: sizes before
// mmFactor, since that uses paddedAspect; the validity check before any lens work; the lens before
// the transforms, which differ for an identity lens.
void PrepWarp::Setup(const FramePrepSettings& s, int field, int width, int height, int flags) {
    Release();
    for (int k = 0; k < 4; ++k) {
        padding[k] = 0;
        pixelPads[k] = 0;
        sourceRect[k] = downsampledRect[k] = regionRect[k] = 0;
    }
    W = H = shiftedW = shiftedH = paddedW = paddedH = Wo = Ho = 0;
    sx = sy = ox = oy = isx = isy = iox = ioy = 0;
    ux = uy = 1;
    uox = uoy = 0;
    degenerate = 0;
    folded = 0;
    requestFlags = flags;
    filterKind = s.attr66;
    redistort = s.paddingMode != 0 ? 1 : 0;
    alphaRequest = s.attr64;

    fileCalibration = s.Calibration();
    if (fileCalibration) fileCalibration->AddRef();
    quadratic = s.lensCoef1;
    cubic = s.lensCoef2;
    quartic = s.lensCoef3;
    verticalScale = s.lensScale;
    eccentricitySq = s.lensSignedSquare;
    lensScale = s.imageScale;
    invLensScale = 1.0 / lensScale;
    vrFlags = s.vrFlags;
    // Only field 1 uses the second set of adjustments; other values fall back to the first.
    const FieldAdjust& a = s.field[field == 1 ? 1 : 0];
    for (int k = 0; k < 3; ++k) {
        view[k] = a.listA[k];
        view[3 + k] = a.listB[k];
    }
    view[6] = a.shift[0];
    view[7] = a.shift[1];
    view[8] = a.rotation;
    view[9] = a.scale;
    view[10] = a.angle;
    view[11] = 0;
    for (int k = 0; k < 4; ++k) region[k] = s.region[k];
    if (flags & kLensOnly) {
        // No view transform and no region: only the field of view stays (the lens uses it).
        for (int k = 0; k < 9; ++k) view[k] = 0;
        // Scale 1 and not 0, because a zero scale would make the view matrix singular and count as
        // degenerate.
        view[9] = 1;
        region[0] = region[1] = 0;
        region[2] = region[3] = 1;
    }

    if (redistort)
        SizesRedistort(s, width, height);
    else
        SizesUndistort(s, width, height);

    mmFactor = 1.0;
    // Factor from normalised padded coordinates to the calibration's units. Without padding, a
    // plate width of 36 and an aspect of 1.5 give 36 * 0.5 / 1.5 = 12.
    if (fileCalibration && fileCalibration->inMillimetres)
        mmFactor = (1 + padding[0] + padding[2]) * (s.plateWidth * 0.5) / paddedAspect;
    invMmFactor = 1.0 / mmFactor;

    CheckDegenerate();
    needsWarp = s.warpNeeded;
    rotationOrder = s.adjustInWarp;
    // Leaving here keeps the matrices unbuilt; the mappers test degenerate before they read them.
    if (degenerate) return;

    CaliLensSettings lens;
    lens.calibration = fileCalibration;
    lens.lensKind = s.lensKind;
    lens.quadratic = quadratic;
    lens.cubic = cubic;
    lens.quartic = quartic;
    lens.vscale = verticalScale;
    lens.eccentricitySq = eccentricitySq;
    for (int i = 0; i < std::min(s.lensCoefs.Count(), 23); ++i) lens.coef[i] = s.lensCoefs[i];
    lens.squeeze = s.squeeze;
    // Radius handed to the calibration choice: with aspect 1.5 and eccentricitySq 1 it is sqrt(1 +
    // 2.25), about 1.80. A negative eccentricitySq counts as 0 here, which keeps the root real.
    const double rmax = std::sqrt(std::max(0.0, eccentricitySq) + paddedAspect * paddedAspect);
    try {
        lensCalibration = ChooseCalibration(lens, view[10], rmax);
    } catch (const std::logic_error&) {
        lensCalibration = nullptr;  // no calibration list in this process: the coefficients decide
    }
    if (lensCalibration) lensCalibration->AddRef();

    // Needs lensCalibration to be chosen already. BuildTransforms reads the result to decide on
    // folding, and also needs sx, sy, ox and oy from SetupPixelMaps.
    lensIdentity = LensIsIdentity();
    if (flags & kLensOnly) needsWarp = lensIdentity ? 0 : 1;
    SetupPixelMaps();
    BuildTransforms();
    // The second gate, for values that passed CheckDegenerate but still gave infinite or singular
    // matrices.
    if (!Finite(F) || !Finite(Finv) || !Finite(S) || !Finite(Sinv) || !Finite(direct) || F.Determinant() == 0.0 ||
        !std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(ox) || !std::isfinite(oy)) {
        degenerate = 1;
        return;
    }
    if (lensCalibration) lensCalibration->Prepare(paddedAspect);
}

// Sizes when the given frame is the distorted source. The padded and output sizes are in
// downsampled pixels, while W and H stay at full resolution, as do the source coordinates the
// mappers return.
void PrepWarp::SizesUndistort(const FramePrepSettings& s, int width, int height) {
    W = width;
    H = height;
    if (W <= 0 || H <= 0) {
        degenerate = 1;
        return;
    }
    sourceAspect = s.inputAspect;
    pixelAspect = H * sourceAspect / W;
    factor = (requestFlags & kFullFrame) ? 1 : std::clamp(int(s.downsample), 0, 4);
    // Factors 0 and 1 keep full size, 2 and 3 halve, 4 quarters: a width of 1920 becomes 1920, 960
    // or 480.
    shift = factor / 2;
    shiftedW = W >> shift;
    shiftedH = H >> shift;
    // Negative and NaN padding both fail the comparison and become 0.
    for (int k = 0; k < 4; ++k) padding[k] = s.padding[k] > 0 ? s.padding[k] : 0.0;
    const int across[4] = {shiftedW, shiftedH, shiftedW, shiftedH};
    for (int k = 0; k < 4; ++k)
        if (!RoundToInt(padding[k] * across[k], &pixelPads[k])) degenerate = 1;
    // Summed in 64 bits, so that huge padding is caught by the INT_MAX test instead of
    // overflowing.
    const int64_t pw = int64_t(shiftedW) + pixelPads[0] + pixelPads[2];
    const int64_t ph = int64_t(shiftedH) + pixelPads[1] + pixelPads[3];
    if (degenerate || pw > INT_MAX || ph > INT_MAX) {
        degenerate = 1;
        return;
    }
    paddedW = int(pw);
    paddedH = int(ph);
    paddedAspect = paddedW * pixelAspect / paddedH;
    // The shift can bring a tiny output size down to 0; the division below then gives no finite
    // aspect, and CheckDegenerate rejects the setup.
    if (!(requestFlags & kLensOnly) && s.outputWidth > 0 && s.outputHeight > 0) {
        Wo = s.outputWidth >> shift;
        Ho = s.outputHeight >> shift;
    } else {
        Wo = paddedW;
        Ho = paddedH;
    }
    outputAspect = (requestFlags & kLensOnly) ? paddedAspect : s.outputAspect;
    outputPixelAspect = Ho * outputAspect / Wo;
}

// Sizes when the given frame is the undistorted one and the distorted frame is to be produced: W
// and H describe the result, Wo and Ho the input, and the two aspects are exchanged to match. No
// downsampling takes place in this mode.
void PrepWarp::SizesRedistort(const FramePrepSettings& s, int width, int height) {
    const int wi = width, hi = height;
    if (wi <= 0 || hi <= 0) {
        degenerate = 1;
        return;
    }
    for (int k = 0; k < 4; ++k) padding[k] = s.padding[k] > 0 ? s.padding[k] : 0.0;
    const double left = padding[0], top = padding[1], right = padding[2], bottom = padding[3];
    if (s.outputWidth > 0 && s.outputHeight > 0) {
        W = s.outputWidth;
        H = s.outputHeight;
        int pads[4];
        const int across[4] = {W, H, W, H};
        for (int k = 0; k < 4; ++k)
            if (!RoundToInt(padding[k] * across[k], &pads[k])) degenerate = 1;
        if (degenerate) return;
        const int64_t pw = int64_t(W) + pads[0] + pads[2], ph = int64_t(H) + pads[1] + pads[3];
        if (pw > INT_MAX || ph > INT_MAX) {
            degenerate = 1;
            return;
        }
        paddedW = int(pw);
        paddedH = int(ph);
    } else {
        paddedW = wi;
        paddedH = hi;
        if (!RoundToInt(wi / (1 + left + right), &W) || !RoundToInt(hi / (1 + top + bottom), &H)) {
            degenerate = 1;
            return;
        }
        // Corrects the rounded guess until W plus its rounded pads equals the given width, by at
        // most one pixel a pass. With width 14 and 0.25 on both sides the guess is 9, giving 9 + 2
        // + 2 = 13; W becomes 10, and 10 + 2 + 2 = 14 fits.
        for (int pass = 0; pass < 3; ++pass) {
            int l, r, t, b;
            if (!RoundToInt(W * right, &r) || !RoundToInt(W * left, &l) || !RoundToInt(H * bottom, &b) ||
                !RoundToInt(H * top, &t)) {
                degenerate = 1;
                return;
            }
            const int64_t cw = int64_t(W) + r + l, ch = int64_t(H) + b + t;
            if (wi > cw) ++W;
            if (wi < cw) --W;
            if (hi > ch) ++H;
            if (hi < ch) --H;
        }
    }
    int x0, y0;
    if (!RoundToInt(W * left, &x0) || !RoundToInt(H * top, &y0)) {
        degenerate = 1;
        return;
    }
    // In this mode pixelPads holds the unpadded picture's rectangle inside the padded frame, with
    // exclusive right and bottom edges, and not the four pad widths that SizesUndistort stores.
    pixelPads[0] = x0;
    pixelPads[1] = y0;
    pixelPads[2] = int(std::min<int64_t>(paddedW, int64_t(x0) + W));
    pixelPads[3] = int(std::min<int64_t>(paddedH, int64_t(y0) + H));
    sourceAspect = s.outputAspect;
    pixelAspect = H * sourceAspect / W;
    factor = 1;
    shift = 0;
    shiftedW = W;
    shiftedH = H;
    Wo = wi;
    Ho = hi;
    paddedAspect = paddedW * pixelAspect / paddedH;
    outputAspect = s.inputAspect;
    outputPixelAspect = hi * outputAspect / wi;
}

// Only ever sets the flag, so a failure noted by the size methods stays. The field of view must
// lie strictly between 0 and pi, because focal is 1 / tan(fov / 2).
void PrepWarp::CheckDegenerate() {
    const double fov = view[10];
    auto positive = [](double v) { return std::isfinite(v) && v > 0; };
    if (W <= 0 || H <= 0 || Wo <= 0 || Ho <= 0 || paddedW <= 0 || paddedH <= 0 || !positive(sourceAspect) ||
        !positive(pixelAspect) || !positive(paddedAspect) || !positive(outputAspect) || !positive(outputPixelAspect) ||
        !(fov > 0 && fov < kPi) || !std::isfinite(lensScale) || lensScale == 0 || !std::isfinite(invLensScale) ||
        !std::isfinite(mmFactor) || mmFactor == 0 || !std::isfinite(invMmFactor) || view[9] == 0)
        degenerate = 1;
    for (int k = 0; k < 11; ++k)
        if (!std::isfinite(view[k])) degenerate = 1;
}

void PrepWarp::SetupPixelMaps() {
    const double left = padding[0], top = padding[1], right = padding[2], bottom = padding[3];
    ux = 1 + left + right;
    uy = 1 + top + bottom;
    uox = right - left;
    uoy = bottom - top;
    sx = ux * W / 2;
    sy = uy * H / 2;
    ox = uox * W / 2 + W / 2.0 - 0.5;
    oy = uoy * H / 2 + H / 2.0 - 0.5;
    isx = 1 / sx;
    isy = 1 / sy;
    iox = -ox / sx;
    ioy = -oy / sy;
}

// Builds F, from padded to output coordinates: a point becomes a ray, is turned by m and projected
// again. A 90 degree field of view gives f = 1. Compose applies its left side first, so the order
// of factors is the order of the steps.
void PrepWarp::BuildViewTransform() {
    const double f = 1 / std::tan(view[10] / 2);
    focal = f;
    const bool vr = vrFlags != 0;
    const Xform34 ra = Rotation(view[0], view[1], view[2]);
    const Xform34 rb = Rotation(view[3], view[4], view[5]);
    // For 360 degree frames the third angle joins the last rotation instead, and the scale view[9]
    // is not applied.
    const Xform34 rz = vr ? Xform34() : Rotation(0, 0, view[8], view[9]);
    const Xform34 g =
        rotationOrder ? ra.Inverse().Compose(rz).Compose(rb) : ra.Inverse().Compose(rb.Inverse()).Compose(rz);
    Xform34 m;
    if (!vr) {
        m = g.Compose(Rotation(view[6], view[7], 0));
    } else {
        m = g.Compose(Rotation(view[6], view[7], view[8]).Inverse());
        M360 = m;
        M360inv = m.Inverse();
    }
    const double a2 = vr ? outputAspect : paddedAspect;
    F = Diagonal(1 / f, -1 / (f * a2), -1).Compose(m).Compose(Diagonal(f, -f * outputAspect, -1));
}

// A takes output pixel centres to -1..1, as x becomes (x + 0.5) * 2 / Wo - 1. S continues to
// padded coordinates, and Sinv goes back.
void PrepWarp::BuildTransforms() {
    A = Xform34();
    A.SetRow(0, 2.0 / Wo, 0, 0);
    A.SetRow(1, 0, 2.0 / Ho, 0);
    A.SetRow(2, 1.0 / Wo - 1, 1.0 / Ho - 1, 1);
    BuildViewTransform();
    Finv = F.Inverse();
    S = A.Compose(Finv);
    Sinv = S.Inverse();
    // With no lens in between, the linear map to source pixels can be multiplied into the matrix,
    // so one projection gives the final pixel. With a lens, direct stops at the padded plane, and
    // the mappers must apply lens and pixel map after it.
    if (lensIdentity) {
        Xform34 p;
        p.SetRow(0, sx, 0, 0);
        p.SetRow(1, 0, sy, 0);
        p.SetRow(2, ox, oy, 1);
        direct = S.Compose(p);
        folded = 1;
    } else {
        direct = S;
        folded = 0;
    }
}

// A file calibration always counts as a lens, whatever it does. The scale tests are exact, so
// 1.0001 is no identity.
int PrepWarp::LensIsIdentity() const {
    if (fileCalibration || lensScale != 1.0 || verticalScale != 1.0) return 0;
    if (lensCalibration) return lensCalibration->IsIdentity() ? 1 : 0;
    return quadratic == 0 && cubic == 0 && quartic == 0 ? 1 : 0;
}

// Converts to the calibration's units, distorts and converts back, with lensScale divided out
// beforehand. LensUndistort runs the same steps backwards and multiplies by lensScale last. Both
// copy their input first, so callers may pass one vector as input and output.
void PrepWarp::LensDistort(const Vec2& in, Vec2& out) const {
    const double k = mmFactor * invLensScale;
    const Vec2 p{in.x * k, in.y * k};
    Vec2 q = p;
    if (lensCalibration) lensCalibration->Distort(q, p, paddedAspect, nullptr);
    out.Set(q.x * invMmFactor, q.y * invMmFactor);
}

int PrepWarp::LensUndistort(const Vec2& in, Vec2& out) const {
    const Vec2 p{in.x * mmFactor, in.y * mmFactor};
    Vec2 q = p;
    // Starts at 1, so the call succeeds when there is no calibration to report a failure.
    int ok = 1;
    if (lensCalibration) lensCalibration->Undistort(q, p, paddedAspect, &ok);
    const double k = lensScale * invMmFactor;
    out.Set(q.x * k, q.y * k);
    return ok ? 1 : 0;
}

// Returns full-resolution source pixels, possibly outside the frame. It fails for points that
// project from behind the view, where Z is not positive.
int PrepWarp::MapOutputPixel(double x, double y, double* out) const {
    if (degenerate) return 0;
    if (vrFlags) return Map360Forward(x, y, out);
    double p[2];
    if (!Project(direct, x, y, p)) return 0;
    if (folded) {
        out[0] = p[0];
        out[1] = p[1];
        return 1;
    }
    Vec2 d;
    LensDistort(Vec2{p[0], p[1]}, d);
    out[0] = sx * d.x + ox;
    out[1] = sy * d.y + oy;
    return 1;
}

// Writes n coordinate pairs to xy and n flags to ok. Where a flag is 0 the pair is not a valid
// position and must not be read.
void PrepWarp::MapProducedRow(int y, int x0, int n, double* xy, uint8_t* ok) const {
    if (degenerate || redistort || (requestFlags & kLensOnly) || vrFlags) {
        for (int i = 0; i < n; ++i) {
            double* p = xy + 2 * i;
            ok[i] = uint8_t(redistort                    ? MapDistortedPixel(x0 + i, y, p)
                            : (requestFlags & kLensOnly) ? MapLensOnlyPixel(x0 + i, y, p)
                                                         : MapOutputPixel(x0 + i, y, p));
        }
        return;
    }
    // MapOutputPixel with the matrix, lens factors and pixel map held across the row.
    const double m00 = direct.R[0][0], m01 = direct.R[0][1], m02 = direct.R[0][2];
    // The parts depending on y are fixed along the row, which leaves three multiplications by x
    // for each pixel.
    const double r0 = double(y) * direct.R[1][0], r1 = double(y) * direct.R[1][1], r2 = double(y) * direct.R[1][2];
    const double t0 = direct.R[2][0], t1 = direct.R[2][1], t2 = direct.R[2][2];
    const double k = mmFactor * invLensScale;
    if (const auto projectRow = PrepWarpRowKernelsForCpu().projectRow) {
        // The projection four pixels a lane, then the lens point by point over its results.
        const double m[3] = {m00, m01, m02}, r[3] = {r0, r1, r2}, t[3] = {t0, t1, t2};
        projectRow(m, r, t, k, !folded, x0, n, xy, ok);
        if (folded) return;
        // The kernel is given k and !folded, so these points already carry the factor k that the
        // scalar loop applies itself; multiplying again would scale the lens input twice.
        for (int i = 0; i < n; ++i) {
            if (!ok[i]) continue;
            double* p = xy + 2 * i;
            const Vec2 in{p[0], p[1]};
            Vec2 q = in;
            if (lensCalibration) lensCalibration->Distort(q, in, paddedAspect, nullptr);
            p[0] = sx * (q.x * invMmFactor) + ox;
            p[1] = sy * (q.y * invMmFactor) + oy;
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const double x = x0 + i;
        const double X = x * m00 + r0 + t0, Y = x * m01 + r1 + t1, Z = x * m02 + r2 + t2;
        double* p = xy + 2 * i;
        if (!(Z > 0)) {
            ok[i] = 0;
            continue;
        }
        ok[i] = 1;
        if (folded) {
            p[0] = X / Z;
            p[1] = Y / Z;
            continue;
        }
        const Vec2 in{X / Z * k, Y / Z * k};
        Vec2 q = in;
        if (lensCalibration) lensCalibration->Distort(q, in, paddedAspect, nullptr);
        p[0] = sx * (q.x * invMmFactor) + ox;
        p[1] = sy * (q.y * invMmFactor) + oy;
    }
}

// The way back from MapOutputPixel: source pixel to padded coordinates, lens removed, then through
// Sinv to an output pixel.
int PrepWarp::MapDistortedPixel(double x, double y, double* out) const {
    if (degenerate) return 0;
    if (vrFlags) return Map360Inverse(x, y, out);
    Vec2 u{isx * x + iox, isy * y + ioy};
    if (!lensIdentity && !LensUndistort(u, u)) return 0;
    return Project(Sinv, u.x, u.y, out) ? 1 : 0;
}

// Skips the view, so the produced frame is the padded frame itself. With W 1000, 0.1 padding left
// and right and an identity lens, pixel 0 of 1200 maps to source pixel -100.
int PrepWarp::MapLensOnlyPixel(double x, double y, double* out) const {
    if (degenerate) return 0;
    Vec2 u{(x + 0.5) * 2 / paddedW - 1, (y + 0.5) * 2 / paddedH - 1};
    if (!lensIdentity) LensDistort(u, u);
    out[0] = (ux * u.x + uox + 1) * 0.5 * W - 0.5;
    out[1] = (uy * u.y + uoy + 1) * 0.5 * H - 0.5;
    return 1;
}

// With bit 0x2 the output is a flat perspective view, and the ray goes through its image plane;
// otherwise the output is equirectangular as well. M360inv turns the ray into the source's
// directions.
int PrepWarp::Map360Forward(double x, double y, double* out) const {
    if (degenerate) return 0;
    Vec3 ray;
    if (vrFlags & 0x2) {
        ray = Vec3::Unit(
            Vec3{((x + 0.5) * 2 / Wo - 1) / focal, -((y + 0.5) * 2 / Ho - 1) / (focal * outputAspect), -1.0});
    } else {
        const double lat = (y + 0.5) / Ho * kPi - kPi / 2, lon = (x + 0.5) / Wo * 2 * kPi - kPi;
        ray = EquirectRay(lat, lon);
    }
    EquirectPixel(M360inv.MapDir(ray), W, H, out);
    if (fileCalibration) {
        // Here the calibration works on the whole frame in -1..1 with sourceAspect; lensScale and
        // mmFactor play no part.
        const Vec2 n{(out[0] + 0.5) * 2 / W - 1, (out[1] + 0.5) * 2 / H - 1};
        Vec2 d;
        fileCalibration->Distort(d, n, sourceAspect, nullptr);
        out[0] = (d.x + 1) * 0.5 * W - 0.5;
        out[1] = (d.y + 1) * 0.5 * H - 0.5;
    }
    return 1;
}

int PrepWarp::Map360Inverse(double x, double y, double* out) const {
    if (degenerate) return 0;
    double c = x + 0.5, r = y + 0.5;
    if (fileCalibration) {
        const Vec2 n{c * 2 / W - 1, r * 2 / H - 1};
        Vec2 u;
        fileCalibration->Undistort(u, n, sourceAspect, nullptr);
        c = (u.x + 1) * 0.5 * W;
        r = (u.y + 1) * 0.5 * H;
    }
    const double lat = r / H * kPi - kPi / 2, lon = c / W * 2 * kPi - kPi;
    const Vec3 p = M360.MapDir(EquirectRay(lat, lon));
    if (vrFlags & 0x2) {
        // The view looks along -Z, so a direction with z of 0 or more is behind the flat view and
        // has no pixel. The equirectangular case below covers all directions and needs no such
        // test.
        if (!(p.z < 0)) return 0;
        out[0] = (1 - focal * p.x / p.z) * 0.5 * Wo - 0.5;
        out[1] = (1 + focal * outputAspect * p.y / p.z) * 0.5 * Ho - 0.5;
        return 1;
    }
    EquirectPixel(p, Wo, Ho, out);
    return 1;
}

int PrepWarp::OutputNormToPadded(const double* in, double* out) const {
    return !degenerate && Project(Finv, in[0], in[1], out) ? 1 : 0;
}

int PrepWarp::PaddedToOutputNorm(const double* in, double* out) const {
    return !degenerate && Project(F, in[0], in[1], out) ? 1 : 0;
}

int PrepWarp::OutputPixelToPadded(const double* in, double* out) const {
    return !degenerate && Project(S, in[0], in[1], out) ? 1 : 0;
}

int PrepWarp::OutputNormToSourceNorm(const double* in, double* out) const {
    double p[2];
    if (!OutputNormToPadded(in, p)) return 0;
    Vec2 u{p[0], p[1]};
    if (!lensIdentity) LensDistort(u, u);
    out[0] = ux * u.x + uox;
    out[1] = uy * u.y + uoy;
    return 1;
}

int PrepWarp::SourceNormToOutputNorm(const double* in, double* out) const {
    if (degenerate) return 0;
    Vec2 u{(in[0] - uox) / ux, (in[1] - uoy) / uy};
    if (!lensIdentity && !LensUndistort(u, u)) return 0;
    const double p[2] = {u.x, u.y};
    return PaddedToOutputNorm(p, out);
}

// The flags pick stages: towards the source the order is view, lens, padding, and otherwise
// exactly the reverse. Leaving a stage out means the point is taken to be in the next stage's
// coordinates already. A failure gives (0, 0) and returns 0.
int PrepWarp::MapPoint(int flags, const double* in, double* out) const {
    auto fail = [out] {
        out[0] = out[1] = 0;
        return 0;
    };
    if (degenerate) return fail();
    if (vrFlags) {
        // For 360 degree frames the mapping cannot be split, so kView runs all of it, and without
        // kView the point passes through unchanged.
        if (!(flags & kView)) {
            out[0] = in[0];
            out[1] = in[1];
            return 1;
        }
        double px[2];
        if (flags & kToSource) {
            if (!Map360Forward((in[0] + 1) * 0.5 * Wo - 0.5, (in[1] + 1) * 0.5 * Ho - 0.5, px)) return fail();
            out[0] = (px[0] + 0.5) * 2 / W - 1;
            out[1] = (px[1] + 0.5) * 2 / H - 1;
        } else {
            if (!Map360Inverse((in[0] + 1) * 0.5 * W - 0.5, (in[1] + 1) * 0.5 * H - 0.5, px)) return fail();
            out[0] = (px[0] + 0.5) * 2 / Wo - 1;
            out[1] = (px[1] + 0.5) * 2 / Ho - 1;
        }
        return 1;
    }
    double p[2] = {in[0], in[1]};
    if (flags & kToSource) {
        if ((flags & kView) && !OutputNormToPadded(p, p)) return fail();
        if ((flags & kLens) && !lensIdentity) {
            Vec2 d;
            LensDistort(Vec2{p[0], p[1]}, d);
            p[0] = d.x;
            p[1] = d.y;
        }
        if (flags & kPadding) {
            p[0] = ux * p[0] + uox;
            p[1] = uy * p[1] + uoy;
        }
    } else {
        if (flags & kPadding) {
            p[0] = (p[0] - uox) / ux;
            p[1] = (p[1] - uoy) / uy;
        }
        if ((flags & kLens) && !lensIdentity) {
            Vec2 u;
            if (!LensUndistort(Vec2{p[0], p[1]}, u)) return fail();
            p[0] = u.x;
            p[1] = u.y;
        }
        if ((flags & kView) && !PaddedToOutputNorm(p, p)) return fail();
    }
    out[0] = p[0];
    out[1] = p[1];
    return 1;
}

// Bounds the source area by mapping 400 points along the region's outline, taking the interior to
// lie within it. The region's right and bottom edges are exclusive, hence the - 1 to reach the
// last pixel centres. Points that do not map are skipped.
void PrepWarp::SourceBoxOfRegion() {
    double lo[2] = {1e30, 1e30}, hi[2] = {-1e30, -1e30};
    const double x0 = regionRect[0], y0 = regionRect[1], x1 = regionRect[2] - 1.0, y1 = regionRect[3] - 1.0;
    const double corners[5][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    int hits = 0;
    for (int e = 0; e < 4; ++e)
        for (int i = 0; i < 100; ++i) {
            const double t = i / 100.0;
            const double x = corners[e][0] + (corners[e + 1][0] - corners[e][0]) * t;
            const double y = corners[e][1] + (corners[e + 1][1] - corners[e][1]) * t;
            double p[2];
            if (!MapOutputPixel(x, y, p) || !std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
            ++hits;
            lo[0] = std::min(lo[0], p[0]);
            lo[1] = std::min(lo[1], p[1]);
            hi[0] = std::max(hi[0], p[0]);
            hi[1] = std::max(hi[1], p[1]);
        }
    if (hits == 0) {
        sourceRect[0] = sourceRect[1] = sourceRect[2] = sourceRect[3] = 0;
        return;
    }
    // Clamped to the frame in doubles before the int conversion: far points cannot overflow.
    auto clampTo = [](double v, int n) { return int(std::clamp(v, 0.0, double(n))); };
    // Two pixels of margin on each side, with one more on the right and bottom for the exclusive
    // edge: points from 10.3 to 20.6 give 8 and 24, so pixels 8 to 23.
    sourceRect[0] = clampTo(std::nearbyint(lo[0]) - 2, W);
    sourceRect[1] = clampTo(std::nearbyint(lo[1]) - 2, H);
    sourceRect[2] = clampTo(std::nearbyint(hi[0]) + 3, W);
    sourceRect[3] = clampTo(std::nearbyint(hi[1]) + 3, H);
}

// Returns 1 when there is nothing to process and 0 when the rectangles can be used.
int PrepWarp::ComputeRegions() {
    for (int k = 0; k < 4; ++k) sourceRect[k] = downsampledRect[k] = regionRect[k] = 0;
    if (degenerate) return 1;
    if (requestFlags & kFullFrame) {
        regionRect[0] = regionRect[1] = 0;
        regionRect[2] = Wo;
        regionRect[3] = Ho;
    } else {
        // The region is a centre and half sizes in -1..1: centre 0 and half width 0.5 with Wo 1000
        // give columns 250 to 750. Floor and ceil round outwards, so partly covered pixels are
        // included.
        const double cx = region[0], cy = region[1], hw = region[2], hh = region[3];
        double l = cx - hw, t = cy - hh, r = cx + hw, b = cy + hh;
        if (l < -1) l = -1;
        if (t < -1) t = -1;
        if (r > 1) r = 1;
        if (b > 1) b = 1;
        regionRect[0] = ToIntOrMin(std::floor((l + 1) * 0.5 * Wo));
        regionRect[1] = ToIntOrMin(std::floor((t + 1) * 0.5 * Ho));
        regionRect[2] = ToIntOrMin(std::ceil((r + 1) * 0.5 * Wo));
        regionRect[3] = ToIntOrMin(std::ceil((b + 1) * 0.5 * Ho));
        if (regionRect[0] >= regionRect[2] || regionRect[1] >= regionRect[3]) return 1;
    }
    const bool wholeOutput = regionRect[0] == 0 && regionRect[1] == 0 && regionRect[2] == Wo && regionRect[3] == Ho;
    // An outline is no bound for a 360 degree frame, where a pole or the wrap-around seam can lie
    // inside the region, so the whole source is taken.
    if (vrFlags || (lensCalibration && lensCalibration->NeedsWholeImage()) || (redistort && wholeOutput)) {
        sourceRect[0] = sourceRect[1] = 0;
        sourceRect[2] = W;
        sourceRect[3] = H;
    } else {
        SourceBoxOfRegion();
    }
    // An empty source rectangle would grow into a one-pixel one below.
    if (sourceRect[0] >= sourceRect[2] || sourceRect[1] >= sourceRect[3]) return 1;
    // Rounds outwards to whole downsampled pixels, with some spare on the right and bottom. With
    // factor 2 and shift 1, columns 7 to 101 become 3 to 52, and back at full size 6 to 104, cut
    // at W.
    const int64_t grow = int64_t(1) << factor;
    downsampledRect[0] = sourceRect[0] >> shift;
    downsampledRect[1] = sourceRect[1] >> shift;
    downsampledRect[2] = int((sourceRect[2] - 1 + grow) >> shift);
    downsampledRect[3] = int((sourceRect[3] - 1 + grow) >> shift);
    sourceRect[0] = downsampledRect[0] << shift;
    sourceRect[1] = downsampledRect[1] << shift;
    sourceRect[2] = int(std::min<int64_t>(W, int64_t(downsampledRect[2]) << shift));
    sourceRect[3] = int(std::min<int64_t>(H, int64_t(downsampledRect[3]) << shift));
    return IsEmpty();
}

int PrepWarp::IsEmpty() const {
    return downsampledRect[0] < downsampledRect[2] && downsampledRect[1] < downsampledRect[3] ? 0 : 1;
}

// The box is in source coordinates, as low x, low y, high x, high y. If no border point maps, the
// lows stay above the highs, which a caller can test for.
void PrepWarp::OutputBorderBox(double* box) const {
    box[0] = box[1] = 1e30;
    box[2] = box[3] = -1e30;
    const double corners[5][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
    for (int e = 0; e < 4; ++e)
        for (int i = 0; i < 100; ++i) {
            const double t = i / 100.0;
            const double p[2] = {corners[e][0] + (corners[e + 1][0] - corners[e][0]) * t,
                                 corners[e][1] + (corners[e + 1][1] - corners[e][1]) * t};
            double q[2];
            if (!OutputNormToSourceNorm(p, q)) continue;
            box[0] = std::min(box[0], q[0]);
            box[1] = std::min(box[1], q[1]);
            box[2] = std::max(box[2], q[0]);
            box[3] = std::max(box[3], q[1]);
        }
}

// Projects the input axis (0, 0, 1), whose image is the third row of h. d1 and d2 are the
// derivatives of that point by input x and y, from the quotient rule; all six values stay 0 when Z
// is 0.
void PrepWarp::ViewAxis(double* out, double* d1, double* d2) const {
    out[0] = out[1] = d1[0] = d1[1] = d2[0] = d2[1] = 0;
    if (degenerate) return;
    Xform34 h = Rotation(0, 0, view[8], view[9]);
    if (rotationOrder) h = h.Compose(Rotation(view[3], view[4], view[5]));
    h = h.Compose(Rotation(view[6], view[7], 0)).Compose(Diagonal(focal, -focal * outputAspect, -1));
    const double X = h.R[2][0], Y = h.R[2][1], Z = h.R[2][2];
    if (Z == 0) return;
    const double z2 = Z * Z;
    out[0] = X / Z;
    out[1] = Y / Z;
    d1[0] = (h.R[0][0] * Z - h.R[0][2] * X) / z2;
    d1[1] = (h.R[0][1] * Z - h.R[0][2] * Y) / z2;
    d2[0] = (h.R[1][0] * Z - h.R[1][2] * X) / z2;
    d2[1] = (h.R[1][1] * Z - h.R[1][2] * Y) / z2;
}

// Maps the source frame's border to output coordinates. The outer box encloses all mapped points,
// while the inner box is limited by the innermost point of each side.
void PrepWarp::MeasureFit(double* inner, double* outer, double* zoom) const {
    inner[0] = inner[1] = -1e30;
    inner[2] = inner[3] = 1e30;
    outer[0] = outer[1] = 1e30;
    outer[2] = outer[3] = -1e30;
    *zoom = 0;
    if (degenerate) return;
    // Capped so that an absurd aspect cannot ask for billions of border points.
    const int nx = int(std::clamp(std::nearbyint(std::max(sourceAspect, 1.0) * 100), 1.0, 100000.0));
    const int ny = int(std::clamp(std::nearbyint((sourceAspect > 0 && sourceAspect < 1 ? 1 / sourceAspect : 1.0) * 100),
                                  1.0, 100000.0));
    struct Edge {
        double x0, y0, x1, y1;
        int n;
    };
    // Top, right, bottom, left.
    const Edge edges[4] = {{-1, -1, 1, -1, nx}, {1, -1, 1, 1, ny}, {1, 1, -1, 1, nx}, {-1, 1, -1, -1, ny}};
    for (int e = 0; e < 4; ++e) {
        const Edge& g = edges[e];
        // The end point is left out because the next edge starts with it.
        for (int i = 0; i < g.n; ++i) {
            const double t = double(i) / g.n;
            const double p[2] = {g.x0 + (g.x1 - g.x0) * t, g.y0 + (g.y1 - g.y0) * t};
            double q[2];
            if (!SourceNormToOutputNorm(p, q)) continue;
            switch (e) {
            // The top edge limits the inner box by its lowest dip, the largest y; the other sides
            // work alike. A side with no mapped point keeps its start value of 1e30 or -1e30.
            case 0: inner[1] = std::max(inner[1], q[1]); break;
            case 1: inner[2] = std::min(inner[2], q[0]); break;
            case 2: inner[3] = std::min(inner[3], q[1]); break;
            default: inner[0] = std::max(inner[0], q[0]); break;
            }
            outer[0] = std::min(outer[0], q[0]);
            outer[1] = std::min(outer[1], q[1]);
            outer[2] = std::max(outer[2], q[0]);
            outer[3] = std::max(outer[3], q[1]);
            const double m = std::max(std::fabs(q[0]), std::fabs(q[1]));
            // Keeps the largest factor needed to push a border point out to the edge of the -1..1
            // square: if the nearest one has a larger coordinate of 0.8, zoom is 1.25.
            if (m > 0) *zoom = std::max(*zoom, 1 / m);
        }
    }
}
