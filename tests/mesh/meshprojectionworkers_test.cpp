// The per-vertex projection tasks give the same outputs on any number of workers as one
// serial run: ranges start at multiples of 64 vertices, so each visibility byte has one writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "mesh/meshprojection.h"

namespace {

constexpr int kCount = 1000;  // not a multiple of 64: the last block is short

struct Outputs {
    std::vector<uint8_t> bits = std::vector<uint8_t>((kCount + 7) / 8, 0);
    std::vector<float> camera = std::vector<float>(size_t(kCount) * 4, 0.0f);
    std::vector<float> image = std::vector<float>(size_t(kCount) * 3, 0.0f);
    MeshVertexOutputs Out(int mode) { return {bits.data(), camera.data(), image.data(), mode}; }
    bool operator==(const Outputs& o) const {
        return bits == o.bits && !std::memcmp(camera.data(), o.camera.data(), camera.size() * sizeof(float)) &&
               !std::memcmp(image.data(), o.image.data(), image.size() * sizeof(float));
    }
};

// Points around the camera, some behind it, on its plane or far out of the picture.
std::vector<double> Positions() {
    std::vector<double> p;
    for (int i = 0; i < kCount; ++i) {
        p.push_back(3.0 * std::sin(0.37 * i));
        p.push_back(2.0 * std::cos(0.23 * i));
        p.push_back(i % 17 == 0 ? 0.0 : 4.0 * std::sin(0.11 * i) + 1.0);
    }
    return p;
}

// Each builder makes a fresh task writing to the given outputs.
template <class MakeTask>
void ExpectSameOnAnyWorkers(MakeTask make) {
    Outputs serial;
    {
        auto task = make(serial);
        task.Run(0, kCount, 0);
    }
    // The servers are never freed: their workers are never stopped.
    for (int workers : {1, 3, 8}) {
        Outputs out;
        auto task = make(out);
        (new ParallelServer(workers))->Execute(task, 0, kCount, 64);
        EXPECT_TRUE(out == serial) << workers << " workers";
    }
}

TEST(MeshProjectionWorkers, PinholeAndThe360ImageMatchTheSerialRun) {
    const std::vector<double> pos = Positions();
    const Xform34 x = Xform34::FromAnglesZXY(0.1, 0.2, 0.3);
    MeshPinhole cam;
    cam.nearDistance = 0.1f;
    cam.su = 960, cam.sv = 540, cam.ou = 960, cam.ov = 540;
    for (int mode : {0, 1, 2})
        ExpectSameOnAnyWorkers(
            [&](Outputs& o) { return ParallelCMeshVertex(pos.data(), nullptr, -0.2f, 1.5f, cam, x, o.Out(mode)); });
    ExpectSameOnAnyWorkers([&](Outputs& o) {
        return ParallelVRMeshVertex(pos.data(), nullptr, 0.5f, 2.0f, 10.0f, 20.0f, x, 4096, 2048, o.Out(2));
    });
}

}  // namespace
