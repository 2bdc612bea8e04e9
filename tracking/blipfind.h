#pragma once
// Finding blips: bright and dark spots of two size classes (and corners when the shot asks)
// on every frame of a shot or stereo pair, on the task server's workers, each frame's motion
// matched against the frame before and its blips assigned to objects.
#include <cstdint>
#include <vector>

#include "image/plane16.h"
#include "scene/blipaccess.h"
#include "tracking/blipgrid.h"

class ParallelServer;
class QuaScene;

// Spot classes: 'b' carries the class bit; bit 0 marks a bright spot.
inline constexpr int kBlipClassB = 0x4000;
inline constexpr int kBlipBright = 0x0001;

// One worker's buffers, kept from frame to frame.
struct BlipScratch {
    BlipScratch() = default;
    ~BlipScratch();
    BlipScratch(const BlipScratch&) = delete;
    BlipScratch& operator=(const BlipScratch&) = delete;

    Plane16* image = nullptr;
    BlurScratch blur[2];  // 's' and 'b'
    BlipGridCache gridCache;
    std::vector<BlipRec> blips;
};

// Finds the blips of frames first .. last of the shot, or of both shots of its matched stereo
// pair. 1 when the frames were processed (also when cancelled), 0 when a pair's shots differ
// in size or aspect. server null: the process-wide task server.
int FindBlips(QuaScene& scene, int shot, int first, int last, ParallelServer* server = nullptr);
// Detects and stores the blips of one frame; scratch may be null.
void FindFrameBlips(QuaScene& scene, int shot, int frame, BlipScratch* scratch);

// The spots of one class on one frame: the frame's blips so far, then the new ones above the
// strength threshold; an earlier-blip grid drops earlier blips within the suppression radius
// of a kept new one. Stores the frame's list.
void DetectSpotBlips(QuaScene& scene, int shot, int frame, const Plane16& image, int classBit, int size, double density,
                     int polarity, BlipGrid* grid, double suppressionRadius, BlurScratch& blur, BlipScratch* scratch);
// The strength of a candidate at (col, row): |v - the ring kernel's weighted mean of the image
// around it|, v the blurred value there.
int BlipRingContrast(int v, const Plane16& image, int col, int row, const Plane16& ring);

// The strength threshold from the histogram of 384 buckets of 64: 64 b for the first bucket b,
// walking from the top down to bucket 4, at which the running count reaches wanted; 256 when
// none does.
int BlipStrengthThreshold(const int* histogram, int64_t wanted);
