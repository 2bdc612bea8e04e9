/*
 * Builds and maintains the lens state of one solve camera: which shot frames take part, the focal
 * scale at each, and the distortion terms with their keys, per-frame values or splines. The
 * constructor fixes the frame list first, because each lens parameter samples the scene at those
 * frames, and takes its snapshots last. A frame's focal becomes valid through SetLensValid, which
 * passes the news on so that parameter keys become valid too. The stereo part loads the rig
 * settings once in StereoSetup, then UpdateStereoActive measures rig averages from frames both
 * eyes share. The derivative part spreads coefficient derivatives over the matrix columns of the
 * keys or frames behind them. The effective focal scale is sclrat[frame] * gscl, with focal = 1 /
 * tan(fov / 2).
 */
#include "solver/cranklens.h"

#include <algorithm>
#include <cmath>

#include "base/spline.h"
#include "base/strbuf.h"
#include "lens/lenskind.h"
#include "numerics/dmatrix.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/cranker.h"
#include "solver/lockweight.h"

namespace {

constexpr int kVRBit = 1;             // shot VR flags: an equirectangular 360-degree shot
constexpr int kFovLockBit = 64;       // path-lock bit of a field-of-view lock
constexpr int kFovLockComponent = 6;  // its lock-weight component
constexpr int kZoomScaledBit = 8;     // lens flag bit of the classic zoom scaling
constexpr int kRollingBit = 7;        // lens flag bit of a solved rolling shutter
constexpr double kGuessFov = M_PI / 4.0;
constexpr double kNeutralRefFocal = 1.7320508075688774;  // 1 / tan(30 degrees)

}  // namespace

// ---- lens parameters

LensParam::LensParam(Phase& phase, const CrankLens& lens, int index_, ParamMode mode)
    : advmode(mode), index(index_), nframe(lens.nframe), cam(lens.cam), shot(lens.shot) {
    // Index 0 and up names a distortion coefficient and -1 the extra term. A driver is built with
    // -2, so it leaves here with its mode set but without keys or tweens.
    if (mode == ParamMode::NoTerm || index < -1) return;
    const ObjIndex obj(cam);
    const auto count = [&] {
        return index >= 0 ? phase.GetLensParamKeyCount(index, obj) : phase.GetLensExtraKeyCount(obj);
    };
    const auto keyFrame = [&](int k) {
        return index >= 0 ? phase.GetLensParamKeyFrame(index, obj, k) : phase.GetLensExtraKeyFrame(obj, k);
    };
    const auto value = [&](int f) {
        return index >= 0 ? phase.GetLensParamAtFrame(index, obj, f) : phase.GetLensExtraAt(obj, f);
    };
    // A negative count is handled like no keys at all.
    const int c = std::max(0, count());
    // A driven term turns its own keys into a spline whose abscissa is the driver's value instead
    // of a frame.
    if (mode == ParamMode::Driven && c > 0) {
        driven_x.resize(c);
        driven_y.resize(c);
        driven_y2.assign(c, 0.0);
        for (int i = 0; i < c; ++i) {
            driven_x[i] = keyFrame(i);
            driven_y[i] = value(keyFrame(i));
        }
        // Key frames are mapped onto 0 to 1: keys at 10, 20 and 50 become 0, 0.25 and 1. A single
        // key, or a zero span, keeps its raw frame number, which avoids a division by zero.
        const double x0 = driven_x[0], span = driven_x[c - 1] - x0;
        if (c >= 2 && span != 0.0)
            for (double& x : driven_x) x = (x - x0) / span;
        SplineSetup(driven_x.data(), driven_y.data(), c, driven_y2.data());
    }
    // Per-frame terms hold one value for each solve frame and no keys, so the key and tween code
    // below is skipped.
    if (mode == ParamMode::PerFrame) {
        anim.resize(nframe);
        for (int j = 0; j < nframe; ++j) anim[j].val = anim[j].save = value(lens.realFrame[j]);
        return;
    }
    // With no keys in the scene, one key is made up from the value at frame 0. A filled keys list
    // therefore doesn't prove that the scene had keys.
    if (mode == ParamMode::OneValue || c == 0) {
        LensParamKey k;
        k.val = k.save = value(0);
        k.rfrm = 0;
        keys.push_back(k);
    } else {
        for (int i = 0; i < c; ++i) {
            LensParamKey k;
            k.rfrm = keyFrame(i);
            k.val = k.save = value(k.rfrm);
            keys.push_back(k);
        }
    }
    // One key can't vary, so the mode drops to OneValue. Tweens exist only with two or more keys,
    // and an empty tween list tells later code to use keys[0].
    if (advmode == ParamMode::Keys && keys.size() == 1) advmode = ParamMode::OneValue;
    if (advmode == ParamMode::OneValue || keys.size() < 2) return;
    tween.resize(nframe);
    size_t k = 0;
    // Both frame lists ascend, so k only moves forward. With keys at 10 and 20, frame 13 gets
    // pkidx 0 and nfactor 0.3. Frames up to the first key, or from the last key on, keep their
    // initial factor, so a computed nonzero factor means that key k + 1 exists.
    for (int j = 0; j < nframe; ++j) {
        const int f = lens.realFrame[j];
        while (k + 1 < keys.size() && keys[k + 1].rfrm <= f) ++k;
        LensParamTween& t = tween[j];
        t.pkidx = int(k);
        if (f <= keys[k].rfrm || k + 1 == keys.size()) continue;
        t.nfactor = double(f - keys[k].rfrm) / double(keys[k + 1].rfrm - keys[k].rfrm);
    }
}

