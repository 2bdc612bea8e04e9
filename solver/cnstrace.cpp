// The base behaviour of constraint traces and the loops through which a solve drives them.
#include "solver/cnstrace.h"

#include <atomic>
#include <cmath>

#include "scene/advcnsaccess.h"
#include "scene/phase.h"
#include "scene/quai.h"
#include "solver/cranker.h"

namespace {

constexpr int kFarAny = 255;  // the either-code -1 as the byte holds it

// A zero length, or one that is not a number, gives the default vector instead of a division by
// it.
Vec3 Unit(const Vec3& v) {
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return n > 0.0 ? Vec3::Scale(v, 1.0 / n) : Vec3{};
}

Vec3 Step(const DMatrix& d, int c) { return {d.data[c], d.data[c + 1], d.data[c + 2]}; }

Xform34 Rotation(const Vec3& angles) {
    Xform34 r;
    PoseFromAngles(r, Vec3{}, angles);
    return r;
}

// Codes other than 0, 1 and 255 match no tracker, so such a slot is not counted as valid.
bool FarAgrees(const CrankTracker& t, uint8_t code) {
    if (code == kFarAny) return true;
    if (code == 0) return !t.isFar;
    if (code == 1) return t.isFar != 0;
    return false;
}

}  // namespace

// Copies the constraint's settings out of the phase. The trace keeps a plain pointer to its block,
// which must therefore outlive it.
CnsTrace::CnsTrace(Phase& phase, CrankObj& block, int cns, int kindShape,
                   const std::function<int(int, int)>& shouldBeFar)
    : cnsIndex(cns), owner(&block) {
    phase.GetAdvCnsName(cns, name);
    phase.GetAdvCnsKind(cns, kindName);
    frozen = phase.GetAdvCnsFrozen(cns);
    weight = phase.GetCnsWeightScale() * phase.GetSolveWeight(ObjIndex(block.object)) * phase.GetAdvCnsWeight(cns);
    for (int k = 0; k < 4; ++k) {
        params[k] = phase.GetAdvCnsValue(cns, k);
        phase.GetAdvCnsVec(shape[k], cns, k);
    }
    shapeKind = kindShape;
    const int n = phase.AdvCnsTrackerCount(cns);
    // A slot whose tracker has no record in this block stays null, so that index k still means the
    // phase's k-th tracker in both arrays.
    trackers.assign(size_t(n), nullptr);
    farCodes.assign(size_t(n), 0);
    for (int k = 0; k < n; ++k) {
        int t = -1;
        phase.AdvCnsTracker(t, cns, k);
        CrankTracker* rec = t >= 0 ? FindTracker(block, t) : nullptr;
        trackers[size_t(k)] = rec;
        if (!rec) continue;
        // The cast turns -1 into 255, which FarAgrees takes as either.
        farCodes[size_t(k)] = uint8_t(shouldBeFar(k, n));
        // A far tracker needs a live_cnt of 1 to be usable, a near one 2; the far code plays no
        // part in this count.
        if (rec->live_cnt >= (rec->isFar ? 1 : 2)) ++usableTrackerCount;
    }
    // Links are kept as indices for now, because the traces they name may not have been created
    // yet.
    for (int j = 0; j < phase.AdvCnsLinkCount(cns); ++j) childIndices.push_back(phase.AdvCnsLink(cns, j));
    previouslySolved = phase.GetAdvCnsShapeKind(cns);
}

// Runs once all traces of the block exist. Links to constraints without a trace here are dropped,
// and clearing the indices keeps a second call from adding the same children twice.
void CnsTrace::BindChildren() {
    for (int c : childIndices)
        if (CnsTrace* t = FindTrace(*owner, c)) children.push_back(t);
    childIndices.clear();
}

