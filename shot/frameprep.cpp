#include "shot/frameprep.h"

#include <atomic>

namespace {

class IdentityWarp final : public PrepWarp {
public:
    bool MapPoint(int, const double* point, double* out) override {
        out[0] = point[0];
        out[1] = point[1];
        return true;
    }
    void SourceBounds(double& minX, double& minY, double& maxX, double& maxY) override {
        minX = minY = -1;
        maxX = maxY = 1;
    }
    int MapToSource(const double* point, double* out) override {
        out[0] = point[0];
        out[1] = point[1];
        return 1;
    }
    void CentreAndDerivatives(double* position, double* ddx, double* ddy) override {
        position[0] = position[1] = 0;
        ddx[0] = 1;
        ddx[1] = 0;
        ddy[0] = 0;
        ddy[1] = 1;
    }
};

FramePrepSeams defaultSeams;
std::atomic<FramePrepSeams*> installed{nullptr};

}  // namespace

ImgBuffer* FramePrepSeams::PrepareFrame(FramePrepCtx&, int, ImgBuffer* raw, int, int) { return raw; }

std::unique_ptr<PrepWarp> FramePrepSeams::MakeWarp(const FramePrepSettings&, int, int, int, int) {
    return std::make_unique<IdentityWarp>();
}

FramePrepSeams& GetFramePrepSeams() {
    FramePrepSeams* s = installed.load();
    return s ? *s : defaultSeams;
}

void SetFramePrepSeams(FramePrepSeams* seams) { installed.store(seams); }

ImgBuffer* PrepareFrame(FramePrepCtx& ctx, int options, ImgBuffer* raw, int keepSource, int flags) {
    return GetFramePrepSeams().PrepareFrame(ctx, options, raw, keepSource, flags);
}

std::unique_ptr<PrepWarp> MakePrepWarp(const FramePrepSettings& settings, int field, int width, int height, int flags) {
    return GetFramePrepSeams().MakeWarp(settings, field, width, height, flags);
}
