/*
 * Checks how preset trees are turned into JSON and back, through text, through files and through
 * the paste path. Tests build a small store with StoreFixture, write it with SourceToJSON,
 * PresetsDocument or ToJSON, and then inspect the parsed members or read the text back with
 * ParseJSON, ParseIntoPreset or ReadFile. Pasting adds a step, PreparePasted, which settles uids
 * and links before the presets join a store. The later tests use looping links, deep nesting and
 * broken input, where reading and writing must end, leave existing data alone and report what
 * happened.
 */
#include "settings/presetfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/fileutil.h"
#include "base/json.h"
#include "settings/presetstore.h"
#include "tests/support/commalocale.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

using JsonPtr = std::unique_ptr<WFJSONValue>;

// A store (undo recording off) with sources named as given.
struct StoreFixture {
    // The position in names becomes the source index, so with the default list Source(1) is
    // "Facility" and Source(2) is "User". Tests rely on those numbers throughout.
    explicit StoreFixture(std::vector<const char*> names = {"Built-in", "Facility", "User"}) {
        store.SuppressUndo();
        for (const char* n : names) {
            auto* source = new WFPreset;
            source->SetName(n);
            store.Root()->AddChild(source);
        }
    }
    // Attaches the node through its parent and never touches this fixture's own store, so it also
    // works on nodes of another fixture. The returned pointer is for looking at the node; the
    // tests do not delete it.
    WFPreset* Add(WFPreset* parent, const char* name, const char* type = "T") {
        auto* p = new WFPreset;
        p->SetName(name);
        p->SetType(type);
        parent->AddChild(p);
        return p;
    }
    // Held by value, so two fixtures can live side by side. The round-trip tests need this to read
    // presets back with their old uids without meeting the originals.
    WFPresetStore store;
};

// Keeps the order in which members stand in the text, so comparing with a vector also pins the
// order of writing. Null or a value that is not an object gives an empty list instead of a crash.
std::vector<std::string> MemberNames(const WFJSONValue* object) {
    std::vector<std::string> names;
    for (int i = 0; object && object->IsObject() && i < object->payload.list->Count(); ++i)
        names.push_back(object->payload.list->NameAt(i));
    return names;
}

std::string Text(const WFJSONValue* value) {
    StrBuf out, err;
    EXPECT_EQ(WFJSONToText(value, out, err), 1);
    return out.CStr();
}

// The marker "<absent>" keeps a member that could not be read as a string apart from one that
// holds an empty string.
std::string StringMember(const WFJSONValue* object, const char* name) {
    StrBuf s;
    return object->GetString(name, s) ? s.CStr() : "<absent>";
}

// "YYYY-MM-DD hh:mm:ss" followed by suffix.
bool IsStamp(const std::string& text, const std::string& suffix) {
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    // The length is checked first, which keeps the substr call and the indexing below within the
    // text. In the shape a 'd' stands for any digit, so the form is checked but not whether the
    // date exists.
    if (text.size() != shape.size() + suffix.size() || text.substr(shape.size()) != suffix) return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != shape[i]) return false;
    return true;
}

// Owns the presets that ParseJSON puts in the list. Releasing them in the destructor also covers a
// failed ASSERT, which leaves the test function early.
struct ListGuard {
    PresetList list;
    ~ListGuard() {
        for (WFPreset* p : list) delete p;
    }
};

// A preset document around the given members of "Presets".
std::string Document(const std::string& presets, const std::string& extra = "") {
    // The text in extra goes in right before "Presets", so it must be complete members followed by
    // a comma, like "PresetVersion": 1.6 and ", " in VersionGate.
    return R"({"QuarvelinPresetType": "folder", )" + extra + R"("Presets": [)" + presets + "]}";
}

}  // namespace

TEST(WFPresetFile, DocumentMembersInOrder) {
    StoreFixture f;
    WFPreset* user = f.store.Source(2);
    WFPreset* a = f.Add(user, "A");
    WFPreset* b = f.Add(user, "B");
    // Sits in another source and must not show up in the output, which is checked by the count of
    // 2 below.
    f.Add(f.store.Source(1), "Elsewhere");

    StrBuf text, err;
    // The first number is the mode and the second the source index. A null uid list asks for the
    // whole source, which makes the document a "folder".
    ASSERT_TRUE(SourceToJSON(f.store, 0, 2, text, nullptr, err));
    JsonPtr doc(WFJSONParseText(text.CStr(), err));
    ASSERT_TRUE(doc);
    EXPECT_EQ(MemberNames(doc.get()),
              (std::vector<std::string>{"QuarvelinPresetType", "Version", "Build", "PresetVersion", "source",
                                        "LocalTime", "UTCTime", "Presets"}));
    EXPECT_EQ(StringMember(doc.get(), "QuarvelinPresetType"), "folder");
    EXPECT_EQ(StringMember(doc.get(), "Version"), "2027");
    EXPECT_EQ(StringMember(doc.get(), "Build"), "2026.12.6805");
    EXPECT_EQ(StringMember(doc.get(), "source"), "User");
    double version = 0;
    EXPECT_TRUE(doc->GetPresetVersion(version));
    EXPECT_EQ(version, 1.8125);
    EXPECT_TRUE(IsStamp(StringMember(doc.get(), "LocalTime"), " local"));
    EXPECT_TRUE(IsStamp(StringMember(doc.get(), "UTCTime"), " UTC"));
    // Points into doc and dies with it, so it has to be fetched again after each doc.reset below.
    const WFJSONList* presets = doc->Member("Presets", JSON_ARRAY)->payload.list;
    ASSERT_EQ(presets->Count(), 2);
    EXPECT_EQ(StringMember(presets->At(0), "uid"), std::to_string(a->Uid()));
    EXPECT_EQ(StringMember(presets->At(1), "name"), "B");

    // A uid list makes a collection in list order, unknown uids skipped, no source.
    UidList uids;
    // The order B, unknown, A is deliberate: it differs from the order in the tree, so the result
    // B, A shows that the list decides. The unknown uid leaves neither a gap nor an error.
    uids.Push(b->Uid());
    uids.Push(12345);
    uids.Push(a->Uid());
    ASSERT_TRUE(SourceToJSON(f.store, 0, 2, text, &uids, err));
    doc.reset(WFJSONParseText(text.CStr(), err));
    EXPECT_EQ(StringMember(doc.get(), "QuarvelinPresetType"), "collection");
    EXPECT_EQ(StringMember(doc.get(), "source"), "<absent>");
    presets = doc->Member("Presets", JSON_ARRAY)->payload.list;
    ASSERT_EQ(presets->Count(), 2);
    EXPECT_EQ(StringMember(presets->At(0), "name"), "B");
    EXPECT_EQ(StringMember(presets->At(1), "name"), "A");

    // No source: an empty folder.
    for (int index : {-1, 7}) {
        ASSERT_TRUE(SourceToJSON(f.store, 0, index, text, nullptr, err));
        doc.reset(WFJSONParseText(text.CStr(), err));
        EXPECT_EQ(StringMember(doc.get(), "source"), "<absent>");
        EXPECT_EQ(doc->Member("Presets", JSON_ARRAY)->payload.list->Count(), 0);
    }
}

