/*
 * Checks how the separate alpha file of a frame is found by name and loaded as the frame's mask.
 * An AlphaSeq is built from an image name, a kind and an optional alpha file; the kind says
 * whether the number ends the name, sits inside it or follows from the frame index. The
 * constructor looks at the files on disk, so each test creates them first, and a kind of 0
 * afterwards means that no sequence was found. AlphaFileName then names the file for one frame,
 * and LoadSeparateAlpha reads such a file through a replaceable opener.
 */
#include "shot/sources/alphanames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/bufferfactory.h"
#include "image/imgbuffer.h"
#include "tests/support/shotfixture.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

// The preferences at their defaults ("alphaSuffix" is "_alpha.png") and a folder of files.
struct AlphaNamesTest : ShotTest {
    // The opener is global; left in place, it would answer for files in later tests.
    void TearDown() override {
        SetImageFileOpener(nullptr);
        ShotTest::TearDown();
    }
    std::string P(const std::string& name) const { return (dir / name).string(); }
    void Touch(std::initializer_list<std::string> names) {
        for (const std::string& n : names) std::ofstream(P(n)) << "a";
    }
    TempFolder temp{"qv_alpha"};
    fs::path dir = temp.Path();
};

TEST_F(AlphaNamesTest, TrailingNumberKind) {
    Touch({"shot_alpha.0012.png", "shot_alpha.0013.png", "shot_alpha0007.png", "shot_alpha0008.png"});
    AlphaSeq dotted(P("shot.0012.exr").c_str(), 1, "");
    EXPECT_EQ(dotted.kind, 1);
    // The suffix goes in before the dot of the number: shot.0012.exr splits into "shot_alpha.",
    // the number and ".png".
    EXPECT_EQ(dotted.base.CStr(), P("shot_alpha."));
    EXPECT_EQ(dotted.ext.CStr(), std::string(".png"));
    EXPECT_EQ(dotted.AlphaFileName(1, P("shot.0013.exr").c_str()).CStr(), P("shot_alpha.0013.png"));
    // Past the end of the alpha files: the highest-numbered one.
    EXPECT_EQ(dotted.AlphaFileName(9, P("shot.0099.exr").c_str()).CStr(), P("shot_alpha.0013.png"));

    AlphaSeq plain(P("shot0012.exr").c_str(), 1, "");
    EXPECT_EQ(plain.base.CStr(), P("shot_alpha"));
    // The number in the name decides, not the index 0, and the folder comes from the sequence,
    // since this name has none.
    EXPECT_EQ(plain.AlphaFileName(0, "shot0007.exr").CStr(), P("shot_alpha0007.png"));

    // A name without a trailing number cannot be of kind 1.
    EXPECT_EQ(AlphaSeq(P("plate.mov").c_str(), 1, "").kind, 0);
    // Nothing on disk matches: no scheme.
    EXPECT_EQ(AlphaSeq(P("other.0001.exr").c_str(), 1, "").kind, 0);

    // A given alpha file numbers the rest.
    Touch({"matte.0005.png", "matte.0007.png"});
    AlphaSeq given(P("shot.0012.exr").c_str(), 1, P("matte.0005.png").c_str());
    EXPECT_EQ(given.kind, 1);
    EXPECT_EQ(given.explicitName, 1);
    // The width is that of the given name's number, "0005".
    EXPECT_EQ(given.digits, 4);
    EXPECT_EQ(given.AlphaFileName(0, "x.0007.exr").CStr(), P("matte.0007.png"));
    AlphaSeq missing(P("shot.0012.exr").c_str(), 1, P("none.0001.png").c_str());
    // A given file that is missing gives no sequence, but explicitName still records that one was
    // asked for.
    EXPECT_EQ(missing.kind, 0);
    EXPECT_EQ(missing.explicitName, 1);
    EXPECT_EQ(missing.AlphaFileName(0, "x.0001.exr").Length(), 0);
}

