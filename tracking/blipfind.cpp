/*
 * Detects spots frame by frame and stores them with their motion matches and object numbers, for
 * one shot or a stereo pair. FindBlips prepares a BlipShotRun per shot and hands a FindBlipTask to
 * the workers; for each frame index a worker detects through FindFrameBlips and DetectSpotBlips,
 * matches against the previous unskipped frame and assigns objects. The scene's blip lists are
 * shared, so this code takes trackerLock around its reads and writes of them, while the pixel work
 * runs outside the lock in buffers indexed by worker. Prepare must finish before the task starts,
 * because the workers rely on prevFrame.
 */
#include "tracking/blipfind.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/parallel/parallelserver.h"
#include "patchkernels/blipfit.h"
#include "platform/uihost.h"
#include "scene/quascene.h"
#include "settings/config.h"
#include "shot/greenscreen/greenscreenkey.h"
#include "shot/sources/framecacheaccess.h"
#include "shot/views/frameviews.h"
#include "tracking/blipassign.h"
#include "tracking/cornerblips.h"
#include "tracking/framematch.h"
#include "tracking/framereadahead.h"

namespace {

// Must differ from -1, which in prevFrame means an unskipped frame with no earlier one in the
// range.
constexpr int kSkipped = -10;
constexpr int kMinStrength = 256;
constexpr int kGridPreset = 2048;
constexpr double kStereoAspectTolerance = 0.005;
// Goes with kMinStrength: bucket 4 starts at 4 * 64 = 256, and weaker candidates never reach the
// histogram.
constexpr int kLowestBucket = 4;

struct PlaneFree {
    void operator()(Plane16* p) const { FreePlane16(p); }
};
using PlaneHold = std::unique_ptr<Plane16, PlaneFree>;

// Setting the low bit turns an even size into the next odd one, so a kernel has a centre pixel: 8
// gives 9, 9 stays 9, 0 gives 3.
int OddAtLeast3(int64_t v) { return int(std::max<int64_t>(v | 1, 3)); }

// Offset of the parabola's vertex through a, v, c (neighbours either side of v).
double VertexOffset(int a, int v, int c) {
    // The second difference, zero when the three values lie on a line, where there is no vertex.
    // For 10, 20, 16 it is -14 and the offset is -3 / -14, about 0.21 towards the larger
    // neighbour. At a peak or dip the offset stays within half a pixel.
    const double den = double(a - v) + double(c - v);
    return den == 0 ? 0 : (double(a - v) - double(c - v)) / 2 / den;
}

// The state of one shot during a run. Workers share the object but index scratch and match by
// their own number, so no two of them use the same buffers.
struct BlipShotRun {
    BlipShotRun(QuaScene& sc, int shot, int first, int last, int workers)
        : scene(sc),
          shot(shot),
          first(first),
          last(last),
          readAhead(sc, shot, first, last),
          scratch(size_t(workers)),
          match(size_t(workers)) {}

    void Prepare() {
        const int n = last - first + 1;
        prevFrame.assign(size_t(std::max(n, 0)), -1);
        int prev = -1;
        for (int i = 0; i < n; ++i) {
            if (scene.IsFrameSkipped(shot, first + i)) {
                prevFrame[size_t(i)] = kSkipped;
                readAhead.MarkDone(first + i);
                continue;
            }
            // Links each unskipped frame to the unskipped one before it. For frames 10 to 13 with
            // 12 skipped, prevFrame becomes -1, 10, -10, 11.
            prevFrame[size_t(i)] = prev;
            prev = first + i;
        }
        std::lock_guard hold(scene.Trackers().trackerLock);
        for (int f = last; f >= first; --f) scene.EnsureFrameList(shot, f);
        // The cast gives the temporary an address to pass. It is destroyed at the end of the
        // statement, so the pointer is good only during the call.
        if (last >= 0) scene.SetFrameMatch(shot, last, &static_cast<const FrameMatch&>(FrameMatch()));
    }

    // Returns 1 when the frame was processed and 0 when it is skipped, which tells the task
    // whether a stereo match is possible.
    int Process(int i, int worker) {
        const int p = prevFrame[size_t(i)];
        if (p == kSkipped) return 0;
        const int frame = first + i;
        FindFrameBlips(scene, shot, frame, &scratch[size_t(worker)]);
        ComputeFrameMatch(scene, shot, frame, shot, p, nullptr, &match[size_t(worker)]);
        // Taken only now because FindFrameBlips locks trackerLock itself. AssignBlipsToObjects
        // reads the list and writes it back, so the lock has to span the whole call.
        std::lock_guard hold(scene.Trackers().trackerLock);
        AssignBlipsToObjects(scene, shot, frame, frame);
        return 1;
    }

