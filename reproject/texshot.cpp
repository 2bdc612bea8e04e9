/*
 * Extracts mesh textures from the frames of a shot, one shot at a time. ComputeTextures makes an
 * MTGShot for a shot, AddMeshes gives each mesh of the scene a Context, and Run takes the frames
 * through DoFrame before WriteTexture stores the results. Within a frame the meshes are placed
 * first, then the blocking ones go through pass 1 on the shared grid, and pass 2 follows. What the
 * frames add up to stays in each mesh's MTGMesh until its accumulator is resolved, so a pass
 * cancelled during the frames stores no texture.
 */
#include "reproject/texshot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <numbers>
#include <string>

#include <sys/mman.h>

#include "base/parallel/foreachtask.h"
#include "base/parallel/parallelserver.h"
#include "image/imgbuffer.h"
#include "mesh/meshaccess.h"
#include "reproject/paintstrokes.h"
#include "reproject/teximages.h"
#include "reproject/texrowstream.h"
#include "scene/keychannel.h"
#include "scene/nodetree/nodetab.h"
#include "scene/quai.h"
#include "scene/rotoaccess.h"
#include "scene/rotooutlines.h"
#include "scene/tables.h"
#include "settings/analytics.h"
#include "settings/prefs.h"
#include "shot/sources/shotframes.h"

