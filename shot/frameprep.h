#pragma once
// The preparation chain and its geometric warp as the frame cache and the shot-geometry
// operations see them. The chain itself arrives later; until then the installed seams answer
// neutrally: PrepareFrame hands back the raw frame, and the warp is the identity.

#include <memory>

#include "shot/frameprepsettings.h"

class ImgBuffer;

// The per-frame context of the chain, made from a copy of a request's settings.
class FramePrepCtx {
public:
    explicit FramePrepCtx(const FramePrepSettings& settings) : settings(settings) {}
    FramePrepSettings settings;
};

// The warp of one frame: normalised points -1..1.
class PrepWarp {
public:
    virtual ~PrepWarp() = default;
    // flags: 0x1 direction, 0x2 geometric, 0x4 lens, 0x8 output scale; false when the point
    // has no image.
    virtual bool MapPoint(int flags, const double* point, double* out) = 0;
    // Bounds in source coordinates of the prepared frame's border.
    virtual void SourceBounds(double& minX, double& minY, double& maxX, double& maxY) = 0;
    // The source position of a prepared-image point; 0 when it lies behind the view.
    virtual int MapToSource(const double* point, double* out) = 0;
    // The source position of the prepared centre with its derivatives along x and y.
    virtual void CentreAndDerivatives(double* position, double* ddx, double* ddy) = 0;
};

class FramePrepSeams {
public:
    virtual ~FramePrepSeams() = default;
    // Takes over the caller's reference on raw: answers raw, or a new image after releasing raw;
    // null when nothing results.
    virtual ImgBuffer* PrepareFrame(FramePrepCtx& ctx, int options, ImgBuffer* raw, int keepSource, int flags);
    virtual std::unique_ptr<PrepWarp> MakeWarp(const FramePrepSettings& settings, int field, int width, int height,
                                               int flags);
};

FramePrepSeams& GetFramePrepSeams();
// Installs the seams (not owned); null puts the defaults back.
void SetFramePrepSeams(FramePrepSeams* seams);

ImgBuffer* PrepareFrame(FramePrepCtx& ctx, int options, ImgBuffer* raw, int keepSource, int flags);
std::unique_ptr<PrepWarp> MakePrepWarp(const FramePrepSettings& settings, int field, int width, int height, int flags);
