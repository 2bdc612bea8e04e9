#pragma once
// Operations on phase nodes (rows of the phase table) and on the graph their input connections
// make. Every change goes through the scene's setters, so it is undoable and saved with the
// scene. A row that does not exist is the caller's error except where -1 is answered for.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/strbuf.h"
#include "scene/phase.h"

class QuaI;

int PhaseNodeCount(QuaI& scene);
// Appends a deep copy of the node with a new numbered name and a new id; neither selected nor
// the root. -1 for a row that does not exist.
int DuplicatePhaseNode(QuaI& scene, int row);
// Removes the node and every reference to it: the root, the selection and the inputs of other
// nodes (which go out of date).
void DeletePhaseNode(QuaI& scene, int row);
// The phase of the node's kind with its input chain; null for a row that does not exist or an
// unknown kind.
std::unique_ptr<Phase> MakePhaseForNode(QuaI& scene, int row);
// The same without the chain above the node (input 0 reads through a leaf): for callers that
// read only the node's own title, parameters and stored trackers.
std::unique_ptr<Phase> MakeOwnNodePhase(QuaI& scene, int row);
int GetPhaseKind(QuaI& scene, int row);
// The title of a phase of the kind made without a node; "" for an unknown kind.
void GetKindTitle(QuaI& scene, int kind, StrBuf& out);
// The node's phase's title and description; "" when no phase can be made.
void GetPhaseTitle(QuaI& scene, int row, StrBuf& out);
void GetPhaseDescription(QuaI& scene, int row, StrBuf& out);
void GetPhaseName(QuaI& scene, int row, StrBuf& out);
void SetPhaseName(QuaI& scene, int row, const char* text);
// The first node whose name equals the text, ignoring ASCII case; -1 if none.
int FindPhaseByName(QuaI& scene, const char* text);
void GetPhaseNote(QuaI& scene, int row, StrBuf& out);
void SetPhaseNote(QuaI& scene, int row, const char* text);
// 0 for a negative row.
int64_t GetPhaseId(QuaI& scene, int row);
// Binary search over the ids (rows are appended with rising ids); -1 if none, also for 0.
int FindPhaseNodeById(QuaI& scene, int64_t id);
void GetPhasePos(QuaI& scene, int row, double* xy);
void SetPhasePos(QuaI& scene, int row, const double* xy);
void GetPhaseSize(QuaI& scene, int row, double* wh);
void SetPhaseSize(QuaI& scene, int row, const double* wh);
int GetPhaseColor(QuaI& scene, int row);
void SetPhaseColor(QuaI& scene, int row, int color);
// The first node other than `except` whose rectangle meets the given one (negative sizes
// allowed; touching edges meet); -1 if none.
int FindOverlappingPhase(QuaI& scene, const double* pos, const double* size, int except);

// ---- Inputs
int GetPhaseInputCount(QuaI& scene, int row);
int64_t GetPhaseInputId(QuaI& scene, int row, int j);
// The node on input j; -1 when unconnected or gone.
int GetPhaseInputNode(QuaI& scene, int row, int j);
// The phase for the node on input j: a leaf when input j is unconnected or names no node; null
// when that node's kind is unknown.
std::unique_ptr<Phase> InputPhase(QuaI& scene, int row, int j);
// The node's phase's label for input j; out unchanged when no phase can be made.
void GetPhaseInputLabel(QuaI& scene, int row, int j, StrBuf& out);
// Marks the node out of date, then stores the id on input j (0 disconnects).
void SetInput(QuaI& scene, int row, int j, int64_t id);
// Marks the node out of date, then removes input j (later inputs move down).
void DeletePhaseInput(QuaI& scene, int row, int j);
bool HasPhaseInputId(QuaI& scene, int row, int64_t id);
// The node is the root, or feeds a node that feeds the root. A node met twice on one path (a
// loop) adds nothing.
bool FeedsRoot(QuaI& scene, int row);
// Some node reaches itself through input connections.
bool HasPhaseCycle(QuaI& scene);

// ---- Root, up-to-date state and results
int GetRootPhase(QuaI& scene);
// 0 (no root) for a negative row.
void SetRootPhase(QuaI& scene, int row);
bool IsRootPhase(QuaI& scene, int row);
// The flag is set and every connected input node is up to date; a loop counts as not.
bool IsPhaseUpToDate(QuaI& scene, int row);
// Writes only a change of the truth value, so an unchanged flag records no undo.
void SetUpToDate(QuaI& scene, int row, bool on);
void ResetPhaseResults(QuaI& scene, int row);
void ResetAllPhaseResults(QuaI& scene);
// Every node's phase runs UpgradeParams; how many changed.
int UpgradeAllPhases(QuaI& scene);

// ---- Selection (ids in ascending order)
int SelectedPhaseCount(QuaI& scene);
int SelectedPhase(QuaI& scene, int k);
void ClearPhaseSelection(QuaI& scene);
bool IsPhaseSelected(QuaI& scene, int row);
void SetPhaseSelected(QuaI& scene, int row, bool on);

// ---- Keeping every node's result lists in step when the scene is about to delete row s, o, t
// or c of its table. With a negative row, elements whose key id is 0 are dropped instead.
void ForgetShot(QuaI& scene, int s);
void ForgetObject(QuaI& scene, int o);
void ForgetTracker(QuaI& scene, int t);
// The deletion notices of the scene master reach the phases under these names.
inline void PhaseShotDeleted(QuaI& scene, int s) { ForgetShot(scene, s); }
inline void PhaseObjectDeleted(QuaI& scene, int o) { ForgetObject(scene, o); }
inline void PhaseTrackerDeleted(QuaI& scene, int t) { ForgetTracker(scene, t); }
void ForgetAdvCns(QuaI& scene, int c);

// ---- The catalogue of kinds offered to the user, sorted by category, then title, byte-wise
struct PhaseKindEntry {
    StrBuf title;
    StrBuf category;
    int kind = 0;
};
void BuildPhaseKindCatalogue(QuaI& scene);
const std::vector<PhaseKindEntry>& PhaseKindCatalogue();
