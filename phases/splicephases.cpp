// Splice and blend: everything merged is written through this phase's own setters, so it lands
// in this node's stored results and never in an input's.
#include "phases/splicephases.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "phases/basephase.h"
#include "phases/kinddesc.h"
#include "phases/phasenodes.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "solver/solverlog.h"

namespace {

// Flag bits 8 to 13 of a path key. They are cleared where a merge recomputes the pose, since the
// input's bits no longer fit the new values.
constexpr int kUnkeyedBits = 0x3F00;
// The FOV box is the same parameter of both kinds.
enum MergeParam { kFov = 1 };

namespace splice {
enum Param { kDirection = 0 };
const PhaseParamDesc kSpliceTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0",
     "Splice paths from each input for this object", "Splice Object Phase"},
    {0, 12, 14, -2, P(kDirection), -1, "direction", "Direction", "0=At end|1=To front", "0",
     "Splice the additional inputs to the end of the first, or at the beginning.", "Splice Object Phase"},
    {0, 7, 14, -2, P(kFov), -1, "fov", "FOV also?", "", "0", "Splice in the additional FOV sections also?",
     "Splice Obj Phase"},
    {0, 10, -1, -1, -1, -1, "addinp", "Add Input", "1", "",
     "Add a new input, to be connected to a solved path segment to be spliced into the existing solve",
     "Splice Object Phase"},
    {0, 10, -1, -1, -1, -1, "delinp", "Delete last input", "2", "", "Delete the last input connection",
     "Splice Object Phase"},
};
const KindDesc kDesc{17, "Splice Path", "Edit", "Splice together several solves of one object", kSpliceTable};
}  // namespace splice

namespace blend {
// Number 1 is left out because kFov in MergeParam holds it, which lets MergeKindPhase read the box
// without knowing the kind.
enum Param { kWeight = 0, kSeed = 2, kTrackers = 3 };
constexpr const char* kBlendGroup = "Blend Path Phase";
const PhaseParamDesc kBlendTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "both", "0",
     "Blend paths for this object, between the two inputs", kBlendGroup},
    {0, 3, 14, -2, P(kWeight), -1, "weight", "Factor", "0.0 1.0 0.01", "0",
     "Blend factor between the two paths. At 0, only In0, at 1.0, only In1, proportionately in between.", kBlendGroup},
    {0, 7, 14, -2, P(kFov), -1, "fov", "FOV also?", "", "1", "Blend the FOV also?", kBlendGroup},
    {0, 7, 14, -2, P(kTrackers), -1, "trk", "Trackers also?", "", "1", "Combine the solved trackers also?",
     kBlendGroup},
    {0, 7, 14, -2, P(kSeed), -1, "seed", "Solve to Seed?", "", "1",
     "If checked, the resulting (solve) path is supplied to downstream phases as the *seed* path as well, for use "
     "in solver locking.",
     kBlendGroup},
};
const KindDesc kDesc{25, "Blend Path", "Edit",
                     "Blend together two solves of one object. Does NOT do the other half of any stereo pair by "
                     "design, use another Blender",
                     kBlendTable};
}  // namespace blend

// One tracker's solution as an input presents it.
struct Solution {
    // 0 means unsolved and 2 a motion-capture solution, which has positions by frame; 1 is an
    // ordinary point.
    int status = 0;
    // far is how the solve treated the tracker, farRequest the setting on the tracker itself; the
    // two can differ and are merged separately.
    bool far = false, farRequest = false;
    Vec3 pos;
    double error = 0.0;
};

Solution ReadSolution(Phase& p, int t) {
    Solution s;
    s.status = p.GetSolveStatus(t);
    s.far = p.GetSolvedFar(t);
    s.farRequest = p.GetFar(t);
    p.GetSolvedPos(s.pos, t);
    s.error = p.GetSolveError(t);
    return s;
}

// The two kinds' common ground: the object, the merged frame range and the lens mode.
class MergeKindPhase : public BasePhase {
public:
    using BasePhase::BasePhase;