// Decides which stored values become valid once the lens is valid at a frame. Known, driven and
// termless parameters have nothing to establish. The frame is a solve index, not a shot frame, and
// isn't range checked.
void LensParam::MarkFrameValid(int frame) {
    if (advmode == ParamMode::Known || advmode == ParamMode::Driven || advmode == ParamMode::NoTerm) return;
    if (advmode == ParamMode::PerFrame) {
        if (anim.empty()) return;
        // A new frame starts from the value of the frame marked last, which is last in call order
        // and not necessarily the nearest in time.
        if (lastValid >= 0) anim[frame].val = anim[lastValid].val;
        anim[frame].valid = 1;
        lastValid = frame;
        return;
    }
    if (keys.empty()) return;
    if (tween.empty()) {
        keys[0].valid = 1;
        return;
    }
    const LensParamTween& t = tween[frame];
    const int k = t.pkidx;
    const double f = t.nfactor;
    // The frame rests on one key alone, so that key becomes valid at once.
    if (f == 0.0) {
        keys[k].valid = 1;
        return;
    }
    LensParamKey& a = keys[k];
    LensParamKey& b = keys[k + 1];
    if (a.valid && b.valid) return;
    // Counts the marks made inside this key interval until both ends are valid; marking the same
    // frame twice counts twice.
    const int n = ++a.activeFrames;
    // The second key needs evidence from its own side or enough frames. With keys at 10 and 20,
    // frame 13 validates the first; 14 and 15 (factors 0.4 and 0.5) aren't enough, and 16 at 0.6
    // validates the second. With keys at 0 and 100, frames 10 to 13 do it by count, on the fourth
    // mark.
    if (a.valid) {
        if (n >= 4 || f > 0.55) b.valid = 1;
    } else if (b.valid) {
        if (n >= 4 || f < 0.45) a.valid = 1;
    } else if (f > 0.5) {
        b.valid = 1;
    } else {
        a.valid = 1;
    }
}

// The saved copies are scaled with the live values, so that going back to them doesn't undo the
// change of scale.
void LensParam::Scale(double factor) {
    for (LensParamKey& k : keys) {
        k.val *= factor;
        k.save *= factor;
    }
    for (LensParamFrame& a : anim) {
        a.val *= factor;
        a.save *= factor;
    }
}

