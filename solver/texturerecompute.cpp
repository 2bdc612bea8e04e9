/*
 * Routes a texture request to the scene's own extractor first, then to the installed function.
 */
#include "solver/texturerecompute.h"

#include "scene/quai.h"

namespace {

std::atomic<TextureRecomputer> installed{nullptr};

}  // namespace

void SetTextureRecomputer(TextureRecomputer run) { installed.store(run); }

int RecomputeTextures(QuaScene& scene, int mesh, const std::atomic<int32_t>* stop, std::atomic<double>* progress) {
    if (auto* app = dynamic_cast<QuaI*>(&scene); app && app->seams.textureExtractor)
        return app->seams.textureExtractor->ExtractTextures(scene, mesh, stop, progress);
    // One load, so the test and the call use the same pointer.
    const TextureRecomputer run = installed.load();
    return run ? run(scene, mesh, stop, progress) : 1;
}
