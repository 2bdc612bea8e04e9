#pragma once
// Linking blips into trails: each blip of a frame paired with at most one blip of the previous
// unskipped frame (or, across a stereo pair, of the other shot at the frame) by mutual nearest
// neighbours around its predicted position, within a radius and with an ambiguity margin. The
// links go into the blip records; the frame's robust mean motion is stored with the frame.
#include <cstdint>
#include <vector>

#include "tracking/blipgrid.h"

class ParallelServer;
class QuaScene;

// One worker's buffers and grid memory, kept for a whole run.
struct LinkageCache {
    std::vector<int32_t> forward, back;
    std::vector<double> positions;
    BlipGridCache earlierGrid, laterGrid;
};

// Links frames first .. last of the shot, and for a matched stereo pair each shot in time and
// then the pair across. server null: the process-wide task server. Returns 1.
int LinkBlips(QuaScene& scene, int shot, int first, int last, ParallelServer* server = nullptr);
// Links every frame of the range, in time when from = to. 0 when cancelled on the serial path.
int LinkBlipRange(QuaScene& scene, int from, int to, int first, int last, ParallelServer* server = nullptr);
// Links one frame; the number of links made. cache may be null.
int LinkFrameBlips(QuaScene& scene, int from, int frame, int to, LinkageCache* cache);
// Both links of every blip of the frame set to -1.
void ClearFrameLinks(QuaScene& scene, int shot, int frame);

// The mean of the displacements after dropping a quarter from each end when there are 8 or
// more (each axis sorted on its own); 0 without any.
void TrimmedMeanMotion(std::vector<double> dx, std::vector<double> dy, double out[2]);
