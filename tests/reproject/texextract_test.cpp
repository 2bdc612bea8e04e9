#include "reproject/texextract.h"

#include "base/parallel/parallelserver.h"
#include "image/bufferfactory.h"
#include "lens/lensrec.h"
#include "patchkernels/subpixkernels.h"
#include "scene/rotooutlines.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Release {
    void operator()(ImgBuffer* b) const { b->Release(); }
};
using Buf = std::unique_ptr<ImgBuffer, Release>;

constexpr int W = 64, H = 48, TW = 32, TH = 24;
constexpr double K = 1.5, Aspect = 4.0 / 3.0;

double Affine(int c, double x, double y) { return 0.2 + 0.01 * (c + 1) * x - 0.004 * y + 0.002 * c * y; }

// The source point of a camera-space point, computed here: pinhole, pixel centres on integers.
void SourcePoint(double x, double y, double z, double* sx, double* sy) {
    const double u = K * x / -z, w = -K * Aspect * y / -z;
    *sx = (u + 1) / 2 * W - 0.5, *sy = (w + 1) / 2 * H - 0.5;
}

struct ExtractTest : ::testing::Test {
    void SetUp() override {
        if (!SubpixLanczos2F) BuildSubpixKernelTables();
        frame.reset(NewGenericFloat(W, H, 1.0f, nullptr));
        std::vector<float> row(size_t(W) * 3);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c) row[size_t(x * 3 + c)] = float(Affine(c, x, y));
            frame->WriteRowFloat(0, y, W, row.data());
        }
    }
    MTGMesh::Settings Plane(int position, bool textured) const {
        MTGMesh::Settings s;
        s.position = position, s.aspect = Aspect, s.sourceWidth = W, s.sourceHeight = H;
        s.textureWidth = TW, s.textureHeight = TH, s.textured = textured, s.tiltCos = std::cos(0.9 * M_PI / 2);
        return s;
    }
    // A rectangle at depth z, texture coordinates over its extent.
    void Rect(MTGMesh& m, double x0, double x1, double y0, double y1, double z) {
        const Vec3 p[4] = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
        const double uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        MeshFaceRec f[2];
        f[0].v[0] = 0, f[0].v[1] = 1, f[0].v[2] = 2;
        f[1].v[0] = 0, f[1].v[1] = 2, f[1].v[2] = 3;
        m.SetFrame(K, 0, nullptr, MTGFrameSource{frame.get(), W, H, 0});
        m.SetVertices(p, uv, 4);
        m.SetFacets(f, 2);
    }
    // Runs one frame: blocking meshes first, then the textured one.
    void RunFrame(MTGMesh& textured, const std::vector<MTGMesh*>& blockers, ParallelServer* server) {
        MTGSampleGrid grid(W, H);
        for (MTGMesh* b : blockers) b->RunPass1(grid, server);
        textured.RunPass2(grid, server);
    }
    Buf frame;
};

TEST_F(ExtractTest, PlaneTexelsMatchTheRayTracedFrame) {
    MTGMesh plane(Plane(0, true));
    Rect(plane, -3, 3, -2, 2, -5);
    ASSERT_EQ(plane.Facets().count, 2);
    ParallelServer none(0);
    RunFrame(plane, {}, &none);
    int checked = 0;
    for (int row = 0; row < TH; ++row)
        for (int col = 0; col < TW; ++col) {
            const double px = -3 + 6.0 * col / TW, py = -2 + 4.0 * row / TH;
            double sx, sy;
            SourcePoint(px, py, -5, &sx, &sy);
            float rgba[4];
            plane.Accum()->Resolve(col, row, rgba);
            ASSERT_GT(plane.Accum()->At(col, row).w, 0) << col << " " << row;
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgba[c], Affine(c, sx, sy), 1e-4) << col << " " << row;
            EXPECT_EQ(rgba[3], 1.0f);
            ++checked;
        }
    EXPECT_EQ(checked, TW * TH);
}