    int GetShotStartFrame(int shot) override { return Merged(shot, false); }
    int GetShotEndFrame(int shot) override { return Merged(shot, true); }
    int GetLensMode(const ObjIndex& obj) override {
        if (GetParamInt(kFov) != 0) {
            ObjIndex c;
            // The target may be a moving object, so the comparison is made with its camera. While
            // FOV is merged that camera reports mode 2, and so does its stereo partner if this
            // kind handles partners.
            ObjectCamera(c, Object());
            if (c.row >= 0 && obj.row == c.row) return 2;
            if (WithPartner() && c.row >= 0 && HasStereoPartner(c)) {
                ObjIndex partner;
                if (GetStereoPartner(partner, c).row == obj.row) return 2;
            }
        }
        return BasePhase::GetLensMode(obj);
    }

protected:
    // Splicing overrides this to take the stereo partner along. Blending keeps false, so the
    // partner's range and lens mode pass through.
    virtual bool WithPartner() { return false; }
    ObjIndex Object() {
        ObjIndex o;
        return GetTargetObject(o);
    }
    void StartInit(int inputs) {
        for (int i = 0; i < inputs; ++i) SetInput(*scene, nodeIndex, i, 0);
        SetTargetObject(ObjIndex(scene->activeObject));
    }
    // The position comes separately because a splice first maps it into the main input's space;
    // s.pos is not used here.
    void TakeSolution(int t, const Solution& s, const Vec3& pos) {
        SetSolution(t, pos, s.status);
        SetSolveError(t, s.error);
        SetSolvedFar(t, s.far);
        SetFar(t, s.farRequest);
    }
    void LogTracker(const char* what, int t) {
        StrBuf name, line;
        GetTrackerName(t, name);
        line.AssignC(what);
        line.AppendC(name.CStr());
        SolverLogAppend(*scene, line.CStr());
    }

private:
    // Widens the range to cover the inputs together: 0 to 100 and 90 to 200 give 0 to 200, and so
    // would 150 to 200, gap included. The loop starts at 1 because r already stands for the main
    // input.
    int Merged(int shot, bool last) {
        const int r = last ? BasePhase::GetShotEndFrame(shot) : BasePhase::GetShotStartFrame(shot);
        const ObjIndex o = Object();
        if (o.row < 0) return r;
        int own = -1, other = -1;
        ObjectShot(own, o);
        if (WithPartner() && HasStereoPartner(o)) {
            ObjIndex partner;
            ObjectShot(other, GetStereoPartner(partner, o));
        }
        // A negative shot must be ruled out first: own or other may still be -1 and would match
        // it.
        if (shot < 0 || (shot != own && shot != other)) return r;
        int v = r;
        for (int i = 1; i < InputCount(); ++i) {
            // GetInput hands over a phase that the caller owns, hence the unique_ptr; In() gives a
            // reference that is not freed here.
            std::unique_ptr<Phase> in(GetInput(i));
            const int f = last ? in->GetShotEndFrame(shot) : in->GetShotStartFrame(shot);
            v = last ? std::max(v, f) : std::min(v, f);
        }
        return v;
    }
};

