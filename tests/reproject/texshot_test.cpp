// Texture extraction over the scene: a shot of an affine-coloured frame seen by a camera on a
// solved path, a square mesh in front of it, the texture traced back through the projection.
#include "reproject/texshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "panels/texturejob.h"
#include "patchkernels/subpixkernels.h"
#include "reproject/texaccum.h"
#include "settings/analytics.h"
#include "tests/shot/frameviewfixture.h"
#include "tests/support/startedcore.h"

namespace {

// The frame is W x H pixels and the texture T x T texels. At this field of view and depth the
// square spans about 18.7 pixels each way, a little over one pixel per texel, and lies well inside
// the frame.
constexpr int W = 64, H = 48, T = 16;
// Fov is the full horizontal angle in radians; half of it goes into the tangent in Expected.
constexpr double Fov = 1.2, Depth = 5;

// Affine in x and y, so bilinear sampling between pixels gives this same formula at fractional
// positions. The coefficients differ by channel, which exposes swapped channels.
double Colour(int c, double x, double y) { return 0.1 + 0.005 * (c + 1) * x + 0.003 * y - 0.001 * c * y; }

// Builds the smallest scene that can be extracted: one shot of four frames, one still camera and
// one textured square of two triangles. The base fixture supplies the scene, the shot s and the
// directory dir, so its SetUp has to run first.
struct TexShotTest : frameviewfixture::FrameViewTest {
    void SetUp() override {
        FrameViewTest::SetUp();
        if (!SubpixLanczos2F) BuildSubpixKernelTables();
        InstallMeshServices(*scene);
        ImgBuffer* frame = NewGenericFloat(W, H, 1.0f, nullptr);
        std::vector<float> row(size_t(W) * 3);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c) row[size_t(x * 3 + c)] = float(Colour(c, x, y));
            frame->WriteRowFloat(0, y, W, row.data());
        }
        Serve(frame);
        // The edits from here to ResumeUndo are made with undo suspended. The pair must stay
        // balanced, because the undo tests below depend on recording being on again.
        scene->SuspendUndo();
        scene->SetEndFrame(s, 3);
        scene->SetAspect(s, double(W) / H);
        scene->CreateCamera(cam);
        scene->Objects().SetShot(cam, s);
        scene->SetLensMode(cam, 0);
        // With the identity pose the camera sits at the origin looking down -z, which puts the
        // square at z = -Depth straight ahead.
        const Xform34 identity;
        // The four frames share one pose and one field of view, so a texel sees the same colour in
        // each and averaging them does not change it.
        for (int f = 0; f <= 3; ++f) {
            scene->SetXformAt(cam, f, identity, 1, 0, -1);
            scene->SetSeedFovAt(cam, f, Fov, 1);
        }
        // A square facing the camera, texture coordinates over its extent.
        mesh = Meshes().Create();
        // The corners run counter-clockwise as seen from the camera, so the face normals point
        // towards it.
        const Vec3 v[4] = {{-1, -1, -Depth}, {1, -1, -Depth}, {1, 1, -Depth}, {-1, 1, -Depth}};
        const double uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
            Meshes().SetVertex(mesh, i, v[i]);
            Meshes().SetTexCoord(mesh, i, uv[i]);
        }
        MeshFaceRec f;
        f.flags = 7;
        f.v[0] = 0, f.v[1] = 1, f.v[2] = 2;
        Meshes().SetFace(mesh, 0, f);
        // v[0] keeps corner 0 from the first face, so the triangles are 0-1-2 and 0-2-3, sharing
        // the diagonal.
        f.v[1] = 2, f.v[2] = 3;
        Meshes().SetFace(mesh, 1, f);
        // The bounds are computed from the vertices, so this comes after the last of them is set.
        Meshes().UpdateBounds(mesh);
        Meshes().SetTexWidth(mesh, T);
        Meshes().SetTexHeight(mesh, T);
        scene->SetI(1, tables::kMeshes, mesh, meshattr::kTexExtract);
        // Mode and filter are set outright to 0, with filter 0 being bilinear, so the tests do not
        // lean on the defaults of a new mesh.
        scene->SetI(0, tables::kMeshes, mesh, meshattr::kTexAlphaMode);
        scene->SetI(0, tables::kMeshes, mesh, meshattr::kTexFilter);
        scene->ResumeUndo();
    }
    // The frame's colour where texel (col, row) of the square is seen.
    double Expected(int c, int col, int row) const {
        // Follows a texel by hand: texture coordinate to point on the square, to the -1 .. 1 image
        // plane, to pixel. Texel col sits at col / T, not at half a texel more. The minus in w is
        // there because rows count downwards, and the final -0.5 because pixel centres are whole
        // numbers. Texel (8, 8) is the square's centre and lands on pixel (31.5, 23.5); column 12
        // has x = 0.5 and lands near 36.18.
        const double k = 1 / std::tan(Fov / 2), aspect = double(W) / H;
        const double x = -1 + 2.0 * col / T, y = -1 + 2.0 * row / T;
        const double u = k * x / Depth, w = -k * aspect * y / Depth;
        return Colour(c, (u + 1) / 2 * W - 0.5, (w + 1) / 2 * H - 0.5);
    }
    MeshAccess Meshes() const { return MeshAccess(*scene); }
    int cam = -1, mesh = -1;
};