// Call this once per parameter: drivenCount goes up on every non-null call, and a replaced driver
// isn't counted down. The driver isn't owned here and must outlive its use.
void LensParam::SetDriver(LensParam* d) {
    driver = d;
    if (d) ++d->drivenCount;
}

// Gives the derivative of the driven value with respect to the driver's value, for the chain rule
// in the derivative methods. On false, slope is left as the caller set it.
bool LensParam::DrivenSlope(int frame, double& slope) const {
    if (!driver || !driver->Drives() || driven_x.empty()) return false;
    slope = 0.0;
    SplineSlope(driven_x.data(), driven_y.data(), driven_y2.data(), int(driven_x.size()), driver->ValueAt(frame),
                &slope);
    return true;
}

// ---- lens block

CrankLens::CrankLens(Phase& phase, SolveReport& report, int camera) : cam(camera) {
    // The order below matters: the shot gives the frames, the frames size the parameters, and the
    // parameters must exist before any frame is marked valid.
    const ObjIndex obj(camera);
    QuaI& scene = *phase.scene;
    lens_mode = LensMode(phase.GetLensMode(obj));
    phase.ObjectShot(shot, obj);
    img_width = phase.ShotImageWidth(shot);
    img_height = phase.ShotImageHeight(shot);
    isSurvey = phase.GetShotAttr106(shot);
    isVR = (scene.GetI(tables::kShots, shot, shotattr::kVRFlags) & kVRBit) != 0;
    // A 360-degree shot has no focal to solve, so its mode is forced to Known before
    // original_lens_mode is taken. The forced mode thus counts as the original.
    if (isVR) lens_mode = LensMode::Known;
    original_lens_mode = lens_mode;

    decimate = scene.GetI(tables::kShots, shot, shotattr::kDecimate);
    // The step must be at least 1, or the frame loop below would never advance.
    if (decimate < 1) {
        StrBuf name;
        phase.GetObjectName(obj, name);
        SolverLogPrintf(report, "%s: decimation %d treated as 1", name.CStr(), decimate);
        decimate = 1;
    }
    // Shot frames 0 to 10 with a step of 3 give 0, 3, 6 and 9. A skipped frame is dropped without
    // a substitute, so an index can't be turned into a shot frame by arithmetic. The ascending
    // order is what FrameIndex searches on.
    const int first = phase.GetShotStartFrame(shot), last = phase.GetShotEndFrame(shot);
    for (int f = first; f <= last; f += decimate)
        if (!phase.IsFrameSkipped(shot, f)) realFrame.push_back(f);
    SetFrameCount(int(realFrame.size()));
    saveSclrat = sclrat;
    isZoom = lens_mode == LensMode::Zoom;
    aspect = phase.ShotAspect(shot);
    const double squeeze = scene.GetSqueeze(shot);

    advLensType = phase.GetLensKind(obj);
    const int flags = isVR ? 0 : phase.GetLensFlags(obj);
    if (advLensType == 1) {
        int* find[7] = {&find_quadratic,    &find_cubic,       &find_quartic,  &find_center,
                        &find_eccentricity, &find_squashslope, &find_squashfov};
        // Flag bits 0 to 6 follow the order of the array, so flags of 5 turn on the quadratic and
        // quartic terms.
        for (int b = 0; b < 7; ++b) *find[b] = (flags >> b) & 1;
        lens.quadratic = phase.GetDistortion(obj);
        lens.cubic = phase.GetCubic(obj);
        lens.quartic = phase.GetQuartic(obj);
        double uv[2] = {0.0, 0.0};
        phase.GetLensCenter(uv, obj);
        lens.centreU = uv[0];
        lens.centreV = uv[1];
        const double e = phase.GetEccentricity(obj);
        // A signed square keeps the direction of the eccentricity: -0.5 becomes -0.25.
        lens.eccentricitySq = e * std::fabs(e);
        lens.refFocal = 1.0 / std::tan(phase.GetLensRefFov(obj) / 2.0);
        lens.vscale = phase.GetVScale(obj);
        lens.zoomScaled = (flags >> kZoomScaledBit) & 1;
        lens.kind = 1;
        lens.squeeze = squeeze;
    } else {
        nparam = LensKindCoefCount(advLensType);
        params.reserve(nparam);
        for (int i = 0; i < nparam; ++i) {
            params.emplace_back(phase, *this, i, ParamMode(phase.GetLensParamFlag(i, obj)));
            LensParam& p = params.back();
            // Each per-frame term gets its own column, and perFrameTerms is extended in step to
            // lead from a column back to its term, with -1 for the extra one.
            if (p.advmode == ParamMode::PerFrame) {
                p.frameCol = nPerFrame++;
                perFrameTerms.push_back(i);
            } else if (p.advmode == ParamMode::Driven) {
                ++nDriven;
            }
        }
        // The reset wipes everything in lens, so it has to come before the fields are filled.
        lens = LensParams();
        lens.refFocal = kNeutralRefFocal;
        lens.kind = advLensType;
        lens.squeeze = squeeze;
        for (int i = 0; i < nparam && i < 23; ++i) {
            const LensParam& p = params[i];
            // Only a known term with a real scene key supplies its value. The scene count is asked
            // as well because the constructor makes up a key when there is none; other terms start
            // from the default of the lens kind.
            const bool keyed =
                p.advmode == ParamMode::Known && !p.keys.empty() && phase.GetLensParamKeyCount(i, obj) > 0;
            lens.coef[i] = keyed ? p.keys[0].val : LensKindCoefDefault(advLensType, i);
        }
        if (LensKindIsAnamorphic(advLensType)) {
            const ParamMode m = ParamMode(phase.GetObjectAttr269(obj));
            extraStore = std::make_unique<LensParam>(phase, *this, -1, m);
            const LensParam& x = *extraStore;
            // A known extra term with a single zero key has no effect to carry, so it is dropped
            // and extraParam ends up null.
            if (m == ParamMode::Known && phase.GetLensExtraKeyCount(obj) == 1 && x.keys.size() == 1 &&
                x.keys[0].val == 0.0) {
                extraStore.reset();
            } else if (m == ParamMode::PerFrame) {
                extraStore->frameCol = nPerFrame++;
                perFrameTerms.push_back(-1);
            } else if (m == ParamMode::Driven) {
                ++nDriven;
            }
            extraParam = extraStore.get();
        }
        // One driver is shared by all driven terms and exists only when there is at least one.
        // This lens owns it; the terms hold plain pointers.
        if (nDriven > 0) {
            driverStore = std::make_unique<LensParam>(phase, *this, -2, ParamMode::Keys);
            driverParam = driverStore.get();
            for (LensParam& p : params)
                if (p.advmode == ParamMode::Driven) p.SetDriver(driverParam);
            if (extraParam && extraParam->advmode == ParamMode::Driven) extraParam->SetDriver(driverParam);
        }
        UpdateAnimatedFlag();
    }

    // A rolling shutter set on the shot wins over the camera's own value and isn't solved. For a
    // 360-degree shot flags is 0, so it isn't solved there either.
    if (phase.GetRollingShutterOn(shot)) {
        find_rolling = 0;
        rolling = phase.GetRollingShutter(shot);
    } else {
        find_rolling = (flags >> kRollingBit) & 1;
        rolling = phase.GetObjectAttr123(obj);
    }

    gscl = 1.0;
    // With gscl at 1, sclrat holds the whole focal. Frames without a seed get a neutral 1.0 and
    // stay invalid.
    if (lens_mode == LensMode::Known) {
        for (int j = 0; j < nframe; ++j) {
            double fov = 0.0;
            if (phase.GetSeedFovAt(obj, realFrame[j], fov)) {
                sclrat[j] = 1.0 / std::tan(fov / 2.0);
                SetLensValid(j, 1);
            } else {
                sclrat[j] = 1.0;
                SetLensValid(j, 0);
            }
        }
    }
    guess = 1.0;
    if (lens_mode == LensMode::Guess) {
        double fov = kGuessFov;
        // The fallback is assigned again because a failed call may have changed fov. It is 45
        // degrees, giving a guess of about 2.414.
        if (nframe == 0 || !phase.GetSeedFovAt(obj, realFrame[0], fov)) fov = kGuessFov;
        guess = 1.0 / std::tan(fov / 2.0);
    }
    // The lock arrays stay empty unless the camera has some field-of-view lock. Inside them, a
    // weight left at 0 marks an unlocked frame.
    if (lens_mode == LensMode::Zoom && (phase.GetPathLockSummary(obj) & kFovLockBit)) {
        lensLock.assign(nframe, 0.0);
        lensWeight.assign(nframe, 0.0);
        for (int j = 0; j < nframe; ++j) {
            if (!(phase.GetPathLockFlags(obj, realFrame[j]) & kFovLockBit)) continue;
            double fov = 0.0;
            phase.GetSeedFovAt(obj, realFrame[j], fov);
            lensLock[j] = 1.0 / std::tan(fov / 2.0);
            lensWeight[j] = DbToWeight(phase.GetLockWeightAt(kFovLockComponent, obj, realFrame[j]));
        }
    }
    // The snapshots come last so that they include the seeds and lens coefficients set above.
    saveGscl = gscl;
    saveSclrat = sclrat;
    saveLens = lens;
    saveRolling = rolling;
}