TEST(WFPresetFile, PresetObjectMembersAndLinks) {
    StoreFixture f;
    WFPreset* target = f.Add(f.store.Source(2), "Target", "Room");
    WFPreset* node = f.Add(f.store.Source(2), "Node", "Room");
    node->SetDescription("about");
    // Stores the target's uid and its path as it is now, "/User/Target". The rename further down
    // makes that path out of date while the uid still finds the target.
    node->SetLinkTo(target);
    node->SetDouble("x", 1);
    f.Add(node, "Kid");
    f.Add(target, "TargetKid");
    target->SetName("Renamed");  // the stored link path is now stale

    StrBuf err;
    JsonPtr object(ToJSON(node, 2, &err));
    EXPECT_EQ(err.CStr(), std::string());
    EXPECT_EQ(MemberNames(object.get()),
              (std::vector<std::string>{"uid", "name", "type", "description", "linkID", "linkPathName",
                                        "linkPresetType", "values", "children", "linkCopy"}));
    EXPECT_EQ(StringMember(object.get(), "linkID"), std::to_string(target->Uid()));
    // A link that resolves is written with the target's present path, not the stored one, so a
    // file never carries a path that was already wrong when it was written.
    EXPECT_EQ(StringMember(object.get(), "linkPathName"), "/User/Renamed");
    EXPECT_EQ(StringMember(object.get(), "linkPresetType"), "Room");
    const WFJSONValue* copy = object->Member("linkCopy", JSON_OBJECT);
    ASSERT_TRUE(copy);
    EXPECT_EQ(StringMember(copy, "name"), "Renamed");
    // The copy holds the target's subtree as well, here "TargetKid", so that a reader without the
    // target still gets all of it.
    EXPECT_EQ(copy->Member("children", JSON_ARRAY)->payload.list->Count(), 1);

    // Other modes write no link copy; an unresolved link writes its stored fields; empty
    // description, values and children are left out.
    object.reset(ToJSON(node, 0));
    EXPECT_FALSE(object->Member("linkCopy", JSON_OBJECT));
    auto* loose = new WFPreset;
    // No preset has uid 99, so there is nothing to derive the path from and the stored text is all
    // that can be saved.
    loose->SetLink(99, "/Gone/Away", "Room");
    f.store.Source(1)->AddChild(loose);
    object.reset(ToJSON(loose, 2));
    // Name and type are written although they were never set. They may not be dropped like an
    // empty description, because the reader refuses a preset that lacks either of them.
    EXPECT_EQ(MemberNames(object.get()),
              (std::vector<std::string>{"uid", "name", "type", "linkID", "linkPathName", "linkPresetType"}));
    EXPECT_EQ(StringMember(object.get(), "linkID"), "99");
    EXPECT_EQ(StringMember(object.get(), "linkPathName"), "/Gone/Away");
}