TEST_F(TexShotTest, TheTextureIsTheFrameSeenThroughTheCamera) {
    // -1 means that no source shot is chosen; the run must then fall back on the active shot set
    // on the next line.
    Meshes().SetTexSourceShot(mesh, -1);
    scene->activeShot = s;
    std::atomic<double> progress{-1};
    EXPECT_EQ(ComputeTextures(*scene, mesh, nullptr, &progress), 1);
    EXPECT_EQ(Meshes().GetTexSourceShot(mesh), s);  // the active shot, recorded
    // A finished run leaves 75 here, not 100, so completion has to be taken from the return value
    // and not from the progress.
    EXPECT_DOUBLE_EQ(progress.load(), 75.0);
    // The pixel size is in bytes, four floats per texel, while the alpha count is in elements:
    // 4096 against 256.
    ASSERT_EQ(Meshes().GetTexPixelsSize(mesh), T * T * 16);
    ASSERT_EQ(Meshes().GetTexAlphaCount(mesh), T * T);
    const float* tex = static_cast<const float*>(Meshes().GetTexPixels(mesh));
    // The outer ring of texels is left out of the comparison; texel 0, for one, lies exactly on
    // the square's edge.
    for (int row = 1; row < T - 1; ++row)
        for (int col = 1; col < T - 1; ++col) {
            const float* t = tex + (row * T + col) * 4;
            // The tolerance only has to cover float rounding, since the colours are affine and the
            // square is parallel to the image plane.
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(t[c], Expected(c, col, row), 2e-5) << col << " " << row;
            EXPECT_EQ(t[3], 1.0f);
        }
}

TEST_F(TexShotTest, OnlyMeshesFromTheirShotWithExtractionOnAreWritten) {
    Meshes().SetTexSourceShot(mesh, s);
    const int other = Meshes().Duplicate(mesh);
    scene->SetI(0, tables::kMeshes, other, meshattr::kTexExtract);
    // Passing -1 for the mesh asks for the meshes that have extraction on, rather than for one
    // named mesh.
    EXPECT_EQ(ComputeTextures(*scene, -1, nullptr, nullptr), 1);
    EXPECT_EQ(Meshes().GetTexPixelsSize(mesh), T * T * 16);
    // The duplicate is made before any texture exists, so a size of 0 shows that the run did not
    // write it.
    EXPECT_EQ(Meshes().GetTexPixelsSize(other), 0);
}

