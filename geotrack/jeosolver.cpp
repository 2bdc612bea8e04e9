/*
 * Fits the poses of linked joints at one frame by minimising how far their image patterns and
 * trackers miss. A solver first gathers the joints and their unlocked channels; SolveFrame then
 * takes visible surface points from an id render at a reference frame, cuts patterns at each
 * joint's key frame, loads the image of the solved frame and runs the minimiser. The minimiser
 * calls back through Apply, which turns the variables x into poses and residuals, and Evaluate,
 * which reduces them to one number. Cameras and live transforms are shared state that moves
 * between the reference, key and solved frames, so the order of the steps matters.
 */
#include "geotrack/jeosolver.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/dynarray.h"
#include "geotrack/idrender.h"
#include "geotrack/vorltrack.h"
#include "image/imgbuffer.h"
#include "image/zimagefilter.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "settings/analytics.h"
#include "shot/sources/shotframes.h"

namespace {

constexpr int kDistanceBit = 1 << 6;

// Chooses which images the minimiser sees: one sharp pass, a blurred pass followed by a sharp one,
// or a blurred pass alone. Each mode needs matching patterns, so PrepareReferencePatterns and
// SolveFrame must treat the values alike.
enum BlurMode : int { kSharp = 0, kBlurredThenSharp = 1, kBlurredOnly = 2 };

struct KernelDelete {
    void operator()(float* k) const { delete[] k; }
};

}  // namespace

// The solver lives for this call alone. The node need not be the top of its group, because the
// constructor climbs to the joint where the solve must start. The server is set before SolveFrame,
// since the constructor does not take one.
int SolveVorlFrame(VorlTrack& node, int frame, int direction, int interpolate, bool liveMode, int flags,
                   ParallelServer* server) {
    JeoSolver solver(node, frame, direction, interpolate);
    solver.server = server;
    return solver.SolveFrame(liveMode, flags);
}

// Children that affect their parent were already solved with it, so the walk passes through them
// to reach the independent ones below. It reads affectsParent as AddJoint left it and so must
// follow the joint gathering.
int VorlTrack::SolveIndependentChildren(int frame, int direction, int interpolate, bool liveMode,
                                        ParallelServer* server) {
    int result = 1;
    for (auto& c : children) {
        const int r = c->affectsParent ? c->SolveIndependentChildren(frame, direction, interpolate, liveMode, server)
                                       : SolveVorlFrame(*c, frame, direction, interpolate, liveMode, -1, server);
        // One failure makes the result 0, but the remaining children are still solved.
        result &= r;
    }
    return result;
}

// Climbs while a joint affects its parent at this frame, then lists the ancestors above that point
// ahead of the solved joints. With A over B over C, where C affects B but B does not affect A, a
// solver made for C starts at B: joints is A, B, C and firstSolved is 1.
JeoSolver::JeoSolver(VorlTrack& node, int f, int dir, int interp)
    : scene(node.scene), frame(f), direction(dir), interpolate(interp) {
    VorlTrack* top = &node;
    while (top->parent && scene.AffectsParentAt(top->object, frame)) {
        top->affectsParent = 1;
        top = top->parent;
    }
    // Inserting at the front puts the root first. These ancestors place the solved joints but add
    // no variables.
    for (VorlTrack* a = top->parent; a; a = a->parent) joints.insert(joints.begin(), a);
    firstSolved = int(joints.size());
    AddJoint(*top);
    jointCount = int(joints.size());
    shot = jointCount > firstSolved ? joints[size_t(firstSolved)]->shot : -1;
}

JeoSolver::~JeoSolver() { ReleaseImages(); }

// Called both during the solve and by the destructor; the pointer is cleared so that the image is
// released once.
void JeoSolver::ReleaseImages() {
    if (image) image->Release();
    image = nullptr;
    zimage.reset();
}

