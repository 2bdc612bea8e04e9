/*
 * Converts preset trees to JSON text and back, for preset files and for the clipboard. On the way
 * out each chosen preset is turned into an object recursively, and one shared context tracks the
 * chain of links being copied and the number of nodes copied. On the way in the document header is
 * checked first, then each preset is rebuilt with its values, children and link copy. Write mode 2
 * embeds a copy of each link's target where the limits allow it. After a paste, PreparePasted can
 * put those copies in place of the links, and it gives new uids to presets whose uid the store
 * already has.
 */
#include "settings/presetfile.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/fileutil.h"
#include "base/json.h"
#include "settings/folders.h"
#include "settings/presetstore.h"

namespace {

// Nodes written inside link copies by one call: link copies may share targets, so a hostile
// tree could otherwise make the copies grow without bound although every chain is short.
constexpr int64_t kMaxLinkCopyNodes = 100000;
constexpr const char* kTooManyCopies = "Too many linked presets to copy; further link copies are left out.";

// The longest value has 20 characters with its sign, so the buffer suffices. to_chars writes no
// terminator, hence the explicit length. Uids go out as text because a double holds whole numbers
// exactly only up to 2 to the 53rd.
void AppendInt64(StrBuf& out, int64_t v) {
    char buf[24];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    out.AppendN(buf, int(r.ptr - buf));
}

// atoll's reading: leading white space, an optional sign, then the digits that follow (0
// without any); out-of-range values saturate.
int64_t ParseInt64(const char* s) {
    if (!s) return 0;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    // The negative side reaches one further, since the smallest int64 has the magnitude
    // 9223372036854775808.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        const unsigned digit = unsigned(*s - '0');
        // Asks whether v * 10 + digit would pass the limit without computing it. For the positive
        // limit 9223372036854775807 and v at 922337203685477580, a digit 7 still fits, while a
        // digit 8 saturates.
        if (v > (limit - digit) / 10) {
            v = limit;
            while (*s >= '0' && *s <= '9') ++s;
            break;
        }
        v = v * 10 + digit;
    }
    // The negation is done unsigned, so the smallest value comes out without signed overflow.
    return negative ? int64_t(0 - v) : int64_t(v);
}

// ---- Writing

struct WriteContext {
    // Only the value 2 changes what is written: it adds the link copies.
    int mode = 0;
    // May be null, as ToJSON passes on whatever its caller gave.
    StrBuf* error = nullptr;
    LinkTrail trail;  // the preset written, then the link targets entered below it
    // Counts over all presets of a document, because WriteDocument uses one context for the whole
    // list.
    int64_t copiedNodes = 0;
    bool budgetReported = false;
};

// The value member; null for a value that is not stored in files (window handles).
WFJSONValue* ValueToJSON(const WFPValue* value) {
    const int type = value->Type();
    // The caller leaves out a value for which it gets null, so a window handle leaves no trace in
    // the file.
    if (type == WFPT_HWND) return nullptr;
    WFJSONValue* member = WFJSONNewObject();
    const int count = WFPValueCount(type);
    // Plain numbers and plain strings carry no "type" member: the reader tells them apart by their
    // JSON type alone.
    if (type == WFPT_DBL) {
        member->AddNumber("value", value->Number());
    } else if (type == WFPT_STR) {
        member->AddString("value", value->Text());
    } else if (type == WFPT_JSON || type == WFPT_I64) {
        // These two kinds also become JSON strings, so the type name is needed to keep them from
        // being read back as plain text. As text, a 64-bit integer keeps all its digits.
        StrBuf text;
        WFPValue::ToText(value, text);
        member->AddString("type", WFPValueTypeName(type));
        member->AddString("value", text.CStr());
    } else if (count > 0) {
        member->AddString("type", WFPValueTypeName(type));
        WFJSONValue* numbers = WFJSONNewArray();
        const double* array = value->Array();
        // A missing array is written as zeros, because the reader insists on exactly as many
        // elements as the type has.
        for (int i = 0; i < count; ++i) numbers->PushNumber(array ? array[i] : 0.0);
        member->Add("value", numbers);
    } else {
        member->Add("value", new WFJSONValue());
    }
    if (value->Tooltip()) member->AddString("tooltip", value->Tooltip());
    return member;
}

