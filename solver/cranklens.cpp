#include "solver/cranklens.h"

#include <algorithm>
#include <cmath>

#include "base/strbuf.h"
#include "lens/lenskind.h"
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
    if (mode == ParamMode::NoTerm || index < -1) return;
    const ObjIndex obj(cam);
    const auto count = [&] {
        return index >= 0 ? phase.GetLensParamKeyCount(index, obj) : phase.GetLensExtraKeyCount(obj);
    };
    const auto keyFrame = [&](int k) {
        return index >= 0 ? phase.GetLensParamKeyFrame(index, obj, k) : phase.GetLensExtraKeyFrame(obj, k);
    };
    const auto value = [&](int f) {
        return index >= 0 ? phase.GetLensParamAt(index, obj, f) : phase.GetLensExtraAt(obj, f);
    };
    const int c = std::max(0, count());
    if (mode == ParamMode::PerFrame) {
        anim.resize(nframe);
        for (int j = 0; j < nframe; ++j) anim[j].val = anim[j].save = value(lens.realFrame[j]);
        return;
    }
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
    if (advmode == ParamMode::Keys && keys.size() == 1) advmode = ParamMode::OneValue;
    if (advmode == ParamMode::OneValue || keys.size() < 2) return;
    tween.resize(nframe);
    size_t k = 0;
    for (int j = 0; j < nframe; ++j) {
        const int f = lens.realFrame[j];
        while (k + 1 < keys.size() && keys[k + 1].rfrm <= f) ++k;
        LensParamTween& t = tween[j];
        t.pkidx = int(k);
        if (f <= keys[k].rfrm || k + 1 == keys.size()) continue;
        t.nfactor = double(f - keys[k].rfrm) / double(keys[k + 1].rfrm - keys[k].rfrm);
    }
}

void LensParam::MarkFrameValid(int frame) {
    if (advmode == ParamMode::Known || advmode == ParamMode::Driven || advmode == ParamMode::NoTerm) return;
    if (advmode == ParamMode::PerFrame) {
        if (anim.empty()) return;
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
    if (f == 0.0) {
        keys[k].valid = 1;
        return;
    }
    LensParamKey& a = keys[k];
    LensParamKey& b = keys[k + 1];
    if (a.valid && b.valid) return;
    const int n = ++a.activeFrames;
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

void LensParam::SetDriver(LensParam* d) {
    driver = d;
    if (d) ++d->drivenCount;
}

// ---- lens block

CrankLens::CrankLens(Phase& phase, Cranker& c, int camera) : cranker(&c), cam(camera) {
    const ObjIndex obj(camera);
    QuaI& scene = *phase.scene;
    lens_mode = LensMode(phase.GetLensMode(obj));
    phase.ObjectShot(shot, obj);
    img_width = phase.ShotImageWidth(shot);
    img_height = phase.ShotImageHeight(shot);
    isSurvey = phase.GetShotAttr106(shot);
    isVR = (scene.GetI(tables::kShots, shot, shotattr::kVRFlags) & kVRBit) != 0;
    if (isVR) lens_mode = LensMode::Known;
    original_lens_mode = lens_mode;

    decimate = scene.GetI(tables::kShots, shot, shotattr::kDecimate);
    if (decimate < 1) {
        StrBuf name;
        phase.GetObjectName(obj, name);
        SolverLogPrintf(c, "%s: decimation %d treated as 1", name.CStr(), decimate);
        decimate = 1;
    }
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
        for (int b = 0; b < 7; ++b) *find[b] = (flags >> b) & 1;
        lens.quadratic = phase.GetDistortion(obj);
        lens.cubic = phase.GetCubic(obj);
        lens.quartic = phase.GetQuartic(obj);
        double uv[2] = {0.0, 0.0};
        phase.GetLensCenter(uv, obj);
        lens.centreU = uv[0];
        lens.centreV = uv[1];
        const double e = phase.GetEccentricity(obj);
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
            if (p.advmode == ParamMode::PerFrame) {
                p.frameCol = nPerFrame++;
                perFrameTerms.push_back(i);
            } else if (p.advmode == ParamMode::Driven) {
                ++nDriven;
            }
        }
        lens = LensParams();
        lens.refFocal = kNeutralRefFocal;
        lens.kind = advLensType;
        lens.squeeze = squeeze;
        for (int i = 0; i < nparam && i < 23; ++i) {
            const LensParam& p = params[i];
            const bool keyed =
                p.advmode == ParamMode::Known && !p.keys.empty() && phase.GetLensParamKeyCount(i, obj) > 0;
            lens.coef[i] = keyed ? p.keys[0].val : LensKindCoefDefault(advLensType, i);
        }
        if (LensKindIsAnamorphic(advLensType)) {
            const ParamMode m = ParamMode(phase.GetLensExtraMode(obj));
            extraStore = std::make_unique<LensParam>(phase, *this, -1, m);
            const LensParam& x = *extraStore;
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
        if (nDriven > 0) {
            driverStore = std::make_unique<LensParam>(phase, *this, -2, ParamMode::Keys);
            driverParam = driverStore.get();
            for (LensParam& p : params)
                if (p.advmode == ParamMode::Driven) p.SetDriver(driverParam);
            if (extraParam && extraParam->advmode == ParamMode::Driven) extraParam->SetDriver(driverParam);
        }
        UpdateAnimatedFlag();
    }

    if (phase.IsRollingShutterEnabled(shot)) {
        find_rolling = 0;
        rolling = phase.GetRollingShutter(shot);
    } else {
        find_rolling = (flags >> kRollingBit) & 1;
        rolling = phase.GetLensAttr123(obj);
    }

    gscl = 1.0;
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
        if (nframe == 0 || !phase.GetSeedFovAt(obj, realFrame[0], fov)) fov = kGuessFov;
        guess = 1.0 / std::tan(fov / 2.0);
    }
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
    saveGscl = gscl;
    saveSclrat = sclrat;
    saveLens = lens;
    saveRolling = rolling;
}

int CrankLens::FrameIndex(int shotFrame) const {
    const auto it = std::lower_bound(realFrame.begin(), realFrame.end(), shotFrame);
    return it != realFrame.end() && *it == shotFrame ? int(it - realFrame.begin()) : -1;
}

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
    const auto animated = [](const LensParam* p) { return p && (p->keys.size() > 1 || !p->anim.empty()); };
    hasAnimatedDistortion = 0;
    for (const LensParam& p : params)
        if (animated(&p)) hasAnimatedDistortion = 1;
    if (animated(driverParam)) hasAnimatedDistortion = 1;
    return hasAnimatedDistortion;
}