// Returns 1 only when the trace switches on or off; the two counts are refreshed either way. An
// active trace that still has enough trackers and children keeps its shape without a new fit.
int CnsTrace::Activate(int reuse) {
    int valid = 0;
    for (size_t k = 0; k < trackers.size(); ++k)
        if (trackers[k] && trackers[k]->valid && FarAgrees(*trackers[k], farCodes[k])) ++valid;
    validTrackerCount = valid;
    int act = 0;
    for (CnsTrace* c : children)
        if (c->active) ++act;
    activeChildCount = act;
    if (active) {
        if (valid < MinTrackers() || act < MinChildren()) {
            active = 0;
            return 1;
        }
        return 0;
    }
    // The fit is tried only after both counts suffice. If it fails, the trace stays inactive,
    // reports no change, and is tried again on the next call.
    if (valid >= MinTrackers() && act >= MinChildren() && Refit(reuse)) {
        active = 1;
        return 1;
    }
    return 0;
}

// Keeps the shape read from the phase when reuse is asked for and the stored kind equals this
// trace's kind; otherwise Setup must find one.
int CnsTrace::Refit(int reuse) {
    if (reuse && shapeKind == previouslySolved) return 1;
    return Setup(reuse);
}

void CnsTrace::AllocColumns(NormalSystem& normal) {
    const int n = ColumnCount();
    if (active && !frozen && n > 0) {
        // tBcol is the next free column: at 12, a trace with 3 columns takes 12 to 14 and leaves
        // 15. The -1 below makes ApplyStep do nothing.
        firstColumn = normal.tBcol;
        normal.tBcol += n;
    } else {
        firstColumn = -1;
    }
}

// There is one saved copy, and WriteBack uses it too, so a shape saved before a trial step does
// not survive a WriteBack.
void CnsTrace::SaveShape() {
    for (int k = 0; k < 4; ++k) savedShape[k] = shape[k];
}
void CnsTrace::RestoreShape() {
    for (int k = 0; k < 4; ++k) shape[k] = savedShape[k];
}

// Column groups of three follow the order of the shape vectors, so the offsets here must agree
// with the columns the kind fills in its residuals.
void CnsTrace::ApplyStep(const DMatrix& d) {
    if (frozen || shapeKind < cnsshape::kLine || shapeKind > cnsshape::kFarSpacing || firstColumn < 0) return;
    const int c = firstColumn;
    // Steps of positions and sizes are multiplied by this scale before they are added; steps of
    // directions and angles are not.
    const double w = owner->wld_scale;
    switch (shapeKind) {
    case cnsshape::kLine:
    case cnsshape::kPlane:
        // The sum is brought back to unit length: (1, 0, 0) plus (0, 0.75, 0) has length 1.25 and
        // becomes (0.8, 0.6, 0).
        shape[0] = Unit(Vec3::Add(shape[0], Step(d, c)));
        shape[1].AddIn(Vec3::Scale(Step(d, c + 3), w));
        break;
    case cnsshape::kFarPlane: shape[0] = Unit(Vec3::Add(shape[0], Step(d, c))); break;
    case cnsshape::kPoint: shape[0].AddIn(Vec3::Scale(Step(d, c), w)); break;
    case cnsshape::kSpacing:
        shape[0].AddIn(Vec3::Scale(Step(d, c), w));
        shape[1].AddIn(Vec3::Scale(Step(d, c + 3), w));
        break;
    case cnsshape::kPosed:
    case cnsshape::kCylinder: {
        shape[0].AddIn(Vec3::Scale(Step(d, c), w));
        // The turn is composed with the current rotation and converted back to angles, since angle
        // triples cannot in general be added to combine rotations.
        AnglesFromPose(shape[1], Rotation(shape[1]).Compose(Rotation(Step(d, c + 3))));
        shape[2].AddIn(Vec3::Scale(Step(d, c + 6), w));
        break;
    }
    case cnsshape::kFarSpacing:
        shape[0] = Unit(Vec3::Add(shape[0], Step(d, c)));
        shape[1] = Unit(Vec3::Add(shape[1], Step(d, c + 3)));
        shape[2].AddIn(Step(d, c + 6));
        break;
    default: break;
    }
}

