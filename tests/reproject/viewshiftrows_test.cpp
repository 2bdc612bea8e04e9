// The view shifter's row steps: each vector twin gives the baseline's bytes, lane for lane,
// over hostile inputs; and a rendered frame, whichever table its rows run and with 0, 1 or 8
// workers, holds to the bit what SamplePixel gives pixel by pixel.
#include "reproject/viewshiftrows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/parallel/parallelserver.h"
#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "patchkernels/subpixkernels.h"
#include "reproject/viewshifter.h"
#include "tests/shot/frameviewfixture.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The processor's choice is told by the address of the table it returns. Calling the AVX2 table on
// a machine that lacks AVX2 would stop the run on an illegal instruction, so the twin tests skip
// unless that table was chosen.
bool HaveAvx2() { return &ViewShiftRowKernelsForCpu() == &Avx2ViewShiftRowKernels(); }

// Lane arrays of the row size, filled from a generator with a share of awkward values.
struct Lanes {
    // 32 bytes is one AVX2 register of four doubles. The tests index up to lane 31, so the row
    // size must not drop below 32.
    alignas(32) double v[kViewRowSize] = {};
};

// With `awkward`, about one value in 16 comes from `odd`. The second draw, 0 to 15, is taken
// modulo 7, so 0.0 and -0.0 come up three times in 16 and the others twice. The generators have
// fixed seeds, so another draw anywhere shifts all the cases after it.
std::vector<Lanes> Random(std::mt19937& rng, int count, double lo, double hi, bool awkward) {
    std::uniform_real_distribution<double> d(lo, hi);
    std::uniform_int_distribution<int> pick(0, 15);
    const double odd[] = {0.0, -0.0, kNan, kInf, -kInf, 1e300, -1e-300};
    std::vector<Lanes> out(static_cast<size_t>(count));
    for (Lanes& l : out)
        for (double& x : l.v) x = awkward && pick(rng) == 0 ? odd[size_t(pick(rng)) % std::size(odd)] : d(rng);
    return out;
}

