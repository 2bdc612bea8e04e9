#pragma once
// New entity names: the first free number in a pattern ("Helper%02d"), a duplicate's "%s_%d"
// name built on the source's name less a trailing underscore-and-digits part, and whether a
// table's rows already hold a name.
#include <functional>

#include "base/strbuf.h"

class Scene;

// The first name of pattern (one %d) with n = 1, 2, ... that exists() rejects.
void FirstFreeNumberedName(StrBuf& out, const char* pattern, const std::function<bool(const char*)>& exists);
// "Helper01_3" and "Helper01" give "Helper01", "Corner_" gives "Corner".
void DuplicateBaseName(StrBuf& out, const char* name);
// The first "<base>_<k>" with k = 1, 2, ... that exists() rejects.
void DuplicateName(StrBuf& out, const char* sourceName, const std::function<bool(const char*)>& exists);

// How TableNameExists compares: byte for byte, or with A-Z folded.
enum class NameCase { kExact, kFolded };
// Whether some row of table t holds name at attribute a.
bool TableNameExists(const Scene& scene, int t, int a, const char* name, NameCase match = NameCase::kExact);
