#pragma once
// The application's view, tool and creation state written by name into the main view's
// window-state entry, for later runs; nothing reads it back.
class QuaI;
class WindowStateRef;

// Nothing is written when the main view has no entry; the assistant window's entry, when it
// exists, is marked docked.
void StoreViewState(QuaI& app, WindowStateRef& mainView, WindowStateRef& assistant);