// Compares bits, not values: 0.0 and -0.0 differ, and a NaN equals a NaN of the same bits. A plain
// == would get both the other way round.
bool Same(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

// Counts on both sides of whole groups of four: 3 and 5 around 4, 17 and 31 with a remainder, 32
// with none.
const int kCounts[] = {1, 3, 4, 5, 17, 31, 32};

TEST(ViewShiftRowKernels, TheVectorTwinsGiveTheBaselineBytes) {
    if (!HaveAvx2()) GTEST_SKIP() << "no AVX2";
    const ViewShiftRowKernels &base = BaselineViewShiftRowKernels(), &vec = Avx2ViewShiftRowKernels();
    std::mt19937 rng(11);
    int inBox = 0, hits = 0, behind = 0;  // that the cases reach each branch
    for (int n : kCounts) {
        SCOPED_TRACE(n);
        // Only the first n lanes are compared; what a kernel leaves beyond them is not checked
        // here.
        const size_t bytes = sizeof(double) * size_t(n);
        // Directions and quotients, with zero, signed-zero and non-finite inputs.
        std::vector<Lanes> in = Random(rng, 3, -2, 2, true);
        for (double y : {0.0, -0.0, 0.3, -1.7, kNan}) {
            Lanes a[3], b[3];
            base.directions(n, in[0].v, y, a[0].v, a[1].v, a[2].v);
            vec.directions(n, in[0].v, y, b[0].v, b[1].v, b[2].v);
            for (int c = 0; c < 3; ++c) EXPECT_TRUE(Same(a[c].v, b[c].v, bytes)) << "direction " << c << " y " << y;
        }
        Lanes qa[2], qb[2];
        // The four numbers are the box, low corner first. The returned mask is compared as well as
        // the quotients, since NaN and infinite quotients must fall on the same side of the bounds
        // in both tables.
        const ViewLanes inA = base.quotients(n, in[0].v, in[1].v, in[2].v, -1, -0.5, 2, 0.0, qa[0].v, qa[1].v);
        const ViewLanes inB = vec.quotients(n, in[0].v, in[1].v, in[2].v, -1, -0.5, 2, 0.0, qb[0].v, qb[1].v);
        EXPECT_TRUE(Same(qa[0].v, qb[0].v, bytes) && Same(qa[1].v, qb[1].v, bytes));
        EXPECT_EQ(inA, inB);
        inBox += inA != 0;

        // Faces in front of the camera against directions through and around them; some rays
        // parallel to the plane, some faces behind, boxes that hold only part of the lanes.
        for (int trial = 0; trial < 40; ++trial) {
            std::uniform_real_distribution<double> u(-1, 1), z(-6, 1);
            const Vec3 A{u(rng), u(rng), z(rng)}, B{u(rng), u(rng), z(rng)}, C{u(rng), u(rng), z(rng)};
            const Vec3 N = Vec3::Unit(Vec3::Cross(B - A, C - A));
            // Gives the in-plane normal of edge ab, turned so that it points to the third corner
            // c. The edge tests then have one sign whichever way the random triangle winds.
            auto toward = [&](const Vec3& a, const Vec3& b, const Vec3& c) {
                Vec3 m = Vec3::Cross(a - b, N);
                return Vec3::Dot(c - b, m) < 0 ? -m : m;
            };
            // Every third trial gets a box of up to 10 each way, the others at most 0.4. The x
            // bounds are drawn separately, so the low one can lie above the high one and leave an
            // empty box.
            const double half = trial % 3 == 0 ? 10 : 0.4;
            // The first two edge normals belong to the edges through A, the third to the edge BC.
            // That is why the points A and B are enough to measure from.
            const ViewRayFace f{-half * u(rng),  -half,           half * u(rng),  half, N, Vec3::Dot(A, N), A, B,
                                toward(B, A, C), toward(C, A, B), toward(C, B, A)};
            std::vector<Lanes> d = Random(rng, 3, -1, 1, trial % 4 == 0);
            for (int i = 0; i < n; ++i) {
                if (trial % 5 == 1) d[2].v[i] = -1;
                if (trial % 7 == 2 && i % 3 == 0) {  // along the plane
                    // A cross product with N is perpendicular to N, so the ray's dot product with
                    // the normal is zero or a rounding error. This tries the division by a
                    // vanishing denominator.
                    const Vec3 along = Vec3::Cross(N, {d[0].v[i], d[1].v[i], 1});
                    d[0].v[i] = along.x, d[1].v[i] = along.y, d[2].v[i] = along.z;
                }
            }
            Lanes q[2];
            // The baseline alone makes the quotients, with an unbounded box, so that both castFace
            // calls start from the same input and a difference can only come from castFace.
            base.quotients(n, d[0].v, d[1].v, d[2].v, -kInf, -kInf, kInf, kInf, q[0].v, q[1].v);
            ViewLanes lanes = 0;
            // Starts at a shifting lane and, in odd trials, stops halfway through the rest; every
            // fifth lane is then dropped. With n = 17 and trial = 3 the range is 3 to 9, and lane
            // 7 falls out because 7 + 3 divides by 5.
            for (int i = trial % n; i < n - (trial % 2) * (n - trial % n) / 2; ++i)
                if ((i + trial) % 5 != 0) lanes |= ViewLanes(1) << i;
            Lanes ba, bb;
            // Both copies must start alike, because lanes that are not hit are compared too. One
            // lane in four starts at 2.5 and the others at 1e10, so a single vector holds near and
            // far starting distances side by side.
            for (int i = 0; i < kViewRowSize; ++i) ba.v[i] = bb.v[i] = i % 4 == 3 ? 2.5 : 1e10;
            const ViewLanes hitA = base.castFace(f, lanes, q[0].v, q[1].v, d[0].v, d[1].v, d[2].v, ba.v);
            const ViewLanes hitB = vec.castFace(f, lanes, q[0].v, q[1].v, d[0].v, d[1].v, d[2].v, bb.v);
            EXPECT_TRUE(Same(ba.v, bb.v, bytes)) << "face trial " << trial;
            EXPECT_EQ(hitA, hitB) << "face trial " << trial;
            hits += hitA != 0;
        }

        // Source points through two transforms, with points in the camera plane and behind.
        for (int trial = 0; trial < 10; ++trial) {
            Xform34 pose = Xform34::FromAnglesXYZ({0.3 * trial, -0.2, 0.1 * trial}), to;
            pose.T[0] = 0.5, pose.T[2] = -0.25 * trial;
            to.SetDiagonal(1.7, -2.1, -1);
            std::vector<Lanes> d = Random(rng, 4, -3, 3, trial % 2 == 1);
            if (trial == 0) {  // s.z of 0, -0 and either sign
                // The default pose is the identity, which drops the rotation and shift set above.
                // The chosen z values then reach the second transform as they are.
                pose = Xform34();
                for (int i = 0; i < n; ++i) d[2].v[i] = i % 4 == 0 ? 0.0 : i % 4 == 1 ? -0.0 : d[2].v[i], d[3].v[i] = 1;
            }
            ViewLanes lanes = 0;
            // Leaves out lanes 4, 10, 16, 22 and 28, so that the groups of four have their gaps in
            // different places.
            for (int i = 0; i < n; ++i) lanes |= ViewLanes(i % 6 != 4) << i;
            Lanes ua, va, ub, vb;
            const ViewLanes okA = base.sourcePoints(n, lanes, pose, to, d[0].v, d[1].v, d[2].v, d[3].v, ua.v, va.v);
            const ViewLanes okB = vec.sourcePoints(n, lanes, pose, to, d[0].v, d[1].v, d[2].v, d[3].v, ub.v, vb.v);
            EXPECT_EQ(okA, okB) << "source trial " << trial;
            behind += okA != lanes;
            // The coordinates count only in lanes reported as good; in the others the two tables
            // may leave different bytes.
            for (int i = 0; i < n; ++i)
                if (okA >> i & 1) {
                    EXPECT_TRUE(Same(&ua.v[i], &ub.v[i], 8) && Same(&va.v[i], &vb.v[i], 8)) << i;
                }
        }
    }
    EXPECT_GT(inBox, 0);
    EXPECT_GT(hits, 0);
    EXPECT_GT(behind, 0);
}

// Sets the two tables' bilinear steps against each other; the comparison with SamplePixel is made
// in the rendered-frame test below.
TEST(ViewShiftRowKernels, BilinearTwinGivesTheSamplerBytes) {
    if (!HaveAvx2()) GTEST_SKIP() << "no AVX2";
    // The kernel tables are shared by the process, and the pointer is null until they are built.
    // Whichever test runs first builds them.
    if (!SubpixLanczos2F) BuildSubpixKernelTables();
    const ViewShiftRowKernels &base = BaselineViewShiftRowKernels(), &vec = Avx2ViewShiftRowKernels();
    std::mt19937 rng(3);
    // One pixel, one column and one row leave no second neighbour in some direction; 9x5 has an
    // interior.
    const struct { int w, h; } frames[] = {{1, 1}, {1, 6}, {7, 1}, {9, 5}};
    for (const auto& fr : frames) {
        SCOPED_TRACE(std::to_string(fr.w) + "x" + std::to_string(fr.h));
        ImgBuffer* image = NewGenericFloat(fr.w, fr.h, 1.0f, nullptr);
        std::vector<float> row(size_t(fr.w) * 3);
        for (int y = 0; y < fr.h; ++y) {
            // Every fifth value is -0.0, which a sum or product in another order could turn into
            // 0.0. The rest include negative values: i = 0 in row 1 gives -0.05.
            for (size_t i = 0; i < row.size(); ++i) row[i] = i % 5 == 2 ? -0.0f : float(0.1 * double(i) - 0.05 * y);
            image->WriteRowFloat(0, y, fr.w, row.data());
        }
        const MTGFrameSource src = FrameSourceOf(image, 0);
        ASSERT_TRUE(src.rows);
        for (int n : kCounts) {
            // Positions over the frame and a pixel past it on every side, pixel centres and
            // the borders between the edge cases exactly.
            std::vector<Lanes> uv = Random(rng, 2, -1.6, 1.6, n % 2 == 1);
            // Every third position is moved to an exact step. With w = 9, a u of 0.3 gives
            // floor(2.7) = 2, so an even lane gets 2/9 and an odd one 2.5/9. For v, lanes 0, 3, 6
            // and 9 take 0, 3, 2 and 1 steps of 2/h from -1, which for h = 1 reaches 5, far
            // outside the frame.
            for (int i = 0; i < n; i += 3) {
                uv[0].v[i] = (std::floor(uv[0].v[i] * fr.w) + 0.5 * (i % 2)) / fr.w;
                uv[1].v[i] = -1 + 2.0 * (i % 4) / fr.h;
            }
            ViewLanes lanes = 0;
            for (int i = 0; i < n; ++i) lanes |= ViewLanes(i % 7 != 3) << i;
            // An infinite factor turns zero samples into NaN, so the NaN bits have to agree as
            // well.
            for (float factor : {1.0f, 0.37f, float(kInf)}) {
                // The spare float leaves room for a four-wide store at the last pixel, which would
                // end one past its three channels.
                float ra[3 * kViewRowLanes + 1], rb[3 * kViewRowLanes + 1];
                uint8_t aa[kViewRowLanes], ab[kViewRowLanes];
                base.bilinear(src, fr.w, fr.h, n, lanes, uv[0].v, uv[1].v, factor, ra, aa);
                vec.bilinear(src, fr.w, fr.h, n, lanes, uv[0].v, uv[1].v, factor, rb, ab);
                // Lanes outside the mask are compared too, although the arrays start unset, so
                // both kernels must write all n pixels.
                EXPECT_TRUE(Same(ra, rb, sizeof(float) * 3 * size_t(n))) << n << " " << factor;
                EXPECT_TRUE(Same(aa, ab, size_t(n))) << n << " " << factor;
            }
        }
        image->Release();
    }
}

struct Release {
    void operator()(ImgBuffer* b) const {
        if (b) b->Release();
    }
};
using Buf = std::unique_ptr<ImgBuffer, Release>;

// A float frame with a gentle slope in every channel, odd in size so tile rows end short.
constexpr int W = 45, H = 34;    // source
constexpr int W2 = 37, H2 = 29;  // viewing
// The colours leave the range 0 to 1: x = 0, y = 33 gives -0.131 in every channel. The alpha wraps
// at 256, so that x = 44, y = 12 gives 220 + 36 = 256, stored as 0, and transparent pixels occur
// inside the frame.
ImgBuffer* Slope(int w, int h, bool alpha) {
    ImgBuffer* frame = NewGenericFloat(w, h, 1.0f, nullptr);
    std::vector<float> row(size_t(w) * 3);
    std::vector<uint8_t> a(static_cast<size_t>(w));
    if (alpha) frame->AllocMask(1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) row[size_t(3 * x + c)] = float(0.1 + 0.01 * (c + 1) * x - 0.007 * y);
            a[size_t(x)] = uint8_t(5 * x + 3 * y);
        }
        frame->WriteRowFloat(0, y, w, row.data());
        if (alpha) frame->WriteMaskRow(0, y, w, a.data());
    }
    return frame;
}