// Calls itself for children and for link targets. Children do not enter the trail, only link
// targets do, so the trail's depth tells how many links deep the current node lies.
WFJSONValue* PresetObject(const WFPreset* node, WriteContext& context) {
    // At depth 1 the node belongs to the preset being written itself; anything deeper lies inside
    // a link copy and counts against the budget.
    if (context.trail.Depth() > 1) ++context.copiedNodes;
    WFJSONValue* object = WFJSONNewObject();
    StrBuf text;
    AppendInt64(text, node->Uid());
    object->AddString("uid", text.CStr());
    object->AddString("name", node->Name());
    object->AddString("type", node->Type());
    if (node->description.Length() > 0) object->AddString("description", node->Description());

    // Resolved once, so the link members and the copy further down describe the same target.
    const WFPreset* target = node->HasLink() ? node->ResolveLink() : nullptr;
    if (node->HasLink()) {
        // A link that resolves is written as it stands now, so a renamed or moved target is
        // still found by path.
        text.Clear();
        // A link whose target is not found keeps its stored uid, path and type, so that writing
        // the preset does not lose them.
        AppendInt64(text, target ? target->Uid() : node->LinkUid());
        object->AddString("linkID", text.CStr());
        if (target) {
            StrBuf path;
            PresetPathOf(target, path);
            object->AddString("linkPathName", path.CStr());
            object->AddString("linkPresetType", target->Type());
        } else {
            object->AddString("linkPathName", node->LinkPath());
            object->AddString("linkPresetType", node->LinkType());
        }
    }

    if (node->ValueCount() > 0) {
        WFJSONValue* values = WFJSONNewObject();
        for (int i = 0; i < node->ValueCount(); ++i) {
            const WFPValue* value = node->Value(i);
            // The name is the key within "values" and is not repeated inside the member.
            if (WFJSONValue* member = ValueToJSON(value)) values->Add(value->Name(), member);
        }
        object->Add("values", values);
    }

    if (node->ChildCount() > 0) {
        WFJSONValue* children = WFJSONNewArray();
        for (int i = 0; i < node->ChildCount(); ++i) children->Push(PresetObject(node->Child(i), context));
        object->Add("children", children);
    }

    if (context.mode == 2 && target) {
        // The budget is tested only where a copy begins. The ordinary children of a copy already
        // begun are still written, so the count can end above the limit.
        if (context.copiedNodes >= kMaxLinkCopyNodes) {
            if (!context.budgetReported && context.error) {
                if (context.error->Length() > 0) context.error->AppendChar('\n');
                context.error->AppendC(kTooManyCopies);
            }
            // Set even without an error buffer. It keeps the message to one per context, however
            // many copies are left out.
            context.budgetReported = true;
        } else if (context.trail.Enter(target, context.error)) {
            // When Enter refuses the target, only the link members are written and the preset
            // itself stays complete.
            object->Add("linkCopy", PresetObject(target, context));
            // Leaving again lets a sibling that links to the same target get its own copy; only a
            // target still open further up counts as a loop.
            context.trail.Leave();
        }
    }
    return object;
}

// A link chain that comes back to the preset being written stops there.
WFJSONValue* TopPresetObject(const WFPreset* node, WriteContext& context) {
    // Puts the top preset on the trail before anything else, so a link back to it is recognised.
    // The matching Leave empties the trail for the next preset in the list.
    context.trail.trail.push_back(node);
    WFJSONValue* object = PresetObject(node, context);
    context.trail.Leave();
    return object;
}

void AppendTime(WFJSONValue* document, const char* name, const std::tm& time, const char* format) {
    char buf[80];
    // On a result of 0 the buffer's content is unspecified, so it is made an empty text.
    if (std::strftime(buf, sizeof buf, format, &time) == 0) buf[0] = 0;
    document->AddString(name, buf);
}

