// The grab kind reads through input 1 when the node has exactly two inputs, else through the
// regular scene; input 0 is built for each field-of-view or distortion question.
#include "phases/grabfovphase.h"

#include <algorithm>
#include <memory>

#include "phases/basephase.h"
#include "phases/kinddesc.h"
#include "phases/phasenodes.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

// Makes one camera appear to have the field of view, the lens distortion or both of another input,
// while other questions go to the base class. Nothing is copied into this phase: each overridden
// query checks that its grab is switched on and that the object is the target, then builds input
// 0, asks it and releases it. FOV queries first move the frame into the range of input 0's shot,
// while distortion queries pass their arguments on unchanged.
enum Param { kGrabFov, kGrabDistort };
constexpr const char* kGroup = "Grab FOV Phase";
const PhaseParamDesc kTable[] = {
    {0, 13, 14, -2, phaseattr::kObject, -1, "object", "Object", "cam", "0",
     "Blend FOVs for this camera, between the two inputs", kGroup},
    {0, 7, 14, -2, P(kGrabFov), -1, "grabfov", "Grab FOV?", "cam", "0",
     "Grab the FOV from the first input? Sets lens mode to Known", kGroup},
    {0, 7, 14, -2, P(kGrabDistort), -1, "grabdistort", "Grab distort?", "", "0",
     "Grab the distortion value from the first input? Clears calculate distortion", kGroup},
};

// A free function because its result is an argument to the base constructor, before the phase
// exists. A negative row is ruled out first, so the input count is asked only for a real node.
int PassSlot(QuaI* scene, int row) { return row >= 0 && GetPhaseInputCount(*scene, row) == 2 ? 1 : -1; }

const KindDesc kGrabKind{35, "Grab FOV/Distort", "Edit",
                         "Replace the field of view and/or distortion value (only!) of the specified object from those "
                         "the FIRST input. Everything else flows through from the SECOND input.",
                         kTable};

class GrabFOVPhase : public KindOf<BasePhase, kGrabKind> {
public:
    // The slot is chosen here, from the number of inputs the node has at construction.
    GrabFOVPhase(QuaI* scene, int row) : KindOf(scene, row, PassSlot(scene, row)) {}
    void InitParams() override {
        SetInput(*scene, nodeIndex, 0, 0);
        SetInput(*scene, nodeIndex, 1, 0);
        SetTargetObject(ObjIndex(scene->activeObject));
        SetParamInt(kGrabFov, 1);
        SetParamInt(kGrabDistort, 1);
    }
    void GetInputName(int i, StrBuf& out) override { out.AssignC(i == 0 ? "FOV input" : "Main input"); }

