/*
 * Finds entity names that are not yet taken. Candidates are numbered from 1 upward and offered to
 * the caller's exists() until it rejects one, which is left in out, so the search ends only if
 * exists() rejects some candidate. Duplicating strips the source's old suffix first, so a copy of
 * "Box_1" is tried as "Box_1", "Box_2" and not "Box_1_1".
 */
#include "scene/uniquenames.h"

#include <cstring>

#include "base/asciicase.h"
#include "scene/nodetree/scene.h"

void FirstFreeNumberedName(StrBuf& out, const char* pattern, const std::function<bool(const char*)>& exists) {
    for (int n = 1;; ++n) {
        out.Format(pattern, n);
        if (!exists(out.CStr())) return;
    }
}

void DuplicateBaseName(StrBuf& out, const char* name) {
    const int len = int(std::strlen(name));
    int i = len;
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
    // Digits are dropped only together with an underscore before them: "Box_12" stops at i = 4 and
    // is cut to 3, while "Box12" keeps all 5 characters.
    const int cut = i > 0 && name[i - 1] == '_' ? i - 1 : len;
    out.AssignN(name, cut);
}

void DuplicateName(StrBuf& out, const char* sourceName, const std::function<bool(const char*)>& exists) {
    StrBuf base;
    DuplicateBaseName(base, sourceName);
    for (int k = 1;; ++k) {
        out.Format("%s_%d", base.CStr(), k);
        if (!exists(out.CStr())) return;
    }
}

bool TableNameExists(const Scene& scene, int t, int a, const char* name, NameCase match) {
    StrBuf s;
    for (int i = 0; i < scene.Count(t); ++i) {
        scene.GetString(s, t, i, a);
        if (match == NameCase::kFolded ? EqualNoCase(s.CStr(), name) : std::strcmp(s.CStr(), name) == 0) return true;
    }
    return false;
}