// The result tells only whether the text could be made. A message about link copies left out can
// stand in error although this returns true.
bool WriteDocument(const char* kind, const char* sourceName, const std::vector<const WFPreset*>& presets, int mode,
                   StrBuf& out, StrBuf& error) {
    std::unique_ptr<WFJSONValue> document(WFJSONNewObject());
    document->AddString("QuarvelinPresetType", kind);
    document->AddString("Version", kMarketingVersion);
    document->AddString("Build", kFullVersion);
    document->AddNumber("PresetVersion", kPresetVersion);
    if (sourceName) document->AddString("source", sourceName);
    // Both times come from this one reading, so they name the same instant.
    const std::time_t now = std::time(nullptr);
    std::tm local{}, utc{};
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    AppendTime(document.get(), "LocalTime", local, "%Y-%m-%d %H:%M:%S local");
    AppendTime(document.get(), "UTCTime", utc, "%Y-%m-%d %H:%M:%S UTC");

    WriteContext context;
    context.mode = mode;
    context.error = &error;
    WFJSONValue* list = WFJSONNewArray();
    for (const WFPreset* preset : presets) list->Push(TopPresetObject(preset, context));
    document->Add("Presets", list);
    return WFJSONToText(document.get(), out, error) == 1;
}

// ---- Reading

WFPValue* ValueFromJSON(const char* name, const WFJSONValue* member, StrBuf& error, bool& failed) {
    // A member is either a bare JSON value or an object with "value" and, optionally, "type" and
    // "tooltip". A null result with failed unset means skip this value; with failed set, the
    // caller gives up the whole preset.
    const bool inObject = member->IsObject();
    const WFJSONValue* json = member;
    const char* tooltip = nullptr;
    if (inObject) {
        json = member->ValueMember();
        if (!json) return nullptr;  // nothing to read: skipped
        if (const WFJSONValue* tip = member->Member("tooltip", JSON_STRING)) tooltip = tip->payload.text;
    }
    const WFJSONValue* typeMember = inObject ? member->Member("type", JSON_STRING) : nullptr;
    WFPValue* value = nullptr;
    switch (json->type) {
    case JSON_NULL: value = WFPValue::MakeNull(name); break;
    case JSON_NUMBER: value = WFPValue::MakeDouble(name, json->payload.number); break;
    case JSON_BOOL:
        error.AssignC("Unexpected JSON type in preset (bool).");
        failed = true;
        return nullptr;
    case JSON_STRING: {
        // A string without a type name is plain text. With one, only the three kinds that are
        // written as strings are accepted; array types have to come as arrays.
        const int type = typeMember ? WFPValueTypeFromName(typeMember->payload.text) : WFPT_STR;
        if (type != WFPT_STR && type != WFPT_JSON && type != WFPT_I64) {
            error.AssignC("Invalid type for JSON type/value pair.");
            failed = true;
            return nullptr;
        }
        value = WFPValue::FromText(name, json->payload.text, type);
        break;
    }
    case JSON_ARRAY: {
        if (!typeMember) {
            error.AssignC("No array type");
            failed = true;
            return nullptr;
        }
        const int type = WFPValueTypeFromName(typeMember->payload.text);
        const int count = WFPValueCount(type);
        const WFJSONList* elements = json->payload.list;
        // The exact match keeps the loop below inside the list. The local buffer holds 16 numbers,
        // so a new array type with more elements needs a larger one.
        if (count == 0 || !elements || elements->Count() != count) {
            error.AssignC("Invalid type or count for JSON number array.");
            failed = true;
            return nullptr;
        }
        double numbers[16] = {};
        // An element that is not a number leaves 0 in its place and a message in error, but the
        // value is still made.
        for (int i = 0; i < count; ++i) {
            const WFJSONValue* element = elements->At(i);
            if (element && element->type == JSON_NUMBER)
                numbers[i] = element->payload.number;
            else
                error.AssignC("Non-number in number array");
        }
        value = WFPValue::FromArray(name, type, numbers);
        break;
    }
    default:  // an object (or anything else) cannot be a value
        // No message is set here, so the caller learns of this case only through failed.
        failed = true;
        return nullptr;
    }
    if (tooltip && *tooltip) value->SetTooltip(tooltip);
    return value;
}

}  // namespace

