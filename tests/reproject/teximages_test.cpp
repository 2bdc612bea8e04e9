// A mesh's stored textures as images and back, through the orientation bits, and the
// stored-texture edits.
#include "reproject/teximages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "image/imgbuffer.h"
#include "mesh/meshaccess.h"
#include "mesh/meshservices.h"
#include "reproject/paintstrokes.h"
#include "reproject/texaccum.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

// Lets unique_ptr give an image back through its own Release instead of delete, so early exits
// from a failed ASSERT still return it.
struct Release {
    void operator()(ImgBuffer* b) const {
        if (b) b->Release();
    }
};
using Image = std::unique_ptr<ImgBuffer, Release>;

// Gives each test one newly created mesh in a tracker scene, with undo suspended from before the
// mesh is made until TearDown. ResumeUndo has to run before the base TearDown, while the scene is
// still set up.
struct TexImageTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        InstallMeshServices(scene);
        scene.SuspendUndo();
        mesh = meshes.Create();
    }
    void TearDown() override {
        scene.ResumeUndo();
        TrackerSceneTest::TearDown();
    }
    void SetInt(int attribute, int v) { scene.SetI(v, tables::kMeshes, mesh, attribute); }
    // A w x h float texture whose texel (i, j) is (i / 8, j / 8, (i + j) / 16, alpha).
    std::vector<float> FloatTexture(int w, int h, float alpha) {
        // Four floats per texel, row after row. Eighths and sixteenths are exact in binary, so
        // tests can compare colours with EXPECT_EQ; texel (4, 1), for example, is (0.5, 0.125,
        // 0.3125).
        std::vector<float> t(size_t(w * h * 4));
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                float* p = &t[size_t((j * w + i) * 4)];
                p[0] = i / 8.0f, p[1] = j / 8.0f, p[2] = (i + j) / 16.0f, p[3] = alpha;
            }
        meshes.SetTexWidth(mesh, w);
        meshes.SetTexHeight(mesh, h);
        // The size is in bytes: a 5 x 3 texture has 60 floats, so 240 bytes. Width and height are
        // stored separately and must agree with it for the texture to convert.
        meshes.SetTexPixels(mesh, t.data(), int(t.size() * 4));
        return t;
    }
    MeshAccess meshes{scene};
    int mesh = -1;
};

TEST(TexImages, FormatNamesAndOrientationBits) {
    const struct {
        int code;
        const char* name;
    } names[] = {
        {0, "8-bit int"}, {1, "16-bit int"}, {2, "16-bit float"}, {3, "32-bit float"}, {100, "obsolete 16-bit float"},
        {-1, "Any"},      {7, "Unknown"}};
    for (const auto& n : names) EXPECT_STREQ(TexFormatName(n.code), n.name);
    // The expected flags follow three rules: transposed is bit 0, rowsReversed holds when bits 0
    // and 1 are equal, and columnsReversed holds when bits 1 and 2 differ. So 6 leaves texels
    // where they are, while 0 flips the rows.
    const struct {
        int bits;
        bool t, v, h;
    } cases[] = {{0, false, true, false}, {1, true, false, false}, {2, false, false, true},
                 {3, true, true, true},   {4, false, true, true},  {6, false, false, false}};
    for (const auto& k : cases) {
        const TexOrientation o(k.bits);
        EXPECT_EQ(o.transposed, k.t) << k.bits;
        EXPECT_EQ(o.rowsReversed, k.v) << k.bits;
        EXPECT_EQ(o.columnsReversed, k.h) << k.bits;
    }
    int x, y;
    TexOrientation(0).Pixel(0, 0, 5, 3, x, y);  // texture row 0 is the image's bottom row
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 2);
    // The transposed image is 3 wide and 5 high. Texel (1, 0) swaps to (0, 1), then the reversals
    // give x = 3 - 1 - 0 = 2 and y = 5 - 1 - 1 = 3.
    TexOrientation(3).Pixel(1, 0, 5, 3, x, y);  // transposed, both reversed
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 3);
}