    QuaScene& scene;
    int shot, first, last;
    FrameReadAhead readAhead;
    // Indexed by frame - first, not by frame number.
    std::vector<int> prevFrame;
    std::vector<BlipScratch> scratch;
    std::vector<MatchBuffers> match;
};

class FindBlipTask : public ParallelTask {
public:
    FindBlipTask(QuaScene& sc, int first, int last, BlipShotRun* a, BlipShotRun* b, int workers)
        : scene_(sc), first_(first), last_(last), a_(a), b_(b), stereo_(b ? size_t(workers) : 0) {}

    int Run(int start, int count, int worker) override {
        const double n = double(last_) - first_ + 1;
        for (int i = start; i < start + count; ++i) {
            // Cancelling is checked between frames, so a frame already begun is completed, in both
            // shots of a pair.
            if (scene_.blipRunCancel.load()) break;
            const int frame = first_ + i;
            scene_.blipRunFrame.store(frame);
            // The share of the range lying before this frame: frame 15 of 10 to 19 reports 0.5.
            // With several workers the value can step backwards.
            scene_.blipRunProgress.store(float((double(frame) - first_) / n));
            const int doneA = a_->Process(i, worker);
            if (b_) {
                const int doneB = b_->Process(i, worker);
                // A stereo match needs both images of the frame, so a frame skipped in either shot
                // gets none here.
                if (doneA && doneB) {
                    FrameMatch rec;
                    ComputeFrameMatch(scene_, b_->shot, frame, a_->shot, frame, &rec, &stereo_[size_t(worker)]);
                    std::lock_guard hold(scene_.Trackers().trackerLock);
                    scene_.SetStereoFrameMatch(a_->shot, frame, &rec);
                }
            }
            // Reports the previous frame, not the current one, which the next unskipped frame
            // still has to be matched against. It comes after the matches above, which use these
            // frames.
            for (BlipShotRun* run : {a_, b_})
                if (run && run->prevFrame[size_t(i)] >= 0) run->readAhead.FrameDone(run->prevFrame[size_t(i)]);
        }
        return 0;
    }

private:
    QuaScene& scene_;
    int first_, last_;
    BlipShotRun* a_;
    // Null for a single shot; stereo_ is then empty and must not be indexed.
    BlipShotRun* b_;
    std::vector<MatchBuffers> stereo_;
};

// The negated comparison makes a NaN aspect count as a difference. Aspects of 1.777 and 1.780 pass
// as equal, but image sizes must agree exactly.
bool StereoShotsDiffer(QuaScene& sc, int a, int b) {
    int wa = 0, ha = 0, wb = 0, hb = 0;
    sc.Shots().GetImageSize(a, wa, ha);
    sc.Shots().GetImageSize(b, wb, hb);
    return !(std::abs(sc.GetAspect(a) - sc.GetAspect(b)) < kStereoAspectTolerance) || wa != wb || ha != hb;
}

}  // namespace

// The plane and the blur states are raw resources owned by this object, which is why it cannot be
// copied.
BlipScratch::~BlipScratch() {
    FreePlane16(image);
    for (BlurScratch& b : blur) FreeBlurState16(b);
}

// Whole buckets are kept, so more than wanted may pass: with 80 candidates above bucket 9, 30 in
// it and 100 wanted, the count reaches 110 and the threshold is 576. With wanted at 0 the top
// bucket already satisfies the test, leaving only the very strongest.
int BlipStrengthThreshold(const int* histogram, int64_t wanted) {
    int64_t sum = 0;
    for (int b = kStrengthBuckets - 1; b >= kLowestBucket; --b) {
        sum += histogram[b];
        if (sum >= wanted) return 64 * b;
    }
    return kMinStrength;
}

int BlipRingContrast(int v, const Plane16& image, int col, int row, const Plane16& ring) {
    return std::abs(v - RingResponse16(image, ring, col, row));
}