// Attaches the further inputs to the main one. Each segment is scaled, then moved and turned so
// that its pose at one joining frame falls on the main path, and its path, FOV and trackers are
// carried over by the same mapping.
class SpliceObjPhase : public KindOf<MergeKindPhase, splice::kDesc> {
public:
    using enum splice::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit(1);
        SetParamInt(kDirection, 0);
        SetParamInt(kFov, 1);
    }
    void OnButton(int id) override {
        const int n = GetPhaseInputCount(*scene, nodeIndex);
        if (id == 1) {
            scene->Begin();
            // n is the current count and so the number of the new last input. Deleting needs more
            // than one input, so the main input stays.
            SetInput(*scene, nodeIndex, n, 0);
            scene->Accept("Add input to splice phase");
        } else if (id == 2 && n > 1) {
            scene->Begin();
            DeletePhaseInput(*scene, nodeIndex, n - 1);
            scene->Accept("Delete last input to phase");
        }
    }

    bool Execute() override {
        const ObjIndex b = Object();
        if (b.row < 0) return false;
        ObjIndex c;
        if (HasStereoPartner(b)) GetStereoPartner(c, b);
        // Each input is joined to the main input, not to the result of the one before. Each must
        // therefore have a valid pose there at its own joining frame, and where two segments
        // overlap the later one overwrites.
        for (int i = 1; i < InputCount(); ++i) {
            if (!SpliceInput(i, b)) return false;
            if (c.row >= 0 && !SpliceInput(i, c)) return false;
        }
        const bool fov = GetParamInt(kFov) != 0;
        for (const ObjIndex& o : {b, c}) {
            if (o.row < 0) continue;
            // Left until the segments of all inputs are written, so that the interpolation works
            // on the complete path. c is skipped when there is no partner.
            InterpolatePath(o, 0, 1);
            ObjIndex cam;
            if (fov) InterpolateFov(ObjectCamera(cam, o));
        }
        return true;
    }

protected:
    bool WithPartner() override { return true; }

