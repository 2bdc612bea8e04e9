// Writes a solve's results back through the phase: errors, paths, trackers, lenses, rigs.
#include <cmath>
#include <numbers>

#include "base/strbuf.h"
#include "base/vec3.h"
#include "base/xform34.h"
#include "numerics/dmatrix.h"
#include "scene/objecttypes.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "settings/startupvalues.h"
#include "solver/cnstrace.h"
#include "solver/cranker.h"
#include "solver/cranklens.h"

namespace {

// Radians, so 45 degrees. It fills frames that have no solved field of view and goes in with
// status 0, where solved frames carry 2.
constexpr double kQuarterPi = std::numbers::pi / 4.0;
constexpr int kSolvedKeyFlags = 63;
// Filtered axes that make a path worse: position X, Y, Z, tilt and field of view.
constexpr int kHarmfulFilterAxes = 0x4F;

// Stands in for a frame without a solved pose. Its status is 1 where SolvedEntry writes 2, and
// Unwrap compares angles only between entries of status 2. The default flags are loaded on each
// call, so a changed setting applies from the next entry on.
HexKey Placeholder() {
    HexKey e;
    e.status = 1;
    e.flags = DefaultKeyTypeFlags.load();
    return e;
}

// The frame's pose as FromDMatrix of [transpose(R) | P] (R as it is), or of [R | P] with
// transpose (R transposed), written out directly.
Xform34 FramePose(const DMat33& R, const DMat31& P, bool transpose) {
    Xform34 x;
    for (int i = 0; i < 3; ++i) {
        // R.data holds the matrix row by row. For x.R[0][1] the plain form reads data[1] and the
        // transposed form data[3].
        for (int j = 0; j < 3; ++j) x.R[i][j] = transpose ? R.data[3 * j + i] : R.data[3 * i + j];
        x.T[i] = P.data[i];
    }
    return x;
}

// pos must point to three doubles, and the angles arrive in the order tilt, pan, roll.
HexKey SolvedEntry(const double* pos, const DMat31& angles) {
    HexKey e;
    e.x = pos[0];
    e.y = pos[1];
    e.z = pos[2];
    e.tilt = angles.data[0];
    e.pan = angles.data[1];
    e.roll = angles.data[2];
    e.status = 2;
    e.flags = kSolvedKeyFlags;
    return e;
}

// Keeps a path's angles continuous: each unlocked angle of n moves by whole turns to the one
// nearest the previous written entry's.
void Unwrap(HexKey& prev, HexKey& n, const CrankObj& o, int k) {
    if (prev.status == 2 && n.status == 2) {
        // The lock list may be shorter than the path. Frames past its end count as unlocked.
        const int locked = size_t(k) < o.pathIsLocked.size() ? o.pathIsLocked[size_t(k)] : 0;
        double* na[3] = {&n.tilt, &n.pan, &n.roll};
        const double pa[3] = {prev.tilt, prev.pan, prev.roll};
        constexpr double turn = 2.0 * std::numbers::pi;
        // Lock bits 0x08, 0x10 and 0x20 protect tilt, pan and roll in that order. With a previous
        // pan of 3.1 and a new one of -3.1, the difference of 6.2 rounds to one turn, so the new
        // pan becomes about 3.18 rather than jumping back.
        for (int a = 0; a < 3; ++a)
            if (!(locked & (0x08 << a))) *na[a] += turn * std::nearbyint((pa[a] - *na[a]) / turn);
    }
    // The adjusted entry is what gets remembered, so turns add up: a camera that keeps panning
    // runs past pi instead of wrapping. Callers do not pass placeholders in, so the angles also
    // stay continuous across an unsolved gap.
    prev = n;
}

// The product of the frame's ratio and the lens-wide scale acts as a focal length over half the
// image size. A product of 1 gives 2 * atan(1), or 90 degrees; a product of 2 gives about 53
// degrees.
double FovOf(const CrankLens& L, int k) { return 2.0 * std::atan(1.0 / (L.sclrat[size_t(k)] * L.gscl)); }

// Resets a lens coefficient channel and writes its solved keys (or animated values).
template <class Reset, class SetKey>
void StoreParam(const CrankLens& L, const LensParam& p, Reset reset, SetKey setKey) {
    // Both modes keep their results in p.keys, already labelled with real frame numbers. Modes not
    // handled here leave the channel untouched.
    if (p.advmode == ParamMode::OneValue || p.advmode == ParamMode::Keys) {
        reset();
        for (const LensParamKey& key : p.keys) setKey(key.rfrm, key.val);
    } else if (p.advmode == ParamMode::PerFrame) {
        // The reset comes first because frames with an invalid lens get no key below. The index k
        // counts solve frames and is translated to a real frame for each key.
        reset();
        for (int k = 0; k < L.nframe && size_t(k) < p.anim.size(); ++k)
            if (L.lensValid[size_t(k)]) setKey(L.realFrame[size_t(k)], p.anim[size_t(k)].val);
    }
}

}  // namespace

