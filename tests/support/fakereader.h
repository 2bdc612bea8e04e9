#pragma once
// A reader of a 640 x 480 file of 20 frames that counts how many were made and destroyed and
// keeps the settings of its last read; it returns to the process-wide pool.

#include <atomic>

#include "shot/sources/reader.h"

struct FakeReader : Reader {
    explicit FakeReader(const char* file);
    ~FakeReader() override;
    int Open(const char*) override { return 1; }
    int Width() override { return 640; }
    int Height() override { return 480; }
    double FrameRate() override { return 25.0; }
    double Aspect() override { return 4.0 / 3.0; }
    int FrameCount() override { return 20; }
    char KindLetter() override { return 'i'; }
    int FirstFrameNumber() override { return 7; }
    ImgBuffer* ReadFrame(int frame, const FrameReadSettings* settings) override;
    StrBuf FrameFileName(int frame) override;

    static void ResetCounts() { made = destroyed = 0; }
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> destroyed{0};
    int lastFrame = -1;
    FrameReadSettings last;
};