// Turns a shot frame into a solve index, or -1 if it isn't solved. With frames 0, 3, 6 and 9,
// frame 6 gives 2 and frame 7 gives -1.
int CrankLens::FrameIndex(int shotFrame) const {
    const auto it = std::lower_bound(realFrame.begin(), realFrame.end(), shotFrame);
    return it != realFrame.end() && *it == shotFrame ? int(it - realFrame.begin()) : -1;
}

// Finds the index in the other lens that shows the same shot frame. If this lens has frames 0, 1,
// 2, 3 and the other 0 and 2, index 2 maps to 1 and index 1 to -1.
int CrankLens::FrameIn(const CrankLens& other, int f) const {
    if (f < 0 || size_t(f) >= realFrame.size()) return -1;
    if (&other == this) return f;
    const int j = other.FrameIndex(realFrame[size_t(f)]);
    return j < other.nframe ? j : -1;
}

// Use this instead of writing lensValid directly, since anyLensValid counts the valid frames and
// moves only on a real change. Clearing a frame doesn't withdraw the validity its parameters have
// gained.
void CrankLens::SetLensValid(int frame, int flag) {
    const uint8_t v = flag ? 1 : 0;
    if (lensValid[frame] != v) anyLensValid += v ? 1 : -1;
    lensValid[frame] = v;
    if (!v) return;
    for (LensParam& p : params) p.MarkFrameValid(frame);
    if (extraParam) extraParam->MarkFrameValid(frame);
    if (driverParam) driverParam->MarkFrameValid(frame);
}