// The shape is moved by x just for writing and then restored, so the trace itself stays in the
// solve's frame. An inactive trace still writes its vectors, but with kind kNone.
void CnsTrace::WriteBack(Phase& phase, const Xform34& x) {
    SaveShape();
    const int k = active ? ShapeKind() : cnsshape::kNone;
    TransformShape(1.0, x);
    phase.SetAdvCnsShapeKind(cnsIndex, k);
    for (int j = 0; j < 4; ++j) phase.SetAdvCnsVec(cnsIndex, j, shape[j]);
    RestoreShape();
}

// Scales first, then applies x. Points take the whole transform, directions its MapDir part, and
// far shapes ignore s.
void CnsTrace::TransformShape(double s, const Xform34& x) {
    switch (shapeKind) {
    case cnsshape::kLine:
        shape[1] = x.MapPoint(Vec3::Scale(shape[1], s));
        shape[0] = x.MapDir(shape[0]);
        break;
    case cnsshape::kPlane: {
        // A plane is a unit normal and, in shape[1].x, its distance along it. Normal (0, 0, 1),
        // distance 2 and s = 3 give the point (0, 0, 6); a shift of 1 along z makes it (0, 0, 7),
        // so the new distance is 7. The point must be taken before the normal is replaced.
        const Vec3 p = x.MapPoint(Vec3::Scale(shape[0], s * shape[1].x));
        const Vec3 n = x.MapDir(shape[0]);
        shape[0] = n;
        shape[1] = Vec3{p.x * n.x + p.y * n.y + p.z * n.z, 0.0, 0.0};
        break;
    }
    case cnsshape::kFarPlane: shape[0] = x.MapDir(shape[0]); break;
    case cnsshape::kPoint: shape[0] = x.MapPoint(Vec3::Scale(shape[0], s)); break;
    case cnsshape::kSpacing:
        // This vector is a difference between points, so it is scaled and turned but not shifted.
        shape[0] = x.MapDir(Vec3::Scale(shape[0], s));
        shape[1] = x.MapPoint(Vec3::Scale(shape[1], s));
        break;
    case cnsshape::kPosed:
    case cnsshape::kCylinder:
        shape[0] = x.MapPoint(Vec3::Scale(shape[0], s));
        AnglesFromPose(shape[1], Rotation(shape[1]).Compose(x.RotationOnly()));
        // Sizes are scaled but not turned, as the rotation in shape[1] already carries the
        // orientation.
        shape[2] = Vec3::Scale(shape[2], s);
        if (shapeKind == cnsshape::kCylinder) shape[3] = Vec3::Scale(shape[3], s);
        break;
    case cnsshape::kFarSpacing:
        shape[0] = x.MapDir(shape[0]);
        shape[1] = x.MapDir(shape[1]);
        break;
    default: break;
    }
}

int CnsTrace::IsPosed() { return shapeKind == cnsshape::kPosed || shapeKind == cnsshape::kCylinder ? 1 : 0; }

