#pragma once
// The recomputation of the textures extracted onto meshes that a solve run asks for once the
// cameras are placed. The image reprojection library, above the solver, installs its texture
// extraction at start-up; until then every request answers completed and changes nothing.

#include <atomic>
#include <cstdint>

class QuaScene;

// mesh -1: every mesh. stop: non-zero cancels; progress: 0 to 100; either may be null. 1 when
// completed, 0 when cancelled.
using TextureRecomputer = int (*)(QuaScene& scene, int mesh, const std::atomic<int32_t>* stop,
                                  std::atomic<double>* progress);

// Null puts the default back.
void SetTextureRecomputer(TextureRecomputer run);
int RecomputeTextures(QuaScene& scene, int mesh, const std::atomic<int32_t>* stop, std::atomic<double>* progress);
