#pragma once
// A shot of a moving sum-of-sinusoids texture served through the real shot and frame caches, a
// camera on it and the tracking engine's services, with Pattern Match trackers keyed where the
// texture is; positions in pixels convert to normalised ones.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "patchkernels/subpixkernels.h"
#include "platform/cpufeatures.h"
#include "tests/shot/frameviewfixture.h"
#include "tests/support/movingtexture.h"
#include "tracking/trackingservices.h"

namespace movingshot {

struct MovingShotTest : frameviewfixture::FrameViewTest {
    // configure sets the reader up before the shot can read a frame.
    void SetUpShot(int width, int height, int frames, double minPeriod,
                   const std::function<void(MovingTextureReader&)>& configure = {}) {
        FrameViewTest::SetUp();
        if (!SubpixLanczos2F) DetectCpuFeatures(), BuildSubpixKernelTables();  // the core's start-up builds them once
        W = width, H = height;
        scene->trackerServices = &TheTrackingServices();
        const std::filesystem::path file = dir / ("moving" + std::to_string(++shots) + ".png");
        std::ofstream(file) << "x";
        reader = new MovingTextureReader(file.c_str(), width, height, frames, minPeriod);
        if (configure) configure(*reader);
        ReaderPool::Get().Put(reader);
        scene->SetImageFileName(s, file.c_str());
        scene->SetEndFrame(s, frames - 1);
        scene->RebuildShotCaches();
        scene->SetSupvFilterSize(s, 4);
        scene->SetSupvFilterMode(s, 2);
        scene->SuspendUndo();
        scene->CreateCamera(cam);
        scene->Objects().SetShot(cam, s);
        scene->ResumeUndo();
    }
    double Nx(double px) const { return (px + 0.5) * 2 / W - 1; }
    double Ny(double py) const { return (py + 0.5) * 2 / H - 1; }
    double Px(double x) const { return (x + 1) * W / 2 - 0.5; }
    double Py(double y) const { return (y + 1) * H / 2 - 0.5; }
    // A Pattern Match tracker of the given width in pixels, searched `search` pixels each way,
    // keyed at frame f at the pixel.
    int NewTracker(int f, double px, double py, double width = 15, double search = 8) {
        int t = -1;
        scene->Trackers().Create(t, cam);
        scene->Trackers().SetEnabledFrom(t, 0, 1);
        const double size[2] = {(width - 1) / W, (width - 1) / H}, range[2] = {2 * search / W, 2 * search / H};
        scene->Trackers().SetSizeDefault(t, size);
        scene->Trackers().SetSearchSizeDefault(t, range);
        const double xy[2] = {Nx(px), Ny(py)};
        scene->Trackers().SetKey(t, f, xy, 1);
        return t;
    }
    // The raw history of every tracker over frames 0 .. frames - 1, byte for byte.
    std::string Histories(int frames) {
        std::string out;
        for (int t = 0; t < scene->Trackers().GetCount(); ++t)
            for (int f = 0; f < frames; ++f) {
                SnHist h;
                scene->GetRaw(&h, int(sizeof h), tables::kTrackers, t, trackerattr::kHistory, f);
                out.append(reinterpret_cast<const char*>(&h), sizeof h);
            }
        return out;
    }

    MovingTextureReader* reader = nullptr;
    int W = 0, H = 0, cam = -1, shots = 0;
};

}  // namespace movingshot
