/*
 * Checks blip detection and linking against a synthetic spot field whose true positions and
 * per-frame shifts the reader knows. FindBlips fills the scene's blip lists and frame matches, and
 * LinkBlips then joins the blips of neighbouring frames, so detection has to run first. Other
 * tests go in lower down, with FindFrameBlips on one frame, DetectSpotBlips on a hand-made plane
 * and BlipStrengthThreshold on a bare histogram. The scene tests share the fixture's scene, shot
 * and reader, and wrap groups of direct scene edits in SuspendUndo and ResumeUndo.
 */
#include "tracking/blipfind.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "base/parallel/parallelserver.h"
#include "patchkernels/blipfit.h"
#include "patchkernels/subpixkernels.h"
#include "platform/cpufeatures.h"
#include "platform/uihost.h"
#include "settings/config.h"
#include "shot/greenscreen/greenscreenkey.h"
#include "tests/support/spotfield.h"
#include "tests/tracking/blipfindfixture.h"
#include "tracking/bliplink.h"
#include "tracking/framematch.h"

namespace {

using blipfindfixture::BlipFindTest;

// Works from the truth to the result: each known spot, moved by the frame's shift, looks for its
// nearest blip. Missed spots, surplus blips and position error are then bounded separately.
TEST_F(BlipFindTest, EndToEndSpotsPositionsKindsAndFrameMotion) {
    ASSERT_EQ(FindBlips(*scene, s, 0, 11), 1);
    const size_t spots = reader->x.size();
    double sum2 = 0;
    int matched = 0;
    for (int f = 0; f < 12; ++f) {
        const std::vector<BlipRec> blips = Blips(f);
        int found = 0;
        for (size_t i = 0; i < spots; ++i) {
            const double tx = reader->x[i] + SpotFieldReader::ShiftX(f), ty = reader->y[i] + SpotFieldReader::ShiftY(f);
            const BlipRec* best = nullptr;
            // The starting distance is also the search limit: a blip 2 pixels away or more leaves
            // `best` null, and the spot counts as missed.
            double bestD = 2;
            for (const BlipRec& b : blips) {
                const double d = std::hypot(Px(b.x) - tx, Py(b.y) - ty);
                if (d < bestD) bestD = d, best = &b;
            }
            if (!best) continue;
            ++found, ++matched;
            sum2 += bestD * bestD;
            // The whole kind is compared, not just the bright bit, so a large-class flag on a blip
            // would fail here too.
            EXPECT_EQ(best->kind, reader->bright[i] ? kBlipBright : 0) << f << " " << i;
            EXPECT_EQ(best->size, 7);
            EXPECT_EQ(best->trackerId, -1);
            EXPECT_EQ(best->prev, -1);
            EXPECT_GT(best->merit, 256);
        }
        // The product is cut to a whole number: 400 spots would require 380 found.
        EXPECT_GE(found, int(0.95 * double(spots))) << "frame " << f;
        EXPECT_LE(blips.size(), spots + 5) << "frame " << f;

        FrameMatch m;
        scene->GetFrameMatch(s, f, &m);
        // The first frame has no earlier one to match against, so its reference is -1 and its
        // cells are not examined.
        if (f == 0) {
            EXPECT_EQ(m.referenceFrame, -1);
            continue;
        }
        EXPECT_EQ(m.referenceFrame, f - 1);
        const double dx = SpotFieldReader::ShiftX(f) - SpotFieldReader::ShiftX(f - 1);
        const double dy = SpotFieldReader::ShiftY(f) - SpotFieldReader::ShiftY(f - 1);
        // Cells hold motion in normalised units, where the frame spans 2 from edge to edge.
        // Multiplying by half the width gives pixels: at a width of 1000, 0.01 is 5 pixels.
        for (int c = 0; c < 50; ++c) {
            EXPECT_NEAR(m.cells[c][0] * reader->w / 2, dx, 1.0) << f << " " << c;
            EXPECT_NEAR(m.cells[c][1] * reader->h / 2, dy, 1.0) << f << " " << c;
        }
    }
    // If nothing matched, this is 0/0, a NaN, and the comparison below fails instead of passing on
    // no data.
    const double rms = std::sqrt(sum2 / matched);
    EXPECT_LE(rms, 0.05);
}

TEST_F(BlipFindTest, EndToEndLinkingMakesTrailsOfOneSpotEach) {
    ASSERT_EQ(FindBlips(*scene, s, 0, 11), 1);
    ASSERT_EQ(LinkBlips(*scene, s, 0, 11), 1);
    // Which spot each blip of each frame shows (-1 none).
    std::vector<std::vector<int>> spotOf(12);
    // Labels are stored in blip order, so spotOf[f][i] belongs to blip i of frame f and can be
    // looked up with the `next` and `prev` indices.
    for (int f = 0; f < 12; ++f)
        for (const BlipRec& b : Blips(f)) {
            int spot = -1;
            for (size_t i = 0; i < reader->x.size(); ++i)
                if (std::hypot(Px(b.x) - reader->x[i] - SpotFieldReader::ShiftX(f),
                               Py(b.y) - reader->y[i] - SpotFieldReader::ShiftY(f)) < 2)
                    spot = int(i);
            spotOf[size_t(f)].push_back(spot);
        }
    int links = 0, wrong = 0, full = 0;
    for (int f = 0; f + 1 < 12; ++f) {
        const std::vector<BlipRec> a = Blips(f), b = Blips(f + 1);
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i].next < 0) continue;
            ASSERT_LT(size_t(a[i].next), b.size());
            // Links are kept at both ends: the blip that `next` points to must point back through
            // `prev`.
            EXPECT_EQ(b[size_t(a[i].next)].prev, int(i));
            ++links;
            // Counts a link whose ends show different spots. Two blips that both match no spot
            // carry -1 and are not counted as wrong.
            wrong += spotOf[size_t(f)][i] != spotOf[size_t(f + 1)][size_t(a[i].next)];
        }
        double motion[2] = {0, 0};
        // The motion from f to f + 1 is stored on the later frame. It is held to 0.01 pixel, far
        // tighter than the 1 pixel allowed for the frame-match cells.
        scene->GetFramePoint(s, f + 1, motion);
        EXPECT_NEAR(motion[0] * reader->w / 2, SpotFieldReader::ShiftX(f + 1) - SpotFieldReader::ShiftX(f), 0.01);
        EXPECT_NEAR(motion[1] * reader->h / 2, SpotFieldReader::ShiftY(f + 1) - SpotFieldReader::ShiftY(f), 0.01);
    }
    EXPECT_EQ(wrong, 0);
    // Trails through all 12 frames, followed from frame 0.
    const std::vector<BlipRec> start = Blips(0);
    int sample = -1;
    for (size_t i = 0; i < start.size(); ++i) {
        // `f` counts the links followed and `j` is the blip index in frame f. Reaching 11 with `j`
        // still valid means the trail has a blip in each of the 12 frames; the first such trail is
        // kept as the sample.
        int f = 0, j = int(i);
        while (f < 11 && j >= 0) j = Blips(f)[size_t(j)].next, ++f;
        if (f == 11 && j >= 0) ++full, sample = sample < 0 ? int(i) : sample;
    }
    EXPECT_GE(full, int(0.9 * double(reader->x.size())));

    // A trail becomes a tracker whose id its blips carry.
    ASSERT_GE(sample, 0);
    int tracker = -1;
    scene->MakeTrackerFromChain(tracker, cam, 0, sample);
    ASSERT_GE(tracker, 0);
    // Blips carry the tracker's uid, not its index in the scene, so the index has to be translated
    // before comparing.
    const int64_t id = scene->Trackers().GetUid(tracker);
    int j = sample;
    for (int f = 0; f < 12 && j >= 0; ++f) {
        const BlipRec b = Blips(f)[size_t(j)];
        EXPECT_EQ(b.trackerId, id) << f;
        j = b.next;
    }
}

