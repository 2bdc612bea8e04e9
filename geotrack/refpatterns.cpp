/*
 * Samples a 16 x 16 pattern round each projected point of a joint, then scores another image
 * against those patterns to give the solver one image term per point. ExtractPatterns must have
 * filled the set before AddImageResiduals has anything to compare, and both read projections that
 * must already be computed. The work is split into index ranges; a range writes only the entries
 * of its own points. All scoring shares one cosine window and its norm, built at load.
 */
#include "geotrack/refpatterns.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geotrack/jeosolver.h"
#include "geotrack/jeovarmet.h"
#include "geotrack/rotatedpatch.h"
#include "geotrack/vorltrack.h"
#include "patchkernels/subpixkernels.h"

namespace {

constexpr int kQuantum = 16;

std::unique_ptr<ZImage, ZImageDelete> window;
double windowNorm = 0.0;

// Built when the program loads; lives for the process.
struct WindowAtLoad {
    WindowAtLoad() { BuildCosineWindow(); }
} windowAtLoad;

// Null when the image has no pixel data; the tasks below treat a null patch as a point without a
// sample.
std::unique_ptr<ZImage, ZImageDelete> NewPatch(int channels) {
    std::unique_ptr<ZImage, ZImageDelete> p(new ZImage(16, 16, channels));
    if (!p->data) p.reset();
    return p;
}

// Null is the process-wide server.
void RunTask(ParallelTask& task, int count, ParallelServer* server) {
    if (server)
        server->Execute(task, 0, count, kQuantum);
    else if (ParallelServer::WorkerCount() > 0)
        ParallelServer::Run(task, 0, count, kQuantum);
    else
        task.Run(0, count, 0);
}

}  // namespace

void BuildCosineWindow() {
    auto w = NewPatch(1);
    double sum = 0.0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The weight falls with distance from the patch centre: the four middle pixels have r
            // = 0.707, an angle of pi / 30 and a weight near 0.995, while a corner has r = 7.5
            // sqrt 2, an angle of pi / 2 and a weight of about 0.
            const double r = std::sqrt((x - 7.5) * (x - 7.5) + (y - 7.5) * (y - 7.5));
            const float v = float(std::cos(r * std::numbers::pi / (15.0 * std::numbers::sqrt2)));
            w->data[y * w->rowStride + x] = v;
            sum += v;
        }
    window = std::move(w);
    windowNorm = 1.0 / sum;
}

const ZImage& CosineWindow() { return *window; }
double CosineWindowNorm() { return windowNorm; }

// ---- Patterns on the joint

void VorlTrack::StorePatternPose() { patternPose = cameraXform.Compose(live.Inverse()); }

// Carries the first row of the pose saved by StorePatternPose through the joint's current pose and
// the inverse camera, and takes the angle of the result in the x-y plane. A result along +y gives
// pi / 2, which Setup turns into cosine 0 and sine 1.
double VorlTrack::PatternRotation() const {
    const Vec3 axis = patternPose.GetRow(0);
    const Vec3 d = cameraInverse.MapDir(live.MapDir(axis));
    return std::atan2(d.y, d.x);
}

void VorlTrack::ExtractPatterns(const ZImage& source, ParallelServer* server) {
    // The set must exist at full size before the task runs, since workers assign to its entries by
    // index. Entries that get no sample stay null.
    patterns = std::make_unique<JeoPatternSet>(size_t(pointCount));
    JeoRefPatTask task(*this, source);
    RunTask(task, pointCount, server);
}

// Any alternate set held before is freed. Until patterns are extracted or swapped back,
// AddImageResiduals returns without touching its block.
void VorlTrack::KeepAlternatePatterns() {
    alternatePatterns = std::move(patterns);
    patterns.reset();
}

void VorlTrack::UseAlternatePatterns() {
    patterns = std::move(alternatePatterns);
    alternatePatterns.reset();
}

void VorlTrack::AddImageResiduals(const JeoSolver& solver, JeoTermBlock& block) {
    if (!solver.fomTask || !patterns || !solver.zimage) return;
    JeoComputeFOMTask& task = *solver.fomTask;
    task.Setup(*this, block, *solver.zimage);
    // The smaller count keeps StoreTerm inside the block when it has fewer terms than the joint
    // has points.
    RunTask(task, std::min(pointCount, block.Count()), task.server);
    block.Invalidate();
    failedSamples += task.failed.load(std::memory_order_relaxed);
}

int JeoRefPatTask::Run(int start, int count, int) {
    JeoPatternSet& set = *joint.patterns;
    for (int i = start; i < start + count; ++i) {
        if (!joint.ProjectionValid(i)) continue;
        auto patch = NewPatch(source.channels);
        if (patch && SampleZImagePatch16(joint.projections.x()[i], joint.projections.y()[i], source, *patch) == 0)
            set[size_t(i)] = std::move(patch);
    }
    return 0;
}

// ---- The image term

JeoComputeFOMTask::JeoComputeFOMTask(int channels, ParallelServer* on) : server(on) {
    // At least one, so that a run without workers still finds a scratch patch at index 0.
    workers = std::max(server ? server->Workers() : ParallelServer::WorkerCount(), 1);
    for (int w = 0; w < workers; ++w) patches.push_back(NewPatch(channels));
}

void JeoComputeFOMTask::Setup(VorlTrack& j, JeoTermBlock& b, const ZImage& img) {
    joint = &j;
    block = &b;
    image = &img;
    // Folds the window's norm and the image's white level into one factor, so each point needs a
    // single multiplication.
    scale = windowNorm / img.whiteLevel;
    cosine = 1.0, sine = 0.0;
    if (j.rotatePatterns) {
        const double a = j.PatternRotation();
        cosine = std::cos(a), sine = std::sin(a);
    }
}

int JeoComputeFOMTask::Run(int start, int count, int worker) {
    // The patch is overwritten for every point, so each worker needs its own.
    ZImage* patch = patches[size_t(std::clamp(worker, 0, workers - 1))].get();
    const JeoPatternSet* set = joint->patterns.get();
    bool failure = false;
    for (int i = start; i < start + count; ++i) {
        double value = 0.0, weight = 0.0;
        const ZImage* pattern = set && size_t(i) < set->size() ? (*set)[size_t(i)].get() : nullptr;
        if (patch && pattern && joint->ProjectionValid(i)) {
            const double x = joint->projections.x()[i], y = joint->projections.y()[i];
            const int miss = joint->rotatePatterns ? SampleZImagePatch16Rotated(x, y, cosine, sine, *image, *patch)
                                                   : SampleZImagePatch16(x, y, *image, *patch);
            if (miss)
                failure = true;
            else
                value = WindowedPatchSad16(*pattern, *patch, *window) * scale, weight = 1.0;
        }
        // Stored for skipped points too, with value and weight 0, so that no earlier term remains
        // in the block.
        block->StoreTerm(i, value, weight);
    }
    if (failure) failed.store(1, std::memory_order_relaxed);
    return 0;
}
