#pragma once
// Per-vertex projection of a mesh's cached positions (mesh space times scale, doubles or
// floats) through a 3x4 transform into camera space and onto an image: a pinhole camera with
// one radial coefficient, a pinhole camera followed by a lens model, and a 360-degree image.
// Each writes per vertex the camera-space point (16 bytes: X, Y, Z as floats, then one more
// float), the image position in the chosen format and one visibility bit (vertex i at bit
// i % 8 of byte i / 8). The outputs are the caller's, sized to the vertex count.

#include <cstdint>

#include "base/parallel/parallelserver.h"
#include "base/xform34.h"

struct LensRec;

// Image output formats.
enum class MeshImageFormat { kRounded = 0, kUV = 1, kUVDepth = 2 };
MeshImageFormat MeshImageFormatOf(int mode);

struct MeshVertexOutputs {
    uint8_t* visible = nullptr;
    float* camera = nullptr;  // four floats a vertex
    void* image = nullptr;    // two int32, two floats or three floats a vertex
    int32_t mode = 0;
};

// The pinhole camera's intrinsics and the image mapping u = x' su + ou, v = y' sv + ov.
struct MeshPinhole {
    double K[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major; only the diagonal is used
    float nearDistance = 0.0f;
    float depthOffset = 0.0f;
    float su = 1.0f, sv = 1.0f, ou = 0.0f, ov = 0.0f;
};

class ParallelCMeshVertex : public ParallelTask {
public:
    // su is kept divided by the aspect; the camera scales are (aspect K00, K11, K22).
    ParallelCMeshVertex(const double* posD, const float* posF, float k, float aspect, const MeshPinhole& cam,
                        const Xform34& x, const MeshVertexOutputs& out);
    int Run(int start, int count, int worker) override;

private:
    const double* posD_;
    const float* posF_;
    float k_, aspect_, su_, sv_, ou_, ov_;
    double xd_[12];
    float xf_[12];
    float sx_, sy_, sz_, near_, depthOffset_;
    MeshVertexOutputs out_;
};

class ParallelSLMeshVertex : public ParallelTask {
public:
    ParallelSLMeshVertex(const double* posD, const float* posF, const LensRec& lens, double focalFactor,
                         const MeshPinhole& cam, const Xform34& x, const MeshVertexOutputs& out);
    int Run(int start, int count, int worker) override;

private:
    const double* posD_;
    const float* posF_;
    const LensRec& lens_;
    double focal_;
    float su_, sv_, ou_, ov_;
    double xd_[12];
    float xf_[12];
    float sx_, sy_, sz_, near_, depthOffset_;
    MeshVertexOutputs out_;
};

class ParallelVRMeshVertex : public ParallelTask {
public:
    ParallelVRMeshVertex(const double* posD, const float* posF, float su, float sv, float ou, float ov,
                         const Xform34& x, int32_t width, int32_t height, const MeshVertexOutputs& out);
    int Run(int start, int count, int worker) override;

private:
    const double* posD_;
    const float* posF_;
    float su_, sv_, ou_, ov_;
    double xd_[12];
    int32_t width_, height_;
    MeshVertexOutputs out_;
};

// Runs the task over vertices [0, n): inline without workers, else in ranges that start at
// multiples of 64 vertices.
void RunMeshVertexTask(ParallelTask& task, int n);
