#pragma once
// The blip finder's shot: spot frames through the real shot and frame caches.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "patchkernels/blipfit.h"
#include "patchkernels/subpixkernels.h"
#include "platform/cpufeatures.h"
#include "settings/config.h"
#include "tests/shot/frameviewfixture.h"
#include "tests/support/spotfield.h"
#include "tracking/blipfind.h"
#include "tracking/framematch.h"

namespace blipfindfixture {

// Twelve 960 x 540 frames of 400 spots through the real shot and frame caches; the camera's
// section asks for motion-estimate mode 2.
struct BlipFindTest : frameviewfixture::FrameViewTest {
    void SetUp() override {
        FrameViewTest::SetUp();
        if (!SubpixLanczos2F) DetectCpuFeatures(), BuildSubpixKernelTables();
        BuildBlipFitMatrix();
        const std::filesystem::path file = dir / "spots.png";
        std::ofstream(file) << "x";
        reader = new SpotFieldReader(file.c_str());
        ReaderPool::Get().Put(reader);
        scene->SetImageFileName(s, file.c_str());
        scene->SetEndFrame(s, 11);
        scene->RebuildShotCaches();
        scene->SuspendUndo();
        scene->SetSourceFrameCount(s, 12);
        scene->CreateCamera(cam);
        scene->Objects().SetShot(cam, s);
        scene->SetConfigSection(cam, int(kSection));
        scene->ResumeUndo();
        Config("mest", 2);
        Config("schx", 0.03);  // the spot grid repeats every 36 pixels
    }
    void TearDown() override {
        ConfigRemoveSection(kSection);
        FrameViewTest::TearDown();
    }
    void Config(const char* key, double v) { ConfigSetDouble(kSection, FourCCFromText(key), v); }
    std::vector<BlipRec> Blips(int f) {
        std::vector<BlipRec> out(size_t(scene->GetBlipCount(s, f)));
        for (size_t i = 0; i < out.size(); ++i) scene->GetBlip(s, f, int(i), out[i]);
        return out;
    }
    // Every blip list and frame-match record of frames 0 .. last, byte for byte.
    std::string Results(int last) {
        std::string out;
        for (int f = 0; f <= last; ++f) {
            const std::vector<BlipRec> b = Blips(f);
            out.append(reinterpret_cast<const char*>(b.data()), b.size() * sizeof(BlipRec));
            FrameMatch m;
            scene->GetFrameMatch(s, f, &m);
            out.append(reinterpret_cast<const char*>(&m), sizeof m);
        }
        return out;
    }
    double Px(float x) const { return (double(x) + 1) * reader->w / 2 - 0.5; }
    double Py(float y) const { return (double(y) + 1) * reader->h / 2 - 0.5; }

    static constexpr uint32_t kSection = FourCCFromText("bft1");
    SpotFieldReader* reader = nullptr;
    int cam = -1;
};

}  // namespace blipfindfixture