void Cranker::StoreSolution() {
    // StoreObject appends to these three lists, so they must start empty or a second store would
    // report the same trackers twice.
    problem.far_converts.clear();
    problem.madezwt.clear();
    problem.unsolved.clear();
    // Pass 0 stores the cameras and pass 1 everything else. StoreObjectPath reads the camera's
    // stored pose back from the phase, so it would build on a stale path if an object went first.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < problem.nobject(); ++i) {
            const CrankObj* o = problem.objects[size_t(i)].get();
            if (!o || o->ignore) continue;
            if ((o->is_object == ObjKind::Camera) == (pass == 0)) StoreObject(i);
        }
    if (!problem.far_converts.empty())
        SolverLogPrintf(*this, "**** Changed %d trackers to 'far' with reduced weight. ****",
                        int(problem.far_converts.size()));
    if (!problem.madezwt.empty())
        SolverLogPrintf(*this, "**** Made %d trackers ZWT. ****", int(problem.madezwt.size()));
    for (auto& L : problem.lenses)
        if (L) StoreLens(*L);
    StoreStereoRigs();
}

int Cranker::StoreObject(int i) {
    CrankObj& o = *problem.objects[size_t(i)];
    Phase& ph = *phase;
    const ObjIndex obj(o.object);
    ph.SetObjectAttr18(obj, o.neterr);
    // The world size is written back only when it moved by more than 0.1 percent of the larger
    // value. A change from 100 to 100.05 is ignored, one from 100 to 101 is stored.
    if (std::fabs(o.wld_scale - o.original_wld_scale) > 0.001 * std::max(o.wld_scale, o.original_wld_scale))
        ph.scene->Objects().SetWorldSize(o.object, o.wld_scale);
    // D repositions the whole result. The same D goes into the path and into the tracker positions
    // below, which keeps the two consistent.
    Xform34 D;
    DefaultFrame(i, D);
    if (o.is_object == ObjKind::Camera) {
        StoreCameraPath(i, D);
    } else if (o.is_object == ObjKind::ObjectInCamera) {
        StoreObjectPath(i, D);
    } else {
        Xform34 Dcam;
        DefaultFrame(o.lens && o.lens->camObj ? o.lens->camObj->object : o.lens ? o.lens->cam : -1, Dcam);
        if (!Dcam.IsIdentity())
            SolverLogPrintf(*this,
                            "Potential hazard: the camera for %s is being repositioned/reoriented for default "
                            "constraints, even though %s may have world-mode constraints.",
                            o.name.c_str(), o.name.c_str());
        StoreWorldObjectPath(i, D, Dcam);
    }
    const std::vector<int>& frames = o.lens->realFrame;
    if (o.nframe > 0) {
        const int f0 = frames.front(), f1 = frames[size_t(o.nframe - 1)];
        // Fewer solve frames than the span they cover means there are holes. Frames 10, 11, 14
        // give 3 against 5, so 12 and 13 receive placeholders. The cursor moves only forward,
        // which relies on realFrame being in ascending order.
        if (o.nframe < f1 - f0 + 1) {
            size_t cursor = 0;
            for (int f = f0; f <= f1; ++f) {
                while (cursor < size_t(o.nframe) && frames[cursor] < f) ++cursor;
                if (cursor < size_t(o.nframe) && frames[cursor] == f) continue;
                ph.SetPathAt(obj, f, Placeholder(), 0);
            }
        }
    }
    // Runs once every frame in the span has either a solved entry or a placeholder. Filtering
    // follows it, so that it works on the interpolated path.
    ph.InterpolatePath(obj, 0, 0);
    if (options.StageEnabled(phasestage::kFiltering)) {
        if (options.Object(o.object).filterAxes & kHarmfulFilterAxes)
            SolverLogPrintf(*this, "Be careful: filtering path of %s. This INCREASES errors.", o.name.c_str());
        ph.SmoothPath(obj, -1, -1);
    }
    int converted = 0;
    for (const auto& tp : o.trackers) {
        const TrackerEntry& t = *tp;
        if (t.isFiller) continue;
        const int T = t.tracker;
        if (t.valid) {
            const Vec3 p{t.pos.data[0], t.pos.data[1], t.pos.data[2]};
            // A point 1000 world sizes or more from the origin counts as unsolved: with a world
            // size of 100 the limit is 100000. The test uses the solver's own coordinates, before
            // D is applied, and the early exit also skips the far flag, the weight and the error.
            if (std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) >= o.wld_scale * 1000.0) {
                ph.SetSolution(T, Vec3{0.0, 0.0, 0.0}, 0);
                problem.unsolved.push_back(T);
                continue;
            }
            // A tracker already stored as a solved far point had its weights reduced then;
            // reducing them again on every re-solve would wear them away.
            const bool wasSolvedFar = ph.GetSolvedFar(T);
            // This overwrites the flag that wasSolvedFar has just read, so the read has to stay
            // ahead of it.
            ph.SetSolvedFar(T, t.isFar != 0);
            if (t.isFar && !ph.GetFar(T) && !wasSolvedFar) {
                ph.ScaleTrackerWeight(T, 0.25);
                problem.far_converts.push_back(T);
                ++converted;
            }
            // A far tracker holds a direction, so it is mapped as one and must not pick up D's
            // translation. A finite tracker is mapped as a position.
            ph.SetSolution(T, t.isFar ? D.MapDir(p) : D.MapPoint(p), 1);
            ph.SetSolveError(T, t.err);
        } else if (t.disable && o.no_far_convert == 2) {
            ph.SetZwt(T, true);
            problem.madezwt.push_back(T);
        } else {
            problem.unsolved.push_back(T);
        }
    }
    WriteBackTraces(o, ph, D);
    WriteTraceTexts(o, ph);
    return converted;
}

