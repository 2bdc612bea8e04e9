#pragma once
// Reference patterns and the image term: 16 x 16 patches sampled round each point's
// projection, compared with the current frame's patches through a fixed cosine window.

#include <atomic>
#include <memory>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/zimage.h"

class JeoTermBlock;
class VorlTrack;

// The 16 x 16 window cos(r pi / (15 sqrt 2)) about (7.5, 7.5), and 1 / the sum of its weights.
void BuildCosineWindow();
const ZImage& CosineWindow();
double CosineWindowNorm();

// Samples a pattern round every valid projection of the joint.
class JeoRefPatTask final : public ParallelTask {
public:
    JeoRefPatTask(VorlTrack& joint, const ZImage& source) : joint(joint), source(source) {}
    int Run(int start, int count, int worker) override;
    VorlTrack& joint;
    const ZImage& source;
};

// Each point's windowed difference between its current patch and its pattern, run on the
// server given (null: the process-wide one) with a patch for each of its workers.
class JeoComputeFOMTask final : public ParallelTask {
public:
    explicit JeoComputeFOMTask(int channels, ParallelServer* server = nullptr);
    void Setup(VorlTrack& joint, JeoTermBlock& block, const ZImage& image);
    int Run(int start, int count, int worker) override;

    ParallelServer* server = nullptr;
    int workers = 1;
    std::vector<std::unique_ptr<ZImage, ZImageDelete>> patches;  // one per worker
    JeoTermBlock* block = nullptr;
    std::atomic<int> failed{0};  // set once a sample leaves the image; never reset
    VorlTrack* joint = nullptr;
    const ZImage* image = nullptr;
    double scale = 0.0;
    double cosine = 1.0, sine = 0.0;
};