TEST_F(AlphaNamesTest, EmbeddedNumberKindInBothForms) {
    Touch({"shot_0012_v2_alpha.png", "shot_0013_v2_alpha.png"});
    AlphaSeq first(P("shot_0012_v2.exr").c_str(), 2, "");
    EXPECT_EQ(first.kind, 2);
    EXPECT_EQ(first.base.CStr(), P("shot_0012_v2_alpha.png"));
    // Here first is the offset of the number within base, not a frame number.
    EXPECT_EQ(first.base.CStr() + first.first, std::string("0012_v2_alpha.png"));
    EXPECT_EQ(first.AlphaFileName(1, P("shot_0013_v2.exr").c_str()).CStr(), P("shot_0013_v2_alpha.png"));
    // Kept as text, so that its leading zeros survive.
    EXPECT_EQ(first.highestText.CStr(), std::string("0013"));

    // Starts from an empty folder, so that the files of the first form cannot be found for the
    // second.
    fs::remove_all(dir);
    fs::create_directories(dir);
    Touch({"shot_alpha_v2_0012.png", "shot_alpha_v2_0013.png"});
    AlphaSeq second(P("shot_0012_v2.exr").c_str(), 2, "");
    EXPECT_EQ(second.kind, 2);
    // In this form the suffix follows the part before the number, and the number moves to the end:
    // shot_0012_v2 becomes shot_alpha_v2_0012.
    EXPECT_EQ(second.base.CStr(), P("shot_alpha_v2_0012.png"));
    EXPECT_EQ(second.AlphaFileName(1, P("shot_0013_v2.exr").c_str()).CStr(), P("shot_alpha_v2_0013.png"));
    // There is no file 0020, so the highest one, 0013, stands in.
    EXPECT_EQ(second.AlphaFileName(8, P("shot_0020_v2.exr").c_str()).CStr(), P("shot_alpha_v2_0013.png"));

    Touch({"shot_012_alpha.png"});
    EXPECT_EQ(AlphaSeq(P("shot_012.exr").c_str(), 2, "").kind, 0);  // three digits are no number
}

TEST_F(AlphaNamesTest, FrameIndexKindFindsTheWidthAndFirstNumber) {
    std::vector<std::string> names;
    for (int i = 1; i <= 10; ++i)
        names.push_back("take_alpha" + std::string(i < 10 ? "000" : "00") + std::to_string(i) + ".png");
    for (const std::string& n : names) Touch({n});
    AlphaSeq seq(P("take.mov").c_str(), 3, "");
    EXPECT_EQ(seq.kind, 3);
    // For this kind first is the number of frame 0, so index 9 leads to 1 + 9 = 10.
    EXPECT_EQ(seq.first, 1);
    EXPECT_EQ(seq.digits, 4);
    EXPECT_EQ(seq.AlphaFileName(0, "").CStr(), P("take_alpha0001.png"));
    EXPECT_EQ(seq.AlphaFileName(9, "").CStr(), P("take_alpha0010.png"));
    EXPECT_EQ(seq.AlphaFileName(20, "").CStr(), P("take_alpha0010.png"));  // past the end
    EXPECT_EQ(seq.highest, 10);
    EXPECT_EQ(AlphaSeq(P("other.mov").c_str(), 3, "").kind, 0);
    EXPECT_EQ(AlphaSeq("", 3, "").kind, 0);
}

TEST_F(AlphaNamesTest, TwentyDigitNumbersOverflowNothing) {
    Touch({"big_00000000000000000001.png", "big_99999999999999999999.png"});
    AlphaSeq seq(P("take.mov").c_str(), 3, P("big_00000000000000000001.png").c_str());
    EXPECT_EQ(seq.kind, 3);
    EXPECT_EQ(seq.first, 1);
    EXPECT_EQ(seq.digits, 20);
    // The value stops at INT_MAX, while highestText keeps all twenty digits for building the name.
    EXPECT_EQ(seq.highest, INT_MAX);
    EXPECT_EQ(seq.highestText.CStr(), std::string(20, '9'));
    EXPECT_EQ(seq.AlphaFileName(0, "").CStr(), P("big_00000000000000000001.png"));
    // Adding first to this index would overflow an int; the highest file has to come back instead.
    EXPECT_EQ(seq.AlphaFileName(INT_MAX, "").CStr(), P("big_99999999999999999999.png"));
    // The same file read as a trailing number and as an embedded one.
    EXPECT_EQ(AlphaSeq(P("big_00000000000000000001.exr").c_str(), 1, P("big_00000000000000000001.png").c_str()).kind,
              1);
    AlphaSeq embedded(P("img_00000000000000000001_x.exr").c_str(), 2, P("big_00000000000000000001.png").c_str());
    EXPECT_EQ(embedded.kind, 2);
    EXPECT_EQ(embedded.numLen, 20);
}