TEST(WFPresetFile, ValueMembersPerType) {
    // The array length goes with the type: 2 numbers for pnt, 3 for rgb and vec, 4 for rect. The
    // octet and xform cases pass null instead and expect 8 and 12 zeros.
    const double two[2] = {1.5, 2};
    const double three[3] = {1, 2, 3};
    const double rect[4] = {1, 2, 3, 4};
    struct Case {
        WFPValue* value;
        const char* text;  // of the value member; null: not written
    } cases[] = {
        {new WFPValue("m", WFPT_MISSING), "{\n  \"value\": null\n}\n"},
        {WFPValue::MakeNull("m"), "{\n  \"value\": null\n}\n"},
        {WFPValue::MakeDouble("m", 3), "{\n  \"value\": 3\n}\n"},
        {WFPValue::FromText("m", "say \"hi\"", WFPT_STR), "{\n  \"value\": \"say \\\"hi\\\"\"\n}\n"},
        {WFPValue::FromText("m", "{\"a\": 1}", WFPT_JSON),
         "{\n  \"type\": \"json\",\n  \"value\": \"{\\\"a\\\": 1}\"\n}\n"},
        {WFPValue::MakeInt64("m", -9007199254740993LL),
         "{\n  \"type\": \"i64\",\n  \"value\": \"-9007199254740993\"\n}\n"},
        {WFPValue::FromArray("m", WFPT_RGB, three), "{\n  \"type\": \"rgb\",\n  \"value\": [1, 2, 3]\n}\n"},
        {WFPValue::FromArray("m", WFPT_PNT, two), "{\n  \"type\": \"pnt\",\n  \"value\": [1.5, 2]\n}\n"},
        {WFPValue::FromArray("m", WFPT_VEC, three), "{\n  \"type\": \"vec\",\n  \"value\": [1, 2, 3]\n}\n"},
        {WFPValue::FromArray("m", WFPT_RECT, rect), "{\n  \"type\": \"rect\",\n  \"value\": [1, 2, 3, 4]\n}\n"},
        {WFPValue::FromArray("m", WFPT_OCTET, nullptr),
         "{\n  \"type\": \"octet\",\n  \"value\": [0, 0, 0, 0, 0, 0, 0, 0]\n}\n"},
        {WFPValue::FromArray("m", WFPT_XFORM, nullptr),
         "{\n  \"type\": \"xform\",\n  \"value\": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]\n}\n"},
        {WFPValue::MakeInt64("m", 0x1234, WFPT_HWND), nullptr},
    };
    // Null, numbers and strings are written without a "type", since JSON itself tells them apart;
    // the others need it to be read back as the same type. Int64 values travel as text because a
    // JSON number read as a double loses digits: -9007199254740993 is one past 2^53 in size and
    // would come back as a neighbour.
    for (const Case& c : cases) {
        SCOPED_TRACE(WFPValueTypeName(c.value->Type()));
        WFPreset node;
        node.AddValue(c.value);
        JsonPtr object(ToJSON(&node, 0));
        const WFJSONValue* values = object->Member("values", JSON_OBJECT);
        // The "values" object is expected even for the window handle, whose own member is left
        // out. A node with one unwritable value therefore still gets an empty object.
        ASSERT_TRUE(values);
        const WFJSONValue* member = values->Member("m", JSON_OBJECT);
        if (!c.text)
            EXPECT_FALSE(member);
        else
            EXPECT_EQ(Text(member), c.text);
    }

    WFPreset node;
    // A tooltip becomes a third member, after the value, and the cases above show that it is
    // absent when there is none.
    node.SetJSON("j", "[]", "tip");
    JsonPtr object(ToJSON(&node, 0));
    EXPECT_EQ(Text(object->Member("values", JSON_OBJECT)->Member("j", JSON_OBJECT)),
              "{\n  \"type\": \"json\",\n  \"value\": \"[]\",\n  \"tooltip\": \"tip\"\n}\n");
}

TEST(WFPresetFile, RoundTripKeepsTreeAndValues) {
    StoreFixture f;
    WFPreset* p = f.Add(f.store.Source(2), "P", "Kind");
    p->SetDescription("desc");
    p->SetString("s", "text");
    // Index 0 is the string "s", the first value added; this has to change if a value is put in
    // front of it.
    p->Value(0)->SetTooltip("help");
    p->SetDouble("d", 0.1);
    // The lowest int64 has no positive counterpart, so a reader that parses the digits first and
    // negates afterwards would overflow on it.
    p->SetI64("i", INT64_MIN);
    p->SetColour("c", 0x123456);
    p->SetRect("r", -1, 2, 3, 4);
    p->SetJSON("j", "{\"k\": [1, 2]}");
    p->AddValue(new WFPValue("gone", WFPT_MISSING));
    // Added last on purpose. It is dropped in writing, and the loop below pairs values by index,
    // so in any earlier place it would shift the values after it onto the wrong partners.
    p->AddValue(WFPValue::MakeInt64("h", 77, WFPT_HWND));
    f.Add(f.Add(p, "Child", "Sub"), "Grandchild", "Sub");

    StrBuf text, err;
    ASSERT_TRUE(SourceToJSON(f.store, 0, 2, text, nullptr, err));
    ListGuard back;
    // Starts from a value other than the one in the file, so that 1.8125 afterwards can only have
    // come from the document.
    double version = 1.5;
    ASSERT_TRUE(ParseJSON(text.CStr(), 0, back.list, version, err));
    EXPECT_EQ(err.CStr(), std::string());
    EXPECT_EQ(version, 1.8125);
    ASSERT_EQ(back.list.count, 1);
    const WFPreset* q = back.list.At(0);
    // Plain reading keeps uids as they are in the file. Giving new ones to clashing nodes is left
    // to PreparePasted.
    EXPECT_EQ(q->Uid(), p->Uid());
    EXPECT_STREQ(q->Description(), "desc");
    ASSERT_EQ(q->ChildCount(), 1);
    ASSERT_EQ(q->Child(0)->ChildCount(), 1);
    EXPECT_STREQ(q->Child(0)->Child(0)->Name(), "Grandchild");
    ASSERT_EQ(q->ValueCount(), p->ValueCount() - 1);  // the window handle is not stored
    for (int i = 0; i < q->ValueCount(); ++i) {
        const WFPValue* was = p->Value(i);
        const WFPValue* now = q->Value(i);
        SCOPED_TRACE(was->Name());
        EXPECT_STREQ(now->Name(), was->Name());
        if (was->Type() == WFPT_MISSING) {
            // A missing value is written as null and so returns as a null value. This one change
            // of type is expected, and the loop moves on before CompareValues would report it.
            EXPECT_EQ(now->Type(), WFPT_NULL);
            continue;
        }
        EXPECT_EQ(CompareValues(now, was), 0);
        // A null tooltip and an empty one count as equal here, since the reader turns an empty
        // tooltip into null.
        EXPECT_STREQ(now->Tooltip() ? now->Tooltip() : "", was->Tooltip() ? was->Tooltip() : "");
    }
}

