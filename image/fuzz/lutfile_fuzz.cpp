// The LUT readers' part of the fuzz harness (tools/fuzz): the first byte of an input picks the
// format, and the file is read into a new colour map as that format's reader reads it.
#include <cstdio>

#include "image/colormap.h"
#include "image/lutfile.h"
#include "platform/uihost.h"

void FuzzInputFile(const char* path) {
    int format = 0;
    if (FILE* file = std::fopen(path, "rb")) {
        format = std::fgetc(file);
        std::fclose(file);
    }
    ColorMap map;
    switch ((format < 0 ? 0 : format) % 5) {
    case 0: ReadCubeFile(&map, path); break;
    case 1: Read3dlFile(&map, path); break;
    case 2: ReadCspFile(&map, path); break;
    case 3: ReadTableLutFile(&map, path, false); break;
    default: ReadTableLutFile(&map, path, true); break;
    }
    // The readers' message boxes are recorded; drop them so that a long run does not grow.
    GetUIHost().Reset();
}
