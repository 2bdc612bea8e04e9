// Phase nodes and the graph of their input connections.
#include "phases/phasenodes.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/asciicase.h"
#include "phases/leafphase.h"
#include "phases/phasefactory.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/folders.h"

namespace {

constexpr int kPh = tables::kPhases;
constexpr int kRec = tables::kSceneRecord;

int64_t IdAt(QuaI& sc, int row) { return sc.GetL(kPh, row, phaseattr::kId); }

// An ascending id list: a list attribute of a node (a >= 0), or of the scene record (a < 0, r
// the record attribute).
struct IdList {
    int t, r, a;
    int Type(QuaI& sc) const { return a < 0 ? sc.GetTypeAt(t, r) : sc.GetTypeAt(t, r, a); }
    int Count(QuaI& sc) const {
        // A list that has not been created counts as empty, so Find, Has and Remove work without
        // testing for it.
        if (Type(sc) != DT_LIS) return 0;
        return a < 0 ? sc.Count(t, r) : sc.Count(t, r, a);
    }
    int64_t Get(QuaI& sc, int k) const { return a < 0 ? sc.GetL(t, r, k) : sc.GetL(t, r, a, k); }
    // Binary search: the index where id is or would go.
    int Find(QuaI& sc, int64_t id) const {
        // With ids 10, 20 and 30, looking for 20 returns 1 and looking for 25 returns 2, the place
        // before 30. An id above them all returns the count, so Has checks the index before
        // reading.
        int lo = 0, hi = Count(sc);
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (Get(sc, mid) < id)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    bool Has(QuaI& sc, int64_t id) const {
        const int at = Find(sc, id);
        return at < Count(sc) && Get(sc, at) == id;
    }
    void Remove(QuaI& sc, int64_t id) const {
        // An absent id makes no edit.
        if (!Has(sc, id)) return;
        const int at = Find(sc, id);
        if (a < 0)
            sc.DeleteAt(1, t, r, at);
        else
            sc.DeleteAt(1, t, r, a, at);
    }
    void Insert(QuaI& sc, int64_t id) const {
        // The list is created at the first insertion.
        if (Type(sc) != DT_LIS) {
            const int64_t none = 0;
            if (a < 0)
                sc.NewListHdr(DT_RUID, &none, int(sizeof none), t, r);
            else
                sc.NewListHdr(DT_RUID, &none, int(sizeof none), t, r, a);
        }
        // Opening a gap at the found index keeps the list ascending, which the binary search
        // depends on. A duplicate is not looked for here; SetPhaseSelected calls this only for an
        // id that is absent.
        const int at = Find(sc, id);
        if (a < 0) {
            sc.InsertAt(1, t, r, at);
            sc.SetL(id, t, r, at);
        } else {
            sc.InsertAt(1, t, r, a, at);
            sc.SetL(id, t, r, a, at);
        }
    }
};

constexpr IdList kSelectedList{kRec, sceneattr::kSelectedPhases, -1};

// One per-entity result group: its key list first, then every list of the group.
struct ResultGroup {
    int table;
    int attrs[2][2];  // inclusive attribute ranges
};
constexpr ResultGroup kShotGroup{tables::kShots, {{32, 34}, {42, 47}}};
constexpr ResultGroup kObjectGroup{tables::kObjects, {{64, 78}, {128, 255}}};
// The second range ends before it begins, so loops over it do nothing: trackers have a single
// range.
constexpr ResultGroup kTrackerGroup{tables::kTrackers, {{96, 107}, {-1, -2}}};
constexpr ResultGroup kCnsGroup{tables::kConstraints, {{112, 117}, {phaseattr::kCnsText, phaseattr::kCnsText}}};

// Takes element e out of the key list and every other list of the group, so that an index keeps
// meaning the same entity in all of them. Lists that are missing or too short are passed over.
void DeleteGroupElement(QuaI& sc, int node, const ResultGroup& g, int e) {
    for (const auto& range : g.attrs)
        for (int a = range[0]; a <= range[1]; ++a)
            if (sc.GetTypeAt(kPh, node, a) == DT_NOD && sc.Count(kPh, node, a) > e) sc.DeleteAt(1, kPh, node, a, e);
}

// Works in two ways. With a row, each node loses the element at that index, provided its key there
// still equals id. With a negative row, id is ignored and every element whose key is 0 goes.
void Forget(QuaI& sc, const ResultGroup& g, int row, int64_t id) {
    const int key = g.attrs[0][0];
    for (int n = 0; n < sc.Count(kPh); ++n) {
        if (sc.GetTypeAt(kPh, n, key) != DT_NOD) continue;
        if (row >= 0) {
            if (sc.Count(kPh, n, key) > row && sc.GetTypeAt(kPh, n, key, row) == DT_RUID &&
                sc.GetL(kPh, n, key, row) == id)
                DeleteGroupElement(sc, n, g, row);
            continue;
        }
        // Goes from the end so that a deletion does not shift elements still to be visited. Keys
        // 7, 0, 0, 9 lose index 2, then index 1, and leave 7, 9.
        for (int e = sc.Count(kPh, n, key) - 1; e >= 0; --e)
            if (sc.GetTypeAt(kPh, n, key, e) == DT_RUID && sc.GetL(kPh, n, key, e) == 0)
                DeleteGroupElement(sc, n, g, e);
    }
}

std::vector<PhaseKindEntry>& Catalogue() {
    // Created at the first call and shared from then on, so the builder and the reader work on the
    // same list.
    static std::vector<PhaseKindEntry> entries;
    return entries;
}

}  // namespace

int PhaseNodeCount(QuaI& scene) { return scene.Count(kPh); }

// Copies the row to the end of the table and then gives the copy its own name and id. Input
// connections are held as ids, so the copy reads from the same nodes as the source, while no
// existing node reads from the copy.
int DuplicatePhaseNode(QuaI& scene, int row) {
    const int n = scene.Count(kPh);
    if (row < 0 || row >= n) return -1;
    StrBuf name;
    scene.MakeNumberedName(kPh, phaseattr::kName, "Phase", name, StrBuf());
    const int dst[] = {kPh, n, -1}, src[] = {kPh, row, -1};
    Scene::CopyNodes(scene, 1, scene, dst, src);
    scene.SetS(name.CStr(), kPh, n, phaseattr::kName);
    // Without a fresh id, a lookup by id could not tell the copy from its source.
    scene.SetL(UniqueTimeStamp(), kPh, n, phaseattr::kId);
    return n;
}

// Everything that refers to the node is undone while its row still exists, because the root and
// selection steps read the id from that row. Deleting the row first would make them act on
// whichever node moved into its place.
void DeletePhaseNode(QuaI& scene, int row) {
    if (row < 0 || row >= scene.Count(kPh)) return;
    const int64_t id = IdAt(scene, row);
    if (IsRootPhase(scene, row)) scene.SetL(0, kRec, sceneattr::kRootPhase);
    SetPhaseSelected(scene, row, false);
    for (int n = 0; n < scene.Count(kPh); ++n) {
        if (n == row) continue;
        // The input is set to 0 and not removed, so the node's other inputs keep their numbers.
        // SetInput also marks that node as not up to date.
        for (int j = 0; j < GetPhaseInputCount(scene, n); ++j)
            if (GetPhaseInputId(scene, n, j) == id) SetInput(scene, n, j, 0);
    }
    scene.DeleteAt(1, kPh, row);
}

std::unique_ptr<Phase> MakePhaseForNode(QuaI& scene, int row) {
    if (row < 0 || row >= scene.Count(kPh)) return nullptr;
    return PhaseFactory(GetPhaseKind(scene, row), &scene, row);
}

std::unique_ptr<Phase> MakeOwnNodePhase(QuaI& scene, int row) {
    if (row < 0 || row >= scene.Count(kPh)) return nullptr;
    return MakeKindPhase(GetPhaseKind(scene, row), &scene, row);
}

int GetPhaseKind(QuaI& scene, int row) { return scene.GetI(kPh, row, phaseattr::kKind); }

void GetKindTitle(QuaI& scene, int kind, StrBuf& out) {
    out.AssignC("");
    // Row -1 gives a phase without a node, so a title can be had for a kind that is not in the
    // graph.
    std::unique_ptr<Phase> p(PhaseFactory(kind, &scene, -1));
    if (p) p->GetKindName(out);
}

void GetPhaseTitle(QuaI& scene, int row, StrBuf& out) {
    out.AssignC("");
    std::unique_ptr<Phase> p(MakePhaseForNode(scene, row));
    if (p) p->GetKindName(out);
}

void GetPhaseDescription(QuaI& scene, int row, StrBuf& out) {
    out.AssignC("");
    std::unique_ptr<Phase> p(MakePhaseForNode(scene, row));
    if (p) p->GetDescription(out);
}

void GetPhaseName(QuaI& scene, int row, StrBuf& out) { scene.GetString(out, kPh, row, phaseattr::kName); }

void SetPhaseName(QuaI& scene, int row, const char* text) { scene.SetS(text, kPh, row, phaseattr::kName); }

int FindPhaseByName(QuaI& scene, const char* text) {
    StrBuf name;
    for (int n = 0; n < scene.Count(kPh); ++n) {
        GetPhaseName(scene, n, name);
        // Case is ignored and the lowest matching row wins. Null text is taken as empty and so
        // finds the first node without a name.
        if (EqualNoCase(name.CStr(), text ? text : "")) return n;
    }
    return -1;
}

void GetPhaseNote(QuaI& scene, int row, StrBuf& out) { scene.GetString(out, kPh, row, phaseattr::kNote); }

void SetPhaseNote(QuaI& scene, int row, const char* text) { scene.SetS(text, kPh, row, phaseattr::kNote); }

// A negative row gives 0, the id that stands for no node; SetRootPhase relies on this to clear the
// root.
int64_t GetPhaseId(QuaI& scene, int row) { return row < 0 ? 0 : IdAt(scene, row); }

int FindPhaseNodeById(QuaI& scene, int64_t id) {
    if (id == 0) return -1;
    const int row = scene.FindRowById(id, kPh, phaseattr::kId);
    // The row found is accepted only if it lies in the table and does hold the id; otherwise the
    // node counts as gone.
    return row >= 0 && row < scene.Count(kPh) && IdAt(scene, row) == id ? row : -1;
}

void GetPhasePos(QuaI& scene, int row, double* xy) { scene.GetPnt(xy, kPh, row, phaseattr::kPos); }
void SetPhasePos(QuaI& scene, int row, const double* xy) { scene.SetPnt(xy, kPh, row, phaseattr::kPos); }
void GetPhaseSize(QuaI& scene, int row, double* wh) { scene.GetPnt(wh, kPh, row, phaseattr::kSize); }
void SetPhaseSize(QuaI& scene, int row, const double* wh) { scene.SetPnt(wh, kPh, row, phaseattr::kSize); }
int GetPhaseColor(QuaI& scene, int row) { return scene.GetI(kPh, row, phaseattr::kColor); }
void SetPhaseColor(QuaI& scene, int row, int color) { scene.SetI(color, kPh, row, phaseattr::kColor); }

// Returns the lowest row whose box meets the given one, or -1. The row in except is skipped, so a
// node can be tested against the others without meeting itself.
int FindOverlappingPhase(QuaI& scene, const double* pos, const double* size, int except) {
    auto interval = [](double p, double s, double& lo, double& hi) {
        // A negative size is allowed: position 5 with size -2 covers 3 to 5.
        lo = std::min(std::min(p, p + s), 1e30);
        hi = std::max(std::max(p, p + s), -1e30);
    };
    double lo[2], hi[2];
    for (int k = 0; k < 2; ++k) interval(pos[k], size[k], lo[k], hi[k]);
    for (int n = 0; n < scene.Count(kPh); ++n) {
        if (n == except) continue;
        double p[2] = {}, s[2] = {};
        GetPhasePos(scene, n, p);
        GetPhaseSize(scene, n, s);
        bool meets = true;
        for (int k = 0; k < 2 && meets; ++k) {
            double l, h;
            interval(p[k], s[k], l, h);
            // Touching edges count as meeting: for 0 to 2 and 2 to 4, the larger low end is 2 and
            // the smaller high end is 2. Both axes have to meet.
            meets = std::max(l, lo[k]) <= std::min(h, hi[k]);
        }
        if (meets) return n;
    }
    return -1;
}

// ---- Inputs

int GetPhaseInputCount(QuaI& scene, int row) {
    if (row < 0 || scene.GetTypeAt(kPh, row, phaseattr::kInputs) != DT_NOD) return 0;
    return scene.Count(kPh, row, phaseattr::kInputs);
}

int64_t GetPhaseInputId(QuaI& scene, int row, int j) {
    // An input number out of range reads as 0, the same as an input with nothing connected.
    if (j < 0 || j >= GetPhaseInputCount(scene, row)) return 0;
    return scene.GetL(kPh, row, phaseattr::kInputs, j);
}

int GetPhaseInputNode(QuaI& scene, int row, int j) { return FindPhaseNodeById(scene, GetPhaseInputId(scene, row, j)); }

std::unique_ptr<Phase> InputPhase(QuaI& scene, int row, int j) {
    const int n = GetPhaseInputNode(scene, row, j);
    // An unconnected input, or one whose node is gone, yields a leaf, so the caller still has a
    // phase to read. Null remains possible for a node of an unknown kind.
    if (n < 0) return NewLeafPhase(&scene);
    return MakePhaseForNode(scene, n);
}

void GetPhaseInputLabel(QuaI& scene, int row, int j, StrBuf& out) {
    std::unique_ptr<Phase> p(MakePhaseForNode(scene, row));
    if (p) p->GetInputName(j, out);
}

// Makes the input table if the node has none. It does not look for loops, so a connection that
// closes one is accepted here and found by HasPhaseCycle.
void SetInput(QuaI& scene, int row, int j, int64_t id) {
    if (j < 0) return;
    SetUpToDate(scene, row, false);
    if (scene.GetTypeAt(kPh, row, phaseattr::kInputs) != DT_NOD) scene.NewNodeTab(kPh, row, phaseattr::kInputs);
    scene.SetL(id, kPh, row, phaseattr::kInputs, j);
}

void DeletePhaseInput(QuaI& scene, int row, int j) {
    if (j < 0 || j >= GetPhaseInputCount(scene, row)) return;
    SetUpToDate(scene, row, false);
    // Later inputs move down by one: removing input 1 of three turns input 2 into input 1. To
    // disconnect without renumbering, set the input to 0 with SetInput.
    scene.DeleteAt(1, kPh, row, phaseattr::kInputs, j);
}

bool HasPhaseInputId(QuaI& scene, int row, int64_t id) {
    for (int j = 0; j < GetPhaseInputCount(scene, row); ++j)
        if (GetPhaseInputId(scene, row, j) == id) return true;
    return false;
}

namespace {

// Node states of a depth-first walk: a node met again while on the path closes a loop; a node
// finished once is not walked again, so shared inputs cost nothing more.
enum : char { kNew = 0, kOnPath = 1, kDone = 2 };

// Follows the inputs depth first. If A reads B and B reads A, both are marked as on the path, and
// meeting A again returns true. The marks are not undone in that case, so state cannot be used for
// another walk afterwards.
bool CycleFrom(QuaI& scene, int row, std::vector<char>& state) {
    if (state[size_t(row)] == kOnPath) return true;
    if (state[size_t(row)] == kDone) return false;
    state[size_t(row)] = kOnPath;
    for (int j = 0; j < GetPhaseInputCount(scene, row); ++j) {
        const int in = GetPhaseInputNode(scene, row, j);
        if (in >= 0 && CycleFrom(scene, in, state)) return true;
    }
    // Reached only when no input leads back to the path, so later walks may skip this node.
    state[size_t(row)] = kDone;
    return false;
}

// A node on a loop is not up to date: its run could never finish.
bool UpToDateFrom(QuaI& scene, int row, std::vector<char>& state) {
    if (state[size_t(row)] == kDone) return true;
    if (state[size_t(row)] == kOnPath) return false;
    if (scene.GetI(kPh, row, phaseattr::kUpToDate) == 0) return false;
    state[size_t(row)] = kOnPath;
    for (int j = 0; j < GetPhaseInputCount(scene, row); ++j) {
        const int in = GetPhaseInputNode(scene, row, j);
        if (in >= 0 && !UpToDateFrom(scene, in, state)) return false;
    }
    state[size_t(row)] = kDone;
    return true;
}

}  // namespace

bool FeedsRoot(QuaI& scene, int row) {
    const int n = scene.Count(kPh);
    if (row < 0 || row >= n) return false;
    // The root is reached from the node along "is an input of" edges; each node is visited once.
    std::vector<char> seen(size_t(n), 0);
    std::vector<int> todo{row};
    // Nodes are marked when they are put on the list, not when they are taken off, so none is
    // listed twice and the walk ends even on a loop.
    seen[size_t(row)] = 1;
    while (!todo.empty()) {
        const int r = todo.back();
        todo.pop_back();
        // Tested before the node's readers are looked up, so the root itself counts as feeding the
        // root.
        if (IsRootPhase(scene, r)) return true;
        const int64_t id = IdAt(scene, r);
        for (int k = 0; k < n; ++k)
            if (!seen[size_t(k)] && HasPhaseInputId(scene, k, id)) {
                seen[size_t(k)] = 1;
                todo.push_back(k);
            }
    }
    return false;
}

bool HasPhaseCycle(QuaI& scene) {
    std::vector<char> state(size_t(scene.Count(kPh)), kNew);
    // Starts from every node, since a loop may be unconnected to the first one. The shared state
    // keeps finished parts from being walked again.
    for (int n = 0; n < scene.Count(kPh); ++n)
        if (CycleFrom(scene, n, state)) return true;
    return false;
}

// ---- Root, up-to-date state and results

int GetRootPhase(QuaI& scene) { return FindPhaseNodeById(scene, scene.GetL(kRec, sceneattr::kRootPhase)); }

void SetRootPhase(QuaI& scene, int row) { scene.SetL(GetPhaseId(scene, row), kRec, sceneattr::kRootPhase); }

bool IsRootPhase(QuaI& scene, int row) {
    const int64_t root = scene.GetL(kRec, sceneattr::kRootPhase);
    // The test for 0 keeps a scene without a root from matching any node.
    return row >= 0 && root != 0 && IdAt(scene, row) == root;
}

bool IsPhaseUpToDate(QuaI& scene, int row) {
    if (row < 0 || row >= scene.Count(kPh)) return false;
    std::vector<char> state(size_t(scene.Count(kPh)), kNew);
    return UpToDateFrom(scene, row, state);
}

void SetUpToDate(QuaI& scene, int row, bool on) {
    // Writes only on a real change, so clearing the flag again makes no further edit.
    if ((scene.GetI(kPh, row, phaseattr::kUpToDate) != 0) != on) scene.SetI(on ? 1 : 0, kPh, row, phaseattr::kUpToDate);
}

void ResetPhaseResults(QuaI& scene, int row) {
    std::unique_ptr<Phase> p(MakePhaseForNode(scene, row));
    if (p) p->ClearResults();
}

void ResetAllPhaseResults(QuaI& scene) {
    for (int n = 0; n < scene.Count(kPh); ++n) ResetPhaseResults(scene, n);
}

int UpgradeAllPhases(QuaI& scene) {
    int changed = 0;
    for (int n = 0; n < scene.Count(kPh); ++n) {
        std::unique_ptr<Phase> p(MakePhaseForNode(scene, n));
        // Counts the nodes whose parameters were changed by the upgrade, not the nodes visited.
        if (p && p->UpgradeParams()) ++changed;
    }
    return changed;
}

// ---- Selection

int SelectedPhaseCount(QuaI& scene) { return kSelectedList.Count(scene); }

// The order is that of the ids, not of the rows or of the selecting. An id whose node no longer
// exists gives -1, so callers have to expect it even for k below the count.
int SelectedPhase(QuaI& scene, int k) {
    if (k < 0 || k >= SelectedPhaseCount(scene)) return -1;
    return FindPhaseNodeById(scene, kSelectedList.Get(scene, k));
}

void ClearPhaseSelection(QuaI& scene) {
    const int n = SelectedPhaseCount(scene);
    // The count is also 0 when the list was never created, so the deletion runs only on an
    // existing list.
    if (n > 0) scene.DeleteAt(n, kRec, sceneattr::kSelectedPhases, 0);
}

bool IsPhaseSelected(QuaI& scene, int row) { return row >= 0 && kSelectedList.Has(scene, IdAt(scene, row)); }

void SetPhaseSelected(QuaI& scene, int row, bool on) {
    // Leaving early when nothing changes also guarantees that Insert is given an id the list does
    // not hold.
    if (row < 0 || IsPhaseSelected(scene, row) == on) return;
    if (on)
        kSelectedList.Insert(scene, IdAt(scene, row));
    else
        kSelectedList.Remove(scene, IdAt(scene, row));
}

// ---- Forgetting deleted entities

void ForgetShot(QuaI& scene, int s) { Forget(scene, kShotGroup, s, s >= 0 ? scene.Shots().GetShotId(s) : 0); }

// The id is read from the object's row, so this has to be called while that row still holds the
// object. The same goes for the shot, tracker and constraint versions; a negative index asks for
// the sweep of elements with key 0.
void ForgetObject(QuaI& scene, int o) { Forget(scene, kObjectGroup, o, o >= 0 ? scene.Objects().GetUid(o) : 0); }

void ForgetTracker(QuaI& scene, int t) {
    const int64_t id = t >= 0 ? scene.Trackers().GetUid(t) : 0;
    Forget(scene, kTrackerGroup, t, id);
    // The sweep has no single id to look for, so the lists of stored and selected trackers are
    // left alone.
    if (t < 0) return;
    for (int n = 0; n < scene.Count(kPh); ++n) {
        // These lists hold ids in ascending order and not one entry per tracker, so the tracker is
        // found by id, not by row.
        IdList{kPh, n, phaseattr::kStoredTrackers}.Remove(scene, id);
        IdList{kPh, n, phaseattr::kSelection}.Remove(scene, id);
    }
}

void ForgetAdvCns(QuaI& scene, int c) {
    Forget(scene, kCnsGroup, c, c >= 0 ? scene.GetL(tables::kConstraints, c, cnsattr::kId) : 0);
}

// ---- The kind catalogue

void BuildPhaseKindCatalogue(QuaI& scene) {
    std::vector<PhaseKindEntry>& entries = Catalogue();
    // Rebuilding empties the shared list first, so references to its entries do not outlast a
    // call.
    entries.clear();
    entries.reserve(PhaseKindLimit());
    for (int kind = 0; kind < PhaseKindLimit(); ++kind) {
        std::unique_ptr<Phase> p(PhaseFactory(kind, &scene, -1));
        // Kind 0 ends up here, as the factory gives null for anything below 1.
        if (!p) continue;
        PhaseKindEntry e;
        p->GetKindName(e.title);
        // A kind without a title is left out of the catalogue.
        if (e.title.Length() == 0) continue;
        p->GetCategory(e.category);
        e.kind = kind;
        entries.push_back(std::move(e));
    }
    // Sorts by category, then by title within it. The comparison goes by bytes, so capital letters
    // come before small ones, and entries equal in both stay in order of kind.
    std::stable_sort(entries.begin(), entries.end(), [](const PhaseKindEntry& a, const PhaseKindEntry& b) {
        const int c = std::strcmp(a.category.CStr(), b.category.CStr());
        return c != 0 ? c < 0 : std::strcmp(a.title.CStr(), b.title.CStr()) < 0;
    });
}

// Empty until BuildPhaseKindCatalogue has run.
const std::vector<PhaseKindEntry>& PhaseKindCatalogue() { return Catalogue(); }