// A texture whose block would pass the store's int byte count is not extracted: the run
// finishes and the mesh keeps what it had.
TEST_F(TexShotTest, ATextureTooLargeToStoreLeavesTheMeshAsItWas) {
    // A normal extraction comes first, so that there is something for the oversized run to damage.
    Meshes().SetTexSourceShot(mesh, s);
    ASSERT_EQ(ComputeTextures(*scene, mesh, nullptr, nullptr), 1);
    const float* before = static_cast<const float*>(Meshes().GetTexPixels(mesh));
    // Copied out, because the pointer belongs to the store and need not stay valid across the next
    // run.
    const std::vector<float> kept(before, before + T * T * 4);
    // 8192 * 16384 texels of 16 bytes come to 2^31 bytes, just one more than the largest int.
    Meshes().SetTexWidth(mesh, 8192);
    Meshes().SetTexHeight(mesh, 16384);
    // Skipping the texture does not count as a failure: the run still returns 1, unlike a
    // cancelled one.
    EXPECT_EQ(ComputeTextures(*scene, mesh, nullptr, nullptr), 1);
    ASSERT_EQ(Meshes().GetTexPixelsSize(mesh), T * T * 16);
    ASSERT_EQ(Meshes().GetTexAlphaCount(mesh), T * T);
    const float* after = static_cast<const float*>(Meshes().GetTexPixels(mesh));
    EXPECT_EQ(std::vector<float>(after, after + T * T * 4), kept);
}

TEST_F(TexShotTest, ACancelledPassStoresNothing) {
    Meshes().SetTexSourceShot(mesh, s);
    // Cancel is already set when the run starts, which makes the outcome independent of timing.
    std::atomic<int> cancel{1};
    EXPECT_EQ(ComputeTextures(*scene, mesh, &cancel, nullptr), 0);
    EXPECT_EQ(Meshes().GetTexPixelsSize(mesh), 0);
}

TEST_F(TexShotTest, WorkersAgreeAndAReusedAccumulatorStartsEmpty) {
    Meshes().SetTexSourceShot(mesh, s);
    // A server with no workers runs the job serially and can live on the stack. The other two are
    // allocated once and never deleted, because their threads keep running.
    ParallelServer none(0);
    static ParallelServer* one = new ParallelServer(1);  // workers are never stopped
    static ParallelServer* eight = new ParallelServer(8);
    std::vector<float> first;
    for (ParallelServer* server : {&none, one, eight}) {
        // State 1 lets a frame contribute and 0 leaves it out. Each round sets them again because
        // the previous round ended with all four off.
        for (int f = 0; f <= 3; ++f) Meshes().SetTexFrameState(mesh, f, 1);
        ASSERT_EQ(ComputeTextures(*scene, mesh, nullptr, nullptr, server), 1);
        ASSERT_EQ(Meshes().GetTexPixelsSize(mesh), T * T * 16);
        const float* tex = static_cast<const float*>(Meshes().GetTexPixels(mesh));
        const std::vector<float> got(tex, tex + T * T * 4);
        // The serial run comes first in the list and becomes the reference for the others.
        if (first.empty()) first = got;
        EXPECT_EQ(got, first) << server->Workers();
        // No frame taken: every texel of the next run stays empty, whatever cells it reuses.
        for (int f = 0; f <= 3; ++f) Meshes().SetTexFrameState(mesh, f, 0);
        // A run without any frame still succeeds and stores a texture of zeros, replacing the
        // previous one.
        ASSERT_EQ(ComputeTextures(*scene, mesh, nullptr, nullptr, server), 1);
        tex = static_cast<const float*>(Meshes().GetTexPixels(mesh));
        EXPECT_EQ(std::vector<float>(tex, tex + T * T * 4), std::vector<float>(T * T * 4, 0.0f)) << server->Workers();
    }
    // Without this, the comparisons above would also hold if each run had produced nothing.
    EXPECT_NE(first, std::vector<float>(T * T * 4, 0.0f));
    // Without a server argument, on the server the core starts.
    InStartedCore(3, [&] {
        // The loop above left the frames switched off, so they are turned on again before the
        // result is compared with first.
        for (int f = 0; f <= 3; ++f) Meshes().SetTexFrameState(mesh, f, 1);
        ASSERT_EQ(ComputeTextures(*scene, mesh, nullptr, nullptr), 1);
        const float* tex = static_cast<const float*>(Meshes().GetTexPixels(mesh));
        EXPECT_EQ(std::vector<float>(tex, tex + T * T * 4), first);
    });
}

