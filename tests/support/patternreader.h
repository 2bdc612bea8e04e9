#pragma once
// A reader of frames with real pixels for the disk-cache tests and benchmark: any depth and
// channel count, an optional mask plane, each byte a function of frame and position, a count
// of reads, frames that fail, and a chosen value scale for floating-point frames.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "image/bufferfactory.h"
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

    ImgBuffer* ReadFrame(int frame, const FrameReadSettings* settings) override {
        ++reads;
        {
            std::lock_guard<std::mutex> hold(failLock);
            if (failing.count(frame)) return nullptr;
        }
        const int d = settings && settings->depth >= 0 ? settings->depth : depth;
        ImgBuffer* image = nullptr;
        if (channels == 3) {
            image = d == 1   ? NewGeneric48(w, h, nullptr)
                    : d == 2 ? NewGenericHalf(w, h, scale, nullptr)
                    : d == 3 ? NewGenericFloat(w, h, scale, nullptr)
                             : NewGeneric24(w, h, nullptr);
        } else {
            image = d == 1   ? NewMono48(w, h, nullptr)
                    : d == 2 ? NewMonoHalf(w, h, scale, nullptr)
                    : d == 3 ? NewMonoFloat(w, h, scale, nullptr)
                             : NewMono24(w, h, nullptr);
        }
        if (withMask && settings && settings->wantMask) image->AllocMask(1);
        ImgFormatDesc desc{};
        void* pixels = nullptr;
        uint8_t* mask = nullptr;
        if (image->Describe(&desc, &pixels, &mask)) {
            auto* p = static_cast<uint8_t*>(pixels);
            for (size_t i = 0; i < size_t(desc.rowBytes) * size_t(desc.height); ++i) p[i] = Byte(frame, i);
            if (mask)
                for (size_t i = 0; i < size_t(w) * size_t(h); ++i) mask[i] = Byte(frame + 1, i);
        }
        return image;
    }

    void Fail(int frame) {
        std::lock_guard<std::mutex> hold(failLock);
        failing.insert(frame);
    }

    int w, h, depth, channels, frames;
    bool withMask;
    int concurrent = 1;
    float scale = 1.0f;
    std::atomic<int> reads{0};
    std::mutex failLock;
    std::set<int> failing;
};
