// The scene reader's part of the fuzz harness (tools/fuzz): every input is a scene file (gzip
// or plain bytes) read into a new scene.
#include "scene/nodetree/scene.h"
#include "scenefile/scenefile.h"

void FuzzInputFile(const char* path) {
    Scene scene;
    ReadSceneFile(scene, path, 0);
}