private:
    // The geometric mean, over the trackers solved as points in both, of the main input's
    // camera distance over the segment's at frame h; 1 without any.
    double Scale(Phase& main, Phase& in, const ObjIndex& o, int h) {
        ObjIndex cam;
        ObjectCamera(cam, o);
        HexKey em, ei;
        main.GetPathAt(cam, h, em, 2);
        in.GetPathAt(cam, h, ei, 2);
        if (em.status == 0 || ei.status == 0) return 1.0;
        const Vec3 cm{em.x, em.y, em.z}, ci{ei.x, ei.y, ei.z};
        double sum = 0.0;
        int n = 0;
        for (int k = 0; k < ObjectTrackerCount(o); ++k) {
            int t = -1;
            ObjectTracker(t, o, k);
            if (main.GetSolveStatus(t) != 1 || in.GetSolveStatus(t) != 1) continue;
            // A far tracker is just a direction and has no usable distance.
            if (main.GetSolvedFar(t) || in.GetSolvedFar(t)) continue;
            Vec3 pm, pi;
            if (main.GetSolvedWorldPos(t, h, pm) == 0 || in.GetSolvedWorldPos(t, h, pi) == 0) continue;
            const double dm = (pm - cm).Length(), di = (pi - ci).Length();
            // A tracker on the camera gives no ratio, only an infinite or zero one.
            if (!(dm > 0.0) || !(di > 0.0)) continue;
            sum += std::log(dm / di);
            ++n;
        }
        return n > 0 ? std::exp(sum / n) : 1.0;
    }

    bool SpliceInput(int i, const ObjIndex& o) {
        std::unique_ptr<Phase> in(GetInput(i));
        Phase& main = In();
        int shot = -1;
        ObjectShot(shot, o);
        const int s = in->GetShotStartFrame(shot), e = in->GetShotEndFrame(shot);
        // Both counts include the last frame. They serve below as weights when a tracker is solved
        // in both inputs.
        const int nIn = e - s + 1, nMain = main.GetShotEndFrame(shot) - main.GetShotStartFrame(shot) + 1;
        ObjIndex cam;
        ObjectCamera(cam, o);
        // Added at the end, the segment joins at its first frame; added to the front, at its last.
        const int h = GetParamInt(kDirection) == 1 ? e : s;
        const double k = Scale(main, *in, o, h);
        Xform34 a, b;
        if (main.GetSolvedXformAt(o, h, a, nullptr) == 0 || in->GetSolvedXformAt(o, h, b, nullptr) == 0) {
            SolverLogAppend(*scene,
                            "Splice failed: the objects is not valid on either the main input or the one being merged");
            return false;
        }
        // The scaling must come before w is built. w leads from the scaled segment to the main
        // space: at frame h the loop's x equals b, and b composed with b's inverse and a gives
        // exactly a, so the paths meet there. Whatever goes through w later needs the same factor
        // k first.
        for (double& v : b.T) v *= k;
        const Xform34 w = b.Inverse().Compose(a);
        const bool rotates = w.HasRotation();
        const bool fov = GetParamInt(kFov) != 0;
        for (int f = s; f <= e; ++f) {
            Xform34 x;
            int flags = 0;
            // Just the frames that answer 2 are written. The rest are left to the interpolation in
            // Execute.
            if (in->GetSolvedXformAt(o, f, x, &flags) == 2) {
                for (double& v : x.T) v *= k;
                x = x.Compose(w);
                // Without a rotation in w the angles keep their values, so the flags can stay as
                // they were.
                if (rotates) flags &= ~kUnkeyedBits;
                SetXformAt(o, f, x, 2, flags);
            }
            // A field of view is an angle, so neither k nor w applies to it.
            if (fov) {
                double v = 0.0;
                const int status = in->GetSolvedFovAt(cam, f, v);
                const int g = in->GetSolvedFovKey(cam, f);
                SetSolvedFovAt(cam, f, v, status);
                SetSolvedFovKey(cam, f, g);
            }
        }
        // A far position is a direction: it is turned by w but neither scaled nor shifted.
        const auto mapped = [&](const Vec3& p, bool far) { return far ? w.MapDir(p) : w.MapPoint(p * k); };
        for (int j = 0; j < ObjectTrackerCount(o); ++j) {
            int t = -1;
            ObjectTracker(t, o, j);
            const Solution m = ReadSolution(main, t), g = ReadSolution(*in, t);
            const Vec3 seg = mapped(g.pos, g.far);
            if (g.status == 0) continue;
            if (m.status == 0) {
                TakeSolution(t, g, seg);
                continue;
            }
            // A single position and a set of positions by frame cannot be averaged. The mismatch
            // ends the whole Execute with failure, not just this tracker.
            if ((m.status == 2) != (g.status == 2)) {
                LogTracker("Attempted splice of mo-cap and non-mo-cap tracker ", t);
                return false;
            }
            // A solution at a finite distance wins over a far one from either side; the next test
            // keeps the main input's in the opposite case.
            if (!g.far && m.far) {
                TakeSolution(t, g, seg);
                continue;
            }
            if (g.far && !m.far) continue;
            // The mean is weighted by frames. With 50 frames in the segment and 100 in the main
            // input, coordinates 3 and 0 give (3 * 50 + 0 * 100) / 150 = 1; the errors are
            // weighted in the same way.
            const double n = double(nIn + nMain);
            SetSolution(t, (seg * nIn + m.pos * nMain) * (1.0 / n), g.status);
            SetSolveError(t, (nIn * g.error + nMain * m.error) / n);
            if (m.farRequest || g.farRequest) SetFar(t, true);
            // Motion-capture positions are not averaged: over its own frames the segment's, scaled
            // and mapped, replace the main input's.
            if (in->GetMocapCount(t) > 0)
                for (int f = s; f <= e; ++f) {
                    Vec3 p;
                    const int status = in->GetIndivPos(t, f, p);
                    if (status != 0) SetIndivPos(t, f, w.MapPoint(p * k), status);
                }
        }
        return true;
    }
};

