/*
 * Upgrades a preset tree by running a list of instruction presets over it. Run picks the
 * instructions that fit the tree's version, origin and platform, and Execute finds the target
 * presets by a literal path or a pattern walk. ApplyToPreset then checks the conditions and
 * selects children, values or the preset itself, and Dispatch finds the handler in WFOPTable by
 * the instruction's name. A handler answers with a kOp code and may reuse its index argument for a
 * count; the calling loops need that pair to keep their positions. globalMatch and localMatch
 * carry captured groups to the handlers, so they must be filled before dispatch and cleared
 * between instructions.
 */
#include "settings/presetupdate.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "settings/log.h"
#include "settings/presetfile.h"
#include "settings/presetlibrary.h"
#include "settings/presetstore.h"

namespace {

// Thrown by our own compiles so that the pattern can be named when the instruction is skipped.
class BadPattern : public std::runtime_error {
public:
    // A null pattern is kept as an empty string, because std::string can't be built from a null
    // pointer.
    explicit BadPattern(const char* pattern) : std::runtime_error("bad pattern"), pattern(pattern ? pattern : "") {}
    std::string pattern;
};

// Turns the null that CompileAnchored gives for an unusable pattern into an exception. Callers can
// then use the result unchecked, and a failure deep in a walk goes straight to the catch in Run.
std::unique_ptr<const PresetPattern> Compile(const char* pattern) {
    std::unique_ptr<const PresetPattern> regex = CompileAnchored(pattern);
    if (!regex) throw BadPattern(pattern);
    return regex;
}

// The attribute has the compiler check the arguments against the format: parameter 2 is the format
// string and the checked arguments start at 3. It sits on a separate declaration because GCC
// doesn't accept it after the parameter list of a definition.
void LogFormat(const WFPreset* instruction, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogFormat(const WFPreset* instruction, const char* format, ...) {
    StrBuf message;
    va_list args;
    va_start(args, format);
    message.FormatAt(0, format, args);
    va_end(args);
    UpdaterLog(instruction, message.CStr());
}

// ---- Instruction keys: the first value of a name counts.

bool KeyText(const WFPreset* instruction, const char* key, StrBuf& out) {
    // A missing key answers false and leaves out untouched. A key whose value has no text answers
    // true with an empty string, so it still counts as present.
    const WFPValue* value = instruction->FindValuePtr(key);
    if (!value) return false;
    const char* text = value->Text();
    out.AssignC(text ? text : "");
    return true;
}

// Leaves out as it was when the key is missing, so the caller can put a default there first, as
// ArgumentCount does with 1.
bool KeyInt(const WFPreset* instruction, const char* key, int& out) {
    const WFPValue* value = instruction->FindValuePtr(key);
    if (!value) return false;
    out = value->AsInt();
    return true;
}

int ArgumentCount(const WFPreset* instruction) {
    int count = 1;
    KeyInt(instruction, "argument_count", count);
    return count;
}

// Answers an empty string instead of null, so the result can go directly to Compile or
// ExpandMatch.
const char* TextOf(const WFPValue* value) {
    const char* text = value ? value->Text() : nullptr;
    return text ? text : "";
}

// ---- Item counts and deletions of a preset's children or values

int ItemCount(const WFPreset* preset, bool children) { return children ? preset->ChildCount() : preset->ValueCount(); }

// Deletes up to k items at at (only those that exist); answers how many went.
int DeleteItems(WFPreset* preset, int at, int k, bool children) {
    // With 5 items, at 3 and k 4, two items are available and n becomes 2. A negative k, or an at
    // past the end, gives 0.
    int available = ItemCount(preset, children) - at;
    int n = std::clamp(k, 0, std::max(available, 0));
    // The index stays at at, because each deletion moves the next item down into that slot.
    for (int j = 0; j < n; ++j) {
        if (children)
            preset->RemoveChild(at);
        else
            preset->DeleteValue(at);
    }
    return n;
}

// Copies of items at..at+k-1 that exist, made before anything is added, so that a destination
// equal to the preset does not feed its own copies back in.
std::vector<WFPreset*> CopyChildrenAt(const WFPreset* preset, int at, int k) {
    std::vector<WFPreset*> copies;
    for (int j = 0; j < k && at + j < preset->ChildCount(); ++j)
        copies.push_back(WFPreset::Copy(preset->Child(at + j), 1));
    return copies;
}

std::vector<WFPValue*> CopyValuesAt(const WFPreset* preset, int at, int k) {
    std::vector<WFPValue*> copies;
    for (int j = 0; j < k && at + j < preset->ValueCount(); ++j)
        copies.push_back(WFPValue::Copy(preset->Value(at + j)));
    return copies;
}

// The value arguments: the values of the instruction's first child.
const WFPreset* ValueArguments(const WFPreset* instruction) { return instruction->Child(0); }

// ---- The operations

int OpRenamePreset(PresetUpdater& u, WFPreset* ins, WFPreset* p, int&) {
    // Counted before the argument is looked up, so a run that finds no argument and changes
    // nothing still raises appliedCount. Most handlers below count the same way.
    ++u.appliedCount;
    StrBuf text;
    if (u.PresetArgument(ins, text)) p->SetName(text.CStr());
    return kOpNext;
}

int OpChangePresetType(PresetUpdater& u, WFPreset* ins, WFPreset* p, int&) {
    ++u.appliedCount;
    StrBuf text;
    if (u.PresetArgument(ins, text)) p->SetType(text.CStr());
    return kOpNext;
}

int OpSetDescription(PresetUpdater& u, WFPreset* ins, WFPreset* p, int&) {
    ++u.appliedCount;
    StrBuf text;
    if (u.PresetArgument(ins, text)) p->SetDescription(text.CStr());
    return kOpNext;
}

// Inserting needs a selected child to insert next to.
int InsertPresets(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i, bool after) {
    ++u.appliedCount;
    // i is -1 when the instruction has no selection key and was dispatched on the preset itself.
    if (i < 0 || i >= p->ChildCount()) {
        LogFormat(ins, "No selected child for %s", after ? "InsertPresetsAfter" : "InsertPresetsBefore");
        return kOpNext;
    }
    int first = after ? i + 1 : i;
    int n = ins->ChildCount();
    // With i 2 and three presets to insert, "before" puts the copies at 2, 3 and 4 and pushes the
    // selected child to 5, while "after" puts them at 3, 4 and 5. Copies are used because the
    // instruction may run again on another preset and needs its own children intact.
    for (int j = 0; j < n; ++j) p->AddChild(WFPreset::Copy(ins->Child(j), 1), first + j);
    // From here on i is the number inserted, which ApplyToEach needs to step over the new
    // children.
    i = n;
    return after ? kOpInsertedAfter : kOpInsertedBefore;
}

int OpInsertPresetsBefore(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i) {
    return InsertPresets(u, ins, p, i, false);
}

int OpInsertPresetsAfter(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i) {
    return InsertPresets(u, ins, p, i, true);
}

int OpReplacePresets(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i) {
    ++u.appliedCount;
    if (i < 0) return kOpNext;
    // Stops at the shorter side: with 5 children, i 3 and three replacements, children 3 and 4 are
    // replaced and the third replacement is left out. The child count doesn't grow, so the
    // caller's position stays right.
    for (int j = 0; j < ins->ChildCount() && i + j < p->ChildCount(); ++j)
        p->ReplaceChild(i + j, WFPreset::Copy(ins->Child(j), 1));
    return kOpNext;
}

int OpAppendPresets(PresetUpdater& u, WFPreset* ins, WFPreset* p, int&) {
    ++u.appliedCount;
    for (int j = 0; j < ins->ChildCount(); ++j) p->AddChild(WFPreset::Copy(ins->Child(j), 1), -1);
    return kOpNext;
}

int OpDeletePresets(PresetUpdater& u, WFPreset* ins, WFPreset*, int& i) {
    ++u.appliedCount;
    // Deletes nothing here: the caller removes this many items from the selected position and
    // corrects its own loop. When no item was selected the count is ignored and the whole preset
    // goes, through WalkPattern or RemoveTarget.
    i = ArgumentCount(ins);
    return kOpDelete;
}

// The destination of a copy or move, with its messages; null when there is none.
WFPreset* FindDestination(PresetUpdater& u, const WFPreset* ins) {
    StrBuf where;
    if (!u.Destination(ins, where)) {
        UpdaterLog(ins, "No destination specification");
        return nullptr;
    }
    // The destination path starts at the source node, not at the preset being worked on.
    WFPreset* d = FindLiteralPreset(u.source, where.CStr());
    if (!d) LogFormat(ins, "No destination %s", where.CStr());
    return d;
}

int CopyOrMovePreset(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i, bool move) {
    if (i < 0 || i >= p->ChildCount()) {
        UpdaterLog(ins, "No child specification for CopyPreset");
        return kOpNext;
    }
    WFPreset* d = FindDestination(u, ins);
    if (!d) return kOpNext;
    ++u.appliedCount;
    // Holds fewer copies than argument_count when the children run out, so m below, and not the
    // argument, says how many originals a move may delete.
    std::vector<WFPreset*> copies = CopyChildrenAt(p, i, ArgumentCount(ins));
    for (WFPreset* copy : copies) d->AddChild(copy, -1);
    int m = int(copies.size());
    // The copies landed in the list the caller is walking, so the move is finished here and
    // kOpStop ends that walk. Moving one child from 0 in A B C gives A B C A and then B C A.
    if (d == p) {
        if (move) DeleteItems(p, i, m, true);
        return kOpStop;
    }
    if (!move) return kOpNext;
    // The originals are still in place; the caller deletes m of them, starting at the selected
    // child.
    i = m;
    return kOpDelete;
}

int OpCopyPreset(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i) { return CopyOrMovePreset(u, ins, p, i, false); }
int OpMovePreset(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i) { return CopyOrMovePreset(u, ins, p, i, true); }

int OpRenameValue(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i) {
    ++u.appliedCount;
    // Depends on Value() giving null for -1, the index passed when no value was selected.
    const WFPValue* value = p->Value(i);
    if (!value) return kOpNext;
    StrBuf text;
    // The value is swapped for a renamed copy rather than changed in place. The copy is built
    // before ReplaceValue runs, while the old value is still there to read.
    if (u.ValueArgument(ins, text)) p->ReplaceValue(i, WFPValue::CopyRenamed(text.CStr(), value));
    return kOpNext;
}

int OpSetTooltip(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i) {
    ++u.appliedCount;
    WFPValue* value = p->Value(i);
    if (!value) return kOpNext;
    StrBuf text;
    if (u.ValueArgument(ins, text)) value->SetTooltip(text.CStr());
    return kOpNext;
}

int InsertValues(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i, bool after) {
    ++u.appliedCount;
    if (!p->Value(i)) return kOpNext;
    const WFPreset* args = ValueArguments(ins);
    // An instruction without a child supplies no values: n is 0, nothing is inserted, and the
    // caller just moves on to the next item.
    int n = args ? args->ValueCount() : 0;
    int first = after ? i + 1 : i;
    for (int j = 0; j < n; ++j) p->InsertValue(first + j, WFPValue::Copy(args->Value(j)));
    // Reports the number inserted, as InsertPresets does, so that the new values are not visited
    // themselves.
    i = n;
    return after ? kOpInsertedAfter : kOpInsertedBefore;
}

int OpInsertValuesBefore(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i) {
    return InsertValues(u, ins, p, i, false);
}

int OpInsertValuesAfter(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i) {
    return InsertValues(u, ins, p, i, true);
}

int OpReplaceValues(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i) {
    ++u.appliedCount;
    if (!p->Value(i)) return kOpNext;
    // Overwrites from i onwards and stops when either the arguments or the preset's values run
    // out; surplus arguments are not appended.
    if (const WFPreset* args = ValueArguments(ins))
        for (int j = 0; j < args->ValueCount() && i + j < p->ValueCount(); ++j)
            p->ReplaceValue(i + j, WFPValue::Copy(args->Value(j)));
    return kOpNext;
}

int OpAppendValues(PresetUpdater& u, WFPreset* ins, WFPreset* p, int&) {
    ++u.appliedCount;
    if (const WFPreset* args = ValueArguments(ins))
        for (int j = 0; j < args->ValueCount(); ++j) p->AddValue(WFPValue::Copy(args->Value(j)));
    return kOpNext;
}

int OpDeleteValue(PresetUpdater& u, WFPreset* ins, WFPreset*, int& i) {
    ++u.appliedCount;
    // Works as in OpDeletePresets: the caller does the deleting, with this as the count.
    i = ArgumentCount(ins);
    return kOpDelete;
}

int OpModifyValues(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i) {
    const WFPValue* value = p->Value(i);
    if (!value) return kOpNext;
    const WFPreset* args = ValueArguments(ins);
    int n = args ? args->ValueCount() : 0;
    // The arguments are read as pairs of old value and new value, so an odd count leaves one
    // without its partner and the instruction is refused before it changes anything.
    if (n % 2 != 0) {
        UpdaterLog(ins, "ModifyValues should have an even number of arguments");
        return kOpNext;
    }
    for (int j = 0; j < n; j += 2) {
        // Only a pair whose first half equals the current value applies, and only then does
        // appliedCount go up.
        if (!WFPValue::Equals(args->Value(j), value)) continue;
        ++u.appliedCount;
        // The new value comes from the second half of the pair but keeps the name of the value it
        // replaces.
        p->ReplaceValue(i, WFPValue::CopyRenamed(value->Name(), args->Value(j + 1)));
        // Ends after the first hit, since value has just been replaced and must not be read again.
        // It also keeps pairs from chaining: with 1 to 2 and 2 to 3, a value of 1 becomes 2, not
        // 3.
        break;
    }
    return kOpNext;
}

int OpModifyStrValues(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i) {
    const WFPValue* value = p->Value(i);
    if (!value) return kOpNext;
    const WFPreset* args = ValueArguments(ins);
    int n = args ? args->ValueCount() : 0;
    if (n % 2 != 0) {
        UpdaterLog(ins, "ModifyStrValues should have an even number of arguments");
        return kOpNext;
    }
    // Patterns are matched against text, so values of other types are left alone without a
    // message.
    if (!IsTextType(value->Type())) return kOpNext;
    // Every pattern is compiled before any is tried, so that a bad one skips the instruction
    // before it has changed anything.
    std::vector<std::unique_ptr<const PresetPattern>> patterns;
    for (int j = 0; j < n; j += 2) patterns.push_back(Compile(TextOf(args->Value(j))));
    PresetMatch match;
    for (int j = 0; j < n; j += 2) {
        // Patterns were stored one for each pair, so the pair at j 4 uses pattern 2.
        if (!MatchAnchored(*patterns[size_t(j / 2)], value->Text(), &match)) continue;
        ++u.appliedCount;
        StrBuf text;
        ExpandMatch(match, TextOf(args->Value(j + 1)), text);
        // The result is stored as WFPT_STR, whichever text type the old value had.
        p->ReplaceValue(i, WFPValue::FromText(value->Name(), text.CStr(), WFPT_STR));
        break;
    }
    return kOpNext;
}

int CopyOrMoveValue(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i, bool move) {
    if (!p->Value(i)) {
        UpdaterLog(ins, move ? "No value specification for MoveValue" : "No value specification for CopyValue");
        return kOpNext;
    }
    WFPreset* d = FindDestination(u, ins);
    if (!d) return kOpNext;
    ++u.appliedCount;
    // Copied in full before the first AddValue, so a destination equal to p can't change the range
    // while it is being read.
    std::vector<WFPValue*> copies = CopyValuesAt(p, i, ArgumentCount(ins));
    for (WFPValue* copy : copies) d->AddValue(copy);
    int m = int(copies.size());
    // Same handling as in CopyOrMovePreset: within one preset the originals are deleted here and
    // the caller's walk stops, otherwise a move leaves the deletion to the caller.
    if (d == p) {
        if (move) DeleteItems(p, i, m, false);
        return kOpStop;
    }
    if (!move) return kOpNext;
    i = m;
    return kOpDelete;
}

int OpCopyValue(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i) { return CopyOrMoveValue(u, ins, p, i, false); }
int OpMoveValue(PresetUpdater& u, WFPreset* ins, WFPreset* p, int& i) { return CopyOrMoveValue(u, ins, p, i, true); }

}  // namespace

// Dispatch compares these names with "WFOP_" plus the instruction's name, so the spelling is part
// of the instruction format. The null entry ends that search and must stay last; the extra slot in
// the array size is for it.
const WFOPEntry WFOPTable[PresetUpdateOpCount() + 1] = {
    {"WFOP_RenamePreset", OpRenamePreset},
    {"WFOP_ChangePresetType", OpChangePresetType},
    {"WFOP_InsertPresetsBefore", OpInsertPresetsBefore},
    {"WFOP_InsertPresetsAfter", OpInsertPresetsAfter},
    {"WFOP_ReplacePresets", OpReplacePresets},
    {"WFOP_AppendPresets", OpAppendPresets},
    {"WFOP_DeletePresets", OpDeletePresets},
    {"WFOP_SetDescription", OpSetDescription},
    {"WFOP_CopyPreset", OpCopyPreset},
    {"WFOP_MovePreset", OpMovePreset},
    {"WFOP_RenameValue", OpRenameValue},
    {"WFOP_SetTooltip", OpSetTooltip},
    {"WFOP_InsertValuesBefore", OpInsertValuesBefore},
    {"WFOP_InsertValuesAfter", OpInsertValuesAfter},
    {"WFOP_ReplaceValues", OpReplaceValues},
    {"WFOP_AppendValues", OpAppendValues},
    {"WFOP_DeleteValue", OpDeleteValue},
    {"WFOP_ModifyValues", OpModifyValues},
    {"WFOP_ModifyStrValues", OpModifyStrValues},
    {"WFOP_CopyValue", OpCopyValue},
    {"WFOP_MoveValue", OpMoveValue},
    {nullptr, nullptr},
};

// ---- Patterns and matches

std::string AnchorPattern(const char* pattern) {
    // Ties the pattern to both ends, so a plain "Foo" becomes "^Foo$" and matches Foo but not
    // Foobar. A null pattern becomes "^$", which matches empty text.
    std::string anchored = "^";
    anchored += pattern ? pattern : "";
    anchored += "$";
    return anchored;
}

namespace {

// Replaces every occurrence of token, resuming after each inserted text.
void ReplaceToken(std::string& text, const std::string& token, const std::string& with) {
    size_t at = 0;
    while ((at = text.find(token, at)) != std::string::npos) {
        text.replace(at, token.size(), with);
        // Skipping the inserted text keeps the loop finite when with contains the token itself,
        // for example "$1" replaced by "a$1".
        at += with.size();
    }
}

}  // namespace

void ExpandMatch(const PresetMatch& match, const char* templ, StrBuf& out) {
    std::string text = templ ? templ : "";
    // Element 0 is the whole match, so three elements mean two groups. An empty list also gives 0
    // and avoids the wrap-around of 0 - 1 in size_t.
    size_t groups = match.groups.empty() ? 0 : match.groups.size() - 1;
    // Goes one past the last group and replaces that token with nothing. With groups "a" and "b",
    // the template "$2-$1$3" becomes "b-a", while a "$4" would stay as written.
    for (size_t k = 1; k <= groups + 1; ++k) {
        static const std::string kEmpty;
        ReplaceToken(text, "$" + std::to_string(k), k <= groups ? match.groups[k] : kEmpty);
    }
    // The whole match goes in last, so any "$1" in its text isn't taken for a group token.
    ReplaceToken(text, "$0", match.groups.empty() ? std::string() : match.groups[0]);
    out.AssignN(text.data(), int(text.size()));
}

// ---- Lookups and the log

WFPreset* UpdateInstructionList(const WFPreset* builtin) {
    return builtin ? builtin->LastChildOfType("Update Instructions") : nullptr;
}

WFPreset* UpdateInstructionList() {
    WFPresetStore* store = PresetStore();
    // The instructions are taken from source 0 of the store, whichever source is being upgraded.
    return store ? UpdateInstructionList(store->Source(0)) : nullptr;
}

WFPreset* FindLiteralPreset(WFPreset* source, const char* path) {
    PresetPath names;
    SplitPresetPath(path ? path : "", names);
    WFPreset* node = source;
    for (const StrBuf& name : names.names) {
        if (!node) break;
        // Relies on Child() giving null for the index of a name that wasn't found; the check above
        // then ends the walk and the caller gets null. With no names in the path the result is
        // source itself.
        node = node->Child(node->FindChildByName(name.CStr()));
    }
    return node;
}

void UpdaterLog(const WFPreset* instruction, const char* message) {
    Loggia* log = GetLoggiaUnchecked();
    // Without a log the message is dropped, so the updater can run before or without one.
    if (!log) return;
    StrBuf line;
    if (instruction) {
        const WFPreset* list = instruction->Parent();
        // Steps are counted from 1 by position in the instruction list. An instruction without a
        // parent is reported as step 1.
        int step = list ? list->IndexOfChild(instruction) + 1 : 1;
        line.Format("Updater step %d (%s): %s\n", step, instruction->Name(), message ? message : "");
    } else {
        line.Format("Updater: %s\n", message ? message : "");
    }
    log->LogQuiet(line.CStr());
}

// ---- The updater

PresetUpdater::PresetUpdater() { platform.AssignC("Windows"); }

PresetUpdater::~PresetUpdater() = default;

// Uses the built-in instruction list, and answers -1 when there is none, which sets that case
// apart from a run that applied nothing.
int PresetUpdater::Run(WFPreset* source, int sourceIndex, double version) {
    WFPreset* list = UpdateInstructionList();
    if (!list) return -1;
    return Run(list, source, sourceIndex, version);
}

int PresetUpdater::Run(WFPreset* instructionList, WFPreset* source, int sourceIndex, double version) {
    if (!instructionList) return -1;
    instructions = instructionList;
    this->source = source;
    fileVersion = version;
    this->sourceIndex = sourceIndex;
    // Kept as a name because the "sources" key and the log messages refer to sources by name, not
    // by number.
    originName.AssignC(PresetOriginName(sourceIndex));
    if (!source) return appliedCount;
    for (int n = 0; n < instructions->ChildCount(); ++n) {
        WFPreset* instruction = instructions->Child(n);
        const WFPValue* before = instruction->FindValuePtr("versionsBefore");
        if (!before) {
            UpdaterLog(nullptr, "Upgrade instruction with no version");
            continue;
        }
        double last = before->Number();
        // An instruction runs for files up to and including its versionsBefore number. For a file
        // at version 4, one marked 3 is skipped and one marked 4 runs, provided that 4 is below
        // kPresetVersion.
        if (!(version <= last && last < kPresetVersion)) continue;
        StrBuf text;
        // A missing or empty "sources" key lets the instruction run for any source. Otherwise the
        // origin name has to occur somewhere in the text, which is a plain, case-sensitive
        // substring search; "platforms" below works alike.
        if (KeyText(instruction, "sources", text) && text.Length() > 0 && !std::strstr(text.CStr(), originName.CStr()))
            continue;
        if (KeyText(instruction, "platforms", text) && text.Length() > 0 && !std::strstr(text.CStr(), platform.CStr()))
            continue;
        try {
            Execute(instruction);
        } catch (const BadPattern& bad) {
            // The exception may have left a walk half way, with names still on path and
            // globalMatch set. Without this the next literal instruction would expand its
            // arguments from the old match.
            EndPatternWalk();
            LogFormat(instruction, "Bad pattern %s", bad.pattern.c_str());
        }
    }
    // appliedCount isn't reset at the start of a run, so a second run on the same updater answers
    // the running total.
    return appliedCount;
}

void PresetUpdater::EndPatternWalk() {
    globalRegex.reset();
    globalMatch.reset();
    path.names.clear();
    localMatch.Clear();
}

void PresetUpdater::Execute(WFPreset* instruction) {
    // Drops the groups of the previous instruction, so ValueArgument can't expand a template with
    // them.
    localMatch.Clear();
    StrBuf text;
    if (KeyText(instruction, "global_literal", text)) {
        WFPreset* target = FindLiteralPreset(source, text.CStr());
        if (!target) {
            LogFormat(instruction, "Couldn't find literal preset (/%s)%s", originName.CStr(), text.CStr());
            return;
        }
        // The handler can't remove the preset it was given, so a kOpDelete that comes back is
        // carried out here. The literal path also takes precedence over global_pattern when both
        // keys are present.
        if (ApplyToPreset(instruction, target) == kOpDelete) RemoveTarget(instruction, target);
        return;
    }
    if (KeyText(instruction, "global_pattern", text)) {
        globalRegex = Compile(text.CStr());
        globalMatch = std::make_unique<PresetMatch>();
        path.names.clear();
        int result = WalkPattern(instruction, source);
        // The match state has to last for the whole walk, because handlers expand their arguments
        // from it, and must be gone before the next instruction.
        EndPatternWalk();
        // The walk removes deleted presets from their parents, but the source is its starting
        // node, so its own deletion is left to this call.
        if (result == kOpDelete) RemoveTarget(instruction, source);
        return;
    }
    // Nothing to act on: neither a literal path nor a pattern.
    UpdaterLog(instruction, "No target preset");
}

void PresetUpdater::RemoveTarget(WFPreset* instruction, WFPreset* target) {
    if (target == source) {
        // The source node stays in the store, where its position is its number: it loses its
        // presets instead.
        source->RemoveAllChildren();
        return;
    }
    if (WFPreset* parent = target->Parent())
        parent->RemoveChildPtr(target);
    else
        UpdaterLog(instruction, "Preset has no parent?");
}

int PresetUpdater::WalkPattern(WFPreset* instruction, WFPreset* node) {
    // Leaves a node of this name and everything below it out of the walk, so pattern instructions
    // don't edit a list of instructions.
    if (std::strcmp(node->Name(), "Update Instructions") == 0) return kOpNext;
    // Children added behind the last one while the walk runs are not visited.
    int end = node->ChildCount();
    for (int i = 0; i < end && i < node->ChildCount();) {
        WFPreset* child = node->Child(i);
        // path holds the names from below the source down to the current node, and is popped after
        // the recursion so that siblings start from the same prefix. The source itself is matched
        // with no names.
        path.names.emplace_back(child->Name(), int(std::strlen(child->Name())));
        int result = WalkPattern(instruction, child);
        path.names.pop_back();
        if (result == kOpDelete) {
            // The walk below a child only adds behind the last child here, so it is still at i.
            node->RemoveChild(i);
            --end;
            continue;
        }
        // Ends the visits to the remaining children; the node itself is still matched below.
        if (result == kOpStop) break;
        ++i;
    }
    StrBuf text;
    JoinPresetPath(path, text);
    // Children come before their parent, so a handler that edits or deletes this node does so once
    // the walk below it is over. The match fills globalMatch just before the handlers read it.
    if (MatchAnchored(*globalRegex, text.CStr(), globalMatch.get())) return ApplyToPreset(instruction, node);
    return kOpNext;
}

bool PresetUpdater::CheckConditions(const WFPreset* instruction, const WFPreset* preset) {
    // Goes through all values rather than using KeyText, so a condition may appear several times,
    // and each one has to hold.
    for (int v = 0; v < instruction->ValueCount(); ++v) {
        const WFPValue* condition = instruction->Value(v);
        const char* key = condition->Name();
        bool isType = std::strcmp(key, "is_type") == 0;
        bool hasChild = std::strcmp(key, "has_child") == 0;
        bool noChild = std::strcmp(key, "no_child") == 0;
        bool hasValue = std::strcmp(key, "has_value") == 0;
        bool noValue = std::strcmp(key, "no_value") == 0;
        if (!(isType || hasChild || noChild || hasValue || noValue)) continue;
        std::unique_ptr<const PresetPattern> regex = Compile(TextOf(condition));
        if (isType) {
            if (!MatchAnchored(*regex, preset->Type(), nullptr)) return false;
            continue;
        }
        bool children = hasChild || noChild;
        bool found = false;
        for (int j = 0; j < ItemCount(preset, children) && !found; ++j)
            found = MatchAnchored(*regex, children ? preset->Child(j)->Name() : preset->Value(j)->Name(), nullptr);
        // The right side is the wanted outcome: true for has_child and has_value, false for
        // no_child and no_value. For no_child, one matching name makes found true, and the preset
        // is rejected.
        if (found != (hasChild || hasValue)) return false;
    }
    return true;
}

int PresetUpdater::Dispatch(WFPreset* instruction, WFPreset* preset, int& i) {
    // An instruction without a name is passed over silently, while an unknown name is logged
    // below.
    if (instruction->name.Length() == 0) return kOpNext;
    StrBuf op;
    op.AssignC("WFOP_");
    op.Append(instruction->name);
    for (const WFOPEntry* entry = WFOPTable; entry->name; ++entry)
        if (std::strcmp(entry->name, op.CStr()) == 0) return entry->handler(*this, instruction, preset, i);
    LogFormat(instruction, "Couldn't find operation %s for step %s\n", instruction->Name(), instruction->Name());
    return kOpNext;
}

void PresetUpdater::ApplyToOne(WFPreset* instruction, WFPreset* preset, int at, bool children) {
    // The handler may overwrite k with a count, so the position stays in at. Results other than
    // kOpDelete need no action, as there is no further item to visit.
    int k = at;
    if (Dispatch(instruction, preset, k) == kOpDelete) DeleteItems(preset, at, k, children);
}

// Runs the handler on each item that selects accepts, adjusting i and end to its edits. selects is
// called right before Dispatch, so a match it stores in localMatch belongs to the item being
// handled.
template <class Selects>
void PresetUpdater::ApplyToEach(WFPreset* instruction, WFPreset* preset, bool children, Selects selects) {
    // Items at or past `end` were added behind the selection while it ran and are not visited.
    int end = ItemCount(preset, children);
    for (int i = 0; i < end && i < ItemCount(preset, children);) {
        if (!selects(i)) {
            ++i;
            continue;
        }
        // Dispatch gets a copy, because the handler may turn it into a count while i is still
        // needed as the position.
        int k = i;
        int result = Dispatch(instruction, preset, k);
        if (result == kOpStop) return;
        if (result == kOpDelete) {
            int gone = DeleteItems(preset, i, k, children);
            // Shrinks the range only by deleted items that were inside it. With end 5, i 3 and
            // four items gone, two were inside and end becomes 3. i stays, since the next item has
            // moved into its slot.
            end -= std::min(i + gone, end) - i;
            // Nothing deleted: the item stays, so move past it.
            if (gone == 0) ++i;
        } else if (result == kOpInsertedBefore || result == kOpInsertedAfter) {
            k = std::max(k, 0);
            // Steps over the selected item and the new ones. With i 1, end 4 and two inserted, end
            // becomes 6 and i becomes 4, the next unvisited item whether the insertion was before
            // or after.
            end += k;
            i += k + 1;
        } else {
            ++i;
        }
    }
}

int PresetUpdater::ApplyToPreset(WFPreset* instruction, WFPreset* preset) {
    if (!CheckConditions(instruction, preset)) return kOpNext;
    int n = 0;
    StrBuf text;
    // The selection keys are tried in a fixed order and the first one present decides, even if it
    // selects nothing. These branches answer kOpNext, because deletions among the items are
    // already done and the preset itself stays.
    if (KeyInt(instruction, "child_index", n)) {
        if (n < 0 || n >= preset->ChildCount())
            LogFormat(instruction, "Literal index %d out of range for child %s", n, preset->Name());
        else
            ApplyToOne(instruction, preset, n, true);
        return kOpNext;
    }
    if (KeyText(instruction, "child_literal", text)) {
        int at = preset->FindChildByName(text.CStr());
        if (at < 0)
            LogFormat(instruction, "Couldn't find child named %s", text.CStr());
        else
            ApplyToOne(instruction, preset, at, true);
        return kOpNext;
    }
    if (KeyText(instruction, "child_type", text)) {
        ApplyToEach(instruction, preset, true,
                    [&](int i) { return std::strcmp(preset->Child(i)->Type(), text.CStr()) == 0; });
        return kOpNext;
    }
    if (KeyText(instruction, "child_pattern", text)) {
        std::unique_ptr<const PresetPattern> regex = Compile(text.CStr());
        // Each successful match leaves its groups in localMatch, where ValueArgument picks them up
        // for the handler.
        ApplyToEach(instruction, preset, true,
                    [&](int i) { return MatchAnchored(*regex, preset->Child(i)->Name(), &localMatch); });
        return kOpNext;
    }
    if (KeyInt(instruction, "value_index", n)) {
        if (n < 0 || n >= preset->ValueCount())
            LogFormat(instruction, "Literal index %d out of range for value %s", n, preset->Name());
        else
            ApplyToOne(instruction, preset, n, false);
        return kOpNext;
    }
    if (KeyText(instruction, "value_literal", text)) {
        int at = preset->FindValue(text.CStr());
        if (at < 0)
            LogFormat(instruction, "Couldn't find value named %s", text.CStr());
        else
            ApplyToOne(instruction, preset, at, false);
        return kOpNext;
    }
    if (KeyText(instruction, "value_pattern", text)) {
        std::unique_ptr<const PresetPattern> regex = Compile(text.CStr());
        ApplyToEach(instruction, preset, false,
                    [&](int i) { return MatchAnchored(*regex, preset->Value(i)->Name(), &localMatch); });
        return kOpNext;
    }
    // Without a selection key the operation is about the preset itself, marked by index -1. The
    // handler's code goes back to the caller, so kOpDelete here removes the whole preset.
    int i = -1;
    return Dispatch(instruction, preset, i);
}

bool PresetUpdater::PresetArgument(const WFPreset* instruction, StrBuf& out) {
    if (KeyText(instruction, "argument_literal", out)) return true;
    StrBuf templ;
    if (KeyText(instruction, "argument_pattern", templ)) {
        // globalMatch exists only during a pattern walk. For a preset found by literal path the
        // template is used as it stands, with any "$1" left in.
        if (globalMatch)
            ExpandMatch(*globalMatch, templ.CStr(), out);
        else
            out.Assign(templ);
        return true;
    }
    UpdaterLog(instruction, "No preset argument");
    return false;
}

bool PresetUpdater::ValueArgument(const WFPreset* instruction, StrBuf& out) {
    if (KeyText(instruction, "argument_literal", out)) return true;
    StrBuf templ;
    if (KeyText(instruction, "argument_pattern", templ)) {
        // Unlike PresetArgument, expands from the match of the selected child or value, not from
        // the match of the preset's path.
        if (localMatch.Matched())
            ExpandMatch(localMatch, templ.CStr(), out);
        else
            out.Assign(templ);
        return true;
    }
    UpdaterLog(instruction, "No preset argument");
    return false;
}

bool PresetUpdater::Destination(const WFPreset* instruction, StrBuf& out) const {
    StrBuf where;
    if (!KeyText(instruction, "global_destination", where)) return false;
    // Expands from the path match for value operations too, so one pattern instruction can send
    // each matched preset's items to a different destination.
    if (globalMatch)
        ExpandMatch(*globalMatch, where.CStr(), out);
    else
        out.Assign(where);
    return true;
}