TEST(WFPresetFile, ErrorTexts) {
    // Placed beside a damaged preset in some cases to show that reading carries on with the next
    // one.
    const std::string good = R"({"uid": "5", "name": "ok", "type": "T"})";
    struct Case {
        std::string text;
        // Says whether the document as a whole was accepted. A damaged preset does not make this
        // false: it is left out and reported while its siblings are kept, so callers must look at
        // the error text as well.
        bool ok;
        const char* error;
        int presets;
    } cases[] = {
        {"", false, "Couldn't decode the JSON data", 0},
        {R"({"QuarvelinPresetType": "folder", "Presets": [)", false, "Couldn't decode the JSON data", 0},
        {"[1, 2]", false, "JSON data isn't an associative list (JSON 'object')", 0},
        {R"({"Presets": []})", false, "Not a Quarvelin preset file", 0},
        {R"({"QuarvelinPresetType": 3, "Presets": []})", false, "Not a Quarvelin preset file", 0},
        {R"({"QuarvelinPresetType": "folder", "Presets": {}})", false, "No preset list in file", 0},
        {Document(R"({"uid": 5, "name": "a", "type": "T"}, )" + good), true, "Not a preset in preset file (no uid).",
         1},
        {Document(R"({"uid": "5", "type": "T"})"), true, "Not a preset in preset file (no name).", 0},
        {Document(R"({"uid": "5", "name": "a"})"), true, "Not a preset in preset file (no type).", 0},
        {Document(R"({"uid": "5", "name": "a", "type": "T", "values": {"v": true}})"), true,
         "Unexpected JSON type in preset (bool).", 0},
        {Document(R"({"uid": "5", "name": "a", "type": "T", "values": {"v": {"type": "rgb", "value": "1"}}})"), true,
         "Invalid type for JSON type/value pair.", 0},
        {Document(R"({"uid": "5", "name": "a", "type": "T", "values": {"v": [1, 2]}})"), true, "No array type", 0},
        {Document(
             R"({"uid": "5", "name": "a", "type": "T", "values": {"v": {"type": "vec", "value": [1, 2, 3, 4]}}}, )" +
             good),
         true, "Invalid type or count for JSON number array.", 1},
        {Document(R"({"uid": "5", "name": "a", "type": "T", "values": {"v": {"type": "dbl", "value": [1]}}})"), true,
         "Invalid type or count for JSON number array.", 0},
        {Document(R"({"uid": "5", "name": "a", "type": "T", "values": {"v": {"type": "pnt", "value": [1, "x"]}}})"),
         true, "Non-number in number array", 1},
        // An object as a value fails the preset without a message; a child that fails is dropped.
        {Document(R"({"uid": "5", "name": "a", "type": "T", "values": {"v": {"value": {}}}})"), true, "", 0},
        {Document(R"({"uid": "5", "name": "a", "type": "T", "children": [{"uid": "6"}]})"), true,
         "Not a preset in preset file (no name).", 1},
    };
    // A uid has to be text: the number 5 counts as no uid at all. Arrays are judged in two steps.
    // A wrong count, such as four numbers for a vec, drops the preset, while a wrong element in an
    // array of the right length, [1, "x"] for a pnt, only leaves a message and keeps it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ListGuard list;
        StrBuf err;
        double version = 1.8125;
        EXPECT_EQ(ParseJSON(c.text.c_str(), 0, list.list, version, err), c.ok);
        EXPECT_STREQ(err.CStr(), c.error);
        EXPECT_EQ(list.list.count, c.presets);
    }
}

