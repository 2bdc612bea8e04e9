// Helper points: free 3-D points of the scene, one row of table 5 each.
#include "scene/nodetree/nodetab.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "scene/uniquenames.h"
#include "settings/folders.h"
#include "settings/uicolor.h"

// The count doubles as the index of the next free row: AddHelper and DuplicateHelper read it
// before they change the table and put the new helper there.
int SceneAccess::GetHelperCount() const { return Self().Count(tables::kHelpers); }

bool SceneAccess::HelperNameExists(const char* name) const {
    return TableNameExists(Self(), tables::kHelpers, 0, name);
}

// Adds a helper at the origin: shown, exported and unlocked. The free name is searched before the
// row exists, so the search sees just the older helpers. Columns match the accessors below: 0
// name, 1 position, 2 id, 4 colour, 5 shown, 6 locked, 7 export. Answers the new row's index.
int SceneAccess::AddHelper() {
    QuaScene& sc = Self();
    const int n = GetHelperCount();
    StrBuf name;
    FirstFreeNumberedName(name, "Helper%02d", [&](const char* s) { return HelperNameExists(s); });
    sc.NewNodeTab(tables::kHelpers, n);
    sc.SetS(name.CStr(), tables::kHelpers, n, 0);
    sc.SetL(UniqueTimeStamp(), tables::kHelpers, n, 2);
    const double zero[3] = {0, 0, 0};
    sc.SetVec(zero, tables::kHelpers, n, 1);
    sc.NewNodeTab(tables::kHelpers, n, 3);
    sc.SetI(UIColor(16), tables::kHelpers, n, 4);
    sc.SetI(1, tables::kHelpers, n, 5);
    sc.SetI(1, tables::kHelpers, n, 7);
    sc.SetI(0, tables::kHelpers, n, 6);
    return n;
}

// Copies row i with everything in it, lock and colour included, then replaces the two values that
// must differ between helpers, the id and the name. An index outside the table answers -1 and
// changes nothing.
int SceneAccess::DuplicateHelper(int i) {
    QuaScene& sc = Self();
    const int n = GetHelperCount();
    if (i < 0 || i >= n) return -1;
    // Each path is table, row, and a closing -1 that ends it.
    const int dst[] = {tables::kHelpers, n, -1}, src[] = {tables::kHelpers, i, -1};
    Scene::CopyNodes(sc, 1, sc, dst, src);
    sc.SetL(UniqueTimeStamp(), tables::kHelpers, n, 2);
    StrBuf old, name;
    GetHelperName(old, i);
    DuplicateName(name, old.CStr(), [&](const char* s) { return HelperNameExists(s); });
    sc.SetS(name.CStr(), tables::kHelpers, n, 0);
    return n;
}

// An index outside the table is ignored.
void SceneAccess::DeleteHelper(int i) {
    if (i >= 0 && i < GetHelperCount()) Self().DeleteAt(1, tables::kHelpers, i);
}

int64_t SceneAccess::GetHelperId(int i) const { return Self().GetL(tables::kHelpers, i, 2); }
void SceneAccess::GetHelperName(StrBuf& out, int i) const { Self().GetString(out, tables::kHelpers, i, 0); }
void SceneAccess::GetHelperNameInto(char* buf, int size, int i) const {
    Self().GetS(buf, size, tables::kHelpers, i, 0);
}
// A null name is stored as an empty string.
void SceneAccess::SetHelperName(int i, const char* name) { Self().SetS(name ? name : "", tables::kHelpers, i, 0); }
void SceneAccess::GetHelperPosition(int i, double* xyz) const { Self().GetVec(xyz, tables::kHelpers, i, 1); }
// The lock guards the position alone; the other setters write whatever its state.
void SceneAccess::SetHelperPosition(int i, const double* xyz) {
    if (GetHelperLocked(i)) return;
    Self().SetVec(xyz, tables::kHelpers, i, 1);
}
int SceneAccess::GetHelperColor(int i) const { return Self().GetI(tables::kHelpers, i, 4); }
void SceneAccess::SetHelperColor(int i, int color) { Self().SetI(color, tables::kHelpers, i, 4); }
int SceneAccess::GetHelperShown(int i) const { return Self().GetI(tables::kHelpers, i, 5); }
void SceneAccess::SetHelperShown(int i, int shown) { Self().SetI(shown, tables::kHelpers, i, 5); }
int SceneAccess::GetHelperLocked(int i) const { return Self().GetI(tables::kHelpers, i, 6); }
void SceneAccess::SetHelperLocked(int i, int locked) { Self().SetI(locked, tables::kHelpers, i, 6); }
int SceneAccess::GetHelperExport(int i) const { return Self().GetI(tables::kHelpers, i, 7); }
void SceneAccess::SetHelperExport(int i, int on) { Self().SetI(on, tables::kHelpers, i, 7); }
