/*
 * Turns vertex positions into camera-space points, image positions and visibility bits, with
 * RunMeshVertexTask handing ranges of vertices to one of three tasks. The two pinhole tasks work
 * in blocks: Perspective divides by depth, the radial gain or the lens model bends the result, and
 * Finish maps it to the image, clips and writes. The 360-degree task computes each vertex directly
 * from its angles. Workers write to shared output arrays at the vertex's own index, and since
 * eight vertices share a visibility byte, parallel ranges must start on multiples of eight.
 */
#include "mesh/meshprojection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "lens/lensrec.h"
#include "mesh/meshgeom.h"

namespace {

// A multiple of 8, so blocks that follow an aligned start stay aligned for WriteBits.
constexpr int kBlock = 64;
constexpr float kClip = 30000.0f;
// The distorted radius r(1 + k r²) with negative k peaks where k r² = -1/3, which is a gain of
// 2/3. Beyond that, points fold back into the image: for k = -0.1 the peak is about 1.217 at r =
// 1.826, yet r = 2.5 lands at 0.94.
constexpr float kMinGain = 0.6666667f;

// Rows of the rotation first, then the translation at 9 to 11, for use with row vectors. The float
// copy serves the faster path in ToCamera.
void Elements(const Xform34& x, double d[12], float f[12]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) d[3 * r + c] = x.R[r][c];
    for (int c = 0; c < 3; ++c) d[9 + c] = x.T[c];
    for (int i = 0; i < 12; ++i) f[i] = float(d[i]);
}

// Camera-space X, Y, Z of vertex i, in float.
void ToCamera(const double* posD, const float* posF, const double xd[12], const float xf[12], int64_t i, float out[3]) {
    // Large coordinates are summed in double and only the result is narrowed; near 1,000,000 a
    // float moves in steps of 0.0625.
    if (posD && MeshGeom::CitySizedModels()) {
        const double* p = posD + 3 * i;
        for (int c = 0; c < 3; ++c) out[c] = float(p[0] * xd[c] + p[1] * xd[3 + c] + p[2] * xd[6 + c] + xd[9 + c]);
        return;
    }
    float p[3];
    if (posF)
        std::memcpy(p, posF + 3 * i, sizeof p);
    else
        for (int c = 0; c < 3; ++c) p[c] = float(posD[3 * i + c]);
    for (int c = 0; c < 3; ++c) out[c] = p[0] * xf[c] + p[1] * xf[3 + c] + p[2] * xf[6 + c] + xf[9 + c];
}

// Nearest, ties to even; positions far outside any image (they are invisible) saturate.
int32_t RoundPixel(float v) {
    if (!(v == v)) return 0;
    const float r = std::nearbyint(v);
    // Converting a float outside the int32 range is undefined, so the limits are tested first.
    // 2^31 itself does not fit, while -2^31 does.
    if (r >= 2147483648.0f) return INT32_MAX;
    if (r < -2147483648.0f) return INT32_MIN;
    return int32_t(r);
}

void WriteImage(const MeshVertexOutputs& out, int64_t i, float u, float v, float depth) {
    switch (MeshImageFormatOf(out.mode)) {
    case MeshImageFormat::kUVDepth: {
        float* o = static_cast<float*>(out.image) + 3 * i;
        o[0] = u, o[1] = v, o[2] = depth;
        break;
    }
    case MeshImageFormat::kUV: {
        float* o = static_cast<float*>(out.image) + 2 * i;
        o[0] = u, o[1] = v;
        break;
    }
    case MeshImageFormat::kRounded: {
        int32_t* o = static_cast<int32_t*>(out.image) + 2 * i;
        o[0] = RoundPixel(u), o[1] = RoundPixel(v);
        break;
    }
    }
}

// The visibility bits of vertices [start, start + c): whole bytes when the range starts on a
// byte, so a short block writes only the bytes its own vertices share.
void WriteBits(uint8_t* bits, int64_t start, int c, const bool* visible) {
    // For start 64 and c = 10 this writes bytes 8 and 9; the second takes two bits from the block
    // and its upper six become zero.
    if (start % 8 == 0) {
        for (int b = 0; b < (c + 7) / 8; ++b) {
            uint8_t byte = 0;
            for (int k = 0; k < 8 && 8 * b + k < c; ++k)
                if (visible[8 * b + k]) byte |= uint8_t(1u << k);
            bits[start / 8 + b] = byte;
        }
        return;
    }
    // An unaligned range changes one bit at a time to keep its neighbours' bits. These updates are
    // not atomic, so no other worker may be writing the same byte.
    for (int k = 0; k < c; ++k) {
        const int64_t i = start + k;
        if (visible[k])
            bits[i / 8] |= uint8_t(1u << (i % 8));
        else
            bits[i / 8] &= uint8_t(~(1u << (i % 8)));
    }
}