// Copies the frame's stored list, appends new candidates behind it, picks a threshold from their
// strengths and stores the merged result. The early returns leave the stored list as it was. Two
// calls on the same frame therefore build on each other, which FindFrameBlips uses for its two
// classes.
void DetectSpotBlips(QuaScene& sc, int shot, int frame, const Plane16& image, int classBit, int size, double density,
                     int polarity, BlipGrid* grid, double suppressionRadius, BlurScratch& blur, BlipScratch* scratch) {
    const int W = image.width, H = image.height;
    const double aspect = sc.GetAspect(shot);
    const int sx = OddAtLeast3(size);
    // The height is the width divided by the aspect: 9 at aspect 1.5 gives 6, made odd as 7. An
    // aspect that is not finite and positive yields the minimum of 3. The clamp keeps the
    // conversion to an integer in range.
    const double syRaw = std::isfinite(aspect) && aspect > 0 ? std::nearbyint(sx / aspect) : 0;
    const int sy = OddAtLeast3(int64_t(std::clamp(syRaw, 0.0, 1e9)));
    // An empty scan region: nothing to build kernels for.
    if (sx - 1 >= W / 2 || sy - 1 >= H / 2) return;

    if (!blur.out || blur.out->width != W || blur.out->height != H) {
        FreeBlurState16(blur);
        NewBlurState16(blur, W, H);
    }
    const Plane16* blurred = GaussBlur16(blur, image, sx, sy, sc.GetEffectiveAttr77(shot) != 0);
    if (!blurred) return;
    // The ring reaches sx - 1 columns and sy - 1 rows from its centre, the same margins the scan
    // below leaves, so it stays inside the image.
    PlaneHold ring(RingKernel16((sx - 1) * 2 + 1, (sy - 1) * 2 + 1));

    std::vector<BlipRec> local;
    std::vector<BlipRec>& blips = scratch ? scratch->blips : local;
    blips.clear();
    {
        // The lock covers only the copying; the slow scan runs without it, and the list is locked
        // again to be stored.
        std::lock_guard hold(sc.Trackers().trackerLock);
        const int n = sc.GetBlipCount(shot, frame);
        if (blips.capacity() < size_t(n) + 3000) blips.reserve(size_t(n) + 4000);
        for (int i = 0; i < n; ++i) {
            BlipRec b;
            sc.GetBlip(shot, frame, i, b);
            blips.push_back(b);
        }
    }
    // Divides the vector: entries below this index are earlier blips, those from it on are new.
    // The grid is filled in the same order, and an index it returns is used as an index into
    // blips.
    const int existing = int(blips.size());
    if (grid)
        for (const BlipRec& b : blips) grid->Append(b.kind, b.object, b.x, b.y);

    BlipRec blank;
    blank.size = int16_t(sx);
    blank.object = -1;
    int histogram[kStrengthBuckets] = {};
    const int64_t stride = blurred->stride;
    for (int row = sy - 1; row < H - (sy - 1); ++row) {
        const uint16_t* up = blurred->data + (row - 1) * stride;
        const uint16_t* mid = up + stride;
        const uint16_t* down = mid + stride;
        for (int col = sx - 1; col < W - (sx - 1); ++col) {
            const int v = mid[col];
            const int ul = up[col - 1], u = up[col], ur = up[col + 1], l = mid[col - 1], r = mid[col + 1];
            const int dl = down[col - 1], d = down[col], dr = down[col + 1];
            bool bright = false;
            // Strict against the four neighbours already scanned, but tolerant of a tie with one
            // of the four still to come, so two equal adjacent pixels give one spot rather than
            // two or none. Polarity above 0 admits only bright spots, below 0 only dark ones, and
            // 0 both.
            if (polarity >= 0 && v > ul && v > u && v > ur && v > l && v >= r && v >= dl && v >= d && v >= dr &&
                (r < v) + (dl < v) + (d < v) + (dr < v) >= 3) {
                bright = true;
            } else if (!(polarity <= 0 && v < ul && v < u && v < ur && v < l && v <= r && v <= dl && v <= d &&
                         v <= dr && (r > v) + (dl > v) + (d > v) + (dr > v) >= 3)) {
                continue;
            }
            const int s = BlipRingContrast(v, image, col, row, *ring);
            if (s <= kMinStrength) continue;
            float fit[2];
            if (!FitBlipPeak(mid + col, col, row, stride, W, H, fit)) continue;
            BlipRec b = blank;
            b.kind = int16_t(classBit | (bright ? kBlipBright : 0));
            // Pixel centres lie at col + 0.5 and the image spans -1 to 1: at width 100, column 24
            // without an offset gives -0.51. AssignBlipsToObjects reverses this mapping to sample
            // the mask.
            b.x = float((col + 0.5 + VertexOffset(l, v, r)) * 2 / W - 1);
            b.y = float((row + 0.5 + VertexOffset(u, v, d)) * 2 / H - 1);
            b.merit = uint16_t(std::min(s, 65535));
            // Strengths beyond the histogram's range are counted in its last bucket.
            ++histogram[std::min(s / 64, kStrengthBuckets - 1)];
            if (blips.size() == blips.capacity())
                blips.reserve(blips.size() + std::max<size_t>(blips.size() * 3 / 8, 2000));
            blips.push_back(b);
        }
    }
    // Has to come before the threshold is chosen, since it is handed the histogram that decides
    // it.
    if (sc.GetGreenScreenBlips(shot)) GreenScreenBlipFilter(sc, shot, frame, blips, existing, histogram);

    // Density is spots per pixel: 0.001 on 1920 by 1080 asks for 2074. The clamp keeps the cast to
    // int64_t defined.
    const double wantedRaw = std::isfinite(density) ? std::nearbyint(W * density * H) : 0;
    const int threshold = BlipStrengthThreshold(histogram, int64_t(std::clamp(wantedRaw, 0.0, 1e15)));

    std::vector<uint8_t> dropped(size_t(existing), 0);
    if (grid) {
        for (size_t i = size_t(existing); i < blips.size(); ++i) {
            // A candidate that will not be kept must not remove an earlier blip.
            if (blips[i].merit < threshold) continue;
            int found = -1;
            float distance = 0;
            if (grid->Query(suppressionRadius, -1, -1, blips[i].x, blips[i].y, &found, &distance, 1) > 0 &&
                found >= 0 && found < existing)
                dropped[size_t(found)] = 1;
        }
    }
    std::vector<BlipRec> list;
    list.reserve(blips.size());
    for (int i = 0; i < existing; ++i)
        if (!dropped[size_t(i)]) list.push_back(blips[size_t(i)]);
    for (size_t i = size_t(existing); i < blips.size(); ++i)
        if (blips[i].merit >= threshold) list.push_back(blips[i]);
    std::lock_guard hold(sc.Trackers().trackerLock);
    sc.SetBlipList(shot, frame, list.data(), int(list.size()));
}

