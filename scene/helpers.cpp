// Helper points: free 3-D points of the scene, one row of table 5 each.
#include <cstring>

#include "scene/nodetree/nodetab.h"
#include "scene/quascene.h"
#include "scene/uniquenames.h"
#include "settings/folders.h"
#include "settings/uicolor.h"

namespace {
constexpr int kHelp = 5;
}

int SceneAccess::GetHelperCount() const { return Self().Count(kHelp); }

bool SceneAccess::HelperNameExists(const char* name) const {
    StrBuf n;
    for (int i = 0; i < GetHelperCount(); ++i) {
        GetHelperName(n, i);
        if (std::strcmp(n.CStr(), name) == 0) return true;
    }
    return false;
}

int SceneAccess::AddHelper() {
    QuaScene& sc = Self();
    const int n = GetHelperCount();
    StrBuf name;
    FirstFreeNumberedName(name, "Helper%02d", [&](const char* s) { return HelperNameExists(s); });
    sc.NewNodeTab(kHelp, n);
    sc.SetS(name.CStr(), kHelp, n, 0);
    sc.SetL(UniqueTimeStamp(), kHelp, n, 2);
    const double zero[3] = {0, 0, 0};
    sc.SetVec(zero, kHelp, n, 1);
    sc.NewNodeTab(kHelp, n, 3);
    sc.SetI(UIColor(16), kHelp, n, 4);
    sc.SetI(1, kHelp, n, 5);
    sc.SetI(1, kHelp, n, 7);
    sc.SetI(0, kHelp, n, 6);
    return n;
}

int SceneAccess::DuplicateHelper(int i) {
    QuaScene& sc = Self();
    const int n = GetHelperCount();
    if (i < 0 || i >= n) return -1;
    const int dst[] = {kHelp, n, -1}, src[] = {kHelp, i, -1};
    Scene::CopyNodes(sc, 1, sc, dst, src);
    sc.SetL(UniqueTimeStamp(), kHelp, n, 2);
    StrBuf old, name;
    GetHelperName(old, i);
    DuplicateName(name, old.CStr(), [&](const char* s) { return HelperNameExists(s); });
    sc.SetS(name.CStr(), kHelp, n, 0);
    return n;
}

void SceneAccess::DeleteHelper(int i) {
    if (i >= 0 && i < GetHelperCount()) Self().DeleteAt(1, kHelp, i);
}

int64_t SceneAccess::GetHelperId(int i) const { return Self().GetL(kHelp, i, 2); }
void SceneAccess::GetHelperName(StrBuf& out, int i) const { Self().GetString(out, kHelp, i, 0); }
void SceneAccess::GetHelperNameInto(char* buf, int size, int i) const { Self().GetS(buf, size, kHelp, i, 0); }
void SceneAccess::SetHelperName(int i, const char* name) { Self().SetS(name ? name : "", kHelp, i, 0); }
void SceneAccess::GetHelperPosition(int i, double* xyz) const { Self().GetVec(xyz, kHelp, i, 1); }
void SceneAccess::SetHelperPosition(int i, const double* xyz) {
    if (GetHelperLocked(i)) return;
    Self().SetVec(xyz, kHelp, i, 1);
}
int SceneAccess::GetHelperColor(int i) const { return Self().GetI(kHelp, i, 4); }
void SceneAccess::SetHelperColor(int i, int color) { Self().SetI(color, kHelp, i, 4); }
int SceneAccess::GetHelperShown(int i) const { return Self().GetI(kHelp, i, 5); }
void SceneAccess::SetHelperShown(int i, int shown) { Self().SetI(shown, kHelp, i, 5); }
int SceneAccess::GetHelperLocked(int i) const { return Self().GetI(kHelp, i, 6); }
void SceneAccess::SetHelperLocked(int i, int locked) { Self().SetI(locked, kHelp, i, 6); }
int SceneAccess::GetHelperExport(int i) const { return Self().GetI(kHelp, i, 7); }
void SceneAccess::SetHelperExport(int i, int on) { Self().SetI(on, kHelp, i, 7); }