TEST_F(BlipFindTest, WorkerCountsGiveIdenticalBytes) {
    // Servers are never stopped: these live for the process.
    static ParallelServer* servers[] = {new ParallelServer(0), new ParallelServer(1), new ParallelServer(3),
                                        new ParallelServer(8)};
    std::string first;
    for (ParallelServer* server : servers) {
        scene->SuspendUndo();
        // Each server starts from empty frames, so blips left by the previous run cannot stand in
        // for its own.
        for (int f = 0; f <= 5; ++f) scene->ClearBlips(s, f);
        scene->ResumeUndo();
        ASSERT_EQ(FindBlips(*scene, s, 0, 5, server), 1);
        ASSERT_EQ(LinkBlips(*scene, s, 0, 5, server), 1);
        std::string bytes = Results(5);
        for (int f = 0; f <= 5; ++f) {
            double motion[2] = {0, 0};
            scene->GetFramePoint(s, f, motion);
            // The raw bytes of the doubles are compared, so even a last-bit difference, such as
            // one from adding in another order, fails.
            bytes.append(reinterpret_cast<const char*>(motion), sizeof motion);
        }
        // The first server's output becomes the reference for the other three; its own comparison
        // passes trivially.
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << server->Workers() << " workers";
    }
}

// The cases run on the same frame without clearing it. The -1 case expects no bright blips right
// after the 1 case made some, so FindFrameBlips must also replace the frame's old list.
TEST_F(BlipFindTest, PolarityPicksBrightOrDarkSpots) {
    struct Case {
        int polarity;
        bool bright, dark;
    } cases[] = {{1, true, false}, {-1, false, true}, {0, true, true}};
    for (const Case& c : cases) {
        Config("polr", c.polarity);
        FindFrameBlips(*scene, s, 2, nullptr);
        bool sawBright = false, sawDark = false;
        for (const BlipRec& b : Blips(2)) (b.kind & kBlipBright ? sawBright : sawDark) = true;
        EXPECT_EQ(sawBright, c.bright) << c.polarity;
        EXPECT_EQ(sawDark, c.dark) << c.polarity;
    }
}

