#pragma once
// A shot whose every frame is a copy of one test image, served through the real shot cache
// and frame cache with the preparation passing raw frames through; frame builders with
// distinct values per pixel.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/framemembudget.h"
#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "settings/startupvalues.h"
#include "shot/prep/frameprep.h"
#include "shot/sources/reader.h"
#include "shot/sources/shotcache.h"
#include "shot/sources/shotframes.h"
#include "tests/support/shotfixture.h"
#include "tests/support/tempfolder.h"

namespace frameviewfixture {

// Copies of one image, 20 frames.
struct ImageReader : Reader {
    ImageReader(const char* file, ImgBuffer* image) : image(image) {
        pool = &ReaderPool::Get();
        SetPath(file);
        image->AddRef();
    }
    ~ImageReader() override { image->Release(); }
    int Open(const char*) override { return 1; }
    int Width() override { return image->Width(); }
    int Height() override { return image->Height(); }
    double FrameRate() override { return 24.0; }
    double Aspect() override { return 1.0; }
    int FrameCount() override { return 20; }
    char KindLetter() override { return 'i'; }
    ImgBuffer* ReadFrame(int, const FrameReadSettings*) override { return image->Clone(); }
    ImgBuffer* image;
};

struct PassThrough : FramePrepSeams {
    ImgBuffer* PrepareFrame(FramePrepCtx&, int, ImgBuffer* raw, int, int) override { return raw; }
};

// 8-bit colour: B, G, R = x + 3y, 2x + 5y + 1, 7x + y + 2 (mod 256).
inline ImgBuffer* Colour8(int w, int h) {
    ImgBuffer* image = NewGeneric24(w, h, nullptr);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            row[size_t(3 * x)] = uint8_t(x + 3 * y);
            row[size_t(3 * x + 1)] = uint8_t(2 * x + 5 * y + 1);
            row[size_t(3 * x + 2)] = uint8_t(7 * x + y + 2);
        }
        image->WriteRow8(0, y, w, row.data());
    }
    return image;
}

// 16-bit colour with values spread over the whole range.
inline ImgBuffer* Colour16(int w, int h) {
    ImgBuffer* image = NewGeneric48(w, h, nullptr);
    std::vector<uint16_t> row(size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            row[size_t(4 * x)] = uint16_t(1000 * x + 2777 * y + 11);
            row[size_t(4 * x + 1)] = uint16_t(65535 - 1531 * x - 977 * y);
            row[size_t(4 * x + 2)] = uint16_t((x * 40503u + y * 9973u) & 0xffff);
            row[size_t(4 * x + 3)] = 0;
        }
        image->WriteRow16Rgba(0, y, w, row.data());
    }
    return image;
}

// 16-bit grey.
inline ImgBuffer* Grey16(int w, int h) {
    ImgBuffer* image = NewMono48(w, h, nullptr);
    std::vector<uint16_t> row(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) row[size_t(x)] = uint16_t(3001 * x + 7919 * y + 5);
        image->WriteGreyRow16(0, y, w, row.data());
    }
    return image;
}

struct FrameViewTest : ShotTest {
    void SetUp() override {
        ShotTest::SetUp();
        FrameMemBudget::Init();
        savedRaw = PrefRawCache.load();
        PrefRawCache.store(0);
        SetFramePrepSeams(&passThrough);
        InstallShotFrameSources();
        ReaderPool::Get().Clear();
        scene->SetEndFrame(s, 19);
    }
    void TearDown() override {
        scene.reset();
        SetShotSeams(nullptr);
        SetFramePrepSeams(nullptr);
        ReaderPool::Get().Clear();
        PrefRawCache.store(savedRaw);
        ShotTest::TearDown();
    }
    // Points the shot at a file whose frames are copies of image (the fixture's reference is
    // taken over) and returns the shot's cache.
    ShotCache& Serve(ImgBuffer* image, int interlaceMode = 0, const char* name = nullptr) {
        const std::filesystem::path file =
            dir / (name ? std::string(name) : "frames" + std::to_string(++served) + ".png");
        std::ofstream(file) << "x";
        ReaderPool::Get().Put(new ImageReader(file.c_str(), image));
        scene->SetI(interlaceMode, tables::kShots, s, 6);
        scene->SetImageFileName(s, file.c_str());
        scene->RebuildShotCaches();
        return *scene->shotCaches[size_t(s)];
    }

    PassThrough passThrough;
    TempFolder temp{"qv_frameviews"};
    std::filesystem::path dir = temp.Path();
    int savedRaw = 0;
    int served = 0;
};

}  // namespace frameviewfixture
