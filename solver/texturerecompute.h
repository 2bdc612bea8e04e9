#pragma once
// The recomputation of the textures extracted onto meshes that a solve run asks for once the
// cameras are placed. The image reprojection library, above the solver, answers for the
// application (AppSeams); without it every request answers completed and changes nothing.

#include <atomic>
#include <cstdint>

class QuaScene;

// mesh -1: every mesh. stop: non-zero cancels; progress: 0 to 100; either may be null. 1 when
// completed, 0 when cancelled.
class TextureExtractor {
public:
    virtual ~TextureExtractor() = default;
    virtual int ExtractTextures(QuaScene& scene, int mesh, const std::atomic<int32_t>* stop,
                                std::atomic<double>* progress) = 0;
};

// Test hook: the extraction of scenes without their own (null puts the default back).
using TextureRecomputer = int (*)(QuaScene& scene, int mesh, const std::atomic<int32_t>* stop,
                                  std::atomic<double>* progress);
void SetTextureRecomputer(TextureRecomputer run);
int RecomputeTextures(QuaScene& scene, int mesh, const std::atomic<int32_t>* stop, std::atomic<double>* progress);