// The large class is switched off by density 0, so the count speaks for the small class alone. A
// density is a share of the pixels: on 1000 x 500 pixels, 0.002 asks for 1000 blips and 1e-9 for
// 0.0005, which comes to none.
TEST_F(BlipFindTest, SizesAndDensitiesAtTheEdges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        int size;
        double density;
        bool some;
    } cases[] = {
        {"size 0 is filter 3", 0, 0.002, true},
        {"size 100001 has no scan region", 100001, 0.002, false},
        {"NaN density wants 0: threshold 24512", 7, nan, false},
        {"tiny density wants 0", 7, 1e-9, false},
    };
    for (const Case& c : cases) {
        scene->SuspendUndo();
        scene->SetBlipSizeS(s, c.size);
        scene->SetBlipDensityS(s, c.density);
        scene->SetBlipDensityB(s, 0);
        scene->ResumeUndo();
        FindFrameBlips(*scene, s, 3, nullptr);
        EXPECT_EQ(scene->GetBlipCount(s, 3) > 0, c.some) << c.what;
    }
}

// Sizes 9 and 7 both respond to the same spots, so each spot is a candidate for both classes. With
// both on, the small class keeps the spots; turning its density to 0 and detecting again shows
// that the large class could have found them.
TEST_F(BlipFindTest, SmallSpotsSuppressTheLargeClassAtTheSamePlace) {
    scene->SuspendUndo();
    scene->SetBlipSizeB(s, 9);
    scene->SetBlipDensityB(s, 0.001);
    scene->SetBlipSizeS(s, 7);
    scene->SetBlipDensityS(s, 0.002);
    scene->ResumeUndo();
    FindFrameBlips(*scene, s, 1, nullptr);
    int large = 0, small = 0;
    for (const BlipRec& b : Blips(1)) (b.kind & kBlipClassB ? large : small) += 1;
    EXPECT_GE(small, 380);
    EXPECT_LE(large, 5);
    // Without the small class every spot stays a large one.
    scene->SuspendUndo();
    scene->SetBlipDensityS(s, 0);
    scene->ResumeUndo();
    FindFrameBlips(*scene, s, 1, nullptr);
    large = 0;
    for (const BlipRec& b : Blips(1)) large += (b.kind & kBlipClassB) != 0;
    EXPECT_GE(large, 380);
}

TEST(BlipThreshold, HistogramWalk) {
    int h[kStrengthBuckets] = {};
    EXPECT_EQ(BlipStrengthThreshold(h, 0), 24512);  // wanted 0: the top bucket
    EXPECT_EQ(BlipStrengthThreshold(h, 5), 256);    // too few
    // Counts add up from the top bucket down, and a bucket's threshold is its index times 64.
    // Wanting 3 stops at bucket 100 (6400); wanting 4 goes on to bucket 50, where the sum is 7
    // (3200). Wanting 8 finds only those 7, so the floor of 256, bucket 4, is returned.
    h[100] = 3, h[50] = 4, h[3] = 100;
    EXPECT_EQ(BlipStrengthThreshold(h, 3), 6400);
    EXPECT_EQ(BlipStrengthThreshold(h, 4), 3200);
    EXPECT_EQ(BlipStrengthThreshold(h, 8), 256);  // buckets below 4 never count
}

