/*
 * Reads and edits two kinds of named lists kept as preset nodes: viewport layouts and safe areas.
 * Both classes look up their list node once, in the constructor, and hold it as a plain pointer,
 * so they are views onto the preset tree and must not outlive it. ViewportLayouts also tracks a
 * current layout, which the calls on values work on and which adding, copying and deleting keep up
 * to date. Indices are positions among the node's children, so a deletion shifts the later ones.
 */
#include "ui/viewportlayouts.h"

#include <cstring>

#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "settings/presetvalue.h"

namespace {

WFPreset* FindList(int source, const char* name) {
    WFPresetStore* store = PresetStore();
    if (!store) return nullptr;
    // CurrentComplete is asked only for a source that exists; otherwise null is handed on to
    // FindOrAddChild.
    WFPreset* current = store->Source(source) ? store->CurrentComplete(source) : nullptr;
    return store->FindOrAddChild(current, name, name, 1);
}

double NumberOr(const WFPreset* node, const char* name, double fallback) {
    const WFPValue* v = node->FindValuePtr(name);
    // A value stored with another type counts as missing.
    return v && v->Type() == WFPT_DBL ? v->Number() : fallback;
}

// The comparison is exact, and with duplicate names the first child wins.
int IndexByName(const WFPreset* list, const char* name) {
    if (!list || !name) return -1;
    for (int i = 0; i < list->ChildCount(); ++i)
        if (std::strcmp(list->Child(i)->Name(), name) == 0) return i;
    return -1;
}

}  // namespace

ViewportLayouts::ViewportLayouts(int source) : source_(source), node_(FindList(source, "Viewport Layouts")) {}

// The result has a current layout but no list node: list queries answer empty and AddNewLayout
// gives -1, while the calls on the current layout's values work. The null node also makes
// SetCurrent clear the layout.
ViewportLayouts ViewportLayouts::OfLayout(WFPreset* layout) {
    ViewportLayouts l(-1);
    l.node_ = nullptr;
    l.source_ = layout ? layout->IndexInRoot() : -1;
    l.current_ = layout;
    return l;
}

int ViewportLayouts::LayoutCount() const { return node_ ? node_->ChildCount() : 0; }

std::string ViewportLayouts::LayoutName(int i) const {
    const WFPreset* l = LayoutAt(i);
    return node_ ? (l ? l->Name() : "") : "?";
}

void ViewportLayouts::LayoutNameInto(int i, std::string& out) const {
    // Without a node out stays untouched, where LayoutName would answer "?".
    if (node_) out = LayoutName(i);
}

// Only a negative index is stopped here; one past the end is passed to Child.
WFPreset* ViewportLayouts::LayoutAt(int i) const { return node_ && i >= 0 ? node_->Child(i) : nullptr; }

int ViewportLayouts::FindLayoutIndex(const char* name) const { return IndexByName(node_, name); }

// An index of -1, as from a failed name search, leaves no layout current.
WFPreset* ViewportLayouts::SetCurrent(int i) { return current_ = LayoutAt(i); }

WFPreset* ViewportLayouts::SetCurrentById(int64_t uid) {
    // Cleared first, so a failed search does not leave the previous layout current.
    current_ = nullptr;
    for (int i = 0; i < LayoutCount(); ++i)
        if (node_->Child(i)->uid == uid) return current_ = node_->Child(i);
    return nullptr;
}

void ViewportLayouts::DeleteLayout(int i) {
    if (!node_ || i < 0 || i >= node_->ChildCount()) return;
    // Must come before the removal, or current_ would point at a node that has left the list.
    if (node_->Child(i) == current_) current_ = nullptr;
    node_->RemoveChild(i);
}

void ViewportLayouts::DeleteAllLayouts() {
    // Runs from the last to the first, so the indices still to come stay valid: 2, 1, 0 for three
    // layouts.
    for (int i = LayoutCount(); i-- > 0;) DeleteLayout(i);
}

int ViewportLayouts::AddNewLayout() {
    if (!node_) return -1;
    auto* layout = new WFPreset();
    layout->SetName("Splash");
    layout->SetType("ViewLayout");
    // The count before the addition is the index of the appended node. Repeated calls add several
    // layouts named "Splash", and a search by name finds the first of them.
    const int index = node_->ChildCount();
    node_->AddChild(layout);
    current_ = layout;
    return index;
}