// A scene of two shots with one camera each: `s` and `cam` are the source, `view` and `cam2` the
// viewing side. SetUp suspends undo and leaves it so; the test resumes it once its meshes and lens
// are set.
struct RowSceneTest : frameviewfixture::FrameViewTest {
    void SetUp() override {
        FrameViewTest::SetUp();
        if (!SubpixLanczos2F) BuildSubpixKernelTables();
        InstallMeshServices(*scene);
        scene->SuspendUndo();
        view = AddShot();
        for (int shot : {s, view}) {
            scene->SetEndFrame(shot, 1);
            // Each shot's aspect is that of the frame served for it, 45/34 and 37/29.
            scene->SetAspect(shot, shot == s ? double(W) / H : double(W2) / H2);
        }
        scene->CreateCamera(cam);
        scene->Objects().SetShot(cam, s);
        scene->CreateCamera(cam2);
        scene->Objects().SetShot(cam2, view);
        Xform34 pose = Xform34::FromAnglesXYZ({0.08, -0.15, 0.03});
        pose.T[0] = 0.6, pose.T[1] = -0.2, pose.T[2] = 0.4;
        for (int f = 0; f <= 1; ++f) {
            scene->SetXformAt(cam, f, Xform34(), 1, 0, -1);
            scene->SetSeedFovAt(cam, f, 1.0, 1);
            scene->SetXformAt(cam2, f, pose, 1, 0, -1);
            scene->SetSeedFovAt(cam2, f, 0.9, 1);
        }
    }
    // Serve takes no shot, so `s` names the viewing shot during the second call. It must be put
    // back, as the rest of the fixture uses `s` for the source.
    void ServeFrames(bool alpha) {
        Serve(Slope(W, H, alpha));
        const int keep = s;
        s = view;
        Serve(Slope(W2, H2, false));
        s = keep;
    }
    // A grid of n x n quads over [x0, x1] x [y0, y1] at depth z, rippled by `wave`.
    int Grid(int n, double x0, double x1, double y0, double y1, double z, double wave) {
        MeshAccess meshes(*scene);
        const int m = meshes.Create();
        int v = 0, f = 0;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                meshes.SetVertex(
                    m, v++, {x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * j / n, z + wave * std::sin(1.3 * i + 0.7 * j)});
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // Vertices run row by row, n + 1 to a row. For n = 3, i = 1, j = 2 the corner is 9
                // and the row step 4, giving triangles 9, 10, 14 and 9, 14, 13, which share the
                // diagonal 9 to 14.
                const int a = j * (n + 1) + i, r = n + 1;
                meshes.SetFace(m, f++, MeshFaceRec{7, {a, a + 1, a + r + 1}});
                meshes.SetFace(m, f++, MeshFaceRec{7, {a, a + r + 1, a + r}});
            }
        meshes.UpdateBounds(m);
        return m;
    }
    int view = -1, cam = -1, cam2 = -1;
};

