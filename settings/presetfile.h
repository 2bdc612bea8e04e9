#pragma once
// JSON preset files: the preset document (a "folder" of one source, or a "collection" of
// chosen presets), the writer and reader of one preset object, reading a file into a source,
// writing a source's file, and the copy/paste of presets with the re-uiding of pasted ones.
// Readers never fail on a single bad preset: it is dropped and its message stays in the error
// text, so a caller may see success with a non-empty error text.

#include <cstdint>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "settings/presettree.h"

class WFJSONValue;
class WFPresetStore;

// The document version this build writes, and the oldest one it still reads.
constexpr double kPresetVersion = 1.8125;
constexpr double kOldestPresetVersion = 1.125;

using UidList = DynArray<int64_t>;

// The preset object of node (a new JSON object the caller owns). Mode 2 also writes the
// target of each link that resolves under "linkCopy"; a link chain that comes back to node or
// to a target already entered, or runs past kMaxLinkHops, is written without its copy and
// reported in error (when given), as is every copy past a bound on the presets copied.
// Children are written with the same mode. Null node gives null.
WFJSONValue* ToJSON(const WFPreset* node, int mode, StrBuf* error = nullptr);

// A new detached tree from a preset object, or null with the message in error. Children that
// fail are dropped (their message stays in error); the mode only travels down to them.
WFPreset* FromJSON(const WFJSONValue* object, int mode, StrBuf& error);

// The "collection" document of the non-null presets, written with mode, as JSON text.
bool PresetsDocument(const PresetList& presets, int mode, StrBuf& out, StrBuf& error);

// The document of the registered presets with the given uids ("collection"; unknown uids are
// skipped), or, with no uids, the "folder" of source sourceIndex (no source: no presets).
bool SourceToJSON(WFPresetStore& store, int mode, int sourceIndex, StrBuf& out, const UidList* uids, StrBuf& error);

// SourceToJSON with mode 0, then the text replaces the file at path atomically. A failed
// write leaves any old file as it was and answers false with "Couldn't open output file." or
// "Error writing file contents.".
bool WriteSourceFile(WFPresetStore& store, int sourceIndex, const char* path, const UidList* uids, StrBuf& error);

// Reads a document: on success the presets (detached, owned by the caller) are appended to
// list in file order. version keeps the caller's value unless the document gives one; a
// document older than kOldestPresetVersion fails with version 0 and no message.
bool ParseJSON(const char* text, int mode, PresetList& list, double& version, StrBuf& error);

// ParseJSON with mode 0; on success target's children are replaced by the presets read (an
// attached target records the edits).
bool ParseIntoPreset(const char* text, WFPreset* target, double& version, StrBuf& error);

// ParseIntoPreset of the whole file (up to a NUL byte); "Couldn't open preset file." when it
// cannot be read.
bool ReadFile(const char* path, WFPreset* target, double& version, StrBuf& error);

// The collection document (mode 2) of the non-null presets of list, for the clipboard; this
// system has none, so the text goes nowhere.
bool CopyPresets(const PresetList& list);
// Reads the clipboard's text with mode 2 into list; false without text.
bool PastePresets(PresetList& list);

// Prepares pasted (detached) presets before they join store: with mode 1 a node holding a
// link and its link copy is replaced by the copy (a top-level preset in its slot of list);
// every node whose uid store has registered gets a fresh uid, links to such uids follow them,
// and link copies of linked nodes are dropped. Answers the number of nodes given a new uid.
int PreparePasted(WFPresetStore& store, PresetList& list, int mode);