TEST_F(BlipFindTest, StereoEyesAreCrossLinkedSpotToSpot) {
    // The second eye sees the same spots 9.4 pixels to the left.
    constexpr double kDisparity = -9.4;
    while (scene->GetShotCount() < s + 2) AddShot();
    const int s2 = s + 1;
    const std::filesystem::path file = dir / "spots2.png";
    // The file holds just an "x"; the spots come from the reader made for its path, which goes
    // into the pool before the shot is given that file name.
    std::ofstream(file) << "x";
    SpotFieldReader* right = new SpotFieldReader(file.c_str());
    for (double& x : right->x) x += kDisparity;
    ReaderPool::Get().Put(right);
    scene->SetImageFileName(s2, file.c_str());
    scene->SetEndFrame(s2, 11);
    scene->RebuildShotCaches();
    scene->SuspendUndo();
    scene->SetSourceFrameCount(s2, 12);
    int cam2 = -1;
    scene->CreateCamera(cam2);
    scene->Objects().SetShot(cam2, s2);
    // Roles 1 and 2 on two adjacent shots make the pair that IsMatchedStereoPair confirms below.
    scene->SetI(1, tables::kShots, s, shotattr::kStereoRole);
    scene->SetI(2, tables::kShots, s2, shotattr::kStereoRole);
    // The fixture's first camera left its whole-frame layer on the next shot: off, so that
    // both eyes' blips belong to no object.
    for (int i = 0; i < scene->GetRotoLayerCount(s2); ++i) {
        int layer = -1;
        scene->GetRotoLayerId(layer, s2, i);
        if (layer >= 0) scene->SetLayerOff(layer, 1);
    }
    scene->ResumeUndo();
    ASSERT_TRUE(scene->IsMatchedStereoPair(s));
    // Only the first eye's shot is passed, yet the loop below reads blips and links of both, so
    // these calls must process the partner shot as well.
    ASSERT_EQ(FindBlips(*scene, s, 0, 3), 1);
    ASSERT_EQ(LinkBlips(*scene, s, 0, 3), 1);
    for (int f = 0; f <= 3; ++f) {
        const std::vector<BlipRec> a = Blips(f);
        std::vector<BlipRec> b(size_t(scene->GetBlipCount(s2, f)));
        for (size_t i = 0; i < b.size(); ++i) scene->GetBlip(s2, f, int(i), b[i]);
        std::vector<int32_t> across(a.size()), back(b.size());
        // The links are read through the returned pointer, which may be null, and not through the
        // buffer handed in.
        const int32_t* forward = scene->GetFrameInts(s, f, across.data(), int(across.size()));
        const int32_t* backward = scene->GetFrameInts(s2, f, back.data(), int(back.size()));
        ASSERT_NE(forward, nullptr);
        ASSERT_NE(backward, nullptr);
        int links = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const int j = forward[i];
            // A negative entry means the blip has no partner in the other eye; such blips are left
            // out of the count that is checked per frame.
            if (j < 0) continue;
            ASSERT_LT(size_t(j), b.size());
            EXPECT_EQ(backward[j], int(i));
            ++links;
            // The same spot: the disparity apart, at the same height.
            EXPECT_NEAR(Px(b[size_t(j)].x) - Px(a[i].x), kDisparity, 0.1) << f << " " << i;
            EXPECT_NEAR(Py(b[size_t(j)].y), Py(a[i].y), 0.1) << f << " " << i;
        }
        EXPECT_GE(links, int(0.95 * double(reader->x.size()))) << "frame " << f;
    }
}

TEST_F(BlipFindTest, StereoPairsOfDifferentAspectAreRefused) {
    // The pair is two adjacent shots: the next one, made if the camera did not make it.
    while (scene->GetShotCount() < s + 2) AddShot();
    const int s2 = s + 1;
    scene->SuspendUndo();
    scene->SetEndFrame(s2, 11);
    scene->SetI(1, tables::kShots, s, shotattr::kStereoRole);
    scene->SetI(2, tables::kShots, s2, shotattr::kStereoRole);
    scene->ResumeUndo();
    ASSERT_TRUE(scene->IsMatchedStereoPair(s));
    const double aspect = scene->GetAspect(s);
    // Differences of either sign are refused, down to 0.005. Each case adds its delta to the saved
    // aspect, so the deltas do not pile up.
    struct Case {
        double delta;
        int result;
    } cases[] = {{0.005, 0}, {-0.005, 0}, {0.02, 0}};
    for (const Case& c : cases) {
        // Forgets the message boxes of the previous case, so that exactly one call can be expected
        // for each.
        GetUIHost().Reset();
        scene->SuspendUndo();
        scene->SetAspect(s2, aspect + c.delta);
        scene->ResumeUndo();
        EXPECT_EQ(FindBlips(*scene, s, 4, 4), c.result) << c.delta;
        const std::vector<UIHost::BoxCall> calls = GetUIHost().BoxCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, "Stereo shots must have identical size and aspect");
        EXPECT_EQ(calls[0].caption, "Quarvelin");
    }
    GetUIHost().Reset();
}

