#pragma once
// The preference definition table: one static row per preference, plus the section titles
// and action buttons that lay out the preferences pages, in page order. The rows are
// constant data, complete before any entry point runs, and never change afterwards.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Row kinds.
enum PrefKind : int32_t {
    PK_TEXT = 1,          // text; range empty
    PK_INT = 2,           // integer; range "min max [step [scale [fifth]]]"
    PK_DOUBLE = 3,        // number; range as PK_INT, default in display units
    PK_ANGLE = 6,         // number stored in radians; range and default in degrees
    PK_CHECK = 7,         // check box (integer)
    PK_ACTION = 10,       // action button, no id; range is the action code 0-4
    PK_TITLE = 11,        // section title, no id, no key; the label is the title
    PK_CHOICE = 12,       // choice list (integer); range holds the choices, "|" between them
    PK_MODEL = 14,        // model name (text); range is the model family
    PK_COMPRESSION = 17,  // compression choice (text); range is the compression family
};

// One table row. The texts point at static storage and are never null.
struct PrefDef {
    int32_t flags = 0;
    int32_t kind = 0;
    int32_t id = -1;  // -1 for section titles and action buttons
    int32_t reserved1 = -1;
    int32_t reserved2 = -1;
    int32_t reserved3 = -1;
    const char* key = "";
    const char* label = "";  // also the name under which the value is stored
    const char* range = "";
    const char* dflt = "";  // default value in display form
    const char* help = "";
    const char* group = "";

    // Fills this row: flags 0 and the third reserved integer -1; the texts are kept by
    // pointer, so they must outlive the table. Used only while the table is built.
    constexpr void Set(int32_t kind_, int32_t id_, int32_t reserved1_, int32_t reserved2_, const char* key_,
                       const char* label_, const char* range_, const char* dflt_, const char* help_,
                       const char* group_) {
        flags = 0;
        kind = kind_;
        id = id_;
        reserved1 = reserved1_;
        reserved2 = reserved2_;
        reserved3 = -1;
        key = key_;
        label = label_;
        range = range_;
        dflt = dflt_;
        help = help_;
        group = group_;
    }
};

// Number of rows: 432.
int PrefDefCount();
// Row 0 of the table; rows 0 to PrefDefCount() - 1 follow it.
const PrefDef* PrefDefs();
// Row index of the preference with this id, -1 when no row has it (ids the preference store
// defines itself have none).
int PrefDefIndex(int id);
// The row of the preference with this id, or null.
const PrefDef* FindPrefDef(int id);
// The 28 group names in table order.
std::span<const char* const> PrefGroupNames();
// The labels of the 29 section-title rows in table order.
std::span<const char* const> PrefSectionTitles();

// Choice text of the "lens" row: the names of lens kinds 1 to 12 with "|" between them.
// Built once, on the first call from any thread; the same pointer afterwards.
const char* LensKindChoices();
// Lens kind of new shots: preference 508 plus 1. Defined with the preference store.
int DefaultLensKind();

// ---- Reading the texts of a row (locale-independent)

// One choice of a choice list.
struct PrefChoice {
    int32_t value = 0;
    std::string_view label;  // points into the parsed text
};

// The choices in order. A choice written "value=label" has that value; any other choice has
// the value of the one before plus 1, the first 0. An empty text has no choices.
std::vector<PrefChoice> ParsePrefChoices(std::string_view text);
// Label of the choice with this value, or nothing when no choice has it.
std::optional<std::string_view> PrefChoiceLabel(std::string_view text, int32_t value);

// The numbers of a range text of a number row. `count` is how many were given (0 for an
// empty text); absent ones read 0, except the display scale, which reads 1.
struct PrefRange {
    int count = 0;
    double min = 0.0;
    double max = 0.0;
    double step = 0.0;
    double scale = 1.0;  // shown value = stored value * scale
    double fifth = 0.0;  // decimal places an editor shows
};

// One to five finite numbers separated by single blanks, the scale not zero; nothing
// otherwise.
std::optional<PrefRange> ParsePrefRange(std::string_view text);

// A whole text as a decimal integer or a finite decimal number; false for anything else.
bool ParsePrefInt(std::string_view text, int32_t& out);
bool ParsePrefNumber(std::string_view text, double& out);

// A row's default as it is stored.
struct PrefStored {
    enum Type { None, Int, Double, Text };
    Type type = None;
    int32_t i = 0;
    double d = 0.0;
    std::string_view text;
};

// Text rows give their default text; integer, check-box and choice rows its integer; number
// rows its number divided by the display scale; angle rows its degrees in radians; titles
// and buttons give type None. Nothing when the text is not a value of the row's kind (the
// named constants of some "Perspective" rows among them).
std::optional<PrefStored> PrefDefaultValue(const PrefDef& row);