// Gives null for a null preset. Without an error buffer the note about copies left out is dropped.
WFJSONValue* ToJSON(const WFPreset* node, int mode, StrBuf* error) {
    if (!node) return nullptr;
    WriteContext context;
    context.mode = mode;
    context.error = error;
    return TopPresetObject(node, context);
}

// The uid, name and type are required; description, link, values, children and link copy may be
// missing. The mode is only handed down to the nested calls.
WFPreset* FromJSON(const WFJSONValue* object, int mode, StrBuf& error) {
    const WFJSONValue* uid = object ? object->Member("uid", JSON_STRING) : nullptr;
    if (!uid) {
        error.AssignC("Not a preset in preset file (no uid).");
        return nullptr;
    }
    const WFJSONValue* name = object->Member("name", JSON_STRING);
    if (!name) {
        error.AssignC("Not a preset in preset file (no name).");
        return nullptr;
    }
    const WFJSONValue* type = object->Member("type", JSON_STRING);
    if (!type) {
        error.AssignC("Not a preset in preset file (no type).");
        return nullptr;
    }
    // Held by a smart pointer until the end, so that an early return also frees the part built so
    // far.
    std::unique_ptr<WFPreset> node(new WFPreset(ParseInt64(uid->payload.text)));
    node->SetName(name->payload.text);
    node->SetType(type->payload.text);
    if (const WFJSONValue* description = object->Member("description", JSON_STRING))
        node->SetDescription(description->payload.text);

    const WFJSONValue* linkId = object->Member("linkID", JSON_STRING);
    // An empty linkID counts as no link. A missing path or type is taken as an empty text.
    if (linkId && linkId->payload.text[0]) {
        const WFJSONValue* path = object->Member("linkPathName", JSON_STRING);
        const WFJSONValue* linkType = object->Member("linkPresetType", JSON_STRING);
        node->SetLink(ParseInt64(linkId->payload.text), path ? path->payload.text : "",
                      linkType ? linkType->payload.text : "");
    }

    if (const WFJSONValue* values = object->Member("values", JSON_OBJECT)) {
        const WFJSONList* members = values->payload.list;
        for (int i = 0; i < members->Count(); ++i) {
            const char* valueName = members->NameAt(i);
            bool failed = false;
            WFPValue* value = ValueFromJSON(valueName ? valueName : "", members->At(i), error, failed);
            // One unreadable value rejects this preset as a whole, with everything below it.
            if (failed) return nullptr;
            if (value) node->AddValue(value);
        }
    }

    // A child that cannot be read is left out and its parent is kept. The reason stays in error,
    // though a later message can replace it.
    if (const WFJSONValue* children = object->Member("children", JSON_ARRAY)) {
        const WFJSONList* elements = children->payload.list;
        for (int i = 0; i < elements->Count(); ++i)
            if (WFPreset* child = FromJSON(elements->At(i), mode, error)) node->AddChild(child, -1);
    }

    // A copy that cannot be read does not reject the preset, which then has just its link.
    if (const WFJSONValue* copy = object->Member("linkCopy", JSON_OBJECT))
        if (WFPreset* linkCopy = FromJSON(copy, mode, error)) node->SetLinkCopy(linkCopy);
    return node.release();
}

// Empty slots of the list are passed over.
bool PresetsDocument(const PresetList& presets, int mode, StrBuf& out, StrBuf& error) {
    std::vector<const WFPreset*> chosen;
    for (int i = 0; i < presets.count; ++i)
        if (presets.At(i)) chosen.push_back(presets.At(i));
    return WriteDocument("collection", nullptr, chosen, mode, out, error);
}

bool SourceToJSON(WFPresetStore& store, int mode, int sourceIndex, StrBuf& out, const UidList* uids, StrBuf& error) {
    std::vector<const WFPreset*> chosen;
    // A list with at least one uid takes precedence over sourceIndex. Presets come out in the
    // order of the uids, and uids the store does not know are skipped.
    if (uids && uids->count > 0) {
        for (int64_t uid : *uids)
            if (const WFPreset* preset = store.FindByUid(uid)) chosen.push_back(preset);
        return WriteDocument("collection", nullptr, chosen, mode, out, error);
    }
    // With a negative index or no such source the result is still a "folder" document, with an
    // empty preset list and no source name.
    const WFPreset* source = sourceIndex >= 0 ? store.Source(sourceIndex) : nullptr;
    if (source)
        for (int i = 0; i < source->ChildCount(); ++i) chosen.push_back(source->Child(i));
    return WriteDocument("folder", source ? source->Name() : nullptr, chosen, mode, out, error);
}

