#pragma once
// The stages of a solve: groups of objects solved one group after another, each with every
// object outside it switched off.

#include <cstdint>
#include <memory>
#include <vector>

struct CrankObj;

struct Stage {
    // 1: the stage's cameras were solved alone in earlier stages and are only refined here.
    int refineCameras = 0;
    std::vector<CrankObj*> members;  // not owned, in the order they were added
};

using StageList = std::vector<std::unique_ptr<Stage>>;
