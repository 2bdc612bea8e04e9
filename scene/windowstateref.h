#pragma once
// The named-value entry of the window state that the scene's tool settings are written through.

#include <cstdint>

#include "base/xform34.h"

class Scene;
class Window;

// A named-value entry of the window state.
class WindowStateRef {
public:
    virtual void SetInt(const char* name, int value) = 0;
    virtual void SetDouble(const char* name, double value) = 0;

    // Until the window-state cache lands no entry exists: binding fails, setters do nothing.
    // Binds the main view's entry under "Saving view state" and stores its placement; false
    // when the entry does not exist.
    virtual bool SavePlacement(const char* key) {
        (void)key;
        return false;
    }
    // Binds the entry whose live window is the window under "Saving view state" and stores
    // its placement; false when no entry has that window.
    virtual bool SavePlacement(Window* window) {
        (void)window;
        return false;
    }
    // Binds the entry of a window (by menu id) under the undo text; false when none exists.
    virtual bool Bind(const char* undoText, int entry) {
        (void)undoText, (void)entry;
        return false;
    }
    virtual void SetInt64(const char* name, int64_t value) { (void)name, (void)value; }
    virtual void SetString(const char* name, const char* value) { (void)name, (void)value; }
    virtual void SetXform(const char* name, const Xform34& value) { (void)name, (void)value; }
    virtual void SetFloating(int value) { (void)value; }
    // Writes, as texts "scratch<n>" from n = first, every scratch entry of the scene's tables
    // and lists (four index levels, depth first) whose tag AND mask equals tag:
    // "path0,path1,path2,path3,tag in hex,value". The next free number.
    int SaveScratch(const Scene& scene, int32_t tag, int32_t mask, int first);

protected:
    ~WindowStateRef() = default;
};