bool WriteSourceFile(WFPresetStore& store, int sourceIndex, const char* path, const UidList* uids, StrBuf& error) {
    // The whole text is built before the file is touched.
    StrBuf text;
    // Mode 0 leaves link copies out of files, so there a link is stored only by uid, path and
    // type.
    if (!SourceToJSON(store, 0, sourceIndex, text, uids, error)) return false;
    // Set once the callback runs, which separates a failure to open from a failure to write.
    bool opened = false;
    const bool ok = WriteFileAtomic(path, [&](std::FILE* f) {
        opened = true;
        const size_t n = size_t(text.Length());
        return std::fwrite(text.CStr(), 1, n, f) == n;
    });
    if (!ok) {
        error.AssignC(opened ? "Error writing file contents." : "Couldn't open output file.");
        return false;
    }
    return true;
}

// On entry version holds the value to assume when the document names none, so callers must set it
// first. A true result does not mean that every preset was read: the unreadable ones are left out
// and error may hold a message.
bool ParseJSON(const char* text, int mode, PresetList& list, double& version, StrBuf& error) {
    StrBuf parseError;
    std::unique_ptr<WFJSONValue> document(WFJSONParseText(text ? text : "", parseError));
    // Any parser message counts as failure, even when a document came back, and it is replaced by
    // this general text.
    if (!document || parseError.Length() > 0) {
        error.AssignC("Couldn't decode the JSON data");
        return false;
    }
    if (!document->IsObject()) {
        error.AssignC("JSON data isn't an associative list (JSON 'object')");
        return false;
    }
    if (!document->Member("QuarvelinPresetType", JSON_STRING)) {
        error.AssignC("Not a Quarvelin preset file");
        return false;
    }
    const WFJSONValue* presets = document->Member("Presets", JSON_ARRAY);
    if (!presets) {
        error.AssignC("No preset list in file");
        return false;
    }
    double fileVersion;
    if (document->GetPresetVersion(fileVersion)) version = fileVersion;
    // Written as a negation so that a version that is not a number is refused too. This refusal
    // sets no message; the caller recognises it by version 0.
    if (!(version >= kOldestPresetVersion)) {
        version = 0;
        return false;
    }
    const WFJSONList* elements = presets->payload.list;
    for (int i = 0; i < elements->Count(); ++i)
        if (WFPreset* preset = FromJSON(elements->At(i), mode, error)) list.Push(preset);
    return true;
}

// The target changes only after the text has been parsed. If ParseJSON fails, its present children
// stay.
bool ParseIntoPreset(const char* text, WFPreset* target, double& version, StrBuf& error) {
    PresetList list;
    if (!ParseJSON(text, 0, list, version, error)) return false;
    if (!target) {
        // Without a target the call serves to check the text and get its version, and the presets
        // read are freed here.
        for (WFPreset* preset : list) delete preset;
        return true;
    }
    target->RemoveAllChildren();
    // From here on the presets belong to the target; the list only carried them.
    for (WFPreset* preset : list) target->AddChild(preset, -1);
    return true;
}

bool ReadFile(const char* path, WFPreset* target, double& version, StrBuf& error) {
    // A null path ends in the same message as a file that cannot be read.
    std::optional<std::string> bytes = path ? ReadWholeFile(path) : std::nullopt;
    if (!bytes) {
        error.AssignC("Couldn't open preset file.");
        return false;
    }
    return ParseIntoPreset(bytes->c_str(), target, version, error);
}

bool CopyPresets(const PresetList& list) {
    StrBuf text, error;
    return PresetsDocument(list, 2, text, error);
}

