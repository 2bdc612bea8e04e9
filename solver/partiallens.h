#pragma once
// Fast forms of the classic lens for the bundle adjustment: one image point of one camera
// at one solver frame mapped from undistorted to distorted, with the partials by the point,
// by the camera's solved lens unknowns and by the frame's focal ratio.

#include "base/vec3.h"
#include "lens/lensparams.h"
#include "numerics/dmatview.h"
#include "solver/cranklens.h"

class PartiaLens {
public:
    explicit PartiaLens(const CrankLens& camera);
    virtual ~PartiaLens() = default;
    PartiaLens(const PartiaLens&) = delete;
    PartiaLens& operator=(const PartiaLens&) = delete;

    // Mode 1: `out` only. Otherwise also the 2 x 2 point Jacobian (overwritten), the columns
    // of the solved unknowns of `paramJac` (2 rows, columns as the camera numbers them), and
    // `frameDeriv` (2 doubles) when the camera has a focal unknown at this frame. Only reads
    // the lens and the camera, so threads may share it. The result means nothing.
    virtual int Apply(int frame, const Vec2& in, Vec2& out, const DMatView& pointJac, const DMatView& paramJac,
                      double* frameDeriv, int mode) const = 0;

protected:
    // True when the camera has a focal-ratio unknown at the frame.
    bool HasFrameUnknown(int frame) const;

    const CrankLens* camera;
    // Taken when made; later changes of the camera's lens are not seen.
    LensParams params;
    double aspect;
    double aspectSq;
};

// Every classic coefficient and the centre may be non-zero or solved.
class MaxiPartiaLens : public PartiaLens {
public:
    using PartiaLens::PartiaLens;
    int Apply(int frame, const Vec2& in, Vec2& out, const DMatView& pointJac, const DMatView& paramJac,
              double* frameDeriv, int mode) const override;
};

// Only the quadratic coefficient and the centre may be non-zero or solved.
class QuadPartiaLens : public PartiaLens {
public:
    using PartiaLens::PartiaLens;
    int Apply(int frame, const Vec2& in, Vec2& out, const DMatView& pointJac, const DMatView& paramJac,
              double* frameDeriv, int mode) const override;
};

// A neutral lens with no lens term solved: points map onto themselves.
class NullPartiaLens : public PartiaLens {
public:
    using PartiaLens::PartiaLens;
    int Apply(int frame, const Vec2& in, Vec2& out, const DMatView& pointJac, const DMatView& paramJac,
              double* frameDeriv, int mode) const override;
};

// Gives a classic, non-360 camera the simplest partial lens its lens and unknowns allow;
// other cameras get none. One the camera still holds is freed first.
void MakePartiaLens(CrankLens& camera);
// Deletes the camera's partial lens, if any, and clears the pointer.
void FreePartiaLens(CrankLens& camera);