// Clears the list before the skip test, so a skipped frame ends up without blips, and before
// detection, which would otherwise add to the previous run's results.
void FindFrameBlips(QuaScene& sc, int shot, int frame, BlipScratch* scratch) {
    {
        std::lock_guard hold(sc.Trackers().trackerLock);
        sc.ClearBlips(shot, frame);
    }
    if (sc.IsFrameSkipped(shot, frame)) return;
    const int bs = sc.GetBlipSizeB(shot), ss = sc.GetBlipSizeS(shot);
    const double bd = sc.GetBlipDensityB(shot), sd = sc.GetBlipDensityS(shot);
    int camera = -1;
    sc.FindShotCamera(camera, shot);
    const int polarity = ConfigGetInt(uint32_t(sc.GetConfigSection(camera)), FourCCFromText("polr"));

    int w = 0, h = 0;
    sc.Shots().GetImageSize(shot, w, h);
    PlaneHold own;
    Plane16* record = nullptr;
    // With scratch, the plane is kept for the worker's next frame and replaced only when the image
    // size changes. Without it, own frees the plane that GetBWImage returns.
    if (scratch) {
        if (scratch->image && (scratch->image->width != w || scratch->image->height != h))
            FreePlane16(scratch->image), scratch->image = nullptr;
        if (!scratch->image && w > 0 && h > 0) scratch->image = NewPlane16(w, h);
        record = scratch->image;
    }
    Plane16* image = GetBWImage(sc, shot, frame, record);
    if (!scratch) own.reset(image);
    if (!image) return;

    BlurScratch localBlur[2];
    BlurScratch* blur = scratch ? scratch->blur : localBlur;
    const bool sOn = sd > 0, bOn = bd > 0;
    // When both classes have the same size, one pass is enough, and the 's' class is preferred if
    // its density is above zero.
    if (bs == ss || !bOn) {
        if (sOn)
            DetectSpotBlips(sc, shot, frame, *image, 0, ss, sd, polarity, nullptr, 0, blur[0], scratch);
        else if (bOn)
            DetectSpotBlips(sc, shot, frame, *image, kBlipClassB, bs, bd, polarity, nullptr, 0, blur[1], scratch);
    } else if (!sOn) {
        DetectSpotBlips(sc, shot, frame, *image, kBlipClassB, bs, bd, polarity, nullptr, 0, blur[1], scratch);
    } else {
        // The 'b' pass must come first: the 's' pass reads its stored blips back, puts them in the
        // grid and drops those too close to a kept 's' spot.
        DetectSpotBlips(sc, shot, frame, *image, kBlipClassB, bs, bd, polarity, nullptr, 0, blur[1], scratch);
        BlipGridCache localCache;
        BlipGrid grid(kGridPreset, image->width, image->height, sc.GetAspect(shot),
                      scratch ? &scratch->gridCache : &localCache);
        // The odd 's' size in the -1 to 1 units of blip coordinates: size 8 at width 1800 gives 9
        // * 2 / 1800 = 0.01.
        const double radius = double(ss | 1) * 2 / image->width;
        DetectSpotBlips(sc, shot, frame, *image, 0, ss, sd, polarity, &grid, radius, blur[0], scratch);
        grid.HandOver(scratch ? scratch->gridCache : localCache);
    }
    if (sc.GetCornerBlips(shot)) FindCornerBlips(sc, shot, frame, *image);
    // The earlier returns come before any blur state is built, so the local ones need freeing only
    // here.
    if (!scratch)
        for (BlurScratch& b : localBlur) FreeBlurState16(b);
}

