#pragma once
// Texture extraction over the scene: one pass per shot paints each textured mesh from every
// frame of the shot's working range with the solved camera and lens, then fills holes and
// stores the textures; blocking meshes hide what lies behind them, garbage splines mask.
// Nothing is stored for a shot whose pass is cancelled.

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "base/stopwatch.h"
#include "base/strbuf.h"
#include "lens/lensrec.h"
#include "reproject/samplegrid.h"
#include "reproject/texextract.h"

class AdvLensChannels;
class ImgBuffer;
class ParallelServer;
class QuaScene;
namespace scene {
class Spline;
}

class MTGShot {
public:
    // One mesh of the scene in the pass: its frame passes and what the scene gives them.
    struct Context {
        Context(MTGShot& shot, int mesh, int selected);
        ~Context();
        // Places the mesh in the frame; false (no facets) when it takes no part.
        bool PrepareFrame(int frame, ImgBuffer* image);
        // Resolves with the holes filled (the cells as FillHoles leaves them), ramps, paints and
        // stores the texture; false without an accumulator or a store.
        bool WriteTexture();

        MTGShot& shot;
        int mesh;
        StrBuf name;
        int textured = 0, blocking = 0, garbage = 0;
        TexFilter filter = TexFilter::Bilinear;
        int alphaFlag = 0, blendMode = 0;
        int textureWidth = 0, textureHeight = 0;
        double tiltCos = 0, falloff = 0;
        Stopwatch clock;
        LensRec lens;
        std::unique_ptr<AdvLensChannels> lensChannels;
        ImgBuffer* image = nullptr;
        std::unique_ptr<MTGMesh> pass;
        // The frame's camera-space vertices, texture coordinates and faces, reused frame to frame.
        std::vector<Vec3> points;
        std::vector<std::array<double, 2>> uv;
        std::vector<MeshFaceRec> tris;
    };

    // cancel: non-zero asks the pass to stop; progress: 0 to 100. Either may be null.
    MTGShot(QuaScene& scene, int shot, const std::atomic<int>* cancel, std::atomic<double>* progress,
            ParallelServer* server = nullptr);
    ~MTGShot();
    MTGShot(const MTGShot&) = delete;
    MTGShot& operator=(const MTGShot&) = delete;

    void AddMeshes(int selected);
    // 1 when every frame was done and the textures stored, 0 when cancelled.
    int Run();
    void DoFrame(int frame);
    void BuildGarbageSplines(int frame);
    bool Cancelled() const { return cancel && cancel->load(std::memory_order_relaxed) != 0; }

    QuaScene& scene;
    int shot;
    int imageWidth = 0, imageHeight = 0;
    int firstFrame = 0, lastFrame = -1;
    int alphaFlag = 0;
    int vr = 0;
    double aspect = 1;
    int camera = -1;
    double worldSize = 0;
    int distanceWeighting = 1;
    int selected = -1;
    int selectedPosition = -1;
    std::vector<std::unique_ptr<Context>> contexts;
    std::vector<const MTGMesh*> passes;  // by position, for occlusion across meshes
    std::vector<std::unique_ptr<scene::Spline>> garbageSplines;
    MTGSampleGrid grid;
    const std::atomic<int>* cancel;
    std::atomic<double>* progress;
    ParallelServer* server;
};

// Extracts the textures of every mesh (selected -1, shot after shot) or of one mesh (from its
// source shot; the active shot, recorded undoably, when it has none): 1 when finished, 0
// when cancelled.
int ComputeTextures(QuaScene& scene, int selected, const std::atomic<int>* cancel, std::atomic<double>* progress,
                    ParallelServer* server = nullptr);