TEST(WFPresetFile, ValueReadingForms) {
    ListGuard list;
    StrBuf err;
    double version = 1.8125;
    ASSERT_TRUE(ParseJSON(Document(R"({"uid": "-42", "name": "a", "type": "T", "linkID": "",
        "values": {"bare": "text", "n": 2.5, "z": null, "skip": {"tooltip": "no value"},
                   "tipped": {"value": "x", "tooltip": ""}, "big": {"type": "i64", "value": "9223372036854775807"},
                   "p": {"type": "pnt", "value": [1, "x"]}, "bare": 1}},
        {"uid": "0", "name": "b", "type": "T", "linkID": "77", "linkPathName": "/User/a"})")
                              .c_str(),
                          0, list.list, version, err));
    // The message left by the "x" in "p" is expected here, so err is not checked after the parse.
    ASSERT_EQ(list.list.count, 2);
    const WFPreset* a = list.list.At(0);
    // Uids are signed, so a negative one is valid and kept.
    EXPECT_EQ(a->Uid(), -42);
    EXPECT_FALSE(a->HasLink());
    // Seven values come from eight members: bare, n, z, tipped, big, p and the second bare, with
    // skip left out. Since repeated names are not merged, a lookup by index sees both.
    ASSERT_EQ(a->ValueCount(), 7);  // no merging by name; a member without "value" is skipped
    EXPECT_EQ(a->Value(0)->Type(), WFPT_STR);
    EXPECT_STREQ(a->Value(0)->Text(), "text");
    EXPECT_EQ(a->Value(0)->Tooltip(), nullptr);
    EXPECT_EQ(a->Value(1)->Type(), WFPT_DBL);
    EXPECT_EQ(a->Value(2)->Type(), WFPT_NULL);
    EXPECT_STREQ(a->Value(3)->Name(), "tipped");
    EXPECT_EQ(a->Value(3)->Tooltip(), nullptr);
    // 2^63 - 1 cannot be held by a double, so the exact result shows that the text was parsed as
    // an integer.
    EXPECT_EQ(a->Value(4)->AsInt64(), INT64_MAX);
    EXPECT_EQ(a->Value(5)->Array()[0], 1);
    // The slot that held "x" reads as 0, and its neighbour keeps its value.
    EXPECT_EQ(a->Value(5)->Array()[1], 0);
    EXPECT_STREQ(a->Value(6)->Name(), "bare");
    EXPECT_EQ(a->Value(6)->Type(), WFPT_DBL);
    const WFPreset* b = list.list.At(1);
    EXPECT_NE(b->Uid(), 0);  // "0" takes a new uid
    EXPECT_EQ(b->LinkUid(), 77);
    EXPECT_STREQ(b->LinkPath(), "/User/a");
    // A link type that is absent from the file reads as an empty string, not as null.
    EXPECT_STREQ(b->LinkType(), "");
}

TEST(WFPresetFile, VersionGate) {
    struct Case {
        const char* extra;
        // The version that the caller passes in. It stays if the document gives no number, as in
        // the first case, where 1.5 comes back.
        double start;
        bool ok;
        double version;
    } cases[] = {
        {"", 1.5, true, 1.5},
        {R"("PresetVersion": 1.6, )", 1.8125, true, 1.6},
        {R"("PresetVersion": 1.125, )", 1.8125, true, 1.125},
        {R"("PresetVersion": 1.0, )", 1.8125, false, 0},
        {R"("PresetVersion": "1.0", )", 1.8125, true, 1.8125},
    };
    // 1.0 is refused and 1.125 accepted, so the oldest readable version lies above 1.0 and is no
    // higher than 1.125. A refusal sets the version to 0 and leaves the error text empty, so a
    // caller has to recognise it by those two signs. "1.0" in quotes is not a number and is
    // ignored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        ListGuard list;
        StrBuf err;
        double version = c.start;
        EXPECT_EQ(ParseJSON(Document(R"({"uid": "1", "name": "a", "type": "T"})", c.extra).c_str(), 0, list.list,
                            version, err),
                  c.ok);
        EXPECT_EQ(version, c.version);
        EXPECT_STREQ(err.CStr(), "");
        EXPECT_EQ(list.list.count, c.ok ? 1 : 0);
    }
}

TEST(WFPresetFile, PasteGivesClashingNodesNewUidsAndFollowsLinks) {
    StoreFixture f;
    WFPreset* a = f.Add(f.store.Source(2), "A");
    WFPreset* b = f.Add(f.store.Source(2), "B");
    WFPreset* kid = f.Add(a, "Kid");
    b->SetLinkTo(a);
    // Not among the copied presets, so it gives the extra preset below a link target that lies
    // outside the pasted set.
    WFPreset* outside = f.Add(f.store.Source(1), "Outside");

    PresetList chosen;
    chosen.Push(a);
    // An empty entry in the list must be skipped, which the count of three after parsing confirms:
    // A, B and the added one.
    chosen.Push(nullptr);
    chosen.Push(b);
    StrBuf text, err;
    // Mode 2 includes the link copies, and the text must be parsed in mode 2 as well for
    // b2->LinkCopy() to be there.
    ASSERT_TRUE(PresetsDocument(chosen, 2, text, err));
    EXPECT_TRUE(CopyPresets(chosen));

    // Not registered: keeps its uid; clashing: fresh uids, and the link follows its target.
    std::string extra =
        R"({"uid": "31337", "name": "New", "type": "T", "linkID": ")" + std::to_string(outside->Uid()) + R"("})";
    std::string body(text.CStr());
    // The last ']' in the text closes "Presets", because the "children" arrays stand before it.
    // The leading comma works because the array already holds A and B.
    body.insert(body.rfind(']'), ", " + extra);
    ListGuard pasted;
    double version = 1.8125;
    ASSERT_TRUE(ParseJSON(body.c_str(), 2, pasted.list, version, err));
    ASSERT_EQ(pasted.list.count, 3);
    WFPreset* a2 = pasted.list.At(0);
    WFPreset* b2 = pasted.list.At(1);
    WFPreset* n2 = pasted.list.At(2);
    // Confirms that the copy exists before PreparePasted runs, as the later check for null would
    // otherwise prove nothing.
    ASSERT_TRUE(b2->LinkCopy());
    EXPECT_EQ(PreparePasted(f.store, pasted.list, 0), 3);
    // The originals are still in the store, so A, Kid and B clash and need new uids. 31337 is free
    // and stays.
    EXPECT_NE(a2->Uid(), a->Uid());
    EXPECT_NE(a2->Child(0)->Uid(), kid->Uid());
    EXPECT_NE(b2->Uid(), b->Uid());
    // The link in the text named the old uid of A. It must now name the pasted A, or the pasted
    // pair would stay tied to the originals.
    EXPECT_EQ(b2->LinkUid(), a2->Uid());
    EXPECT_EQ(b2->LinkCopy(), nullptr);
    EXPECT_EQ(n2->Uid(), 31337);
    EXPECT_EQ(n2->LinkUid(), outside->Uid());
    // PreparePasted only prepares: the presets are not in the store yet, so their new uids cannot
    // be found there until the caller adds them.
    EXPECT_EQ(f.store.FindByUid(a2->Uid()), nullptr);
}