// Adds the node and its dependent children depth first, so a parent comes before its children in
// joints. The four var arrays grow together: entry i names the joint, channel and limits of
// variable i. A mask of 5, for example, adds channels 0 and 2.
void JeoSolver::AddJoint(VorlTrack& node) {
    joints.push_back(&node);
    node.ReadChannels(frame, false);
    node.varCount = 0;
    for (int i = 0; i < 6; ++i)
        if (node.unlockedMask & (1 << i)) {
            ++node.varCount;
            varJoint.push_back(&node);
            varChannel.push_back(i);
            varLower.push_back(node.lowerLimit[i]);
            varUpper.push_back(node.upperLimit[i]);
        }
    variableCount = int(varJoint.size());
    // Among the solved joints the parent's total is already set here, thanks to the parent-first
    // order. A parent total of 3 and 2 unlocked channels give 5.
    node.varTotal = node.varCount + (node.parent ? node.parent->varTotal : 0);
    for (auto& c : node.children) {
        // Refreshed for this frame because the dependence can change over time;
        // SolveIndependentChildren and SetReferenceKey later rely on the flag.
        c->affectsParent = scene.AffectsParentAt(c->object, frame) ? 1 : 0;
        if (c->affectsParent) AddJoint(*c);
    }
}

// Covers the ancestors too, root first, and records the frame so that PrepareReferencePatterns can
// tell when the transforms have moved elsewhere.
void JeoSolver::ComputeLiveAll(int f) {
    for (VorlTrack* j : joints) j->ComputeLive(f, false, false);
    liveFrame_ = f;
}

// A direction below 1 looks at later frames, otherwise at earlier ones, staying within the shot.
// Going forward at frame 10 with frame 9 skipped, the result is 8; -1 means that no usable frame
// is left on that side.
int JeoSolver::PriorFrame() const {
    if (shot < 0) return -1;
    if (direction < 1) {
        for (int f = frame + 1, end = scene.GetEndFrame(shot); f <= end; ++f)
            if (!scene.IsFrameSkipped(shot, f)) return f;
    } else {
        for (int f = frame - 1, start = scene.GetStartFrame(shot); f >= start; --f)
            if (!scene.IsFrameSkipped(shot, f)) return f;
    }
    return -1;
}

// Relies on the marks being listed in ascending order: backward takes the first one above the
// frame, forward the last one below. With marks 5, 20 and 40 at frame 30, forward gives 20 and
// backward 40. A mark on the frame itself does not count.
int JeoSolver::ReferenceKeyFrame(int object) const {
    const int n = scene.GetFrameMarkCount(object);
    if (direction < 1) {
        for (int i = 0; i < n; ++i)
            if (const int k = scene.GetFrameMark(object, i); k > frame) return k;
        return -1;
    }
    int found = -1;
    for (int i = 0; i < n; ++i)
        if (const int k = scene.GetFrameMark(object, i); k < frame) found = k;
    return found;
}

// Marks the frame as a reference for the joint and its dependent children. Channels whose key
// state is not 0 keep their keys; the others are keyed from the current state.
void JeoSolver::SetReferenceKey(VorlTrack& node) {
    scene.SetFrameMark(node.object, frame, 1);
    for (int i = 0; i < 6; ++i)
        if (scene.GetChannelKeyState(node.object, i, frame) == 0)
            scene.SetChannelKey(node.object, i, frame, node.state[i]);
    for (auto& c : node.children)
        if (c->affectsParent) SetReferenceKey(*c);
}

// Keeps the enabled garbage layers of the shot that belong to no object and are not image based,
// as rows at full image size. A negative shot leaves the list empty, so nothing is carried over
// from an earlier call.
void JeoSolver::CollectGarbageSplines(int s) {
    garbageRasters.clear();
    if (s < 0) return;
    const int w = GetImageWidth(scene, s), h = GetImageHeight(scene, s);
    const double aspect = scene.GetAspect(s);
    for (int layer = 0, n = scene.GetLayerCount(); layer < n; ++layer) {
        if (scene.GetLayerShot(layer) != s || scene.GetLayerObject(layer) >= 0 || scene.IsLayerOff(layer) ||
            scene.IsImageBased(layer) || !scene.IsLayerEnabledAt(layer, frame))
            continue;
        const scene::Spline spline(scene, layer, frame, 0.001);
        scene::CrossingRows rows = spline.RasteriseRows(w, h, aspect);
        if (rows.Height() > 0) garbageRasters.push_back(std::move(rows));
    }
}

