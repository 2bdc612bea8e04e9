#pragma once
// Brings preset sources read from older documents up to date. The built-in source carries a
// list of update instructions; each is a small preset naming one edit (its name without the
// "WFOP_" prefix), the documents it applies to and what it selects: presets by literal path
// or whole-text pattern, then children or values by index, name, type or pattern. What the
// updater cannot do goes to the log; nothing in it stops a library from loading.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/strbuf.h"
#include "settings/presetpattern.h"
#include "settings/presettree.h"

// "^" + pattern + "$": instruction patterns always match the whole text.
std::string AnchorPattern(const char* pattern);

// The template with "$1" ... "$<n+1>" replaced by the groups of a match with n groups (the
// one past the last by the empty text), each token in turn, then every "$0" by the whole
// match (empty when nothing matched). Inserted text is not scanned again for the same token.
void ExpandMatch(const PresetMatch& match, const char* templ, StrBuf& out);

// The last child of type "Update Instructions" of the store's built-in source (source 0), or
// null (also without a store).
WFPreset* UpdateInstructionList();
// The last child of type "Update Instructions" of builtin, or null.
WFPreset* UpdateInstructionList(const WFPreset* builtin);

// From source, the first child of exactly each name of path (split as preset paths are) in
// turn; the source itself for a path without names; null when a name is missing.
WFPreset* FindLiteralPreset(WFPreset* source, const char* path);

// One information line in the program log, without the status line:
// "Updater step <n> (<name>): <message>\n" with the instruction's position among its siblings
// counted from 1, or "Updater: <message>\n" without an instruction. Dropped without a log.
void UpdaterLog(const WFPreset* instruction, const char* message);

class PresetUpdater;

// Result codes of the operations. For a child or value selected at position i:
enum PresetOpResult : int {
    kOpNext = 0,            // go on with the next selected item
    kOpStop = 1,            // visit no more items of this selector
    kOpDelete = 3,          // delete k items at i, then go on with the item now at i
    kOpInsertedBefore = 4,  // k items were inserted at i before the selected one
    kOpInsertedAfter = 5,   // k items were inserted after the selected one
};

// An operation: the instruction, the preset P it acts on and the selected position i (-1 when
// nothing was selected); for results 3, 4 and 5 it stores the item count k in i.
using WFOPHandler = int (*)(PresetUpdater& updater, WFPreset* instruction, WFPreset* preset, int& i);

struct WFOPEntry {
    const char* name;
    WFOPHandler handler;
};

// The operations ("WFOP_RenamePreset" ... "WFOP_MoveValue"), then an entry of nulls.
constexpr int PresetUpdateOpCount() { return 21; }
extern const WFOPEntry WFOPTable[PresetUpdateOpCount() + 1];

// The state of one run of the instruction list over one source.
class PresetUpdater {
public:
    PresetUpdater();
    ~PresetUpdater();
    PresetUpdater(const PresetUpdater&) = delete;
    PresetUpdater& operator=(const PresetUpdater&) = delete;

    // Runs every applicable instruction of the store's list over source, in order. Answers
    // appliedCount, or -1 when there is no instruction list.
    int Run(WFPreset* source, int sourceIndex, double version);
    // The same with a given instruction list.
    int Run(WFPreset* instructionList, WFPreset* source, int sourceIndex, double version);

    // The text argument of a preset operation: "argument_literal", else "argument_pattern"
    // expanded with the global match (unchanged outside a pattern walk). False, after logging
    // "No preset argument", when the instruction has neither.
    bool PresetArgument(const WFPreset* instruction, StrBuf& out);
    // As PresetArgument, expanding with the latest child or value pattern match (unchanged
    // when there is none).
    bool ValueArgument(const WFPreset* instruction, StrBuf& out);
    // "global_destination", expanded with the global match during a pattern walk. False when
    // the instruction has none.
    bool Destination(const WFPreset* instruction, StrBuf& out) const;

    WFPreset* instructions = nullptr;  // not owned
    WFPreset* source = nullptr;        // not owned
    double fileVersion = 0.0;
    int32_t sourceIndex = 0;
    StrBuf originName;
    StrBuf platform;
    int32_t appliedCount = 0;
    std::unique_ptr<const PresetPattern> globalRegex;  // only while a pattern walk runs
    std::unique_ptr<PresetMatch> globalMatch;          // groups of the latest global match
    PresetPath path;                                   // names from the source to the visited preset
    PresetMatch localMatch;                            // groups of the latest child or value pattern test

private:
    void Execute(WFPreset* instruction);
    int WalkPattern(WFPreset* instruction, WFPreset* node);
    int ApplyToPreset(WFPreset* instruction, WFPreset* preset);
    bool CheckConditions(const WFPreset* instruction, const WFPreset* preset);
    int Dispatch(WFPreset* instruction, WFPreset* preset, int& i);
    void ApplyToOne(WFPreset* instruction, WFPreset* preset, int at, bool children);
    template <class Selects>
    void ApplyToEach(WFPreset* instruction, WFPreset* preset, bool children, Selects selects);
    void RemoveTarget(WFPreset* instruction, WFPreset* target);
    void EndPatternWalk();
};
