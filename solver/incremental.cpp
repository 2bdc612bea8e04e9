#include "solver/incremental.h"

#include <algorithm>

#include "base/strbuf.h"

void FormatFrameRanges(std::vector<int>& frames, int step, int offset, StrBuf& text) {
    std::sort(frames.begin(), frames.end());
    const size_t n = frames.size();
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j + 1 < n && frames[j + 1] == frames[j] + step) ++j;
        const char* sep = i == 0 ? " " : ", ";
        if (j == i)
            text.AppendFormat("%s%d", sep, frames[i] + offset);
        else
            text.AppendFormat("%s%d-%d", sep, frames[i] + offset, frames[j] + offset);
        i = j + 1;
    }
}

void AppendFrameList(std::string& list, const std::string& name, std::vector<int>& frames, int step, int offset) {
    if (frames.empty()) return;
    if (!list.empty()) list += ",";
    StrBuf runs;
    FormatFrameRanges(frames, step, offset, runs);
    list += " ";
    list += name;
    list += runs.CStr();
}

void CapFrameList(std::string& list) {
    if (list.size() <= 256) return;
    list.resize(256);
    list += "...";
}