// The minimiser's step from variables to residuals. All states are written before any joint is
// updated, and joints are updated parent first, so no joint is placed from a half-written set of
// variables.
void JeoSolver::Apply(JeoTermSet& set) {
    for (int i = 0; i < variableCount; ++i) varJoint[size_t(i)]->state[varChannel[size_t(i)]] = x[size_t(i)];
    for (int k = firstSolved; k < jointCount; ++k) joints[size_t(k)]->UpdateFromState(false);
    set.Invalidate();
    for (int k = firstSolved; k < jointCount; ++k) {
        VorlTrack& j = *joints[size_t(k)];
        j.ProjectPoints();
        // Masks matter only where patterns are compared with the image, so joints solved from
        // trackers alone skip them. They follow the projection because they act on the points' new
        // positions.
        if (j.active && j.patterns) {
            j.ApplyGarbageSplines(*this);
            j.ApplyAlphaMask(*this);
        }
        // Ancestors have no block: with firstSolved 2, joint 3 fills block 1.
        j.AddResiduals(*this, set.Block(k - firstSolved));
    }
}

// Reduces the residuals that Apply last put in the set. pointScratch must already be sized, which
// SolveFrame does before minimising.
double JeoSolver::Evaluate(JeoTermSet& set) { return set.Mean(pointScratch.data()); }

// Ends an image solve that has no usable reference. The ancestors may still be at the reference or
// a key frame, so they are brought back to the solved frame before the first solved joint is reset
// from its channels. Returns 0 so that callers can return it directly.
int JeoSolver::Fail(std::unique_ptr<JeoIdRender>& render) {
    render.reset();
    ReleaseImages();
    for (int k = 0; k < firstSolved; ++k) {
        joints[size_t(k)]->SetupCamera(frame, false);
        joints[size_t(k)]->ComputeLive(frame, false, false);
    }
    VorlTrack& first = *joints[size_t(firstSolved)];
    first.ResetFromChannels(frame, true, interpolate != 0);
    first.noPose = 0;
    return 0;
}