// Gives an axis, the first of the columns that move it, and in m[i][j] the change of its component
// i per unit step of column j. A direction held as such moves directly with its columns, hence the
// identity.
void CnsTrace::GetAxis(int& column, Vec3& axis, double m[3][3], int a) {
    if (!IsPosed()) {
        column = firstColumn;
        axis = shape[0];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = i == j ? 1.0 : 0.0;
        return;
    }
    column = GroupColumn(1);
    // An index outside 0 to 2 selects row 2.
    axis = Rotation(shape[1]).GetRow(a < 0 || a > 2 ? 2 : a);
    const double x = axis.x, y = axis.y, z = axis.z;
    // Column j is the cross product of unit vector j with the axis, the rate of change under a
    // small turn. For axis (0, 0, 1), a turn e about x changes it by (0, -e, 0).
    const double d[3][3] = {{0, z, -y}, {-z, 0, x}, {y, -x, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = d[i][j];
}

// ---- The kinds' services: the defaults know no kind

CnsTrace* CnsTraceServices::NewCnsTrace(const char*, Phase&, CrankObj&, int) { return nullptr; }
int CnsTraceServices::Validate(const char*, Phase&, int, StrBuf&) { return 1; }

namespace {
CnsTraceServices defaultTraceServices;
// The acquire load pairs with the exchange in SetCnsTraceServices, so a thread that sees the
// pointer also sees the object set up before it was installed.
std::atomic<CnsTraceServices*> installedTraceServices{nullptr};
}  // namespace

// The scene's own services come first, then the installed ones, then the defaults, which create no
// traces and accept every constraint.
CnsTraceServices& GetCnsTraceServices(Phase& phase) {
    if (phase.scene && phase.scene->seams.cnsTraceServices) return *phase.scene->seams.cnsTraceServices;
    CnsTraceServices* hook = installedTraceServices.load(std::memory_order_acquire);
    return hook ? *hook : defaultTraceServices;
}
// Returns the previous pointer so that a caller can put it back; null restores the defaults.
// Ownership does not pass, so the object must outlive its use.
CnsTraceServices* SetCnsTraceServices(CnsTraceServices* services) {
    return installedTraceServices.exchange(services, std::memory_order_acq_rel);
}

// ---- The block's loops

void CreateTraces(CrankObj& block, Phase& phase) {
    const ObjIndex obj(block.object);
    CnsTraceServices& kinds = GetCnsTraceServices(phase);
    StrBuf kind;
    for (int k = 0; k < phase.ObjAdvCnsCount(obj); ++k) {
        const int c = phase.ObjAdvCns(obj, k);
        // Written as a negated comparison so that a weight that is not a number is skipped along
        // with negative ones; zero passes.
        if (c < 0 || !phase.GetAdvCnsEnabled(c) || !(phase.GetAdvCnsWeight(c) >= 0.0)) continue;
        phase.GetAdvCnsKind(c, kind);
        if (CnsTrace* t = kinds.NewCnsTrace(kind.CStr(), phase, block, c)) block.traces.emplace_back(t);
    }
    // A second loop, because a link may name a constraint that comes later in the list.
    for (auto& t : block.traces) t->BindChildren();
}

void DeleteTraces(CrankObj& block) { block.traces.clear(); }

CnsTrace* FindTrace(CrankObj& block, int cns) {
    for (auto& t : block.traces)
        if (t->cnsIndex == cns) return t.get();
    return nullptr;
}

CrankTracker* FindTracker(CrankObj& block, int tracker) {
    for (auto& t : block.trackers)
        if (t && t->tracker == tracker) return t.get();
    return nullptr;
}

// A trace sees the new state of children earlier in the list but the old state of later ones,
// which is why ActivateConstraints repeats this.
int ActivateTraces(CrankObj& block, int reuse) {
    int changed = 0;
    for (auto& t : block.traces) changed += t->Activate(reuse);
    return changed;
}

void AllocTraceColumns(CrankObj& block, NormalSystem& normal) {
    for (auto& t : block.traces) t->AllocColumns(normal);
}

// Without sumSq only the normal system is filled and weightSum is left alone. Otherwise the totals
// are added to, so the caller must set them to zero first.
void AddTraceResiduals(CrankObj& block, NormalSystem& normal, double* sumSq, double* weightSum) {
    if (!sumSq) {
        for (auto& t : block.traces)
            if (t->active) t->AddResiduals(normal, nullptr, nullptr);
        return;
    }
    double s = 0.0, w = 0.0;
    for (auto& t : block.traces)
        if (t->active) t->AddResiduals(normal, &s, &w);
    *sumSq += s;
    if (weightSum) *weightSum += w;
}

void ApplyTraceSteps(CrankObj& block, const DMatrix& step) {
    for (auto& t : block.traces)
        if (t->active && !t->frozen) t->ApplyStep(step);
}

void SaveTraceShapes(CrankObj& block) {
    for (auto& t : block.traces)
        if (t->active && !t->frozen) t->SaveShape();
}

// Uses the same filter as SaveTraceShapes; a trace activated between the two calls would get back
// an older saved shape.
void RestoreTraceShapes(CrankObj& block) {
    for (auto& t : block.traces)
        if (t->active && !t->frozen) t->RestoreShape();
}

// Inactive and frozen traces move too, so that every shape stays in the block's frame.
void TransformTraces(CrankObj& block, double s, const Xform34& x) {
    for (auto& t : block.traces) t->TransformShape(s, x);
}

void WriteBackTraces(CrankObj& block, Phase& phase, const Xform34& x) {
    for (auto& t : block.traces) t->WriteBack(phase, x);
}

void WriteTraceTexts(CrankObj& block, Phase& phase) {
    StrBuf text;
    for (auto& t : block.traces) {
        text.Clear();
        if (block.active) t->ResidualText(text);
        phase.SetAdvCnsText(t->cnsIndex, text.CStr());
    }
    // Disabled constraints and those with a bad weight get no trace from CreateTraces, so their
    // old texts are cleared here.
    const ObjIndex obj(block.object);
    for (int k = 0; k < phase.ObjAdvCnsCount(obj); ++k) {
        const int c = phase.ObjAdvCns(obj, k);
        if (c >= 0 && (!phase.GetAdvCnsEnabled(c) || !(phase.GetAdvCnsWeight(c) >= 0.0))) phase.SetAdvCnsText(c, "");
    }
}

// ---- The solve's loops

int ValidateConstraints(const SolveProblem& problem, Phase& phase, int block, StrBuf& out) {
    // A block that is out of range or absent has nothing to check and counts as valid.
    if (block < 0 || block >= problem.nobject() || !problem.objects[size_t(block)]) return 1;
    int ok = 1;
    // Goes on after a failure, so that each trace's check can add to out.
    for (auto& t : problem.objects[size_t(block)]->traces)
        if (!GetCnsTraceServices(phase).Validate(t->kindName.CStr(), phase, t->cnsIndex, out)) ok = 0;
    return ok;
}

void AllocConstraintColumns(const SolveProblem& problem, NormalSystem& normal) {
    for (auto& b : problem.objects)
        if (b) AllocTraceColumns(*b, normal);
}

// Each pass lets parents follow children that switched in the pass before; a chain needs at
// most one pass a trace and one to see nothing change, so a cycle that keeps flipping stops.
int ActivateConstraints(const SolveProblem& problem, int flag) {
    size_t traces = 0;
    for (auto& b : problem.objects)
        if (b) traces += b->traces.size();
    int total = 0;
    // Three traces allow at most four passes.
    for (size_t pass = 0; pass <= traces; ++pass) {
        int changed = 0;
        for (auto& b : problem.objects)
            if (b)
                changed += ActivateTraces(
                    *b, flag && (b->seed_mode == SolveMode::Refine || b->seed_mode == SolveMode::RefineTripod) ? 1 : 0);
        // Counts switches, not traces: one that goes on and off again adds 2.
        total += changed;
        if (changed == 0) break;
    }
    return total;
}

void AddConstraintResiduals(const SolveProblem& problem, NormalSystem& normal, double* sumSq, double* weightSum) {
    for (auto& b : problem.objects)
        if (b) AddTraceResiduals(*b, normal, sumSq, weightSum);
}

void ApplyConstraintSteps(const SolveProblem& problem, const NormalSystem& normal) {
    // Reads matY by the columns given out in AllocConstraintColumns, so the activation and columns
    // must be those the system was solved with.
    for (auto& b : problem.objects)
        if (b) ApplyTraceSteps(*b, normal.matY);
}
