#pragma once
// The lists of named viewport layouts ("Viewport Layouts", children of type "ViewLayout") and
// of safe areas ("Safe Areas", children of type "Safe Area" with the numbers "x0", "y0", "x1",
// "y1"), under the "Current" node of a preset source (3, the current set, unless another is
// named). Binding never makes a list: without its node every query answers empty. Edits are
// undoable inside an open preset edit.

#include <cstdint>
#include <string>

class WFPreset;

class ViewportLayouts {
public:
    explicit ViewportLayouts(int source = 3);
    // A list bound to the layout node's source, with the node current.
    static ViewportLayouts OfLayout(WFPreset* layout);
    bool IsBound() const { return node_ != nullptr; }
    WFPreset* Node() const { return node_; }
    int Source() const { return source_; }

    int LayoutCount() const;
    // "?" without a node.
    std::string LayoutName(int i) const;
    void LayoutNameInto(int i, std::string& out) const;
    WFPreset* LayoutAt(int i) const;
    int FindLayoutIndex(const char* name) const;
    WFPreset* FindLayout(const char* name) const { return LayoutAt(FindLayoutIndex(name)); }

    WFPreset* SetCurrent(int i);
    WFPreset* SetCurrentByName(const char* name) { return SetCurrent(FindLayoutIndex(name)); }
    WFPreset* SetCurrentNode(WFPreset* node) { return current_ = node; }
    WFPreset* SetCurrentById(int64_t uid);
    WFPreset* Current() const { return current_; }

    void DeleteLayout(int i);
    void DeleteAllLayouts();
    // A new "Splash" layout, made current; its index (-1 without a node).
    int AddNewLayout();
    int AppendSplash() { return AddNewLayout(); }
    int AddCopyOfCurrent();
    void CopyLayoutsFrom(ViewportLayouts& other);
    int CurrentValueCount() const;
    void DeleteCurrentValue(int i);
    void DeleteCurrentValues();

private:
    int source_ = 3;
    WFPreset* node_ = nullptr;
    WFPreset* current_ = nullptr;
};

struct SafeRect {
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;  // empty: the minimum above the maximum
};

class SafeAreas {
public:
    explicit SafeAreas(int source = 3);
    bool IsBound() const { return node_ != nullptr; }
    int Count() const;
    std::string SafeAreaName(int i) const;
    void SafeAreaNameInto(int i, std::string& out) const;
    WFPreset* GetSafeArea(int i) const;
    int FindSafeAreaIndex(const char* name) const;
    WFPreset* FindSafeArea(const char* name) const { return GetSafeArea(FindSafeAreaIndex(name)); }
    // -1 without a node.
    int AddSafeArea(const char* name, const SafeRect& rect);
    // False, and the empty rectangle, without that area; a missing value keeps its default.
    bool GetSafeAreaRect(int i, SafeRect& out) const;
    void SetSafeAreaRect(int i, const SafeRect& rect);
    void DeleteSafeArea(int i);
    void DeleteAllSafeAreas();
    void CopySafeAreasFrom(const SafeAreas& other);

private:
    WFPreset* node_ = nullptr;
};