TEST(WFPresetFile, PasteModeOnePutsLinkCopiesInPlace) {
    StoreFixture f;
    WFPreset* target = f.Add(f.store.Source(2), "Target", "Look");
    f.Add(target, "Inside");
    WFPreset* holder = f.Add(f.store.Source(2), "Holder");
    // The link sits one level down here, while "Top" below is itself a link. The two take
    // different routes, as a child is replaced within its parent and a top-level preset within the
    // list.
    f.Add(holder, "Linked", "Look")->SetLinkTo(target);
    WFPreset* top = f.Add(f.store.Source(2), "Top", "Look");
    top->SetLinkTo(target);

    PresetList chosen;
    chosen.Push(holder);
    chosen.Push(top);
    StrBuf text, err;
    ASSERT_TRUE(PresetsDocument(chosen, 2, text, err));
    ListGuard pasted;
    double version = 1.8125;
    ASSERT_TRUE(ParseJSON(text.CStr(), 2, pasted.list, version, err));
    // Mode 1 replaces each linking preset with the copy of its target. In the test above, mode 0
    // kept the link and dropped the copy.
    PreparePasted(f.store, pasted.list, 1);
    ASSERT_EQ(pasted.list.count, 2);
    for (const WFPreset* copy : {pasted.list.At(0)->Child(0), pasted.list.At(1)}) {
        // The name is the target's, not "Linked" or "Top", which shows that the whole preset was
        // exchanged and not just filled with the target's values.
        EXPECT_STREQ(copy->Name(), "Target");
        EXPECT_FALSE(copy->HasLink());
        ASSERT_EQ(copy->ChildCount(), 1);
        EXPECT_STREQ(copy->Child(0)->Name(), "Inside");
        // The copy was written with the target's uid, and the target is still in the store, so it
        // needs a new one.
        EXPECT_NE(copy->Uid(), target->Uid());
    }
}

TEST(WFPresetFile, RoundTripUnderCommaLocaleIsByteIdentical) {
    CommaLocale comma;
    // Without such a locale the test would pass and prove nothing, so it is reported as skipped.
    // The check comes before anything else is built.
    if (!comma.ok()) GTEST_SKIP() << "no comma-decimal locale installed";
    StoreFixture f;
    WFPreset* target = f.Add(f.store.Source(2), "Target", "Look");
    WFPreset* p = f.Add(f.store.Source(2), "P");
    p->SetDescription("about 0.5");
    p->SetLinkTo(target);
    // The numbers cover different ways of printing a double: a short fraction, an exponent, a
    // value that needs all its digits and, in the vector below, one beyond the integer range. The
    // "0.5" in the description and in the JSON text must pass through as plain characters.
    p->SetDouble("half", 1.5);
    p->SetDouble("small", -2.5e-7);
    p->SetDouble("third", 1.0 / 3);
    const double v[3] = {0.25, -1e21, 3};
    p->AddValue(WFPValue::FromArray("v", WFPT_VEC, v));
    p->SetRect("r", -1, 2, 3, 4, "a tip");
    p->SetColour("c", 0x0A0B0C);
    p->SetI64("i", -5);
    p->SetJSON("j", "{\"x\": 0.5}");
    f.Add(p, "Child")->SetDouble("x", 0.1);

    StrBuf first, second, err;
    ASSERT_TRUE(SourceToJSON(f.store, 0, 2, first, nullptr, err));
    // Looks for the literal text because a comma written and read back consistently would still
    // survive the round trip. The search includes the character that follows the number, which
    // rules out extra digits.
    EXPECT_NE(std::string(first.CStr()).find("\"PresetVersion\": 1.8125,\n"), std::string::npos);
    EXPECT_NE(std::string(first.CStr()).find("\"value\": 1.5\n"), std::string::npos);
    // A separate store lets the presets keep their uids, as nothing there clashes. The text goes
    // into "User" again, since the source name and the link path are part of the comparison.
    StoreFixture g;
    double version = 1.5;
    ASSERT_TRUE(ParseIntoPreset(first.CStr(), g.store.Source(2), version, err));
    EXPECT_EQ(version, 1.8125);
    ASSERT_TRUE(SourceToJSON(g.store, 0, 2, second, nullptr, err));
    EXPECT_STREQ(err.CStr(), "");
    // Everything but the moments of writing.
    auto withoutTimes = [](const StrBuf& t) {
        // Drops the lines with the two time stamps, which may differ between the two writes.
        // Working by line is enough because each member has a line of its own.
        std::string out, line;
        std::istringstream in(t.CStr());
        while (std::getline(in, line))
            if (line.find("\"LocalTime\"") == std::string::npos && line.find("\"UTCTime\"") == std::string::npos)
                out += line + "\n";
        return out;
    };
    EXPECT_EQ(withoutTimes(first), withoutTimes(second));
}

