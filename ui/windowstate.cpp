#include "ui/windowstate.h"

#include <cmath>
#include <cstring>

#include "platform/dialogwindow.h"
#include "ui/displaydpi.h"

namespace {

struct CommandName {
    int id;
    const char* name;
};

constexpr CommandName kCommands[] = {
    {1238, "Advanced Features"},
    {2387, "Tonvale View"},
    {2296, "Solver Settings"},
    {1160, "Solver Monitor"},
    {242, "Tessorn Cancellable Progress"},
    {250, "Tonvale Dialog"},
    {155, "Image Preprocessor"},
    {265, "Presets Manager"},
    {113, "Preferences"},
    {40496, "Multiple-Export Configuration"},
    {40002, "Main User Interface"},
    {40292, "Scene Settings"},
    {40288, "Graph Editor Approximate Dialog"},
    {40254, "Graph Editor Value Dialog"},
    {40615, "Advanced Lens"},
    {40611, "Coordinates View"},
    {40703, "Coalesce Closest"},
    {40396, "Tandrel View"},
    {40543, "Edit Notes"},
    {40431, "Path Filtering"},
    {40308, "Fine Tune"},
    {40268, "Graph Editor"},
    {40741, "Green Screen"},
    {40585, "Hierarchy View"},
    {40836, "Geometry Constraints"},
    {40248, "Hold Preparation Tool"},
    {40376, "Perspective View"},
    {40612, "Phase View"},
    {40243, "Solver Locking"},
    {40613, "Solver Output View"},
    {40245, "Torvane Editing"},
    {40526, "Vennora"},
    {40348, "Texture Panel"},
    {40751, "Vertex Cache"},
    {40131, "Perspective Preview"},
    {40034, "Edit Shot"},
    {40498, "Edit Survey Shot"},
    {40147, "Image Preprocessor Holder"},
    {40722, "Image Preprocessor Presets"},
    {40661, "ViewShift"},
    {40335, "Stereo Locking"},
    {40321, "Tracker Cleanup"},
    {40232, "Coalesce Trackers"},
    {40220, "Many More Trackers"},
    {40012, "3-D Viewport"},
    {40231, "Camera View"},
    {40293, "Time Bar"},
    {40079, "Content View"},
    {40501, "Script"},
    {40319, "Script Bar"},
    {40812, "Manipulator Properties"},
    {40816, "ML Head Pose"},
    {40062, "Viewport Layout Manager"},
};

constexpr const char* kPlacementKeys[] = {"placement",      "monitor", "usable",         "dpi",
                                          "windowstate",    "MenuID",  "InstanceNumber", "PrimaryPanel",
                                          "SecondaryPanel", "HWND",    "FloatingState",  "SecondaryName"};

int64_t HandleOf(const Window* window) { return int64_t(reinterpret_cast<intptr_t>(window)); }

int NearestInt(double v) { return std::isfinite(v) && std::fabs(v) < 2147483647.0 ? int(std::nearbyint(v)) : 0; }

}  // namespace

bool IsPlacementKey(const char* name) {
    if (!name) return false;
    for (const char* key : kPlacementKeys)
        if (std::strcmp(key, name) == 0) return true;
    return false;
}

std::string WindowStateEntryName(int menuId) {
    for (const CommandName& c : kCommands)
        if (c.id == menuId) return c.name;
    return "MenuID" + std::to_string(menuId);
}

const WindowStateValue* WindowStateEntry::Find(const char* n, int type) const {
    for (const WindowStateValue& v : values)
        if (v.type == type && v.name == n) return &v;
    return nullptr;
}

int64_t WindowStateEntry::Handle() const {
    const WindowStateValue* v = Find("HWND", kWindowStateHandle);
    return v ? v->integer : 0;
}

WindowStateCache& WindowStateCache::Get() {
    static WindowStateCache cache;
    return cache;
}

int WindowStateCache::FindEntry(int menuId, int instance) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        const WindowStateEntry& e = *entries_[i];
        const WindowStateValue* m = e.Find("MenuID", kWindowStateNumber);
        const WindowStateValue* n = e.Find("InstanceNumber", kWindowStateNumber);
        if (m && n && NearestInt(m->number) == menuId && NearestInt(n->number) == instance) return int(i);
    }
    return -1;
}

int WindowStateCache::FindEntryByWindow(const Window* window) const {
    if (!window) return -1;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i]->Handle() == HandleOf(window)) return int(i);
    return -1;
}

WindowStateEntry* WindowStateCache::At(int index) {
    return index >= 0 && size_t(index) < entries_.size() ? entries_[size_t(index)].get() : nullptr;
}

int WindowStateCache::Append(const char* name) {
    entries_.push_back(std::make_unique<WindowStateEntry>());
    entries_.back()->name = name ? name : "";
    return int(entries_.size()) - 1;
}

void WindowStateHandle::BindIndex(const char* text, int index) {
    Release();
    entry_ = index;
    text_ = text;
}

void WindowStateHandle::Release() {
    entry_ = -1;
    text_.clear();
}