// Mixes the inputs as they stand. Unlike the splice it does no scaling or alignment, so both
// solves need to share one coordinate system and scale for the result to make sense.
class BlendPathPhase : public KindOf<MergeKindPhase, blend::kDesc> {
public:
    using enum blend::Param;
    using KindOf::KindOf;
    void InitParams() override {
        StartInit(2);
        // Stored as a keyed value, so the factor can change over the shot; BlendInput reads it
        // frame by frame.
        SetParamKeyed(kWeight, 0.0);
        SetParamInt(kFov, 1);
        SetParamInt(kSeed, 1);
        SetParamInt(kTrackers, 1);
    }
    // Nodes from before "trk" leave the trackers alone.
    bool UpgradeParams() override {
        // kTrackers is 3, so a node with at most three parameters lacks it. A new node gets 1 from
        // InitParams instead.
        if (ParamCount() > kTrackers) return false;
        SetParamInt(kTrackers, 0);
        return true;
    }
    void GetInputName(int i, StrBuf& out) override {
        out.AssignC("In");
        out.AppendInt(i);
    }

    int GetPathAt(const ObjIndex& obj, int frame, HexKey& out, int mode) override {
        // Mode 1 asks for the seed path, and mode 2 comes down to it when there is no solved path.
        // With the seed box ticked both are answered with the solved path, mode 0; otherwise the
        // main input's answer is passed on.
        const bool seedAsk = mode == 1 || (mode == 2 && !HasPath(obj, false));
        if (!seedAsk) return BasePhase::GetPathAt(obj, frame, out, mode);
        if (GetParamInt(kSeed) != 0) return BasePhase::GetPathAt(obj, frame, out, 0);
        return In().GetPathAt(obj, frame, out, mode);
    }
    int GetSeedFovAt(const ObjIndex& obj, int frame, double& out) override {
        return GetParamInt(kSeed) != 0 ? GetSolvedFovAt(obj, frame, out) : In().GetSeedFovAt(obj, frame, out);
    }
    int GetSeedFovKey(const ObjIndex& obj, int frame) override {
        return GetParamInt(kSeed) != 0 ? GetSolvedFovKey(obj, frame) : In().GetSeedFovKey(obj, frame);
    }

    bool Execute() override {
        const ObjIndex b = Object();
        if (b.row < 0) return false;
        ObjIndex cam;
        ObjectCamera(cam, b);
        for (int i = 1; i < InputCount(); ++i)
            if (!BlendInput(i, b, cam)) return false;
        // Runs after the blending, once the frames' new keys are in place.
        InterpolatePath(b, 0, 1);
        if (GetParamInt(kFov) != 0) InterpolateFov(cam);
        return true;
    }

private:
    // Position is mixed linearly. For the rotation, d is the turn from a to b scaled by w and
    // applied on top of a, so w = 1 would give b exactly. Mixing the angles themselves would go
    // wrong at the wrap: halfway between pans of 170 and -170 degrees is 180, not 0.
    static HexKey Mix(const HexKey& a, const HexKey& b, double w) {
        HexKey r = a;
        r.status = 2;
        r.flags &= ~kUnkeyedBits;
        r.x = a.x + (b.x - a.x) * w, r.y = a.y + (b.y - a.y) * w, r.z = a.z + (b.z - a.z) * w;
        const Xform34 ra = Xform34::FromAnglesZXY(a.tilt, a.pan, a.roll);
        const Xform34 rb = Xform34::FromAnglesZXY(b.tilt, b.pan, b.roll);
        const Vec3 d = rb.Compose(ra.Inverse()).ToAnglesZXY() * w;
        const Vec3 angles = Xform34::FromAnglesZXY(d).Compose(ra).ToAnglesZXY();
        r.tilt = angles.x, r.pan = angles.y, r.roll = angles.z;
        return r;
    }