// Returns 1 when there is nothing to solve, or when no joint counted failed samples and all
// independent children succeeded. Live mode leaves channels and keys unwritten and keeps the
// result as scratch values on the objects.
int JeoSolver::SolveFrame(bool liveMode, int flags) {
    if (jointCount == 0 || firstSolved >= jointCount) return 1;
    for (VorlTrack* j : joints) j->noPose = 0;
    VorlTrack& first = *joints[size_t(firstSolved)];
    const int firstObject = first.object;

    // With every channel locked there is nothing to minimise: the pose follows from the channels,
    // and only the writing and the independent children remain. Live mode leaves the ancestors'
    // live transforms as they stand.
    if (variableCount == 0) {
        for (int k = liveMode ? firstSolved : 0; k < jointCount; ++k) {
            joints[size_t(k)]->SetupCamera(frame, false);
            joints[size_t(k)]->ComputeLive(frame, false, true);
        }
        for (int k = firstSolved; k < jointCount; ++k) {
            joints[size_t(k)]->CollectTrackers(frame);
            if (!liveMode) scene.SetAttr18(joints[size_t(k)]->object, 0.0);
        }
        if (!liveMode)
            for (int k = firstSolved; k < jointCount; ++k) {
                joints[size_t(k)]->WritePose(frame, false, interpolate != 0, flags);
                joints[size_t(k)]->WriteTrackerKeys(frame);
            }
        return first.SolveIndependentChildren(frame, direction, interpolate, liveMode, server);
    }

    // One active joint is enough to make the whole solve image based, which brings in the render,
    // the patterns and the frame's image.
    bool imageBased = false;
    for (int k = firstSolved; k < jointCount; ++k) {
        joints[size_t(k)]->CollectTrackers(frame);
        joints[size_t(k)]->DecideActive(liveMode);
        imageBased = imageBased || joints[size_t(k)]->active;
    }
    Setup(variableCount);

    std::unique_ptr<JeoIdRender> render;
    int reference = liveMode ? frame : PriorFrame();
    // Without a prior frame an image solve has no view to take surface points from and fails. A
    // solve from trackers alone can start from the frame itself.
    if (reference < 0) {
        if (imageBased) return Fail(render);
        reference = frame;
    }
    const int blurMode = scene.GetVorlBlurMode(firstObject);
    const double sigma = scene.GetVorlBlurSigma(firstObject);
    // The render and the point projections below describe the reference frame, so the cameras of
    // all joints move there first.
    for (VorlTrack* j : joints) j->SetupCamera(reference, false);
    if (!liveMode) ComputeLiveAll(reference);

    // The effort is also the divisor of the id render, so a higher value gives a coarser render
    // and fewer surface points.
    effort = scene.IsVorlFine(firstObject) ? scene.GetVorlFineEffort() : scene.GetVorlEffort();
    std::unique_ptr<float[], KernelDelete> kernel;
    int radius = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (imageBased) {
        render = std::make_unique<JeoIdRender>(scene, effort, joints[0]->camera, reference, server);
        DynArray<Vec3, 128> surface;
        for (int k = firstSolved; k < jointCount; ++k) {
            VorlTrack& j = *joints[size_t(k)];
            if (!j.active) continue;
            render->CollectSurfacePoints(j.object, surface);
            j.LoadPoints(surface.Data(), surface.Count());
        }
        // A blurred pixel draws on neighbours up to the radius away. The border must be widened
        // before the box below is measured, or the converted image area would be too small for the
        // filter.
        if (blurMode != kSharp) {
            kernel.reset(MakeGaussKernel(sigma, &radius));
            for (int k = firstSolved; k < jointCount; ++k)
                if (joints[size_t(k)]->active) joints[size_t(k)]->SetBorder(radius);
        }
        // The box starts inside out so that the first active joint sets it; an image solve has at
        // least one.
        x0 = y0 = 1e30, x1 = y1 = -1e30;
        for (int k = firstSolved; k < jointCount; ++k) {
            VorlTrack& j = *joints[size_t(k)];
            if (!j.active) continue;
            j.ProjectPoints();
            x0 = std::min(x0, j.minU - j.border), y0 = std::min(y0, j.minV - j.border);
            x1 = std::max(x1, j.maxU + j.border), y1 = std::max(y1, j.maxV + j.border);
        }
        JeoPatternContext context;
        context.render = render.get();
        context.kernel = kernel.get();
        context.radius = radius;
        context.x0 = x0, context.y0 = y0, context.x1 = x1, context.y1 = y1;
        context.frame = reference;
        context.effort = effort;
        context.blurMode = blurMode;
        if (!PrepareReferencePatterns(context)) return Fail(render);
    }

    // The steps above left the cameras at the reference or at a key frame; from here on everything
    // concerns the solved frame.
    for (VorlTrack* j : joints) j->SetupCamera(frame, false);
    for (int k = firstSolved; k < jointCount; ++k) joints[size_t(k)]->RefreshLockedChannels(-1);

    alphaMode = 0;
    if (imageBased && shot >= 0) {
        image = GetFrameImage(scene, shot, frame);
        const double w = first.width, h = first.height;
        ImgRect rect{0, 0, first.width, first.height};
        if (!scene.GetVorlFullSearch(firstObject)) {
            // The margin grows with the longer side of the reference box. A box from 100,50 to
            // 300,150 with a search margin of 0.25 gives 200 * 0.25 + 2 = 52, so the area runs
            // from 48,0 to 352,202, the top being clamped at 0.
            const double m = std::max(0.0, std::max(y1 - y0, x1 - x0)) * scene.GetVorlSearchMargin(firstObject) + 2.0;
            rect = {int32_t(std::nearbyint(std::max(x0 - m, 0.0))), int32_t(std::nearbyint(std::max(y0 - m, 0.0))),
                    int32_t(std::nearbyint(std::min(x1 + m, w))), int32_t(std::nearbyint(std::min(y1 + m, h)))};
        }
        if (image) {
            zimage.reset(ImgBufferToZImage(image, first.channelMode, &rect, server));
            // The shot's alpha mode applies only to an image whose mask mode is 1; otherwise alpha
            // masking stays off.
            alphaMode = image->MaskMode() == 1 ? scene.GetVorlAlphaMode(shot) : 0;
        }
    }
    CollectGarbageSplines(shot);
    fomTask.reset(zimage ? new JeoComputeFOMTask(zimage->channels, server) : nullptr);

    // In a normal solve only the ancestors are brought to the frame here; the solved joints are
    // updated by Apply as the minimiser tries values.
    if (liveMode)
        for (int k = firstSolved; k < jointCount; ++k) joints[size_t(k)]->ComputeLive(frame, false, true);
    else
        for (int k = 0; k < firstSolved; ++k) joints[size_t(k)]->ComputeLive(frame, false, false);

    // The joints' current states are the starting point of the search.
    for (int i = 0; i < variableCount; ++i) x[size_t(i)] = varJoint[size_t(i)]->state[varChannel[size_t(i)]];
    std::vector<int> jointPoints;
    int largest = 0;
    for (int k = firstSolved; k < jointCount; ++k) {
        jointPoints.push_back(joints[size_t(k)]->pointCount);
        largest = std::max(largest, joints[size_t(k)]->pointCount);
    }
    // One buffer serves all joints, so it is sized for the largest: joints of 120 and 300 points
    // need 2 * 300 + 8 = 608 values.
    pointScratch.assign(2 * size_t(largest) + 8, 0.0);

    // Blurring smooths the match, so the minimiser can find its way from further off. The sharp
    // image is held back for a possible second pass, and the same kernel filters both directions.
    if (imageBased && blurMode != kSharp && zimage) {
        std::unique_ptr<ZImage, ZImageDelete> sharp = std::move(zimage);
        zimage.reset(FilterZImage(sharp.get(), kernel.get(), radius, kernel.get(), radius, server));
        kernel.reset();
        Minimize(jointPoints);
        // The second pass refines the first, as x is not refilled in between. Image and patterns
        // must change together: the alternate patterns are the sharp ones set aside by
        // PrepareReferencePatterns.
        if (blurMode == kBlurredThenSharp) {
            zimage = std::move(sharp);
            for (int k = firstSolved; k < jointCount; ++k)
                if (joints[size_t(k)]->active) joints[size_t(k)]->UseAlternatePatterns();
            Minimize(jointPoints);
        }
    } else {
        kernel.reset();
        Minimize(jointPoints);
    }

    const double e = objective;
    // Image solves give a percentage, divided by 3 in channel mode 0: an objective of 0.06 gives 2
    // there and 6 in other modes. Tracker solves scale the root by half the image width: 0.0001 at
    // width 1920 gives 0.01 * 960 = 9.6.
    double fom = imageBased ? (first.channelMode == 0 ? 100.0 * e / 3.0 : 100.0 * e) : std::sqrt(e) * 0.5 * first.width;
    // Failed samples affect the return value alone; the pose found is still written.
    int failures = 0;
    for (int k = firstSolved; k < jointCount; ++k) failures += joints[size_t(k)]->failedSamples;
    if (!liveMode) {
        scene.SetVorlFomAt(firstObject, frame, float(fom));
        scene.UpdateVorlFomStats(firstObject);
    }
    // Released before the independent children are solved, as their solvers load images of their
    // own.
    ReleaseImages();
    if (!liveMode) {
        // The figure of merit belongs to the whole group and is stored on its first joint; the
        // others are set to 0.
        for (int k = firstSolved + 1; k < jointCount; ++k) {
            scene.SetVorlFomAt(joints[size_t(k)]->object, frame, 0.0f);
            scene.SetAttr18(joints[size_t(k)]->object, 0.0);
        }
        for (int k = firstSolved; k < jointCount; ++k) {
            VorlTrack& j = *joints[size_t(k)];
            j.WritePose(frame, false, interpolate != 0, -1);
            j.WriteTrackerKeys(frame);
            j.WriteTrackerSolutions();
        }
        // Runs after all poses are written, so SetReferenceKey fills in just the channels still
        // without a key. With an interval of 10 and a key at 20, a forward solve adds none at
        // frame 30 but one at 31. An interval of 0 turns this off.
        for (int k = firstSolved; k < jointCount; ++k) {
            VorlTrack& j = *joints[size_t(k)];
            const int every = scene.GetVorlKeyEvery(j.object);
            if (every != 0 && std::abs(frame - ReferenceKeyFrame(j.object)) > every) SetReferenceKey(j);
        }
        ReportStatistics();
    } else {
        // Existing scratch values are overwritten in place, so repeated live solves do not attach
        // a new block each time.
        for (int k = firstSolved; k < jointCount; ++k) {
            VorlTrack& j = *joints[size_t(k)];
            auto* kept =
                static_cast<JeoValuesScratch*>(scene.FindScratch(JeoValuesScratch::kTag, tables::kObjects, j.object));
            if (kept)
                std::copy(j.state, j.state + 6, kept->values);
            else
                scene.AttachScratch(new JeoValuesScratch(j.state), tables::kObjects, j.object);
        }
    }
    render.reset();
    const int children = first.SolveIndependentChildren(frame, direction, interpolate, liveMode, server);
    return failures == 0 && children ? 1 : 0;
}