bool PastePresets(PresetList& list) {
    const char* text = GetClipboardText();
    if (!text) return false;
    // Text without a version of its own is read as the current one.
    double version = kPresetVersion;
    // Parser messages end here; the caller gets only true or false.
    StrBuf error;
    return ParseJSON(text, 2, list, version, error);
}

namespace {

// Replaces, below node, every child holding a link and its link copy by that copy.
void PutLinkCopiesInPlace(WFPreset* node) {
    for (int i = 0; i < node->ChildCount(); ++i) {
        WFPreset* child = node->Child(i);
        // A loop, because a copy can itself be a link with a copy: for A linking to B linking to
        // C, the child ends up as the copy of C.
        while (child->HasLink() && child->LinkCopy()) {
            WFPreset* copy = child->TakeLinkCopy();
            node->ReplaceChild(i, copy);
            child = copy;
        }
        // Runs on whatever now stands in the slot, so links inside a copy just placed are handled
        // too.
        PutLinkCopiesInPlace(child);
    }
}

// Every node of the presets' subtrees, each before its children, presets in list order.
std::vector<WFPreset*> TreeOrder(const PresetList& list) {
    // Uses its own stack instead of recursion. Link copies are not visited, only real children.
    std::vector<WFPreset*> order, stack;
    for (int i = 0; i < list.count; ++i) {
        if (!list.At(i)) continue;
        stack.push_back(list.At(i));
        while (!stack.empty()) {
            WFPreset* node = stack.back();
            stack.pop_back();
            order.push_back(node);
            // Pushed last to first, so that the first child is popped next. A node with children a
            // and b gives the node, a with its subtree, then b.
            for (int c = node->ChildCount() - 1; c >= 0; --c) stack.push_back(node->Child(c));
        }
    }
    return order;
}

}  // namespace

// Mode 1 puts link copies in place of links; other modes keep the links. Both then renew clashing
// uids, and the result is the number of presets that got a new one.
int PreparePasted(WFPresetStore& store, PresetList& list, int mode) {
    if (mode == 1) {
        for (int i = 0; i < list.count; ++i) {
            WFPreset* preset = list.At(i);
            if (!preset) continue;
            // A top-level preset has no parent: its slot in the list takes the copy.
            while (preset->HasLink() && preset->LinkCopy()) {
                // The copy is taken out before its holder is deleted, and then fills the holder's
                // slot.
                WFPreset* copy = preset->TakeLinkCopy();
                delete preset;
                list.data[i] = preset = copy;
            }
            PutLinkCopiesInPlace(preset);
        }
    }

    struct Renamed {
        WFPreset* node;
        int64_t newUid;
    };
    // Collected after the replacement above, so that nodes from copies now in place get their uids
    // checked as well.
    const std::vector<WFPreset*> nodes = TreeOrder(list);
    std::vector<Renamed> renamed;
    std::unordered_map<int64_t, int64_t> newUidOf;  // the first pair of each old uid
    for (WFPreset* node : nodes) {
        // A uid the store does not have is kept, and links to it need no change.
        if (!store.FindByUid(node->Uid())) continue;
        const int64_t fresh = UniqueTimeStamp();
        renamed.push_back({node, fresh});
        // emplace keeps an existing entry, so when two pasted presets share a uid, links to it
        // lead to the first in tree order.
        newUidOf.emplace(node->Uid(), fresh);
    }
    for (WFPreset* node : nodes) {
        if (!node->HasLink()) continue;
        // If pasted preset 7 became 1001, a pasted link to 7 now names 1001. A link to a uid that
        // was not renewed stays as it is, so it can still mean a preset already in the store.
        auto it = newUidOf.find(node->LinkUid());
        if (it != newUidOf.end()) {
            // Copied first, because SetLink would otherwise be given texts that belong to the very
            // fields it sets.
            const StrBuf path(node->linkPath), type(node->linkType);
            node->SetLink(it->second, path.CStr(), type.CStr());
        }
        // Copies still attached were not part of the uid check, so they are dropped here and the
        // link alone remains.
        node->SetLinkCopy(nullptr);
    }
    for (const Renamed& r : renamed) r.node->SetUid(r.newUid);
    return int(renamed.size());
}