    // The mode is the constant 0, not input 0's own mode; the parameter's help text calls this
    // Known.
    int GetLensMode(const ObjIndex& obj) override { return Fov(obj) ? 0 : BasePhase::GetLensMode(obj); }
    bool HasSolvedFov(const ObjIndex& obj) override {
        if (!Fov(obj)) return BasePhase::HasSolvedFov(obj);
        // GetInput hands back a phase that the caller must delete, hence the unique_ptr here and
        // in the other queries.
        std::unique_ptr<Phase> src(GetInput(0));
        return src->HasSolvedFov(obj);
    }
    int GetSolvedFovAt(const ObjIndex& obj, int frame, double& out) override {
        if (!Fov(obj)) return BasePhase::GetSolvedFovAt(obj, frame, out);
        return SourceFov(obj, frame, out);
    }
    int GetSolvedFovKey(const ObjIndex& obj, int frame) override {
        if (!Fov(obj)) return BasePhase::GetSolvedFovKey(obj, frame);
        return SourceFovFlags(obj, frame);
    }
    // The seed FOV is also answered from input 0's solved FOV, so seed and solved values agree for
    // the grabbed camera.
    int GetSeedFovAt(const ObjIndex& obj, int frame, double& out) override {
        if (!Fov(obj)) return BasePhase::GetSeedFovAt(obj, frame, out);
        return SourceFov(obj, frame, out);
    }
    int GetSeedFovKey(const ObjIndex& obj, int frame) override {
        if (!Fov(obj)) return BasePhase::GetSeedFovKey(obj, frame);
        return SourceFovFlags(obj, frame);
    }
    // Reports no lens flags for the target, in line with the help text's "Clears calculate
    // distortion", rather than passing on those of input 0.
    int GetLensFlags(const ObjIndex& obj) override { return Distort(obj) ? 0 : BasePhase::GetLensFlags(obj); }

// Generates one override per lens query. params and args each come with their own parentheses, so
// args can be pasted after the name for both the base call and the source call. A lens query
// missing from the list below would take its answer from the base even with the grab on.
#define GRAB_DISTORT(ret, name, params, args)           \
    ret name params override {                          \
        if (!Distort(obj)) return BasePhase::name args; \
        std::unique_ptr<Phase> src(GetInput(0));        \
        return src->name args;                          \
    }
    GRAB_DISTORT(int, GetLensKind, (const ObjIndex& obj), (obj))
    GRAB_DISTORT(int, GetLensParamFlag, (int k, const ObjIndex& obj), (k, obj))
    GRAB_DISTORT(int, GetLensParamKeyCount, (int k, const ObjIndex& obj), (k, obj))
    GRAB_DISTORT(int, LensParamHasKey, (int k, const ObjIndex& obj, int frame), (k, obj, frame))
    GRAB_DISTORT(int, GetLensParamKeyFrame, (int k, const ObjIndex& obj, int key), (k, obj, key))
    GRAB_DISTORT(int, GetObjectAttr269, (const ObjIndex& obj), (obj))
    GRAB_DISTORT(int, GetLensExtraKeyCount, (const ObjIndex& obj), (obj))
    GRAB_DISTORT(int, FindLensExtraKey, (const ObjIndex& obj, int frame), (obj, frame))
    GRAB_DISTORT(int, GetLensExtraKeyFrame, (const ObjIndex& obj, int key), (obj, key))
    GRAB_DISTORT(double, GetDistortion, (const ObjIndex& obj), (obj))
    GRAB_DISTORT(double, GetCubic, (const ObjIndex& obj), (obj))
    GRAB_DISTORT(double, GetQuartic, (const ObjIndex& obj), (obj))
    GRAB_DISTORT(double*, GetLensCenter, (double* uv, const ObjIndex& obj), (uv, obj))
    GRAB_DISTORT(double, GetEccentricity, (const ObjIndex& obj), (obj))
    GRAB_DISTORT(double, GetLensRefFov, (const ObjIndex& obj), (obj))
    GRAB_DISTORT(double, GetVScale, (const ObjIndex& obj), (obj))
    GRAB_DISTORT(double, GetObjectAttr123, (const ObjIndex& obj), (obj))
    GRAB_DISTORT(double, GetLensParamAtFrame, (int k, const ObjIndex& obj, int frame), (k, obj, frame))
    GRAB_DISTORT(double, GetLensExtraAt, (const ObjIndex& obj, int frame), (obj, frame))
#undef GRAB_DISTORT

private:
    // An object with a negative row never matches, even when the target's row is the same negative
    // value.
    bool Mine(const ObjIndex& obj) {
        ObjIndex o;
        return obj.row >= 0 && GetTargetObject(o).row == obj.row;
    }
    // The switch is read first, so a disabled grab skips the target lookup.
    bool Fov(const ObjIndex& obj) { return GetParamInt(kGrabFov) != 0 && Mine(obj); }
    bool Distort(const ObjIndex& obj) { return GetParamInt(kGrabDistort) != 0 && Mine(obj); }
    // The frame moved into input 0's range of the camera's shot.
    int Clamp(Phase& src, const ObjIndex& obj, int frame) {
        // The shot is looked up in input 0, whose frame range may differ from this phase's. If
        // that range is 10 to 50, frame 5 becomes 10 and frame 80 becomes 50, so the end values
        // hold beyond it.
        int shot = -1;
        src.ObjectShot(shot, obj);
        const int s = src.GetShotStartFrame(shot), e = src.GetShotEndFrame(shot);
        return std::min(e, std::max(frame, s));
    }
    // One source phase serves both the clamp and the query, so the frame limits and the value come
    // from the same input.
    int SourceFov(const ObjIndex& obj, int frame, double& out) {
        std::unique_ptr<Phase> src(GetInput(0));
        return src->GetSolvedFovAt(obj, Clamp(*src, obj, frame), out);
    }
    // Describes the clamped frame, matching the value from SourceFov: with a source range of 10 to
    // 50, frame 80 reports the key state of frame 50.
    int SourceFovFlags(const ObjIndex& obj, int frame) {
        std::unique_ptr<Phase> src(GetInput(0));
        return src->GetSolvedFovKey(obj, Clamp(*src, obj, frame));
    }
};

}  // namespace

Phase* MakeGrabFovPhase(int kind, QuaI* scene, int row) { return MakeKindOf<GrabFOVPhase>(kind, scene, row); }