TEST_F(TexImageTest, FloatTextureRoundTripsThroughEachOrientation) {
    for (int bits : {0, 1, 3, 6}) {
        SetInt(meshattr::kTexOrientation, bits);
        SetInt(meshattr::kTexFormat, 3);
        const std::vector<float> t = FloatTexture(5, 3, 0.5f);
        Image image(TexToImgBuffer(meshes, mesh));
        ASSERT_TRUE(image);
        const TexOrientation o(bits);
        EXPECT_EQ(image->Width(), o.transposed ? 3 : 5);
        // An alpha of 0.5 makes the image carry a mask; an opaque texture gets a different mode.
        EXPECT_EQ(image->MaskMode(), 1);
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 5; ++i) {
                int x, y;
                o.Pixel(i, j, 5, 3, x, y);
                float rgb[3];
                image->ReadRowFloat(x, y, 1, rgb);
                EXPECT_EQ(rgb[0], i / 8.0f);
                EXPECT_EQ(rgb[1], j / 8.0f);
                EXPECT_NEAR(image->MaskAt(x, y), 128.0 / 255, 1e-12);  // nint(127.5) ties to even
            }
        // Back into a texture: the same texels, alpha through its byte.
        meshes.SetTexPixels(mesh, nullptr, 0);
        // The stored pixels were just cleared, so what is read below can only come from this call.
        ASSERT_TRUE(ImgBufferToTex(meshes, mesh, *image));
        // For bits 1 and 3 the image is 3 x 5, so a width of 5 shows that the transposition was
        // undone.
        EXPECT_EQ(meshes.GetTexWidth(mesh), 5);
        EXPECT_EQ(meshes.GetTexHeight(mesh), 3);
        ASSERT_EQ(meshes.GetTexPixelsSize(mesh), 5 * 3 * 16);
        const float* back = static_cast<const float*>(meshes.GetTexPixels(mesh));
        for (int k = 0; k < 15; ++k) {
            EXPECT_EQ(back[k * 4], t[size_t(k * 4)]) << bits;
            EXPECT_EQ(back[k * 4 + 2], t[size_t(k * 4 + 2)]) << bits;
            EXPECT_FLOAT_EQ(back[k * 4 + 3], 128.0f / 255);
        }
        // The float path leaves the second block empty; the legacy path does the reverse, filling
        // that block and emptying the pixels.
        EXPECT_EQ(meshes.GetTexBlock2Size(mesh), 0);
    }
}

TEST_F(TexImageTest, NearlyOpaqueTexturesHaveNoAlpha) {
    // The limit is half a byte step below 1: this alpha is 254.51 on the 255 scale and counts as
    // opaque, while the 254.49 used further down does not.
    FloatTexture(4, 4, 1.0f - 0.49f / 255);
    EXPECT_FALSE(TexHasAlpha(meshes, mesh));
    Image image(TexToImgBuffer(meshes, mesh));
    ASSERT_TRUE(image);
    EXPECT_NE(image->MaskMode(), 1);
    FloatTexture(4, 4, 1.0f - 0.51f / 255);
    EXPECT_TRUE(TexHasAlpha(meshes, mesh));
    // The 4 x 4 pixels take 256 bytes but 3 x 4 texels need 192, so the conversion returns null.
    meshes.SetTexWidth(mesh, 3);  // the size no longer matches
    EXPECT_FALSE(Image(TexToImgBuffer(meshes, mesh)));
}

TEST_F(TexImageTest, LegacyTexturesPadThreeChannelRows) {
    SetInt(meshattr::kTexOrientation, 6);  // rows as stored
    FloatTexture(5, 2, 1.0f);
    Image rgb(TexToImgBuffer(meshes, mesh));
    ASSERT_TRUE(rgb);
    ASSERT_TRUE(ImgBufferToLegacyTex(meshes, mesh, *rgb));
    EXPECT_EQ(meshes.GetTexPixelsSize(mesh), 0);
    ASSERT_EQ(meshes.GetTexBlock2Size(mesh), 16 * 2);  // 15 bytes padded to 16
    const uint8_t* b = static_cast<const uint8_t*>(meshes.GetTexBlock2(mesh));
    // The index is one 16-byte row plus four 3-byte texels. Red comes first in the stored block,
    // whereas ReadRow8 below returns blue first, hence bgr[2] for the same value.
    EXPECT_EQ(b[16 + 3 * 4 + 0], 128);  // texel (4, 1): red 4/8 of 255 rounds to 128
    EXPECT_EQ(b[16 + 3 * 4 + 1], 32);   // green 1/8: 31.875
    EXPECT_EQ(b[15], 0);
    EXPECT_FALSE(TexHasAlpha(meshes, mesh));
    Image back(LegacyTexToImgBuffer(meshes, mesh));
    ASSERT_TRUE(back);
    EXPECT_NE(back->MaskMode(), 1);
    uint8_t bgr[3];
    back->ReadRow8(4, 1, 1, bgr);
    EXPECT_EQ(bgr[2], 128);
    EXPECT_EQ(bgr[1], 32);
    // One byte short of the 32 that two padded rows take, so no image is made.
    meshes.SetTexBlock2(mesh, b, 31);  // neither size
    EXPECT_FALSE(Image(LegacyTexToImgBuffer(meshes, mesh)));
}

