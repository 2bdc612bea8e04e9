#pragma once
// Moving file references between folders. Paths may be written with "\" or "/" (scenes
// written on Windows carry Windows paths); names compare without regard to ASCII case.

#include "base/strbuf.h"

// Finds the last separator up to which the two bases agree; the parts of the bases after it
// must both be non-empty, and the reference must end with the old base's part (and be longer):
// the result is the reference with that ending replaced by the new base's part.
bool RebasePathByCommonPrefix(const char* oldBase, const char* newBase, const char* reference, StrBuf& result);

// The anchor's last folder with its separators on both sides, looked for in the reference at
// each of its separators: at the first match the result is the anchor up to that folder
// followed by the reference from the match on.
bool RebasePathByFolder(const char* reference, const char* anchor, StrBuf& result);
