/*
 * Gathers the settings of a solver run into one SolveOptions value and tests whether a run can
 * work with them. ReadSolveOptions lays down the built-in bundle defaults, then the cutset table
 * and the preferences, and last what the phase and its scene hold, including one entry per object.
 * Reading does not validate: Check is a separate call, which reports the first unusable value in
 * words. Object and StageEnabled are the lookups for the per-object and per-stage tables, and they
 * fall back to defaults for anything outside them.
 */
#include "solver/solveoptions.h"

#include <charconv>
#include <cmath>

#include "scene/phase.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "solver/cutset.h"

namespace {

constexpr int kPrefSelectAfterSolve = 379;
constexpr int kTroubleModes = 4;
constexpr int kMaxBlockSize = 1024;

const ObjectSolveOptions kObjectDefaults;

// A number as people read it, in the C locale.
std::string Text(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[32];
    // Writes the shortest digits that read back as the same double, so 0.1 appears as 0.1. No such
    // text exceeds 24 characters, so the buffer cannot run out.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Collects the first value a run cannot work with.
class Checker {
public:
    explicit Checker(std::string* error) : error_(error) {}
    bool ok() const { return ok_; }

    void Range(const char* field, double v, double lo, double hi, const char* must) {
        // Both bounds are inclusive. The finite test turns away NaN and infinities by itself,
        // whatever the bounds are.
        if (std::isfinite(v) && v >= lo && v <= hi) return;
        Fail(field, v, must);
    }
    void Finite(const char* field, double v) {
        if (!std::isfinite(v)) Fail(field, v, "a finite number");
    }
    void Fail(const std::string& field, double v, const char* must) {
        // Later failures are ignored, so the message names the earliest one. This lets Check run
        // straight through without testing after each line. A null error pointer still gives the
        // verdict, without the text.
        if (!ok_) return;
        ok_ = false;
        if (error_) *error_ = "The solver setting " + field + " is " + Text(v) + "; it must be " + must + ".";
    }

private:
    std::string* error_;
    bool ok_ = true;
};

// The first group comes from the phase and the rest from the scene's object table; without a
// scene, that second group keeps the defaults it was constructed with.
void ReadObject(Phase& phase, QuaI* scene, int o, ObjectSolveOptions& out) {
    const ObjIndex obj(o);
    out.directionHint = phase.GetObjectAttr19(obj);
    out.slowSure = phase.GetSlowSure(obj);
    out.startAuto = phase.GetStartAuto(obj);
    out.endAuto = phase.GetEndAuto(obj);
    out.seedStartFrame = phase.GetSeedStartFrame(obj);
    out.seedEndFrame = phase.GetSeedEndFrame(obj);
    out.filterAxes = phase.GetFilterAxes(obj);
    out.pathLockSummary = phase.GetPathLockSummary(obj);
    if (!scene) return;
    out.maxFramesPerPass = scene->GetI(tables::kObjects, o, objectattr::kMaxFramesPerPass);
    out.maxPointsPerPass = scene->GetI(tables::kObjects, o, objectattr::kMaxPointsPerPass);
    const auto value = [&](int attr) { return scene->GetD(tables::kObjects, o, attr, -1); };
    out.refineJiggle = value(objectattr::kRefineJiggle);
    out.tripodFuzz = value(objectattr::kTripodFuzz);
    out.firstPathJiggle = value(objectattr::kFirstPathJiggle);
    out.restPathJiggle = value(objectattr::kRestPathJiggle);
    out.pointPathJiggle = value(objectattr::kPointPathJiggle);
    out.pointFuzz = value(objectattr::kPointFuzz);
    out.startThreshold = value(objectattr::kStartThreshold);
    out.startThresholdTripod = value(objectattr::kStartThresholdTripod);
    out.startThreshold360 = value(objectattr::kStartThreshold360);
    int shot = -1;
    out.frameNumberOffset = scene->GetFrameNumberOffset(phase.ObjectShot(shot, obj));
    ObjIndex parent;
    // The lens belongs to the camera, so a moving object takes this offset from its parent's shot.
    // A negative parent row leaves the default.
    const int cam = phase.IsCamera(obj) ? o : phase.ObjectParent(parent, obj).row;
    if (cam < 0) return;
    out.lensFrameNumberOffset = scene->GetFrameNumberOffset(phase.ObjectShot(shot, ObjIndex(cam)));
}

}  // namespace

bool SolveOptions::StageEnabled(int stage) const {
    // A stage the table does not hold is judged by its number alone: on below kFirstOff, off from
    // there up.
    if (stage >= 0 && size_t(stage) < stages.size()) return stages[size_t(stage)] != 0;
    return stage < phasestage::kFirstOff;
}

// An index outside the table, such as -1, gives the shared defaults. The result is a reference, so
// it must not be kept across a change to objects.
const ObjectSolveOptions& SolveOptions::Object(int object) const {
    return object >= 0 && size_t(object) < objects.size() ? objects[size_t(object)] : kObjectDefaults;
}

// A limit is checked before it serves as a bound for another value: minUpdate before maxUpdate,
// lmLambdaStart before lmLambdaMax. A bad lower limit is thus the one reported, not the value that
// depends on it.
bool SolveOptions::Check(std::string* error) const {
    Checker c(error);
    constexpr double kBig = 1.7976931348623157e308;
    c.Range("maxIterations", maxIterations, 0, kBig, "0 or more");
    c.Range("stopOnHPix", stopOnHPix, 0.0, kBig, "0 (off) or more");
    c.Range("troubleMode", troubleMode, 0, kTroubleModes - 1, "0 to 3");
    c.Range("troubleDelay", troubleDelay, 0.0, kBig, "0 or more");
    c.Range("minUpdate", minUpdate, 0.0, kBig, "0 or more");
    c.Range("maxUpdate", maxUpdate, minUpdate, kBig, "at least minUpdate");
    // Negative values are legal here, and the bundle default is itself -1e-12, so only NaN and
    // infinities are refused.
    c.Finite("svdTolerance", svdTolerance);
    c.Finite("minImprovement", minImprovement);
    // The bounds are inclusive, so the smallest positive double stands for "above 0", and the next
    // double after 1 for "above 1" in the two factors below.
    c.Range("lmLambdaStart", damping.lmLambdaStart, 4.9406564584124654e-324, kBig, "above 0");
    c.Range("lmLambdaMax", damping.lmLambdaMax, damping.lmLambdaStart, kBig, "at least lmLambdaStart");
    c.Range("lmLambdaUp", damping.lmLambdaUp, 1.0000000000000002, kBig, "above 1");
    c.Range("lmLambdaDown", damping.lmLambdaDown, 1.0000000000000002, kBig, "above 1");
    c.Range("max_bundle_time", max_bundle_time, 0.0, kBig, "0 (no limit) or more");
    c.Range("nominal_blocksize", nominal_blocksize, 0, kMaxBlockSize, "0 (off) to 1024");
    c.Range("elimination", elimination, 0, 2, "0 to 2");
    c.Range("reduced_storage", reduced_storage, 0, 2, "0 to 2");
    for (size_t i = 0; i < objects.size(); ++i) {
        const ObjectSolveOptions& o = objects[i];
        const std::string of = " of object " + std::to_string(i);
        const struct {
            const char* name;
            double v;
        } values[] = {
            {"refineJiggle", o.refineJiggle},           {"tripodFuzz", o.tripodFuzz},
            {"firstPathJiggle", o.firstPathJiggle},     {"restPathJiggle", o.restPathJiggle},
            {"pointPathJiggle", o.pointPathJiggle},     {"pointFuzz", o.pointFuzz},
            {"startThreshold", o.startThreshold},       {"startThresholdTripod", o.startThresholdTripod},
            {"startThreshold360", o.startThreshold360},
        };
        for (const auto& v : values)
            if (!std::isfinite(v.v)) c.Fail(v.name + of, v.v, "a finite number");
    }
    return c.ok();
}

// Overwrites only the fields named here and leaves the rest as they are. From 1e-6, eight steps of
// lmLambdaUp reach lmLambdaMax: 1e-6 times 10 to the 8th is 100.
void BundleDefaults(SolveOptions& options) {
    options.troubleDelay = 10.0;
    options.damping.lmLambdaStart = 1e-6;
    options.damping.lmLambdaUp = 10.0;
    options.damping.lmLambdaMax = 100.0;
    options.minUpdate = 1e-7;
    options.svdTolerance = -1e-12;
    options.minImprovement = 1e-6;
    options.maxUpdate = 500.0;
    // The sixth root of 10, about 1.468, so six divisions by it amount to one factor of 10.
    options.damping.lmLambdaDown = std::pow(10.0, 1.0 / 6.0);
}

// The order sets the precedence, as each later source overwrites the earlier ones. A null phase
// gives a usable set of options with an empty object table.
SolveOptions ReadSolveOptions(Phase* phase) {
    SolveOptions options;
    BundleDefaults(options);
    ReadCutsetTable(options);
    Prefs* prefs = GetPrefsUnchecked();
    options.selectAfterSolve = prefs ? (prefs->GetInt(kPrefSelectAfterSolve) != 0 ? 1 : 0) : 1;
    if (!phase) return options;
    options.want_constraints = phase->GetApplyConstraints() ? 1 : 0;
    QuaI* scene = phase->scene;
    if (scene) {
        options.maxIterations = scene->GetI(tables::kSceneRecord, sceneattr::kMaxIterations);
        options.keepWorldSize = scene->GetI(tables::kSceneRecord, sceneattr::kKeepWorldSize);
        options.stopOnIterations = scene->GetI(tables::kSceneRecord, sceneattr::kStopOnIterations);
        options.stopOnHPix = scene->GetD(tables::kSceneRecord, sceneattr::kStopOnHPix);
        options.troubleMode = scene->GetI(tables::kSceneRecord, sceneattr::kTroubleMode);
    }
    // Stage 0 is not asked of the phase and keeps the value it had before.
    for (int s = 1; size_t(s) < options.stages.size(); ++s) options.stages[size_t(s)] = phase->QueryOption(s) ? 1 : 0;
    // A negative object count is treated as none, since the cast to size_t would otherwise turn it
    // into a huge size.
    options.objects.resize(size_t(std::max(0, phase->ObjectCount())));
    for (size_t o = 0; o < options.objects.size(); ++o) ReadObject(*phase, scene, int(o), options.objects[o]);
    return options;
}
