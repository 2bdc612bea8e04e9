#pragma once
// The defaults "Reset Preferences" writes into the built-in preference source
// (Prefs::SetDefaults), and the completion of a loaded source from it
// (Prefs::CompleteSource); both are members of Prefs, declared in settings/presetstore.h.
//
// A few size defaults depend on the width of the primary screen. A render node has no
// screen, so the width is a setting of its own.

// The primary screen width in pixels used by the size defaults; 1920 until set.
int PrimaryScreenWidth();
void SetPrimaryScreenWidth(int pixels);