int CrankLens::UpdateAnimatedFlag() {
    // More than one key, or per-frame storage, counts as animated, whether or not the values
    // differ.
    const auto animated = [](const LensParam* p) { return p && (p->keys.size() > 1 || !p->anim.empty()); };
    hasAnimatedDistortion = 0;
    for (const LensParam& p : params)
        if (animated(&p)) hasAnimatedDistortion = 1;
    if (animated(driverParam)) hasAnimatedDistortion = 1;
    return hasAnimatedDistortion;
}

// ---- stereo

namespace {

constexpr int kRigModes = 6;
constexpr int kRigAsIs = 0;
constexpr int kRigKnown = 1;
constexpr int kRigFixed = 2;
constexpr int kRigVarying = 3;
constexpr int kIODKnownBit = 1;    // stereo frame flag: the distance is known at the frame
constexpr int kIODHoldBit = 64;    // the distance is held over the stretch
constexpr int kVergHoldBit = 128;  // the vergence is held over the stretch
constexpr int kRigDistance = 0;
constexpr int kRigVergence = 3;

// Maximal stretches of frames whose flag has the bit; runOf maps frames to them.
void BuildRuns(CrankLens& lens, int bit, std::vector<StereoRun>& runs, std::vector<int>& runOf) {
    runs.clear();
    runOf.clear();
    const int n = lens.nframe;
    for (int j = 0; j < n;) {
        if (!(lens.stereoFrameFlags[j] & bit)) {
            ++j;
            continue;
        }
        StereoRun r;
        r.lens = &lens;
        r.first = j;
        while (j < n && (lens.stereoFrameFlags[j] & bit)) ++j;
        r.end = j;
        runs.push_back(r);
    }
    if (runs.empty()) return;
    runOf.assign(n, -1);
    for (int k = 0; k < int(runs.size()); ++k)
        for (int j = runs[k].first; j < runs[k].end; ++j) runOf[j] = k;
}

}  // namespace

