// After a load: placeholder shots re-anchored to the scene's folder, and the usage record.
#include "scenefile/fileremap.h"

#include <cstring>

#include "base/asciicase.h"
#include "scene/quai.h"
#include "scenefile/projectfiles.h"
#include "settings/analytics.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Either separator matches either.
bool SameFolderText(const char* a, const char* b, size_t n) {
    // There is no check for the terminator: the caller makes sure that both texts have n
    // characters.
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i] && !(IsSeparator(a[i]) && IsSeparator(b[i]))) return false;
    return true;
}

constexpr char kPlaceholderPrefix[] = "empty_shot_";

// The usage record of a remapping run: what changed, whether it was a batch run.
void RemapFilesRecord(const QuaI& app) {
    EventProps props;
    props.AddInt("Updated", 0);
    props.AddInt("Bad", 0);
    props.AddString("Batch", app.batchMode ? "yes" : "no");
    props.AddString("Cancelled", "no");
    Analytics::Event("RemapFiles", props);
}

}  // namespace

// Example: bases "/proj/old/img" and "/proj/new/img" agree up to cut = 6, leaving "old/img" and
// "new/img"; the reference "/disk/old/img" becomes "/disk/new/img".
bool RebasePathByCommonPrefix(const char* oldBase, const char* newBase, const char* reference, StrBuf& result) {
    if (!oldBase || !newBase || !reference) return false;
    const size_t nOld = std::strlen(oldBase), nNew = std::strlen(newBase), nRef = std::strlen(reference);
    size_t cut = 0;
    bool found = false;
    for (size_t i = nOld; i-- > 0;) {
        // Scanning from the end finds the longest shared folder part. The length test keeps the
        // comparison inside newBase when that is the shorter text.
        if (IsSeparator(oldBase[i]) && i + 1 <= nNew && EqualNoCaseN(oldBase, newBase, i + 1)) {
            cut = i + 1;
            found = true;
            break;
        }
    }
    if (!found) return false;
    const size_t tailOld = nOld - cut, tailNew = nNew - cut;
    if (tailOld == 0 || tailNew == 0) return false;
    // The length test comes first because nRef - tailOld is unsigned and would wrap for a shorter
    // reference.
    if (nRef <= tailOld || !EqualNoCaseN(reference + nRef - tailOld, oldBase + cut, tailOld)) return false;
    StrBuf out(reference, int(nRef - tailOld));
    out.AppendC(newBase + cut);
    // The path is built aside and moved in at the end, so result is unchanged whenever the answer
    // is false.
    result.MoveAssign(out);
    return true;
}

// Example: anchor "/new/plates/a.exr" gives last = 11 and before = 4, so the folder searched for
// is "/plates/". In "/old/plates/b.exr" it matches at p = 4, and "/new" plus "/plates/b.exr" is
// the result.
bool RebasePathByFolder(const char* reference, const char* anchor, StrBuf& result) {
    if (!reference || !anchor) return false;
    const size_t nAnchor = std::strlen(anchor), nRef = std::strlen(reference);
    size_t last = nAnchor, before = nAnchor;
    for (size_t i = nAnchor; i-- > 0;) {
        if (!IsSeparator(anchor[i])) continue;
        if (last == nAnchor) {
            last = i;
        } else {
            before = i;
            break;
        }
    }
    // nAnchor is no valid index, so it serves as "not found": an anchor with fewer than two
    // separators has no enclosed folder.
    if (before == nAnchor) return false;
    const char* folder = anchor + before;
    const size_t nFolder = last - before + 1;
    // The bound leaves nFolder characters to compare at each p. The leftmost match wins when the
    // folder name occurs more than once.
    for (size_t p = 0; p + nFolder <= nRef; ++p) {
        if (!IsSeparator(reference[p]) || !SameFolderText(reference + p, folder, nFolder)) continue;
        StrBuf out(anchor, int(before));
        out.AppendC(reference + p);
        result.MoveAssign(out);
        return true;
    }
    return false;
}

int RemapSceneFiles(QuaI& app) {
    // No load collects missing references yet, so there is no list to empty.
    const int shots = app.GetShotCount();
    // A scene without a file name has no folder to anchor to: its shots stay as they are, yet the
    // usage event is still sent and the answer is still 1.
    if (app.fileName.Length() > 0) {
        StrBuf sceneDrive, sceneFolder;
        app.fileName.SplitPath(&sceneDrive, &sceneFolder, nullptr, nullptr);
        for (int s = 0; s < shots; ++s) {
            StrBuf image, stem, ext;
            app.GetImageFileName(image, s);
            image.SplitPath(nullptr, nullptr, &stem, &ext);
            // The terminator is left out of the length, so stems that go on after the prefix, such
            // as "empty_shot_3", match. Shots with other image names keep their paths.
            if (std::strncmp(stem.CStr(), kPlaceholderPrefix, sizeof kPlaceholderPrefix - 1) != 0) continue;
            StrBuf moved;
            moved.MakePath(&sceneDrive, &sceneFolder, &stem, &ext);
            app.SetImageFileName(s, moved.CStr());
        }
    }
    RemapFilesRecord(app);
    return 1;
}
