#pragma once
// A reader of frames with real pixels for the disk-cache tests and benchmark: any depth and
// channel count, an optional mask plane, each byte a function of frame and position, a count
// of reads, frames that fail, and a chosen value scale for floating-point frames.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

#include "image/imgbuffer.h"
#include "shot/sources/reader.h"

struct PatternReader : Reader {
    PatternReader(const char* file, int width, int height, int depth, int channels, int frames, bool withMask)
        : w(width), h(height), depth(depth), channels(channels), frames(frames), withMask(withMask) {
        if (file) SetPath(file);
    }
    int Open(const char*) override { return 1; }
    int Width() override { return w; }
    int Height() override { return h; }
    double FrameRate() override { return 25.0; }
    double Aspect() override { return 4.0 / 3.0; }
    int FrameCount() override { return frames; }
    char KindLetter() override { return 'i'; }
    int FirstFrameNumber() override { return 7; }
    int CanReadConcurrently() override { return concurrent; }
    StrBuf FrameFileName(int frame) override { return StrBuf::FormatConstruct("frame%04d.png", frame); }

    static uint8_t Byte(int frame, size_t i) { return uint8_t(frame * 31 + i * 7 + (i >> 9)); }

    ImgBuffer* ReadFrame(int frame, const FrameReadSettings* settings) override;
    void Fail(int frame);

    int w, h, depth, channels, frames;
    bool withMask;
    int concurrent = 1;
    float scale = 1.0f;
    std::atomic<int> reads{0};
    std::mutex failLock;
    std::set<int> failing;
};