// A triangle's island of texture coordinates in the middle of the texture leaves a gap around
// it; the one-texel ring a fill adds resolves to its neighbours' weighted mean in every blend
// mode. From one frame through one facet each texel holds one sample, so the best sample and
// the averages agree.
TEST_F(ExtractTest, HoleFillRingIsTheNeighboursMeanInEveryBlendMode) {
    auto extract = [&](int mode, int alpha) {
        MTGMesh::Settings s = Plane(0, true);
        s.blendMode = mode, s.alphaFlag = alpha;
        auto m = std::make_unique<MTGMesh>(s);
        const Vec3 p[4] = {{-3, -2, -5}, {3, -2, -5}, {3, 2, -5}, {-3, 2, -5}};
        const double uv[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}};
        MeshFaceRec f;
        f.v[0] = 0, f.v[1] = 1, f.v[2] = 2;
        m->SetFrame(K, 0, nullptr, MTGFrameSource{frame.get(), W, H, 0});
        m->SetVertices(p, uv, 4);
        m->SetFacets(&f, 1);
        ParallelServer none(0);
        RunFrame(*m, {}, &none);
        return m;
    };
    const auto reference = extract(0, 0);
    std::vector<bool> island(size_t(TW) * TH);
    for (int i = 0; i < TW * TH; ++i) {
        island[size_t(i)] = reference->Accum()->At(i % TW, i / TW).w != 0;
        ASSERT_LE(reference->Accum()->At(i % TW, i / TW).w, 1.0);  // one sample at most
    }
    reference->Accum()->FillHoles();
    struct Case {
        int mode, alpha;
    };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 0}, Case{0, 1}, Case{2, 1}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " alpha " << c.alpha);
        const auto m = extract(c.mode, c.alpha);
        MTGAccum& acc = *m->Accum();
        std::vector<float> rows(size_t(TW) * 4 * TH);
        for (int y = 0; y < TH; ++y) acc.ResolveFilledRow(y, rows.data() + size_t(y) * TW * 4);
        acc.FillHoles();
        int ring = 0;
        for (int y = 0; y < TH; ++y)
            for (int x = 0; x < TW; ++x) {
                if (island[size_t(y * TW + x)] || acc.At(x, y).w == 0) continue;
                ++ring;
                float want[4], got[4];
                reference->Accum()->Resolve(x, y, want);
                acc.Resolve(x, y, got);
                for (int k = 0; k < 3; ++k) {
                    EXPECT_NEAR(got[k], want[k], 1e-5) << x << " " << y;
                    EXPECT_NEAR(rows[size_t(y * TW + x) * 4 + k], want[k], 1e-5) << x << " " << y;
                }
                if (c.mode != 1) {
                    EXPECT_EQ(got[3], 1.0f);
                }
            }
        EXPECT_GE(ring, TW / 2 + TH / 2);  // at least the two sides and the diagonal
    }
}

// A facet seen at 60 degrees from its normal weighs exp(-falloff (1 - cos^2)).
TEST_F(ExtractTest, AFacetsWeightFallsOffWithTheSquaredViewCosine) {
    const double c = 0.5, s = std::sqrt(0.75);
    // Centroid on the axis at depth 5, normal (0, sin 60, cos 60).
    const Vec3 p[3] = {{-1, -c, -5 + s}, {1, -c, -5 + s}, {0, 2 * c, -5 - 2 * s}};
    for (const double falloff : {0.0, 2.0}) {
        MTGMesh::Settings set = Plane(0, false);
        set.falloff = falloff;
        MTGMesh m(set);
        MeshFaceRec f;
        f.v[0] = 0, f.v[1] = 1, f.v[2] = 2;
        m.SetFrame(K, 0, nullptr, MTGFrameSource{frame.get(), W, H, 0});
        m.SetVertices(p, nullptr, 3);
        m.SetFacets(&f, 1);
        ASSERT_EQ(m.Facets().count, 1);
        EXPECT_NEAR(m.Facets()[0].viewCos, 0.5, 1e-6);
        EXPECT_NEAR(m.Facets()[0].weight, std::exp(-falloff * 0.75), 1e-6) << falloff;
    }
}