namespace {

constexpr int kTexFalloffPref = 238;
constexpr int kTexDistanceWeightingPref = 239;
// Texels of one chunk of the resolve.
constexpr int kResolveChunkTexels = 8192;

// Asks for huge pages under a large block about to be written whole: a 2048 x 2048 texture
// then costs a few dozen page faults in place of twenty thousand.
void AdviseHugePages(void* block, size_t bytes) {
    // The start is rounded up and the end down, so the advice covers whole 2 MiB pages inside the
    // block and no neighbouring memory. A 4 MiB block at address 3 MiB gives 4 to 6 MiB, one page;
    // a block holding no whole page gives end <= start and is left alone. The result is ignored
    // because this is only advice.
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHuge - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Memory from the aligned operator new[] has to go back through the matching aligned delete, which
// unique_ptr's default deleter would not call here.
struct RowsFree {
    void operator()(float* p) const { ::operator delete[](p, std::align_val_t(64)); }
};

// The fallback serves only when there is no Prefs object; with one, its value is taken as it is.
double PrefDouble(int id, double fallback) {
    Prefs* p = GetPrefsUnchecked();
    return p ? p->GetDouble(id) : fallback;
}

}  // namespace

// ---- One mesh

MTGShot::Context::Context(MTGShot& s, int m, int selection) : shot(s), mesh(m), lens(s.aspect) {
    QuaScene& sc = s.scene;
    MeshAccess meshes(sc);
    lens.SetDefaults(s.aspect);
    clock.Start();
    meshes.GetName(m, name);
    blocking = meshes.GetTexBlocking(m);
    garbage = meshes.GetTexUseGarbage(m);
    filter = meshes.GetTexFilter(m);
    // Turns the limit into a cosine: 0 gives cos 90 degrees = 0, 0.5 gives about 0.707, and 1
    // gives cos 0 = 1.
    tiltCos = std::cos((1 - meshes.GetTexTiltLimit(m)) * std::numbers::pi / 2);
    falloff = PrefDouble(kTexFalloffPref, 5.0);
    alphaFlag = s.alphaFlag;
    blendMode = meshes.GetTexBlendMode(m);
    // In this mode the texture's alpha is made from the resolved values by the ramp in
    // WriteTexture, so the frame's own alpha is not sampled.
    if (blendMode == int(TexBlendMode::AverageWithVariability)) alphaFlag = 0;
    // A mesh that fails this test still keeps its context, since it may block the view of one that
    // passes.
    textured = (selection < 0 || selection == m) && meshes.GetTexExtract(m) != 0 && meshes.GetTexShot(m) == s.shot;
    // An animated lens is only set up here and filled for each frame in PrepareFrame. A fixed one
    // is read once, at frame 0, and without a camera the defaults set above remain.
    if (s.camera >= 0 && sc.HasAnimatedLensParams(s.camera)) {
        lensChannels = std::make_unique<AdvLensChannels>();
        lensChannels->Init(&sc, sc.GetLensKind(s.camera), s.camera);
    } else if (s.camera >= 0) {
        LensParams params;
        sc.GetLensParams(s.camera, 0, params);
        lens.Assign(params, s.aspect);
    }
    textureWidth = meshes.GetTexWidth(m);
    textureHeight = meshes.GetTexHeight(m);
    MTGMesh::Settings set;
    // AddMeshes appends this context after the constructor returns, so the present size is the
    // index it will have in both contexts and passes.
    set.position = int(s.contexts.size());
    set.filter = filter;
    set.vr = s.vr;
    set.aspect = s.aspect;
    set.tiltCos = tiltCos;
    set.falloff = falloff;
    set.distanceWeighting = s.distanceWeighting;
    set.worldSize = s.worldSize;
    set.sourceWidth = s.imageWidth;
    set.sourceHeight = s.imageHeight;
    set.textureWidth = textureWidth;
    set.textureHeight = textureHeight;
    set.alphaFlag = alphaFlag;
    set.blendMode = blendMode;
    set.textured = textured != 0;
    // Counting stops at two because only "more than one" matters; no frame at all also counts as
    // oneFrame.
    int frames = 0;
    for (int f = s.firstFrame; f <= s.lastFrame && frames < 2; ++f)
        if (meshes.TexFrameState(m, f)) ++frames;
    set.oneFrame = frames <= 1;
    set.garbage = garbage;
    pass = std::make_unique<MTGMesh>(set);
    // Both vectors belong to the shot and are still to be filled: passes gains this mesh and later
    // ones in AddMeshes, and garbageSplines is rebuilt during the frames. They must therefore keep
    // their addresses.
    pass->SetPassContexts(&s.passes);
    pass->SetGarbageSplines(&s.garbageSplines);
}

MTGShot::Context::~Context() {
    // Gives back the reference PrepareFrame took on the last frame it placed.
    if (image) image->Release();
}

bool MTGShot::Context::PrepareFrame(int f, ImgBuffer* frameImage) {
    QuaScene& sc = shot.scene;
    MeshAccess meshes(sc);
    // Cleared before any early return, because DoFrame runs the passes whatever this method
    // returns; otherwise the faces of an earlier frame would be used again.
    pass->SetFacets(nullptr, 0);
    if (!meshes.TexFrameState(mesh, f) || shot.camera < 0) return false;
    const bool hasUv = meshes.HasTexCoords(mesh);
    Xform34 pose;
    if (!sc.GetXformAt(shot.camera, f, pose, nullptr)) return false;
    double fov = 0;
    sc.GetFovAtFrame(shot.camera, f, fov);
    // The angle is in radians: a field of view of pi/2 gives 1 / tan(pi/4) = 1, and a narrower one
    // gives a larger k.
    const double k = 1.0 / std::tan(fov * 0.5);
    // Mesh to world, then world to camera through the inverse of the camera's pose.
    const Xform34 toCamera = meshes.GetWorldXform(mesh, f).Compose(pose.Inverse());
    const double e = sc.GetAttr268AtFrame(shot.camera, f);
    if (lensChannels) {
        lensChannels->FillLens(f, lens);
        lens.Prepare();
    }
    // The new reference is taken before the old one is dropped, so an image that is the same as
    // before never loses its last reference in between. The context needs its own, as DoFrame
    // releases its reference before the passes run.
    if (frameImage) frameImage->AddRef();
    if (image) image->Release();
    image = frameImage;
    const Vec3 scale = meshes.GetScale(mesh);
    const int count = meshes.VertexCount(mesh);
    // A negative count becomes an empty array. The sizes are settled before data() is handed to
    // the pass, since a resize may move the storage.
    points.resize(size_t(std::max(count, 0)));
    uv.resize(hasUv ? points.size() : 0);
    for (int v = 0; v < count; ++v) {
        const Vec3 p = meshes.GetVertex(mesh, v);
        // The mesh's scale is not taken from toCamera but applied to each component first, along
        // the mesh's own axes.
        points[size_t(v)] = toCamera.MapPoint({p.x * scale.x, p.y * scale.y, p.z * scale.z});
        if (hasUv) meshes.GetTexCoord(mesh, v, uv[size_t(v)].data());
    }
    pass->SetFrame(k, e, &lens, FrameSourceOf(image, shot.imageWidth, shot.imageHeight, alphaFlag));
    pass->SetVertices(points.data(), hasUv ? reinterpret_cast<const double(*)[2]>(uv.data()) : nullptr, count);
    const int faces = meshes.FaceCount(mesh);
    tris.resize(size_t(std::max(faces, 0)));
    for (int t = 0; t < faces; ++t) tris[size_t(t)] = meshes.GetFace(mesh, t);
    // Given last, once the frame and vertices are in place; this ends the faceless state set at
    // the top.
    pass->SetFacets(tris.data(), faces);
    return true;
}

bool MTGShot::Context::WriteTexture() {
    MTGAccum* accum = pass->Accum();
    if (!accum) return false;
    QuaScene& sc = shot.scene;
    MeshAccess meshes(sc);
    const Vec3 ramp = meshes.GetTexAlphaRamp(mesh);
    const int w = textureWidth, h = textureHeight;
    if (!TexStoreFits(w, h)) return false;
    const size_t texels = size_t(w) * size_t(h);
    // Four floats a texel for the texture and one for the values: 2048 x 2048 takes 67108864 and
    // 16777216 bytes. The products are formed in size_t and narrowed only after TexStoreFits has
    // accepted the size.
    const int pixelBytes = int(texels * 16), valueBytes = int(texels * 4);
    // Every texel is written below, so the blocks start undefined. The values are resolved
    // into a datum of their own, had before anything is stored so that a failure to get it
    // leaves the mesh as it was, and stored last; the texture goes straight into the mesh's new
    // block, and a block that cannot be stored leaves the mesh as it was too.
    std::unique_ptr<Datum> values;
    // A row of texels and of values for each worker, small enough to stay in its caches.
    const int workers = std::max(shot.server ? shot.server->Workers() : ParallelServer::WorkerCount(), 1);
    // Five floats a texel, rounded up to a multiple of 16 floats, or 64 bytes: a width of 100
    // needs 500 and gets 512. With the 64-byte alignment of the block, no two workers write to the
    // same cache line.
    const size_t rowFloats = (size_t(w) * 5 + 15) & ~size_t(15);
    const size_t rowsBytes = rowFloats * sizeof(float) * size_t(workers);
    std::unique_ptr<float[], RowsFree> rows;
    try {
        values = std::make_unique<Datum>(DT_ALPHAS, nullptr, valueBytes);
        rows.reset(static_cast<float*>(::operator new[](rowsBytes, std::align_val_t(64))));
    } catch (const std::bad_alloc&) {
        return false;
    }
    float* texture = nullptr;
    try {
        texture = meshes.NewTexPixels(mesh, pixelBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!texture) return false;
    float* const q = reinterpret_cast<float*>(values->Data());
    AdviseHugePages(texture, texels * 16);
    AdviseHugePages(q, texels * 4);
    const bool ramped = blendMode == int(TexBlendMode::AverageWithVariability);
    // Finished rows are streamed out: the blocks are written without being read in first.
    // Chunks of a few rows let the workers woken first take more of them.
    const int quantum = std::max(kResolveChunkTexels / w, 1);
    // A width of 2048 gives chunks of 8192 / 2048 = 4 rows, and one above 8192 gives single rows.
    // Each worker resolves into its own slice of rows, so the worker number must stay below the
    // count the block was sized for.
    ParallelForEach(shot.server, h, quantum, [&](int y, int worker) {
        float* rgba = rows.get() + size_t(worker) * rowFloats;
        float* __restrict rowValues = rgba + size_t(w) * 4;
        accum->ResolveFilledRow(y, rgba);
        {
            // Apart, so the copy runs as one loop.
            const float* __restrict from = rgba;
            for (int x = 0; x < w; ++x) rowValues[x] = from[4 * x + 3];
        }
        // Done after the copy above, so the stored values stay as resolved and only the texture's
        // alpha is ramped.
        if (ramped)
            for (int x = 0; x < w; ++x) rgba[4 * x + 3] = float(TexAlphaRamp(rowValues[x], ramp.x, ramp.y, ramp.z));
        StreamFloats(texture + size_t(y) * size_t(w) * 4, rgba, size_t(w) * 4);
        StreamFloats(q + size_t(y) * size_t(w), rowValues, size_t(w));
        OrderStreamedRows();  // before the paint strokes read the row on another thread
    });
    rows.reset();
    int blockingOthers = 0;
    for (const auto& c : shot.contexts)
        if (c.get() != this && c->blocking) ++blockingOthers;
    EventProps props;
    props.AddInt("SrcWidth", shot.imageWidth);
    props.AddInt("SrcHeight", shot.imageHeight);
    props.AddInt("TxWidth", w);
    props.AddInt("TxHeight", h);
    props.AddString("OutFormat", TexFormatName(meshes.GetTexFormat(mesh)));
    props.AddInt("NTriangles", meshes.FaceCount(mesh));
    props.AddString("AnimatedDistortion", lensChannels ? "yes" : "no");
    props.AddString("IsVR", shot.vr ? "yes" : "no");
    props.AddString("HasAlpha", alphaFlag ? "yes" : "no");
    props.AddString("CreateAlpha", blendMode != 0 ? "yes" : "no");
    props.AddDouble("TiltLimit", tiltCos, "%.10g");
    props.AddDouble("TiltFalloff", falloff, "%.10g");
    props.AddInt("DistanceWeighting", shot.distanceWeighting);
    props.AddInt("FilterType", int(filter));
    props.AddInt("GarbageSplines", int(shot.garbageSplines.size()));
    props.AddInt("BlockingMeshes", blockingOthers);
    props.AddInt("TotalMeshes", int(shot.contexts.size()));
    // The clock started in the constructor, so the time covers all the shot's frames and also the
    // writing of any mesh before this one.
    props.AddDouble("RuntimeSec", clock.Elapsed(), "%.3f");
    Analytics::Event("TextureGen", props);
    // Paints over the finished pixels in the mesh's own block, so every row must have been
    // resolved and streamed by now.
    ApplyPaintStrokes(meshes, mesh, texture, w, h, false, shot.server);
    // Stored as the values' block would be: one undoable change of the attribute's row. When
    // it cannot be stored the new pixels stay, with the values of the last run.
    const uint8_t* stored = values->Data();
    try {
        sc.SetNodeAt(values.release(), tables::kMeshes, mesh, meshattr::kTexAlphas);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Success is judged by whether the mesh's row now holds this very block. The pointer is only
    // compared, as ownership went with the release above.
    return sc.GetDatumData(tables::kMeshes, mesh, meshattr::kTexAlphas) == stored;
}

// ---- One shot

MTGShot::MTGShot(QuaScene& sc, int s, const std::atomic<int>* cancel_, std::atomic<double>* progress_,
                 ParallelServer* server_)
    : scene(sc),
      shot(s),
      imageWidth(GetImageWidth(sc, s)),
      imageHeight(GetImageHeight(sc, s)),
      firstFrame(sc.GetStartFrame(s)),
      lastFrame(sc.GetEndFrame(s)),
      alphaFlag(sc.GetAttr64(s)),
      vr(sc.GetVRFlags(s) & 1),
      aspect(sc.GetAspect(s)),
      grid(imageWidth, imageHeight),
      cancel(cancel_),
      progress(progress_),
      server(server_) {
    // The grid in the list above is sized from imageWidth and imageHeight; members are initialised
    // in the order the header declares them, so those two must stay declared before it.
    sc.FindShotCamera(camera, s);
    worldSize = camera >= 0 ? sc.GetWorldSize(camera) : 0.0;
    Prefs* p = GetPrefsUnchecked();
    distanceWeighting = p ? p->GetInt(kTexDistanceWeightingPref) : 1;
}

// Defined here because the header only forward-declares types that its unique_ptr members have to
// destroy.
MTGShot::~MTGShot() = default;

// Keeps contexts and passes in step, index for index, with passes only borrowing what the contexts
// own. It appends without clearing, so a second call would list the meshes twice. When sel matches
// no mesh, selectedPosition stays -1 and the pass does nothing.
void MTGShot::AddMeshes(int sel) {
    selected = sel;
    selectedPosition = -1;
    MeshAccess meshes(scene);
    for (int i = 0; i < meshes.Count(); ++i) {
        if (i == sel) selectedPosition = int(contexts.size());
        contexts.push_back(std::make_unique<Context>(*this, i, sel));
        passes.push_back(contexts.back()->pass.get());
    }
}

int MTGShot::Run() {
    for (int f = firstFrame; f <= lastFrame; ++f) {
        DoFrame(f);
        if (Cancelled()) return 0;
        // The divisor is the number of frames, at least 1 inside the loop; frames 10 to 13 store
        // 0, 25, 50 and 75.
        if (progress) progress->store(double(f - firstFrame) * 100.0 / double(lastFrame - firstFrame + 1));
    }
    for (size_t i = 0; i < contexts.size(); ++i) {
        // With a selection the other meshes took part only as possible blockers, so their textures
        // are left alone.
        if (selectedPosition >= 0 && int(i) != selectedPosition) continue;
        if (selected >= 0 && selectedPosition < 0) break;
        Context& c = *contexts[i];
        c.WriteTexture();
    }
    return 1;
}

void MTGShot::DoFrame(int f) {
    MeshAccess meshes(scene);
    int garbageCount = 0;
    if (selectedPosition < 0 && selected < 0) {
        int enabled = 0;
        for (const auto& c : contexts)
            if (c->textured && meshes.TexFrameState(c->mesh, f)) {
                ++enabled;
                if (c->garbage) ++garbageCount;
            }
        // With no textured mesh enabled on this frame, it ends before the image is fetched.
        if (enabled == 0) return;
    } else {
        if (selectedPosition < 0) return;
        const Context& c = *contexts[size_t(selectedPosition)];
        if (!c.textured || !meshes.TexFrameState(c.mesh, f)) return;
        garbageCount = c.garbage ? 1 : 0;
    }
    // One reference for this frame; each context takes its own.
    ImgBuffer* image = GetFrameImage(scene, shot, f);
    for (const auto& c : contexts) {
        // Leaves the loop rather than the method, so that the image reference is still released
        // below.
        if (Cancelled()) break;
        c->PrepareFrame(f, image);
    }
    if (image) image->Release();
    if (Cancelled()) return;
    if (garbageCount > 0) BuildGarbageSplines(f);
    // The grid is shared by the meshes and holds one frame at a time. All blocking meshes finish
    // pass 1 before any pass 2 starts, so what hides a mesh does not depend on the order of the
    // meshes.
    grid.Clear();
    for (const auto& c : contexts) {
        if (Cancelled()) return;
        if (c->blocking) c->pass->RunPass1(grid, server);
    }
    if (selectedPosition >= 0) {
        contexts[size_t(selectedPosition)]->pass->RunPass2(grid, server);
        return;
    }
    for (const auto& c : contexts) {
        if (Cancelled()) return;
        c->pass->RunPass2(grid, server);
    }
}

void MTGShot::BuildGarbageSplines(int f) {
    // Emptied in place, since the passes were given this vector's address.
    garbageSplines.clear();
    const int layers = scene.GetRotoLayerCount(shot);
    for (int i = 0; i < layers; ++i) {
        int layer = -1;
        scene.GetRotoLayerId(layer, shot, i);
        if (layer < 0) continue;
        // Leaves out layers tied to an object, switched off, or not enabled on this frame.
        if (scene.GetLayerObject(layer) >= 0 || scene.IsLayerOff(layer) || !scene.IsLayerEnabledAt(layer, f)) continue;
        garbageSplines.push_back(std::make_unique<scene::Spline>(scene, layer, f, 0.001));
    }
}

// ---- The commands

int ComputeTextures(QuaScene& scene, int selected, const std::atomic<int>* cancel, std::atomic<double>* progress,
                    ParallelServer* server) {
    auto cancelled = [&] { return cancel && cancel->load() != 0; };
    if (selected < 0) {
        // Each shot has its own pass, freed before the next begins, and progress starts again from
        // 0 with it. Cancelling a later shot keeps the textures of those already finished.
        for (int s = 0; s < scene.GetShotCount(); ++s) {
            MTGShot pass(scene, s, cancel, progress, server);
            pass.AddMeshes(-1);
            pass.Run();
            if (cancelled()) return 0;
        }
        return 1;
    }
    MeshAccess meshes(scene);
    int shot = meshes.GetTexShot(selected);
    // The shot has to be recorded before AddMeshes, because a Context counts as textured only when
    // the mesh's own source shot equals the pass's; otherwise DoFrame would skip every frame.
    if (shot < 0) {
        scene.GetActiveShot(shot);
        meshes.SetTexShot(selected, shot);
    }
    MTGShot pass(scene, shot, cancel, progress, server);
    pass.AddMeshes(selected);
    pass.Run();
    return cancelled() ? 0 : 1;
}
