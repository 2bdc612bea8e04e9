/*
 * Counts constructions and destructions, and answers a read with an empty image after noting its
 * frame and settings.
 */
#include "tests/support/fakereader.h"

#include "image/bufferfactory.h"

FakeReader::FakeReader(const char* file) {
    ++made;
    pool = &ReaderPool::Get();
    SetPath(file);
}

FakeReader::~FakeReader() { ++destroyed; }

ImgBuffer* FakeReader::ReadFrame(int frame, const FrameReadSettings* settings) {
    lastFrame = frame;
    // Copied through the pointer, so settings must not be null.
    last = *settings;
    return NewEmptyImgBuffer(Width(), Height());
}

StrBuf FakeReader::FrameFileName(int frame) { return StrBuf::FormatConstruct("f%04d.png", frame); }