void Cranker::StoreCameraPath(int i, const Xform34& D) {
    CrankObj& o = *problem.objects[size_t(i)];
    const ObjIndex obj(o.object);
    // Angles can be written directly only if the solver supplied them and D does not turn the
    // camera. Otherwise the pose goes in as a matrix, and Unwrap is not applied.
    const bool pose = D.HasRotation() || o.Rca.empty();
    HexKey prev;
    for (int k = 0; k < o.nframe; ++k) {
        const int f = o.lens->realFrame[size_t(k)];
        if (!o.camValid[size_t(k)]) {
            phase->SetPathAt(obj, f, Placeholder(), 0);
        } else if (pose) {
            phase->SetXformAt(obj, f, FramePose(o.Rc[size_t(k)], o.Pc[size_t(k)], false).Compose(D), 2,
                              kSolvedKeyFlags);
        } else {
            const double* P = o.Pc[size_t(k)].data;
            // Without a rotation in D, moving the camera is a plain addition and the solved angles
            // stay valid.
            const double at[3] = {P[0] + D.T[0], P[1] + D.T[1], P[2] + D.T[2]};
            HexKey e = SolvedEntry(at, o.Rca[size_t(k)]);
            Unwrap(prev, e, o, k);
            phase->SetPathAt(obj, f, e, 0);
        }
    }
}