struct PinholeBlock {
    float x[kBlock], y[kBlock], z[kBlock];
    bool visible[kBlock];
};

// Steps through the perspective division for a block of c vertices from start.
void Perspective(const double* posD, const float* posF, const double xd[12], const float xf[12], float sx, float sy,
                 float sz, float nearLimit, float depthOffset, float* camera, int64_t start, int c, PinholeBlock& b) {
    for (int k = 0; k < c; ++k) {
        float p[3];
        ToCamera(posD, posF, xd, xf, start + k, p);
        // Only X, Y and Z are copied; the fourth float of the slot is left as it was.
        if (camera) std::memcpy(camera + 4 * (start + k), p, sizeof p);
        const float X = p[0] * sx, Y = p[1] * sy, Z = p[2] * sz;
        // A zero depth divides by 1 instead, which keeps infinities out of the later steps.
        float w = Z != 0.0f ? 1.0f / Z : 1.0f;
        bool visible = Z > nearLimit;
        // x must be taken before the depth offset replaces w, because the offset affects y alone.
        // X = 2, Y = 3, Z = 4 with an offset of 2 gives x = 0.5 and y = 0.5.
        b.x[k] = X * w;
        if (depthOffset != 0.0f) {
            const float ze = Z + depthOffset;
            visible = visible && ze > nearLimit;
            w = ze != 0.0f ? 1.0f / ze : 1.0f;
        }
        b.y[k] = Y * w;
        // The depth passed on is without the offset.
        b.z[k] = Z;
        b.visible[k] = visible;
    }
}

void Finish(const MeshVertexOutputs& out, float su, float sv, float ou, float ov, int64_t start, int c,
            PinholeBlock& b) {
    for (int k = 0; k < c; ++k) {
        const float u = b.x[k] * su + ou, v = b.y[k] * sv + ov;
        // A NaN position fails these comparisons and so counts as invisible. The image position is
        // still written for invisible vertices.
        b.visible[k] = b.visible[k] && u >= -kClip && u <= kClip && v >= -kClip && v <= kClip;
        if (out.image) WriteImage(out, start + k, u, v, b.z[k]);
    }
    if (out.visible) WriteBits(out.visible, start, c, b.visible);
}

}  // namespace

MeshImageFormat MeshImageFormatOf(int mode) {
    // Any mode other than 1 or 2 means rounded pixels.
    return mode == 2 ? MeshImageFormat::kUVDepth : mode == 1 ? MeshImageFormat::kUV : MeshImageFormat::kRounded;
}

ParallelCMeshVertex::ParallelCMeshVertex(const double* posD, const float* posF, float k, float aspect,
                                         const MeshPinhole& cam, const Xform34& x, const MeshVertexOutputs& out)
    : posD_(posD),
      posF_(posF),
      k_(k),
      aspect_(aspect),
      su_(cam.su / aspect),
      sv_(cam.sv),
      ou_(cam.ou),
      ov_(cam.ov),
      sx_(float(double(aspect) * cam.K[0])),
      sy_(float(cam.K[4])),
      sz_(float(cam.K[8])),
      near_(std::fabs(float(cam.K[8])) * cam.nearDistance),
      depthOffset_(cam.depthOffset),
      out_(out) {
    Elements(x, xd_, xf_);
}

int ParallelCMeshVertex::Run(int start, int count, int) {
    PinholeBlock b;
    // The end is computed in 64 bits, so start + count cannot overflow.
    for (int64_t s = start; s < int64_t(start) + count; s += kBlock) {
        const int c = int(std::min<int64_t>(kBlock, int64_t(start) + count - s));
        Perspective(posD_, posF_, xd_, xf_, sx_, sy_, sz_, near_, depthOffset_, out_.camera, s, c, b);
        if (k_ != 0.0f)
            for (int k = 0; k < c; ++k) {
                const float g = k_ * (b.x[k] * b.x[k] + b.y[k] * b.y[k]) + 1.0f;
                b.x[k] *= g, b.y[k] *= g;
                // With a positive k the gain never drops below 1, so only a negative k needs the
                // fold test.
                if (k_ < 0.0f) b.visible[k] = b.visible[k] && g >= kMinGain;
            }
        Finish(out_, su_, sv_, ou_, ov_, s, c, b);
    }
    return 0;
}