// The range 5 to 4 ends before it begins. That counts as success (1) with no message box, unlike
// the refused pair, which returns 0.
TEST_F(BlipFindTest, AnEmptyRangeWritesNothing) {
    // A stereo pair, so that both the frame-match and the stereo record could be touched.
    while (scene->GetShotCount() < s + 2) AddShot();
    const int s2 = s + 1;
    scene->SuspendUndo();
    scene->SetEndFrame(s2, 11);
    scene->SetI(1, tables::kShots, s, shotattr::kStereoRole);
    scene->SetI(2, tables::kShots, s2, shotattr::kStereoRole);
    scene->ResumeUndo();
    ASSERT_TRUE(scene->IsMatchedStereoPair(s));
    // The pattern is planted on frame 4, the end of the reversed range and the frame just before
    // its start, where a stray write would most likely land. The records are compared byte for
    // byte.
    std::vector<unsigned char> mark(sizeof(FrameMatch), 0x3c), got(sizeof(FrameMatch));
    scene->SetFrameMatch(s, 4, mark.data());
    scene->SetStereoFrameMatch(s, 4, mark.data());
    EXPECT_EQ(FindBlips(*scene, s, 5, 4), 1);
    scene->GetFrameMatch(s, 4, got.data());
    EXPECT_EQ(got, mark);
    scene->GetStereoFrameMatch(s, 4, got.data());
    EXPECT_EQ(got, mark);
    EXPECT_EQ(scene->GetBlipCount(s, 4), 0);
    EXPECT_TRUE(GetUIHost().BoxCalls().empty());
}

TEST_F(BlipFindTest, APlateauGivesItsLeftPixelAndNearEarlierBlipsAreDropped) {
    // A bright spot symmetric about x = 500.5: the blurred pair of columns 500 and 501 is equal,
    // and only the left one is a maximum (it needs >= to its right); its parabola puts the
    // blip half a pixel right of it.
    const int W = reader->w, H = reader->h;
    Plane16* image = NewPlane16(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // On row 270, columns 500 and 501 both lie 0.5 from the centre and get 38574, a true
            // tie. The peak cannot pass 40000, so the value fits in 16 bits.
            const double d2 = (x - 500.5) * (x - 500.5) + (y - 270) * (y - 270);
            image->data[size_t(y) * size_t(image->stride) + size_t(x)] =
                uint16_t(std::lround(20000 + 20000 * std::exp(-d2 / (2 * 1.3 * 1.3))));
        }
    // Distances are normalised, with the frame 2 units wide: at a width of 1000, five pixels are
    // 0.01.
    const double radius = 5.0 * 2 / W;  // five pixels
    // An earlier blip within the radius of the new spot is dropped, one beyond it stays, and
    // without a grid nothing is dropped.
    struct Case {
        double offset;  // pixels from the spot
        bool grid, dropped;
    } cases[] = {{-4.9, true, true}, {5.1, true, false}, {-4.9, false, false}};
    for (const Case& c : cases) {
        BlipRec earlier;
        earlier.kind = kBlipClassB;
        earlier.object = -1;
        // Half a pixel is added because positions refer to pixel centres. At a width of 1000 the
        // spot lies at 0.002 and the earlier blip at -0.0078 for offset -4.9, which is 0.0098 away
        // and inside the radius; offset 5.1 gives 0.0102, just outside.
        earlier.x = float((500.5 + c.offset + 0.5) * 2 / W - 1);
        earlier.y = float((270 + 0.5) * 2 / H - 1);
        scene->SetBlipList(s, 5, &earlier, 1);
        BlipGrid grid(2048, W, H, scene->GetAspect(s), nullptr);
        BlurState16 blur;
        // A density of 1 / (W * H) asks for a single blip, so the new spot is the only one added.
        DetectSpotBlips(*scene, s, 5, *image, 0, 7, 1.0 / (W * H), 0, c.grid ? &grid : nullptr, radius, blur, nullptr);
        FreeBlurState16(blur);
        const std::vector<BlipRec> b = Blips(5);
        ASSERT_EQ(b.size(), c.dropped ? 1u : 2u) << c.offset;
        if (!c.dropped) {
            EXPECT_EQ(b[0].x, earlier.x);
        }
        // New blips go after those already in the list, so the last one is the spot whether or not
        // the earlier blip was dropped.
        const BlipRec& spot = b.back();
        EXPECT_EQ(spot.kind, kBlipBright);
        EXPECT_NEAR(Px(spot.x), 500.5, 1e-4);
        EXPECT_NEAR(Py(spot.y), 270, 1e-4);
    }
    FreePlane16(image);
}

}  // namespace