// Presets read from a file that link in a loop: every walk that follows links ends, and says
// where it stopped.
TEST(WFPresetFile, LinkLoopReadFromAFileEnds) {
    StoreFixture f;
    WFPreset* source = f.store.Source(2);
    const std::string text = Document(R"(
        {"uid": "1001", "name": "A", "type": "L", "linkID": "1002", "linkPathName": "/User/B",
         "linkPresetType": "L", "values": {"a": 1}},
        {"uid": "1002", "name": "B", "type": "L", "linkID": "1001", "linkPathName": "/User/A",
         "linkPresetType": "L", "values": {"b": 2}},
        {"uid": "1003", "name": "Self", "type": "L", "linkID": "1003", "linkPathName": "/User/Self",
         "linkPresetType": "L"},
        {"uid": "1004", "name": "Holder", "type": "H",
         "children": [{"uid": "1005", "name": "Link", "type": "L", "linkID": "1001"}]})");
    StrBuf err;
    double version = 1.8125;
    // A refers to B before B has been read, so the links can only be followed by uid once the
    // whole list is in the tree.
    ASSERT_TRUE(ParseIntoPreset(text.c_str(), source, version, err));
    ASSERT_EQ(source->ChildCount(), 4);
    WFPreset* a = source->Child(0);
    WFPreset* self = source->Child(2);
    WFPreset* holder = source->Child(3);

    // From A the walk reaches B, whose link leads back to A, so it ends at B with a message. For
    // "Self" the very first step returns to the start, and the preset itself is the result.
    EXPECT_EQ(FollowLinks(a, &err), source->Child(1));
    EXPECT_NE(std::string(err.CStr()).find("loop"), std::string::npos);
    EXPECT_EQ(FollowLinks(self), self);
    std::unique_ptr<WFPreset> copy(WFPreset::Copy(a, 2));
    EXPECT_STREQ(copy->Name(), "B");
    // A brings "a" and B brings "b", each once although each is also reachable through the other.
    // "Self" has the same type but no values.
    std::unique_ptr<WFPreset> merged(source->CollectValuesOfType("L"));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->ValueCount(), 2);
    holder->ResolveChildLinks();
    // The child links to A, but resolving goes on through A's own link and ends at B, as
    // FollowLinks does, so the child becomes a copy of B.
    EXPECT_STREQ(holder->Child(0)->Name(), "B");

    StrBuf out;
    err.Clear();
    // The first 2 is the mode that writes link copies and the second the source index. The loop is
    // reported in err, yet the write succeeds and the text can be read back.
    ASSERT_TRUE(SourceToJSON(f.store, 2, 2, out, nullptr, err));
    EXPECT_NE(std::string(err.CStr()).find("loop"), std::string::npos);
    ListGuard back;
    EXPECT_TRUE(ParseJSON(out.CStr(), 2, back.list, version, err));
    EXPECT_EQ(back.list.count, 4);
}

TEST(WFPresetFile, SourceFileWritesAndReads) {
    StoreFixture f;
    f.Add(f.store.Source(2), "Saved");
    const TempFolder temp("wfprefsfile");
    const fs::path dir = temp.Path();
    const std::string file = (dir / "user_presets.json").string();
    StrBuf err;
    ASSERT_TRUE(WriteSourceFile(f.store, 2, file.c_str(), nullptr, err));
    const std::string written = *ReadWholeFile(file.c_str());
    // Line ends are plain newlines on every platform, so a file has the same bytes wherever it was
    // written.
    EXPECT_EQ(written.find('\r'), std::string::npos);

    StoreFixture g;
    // "Old" has to be gone afterwards: reading replaces the children instead of adding to them.
    // The file came from "User" and is read into "Facility", so the source name in it does not
    // have to match.
    f.Add(g.store.Source(1), "Old");
    double version = 1.8125;
    ASSERT_TRUE(ReadFile(file.c_str(), g.store.Source(1), version, err));
    ASSERT_EQ(g.store.Source(1)->ChildCount(), 1);
    EXPECT_STREQ(g.store.Source(1)->Child(0)->Name(), "Saved");

    // Failures leave what was there.
    EXPECT_FALSE(ReadFile((dir / "absent.json").c_str(), g.store.Source(1), version, err));
    EXPECT_STREQ(err.CStr(), "Couldn't open preset file.");
    EXPECT_FALSE(WriteSourceFile(f.store, 2, (dir / "no" / "such.json").c_str(), nullptr, err));
    EXPECT_STREQ(err.CStr(), "Couldn't open output file.");
    // A folder under the target's name makes the write fail with a different message than a
    // missing parent folder does. The folder must still be there afterwards.
    fs::create_directories(dir / "folder.json");
    EXPECT_FALSE(WriteSourceFile(f.store, 2, (dir / "folder.json").c_str(), nullptr, err));
    EXPECT_STREQ(err.CStr(), "Error writing file contents.");
    EXPECT_TRUE(fs::is_directory(dir / "folder.json"));

    // A tree too deep for the JSON writer fails before the file is touched.
    WFPreset* deep = f.store.Source(2);
    // Each preset adds an object and a "children" array around the next, so 300 of them nest about
    // twice as deep in the JSON.
    for (int i = 0; i < 300; ++i) deep = f.Add(deep, "Deep");
    EXPECT_FALSE(WriteSourceFile(f.store, 2, file.c_str(), nullptr, err));
    EXPECT_NE(err.Length(), 0);
    // Byte for byte what the first write produced: converting to text has to succeed before the
    // file is opened for writing.
    EXPECT_EQ(*ReadWholeFile(file.c_str()), written);
}