// Reads the rig settings into per-frame targets and weights. subobjects must be filled beforehand,
// and sterConstraint is set only when some rig parameter is constrained or the matching weight is
// nonzero.
void CrankLens::StereoSetup(Phase& phase) {
    const ObjIndex obj(cam);
    sterDominance = phase.GetStereoRigMode(shot);
    stereoMembers.clear();
    stereoPartners.clear();
    for (const CrankObj* o : subobjects) {
        if (o->stereo != 1) continue;
        // Both lists grow together, so entry k of one pairs with entry k of the other.
        stereoMembers.push_back(o->object);
        stereoPartners.push_back(o->otherEye);
    }
    if (stereoMembers.empty()) return;
    identiWeight = phase.GetObjectAttr50(obj);
    // Zero means off here and in UpdateIdentiFOV, so it skips the decibel conversion.
    if (identiWeight != 0.0) identiWeight = DbToWeight(identiWeight);
    bool anySet = false, anyVarying = false;
    for (int p = 0; p < kRigModes; ++p) {
        stereoParamModes[p] = phase.GetStereoParamMode(p, shot);
        anySet = anySet || stereoParamModes[p] != kRigAsIs;
        anyVarying = anyVarying || stereoParamModes[p] == kRigVarying;
    }
    if (!anySet && identiWeight == 0.0) return;
    sterConstraint = 1;
    // Frame flags, and the hold runs built from them, are needed only when a parameter varies.
    // sterAxisLockNet gathers the bits set on any frame.
    if (anyVarying) {
        stereoFrameFlags.assign(nframe, 0);
        sterAxisLockNet = 0;
        for (int j = 0; j < nframe; ++j) {
            stereoFrameFlags[j] = uint16_t(phase.GetStereoFrameFlags(shot, realFrame[j]));
            sterAxisLockNet |= stereoFrameFlags[j];
        }
        BuildRuns(*this, kIODHoldBit, iodRuns, iodRunOf);
        BuildRuns(*this, kVergHoldBit, vergenceRuns, vergenceRunOf);
    }
    for (int p = 0; p < kRigModes; ++p) {
        const int m = stereoParamModes[p];
        stereoTarget[p].clear();
        stereoWeight[p].clear();
        // A fixed parameter gets a weight but no target from the scene; its value is the average
        // that UpdateStereoActive measures.
        if (m == kRigKnown || m == kRigVarying) {
            stereoTarget[p].assign(nframe, 0.0);
            phase.GetChannelValues(stereoTarget[p].data(), realFrame.data(), nframe, 0, tables::kShots, shot,
                                   shotattr::kStereoRig0 + p);
        }
        if (m != kRigAsIs) {
            stereoWeight[p].assign(nframe, 0.0);
            phase.GetChannelValues(stereoWeight[p].data(), realFrame.data(), nframe, 1, tables::kShots, shot,
                                   shotattr::kStereoLockWeight0 + p);
        }
    }
    // The largest known distance becomes the normaliser: 0, 6.2 and 6.5 give 6.5. A varying
    // distance counts only at frames flagged as known, and if nothing exceeds zero the previous
    // normaliser stays.
    double most = 0.0;
    const std::vector<double>& iod = stereoTarget[kRigDistance];
    if (stereoParamModes[kRigDistance] == kRigKnown) {
        for (double v : iod) most = std::max(most, v);
    } else if (stereoParamModes[kRigDistance] == kRigVarying && !stereoFrameFlags.empty()) {
        for (int j = 0; j < nframe; ++j)
            if (stereoFrameFlags[j] & kIODKnownBit) most = std::max(most, iod[j]);
    }
    if (most != 0.0) sterIODnorm = most;
}

