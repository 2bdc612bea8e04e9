#pragma once
// The separate-alpha files of a shot: the naming scheme that finds the alpha file of each
// frame beside the shot's images (by the frame file's trailing number, by the last number of
// at least four digits in its path, or by frame index), and the step that puts such a file's
// image into a frame's 8-bit mask.

#include <cstdint>

#include "base/strbuf.h"

class ImgBuffer;

struct AlphaSeq {
    // The empty state: no separate alpha.
    AlphaSeq() = default;
    // kind 1 trailing number, 2 embedded number, 3 frame index; kind ends 0 when nothing
    // matched. alphaName is the shot's given alpha file, empty for none; without one the
    // preference "alphaSuffix" names the files.
    AlphaSeq(const char* imageName, int kind, const char* alphaName);

    // The alpha file of a source frame: kinds 1 and 2 go by the frame's file name, kind 3 by
    // the index; past the existing files the highest-numbered one; empty when none exists.
    StrBuf AlphaFileName(int frame, const char* frameFileName) const;
    StrBuf NameFor(int frame, const char* frameFileName) const { return AlphaFileName(frame, frameFileName); }
    // Lists the alpha files matching the kind's pattern and notes the highest number among
    // them; false when none matches.
    bool Scan(int scanKind);

    int32_t kind = 0;
    uint8_t explicitName = 0;  // an alpha file name was given
    StrBuf base;               // kinds 1, 3: the path before the number; kind 2: a model path
    StrBuf ext;
    int32_t numPos = -1;  // kind 2: the number's place in the image path
    int32_t numLen = -1;
    int32_t first = -1;   // kind 2: the number's place in base; kind 3: the number of frame 0
    int32_t digits = -1;  // kind 2: its length; kind 3: the zero-padded width
    int32_t highest = 0;
    StrBuf highestText;
};
// The frame cache's name for its separate-alpha naming.
using AlphaSource = AlphaSeq;

// The naming kind for a reader's kind letter: 'i' 1, 'n' 2, anything else (and no reader,
// letter 0) 3.
int AlphaKindForLetter(char letter);

// Puts the alpha file's image into the frame's 8-bit mask: grey rows as they are, colour rows
// by their green channel. False, the frame untouched, when the file gives no image or one of
// another size.
bool LoadSeparateAlpha(const char* alphaFileName, ImgBuffer* frame);
inline bool LoadAlphaIntoMask(const char* alphaFileName, ImgBuffer* frame) {
    return LoadSeparateAlpha(alphaFileName, frame);
}

// The core's opener of image files: a new image the caller releases, or null. There is no
// image-file reader in the core, so it yields none unless an opener is installed.
ImgBuffer* OpenImageFile(const char* fileName);
using ImageFileOpener = ImgBuffer* (*)(const char* fileName);
// Installs the opener (null: none again).
void SetImageFileOpener(ImageFileOpener opener);