// Every filter and blend mode gives the same texture and values on 0, 1 and 8 workers, the
// square's inner texels taken from the frame.
TEST_F(TexShotTest, WorkersAgreeForEveryFilterAndBlendMode) {
    Meshes().SetTexSourceShot(mesh, s);
    ParallelServer none(0);
    static ParallelServer* one = new ParallelServer(1);
    static ParallelServer* eight = new ParallelServer(8);
    for (int filter = 0; filter < 4; ++filter)
        for (int mode = 0; mode < 3; ++mode) {
            scene->SetI(filter, tables::kMeshes, mesh, meshattr::kTexFilter);
            scene->SetI(mode, tables::kMeshes, mesh, meshattr::kTexAlphaMode);
            std::vector<float> first, firstValues;
            // The results are compared exactly, not within a tolerance. The order in which a
            // texel's samples are added must therefore not depend on how the work is split, as
            // float sums change with their order.
            for (ParallelServer* server : {&none, one, eight}) {
                ASSERT_EQ(ComputeTextures(*scene, mesh, nullptr, nullptr, server), 1);
                ASSERT_EQ(Meshes().GetTexPixelsSize(mesh), T * T * 16);
                ASSERT_EQ(Meshes().GetTexAlphaCount(mesh), T * T);
                const float* tex = static_cast<const float*>(Meshes().GetTexPixels(mesh));
                const float* values = Meshes().GetTexAlphas(mesh);
                const std::vector<float> got(tex, tex + T * T * 4), gotValues(values, values + T * T);
                // The reference is reset for each filter and mode, since different combinations
                // may rightly differ from each other.
                if (first.empty()) first = got, firstValues = gotValues;
                EXPECT_EQ(got, first) << filter << " " << mode << " " << server->Workers();
                EXPECT_EQ(gotValues, firstValues) << filter << " " << mode << " " << server->Workers();
            }
            // Texel (8, 8) starts at float (8 * 16 + 8) * 4 = 544, and its green should be about
            // 0.462. The tolerance is wider than for bilinear alone because the other kernels need
            // not reproduce an affine colour as closely.
            const float* centre = first.data() + (T / 2 * T + T / 2) * 4;
            EXPECT_NEAR(centre[1], Expected(1, T / 2, T / 2), 1e-3) << filter << " " << mode;
        }
}