// The three servers are made together on the first call and kept for the whole run. A count other
// than 0 or 1 gets the one with eight workers.
ParallelServer& Server(int workers) {
    static ParallelServer* servers[] = {new ParallelServer(0), new ParallelServer(1), new ParallelServer(8)};
    return *servers[workers == 0 ? 0 : workers == 1 ? 1 : 2];
}

TEST_F(RowSceneTest, RenderedRowsAreThePixelPathsBytes) {
    const struct {
        const char* name;
        int scene;  // 0 one large plane, 1 a rippled grid with a nearer plane over part of it
        bool alpha;
        int filter, outputType;
        double lens;  // classic distortion of the source camera
        float illumination;
    } cases[] = {
        {"one plane, clipped", 0, false, 0, 0, 0, 1},
        {"rippled grid under a nearer plane", 1, false, 0, 0, 0, 1},
        {"source lens and illumination", 1, false, 0, 0, 0.05, 0.61f},
        {"source alpha", 0, true, 0, 0, 0, 1},
        {"Lanczos-3", 1, false, 2, 0, 0, 1},
        {"UV map", 1, false, 0, 3, -0.04, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once and will run TearDown after the body, so
        // tearing down first keeps the calls paired while each case gets a fresh scene.
        TearDown();
        SetUp();
        ServeFrames(c.alpha);
        scene->SetLensKindRaw(cam, 1);
        scene->SetDistortion(cam, c.lens);
        if (c.scene == 0) {
            // A single quad, far wider than the view at that depth, so its two triangles must be
            // clipped.
            Grid(1, -40, 37, -35, 41, -6, 0);
        } else {
            Grid(24, -2.0, 1.6, -1.2, 1.4, -5, 0.15);
            Grid(3, -0.9, 0.7, -0.5, 0.8, -3.5, 0.05);
        }
        scene->ResumeUndo();
        ViewShiftSettings set;
        set.sourceCamera = scene->Objects().GetUid(cam);
        set.viewingCamera = scene->Objects().GetUid(cam2);
        set.interpolation = c.filter;
        set.outputType = c.outputType;
        // The reference: its rows are never rendered, it only answers SamplePixel. Its
        // illumination must be set as each job's is, or the colours would differ.
        ViewShifter one(*scene, set, 0, 1, nullptr, 0, &Server(0));
        one.illumination = c.illumination;
        ASSERT_EQ(one.viewing.width, W2);
        for (const ViewShiftRowKernels* kernels : {&ViewShiftRowKernelsForCpu(), &BaselineViewShiftRowKernels()})
            for (int workers : {0, 1, 8}) {
                SCOPED_TRACE(std::string(kernels == &BaselineViewShiftRowKernels() ? "baseline" : "processor's") +
                             " rows, workers " + std::to_string(workers));
                ViewShifter job(*scene, set, 0, 1, nullptr, 0, &Server(workers));
                job.illumination = c.illumination;
                // The table has to be replaced before Render. Where the processor's own table is
                // the baseline, the second round repeats the first.
                job.rowKernels = kernels;
                Buf out(job.Render());
                int made = 0, empty = 0;
                for (int y = 0; y < H2; ++y)
                    for (int x = 0; x < W2; ++x) {
                        ViewShiftSample want;
                        one.SamplePixel(x, y, want);
                        float rgb[3];
                        uint8_t a;
                        out->ReadRowFloat(x, y, 1, rgb);
                        out->ReadMaskRow(x, y, 1, &a);
                        // The expected alpha is clamped and then rounded to nearest, with halves
                        // going to the even number: 126.5 gives 126 and 127.5 gives 128.
                        ASSERT_EQ(a, uint8_t(std::nearbyint(std::clamp(want.a, 0.0f, 255.0f)))) << x << " " << y;
                        const float wantRgb[3] = {want.r, want.g, want.b};
                        ASSERT_TRUE(Same(rgb, wantRgb, sizeof rgb)) << x << " " << y << ": " << rgb[0] << " " << want.r;
                        (a != 0 ? made : empty) += 1;
                    }
                // An empty picture would match an empty reference, so more than 268 of the 1073
                // pixels must be covered.
                EXPECT_GT(made, W2 * H2 / 4);
                if (c.scene == 1) {
                    EXPECT_GT(empty, 0);
                }
            }
    }
}

}  // namespace