// Cuts each active joint's patterns at its own reference key. Joints sharing a key are handled as
// one group, so the image is converted and blurred once for them: keys 10, none, 20, 10 make two
// groups. Returns false before any work if an active joint has no key.
bool JeoSolver::PrepareReferencePatterns(const JeoPatternContext& context) {
    std::vector<int> reference(size_t(jointCount), -1);
    for (int k = firstSolved; k < jointCount; ++k) {
        VorlTrack& j = *joints[size_t(k)];
        if (!j.active) continue;
        reference[size_t(k)] = ReferenceKeyFrame(j.object);
        if (reference[size_t(k)] < 0) return false;
    }
    std::vector<bool> done(size_t(jointCount), false);
    for (int k = firstSolved; k < jointCount; ++k) {
        if (done[size_t(k)] || reference[size_t(k)] < 0) continue;
        const int c = reference[size_t(k)];
        std::unique_ptr<JeoIdRender> own;
        const JeoIdRender* render = context.render;
        double x0 = context.x0, y0 = context.y0, x1 = context.x1, y1 = context.y1;
        // At the context's frame the box already fits, so just the live transforms may need to
        // come back from an earlier group's key.
        if (c == context.frame) {
            if (liveFrame_ != c) ComputeLiveAll(c);
        } else {
            // At another key the same points project elsewhere, so cameras, transforms and box are
            // redone there. The loops can start at k because no earlier joint shares this key; it
            // would have been handled in that joint's group.
            for (VorlTrack* j : joints) j->SetupCamera(c, false);
            ComputeLiveAll(c);
            x0 = y0 = 1e30, x1 = y1 = -1e30;
            for (int m = k; m < jointCount; ++m) {
                if (reference[size_t(m)] != c) continue;
                VorlTrack& j = *joints[size_t(m)];
                j.ProjectPoints();
                x0 = std::min(x0, j.minU - j.border), y0 = std::min(y0, j.minV - j.border);
                x1 = std::max(x1, j.maxU + j.border), y1 = std::max(y1, j.maxV + j.border);
            }
            own = std::make_unique<JeoIdRender>(scene, context.effort, joints[0]->camera, c, server);
            render = own.get();
            // The points were chosen as visible at the context's frame; at this key some may be
            // hidden, and their patterns would show whatever covers them.
            for (int m = k; m < jointCount; ++m)
                if (reference[size_t(m)] == c) joints[size_t(m)]->CullOccluded(*render);
        }
        const VorlTrack& first = *joints[size_t(firstSolved)];
        ImgBuffer* img = shot >= 0 ? GetFrameImage(scene, shot, c) : nullptr;
        // Two spare pixels surround the box, and the result is clamped to the image.
        ImgRect rect{int32_t(std::nearbyint(std::max(x0 - 2, 0.0))), int32_t(std::nearbyint(std::max(y0 - 2, 0.0))),
                     int32_t(std::nearbyint(std::min(x1 + 2, double(first.width)))),
                     int32_t(std::nearbyint(std::min(y1 + 2, double(first.height))))};
        std::unique_ptr<ZImage, ZImageDelete> source(img ? ImgBufferToZImage(img, first.channelMode, &rect, server)
                                                         : nullptr);
        if (source) {
            std::unique_ptr<ZImage, ZImageDelete> blurred;
            if (context.blurMode != kSharp)
                blurred.reset(
                    FilterZImage(source.get(), context.kernel, context.radius, context.kernel, context.radius, server));
            for (int m = k; m < jointCount; ++m) {
                if (reference[size_t(m)] != c) continue;
                VorlTrack& j = *joints[size_t(m)];
                // Stored while the transforms are still at the key, so the pose matches the frame
                // the patterns are cut from.
                j.StorePatternPose();
                if (context.blurMode != kBlurredOnly) {
                    j.patterns.reset();
                    j.ExtractPatterns(*source, server);
                }
                // The sharp patterns were cut just above. When a sharp pass will follow they are
                // set aside first, because the blurred ones, needed for the first pass, then take
                // their place.
                if (context.blurMode != kSharp) {
                    if (context.blurMode == kBlurredThenSharp) j.KeepAlternatePatterns();
                    j.patterns.reset();
                    if (blurred) j.ExtractPatterns(*blurred, server);
                }
            }
        }
        if (img) img->Release();
        for (int m = k; m < jointCount; ++m)
            if (reference[size_t(m)] == c) done[size_t(m)] = true;
    }
    // Later key groups may have moved the live transforms; the cameras are set by SolveFrame right
    // after.
    if (liveFrame_ != context.frame) ComputeLiveAll(context.frame);
    return true;
}

