// The float patch's diagnostic picture, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "tests/support/tempfolder.h"
#include "tracking/floatpatch.h"

namespace {

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DumpFloatPatchBmpTest, TheWindowAsGreyRowsBottomUp) {
    // A 5 x 4 patch whose 3 x 2 window sits at (1, 1); the pixels around it must not show.
    std::unique_ptr<FloatPatch> patch(FloatPatch::Create({10, 20, 15, 24}, 100, 100));
    ASSERT_TRUE(patch);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) patch->Row(y)[x] = 0.9f;
    ASSERT_TRUE(patch->SetWindow(1, 1, 3, 2));
    // Rounded, with the overshoots and a NaN held inside the byte.
    const float values[2][3] = {{0.0f, 0.5f, 1.0f}, {-0.2f, 2.0f, std::nanf("")}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) patch->Row(y)[x] = values[y][x];
    patch->Row(1)[2] = 0.25f;
    const uint8_t top[3] = {0, 128, 255}, bottom[3] = {0, 255, 64};

    std::vector<uint8_t> want = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                                 40,  0,   0,  0, 3, 0, 0, 0, 2, 0, 0,  0, 1, 0, 24, 0};
    want.resize(54, 0);
    for (const uint8_t* row : {bottom, top}) {
        for (int x = 0; x < 3; ++x) want.insert(want.end(), 3, row[x]);
        want.insert(want.end(), 3, 0);  // padding to 12 bytes
    }
    TempFolder dir;
    const auto path = dir.Path() / "patch.bmp";
    ASSERT_EQ(DumpFloatPatchBmp(*patch, path.c_str()), 1);
    EXPECT_EQ(FileBytes(path), want);

    // The NaN alone, and what cannot be written.
    patch->Row(1)[2] = std::nanf("");
    ASSERT_EQ(DumpFloatPatchBmp(*patch, path.c_str()), 1);
    EXPECT_EQ(FileBytes(path)[54 + 6], 0);
    EXPECT_EQ(DumpFloatPatchBmp(*patch, (dir.Path() / "missing" / "patch.bmp").c_str()), 0);
    FloatPatch empty;
    EXPECT_EQ(DumpFloatPatchBmp(empty, path.c_str()), 0);
}

}  // namespace