bool WindowStateHandle::Open(int menuId, int instance, bool floating, Window* window) {
    WindowStateCache& cache = WindowStateCache::Get();
    int k = cache.FindEntry(menuId, instance);
    if (k < 0) {
        k = cache.Append(WindowStateEntryName(menuId).c_str());
        BindIndex("Opening window state", k);
        SetNumber("MenuID", menuId);
        SetNumber("InstanceNumber", instance);
    } else {
        BindIndex("Opening window state", k);
    }
    SetHandle("HWND", window);
    SetNumber("FloatingState", floating ? 2 : 0);
    return IsBound();
}

bool WindowStateHandle::BindWindow(const char* text, const Window* window) {
    const int k = WindowStateCache::Get().FindEntryByWindow(window);
    if (k < 0) return false;
    BindIndex(text ? text : "", k);
    return true;
}

bool WindowStateHandle::BeginUpdate(Window* window) { return BindWindow("Updating view state", window); }

bool WindowStateHandle::Bind(const char* undoText, int menuId) {
    WindowStateCache& cache = WindowStateCache::Get();
    for (int i = 0; i < cache.Count(); ++i) {
        const WindowStateValue* m = cache.At(i)->Find("MenuID", kWindowStateNumber);
        if (m && NearestInt(m->number) == menuId) {
            BindIndex(undoText ? undoText : "", i);
            return true;
        }
    }
    return false;
}

bool WindowStateHandle::SavePlacement(Window* window) {
    if (!BindWindow("Saving view state", window)) return false;
    int floating = 0;
    GetInt("FloatingState", 0, floating);
    RemoveViewSettings();
    if (floating != 0 && !window->IsDestroyed()) {
        const ScreenRect r = window->Rect();
        const int cx = int((int64_t(r.left) + r.right) / 2), cy = int((int64_t(r.top) + r.bottom) / 2);
        SetRect("placement", r);
        SetRect("monitor", MonitorRect(cx, cy));
        SetRect("usable", WorkRect(cx, cy));
        SetNumber("dpi", WindowDpi(window));
    }
    return true;
}

WindowStateValue* WindowStateHandle::Slot(const char* name, int type) {
    WindowStateEntry* e = WindowStateCache::Get().At(entry_);
    if (!e || !name) return nullptr;
    for (WindowStateValue& v : e->values)
        if (v.type == type && v.name == name) return &v;
    e->values.push_back({});
    e->values.back().name = name;
    e->values.back().type = type;
    return &e->values.back();
}

void WindowStateHandle::SetNumber(const char* name, double value) {
    if (WindowStateValue* v = Slot(name, kWindowStateNumber)) v->number = value;
}

void WindowStateHandle::SetInt64(const char* name, int64_t value) {
    if (WindowStateValue* v = Slot(name, kWindowStateInt64)) v->integer = value;
}

void WindowStateHandle::SetText(const char* name, const char* value) {
    if (WindowStateValue* v = Slot(name, kWindowStateText)) v->text = value ? value : "";
}

void WindowStateHandle::SetRect(const char* name, const ScreenRect& rect) {
    if (WindowStateValue* v = Slot(name, kWindowStateRect)) v->rect = rect;
}

void WindowStateHandle::SetHandle(const char* name, const Window* window) {
    if (WindowStateValue* v = Slot(name, kWindowStateHandle)) v->integer = HandleOf(window);
}

bool WindowStateHandle::GetInt(const char* name, int fallback, int& out) const {
    const WindowStateEntry* e = WindowStateCache::Get().At(entry_);
    const WindowStateValue* v = e && name ? e->Find(name, kWindowStateNumber) : nullptr;
    out = v ? NearestInt(v->number) : fallback;
    return v != nullptr;
}

bool WindowStateHandle::GetDouble(const char* name, double fallback, double& out) const {
    const WindowStateEntry* e = WindowStateCache::Get().At(entry_);
    const WindowStateValue* v = e && name ? e->Find(name, kWindowStateNumber) : nullptr;
    out = v ? v->number : fallback;
    return v != nullptr;
}

bool WindowStateHandle::GetText(const char* name, const char* fallback, std::string& out) const {
    const WindowStateEntry* e = WindowStateCache::Get().At(entry_);
    const WindowStateValue* v = e && name ? e->Find(name, kWindowStateText) : nullptr;
    out = v ? v->text : std::string(fallback ? fallback : "");
    return v != nullptr;
}

bool WindowStateHandle::GetRect(const char* name, const ScreenRect& fallback, ScreenRect& out) const {
    const WindowStateEntry* e = WindowStateCache::Get().At(entry_);
    const WindowStateValue* v = e && name ? e->Find(name, kWindowStateRect) : nullptr;
    out = v ? v->rect : fallback;
    return v != nullptr;
}

void WindowStateHandle::RemoveViewSettings() {
    WindowStateEntry* e = WindowStateCache::Get().At(entry_);
    if (!e) return;
    for (size_t i = e->values.size(); i-- > 0;)
        if (!IsPlacementKey(e->values[i].name.c_str())) e->values.erase(e->values.begin() + ptrdiff_t(i));
}

void CloseViewWindow(Window* window) {
    WindowStateHandle h;
    if (!h.BindWindow("Closing", window)) return;
    int floating = 0;
    if (h.GetInt("FloatingState", 0, floating) && floating == 2) h.SetFloating(1);
    SendMessage(window, kMsgSaveViewState, 0, 0);
    h.SetHandle("HWND", nullptr);
}