void Cranker::StoreObjectPath(int i, const Xform34& D) {
    CrankObj& o = *problem.objects[size_t(i)];
    const ObjIndex obj(o.object);
    const ObjIndex cam(o.lens && o.lens->camObj ? o.lens->camObj->object : o.lens->cam);
    const Xform34 Dinv = D.Inverse();
    for (int k = 0; k < o.nframe; ++k) {
        const int f = o.lens->realFrame[size_t(k)];
        if (!o.camValid[size_t(k)]) {
            phase->SetPathAt(obj, f, Placeholder(), 0);
            continue;
        }
        Xform34 C;
        // This is the camera's pose as StoreCameraPath left it, with the camera's own default
        // frame already included.
        phase->GetXformAtMode2(C, cam, f);
        // Tracker positions were stored after passing through D, so the pose first undoes D, then
        // applies the solved frame, and finally the camera's pose carries the result into the
        // world.
        const Xform34 pose = Dinv.Compose(FramePose(o.Rc[size_t(k)], o.Pc[size_t(k)], true)).Compose(C);
        phase->SetXformAt(obj, f, pose, 2, kSolvedKeyFlags);
    }
}

void Cranker::StoreWorldObjectPath(int i, const Xform34& D, const Xform34& Dcam) {
    CrankObj& o = *problem.objects[size_t(i)];
    const ObjIndex obj(o.object);
    const bool plain = D.IsIdentity() && Dcam.IsIdentity() && !o.Rca.empty();
    // There are three routes: solved values copied unchanged, a full matrix when a rotation is
    // involved or no angles exist, and otherwise a composed position with the solved angles.
    const bool pose = !plain && (D.HasRotation() || Dcam.HasRotation() || o.Rca.empty());
    const Xform34 Dinv = D.Inverse();
    HexKey prev;
    for (int k = 0; k < o.nframe; ++k) {
        const int f = o.lens->realFrame[size_t(k)];
        if (!o.camValid[size_t(k)]) {
            phase->SetPathAt(obj, f, Placeholder(), 0);
            continue;
        }
        const DMat31& P = o.Pc[size_t(k)];
        if (plain) {
            HexKey e = SolvedEntry(P.data, o.Rca[size_t(k)]);
            Unwrap(prev, e, o, k);
            phase->SetPathAt(obj, f, e, 0);
            continue;
        }
        const Xform34 x = Dinv.Compose(FramePose(o.Rc[size_t(k)], P, true)).Compose(Dcam);
        if (pose) {
            phase->SetXformAt(obj, f, x, 2, kSolvedKeyFlags);
        } else {
            // A shift on the object's side is turned by each frame's rotation, so the position has
            // to come from the composed transform. The angles can still be taken from the solver,
            // because neither D nor Dcam rotates on this route.
            HexKey e = SolvedEntry(x.T, o.Rca[size_t(k)]);
            Unwrap(prev, e, o, k);
            phase->SetPathAt(obj, f, e, 0);
        }
    }
}

