/*
 * Fills a buffer of the requested format with bytes computed from frame and position, so a test
 * can recompute what a cached frame must hold.
 */
#include "tests/support/patternreader.h"

#include "image/bufferfactory.h"

ImgBuffer* PatternReader::ReadFrame(int frame, const FrameReadSettings* settings) {
    // Counted before the failure check, so failed reads count too.
    ++reads;
    {
        // The lock covers only the lookup, letting concurrent reads fill their images in parallel.
        std::lock_guard<std::mutex> hold(failLock);
        if (failing.count(frame)) return nullptr;
    }
    // A requested depth of 0 is a real choice; a negative one falls back to the reader's own.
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
        // The next frame's pattern keeps the mask distinct from the pixels.
        if (mask)
            for (size_t i = 0; i < size_t(w) * size_t(h); ++i) mask[i] = Byte(frame + 1, i);
    }
    return image;
}

void PatternReader::Fail(int frame) {
    std::lock_guard<std::mutex> hold(failLock);
    failing.insert(frame);
}
