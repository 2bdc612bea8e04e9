#pragma once
// LUT files read into colour maps: .cube and .1dlut, .3dl, .csp, .ilut and .olut, chosen by
// extension. Files are outside input: a line the reader cannot use (a bad keyword line, a
// lattice side outside 0..256, a number that is not finite, a lattice that cannot be
// allocated) shows one message box and fails the read. Numbers are read with the "C"
// conventions whatever the host's locale.

#include "base/dynarray.h"
#include "image/colormap.h"

// A new map (count 0) named by the file's base name, or by the path when byPath; null when
// the file cannot be opened, has another extension or does not read.
ColorMap* LoadColorMap(const char* path, bool byPath);

bool ReadCubeFile(ColorMap* map, const char* path);
bool Read3dlFile(ColorMap* map, const char* path);
bool ReadCspFile(ColorMap* map, const char* path);
// output: .olut (4096 lines), else .ilut (16384 lines).
bool ReadTableLutFile(ColorMap* map, const char* path, bool output);
// The numbers of one line; true when there are exactly expected of them, all finite.
bool ParseDoubleList(const char* line, int expected, DblVec& out);