// The occlusion test on hand-made samples at the pixel below and left of a texel's source
// point (the other three pixels hold none, so the planes decide).
struct OcclusionTest : ExtractTest {
    void SetUp() override {
        ExtractTest::SetUp();
        own = std::make_unique<MTGMesh>(Plane(0, true));
        blocker = std::make_unique<MTGMesh>(Plane(1, false));
        Rect(*own, -3, 3, -2, 2, -10);  // facet 0 holds (0.5, -0.5), facet 1 (-1, 1)
        SourcePoint(0.5, -0.5, -10, &sx, &sy);
        ASSERT_NE(sx, std::floor(sx));
        ASSERT_NE(sy, std::floor(sy));
        contexts = {own.get(), blocker.get()};
        own->SetPassContexts(&contexts);
    }
    // Blocking facets, in the order their samples are recorded (by depth).
    bool Occluded(const std::vector<std::array<Vec3, 3>>& facets) {
        std::vector<Vec3> points;
        std::vector<MeshFaceRec> faces;
        for (const auto& t : facets) {
            MeshFaceRec f;
            for (int k = 0; k < 3; ++k) f.v[k] = int(points.size()), points.push_back(t[size_t(k)]);
            faces.push_back(f);
        }
        blocker->SetFrame(K, 0, nullptr, MTGFrameSource{frame.get(), W, H, 0});
        blocker->SetVertices(points.data(), nullptr, int(points.size()));
        blocker->SetFacets(faces.data(), int(faces.size()));
        EXPECT_EQ(blocker->Facets().count, int(facets.size()));
        MTGSampleGrid grid(W, H);
        for (int i = 0; i < int(facets.size()); ++i)
            grid.AddSample(int(std::floor(sx)), int(std::floor(sy)), 1, i, 0, 0, float(1 + i));
        MTGCandidateList list;
        return own->IsOccluded(0, sx, sy, 10.0, Vec3{0, 0, -1}, grid, list);
    }
    static std::array<Vec3, 3> Across(double z) { return {Vec3{-4, -3, z}, Vec3{4, -3, z}, Vec3{0, 3, z}}; }
    std::unique_ptr<MTGMesh> own, blocker;
    std::vector<const MTGMesh*> contexts;
    double sx = 0, sy = 0;
};

TEST_F(OcclusionTest, OnlyANearerPlaneBeyondTheCoplanarToleranceHides) {
    // Along the direction (0, 0, -1) the texel is 10 away.
    const std::array<Vec3, 3> parallel{Vec3{0.5, -2, -6}, Vec3{0.5, -2, -14}, Vec3{0.5, 2, -10}};
    const std::array<Vec3, 3> behind{Vec3{0.34, -2, -6}, Vec3{0.66, -2, -14}, Vec3{0.5, 2, -10}};  // meets it at +2.5
    const struct {
        std::vector<std::array<Vec3, 3>> facets;
        bool hidden;
        const char* what;
    } cases[] = {
        {{Across(-5)}, true, "a plane halfway"},
        {{Across(-10.5)}, false, "a plane beyond"},
        {{Across(-9.99995)}, false, "nearer by half the tolerance"},
        {{Across(-9.9998)}, true, "nearer by twice the tolerance"},
        {{parallel, Across(-5)}, true, "a plane along the direction, then one halfway"},
        {{behind, Across(-5)}, true, "a plane met behind the camera, then one halfway"},
        {{parallel}, false, "a plane along the direction alone"},
    };
    for (const auto& c : cases) EXPECT_EQ(Occluded(c.facets), c.hidden) << c.what;
}

TEST_F(OcclusionTest, ATexelOutsideItsOwnFacetsProjectionIsDropped) {
    double ox, oy;
    SourcePoint(-1, 1, -10, &ox, &oy);  // on facet 1, not on facet 0
    MTGSampleGrid grid(W, H);
    MTGCandidateList list;
    EXPECT_TRUE(own->IsOccluded(0, ox, oy, 10.0, Vec3{0, 0, -1}, grid, list));
    EXPECT_FALSE(own->IsOccluded(1, ox, oy, 10.0, Vec3{0, 0, -1}, grid, list));
}

