#include "solver/texturerecompute.h"

namespace {

std::atomic<TextureRecomputer> installed{nullptr};

}  // namespace

void SetTextureRecomputer(TextureRecomputer run) { installed.store(run); }

int RecomputeTextures(QuaScene& scene, int mesh, const std::atomic<int32_t>* stop, std::atomic<double>* progress) {
    const TextureRecomputer run = installed.load();
    return run ? run(scene, mesh, stop, progress) : 1;
}