// An opener of three pictures: grey rows, colour rows whose green is the mask, and one of
// another size.
ImgBuffer* TestPictures(const char* name) {
    const std::string n = name;
    if (n == "grey") {
        ImgBuffer* image = NewMono24(4, 2, nullptr);
        const uint8_t rows[2][4] = {{0, 60, 120, 255}, {1, 2, 3, 4}};
        for (int y = 0; y < 2; ++y) image->WriteGreyRow8(0, y, 4, rows[y]);
        return image;
    }
    if (n == "green") {
        ImgBuffer* image = NewGeneric24(4, 2, nullptr);
        for (int y = 0; y < 2; ++y) {
            uint8_t bgr[12];
            for (int x = 0; x < 4; ++x) {
                bgr[3 * x] = 200;
                // Runs from 0 to 10 x (3 + 4) = 70, while blue and red stay constant, so a mask
                // taken from another channel would show.
                bgr[3 * x + 1] = uint8_t(10 * (x + 4 * y));
                bgr[3 * x + 2] = 100;
            }
            image->WriteRow8(0, y, 4, bgr);
        }
        return image;
    }
    // Does not fit the 4 x 2 frame, so the load has to be refused.
    if (n == "small") return NewMono24(2, 2, nullptr);
    return nullptr;
}

TEST_F(AlphaNamesTest, MasksFromGreyAndFromGreenRows) {
    ImgBuffer* frame = NewGeneric24(4, 2, nullptr);
    EXPECT_FALSE(LoadSeparateAlpha("grey", frame));  // no opener: no image, no mask
    EXPECT_EQ(OpenImageFile("grey"), nullptr);
    SetImageFileOpener(TestPictures);
    struct Case {
        const char* name;
        bool loaded;
        std::vector<uint8_t> mask;
    };
    const Case cases[] = {
        {"grey", true, {0, 60, 120, 255, 1, 2, 3, 4}},
        {"green", true, {0, 10, 20, 30, 40, 50, 60, 70}},
        {"small", false, {}},
        {"none", false, {}},
    };
    for (const Case& c : cases) {
        // Clears the mask left by the case before, so that mode 1 afterwards can only come from
        // this load.
        frame->AllocMask(0);
        EXPECT_EQ(LoadSeparateAlpha(c.name, frame), c.loaded) << c.name;
        if (!c.loaded) {
            EXPECT_NE(frame->MaskMode(), 1) << c.name;
            continue;
        }
        ASSERT_EQ(frame->MaskMode(), 1);
        std::vector<uint8_t> mask(8);
        // Row y lands at 4 * y, which packs the two rows as the expected lists are written.
        for (int y = 0; y < 2; ++y) frame->ReadMaskRow(0, y, 4, mask.data() + 4 * y);
        EXPECT_EQ(mask, c.mask) << c.name;
    }
    frame->Release();
}

TEST(AlphaKinds, FromTheReaderLetter) {
    EXPECT_EQ(AlphaKindForLetter('i'), 1);
    EXPECT_EQ(AlphaKindForLetter('n'), 2);
    EXPECT_EQ(AlphaKindForLetter('b'), 3);
    // A reader without a letter is treated like a disk cache: by frame index.
    EXPECT_EQ(AlphaKindForLetter(0), 3);
    const AlphaSeq empty;
    EXPECT_EQ(empty.kind, 0);
    // -1 marks that no number is known, since 0 could be a real one.
    EXPECT_EQ(empty.first, -1);
    EXPECT_EQ(empty.AlphaFileName(0, "x.0001.png").Length(), 0);
}

}  // namespace