    // Writes just the frames in the input's range. The other frames of the main path are not
    // touched here.
    bool BlendInput(int i, const ObjIndex& o, const ObjIndex& cam) {
        std::unique_ptr<Phase> in(GetInput(i));
        Phase& main = In();
        int shot = -1;
        ObjectShot(shot, o);
        const int s = in->GetShotStartFrame(shot), e = in->GetShotEndFrame(shot);
        const bool fov = GetParamInt(kFov) != 0;
        for (int f = s; f <= e; ++f) {
            const double w = GetParamAtFrame(kWeight, f);
            HexKey a, b;
            main.GetPathAt(o, f, a, 0);
            in->GetPathAt(o, f, b, 0);
            // The main key stands if the factor is 0 or the input has no pose, even at factor 1.
            // The input's key is taken whole at factor 1 or if the main path has none, so 0.3
            // against a missing main pose gives all of b. Otherwise the two are mixed.
            const HexKey r = w == 0.0 || b.status == 0 ? a : w != 1.0 && a.status != 0 ? Mix(a, b, w) : b;
            SetPathAt(o, f, r, 0);
            if (!fov) continue;
            double va = 0.0, vb = 0.0;
            const int sa = main.GetSolvedFovAt(cam, f, va), ga = main.GetSolvedFovKey(cam, f);
            const int sb = in->GetSolvedFovAt(cam, f, vb), gb = in->GetSolvedFovKey(cam, f);
            double v = va;
            int status = sa, flags = ga;
            // Unlike for the path, factor 1 takes the input's FOV whatever its status. In between,
            // a lone solved side wins, and with both solved 40 and 50 at 0.25 give 42.5 with the
            // main input's key flags.
            if (w == 1.0 || (w != 0.0 && sa == 0 && sb != 0)) {
                v = vb, status = sb, flags = gb;
            } else if (w != 0.0 && sa == 0) {
                // Neither side is solved: the value is handed on, but status 0 still marks it as
                // unsolved.
                v = vb, status = 0, flags = 1;
            } else if (w != 0.0 && sb != 0) {
                v = va + (vb - va) * w, status = 2;
            }
            SetSolvedFovAt(cam, f, v, status);
            SetSolvedFovKey(cam, f, flags);
        }
        if (GetParamInt(kTrackers) == 0) return true;
        for (int j = 0; j < ObjectTrackerCount(o); ++j) {
            int t = -1;
            ObjectTracker(t, o, j);
            const Solution m = ReadSolution(main, t), g = ReadSolution(*in, t);
            if (g.status == 0) continue;
            // The cases follow SpliceInput, without any mapping of positions: a lone solution is
            // taken over, motion capture must not meet an ordinary point, and a finite position
            // wins over a far one.
            if (m.status == 0) {
                TakeSolution(t, g, g.pos);
                continue;
            }
            if ((m.status == 2) != (g.status == 2)) {
                LogTracker("Attempted blend of mo-cap and non-mo-cap tracker ", t);
                return false;
            }
            if (!g.far && m.far) {
                TakeSolution(t, g, g.pos);
                continue;
            }
            if (g.far && !m.far) continue;
            // A plain mean whatever the factor is: the factor can differ from frame to frame,
            // while the tracker has one position for the shot.
            SetSolution(t, (m.pos + g.pos) * 0.5, g.status);
            SetSolveError(t, (m.error + g.error) / 2.0);
            // The setting is only ever switched on here; with neither side asking for it, it is
            // left as it is.
            if (m.farRequest || g.farRequest) SetFar(t, true);
            if (in->GetMocapCount(t) > 0)
                for (int f = s; f <= e; ++f) {
                    Vec3 pi, pm;
                    const int si = in->GetIndivPos(t, f, pi);
                    // Without a position from the input at this frame there is nothing to blend,
                    // and the frame is left alone.
                    if (si == 0) continue;
                    const int sm = main.GetIndivPos(t, f, pm);
                    // A frame solved just in the input is taken as it is. With both, the factor at
                    // this frame is applied, unlike for the single position above, and the main
                    // status is kept unless the input's is 2.
                    if (sm == 0)
                        SetIndivPos(t, f, pi, si);
                    else
                        SetIndivPos(t, f, pm + (pi - pm) * GetParamAtFrame(kWeight, f), si == 2 ? 2 : sm);
                }
        }
        return true;
    }
};

}  // namespace

Phase* MakeSplicePhase(int kind, QuaI* scene, int row) {
    return MakeKindOf<SpliceObjPhase, BlendPathPhase>(kind, scene, row);
}
