// Choice lists of the parameter panels.
#include "phases/paramchoices.h"

#include <charconv>
#include <cstring>

// Cuts the text at each bar and numbers the pieces in one pass, carrying the next automatic value
// along; null or empty text gives an empty list.
std::vector<ParamChoice> ParseParamChoices(const char* text) {
    std::vector<ParamChoice> out;
    if (!text || !*text) return out;
    int next = 0;
    const char* p = text;
    for (;;) {
        const char* end = std::strchr(p, '|');
        const std::string entry(p, end ? size_t(end - p) : std::strlen(p));
        ParamChoice c;
        c.value = next;
        c.label = entry;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos && !entry.empty() && (entry[0] == '-' || (entry[0] >= '0' && entry[0] <= '9'))) {
            int v = 0;
            const auto r = std::from_chars(entry.data(), entry.data() + eq, v);
            // The number must fill the whole prefix: "3=A|B" gives 3 and 4, while "2x=A" keeps its
            // full text as the label.
            if (r.ec == std::errc() && r.ptr == entry.data() + eq) {
                c.value = v;
                c.label = entry.substr(eq + 1);
            }
        }
        next = c.value + 1;
        out.push_back(std::move(c));
        if (!end) break;
        p = end + 1;
    }
    return out;
}