TEST_F(TexShotTest, TheRunWritesItsStatisticsRecord) {
    Meshes().SetTexSourceShot(mesh, s);
    // The log has to be open before the run, and it is shut down before the file is read back so
    // that the record is there in full.
    Analytics::Open(dir);
    EXPECT_EQ(ComputeTextures(*scene, mesh, nullptr, nullptr), 1);
    Analytics::Shutdown();
    std::ifstream in(dir / "analytics.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const size_t at = text.find("TextureGen");
    ASSERT_NE(at, std::string::npos) << text;
    const char* keys[] = {"SrcWidth: 64",
                          "SrcHeight: 48",
                          "TxWidth: 16",
                          "TxHeight: 16",
                          "OutFormat: 8-bit int",
                          "NTriangles: 2",
                          "AnimatedDistortion: no",
                          "IsVR: no",
                          "HasAlpha: no",
                          "CreateAlpha: no",
                          "TiltLimit: 0.156434465",
                          "TiltFalloff: 5",
                          "DistanceWeighting: 1",
                          "FilterType: 0",
                          "GarbageSplines: 0",
                          "BlockingMeshes: 0",
                          "TotalMeshes: 1",
                          "RuntimeSec: "};
    // Each search starts at the previous match, so the keys must appear in the listed order after
    // the TextureGen heading. RuntimeSec is matched without a value because the time varies from
    // run to run.
    size_t from = at;
    for (const char* k : keys) {
        const size_t p = text.find(k, from);
        ASSERT_NE(p, std::string::npos) << k << "\n" << text.substr(at);
        from = p;
    }
}

// A texture extracted over an older one of the same size is a new block: undoing the job
// gives the older texture and alphas back exactly.
TEST_F(TexShotTest, UndoingARerunGivesTheOlderTextureBack) {
    Meshes().SetTexSourceShot(mesh, s);
    std::vector<float> older(size_t(T) * T * 4), olderAlphas(size_t(T) * T);
    // The pattern repeats every 97 floats, which does not line up with the 64 floats of a row, so
    // misplaced rows would be noticed.
    for (size_t i = 0; i < older.size(); ++i) older[i] = 0.25f + 0.001f * float(i % 97);
    for (size_t i = 0; i < olderAlphas.size(); ++i) olderAlphas[i] = 0.5f;
    // The older texture goes in as an accepted step of its own, so the single undo below removes
    // only the job's result.
    scene->Begin();
    Meshes().SetTexPixels(mesh, older.data(), int(older.size() * 4));
    Meshes().SetTexAlphas(mesh, olderAlphas.data(), int(olderAlphas.size() * 4));
    scene->Accept("older texture");
    // The texture can be read as soon as this returns, so here the job has run to its end within
    // the call.
    ASSERT_EQ(StartTextureJob(*scene, nullptr, mesh), 1);
    ASSERT_EQ(Meshes().GetTexPixelsSize(mesh), T * T * 16);
    const float* now = static_cast<const float*>(Meshes().GetTexPixels(mesh));
    // Makes sure that the job really replaced the pixels; otherwise the undo check would prove
    // nothing.
    EXPECT_NE(std::memcmp(now, older.data(), older.size() * 4), 0);
    scene->UndoStep();
    ASSERT_EQ(Meshes().GetTexPixelsSize(mesh), T * T * 16);
    // The pointer is fetched again after the undo, because the mesh may now refer to another block
    // than now does.
    const float* back = static_cast<const float*>(Meshes().GetTexPixels(mesh));
    EXPECT_EQ(std::memcmp(back, older.data(), older.size() * 4), 0);
    ASSERT_EQ(Meshes().GetTexAlphaCount(mesh), T * T);
    EXPECT_EQ(std::memcmp(Meshes().GetTexAlphas(mesh), olderAlphas.data(), olderAlphas.size() * 4), 0);
}

TEST_F(TexShotTest, TheJobIsOneUndoStep) {
    Meshes().SetTexSourceShot(mesh, s);
    // The fixture's own recorded edits become one step of their own.
    scene->Begin();
    // Closes the step, so that the UndoStep below takes back the job alone and leaves the mesh in
    // place.
    scene->Accept("set-up");
    EXPECT_EQ(StartTextureJob(*scene, nullptr, mesh), 1);
    // The scene must not be left marked as having a job in progress once the call has returned.
    EXPECT_EQ(scene->backgroundJob, 0);
    EXPECT_EQ(Meshes().GetTexPixelsSize(mesh), T * T * 16);
    scene->UndoStep();
    // One undo takes the mesh back to having no texture, so the job's writes were recorded
    // together.
    EXPECT_EQ(Meshes().GetTexPixelsSize(mesh), 0);
}

// A texture big enough that its block is kept for the next of its size: without undo a rerun
// takes the block of the run before last, here overwritten with NaNs, and must still store
// exactly what a fresh serial run stores, every alpha being the ramp of its value. The odd
// width puts the rows of values off the 16-byte grid.
TEST_F(TexShotTest, ARerunIntoARecycledBlockStoresWhatAFreshRunStores) {
    // 2047 * 1025 texels make about 33.6 million bytes of pixels. A row of values takes 8188
    // bytes, 12 past a multiple of 16, so the alignment shifts from row to row.
    constexpr int TW = 2047, TH = 1025;
    constexpr size_t N = size_t(TW) * TH;
    // Undo has to stay off for the whole test: a recorded step would hold on to the replaced
    // texture, and its block could not be used again.
    scene->SuspendUndo();
    Meshes().SetTexSourceShot(mesh, s);
    Meshes().SetTexWidth(mesh, TW);
    Meshes().SetTexHeight(mesh, TH);
    // Only frame 0 is left to contribute.
    for (int f = 1; f <= 3; ++f) Meshes().SetTexFrameState(mesh, f, 0);
    scene->SetI(int(TexBlendMode::AverageWithVariability), tables::kMeshes, mesh, meshattr::kTexAlphaMode);
    const Vec3 ramp{-0.5, 2.0, 0.5};
    Meshes().SetTexAlphaRamp(mesh, ramp);
    ParallelServer none(0);
    static ParallelServer* eight = new ParallelServer(8);
    ASSERT_EQ(ComputeTextures(*scene, mesh, nullptr, nullptr, &none), 1);
    ASSERT_EQ(Meshes().GetTexPixelsSize(mesh), int(N * 16));
    ASSERT_EQ(Meshes().GetTexAlphaCount(mesh), int(N));
    float* first = static_cast<float*>(const_cast<void*>(Meshes().GetTexPixels(mesh)));
    // Copied before the block is overwritten below, since first points into the store itself.
    const std::vector<float> fresh(first, first + N * 4);
    const std::vector<float> freshValues(Meshes().GetTexAlphas(mesh), Meshes().GetTexAlphas(mesh) + N);
    // Bytes of 0xFF read as NaN in a float, so a texel that the later run fails to write cannot
    // pass for a valid one.
    std::memset(first, 0xFF, N * 16);

    // Two runs are needed: the first stores a new block and frees the poisoned one, and the second
    // picks that one up.
    ASSERT_EQ(ComputeTextures(*scene, mesh, nullptr, nullptr, eight), 1);
    ASSERT_EQ(ComputeTextures(*scene, mesh, nullptr, nullptr, eight), 1);
    const float* tex = static_cast<const float*>(Meshes().GetTexPixels(mesh));
    EXPECT_EQ(tex, first);  // the first run's block, given back when the second run stored its own
    ASSERT_EQ(Meshes().GetTexPixelsSize(mesh), int(N * 16));
    ASSERT_EQ(Meshes().GetTexAlphaCount(mesh), int(N));
    // Compared as bytes, because a float comparison would treat 0 and -0 as equal and a NaN as
    // different from itself.
    EXPECT_EQ(std::memcmp(tex, fresh.data(), N * 16), 0);
    EXPECT_EQ(std::memcmp(Meshes().GetTexAlphas(mesh), freshValues.data(), N * 4), 0);

    int ramped = 0;
    for (size_t i = 0; i < N; ++i) {
        // The alpha array holds the value before the ramp and the fourth float of the texel the
        // value after it, so one can be computed from the other. Both sides are rounded to float
        // before their bytes are compared.
        const float alpha = float(TexAlphaRamp(freshValues[i], ramp.x, ramp.y, ramp.z));
        ASSERT_EQ(std::memcmp(&fresh[i * 4 + 3], &alpha, 4), 0) << i;
        ramped += alpha != 1.0f;
    }
    // At least one alpha must differ from 1, or the check above would pass without the ramp having
    // any effect.
    EXPECT_GT(ramped, 0);
    scene->ResumeUndo();
}

}  // namespace
