#include "settings/presetpattern.h"

#include <algorithm>
#include <cstring>

#include <re2/re2.h>

#include "settings/presetupdate.h"

namespace {

class Re2Pattern final : public PresetPattern {
public:
    Re2Pattern(const std::string& anchored, const re2::RE2::Options& options) : regex(anchored, options) {}
    bool Match(const char* text, PresetMatch* match) const override;

    re2::RE2 regex;
};

}  // namespace

std::unique_ptr<const PresetPattern> CompileAnchored(const char* pattern) {
    re2::RE2::Options options;
    // Bytes in, bytes out, as the names are stored; errors are ours to report, not stderr's.
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    options.set_max_mem(kMaxPatternMemory);
    // The anchors are assertions that a quantifier may follow, so "*" would pass once
    // anchored: the pattern must also stand on its own.
    if (!re2::RE2(pattern ? pattern : "", options).ok()) return nullptr;
    auto regex = std::make_unique<const Re2Pattern>(AnchorPattern(pattern), options);
    if (!regex->regex.ok()) return nullptr;
    return regex;
}

bool Re2Pattern::Match(const char* text, PresetMatch* match) const {
    const char* s = text ? text : "";
    const re2::StringPiece whole(s, std::strlen(s));
    // A template reaches groups 1 to 9 only ("$10" is group 1 and a 0), and asking the matcher
    // for every group of a pattern with thousands of them multiplies its time by that count.
    const int wanted = std::min(regex.NumberOfCapturingGroups(), kMaxTemplateGroup) + 1;
    std::vector<re2::StringPiece> found(static_cast<size_t>(wanted));
    const bool ok = regex.Match(whole, 0, whole.size(), re2::RE2::ANCHOR_BOTH, found.data(), int(found.size()));
    if (match) {
        match->groups.clear();
        if (ok)
            for (const re2::StringPiece& group : found) match->groups.emplace_back(group.data(), group.size());
    }
    return ok;
}