TEST_F(TexImageTest, ReapplyingTheAlphaFollowsTheRampAndKeepsStrokes) {
    const int n = 6;
    std::vector<float> t = FloatTexture(n, n, 1.0f);
    std::vector<float> values(size_t(n * n));
    // The values run from 0 at the first texel to 35/36 at the last, one float per texel, so the
    // last lies near the top of the ramp.
    for (int i = 0; i < n * n; ++i) values[size_t(i)] = float(i) / (n * n);
    EXPECT_FALSE(ReapplyTexAlpha(meshes, mesh));  // no values yet
    meshes.SetTexAlphas(mesh, values.data(), int(values.size() * 4));
    SetInt(meshattr::kTexAlphaMode, int(TexBlendMode::AverageWithVariability));
    meshes.SetTexAlphaRamp(mesh, {0.25, 1.0, 0.75});
    meshes.AddStroke(mesh, 1, 1.5 / n, 1, int(StrokeKind::Straight));
    const double uv[2] = {0, 0};
    meshes.AddStrokePoint(mesh, uv);
    ASSERT_TRUE(ReapplyTexAlpha(meshes, mesh));
    const float* got = static_cast<const float*>(meshes.GetTexPixels(mesh));
    // Starting from the original texels makes the loop below also check that colours are
    // untouched. The order matters: the ramp sets each alpha first, then the strokes paint over
    // it.
    std::vector<float> want(t);
    for (int i = 0; i < n * n; ++i) want[size_t(i) * 4 + 3] = float(TexAlphaRamp(values[size_t(i)], 0.25, 1.0, 0.75));
    ApplyPaintStrokes(meshes, mesh, want.data(), n, n, false);
    for (int i = 0; i < n * n * 4; ++i) EXPECT_EQ(got[i], want[size_t(i)]) << i;
    EXPECT_EQ(got[3], 1.0f);                    // under the stroke
    EXPECT_EQ(got[(n * n - 1) * 4 + 3], 0.0f);  // past the ramp's end
    EXPECT_EQ(got[(n * n - 1) * 4], t[size_t((n * n - 1) * 4)]);
    // A newer stroke is added to the stored texture alone.
    std::vector<float> stored(got, got + n * n * 4);
    // This stroke has the opposite sign and sits at the far corner, away from the first, so the
    // effect of each can be told apart.
    meshes.AddStroke(mesh, -1, 1.5 / n, 1, int(StrokeKind::Straight));
    const double corner[2] = {1, 1};
    meshes.AddStrokePoint(mesh, corner);
    ASSERT_TRUE(RepaintLastStroke(meshes, mesh));
    // The copy already holds the first stroke, so only the newest may be added here; the last
    // argument is true for that, where the full reapplication above passed false.
    ApplyPaintStrokes(meshes, mesh, stored.data(), n, n, true);
    // The pointer is fetched again after each edit, since storing pixels may replace the block it
    // pointed to.
    got = static_cast<const float*>(meshes.GetTexPixels(mesh));
    for (int i = 0; i < n * n * 4; ++i) EXPECT_EQ(got[i], stored[size_t(i)]) << i;
    EXPECT_EQ(got[3], 1.0f);  // the first stroke stays
    // Blend mode 0 takes the values as they are.
    SetInt(meshattr::kTexAlphaMode, 0);
    // Alpha is rebuilt from the stored per-texel values, not from the ramped alpha now in the
    // texture, so changing the mode loses nothing.
    ASSERT_TRUE(ReapplyTexAlpha(meshes, mesh));
    got = static_cast<const float*>(meshes.GetTexPixels(mesh));
    EXPECT_EQ(got[15 * 4 + 3], values[15]);     // texel (3, 2), away from both strokes
    // The raw value here is 35/36, about 0.97, so a zero can only come from the stroke; under the
    // ramp this texel was zero without it.
    EXPECT_EQ(got[(n * n - 1) * 4 + 3], 0.0f);  // the newer stroke is applied again
}

}  // namespace