TEST(WFPresetFile, DamagedAndHostileInput) {
    StoreFixture f;
    WFPreset* source = f.store.Source(2);
    f.Add(source, "Keep");
    f.Add(source, "Also")->SetDouble("x", 2);
    StrBuf text, err;
    ASSERT_TRUE(SourceToJSON(f.store, 0, 2, text, nullptr, err));

    // Nesting like this must be refused by a limit; a parser that recursed once per bracket could
    // run out of stack. The second input does the same with well-formed presets, so it gets past a
    // check that only looks at bare brackets.
    const std::string nested(100000, '[');
    std::string deepChildren = R"({"QuarvelinPresetType": "x", "Presets": [)";
    for (int i = 0; i < 100000; ++i) deepChildren += R"({"uid": "1", "name": "n", "type": "t", "children": [)";
    const std::string inputs[] = {
        std::string(text.CStr(), size_t(text.Length() / 2)),  // truncated
        nested,
        deepChildren,
    };
    for (const std::string& input : inputs) {
        double version = 1.8125;
        // The children of the target may be replaced only after the text has been decoded, which
        // the check for "Keep" confirms.
        EXPECT_FALSE(ParseIntoPreset(input.c_str(), source, version, err));
        EXPECT_STREQ(err.CStr(), "Couldn't decode the JSON data");
        ASSERT_EQ(source->ChildCount(), 2);  // the target keeps its children
        EXPECT_STREQ(source->Child(0)->Name(), "Keep");
    }

    // Link cycles stop where they come back, with a message.
    WFPreset* a = f.Add(source, "A", "L");
    WFPreset* b = f.Add(source, "B", "L");
    a->SetLinkTo(b);
    b->SetLinkTo(a);
    WFPreset* self = f.Add(source, "Self", "L");
    self->SetLinkTo(self);
    // Removes the decoding message left by the loop above, so that "loop" can only come from this
    // call.
    err.Clear();
    JsonPtr object(ToJSON(a, 2, &err));
    const WFJSONValue* copy = object->Member("linkCopy", JSON_OBJECT);
    ASSERT_TRUE(copy);
    EXPECT_EQ(StringMember(copy, "name"), "B");
    // B's own target is A, which is already being written, so the nesting ends after one copy. For
    // "Self" not even the first copy is made.
    EXPECT_FALSE(copy->Member("linkCopy", JSON_OBJECT));
    EXPECT_NE(std::string(err.CStr()).find("loop"), std::string::npos);
    object.reset(ToJSON(self, 2));
    EXPECT_FALSE(object->Member("linkCopy", JSON_OBJECT));

    // A long chain stops after the hop bound.
    std::vector<WFPreset*> chain;
    for (int i = 0; i < 150; ++i) chain.push_back(f.Add(source, "Chain", "C"));
    // Stops one short, so the last preset has no link. Without a bound the chain would give 149
    // nested copies.
    for (int i = 0; i + 1 < 150; ++i) chain[size_t(i)]->SetLinkTo(chain[size_t(i) + 1]);
    err.Clear();
    object.reset(ToJSON(chain[0], 2, &err));
    int copies = 0;
    // Steps down one copy at a time until Member returns null. The range of 99 to 101 leaves open
    // whether the first preset counts towards the 100, while the message text is fixed.
    for (const WFJSONValue* o = object.get(); (o = o->Member("linkCopy", JSON_OBJECT));) ++copies;
    EXPECT_GE(copies, 99);
    EXPECT_LE(copies, 101);
    EXPECT_NE(std::string(err.CStr()).find("100 deep"), std::string::npos);

    // Non-finite numbers keep the file readable: a number slot comes back as null.
    WFPreset* odd = f.Add(source, "Odd");
    // JSON has no way to write NaN or infinity, so these numbers cannot survive. They must still
    // leave text that parses and keep their place in the list, hence the count of two.
    odd->SetDouble("nan", std::nan(""));
    odd->SetDouble("inf", -HUGE_VAL);
    PresetList one;
    one.Push(odd);
    ASSERT_TRUE(PresetsDocument(one, 0, text, err));
    ListGuard back;
    double version = 1.8125;
    ASSERT_TRUE(ParseJSON(text.CStr(), 0, back.list, version, err));
    ASSERT_EQ(back.list.count, 1);
    ASSERT_EQ(back.list.At(0)->ValueCount(), 2);
    EXPECT_EQ(back.list.At(0)->Value(0)->Type(), WFPT_NULL);
    EXPECT_EQ(back.list.At(0)->Value(1)->Type(), WFPT_NULL);

    // Short chains that share targets cannot multiply without end: each level links twice to
    // the next, which would mean 2^40 copies.
    std::vector<WFPreset*> level;
    for (int i = 0; i < 40; ++i) level.push_back(f.Add(source, "Level", "Fan"));
    // Each preset gets two children that both link to the preset of the next level, so the copies
    // double from level to level. The tree has no loop and at most 39 links in a row, so neither
    // the loop check nor the limit of 100 applies; only a limit on the total number of copies can
    // end this.
    for (int i = 0; i + 1 < 40; ++i)
        for (int k = 0; k < 2; ++k) f.Add(level[size_t(i)], "Link", "Fan")->SetLinkTo(level[size_t(i) + 1]);
    err.Clear();
    PresetList chosen;
    chosen.Push(level[0]);
    // Reaching the limit does not count as failure: the document is still produced, with some link
    // copies left out, and the message is the only sign of it.
    EXPECT_TRUE(PresetsDocument(chosen, 2, text, err));
    EXPECT_NE(std::string(err.CStr()).find("Too many linked presets"), std::string::npos);
}