TEST_F(ExtractTest, GarbageSplinesMaskTheFrameOnlyWhenTheMeshHonoursThem) {
    // A rectangle over the frame's left half, in roto coordinates (x scaled by the aspect).
    const Vec2 corners[4] = {{-2 * Aspect, -2}, {0, -2}, {0, 2}, {-2 * Aspect, 2}};
    const uint8_t sharp[4] = {1, 1, 1, 1};
    std::vector<std::unique_ptr<scene::Spline>> splines;
    splines.push_back(std::make_unique<scene::Spline>(4, corners, sharp, 0.001));
    ParallelServer none(0);
    for (int garbage : {0, 1}) {
        MTGMesh::Settings set = Plane(0, true);
        set.garbage = garbage;
        MTGMesh plane(set);
        plane.SetGarbageSplines(&splines);
        Rect(plane, -3, 3, -2, 2, -5);
        RunFrame(plane, {}, &none);
        for (int row = 0; row < TH; ++row)
            for (int col = 0; col < TW; ++col) {
                double sx, sy;
                SourcePoint(-3 + 6.0 * col / TW, -2 + 4.0 * row / TH, -5, &sx, &sy);
                const bool masked = garbage && (sx + 0.5) / W * 2 - 1 < -1e-9;
                const bool clear = !garbage || (sx + 0.5) / W * 2 - 1 > 1e-9;
                if (masked) {
                    EXPECT_EQ(plane.Accum()->At(col, row).w, 0) << col << " " << row;
                }
                if (clear) {
                    EXPECT_GT(plane.Accum()->At(col, row).w, 0) << col << " " << row;
                }
            }
    }
}

TEST_F(ExtractTest, BlockingMeshHidesWhatLiesBehindAndWorkersAgree) {
    std::vector<std::vector<float>> results;
    ParallelServer none(0);
    std::vector<ParallelServer*> servers{&none};
    for (int w : {1, 3, 8}) servers.push_back(new ParallelServer(w));  // never freed
    for (ParallelServer* server : servers) {
        MTGMesh plane(Plane(0, true));
        MTGMesh blocker(Plane(1, false));
        std::vector<const MTGMesh*> contexts{&plane, &blocker};
        plane.SetPassContexts(&contexts);
        blocker.SetPassContexts(&contexts);
        Rect(plane, -3, 3, -2, 2, -5);
        Rect(blocker, -1, 0.5, -0.5, 1, -3);
        RunFrame(plane, {&blocker}, server);
        std::vector<float> out;
        for (int row = 0; row < TH; ++row)
            for (int col = 0; col < TW; ++col) {
                float rgba[4];
                plane.Accum()->Resolve(col, row, rgba);
                out.insert(out.end(), rgba, rgba + 4);
                out.push_back(float(plane.Accum()->At(col, row).w));
            }
        results.push_back(out);
        if (results.size() > 1) {
            EXPECT_EQ(results.back(), results.front()) << server->Workers();
            continue;
        }
        // Serially, by hand: a texel whose line of sight meets the blocker gets nothing; the
        // others the frame's value. Texels within a pixel of the blocker's outline are not
        // judged, nor those on the plane's own outline (with blocking geometry in the frame a
        // texel must fall inside its facet's projection).
        int hidden = 0, seen = 0;
        for (int row = 0; row < TH; ++row)
            for (int col = 0; col < TW; ++col) {
                const double px = -3 + 6.0 * col / TW, py = -2 + 4.0 * row / TH;
                double sx, sy, b0x, b0y, b1x, b1y;
                SourcePoint(px, py, -5, &sx, &sy);
                SourcePoint(-1, -0.5, -3, &b0x, &b0y);
                SourcePoint(0.5, 1, -3, &b1x, &b1y);
                const double margin = 1.5;
                const bool inside = sx > b0x + margin && sx < b1x - margin && sy < b0y - margin && sy > b1y + margin;
                const bool outside = col > 0 && row > 0 &&
                                     (sx < b0x - margin || sx > b1x + margin || sy > b0y + margin || sy < b1y - margin);
                const double weight = plane.Accum()->At(col, row).w;
                if (inside) {
                    EXPECT_EQ(weight, 0) << col << " " << row;
                    ++hidden;
                } else if (outside) {
                    ASSERT_GT(weight, 0) << col << " " << row;
                    float rgba[4];
                    plane.Accum()->Resolve(col, row, rgba);
                    for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgba[c], Affine(c, sx, sy), 1e-4);
                    ++seen;
                }
            }
        EXPECT_GT(hidden, 10);
        EXPECT_GT(seen, 300);
    }
}