void Cranker::StoreLens(CrankLens& L) {
    Phase& ph = *phase;
    const ObjIndex c(L.cam);
    if (L.advLensType == 1) {
        const LensParams& v = L.lens;
        // Each coefficient is written only if it was being solved for, so the others keep the
        // value they have in the phase.
        if (L.find_quadratic) ph.SetDistortion(c, v.quadratic);
        if (L.find_cubic) ph.SetCubic(c, v.cubic);
        if (L.find_quartic) ph.SetQuartic(c, v.quartic);
        if (L.find_center) {
            const double uv[2] = {v.centreU, v.centreV};
            ph.SetLensCenter(c, uv);
        }
        if (L.find_eccentricity) {
            const double e = v.eccentricitySq;
            // The solver works with a signed square, while the phase takes the signed root: -0.09
            // is stored as -0.3.
            ph.SetEccentricity(c, (e >= 0.0 ? 1.0 : -1.0) * std::sqrt(std::fabs(e)));
        }
        if (L.find_squashslope) ph.SetVScale(c, v.vscale);
        if (L.find_squashfov) ph.SetLensRefFov(c, 2.0 * std::atan(1.0 / v.refFocal));
    } else {
        for (int p = 0; p < L.nparam && size_t(p) < L.params.size(); ++p)
            StoreParam(
                L, L.params[size_t(p)], [&] { ph.ResetLensParam(p, c); },
                [&](int f, double x) { ph.SetLensParamKey(p, c, f, x); });
    }
    if (L.extraParam)
        StoreParam(
            L, *L.extraParam, [&] { ph.ResetLensExtra(c); }, [&](int f, double x) { ph.SetLensExtraKey(c, f, x); });
    if (L.find_rolling) ph.SetObjectAttr123(c, L.rolling);

    if (L.lens_mode == LensMode::Zoom) {
        // Solved and unsolved frames alike are written, so no value from an earlier solve survives
        // on a listed frame when InterpolateFov runs.
        for (int k = 0; k < L.nframe; ++k) {
            const int f = L.realFrame[size_t(k)];
            if (L.lensValid[size_t(k)])
                ph.SetSolvedFovAt(c, f, FovOf(L, k), 2);
            else
                ph.SetSolvedFovAt(c, f, kQuarterPi, 0);
        }
        ph.InterpolateFov(c);
        if (options.StageEnabled(phasestage::kFiltering)) ph.SmoothDistance(c, -1, -1);
    } else if (L.lens_mode == LensMode::Fixed || L.lens_mode == LensMode::Guess) {
        int n = ph.ShotFrameCount(L.shot);
        if (L.nframe > 0) n = std::max(n, L.realFrame[size_t(L.nframe - 1)]);
        // The unsolved value has to go over the whole range before the one solved value is placed,
        // or this loop would erase it.
        for (int f = 0; f < n; ++f) ph.SetSolvedFovAt(c, f, kQuarterPi, 0);
        for (int k = 0; k < L.nframe; ++k)
            if (L.lensValid[size_t(k)]) {
                ph.SetSolvedFovAt(c, L.realFrame[size_t(k)], FovOf(L, k), 2);
                // One field of view serves the whole shot, so the first valid frame is enough and
                // InterpolateFov handles the rest.
                break;
            }
        ph.InterpolateFov(c);
    }

    if (L.stereoLens == 1 && L.camObj && L.camObj->stereoActive)
        for (int k = 0; k < 6; ++k)
            if (L.stereoParamModes[k] == 2) ph.SetStereoParamValue(k, L.shot, L.stereoFixed[k]);
}

void Cranker::StoreStereoRigs() {
    for (const auto& op : problem.objects) {
        const CrankObj* o = op.get();
        if (!o || o->stereo != 1 || o->ignore || o->is_object != ObjKind::Camera || !o->tripod || o->nframe <= 0 ||
            !o->lens)
            continue;
        const int d = o->lens->sterDominance;
        // Dominance 0 gives 1, dominance 1 gives -1, and other values give 0.
        const int sign = d == 0 ? 1 : d == 1 ? -1 : 0;
        phase->PlaceStereoPartner(o->lens->shot, o->lens->realFrame.front(), o->lens->realFrame[size_t(o->nframe - 1)],
                                  sign, 2, 1);
    }
}

// Lists the unsolved frames as ranges and returns how many there are. If solve frames 1, 2, 3 and
// 5 are unsolved and have those real numbers, the text is "1-3, 5" and the result 4. A bad index
// or an empty slot gives 0 and an empty text.
int Cranker::UnsolvedFrames(int i, StrBuf& text) {
    text.Clear();
    if (i < 0 || i >= problem.nobject() || !problem.objects[size_t(i)]) return 0;
    const CrankObj& o = *problem.objects[size_t(i)];
    const int offset = o.lens ? options.Object(o.object).lensFrameNumberOffset : 0;
    int count = 0;
    for (int k = 0; k < o.nframe;) {
        if (o.camValid[size_t(k)]) {
            ++k;
            continue;
        }
        int e = k;
        while (e + 1 < o.nframe && !o.camValid[size_t(e + 1)]) ++e;
        // The count is of solve frames, not of the printed span: if real frames 10, 11 and 14 form
        // one unsolved run, the text reads "10-14" but only 3 is added.
        count += e - k + 1;
        if (text.Length() > 0) text.AppendC(", ");
        const int a = o.lens->realFrame[size_t(k)] + offset, b = o.lens->realFrame[size_t(e)] + offset;
        text.AppendInt(a);
        if (e > k) {
            text.AppendChar('-');
            text.AppendInt(b);
        }
        k = e + 1;
    }
    return count;
}
