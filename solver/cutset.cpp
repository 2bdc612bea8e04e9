#include "solver/cutset.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "base/strbuf.h"
#include "settings/prefs.h"

namespace {

constexpr int kPrefReduceBlock = 372;
constexpr int kPrefCutset = 373;

// An int as "%d" reads it (an optional sign, then digits) at the start of s; false when no
// digits follow or the number does not fit.
bool ReadInt(std::string_view s, size_t& pos, int& out) {
    size_t p = pos;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
    const size_t digits = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    if (p == digits) return false;
    long long v = 0;
    for (size_t k = digits; k < p; ++k) {
        v = v * 10 + (s[k] - '0');
        if (v > 2147483648LL) return false;
    }
    if (negative) v = -v;
    if (v > 2147483647LL) return false;
    out = int(v);
    pos = p;
    return true;
}

bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

void ReadItem(Cranker& c, std::string_view item, CutsetGroup& open, bool& haveGroup) {
    if (item[0] == '(') {
        size_t pos = 1;
        int key = 0;
        if (!ReadInt(item, pos, key)) return;
        if (haveGroup && !open.pairs.empty()) c.cutset.push_back(std::move(open));
        open = CutsetGroup{key, {}};
        haveGroup = true;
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
        if (haveGroup) open.pairs.push_back({frames, trackers});
    } else if (item[0] == '*') {
        c.want_timing = 1;
    }
}

}  // namespace

void ParseCutsetText(Cranker& c, std::string_view text) {
    if (text.size() <= 1) text = kDefaultCutset;
    CutsetGroup open;
    bool haveGroup = false;
    size_t i = 0;
    while (i < text.size()) {
        if (IsBlank(text[i])) {
            ++i;
            continue;
        }
        // An item runs to the next blank or to the next "(", which begins an item of its own.
        size_t end = i + 1;
        while (end < text.size() && !IsBlank(text[end]) && text[end] != '(') ++end;
        ReadItem(c, text.substr(i, end - i), open, haveGroup);
        i = end;
    }
    if (haveGroup && !open.pairs.empty()) c.cutset.push_back(std::move(open));
}

void ReadCutsetTable(Cranker& c) {
    Prefs* prefs = GetPrefsUnchecked();
    std::string text;
    if (prefs) {
        c.nominal_blocksize = prefs->GetInt(kPrefReduceBlock);
        StrBuf s;
        prefs->GetString(s, kPrefCutset);
        text = s.CStr();
    } else {
        c.nominal_blocksize = 48;
    }
    ParseCutsetText(c, text);
}

void ChooseReduceBlock(Cranker& c) {
    const int r = c.nominal_blocksize;
    if (r == 0) {
        c.normal.reduce_block = 0;
        return;
    }
    const int h = c.normal.nblk > 0 ? c.normal.blkSize[0] : 0;
    const CutsetGroup* group = nullptr;
    long long best = 1000000000;
    for (const CutsetGroup& g : c.cutset) {
        const long long d = std::llabs((long long)g.key - h);
        if (d < best) {
            best = d;
            group = &g;
        }
    }
    if (!group || group->pairs.empty()) {
        c.normal.reduce_block = r;
        return;
    }
    size_t e = 0;
    while (e < group->pairs.size() && group->pairs[e].frames <= c.normal.nblk) ++e;
    const CutsetPair& pair = group->pairs[e == 0 ? 0 : e - 1];
    c.normal.reduce_block = c.normal.colL / 3 >= pair.trackers ? r : 0;
}