// The flag is cleared first, so each early exit leaves the tie off. The weight and stereo setting
// of this lens alone decide; the other lens only has to be valid.
void CrankLens::UpdateIdentiFOV(const CrankLens& other) {
    identiFOVActive = 0;
    if (identiWeight == 0.0 || stereoLens != 1 || !anyLensValid || !other.anyLensValid) return;
    // A zooming lens ties its field of view only where it is established.
    const auto established = [](const CrankLens& l) {
        if (l.lens_mode != LensMode::Zoom) return true;
        return std::any_of(l.lensValid.begin(), l.lensValid.end(), [](uint8_t v) { return v != 0; });
    };
    identiFOVActive = established(*this) && established(other) ? 1 : 0;
}

// Switches the rig constraint on or off for this camera and refreshes the measured averages. It
// has to run again when frame validity or either eye's path changes, since nothing here updates
// them incrementally.
void CrankLens::UpdateStereoActive(CrankObj& other) {
    CrankObj* H = camObj;
    if (!H) return;
    const int n = std::min(H->nframe, other.nframe);
    // The rig ties frame i of both eyes, so only where both show the same shot frame.
    const auto both = [&](int i) {
        // Equal indices aren't enough: if one eye skips a frame, its later indices stand for
        // different shot frames, and those are left out.
        return H->camValid[i] && other.camValid[i] && other.lens && FrameIn(*other.lens, i) == i;
    };
    bool shared = false;
    for (int i = 0; i < n && !shared; ++i) shared = both(i);
    if (!H->active || !other.active || stereoLens != 1 || !shared) {
        H->stereoActive = 0;
        return;
    }
    H->stereoActive = 1;
    const bool anyFixed =
        std::any_of(stereoParamModes, stereoParamModes + kRigModes, [](int m) { return m == kRigFixed; });
    // Averages serve only fixed parameters and hold runs, so the rig isn't evaluated without them.
    if (!anyFixed && iodRuns.empty() && vergenceRuns.empty()) return;
    double sum[kRigModes] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    int count = 0;
    // Runs persist between calls, so their totals must restart from zero. From line to line sum
    // holds a total, and it becomes the mean at the end; a run with no shared frame keeps 0 and
    // count 0.
    for (StereoRun& r : iodRuns) r.count = 0, r.sum = 0.0;
    for (StereoRun& r : vergenceRuns) r.count = 0, r.sum = 0.0;
    for (int i = 0; i < n; ++i) {
        if (!both(i)) continue;
        StereoRigParams rig;
        H->StereoRigAt(other, i, rig);
        for (int p = 0; p < kRigModes; ++p) sum[p] += rig[p];
        ++count;
        if (!iodRunOf.empty() && iodRunOf[i] >= 0) {
            StereoRun& r = iodRuns[iodRunOf[i]];
            r.sum += rig[kRigDistance];
            ++r.count;
        }
        if (!vergenceRunOf.empty() && vergenceRunOf[i] >= 0) {
            StereoRun& r = vergenceRuns[vergenceRunOf[i]];
            r.sum += rig[kRigVergence];
            ++r.count;
        }
    }
    for (StereoRun& r : iodRuns)
        if (r.count) r.sum /= r.count;
    for (StereoRun& r : vergenceRuns)
        if (r.count) r.sum /= r.count;
    if (!anyFixed) return;
    // count is at least 1 here, because the search for a shared frame used the same test as the
    // loop.
    for (int p = 0; p < kRigModes; ++p) stereoFixed[p] = sum[p] / count;
    // The distance normalises the rig terms: eyes that coincide keep the old one.
    if (stereoFixed[kRigDistance] != 0.0) sterIODnorm = stereoFixed[kRigDistance];
}