void JeoSolver::ReportStatistics() { AnalyticsRepeat::Vorl().Add(StatisticsEvent()); }

// The joint count and list include the ancestors, an entry reading like "#4(3v)" for object 4 with
// three variables. The type depends on the trackers: any 3D one makes it HybridMocap, 2D ones
// alone Hybrid2D, none ImageBased.
EventProps JeoSolver::StatisticsEvent() const {
    EventProps props;
    props.AddInt("NObjs", jointCount);
    std::string objs;
    for (const VorlTrack* j : joints)
        objs += "#" + std::to_string(j->object) + "(" + std::to_string(j->varCount) + "v) ";
    if (!objs.empty()) objs.pop_back();
    props.AddString("Objs", objs.c_str());
    props.AddInt("TotalVars", variableCount);
    bool deformer = false;
    int count3D = 0, count2D = 0;
    for (const VorlTrack* j : joints) {
        deformer = deformer || j->usesParentMesh;
        // Status 2 counts as 3D and every other status as 2D.
        for (const VorlTrackerEntry& e : j->trackers) ++(e.status == 2 ? count3D : count2D);
    }
    props.AddString("Deformer", deformer ? "yes" : "no");
    if (count3D > 0) {
        props.AddString("Type", "HybridMocap");
        if (count2D == 0) props.AddInt("Count3DTrk", count3D);
    } else {
        props.AddString("Type", count2D > 0 ? "Hybrid2D" : "ImageBased");
    }
    // With both kinds present the 3D count follows the 2D count; with 3D alone it was added above.
    // This keeps the order of the keys fixed.
    if (count2D > 0) {
        props.AddInt("Count2DTrk", count2D);
        if (count3D > 0) props.AddInt("Count3DTrk", count3D);
    }
    // Fineness and effort describe the image work, so they are reported only when no trackers took
    // part.
    if (count2D == 0 && count3D == 0) {
        const int firstObject = joints[size_t(firstSolved)]->object;
        props.AddString("IsFine", scene.IsVorlFine(firstObject) ? "yes" : "no");
        props.AddInt("Effort", effort);
    }
    props.AddInt("GarbageSplines", int(garbageRasters.size()));
    return props;
}