// The lens is held by reference and must outlive the task, as must the position and output arrays.
ParallelSLMeshVertex::ParallelSLMeshVertex(const double* posD, const float* posF, const LensRec& lens,
                                           double focalFactor, const MeshPinhole& cam, const Xform34& x,
                                           const MeshVertexOutputs& out)
    : posD_(posD),
      posF_(posF),
      lens_(lens),
      focal_(focalFactor),
      su_(cam.su),
      sv_(cam.sv),
      ou_(cam.ou),
      ov_(cam.ov),
      sx_(float(cam.K[0])),
      sy_(float(cam.K[4])),
      sz_(float(cam.K[8])),
      near_(std::fabs(float(cam.K[8])) * cam.nearDistance),
      depthOffset_(cam.depthOffset),
      out_(out) {
    Elements(x, xd_, xf_);
}

int ParallelSLMeshVertex::Run(int start, int count, int) {
    PinholeBlock b;
    for (int64_t s = start; s < int64_t(start) + count; s += kBlock) {
        const int c = int(std::min<int64_t>(kBlock, int64_t(start) + count - s));
        Perspective(posD_, posF_, xd_, xf_, sx_, sy_, sz_, near_, depthOffset_, out_.camera, s, c, b);
        for (int k = 0; k < c; ++k) {
            Vec2 d;
            int valid = 1;
            lens_.Distort(d, {double(b.x[k]), double(b.y[k])}, focal_, &valid);
            b.x[k] = float(d.x), b.y[k] = float(d.y);
            // A zero from the lens model hides the vertex but never brings back one that
            // Perspective rejected.
            b.visible[k] = b.visible[k] && valid != 0;
        }
        Finish(out_, su_, sv_, ou_, ov_, s, c, b);
    }
    return 0;
}

ParallelVRMeshVertex::ParallelVRMeshVertex(const double* posD, const float* posF, float su, float sv, float ou,
                                           float ov, const Xform34& x, int32_t width, int32_t height,
                                           const MeshVertexOutputs& out)
    : posD_(posD), posF_(posF), su_(su), sv_(sv), ou_(ou), ov_(ov), width_(width), height_(height), out_(out) {
    float unused[12];
    Elements(x, xd_, unused);
}

int ParallelVRMeshVertex::Run(int start, int count, int) {
    constexpr double kPi = std::numbers::pi;
    bool visible[kBlock];
    // A full panorama has no near plane or clip here, so each vertex is marked visible.
    std::fill(visible, visible + kBlock, true);
    for (int64_t s = start; s < int64_t(start) + count; s += kBlock) {
        const int c = int(std::min<int64_t>(kBlock, int64_t(start) + count - s));
        for (int k = 0; k < c; ++k) {
            const int64_t i = s + k;
            double p[3];
            for (int j = 0; j < 3; ++j) p[j] = posD_ ? posD_[3 * i + j] : double(posF_[3 * i + j]);
            double q[3];
            for (int j = 0; j < 3; ++j) q[j] = p[0] * xd_[j] + p[1] * xd_[3 + j] + p[2] * xd_[6 + j] + xd_[9 + j];
            const float X = float(q[0]), Y = float(q[1]), Z = float(q[2]);
            if (out_.camera) {
                float* o = out_.camera + 4 * i;
                o[0] = X, o[1] = Y, o[2] = Z, o[3] = 0.0f;
            }
            // Straight ahead (-Z) is longitude 0, the middle of the image. At width 4000 that is
            // 1999.5 before su and ou, and a point directly to the +X side gives 2999.5.
            const float longitude = atan2f(X, -Z);
            const float u = float((double(longitude) + kPi) * (1 / (2 * kPi)) * width_ - 0.5) * su_ + ou_;
            const float latitude = atan2f(Y, sqrtf(X * X + Z * Z));
            const float v = float((kPi / 2 - double(latitude)) * (1 / kPi) * height_ - 0.5) * sv_ + ov_;
            // The depth here is the distance from the camera, not Z as in the pinhole tasks.
            if (out_.image) WriteImage(out_, i, u, v, sqrtf(X * X + Y * Y + Z * Z));
        }
        if (out_.visible) WriteBits(out_.visible, s, c, visible);
    }
    return 0;
}

void RunMeshVertexTask(ParallelTask& task, int n) {
    if (n <= 0) return;
    const int workers = ParallelServer::WorkerCount();
    if (workers == 0) {
        task.Run(0, n, 0);
        return;
    }
    const int q = n / (workers * 4);
    // Aims at about four ranges per worker, at least 1024 vertices each, rounded up to whole
    // blocks: 100000 vertices on 8 workers give 3125, which becomes 3136.
    ParallelServer::Run(task, 0, n, q <= 1024 ? 1024 : (q + 63) / 64 * 64);
}
