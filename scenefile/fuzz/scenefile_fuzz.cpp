// libFuzzer entry: every input is a scene file (gzip or plain bytes) read into a new scene.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "scene/scene.h"
#include "scenefile/scenefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/scenefile_fuzz_" + std::to_string(getpid()) + ".qvs";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    Scene scene;
    ReadSceneFile(scene, path.c_str(), 0);
    return 0;
}
