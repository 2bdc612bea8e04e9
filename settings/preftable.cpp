/*
 * Turns the included row texts into the preference table while compiling, and derives from the
 * same rows an index by id, the list of groups and the list of section titles. Lookups by id go
 * through that index to a row. The lens row is the exception: its choice text comes from the lens
 * kind names at run time, so the accessors that hand out rows or that text complete it first. The
 * parsers further down read the range, default and choice texts of a row and hold no state.
 */
#include "settings/preftable.h"

#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <mutex>
#include <numbers>
#include <string>

#include "lens/lenskind.h"

namespace {

struct RowText {
    int32_t kind;
    int32_t id;
    const char* key;
    const char* label;
    const char* range;
    const char* dflt;
    const char* help;
    const char* group;
};

constexpr RowText kRowText[] = {
#include "settings/preftable_rows.inc"
};

constexpr int kRowCount = 432;
static_assert(std::size(kRowText) == kRowCount);

// Evaluated while compiling, so that g_rows holds its data before any static initializer of the
// program runs.
constexpr std::array<PrefDef, kRowCount> BuildRows() {
    std::array<PrefDef, kRowCount> rows{};
    for (int i = 0; i < kRowCount; ++i) {
        const RowText& r = kRowText[i];
        rows[i].Set(r.kind, r.id, -1, -1, r.key, r.label, r.range, r.dflt, r.help, r.group);
    }
    return rows;
}

// Sizes the index. Layout rows carry id -1 and so never raise the result.
constexpr int MaxId() {
    int top = -1;
    for (const RowText& r : kRowText) top = r.id > top ? r.id : top;
    return top;
}

constexpr int kMaxId = MaxId();

// Row index by id; a repeated id stops the build.
constexpr std::array<int16_t, kMaxId + 1> BuildIndex() {
    std::array<int16_t, kMaxId + 1> index{};
    // A slot of -1 means that no row has this id. Zero could not serve, since it is a valid row
    // index.
    for (int16_t& slot : index) slot = -1;
    for (int i = 0; i < kRowCount; ++i) {
        const int id = kRowText[i].id;
        if (id < 0) continue;
        // Reaching a throw ends constant evaluation, which is what turns a duplicate id into a
        // compile error.
        if (index[id] >= 0) throw "preference id used twice";
        index[id] = static_cast<int16_t>(i);
    }
    return index;
}

constexpr std::array<int16_t, kMaxId + 1> kIndex = BuildIndex();

// The layout rules every row keeps; checked while compiling so that a slip in the rows
// cannot reach a build.
consteval bool RowsAreSound() {
    for (const RowText& r : kRowText) {
        const std::string_view group = r.group;
        if (group.empty()) return false;
        const bool layoutRow = r.kind == PK_TITLE || r.kind == PK_ACTION;
        // A row has id -1 exactly when it is a title or a button, so an id alone tells whether the
        // row can hold a value.
        if (layoutRow != (r.id == -1)) return false;
        if (r.id < -1) return false;
        if (r.kind == PK_TITLE && std::string_view(r.key) != "") return false;
        if (r.kind != PK_TITLE && std::string_view(r.key).empty()) return false;
    }
    return true;
}
static_assert(RowsAreSound());

// Compares the text and not the pointer, and looks at all earlier rows, so a group that is
// interrupted and resumed still counts once.
constexpr bool GroupSeenBefore(int row) {
    for (int i = 0; i < row; ++i)
        if (std::string_view(kRowText[i].group) == kRowText[row].group) return true;
    return false;
}

constexpr int CountGroups() {
    int n = 0;
    for (int i = 0; i < kRowCount; ++i) n += GroupSeenBefore(i) ? 0 : 1;
    return n;
}

constexpr int kGroupCount = CountGroups();

constexpr std::array<const char*, kGroupCount> BuildGroups() {
    std::array<const char*, kGroupCount> names{};
    int n = 0;
    for (int i = 0; i < kRowCount; ++i)
        if (!GroupSeenBefore(i)) names[n++] = kRowText[i].group;
    return names;
}

constexpr int CountTitles() {
    int n = 0;
    for (const RowText& r : kRowText) n += r.kind == PK_TITLE ? 1 : 0;
    return n;
}

constexpr std::array<const char*, CountTitles()> BuildTitles() {
    std::array<const char*, CountTitles()> titles{};
    int n = 0;
    for (const RowText& r : kRowText)
        if (r.kind == PK_TITLE) titles[n++] = r.label;
    return titles;
}

constexpr std::array<const char*, kGroupCount> kGroups = BuildGroups();
constexpr std::array<const char*, CountTitles()> kTitles = BuildTitles();

constexpr int kLensId = 508;
// FillLensRow indexes g_rows through this id without a check of its own, so the row has to exist.
static_assert(kLensId <= kMaxId && kIndex[kLensId] >= 0);

// Writable only for the lens row's choice text, which is set once under g_lensOnce.
constinit std::array<PrefDef, kRowCount> g_rows = BuildRows();
std::once_flag g_lensOnce;
const char* g_lensChoices = nullptr;

// A kind without a name still gets its bar, so later names keep their place: kind 3 is the third
// choice and has value 2, one less than the kind.
void FillLensRow() {
    std::call_once(g_lensOnce, [] {
        static std::string text;  // lives until the program ends
        for (int kind = 1; kind <= 12; ++kind) {
            if (kind > 1) text += '|';
            if (const char* name = LensKindName(kind)) text += name;
        }
        // The pointer is taken after the last append, because growing the string can move its
        // characters.
        g_lensChoices = text.c_str();
        g_rows[kIndex[kLensId]].range = g_lensChoices;
    });
}

// Completes the table before any entry point; the accessors still make sure on their own.
[[maybe_unused]] const bool g_filledAtStart = (FillLensRow(), true);

}  // namespace

