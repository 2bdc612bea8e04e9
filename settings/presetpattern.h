#pragma once
// The whole-text patterns of preset update instructions. Patterns come from outside files, so
// the matcher is linear-time with bounded memory. The application links the matcher of
// presetpattern.cpp; the plug-in module, which cannot carry it, links a replacement of
// CompileAnchored that refuses every pattern (those instructions are logged and skipped).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The groups of one whole-text match: [0] the whole text, then group 1, 2 ...; no groups at
// all when nothing matched.
struct PresetMatch {
    std::vector<std::string> groups;

    bool Matched() const { return !groups.empty(); }
    void Clear() { groups.clear(); }
};

// What one compiled pattern may take (the matcher refuses larger ones).
constexpr int64_t kMaxPatternMemory = int64_t(8) << 20;
// The highest group a template token can reach.
constexpr int kMaxTemplateGroup = 9;

class PresetPattern {
public:
    virtual ~PresetPattern() = default;
    // Whole-text match of text (null reads as ""). The groups (up to kMaxTemplateGroup) go to
    // match when given; it is cleared when the text does not match.
    virtual bool Match(const char* text, PresetMatch* match) const = 0;
};

// The anchored pattern compiled over bytes (a UTF-8 name is matched byte by byte); null when
// the matcher refuses it (bad syntax, back-references, look-around, too large or too deeply
// nested), so neither its size nor the texts it meets can exhaust time or stack.
std::unique_ptr<const PresetPattern> CompileAnchored(const char* pattern);

inline bool MatchAnchored(const PresetPattern& pattern, const char* text, PresetMatch* match) {
    return pattern.Match(text, match);
}