// ---- derivative distribution

void LensParam::AddDerivatives(int frame, double w, double d0, double d1, DMatrix& T) const {
    if (advmode == ParamMode::Driven) {
        double slope = 0.0;
        // The chain rule passes the derivative to the driver. Several driven terms add up in the
        // same driver columns, which is why the entries are accumulated.
        if (DrivenSlope(frame, slope)) driver->AddDerivatives(frame, w * slope, d0, d1, T);
        return;
    }
    const auto add = [&](int col, double share) {
        // A negative column means that the key isn't being solved.
        if (col < 0) return;
        T.data[col] += share * w * d0;
        T.data[T.cols + col] += share * w * d1;
    };
    if (advmode == ParamMode::OneValue) {
        if (!keys.empty()) add(keys[0].pgcol, 1.0);
    } else if (advmode == ParamMode::Keys && !keys.empty()) {
        if (tween.empty()) {
            add(keys[0].pgcol, 1.0);
            return;
        }
        const LensParamTween& t = tween[frame];
        // The shares match the interpolation: with nfactor 0.3, key k gets 0.7 of the derivative
        // and the next key 0.3. The test on nfactor also keeps the last key from reading past the
        // end.
        add(keys[t.pkidx].pgcol, 1.0 - t.nfactor);
        if (t.nfactor > 0.0) add(keys[t.pkidx + 1].pgcol, t.nfactor);
    }
}

// The per-frame counterpart of AddDerivatives: it writes to the term's frameCol, so T here covers
// one frame's own columns instead of the key columns.
void LensParam::AddFrameDerivatives(int frame, double w, double d0, double d1, DMatrix& T) const {
    if (advmode == ParamMode::Driven) {
        double slope = 1.0;
        if (DrivenSlope(frame, slope)) driver->AddFrameDerivatives(frame, w * slope, d0, d1, T);
        return;
    }
    if (advmode != ParamMode::PerFrame || frameCol < 0) return;
    T.data[frameCol] += w * d0;
    T.data[T.cols + frameCol] += w * d1;
}

namespace {

void ClearRows(DMatrix& T) {
    for (int64_t k = 0; k < T.rows * T.cols; ++k) T.data[k] = 0.0;
}

}  // namespace

// D holds two rows of coefficient derivatives, the second starting at dStride. T must be cleared
// first because the terms only add to it, so its earlier content is lost.
void CrankLens::AddParamDerivatives(int frame, const double* D, int dStride, DMatrix& T) const {
    ClearRows(T);
    for (int i = 0; i < nparam && i < int(params.size()); ++i)
        params[i].AddDerivatives(frame, 1.0, D[i], D[dStride + i], T);
}

void CrankLens::AddFrameParamDerivatives(int frame, const double* D, int dStride, DMatrix& T) const {
    ClearRows(T);
    for (int i = 0; i < nparam && i < int(params.size()); ++i)
        params[i].AddFrameDerivatives(frame, 1.0, D[i], D[dStride + i], T);
}

// Folds the valid frames into one common focal by averaging the angles, not the focals. Focals 1
// and 1.732 are 90 and 60 degrees, so the mean of 75 gives about 1.303.
void CrankLens::AverageFocal() {
    double sum = 0.0;
    int n = 0;
    for (int f = 0; f < nframe; ++f)
        if (lensValid[f]) {
            sum += 2.0 * std::atan(1.0 / (sclrat[f] * gscl));
            ++n;
        }
    // With no valid frame there is no mean, so the scale stays as it was.
    if (n == 0) return;
    gscl = 1.0 / std::tan(sum / n / 2.0);
    // The mean now sits in gscl, so the ratios of the valid frames become 1. This must follow the
    // sum, which reads the old ratios and the old gscl.
    for (int f = 0; f < nframe; ++f)
        if (lensValid[f]) sclrat[f] = 1.0;
}