int ViewportLayouts::AddCopyOfCurrent() {
    if (!node_ || !current_) return -1;
    // current_ may come from another list through SetCurrentNode; the copy is added to this one.
    WFPreset* copy = WFPreset::Copy(current_, 1);
    const int index = node_->ChildCount();
    node_->AddChild(copy);
    current_ = copy;
    return index;
}

void ViewportLayouts::CopyLayoutsFrom(ViewportLayouts& other) {
    // Without the same-node test, deleting would empty the source before it is copied. An unbound
    // other has no layouts, so this list ends up empty.
    if (!node_ || node_ == other.node_) return;
    DeleteAllLayouts();
    for (int i = 0; i < other.LayoutCount(); ++i) {
        WFPreset* copy = WFPreset::Copy(other.LayoutAt(i), 1);
        node_->AddChild(copy);
        // The last copy ends up as the current layout.
        current_ = copy;
    }
}

int ViewportLayouts::CurrentValueCount() const { return current_ ? current_->ValueCount() : 0; }

void ViewportLayouts::DeleteCurrentValue(int i) {
    if (current_ && i >= 0 && i < current_->ValueCount()) current_->DeleteValue(i);
}

void ViewportLayouts::DeleteCurrentValues() {
    for (int i = CurrentValueCount(); i-- > 0;) DeleteCurrentValue(i);
}

SafeAreas::SafeAreas(int source) : node_(FindList(source, "Safe Areas")) {}

int SafeAreas::Count() const { return node_ ? node_->ChildCount() : 0; }

std::string SafeAreas::SafeAreaName(int i) const {
    const WFPreset* a = GetSafeArea(i);
    return node_ ? (a ? a->Name() : "") : "?";
}

void SafeAreas::SafeAreaNameInto(int i, std::string& out) const {
    if (node_) out = SafeAreaName(i);
}

WFPreset* SafeAreas::GetSafeArea(int i) const { return node_ && i >= 0 ? node_->Child(i) : nullptr; }

int SafeAreas::FindSafeAreaIndex(const char* name) const { return IndexByName(node_, name); }

// Names are not checked for duplicates, and a null name is stored as an empty one.
int SafeAreas::AddSafeArea(const char* name, const SafeRect& rect) {
    if (!node_) return -1;
    auto* area = new WFPreset();
    area->SetName(name ? name : "");
    area->SetType("Safe Area");
    area->SetDouble("x0", rect.x0);
    area->SetDouble("y0", rect.y0);
    area->SetDouble("x1", rect.x1);
    area->SetDouble("y1", rect.y1);
    const int index = node_->ChildCount();
    node_->AddChild(area);
    return index;
}

bool SafeAreas::GetSafeAreaRect(int i, SafeRect& out) const {
    // Reset first, so a failure returns the empty rectangle. An area that stores only x0 = 0.1
    // gives 0.1, 1e30, -1e30, -1e30.
    out = SafeRect{};
    const WFPreset* a = GetSafeArea(i);
    if (!a) return false;
    out.x0 = NumberOr(a, "x0", out.x0);
    out.y0 = NumberOr(a, "y0", out.y0);
    out.x1 = NumberOr(a, "x1", out.x1);
    out.y1 = NumberOr(a, "y1", out.y1);
    return true;
}

void SafeAreas::SetSafeAreaRect(int i, const SafeRect& rect) {
    WFPreset* a = GetSafeArea(i);
    if (!a) return;
    a->SetDouble("x0", rect.x0);
    a->SetDouble("y0", rect.y0);
    a->SetDouble("x1", rect.x1);
    a->SetDouble("y1", rect.y1);
}

void SafeAreas::DeleteSafeArea(int i) {
    if (node_ && i >= 0 && i < node_->ChildCount()) node_->RemoveChild(i);
}

void SafeAreas::DeleteAllSafeAreas() {
    for (int i = Count(); i-- > 0;) DeleteSafeArea(i);
}

void SafeAreas::CopySafeAreasFrom(const SafeAreas& other) {
    // Copying a list onto itself would delete the areas before they are read.
    if (!node_ || node_ == other.node_) return;
    DeleteAllSafeAreas();
    for (int i = 0; i < other.Count(); ++i) node_->AddChild(WFPreset::Copy(other.GetSafeArea(i), 1));
}