int FindBlips(QuaScene& sc, int shot, int first, int last, ParallelServer* server) {
    if (shot < 0 || shot >= sc.GetShotCount()) return 1;
    // An empty range processes nothing: no record may change, or a later link of frame last
    // would lose its prediction.
    if (first > last) return 1;
    // A cancel belongs to the run it was given for.
    sc.blipRunCancel.store(false);
    int partner = -1;
    sc.GetMatchedStereoPartner(partner, shot);
    if (first < last) {
        ReadAheadWholeShot(sc, shot);
        if (partner >= 0) ReadAheadWholeShot(sc, partner);
    }
    // At least one, because the direct call at the end uses worker 0. The per-worker vectors are
    // sized by this, so it must cover every worker number the server passes.
    const int workers = std::max(server ? server->Workers() : ParallelServer::WorkerCount(), 1);
    int a = shot, b = -1;
    // For a pair, a is its first shot whichever of the two was asked for; stereo matches are
    // stored under that one.
    if (sc.IsMatchedStereoPair(shot)) {
        a = sc.GetStereoFirstShot(shot);
        b = sc.GetStereoSecondShot(shot);
    }
    sc.blipRunFrameOffset.store(sc.GetFrameNumberOffset(a));
    BlipShotRun runA(sc, a, first, last, workers);
    runA.Prepare();
    std::unique_ptr<BlipShotRun> runB;
    if (b >= 0) {
        runB = std::make_unique<BlipShotRun>(sc, b, first, last, workers);
        runB->Prepare();
        if (last >= 0) {
            std::lock_guard hold(sc.Trackers().trackerLock);
            sc.SetStereoFrameMatch(a, last, &static_cast<const FrameMatch&>(FrameMatch()));
        }
        if (StereoShotsDiffer(sc, a, b)) {
            GetUIHost().MessageBox("Stereo shots must have identical size and aspect", "Quarvelin",
                                   MB_OKCANCEL | MB_ICONEXCLAMATION);
            return 0;
        }
    }
    const int count = last - first + 1;
    if (count > 0) {
        FindBlipTask task(sc, first, last, &runA, runB.get(), workers);
        // The given server comes first, then the process-wide one if it has workers, else the
        // calling thread does all the frames itself.
        if (server)
            server->Execute(task, 0, count, 1);
        else if (ParallelServer::WorkerCount() > 0)
            ParallelServer::Run(task, 0, count, 1);
        else
            task.Run(0, count, 0);
    }
    if (sc.blipRunCancel.load()) {
        FlushReadAhead(sc, a);
        if (b >= 0) FlushReadAhead(sc, b);
    }
    return 1;
}