// A row's span is accumulated as its texels one by one: every cell the same bits, for each
// filter, with and without a lens, and with a blocker in front; columns past the texture
// take nothing.
TEST_F(ExtractTest, SpansAccumulateAsTheirTexelsOneByOne) {
    LensParams params;
    params.quadratic = -0.08;
    const LensRec radial(params, Aspect);
    ParallelServer none(0);
    for (int filter = 0; filter < 4; ++filter)
        for (const LensRec* lens : {static_cast<const LensRec*>(nullptr), &radial})
            for (bool blocked : {false, true}) {
                MTGMesh::Settings set = Plane(0, true);
                set.filter = TexFilter(filter);
                MTGMesh bySpan(set), byTexel(set), blocker(Plane(1, false));
                std::vector<const MTGMesh*> contexts{&bySpan, &blocker};
                MTGSampleGrid grid(W, H);
                for (MTGMesh* m : {&bySpan, &byTexel, &blocker}) {
                    m->SetPassContexts(&contexts);
                    const bool b = m == &blocker;
                    Rect(*m, b ? -1 : -3, b ? 0.5 : 3, b ? -0.5 : -2, b ? 1 : 2, b ? -3 : -5);
                    m->SetFrame(K, 0, lens, MTGFrameSource{frame.get(), W, H, 0});
                }
                if (blocked) blocker.RunPass1(grid, &none);
                MTGCandidateList list;
                for (int f = 0; f < bySpan.Facets().count; ++f)
                    for (int row = -1; row <= TH; ++row) {
                        // Pieces of odd and even lengths, the first and last past the texture.
                        for (auto [from, to] : {std::pair{-3, 5}, {5, 18}, {18, 20}, {20, TW + 3}})
                            bySpan.AccumSpan(from, to, row, f, grid, list);
                        for (int col = -3; col < TW + 3; ++col) byTexel.AccumTexel(col, row, f, grid, list);
                    }
                int filled = 0;
                for (int row = 0; row < TH; ++row)
                    for (int col = 0; col < TW; ++col) {
                        const MTGAccum::Cell a = bySpan.Accum()->At(col, row), b = byTexel.Accum()->At(col, row);
                        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << filter << " " << col << " " << row;
                        filled += a.w != 0;
                    }
                EXPECT_GT(filled, TW * TH / 2) << filter << " " << blocked;
            }
}

TEST_F(ExtractTest, FacetsNamingMissingOrInvalidVertices) {
    MTGMesh m(Plane(0, true));
    m.SetFrame(K, 0, nullptr, MTGFrameSource{frame.get(), W, H, 0});
    const double nan = std::nan("");
    const Vec3 p[4] = {{0, 0, -5}, {1, 0, -5}, {0, 1, 5}, {nan, 0, -5}};  // behind, not a number
    m.SetVertices(p, nullptr, 4);
    EXPECT_EQ(m.Vertices()[0].valid, 1);
    EXPECT_EQ(m.Vertices()[2].valid, 0);
    EXPECT_EQ(m.Vertices()[3].valid, 0);
    MeshFaceRec f[4];
    const int idx[4][3] = {{0, 1, -1}, {0, 1, 9}, {0, 1, 2}, {0, 1, 3}};
    for (int i = 0; i < 4; ++i) f[i].v[0] = idx[i][0], f[i].v[1] = idx[i][1], f[i].v[2] = idx[i][2];
    m.SetFacets(f, 4);
    EXPECT_EQ(m.Facets().count, 0);
    MTGSampleGrid grid(W, H);
    m.RunPass1(grid);
    m.RunPass2(grid);
    EXPECT_EQ(grid.passCounter, 0);
    // A texture too large to hold or store (a side past 65,535, or 2^27 texels and more, whose
    // 16-byte texels pass an int byte count) leaves the mesh without accumulator, refused
    // before any cell is had; it can still block.
    for (auto [w, h] : {std::pair{70000, 1}, {8192, 16384}, {65535, 2049}, {2049, 65535}}) {
        MTGMesh::Settings big = Plane(0, true);
        big.textureWidth = w, big.textureHeight = h;
        MTGMesh none(big);
        EXPECT_EQ(none.Accum(), nullptr) << w << " " << h;
        Rect(none, -1, 1, -1, 1, -5);
        MTGSampleGrid blocked(W, H);
        none.RunPass1(blocked);
        none.RunPass2(blocked);
        EXPECT_EQ(blocked.passCounter, 1) << w << " " << h;
    }
    MTGMesh::Settings small = Plane(0, true);
    small.textureWidth = 4, small.textureHeight = 4;
    EXPECT_NE(MTGMesh(small).Accum(), nullptr);
}

}  // namespace
