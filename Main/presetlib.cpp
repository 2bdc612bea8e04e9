// Placeholder: the preset libraries are being written.
#include "Main/wfprefs.h"

bool WFPresetStore::LoadLibraries(StrBuf&) { return true; }