int PrefDefCount() { return kRowCount; }

const PrefDef* PrefDefs() {
    FillLensRow();
    return g_rows.data();
}

int PrefDefIndex(int id) {
    // The index covers 0 to kMaxId only, so both ends are checked before it is read.
    if (id < 0 || id > kMaxId) return -1;
    return kIndex[id];
}

const PrefDef* FindPrefDef(int id) {
    const int row = PrefDefIndex(id);
    return row < 0 ? nullptr : PrefDefs() + row;
}

std::span<const char* const> PrefGroupNames() { return kGroups; }

std::span<const char* const> PrefSectionTitles() { return kTitles; }

const char* LensKindChoices() {
    FillLensRow();
    return g_lensChoices;
}

// For example "A|5=B|C" gives A the value 0, B the value 5 and C the value 6. A bar at the end
// adds a last choice with an empty label.
std::vector<PrefChoice> ParsePrefChoices(std::string_view text) {
    std::vector<PrefChoice> out;
    if (text.empty()) return out;
    int32_t next = 0;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        const std::string_view piece =
            text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        PrefChoice choice{next, piece};
        int32_t value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // The end is tested before it is read. Digits that no "=" follows directly belong to the
        // label: "3D" stays a label and takes the running value.
        if (ec == std::errc() && end != piece.data() + piece.size() && *end == '=') {
            choice.value = value;
            choice.label = piece.substr(static_cast<size_t>(end - piece.data()) + 1);
        }
        out.push_back(choice);
        // Unsigned so that a choice valued at the integer limit cannot overflow.
        next = static_cast<int32_t>(static_cast<uint32_t>(choice.value) + 1u);
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return out;
}

// When two choices share a value, the first one gives the label.
std::optional<std::string_view> PrefChoiceLabel(std::string_view text, int32_t value) {
    for (const PrefChoice& c : ParsePrefChoices(text))
        if (c.value == value) return c.label;
    return std::nullopt;
}

// The number must fill the whole text. Leading blanks and a plus sign fail, and out keeps its old
// value on failure.
bool ParsePrefInt(std::string_view text, int32_t& out) {
    int32_t value = 0;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(text.data(), last, value);
    if (text.empty() || ec != std::errc() || end != last) return false;
    out = value;
    return true;
}

bool ParsePrefNumber(std::string_view text, double& out) {
    double value = 0.0;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(text.data(), last, value);
    // from_chars also accepts "inf" and "nan", so the finite test has to be separate.
    if (text.empty() || ec != std::errc() || end != last || !std::isfinite(value)) return false;
    out = value;
    return true;
}

std::optional<PrefRange> ParsePrefRange(std::string_view text) {
    PrefRange range;
    if (text.empty()) return range;
    double numbers[5] = {};
    size_t start = 0;
    for (;;) {
        // Tested before the store below, so a sixth number ends the parse instead of running past
        // the array.
        if (range.count == 5) return std::nullopt;
        const size_t blank = text.find(' ', start);
        const std::string_view token =
            text.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start);
        // Two blanks in a row produce an empty token, which fails here.
        if (!ParsePrefNumber(token, numbers[range.count])) return std::nullopt;
        ++range.count;
        if (blank == std::string_view::npos) break;
        start = blank + 1;
    }
    range.min = numbers[0];
    range.max = numbers[1];
    range.step = numbers[2];
    if (range.count >= 4) {
        // PrefDefaultValue divides by the scale.
        if (numbers[3] == 0.0) return std::nullopt;
        range.scale = numbers[3];
    }
    range.fifth = numbers[4];
    return range;
}

std::optional<PrefStored> PrefDefaultValue(const PrefDef& row) {
    PrefStored out;
    switch (row.kind) {
    case PK_TEXT:
    case PK_MODEL:
    case PK_COMPRESSION:
        out.type = PrefStored::Text;
        // Only a view of the row's text, not a copy.
        out.text = row.dflt;
        return out;
    case PK_INT:
    case PK_CHECK:
    case PK_CHOICE:
        if (!ParsePrefInt(row.dflt, out.i)) return std::nullopt;
        out.type = PrefStored::Int;
        return out;
    case PK_DOUBLE: {
        const std::optional<PrefRange> range = ParsePrefRange(row.range);
        // A malformed range rejects the default too, since the scale is unknown then.
        if (!range || !ParsePrefNumber(row.dflt, out.d)) return std::nullopt;
        // A default of 50 shown with scale 100 is stored as 0.5.
        out.d /= range->scale;
        out.type = PrefStored::Double;
        return out;
    }
    case PK_ANGLE:
        if (!ParsePrefNumber(row.dflt, out.d)) return std::nullopt;
        // A default of 180 degrees is stored as pi.
        out.d *= std::numbers::pi / 180.0;
        out.type = PrefStored::Double;
        return out;
    default: return out;
    }
}
