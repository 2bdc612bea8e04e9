/*
 * Turns the text of the block-size table into groups of frames/trackers pairs and picks from them
 * whether the system is reduced in blocks. One scanner does all the reading; given a place to
 * report to, its first complaint makes the strict parse return no table, while without one it just
 * keeps what it could read. Reading the preferences tries the strict parse first and scans the
 * same text again without reporting when that fails. Choosing the block needs the options filled
 * beforehand.
 */
#include "solver/cutset.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/strbuf.h"
#include "settings/prefs.h"

namespace {

constexpr int kPrefReduceBlock = 372;
constexpr int kPrefCutset = 373;

// An int as "%d" reads it (an optional sign, then digits) at the start of s; false when no
// digits follow or the number does not fit.
bool ReadInt(std::string_view s, size_t& pos, int& out) {
    // Works on a copy of the position, so pos and out change only on success.
    size_t p = pos;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
    const size_t digits = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    if (p == digits) return false;
    long long v = 0;
    for (size_t k = digits; k < p; ++k) {
        v = v * 10 + (s[k] - '0');
        // Checked after each digit, so v cannot overflow however long the number is. The bound is
        // one above the largest int to let -2147483648 through; +2147483648 is turned away after
        // the sign is applied.
        if (v > 2147483648LL) return false;
    }
    if (negative) v = -v;
    if (v > 2147483647LL) return false;
    out = int(v);
    pos = p;
    return true;
}

bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// Reads a table text into out, skipping what it cannot use; the first such thing, with its
// line, goes to *error when asked.
class CutsetScan {
public:
    CutsetScan(CutsetTable& out, std::string* error) : out_(out), error_(error) {}

    void Run(std::string_view text) {
        if (text.size() <= 1) text = kDefaultCutset;
        size_t i = 0;
        while (i < text.size()) {
            if (IsBlank(text[i])) {
                line_ += text[i] == '\n';
                ++i;
                continue;
            }
            // An item runs to the next blank or to the next "(", which begins an item of its own.
            size_t end = i + 1;
            while (end < text.size() && !IsBlank(text[end]) && text[end] != '(') ++end;
            Item(text.substr(i, end - i));
            i = end;
        }
        CloseGroup();
    }

private:
    void Fail(std::string_view item, const char* reason) { FailAt(line_, item, reason); }
    void FailAt(int line, std::string_view item, const char* reason) {
        if (!error_ || !error_->empty()) return;
        *error_ = "line " + std::to_string(line) + ": \"" + std::string(item) + "\" " + reason;
    }

    // Ends the open group, at the next marker or at the end of the text. A group without pairs is
    // dropped and reported at the line of its own marker, since line_ may have moved on.
    void CloseGroup() {
        if (!haveGroup_) return;
        if (open_.pairs.empty())
            FailAt(openLine_, openText_, "has no pair after it");
        else
            out_.groups.push_back(std::move(open_));
        open_ = CutsetGroup{};
    }

    void Item(std::string_view item) {
        if (item[0] == '(') {
            size_t pos = 1;
            int key = 0;
            // Without a number there is no key: the group before stays open and takes the pairs
            // that follow.
            if (!ReadInt(item, pos, key)) return Fail(item, "is not a group marker \"(n)\"");
            // With a number the group is opened even when the tail is wrong: "(7)50/80" is
            // reported, opens group 7 and loses the 50/80 glued to it.
            if (pos + 1 != item.size() || item[pos] != ')') Fail(item, "is not a group marker \"(n)\"");
            CloseGroup();
            open_ = CutsetGroup{key, {}};
            openText_ = std::string(item);
            openLine_ = line_;
            haveGroup_ = true;
            return;
        }
        size_t pos = 0;
        int frames = 0, trackers = 0;
        bool pair = ReadInt(item, pos, frames) && pos < item.size() && item[pos] == '/';
        if (pair) {
            ++pos;
            pair = ReadInt(item, pos, trackers);
        }
        if (pair) {
            if (pos != item.size()) Fail(item, "has text after its pair \"frames/trackers\"");
            if (frames < 0 || trackers < 0) Fail(item, "holds a negative count");
            if (haveGroup_)
                open_.pairs.push_back({frames, trackers});
            else
                Fail(item, "comes before the first group marker \"(n)\"");
        } else if (item[0] == '*') {
            if (item.size() != 1) Fail(item, "has text after \"*\"");
            out_.want_timing = 1;
        } else {
            Fail(item, "is not a group marker \"(n)\", a pair \"frames/trackers\" or \"*\"");
        }
    }

    CutsetTable& out_;
    std::string* error_;
    int line_ = 1;
    CutsetGroup open_;
    std::string openText_;
    int openLine_ = 1;
    bool haveGroup_ = false;
};

}  // namespace

std::expected<CutsetTable, std::string> ParseCutsetTable(std::string_view text) {
    CutsetTable table;
    std::string error;
    CutsetScan(table, &error).Run(text);
    if (!error.empty()) return std::unexpected(std::move(error));
    return table;
}

void ParseCutsetText(SolveOptions& options, std::string_view text) {
    CutsetTable table;
    CutsetScan(table, nullptr).Run(text);
    for (CutsetGroup& g : table.groups) options.cutset.push_back(std::move(g));
    if (table.want_timing) options.want_timing = 1;
}

void ReadCutsetTable(SolveOptions& options) {
    Prefs* prefs = GetPrefsUnchecked();
    // Stays empty without preferences, which makes the scanner take the built-in table.
    std::string text;
    if (prefs) {
        options.nominal_blocksize = prefs->GetInt(kPrefReduceBlock);
        StrBuf s;
        prefs->GetString(s, kPrefCutset);
        text = s.CStr();
    } else {
        options.nominal_blocksize = 48;
    }
    std::expected<CutsetTable, std::string> table = ParseCutsetTable(text);
    if (!table) {
        options.notes.push_back(
            "The block-size table (preference cutset) is used without what it cannot read: " + table.error() + ".");
        table = CutsetTable{};
        CutsetScan(*table, nullptr).Run(text);
    }
    options.cutset = std::move(table->groups);
    options.want_timing = table->want_timing;
}

void ChooseReduceBlock(NormalSystem& normal, const SolveOptions& options) {
    const int r = options.nominal_blocksize;
    if (r == 0) {
        normal.reduce_block = 0;
        return;
    }
    const int h = normal.nblk > 0 ? normal.blkSize[0] : 0;
    const CutsetGroup* group = nullptr;
    long long best = 1000000000;
    for (const CutsetGroup& g : options.cutset) {
        // Widened first, because the difference of two ints may not fit an int. With the strict
        // comparison below, the earlier group wins a tie. A first block of 10 is 3 from key 7 and
        // 2 from key 12, so 12 is taken.
        const long long d = std::llabs((long long)g.key - h);
        if (d < best) {
            best = d;
            group = &g;
        }
    }
    if (!group || group->pairs.empty()) {
        normal.reduce_block = r;
        return;
    }
    // Takes the last pair whose frame count is reached, which relies on pairs in rising order. In
    // the built-in group 6, nblk 200 passes 50, 100 and 120 and stops at 450, giving 120/120;
    // below 50 the first pair serves.
    size_t e = 0;
    while (e < group->pairs.size() && group->pairs[e].frames <= normal.nblk) ++e;
    const CutsetPair& pair = group->pairs[e == 0 ? 0 : e - 1];
    // Three columns make a tracker point, rounded down: for 120 trackers colL 360 blocks and 359
    // does not.
    normal.reduce_block = normal.colL / 3 >= pair.trackers ? r : 0;
}
