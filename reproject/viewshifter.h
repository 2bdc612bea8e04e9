#pragma once
// One view-shift job: the picture a viewing camera would see at an output frame, filled with
// pixels of a source camera's frame through the scene's meshes (or the source written into a
// mesh's texture space, or a UV distortion map). Built by the constructor, which never fails
// and reports problems as messages; Render runs once and hands the output over.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/blockarray.h"
#include "base/strbuf.h"
#include "base/xform34.h"
#include "lens/lensrec.h"
#include "reproject/texsample.h"
#include "reproject/viewshiftsettings.h"

class ImgBuffer;
class ParallelServer;
class QuaScene;
class Reader;
class SplineMatte;
class ViewShiftCache;
class LinearViewShiftCache;
struct ViewShiftRowKernels;

// The job's output kinds (settings item 'o'); any other value is the plain image with alpha.
enum class ViewShiftOutput : int { Image = 0, OverBackground = 1, TextureMap = 2, UvMap = 3 };

// Red, green, blue as the source's float rows deliver them; alpha 0 to 255.
struct ViewShiftSample {
    float r = 0, g = 0, b = 0, a = 0;
};

class ViewShifter {
public:
    // background: a reader whose frame 0 stands for backgroundFirst, or null (the viewing
    // shot's frame is the background then). server: where the tiles and passes run; null for
    // the process-wide task server.
    ViewShifter(QuaScene& scene, const ViewShiftSettings& settings, int sourceFrame, int outputFrame,
                Reader* background = nullptr, int backgroundFirst = 0, ParallelServer* server = nullptr);
    ~ViewShifter();
    ViewShifter(const ViewShifter&) = delete;
    ViewShifter& operator=(const ViewShifter&) = delete;

    // The output, one reference for the caller; the job no longer holds it. Called once.
    ImgBuffer* Render();
    const StrBuf& Messages() const { return messages; }

    void ShadeTile(int tile);
    // (x, y) in output pixels, the pixel's integer position being its centre.
    void SamplePixel(double x, double y, ViewShiftSample& out) const;

    // At a source pixel position (centres on integers), by the interpolation setting.
    void Resample(double x, double y, ViewShiftSample& out) const;

    // Post-passes, each on the finished output of the one before.
    void FindEdgePixels();
    void AntialiasEdges();
    void AntialiasPixel(int x, int y);
    void AdjustMatte();
    void CompositeBackground();

    int Workers() const;

    struct Side {
        int object = -1, camera = -1, shot = -1, frame = 0;
        int width = 0, height = 0;
        double aspect = 1, focal = 1, fov = 0;
        Xform34 pose, inversePose, worldToSource;
        LensRec lens;
        int vr = 0;
    };

    QuaScene& scene;
    Reader* backgroundReader;
    int backgroundFirst;
    StrBuf messages;
    Side source, viewing;
    int outputType = 0;
    TexFilter filter = TexFilter::Bilinear;
    int antialias = 0, clipUv = 0;
    double pullIn = 0, pushOut = 0;
    int useSourceSplines = 0, useViewingSplines = 0, useGarbageSplines = 0, compensate = 0;
    ImgBuffer* sourceImage = nullptr;
    int sourceAlpha = 0;
    ImgBuffer* output = nullptr;
    int tilesAcross = 0, tilesDown = 0, tileCount = 0;
    std::unique_ptr<SplineMatte> sourceSplines, viewingSplines, sourceGarbage, viewingGarbage;
    StrBuf removalList, ignoreList;
    std::vector<int> sceneMeshes, removalMeshes;
    std::unique_ptr<ViewShiftCache> removalCache, mainCache;
    float illumination = 1;
    BlockArray<uint64_t, true> edges;
    // The row steps the tiles run, the processor's own unless set otherwise before Render.
    const ViewShiftRowKernels* rowKernels = nullptr;

private:
    bool Is(ViewShiftOutput kind) const { return outputType == int(kind); }
    double NormalisedX(double x) const { return (x + 0.5) * 2 / viewing.width - 1; }
    double NormalisedY(double y) const { return (y + 0.5) * 2 / viewing.height - 1; }
    // SamplePixel in steps, at normalised output coordinates (-1 .. 1 across the frame): the
    // viewing direction (texture space: the texture point); whether the viewing mattes and
    // removal meshes let the pixel be made; the cast and the source sample, from the source
    // frame's pixels found by the caller (null: found here).
    Vec3 Direction(double nx, double ny) const;
    bool Seen(double nx, double ny, const Vec3& d) const;
    void SampleAlong(const Vec3& d, const MTGFrameSource* frame, ViewShiftSample& out) const;
    // SampleAlong's steps: the camera-space hit; the normalised source point, false where
    // the source cannot see it or its mattes leave it out; the output value there.
    bool Cast(const Vec3& d, Vec3& hit) const;
    bool SourcePoint(const Vec3& hit, double& u, double& v) const;
    void Shade(double u, double v, const MTGFrameSource* frame, ViewShiftSample& out) const;
    void ResampleFrom(const MTGFrameSource* frame, double x, double y, ViewShiftSample& out) const;
    // The main cache when it is a linear one, cast into without a virtual call.
    LinearViewShiftCache* linearMain_ = nullptr;
    // NormalisedX of each output column, and over the focal factor for plain directions
    // (padded for the row steps).
    std::vector<double> columnX_, columnDx_;
    bool plainDirections_ = false;
    // A row of a tile through the steps of SamplePixel, each over all its pixels, into the
    // scratch's colour and alpha spans.
    struct RowScratch;
    void ShadeRow(int y, int x0, int x1, const MTGFrameSource& frame, RowScratch& scratch) const;
    void SetUpSide(Side& side, int64_t id, int frame, const char* missing);
    void SetUpIllumination();
    ParallelServer* server_;
};

// Edge-list entries: (row shl 32) or column.
inline uint64_t PackEdgePixel(int x, int y) { return (uint64_t(uint32_t(y)) << 32) | uint32_t(x); }
