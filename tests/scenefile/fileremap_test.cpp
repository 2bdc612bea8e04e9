// File remapping after a load: placeholder shots re-anchored to the scene's folder, the usage
// record, and the two path rebasing functions over Windows-style paths.
#include <gtest/gtest.h>

#include <string>

#include "scenefile/fileremap.h"
#include "scenefile/projectfiles.h"
#include "settings/analytics.h"
#include "tests/support/projectfixture.h"

namespace {

using projectfixture::FileText;
using projectfixture::ProjectTest;

// Tests how file paths are moved after a scene is loaded. RemapSceneFiles works on the
// application's shots and its scene file name, and leaves a usage record when analytics are open.
// The two rebasing functions work on strings alone: one looks for the anchor's folder name inside
// the reference, the other swaps the part in which an old and a new path differ. Both report by
// their return value whether the path could be rebased.
TEST_F(ProjectTest, PlaceholderShotsMoveToTheScenesFolder) {
    int second = -1;
    app->CreateShot(second);
    app->SetImageFileName(0, "C:\\old\\place\\empty_shot_0001.png");
    app->SetImageFileName(second, "C:\\old\\place\\Empty_shot_0002.png");
    // Never saved: nothing moves.
    EXPECT_EQ(RemapSceneFiles(*app), 1);
    StrBuf name;
    app->GetImageFileName(name, 0);
    EXPECT_STREQ(name.CStr(), "C:\\old\\place\\empty_shot_0001.png");

    StrBuf scene;
    scene.AssignC("D:\\jobs\\x.qvs");
    app->SetFileName(scene);
    // Analytics must be open during the remap for the record to be written, and it is shut down
    // before the file is read below.
    Analytics::Open(dir);
    EXPECT_EQ(RemapSceneFiles(*app), 1);
    Analytics::Shutdown();
    app->GetImageFileName(name, 0);
    EXPECT_STREQ(name.CStr(), "D:\\jobs\\empty_shot_0001.png");
    app->GetImageFileName(name, second);
    EXPECT_STREQ(name.CStr(), "C:\\old\\place\\Empty_shot_0002.png") << "the prefix is compared with case";

    const std::string records = FileText(dir / "analytics.txt");
    const size_t at = records.find("RemapFiles");
    ASSERT_NE(at, std::string::npos) << records;
    const std::string rest = records.substr(at);
    const size_t updated = rest.find("Updated: 0"), bad = rest.find("Bad: 0"), batch = rest.find("Batch: no"),
                 cancelled = rest.find("Cancelled: no");
    ASSERT_NE(cancelled, std::string::npos) << rest;
    // A field that is not found gives npos, the largest size_t, so a missing one breaks this chain
    // as well as a wrong order does.
    EXPECT_TRUE(updated < bad && bad < batch && batch < cancelled) << rest;
}

TEST(FileRemap, RebaseByFolder) {
    struct Case {
        const char* reference;
        const char* anchor;
        const char* result;  // null: no match
    };
    // In the first case the anchor's folder is "scenes". It is found in the reference, and what
    // follows it there, img\b.jpg, is appended to the anchor's own folder.
    const Case cases[] = {
        {"D:\\old\\proj\\scenes\\img\\b.jpg", "E:\\proj\\scenes\\a.qvs", "E:\\proj\\scenes\\img\\b.jpg"},
        {"/mnt/old/scenes/img/b.jpg", "/home/u/scenes/a.qvs", "/home/u/scenes/img/b.jpg"},
        {"D:\\old\\other\\img\\b.jpg", "E:\\proj\\scenes\\a.qvs", nullptr},
        // A folder name is matched only whole, from a separator.
        {"D:\\old\\myscenes\\b.jpg", "E:\\proj\\scenes\\a.qvs", nullptr},
        {"D:\\scenes\\b.jpg", "a.qvs", nullptr},
    };
    for (const Case& c : cases) {
        StrBuf out;
        // The preset text shows that a failed call leaves the output alone.
        out.AssignC("unchanged");
        const bool ok = RebasePathByFolder(c.reference, c.anchor, out);
        EXPECT_EQ(ok, c.result != nullptr) << c.reference;
        EXPECT_STREQ(out.CStr(), c.result ? c.result : "unchanged") << c.reference;
    }
}

TEST(FileRemap, RebaseByCommonPrefix) {
    struct Case {
        const char* oldBase;
        const char* newBase;
        const char* reference;
        const char* result;  // null: fails
    };
    const Case cases[] = {
        {"C:\\proj\\shots\\a", "C:\\proj\\plates\\b", "X:\\copy\\shots\\a", "X:\\copy\\plates\\b"},
        {"C:\\Proj\\shots\\a", "c:\\proj\\plates\\b", "X:\\copy\\SHOTS\\A", "X:\\copy\\plates\\b"},
        // Different drives share no separator.
        {"C:\\proj\\a", "D:\\proj\\a", "X:\\proj\\a", nullptr},
        // The reference must end with the old base's part and be longer.
        {"C:\\proj\\shots\\a", "C:\\proj\\plates\\b", "X:\\copy\\other\\a", nullptr},
        {"C:\\proj\\shots\\a", "C:\\proj\\plates\\b", "shots\\a", nullptr},
        // Nothing after the common folder.
        {"C:\\proj\\", "C:\\proj\\plates", "X:\\proj\\", nullptr},
    };
    for (const Case& c : cases) {
        StrBuf out;
        const bool ok = RebasePathByCommonPrefix(c.oldBase, c.newBase, c.reference, out);
        EXPECT_EQ(ok, c.result != nullptr) << c.reference;
        // The output is compared only on success; unlike the test above, this one sets no rule for
        // it after a failure.
        if (c.result) {
            EXPECT_STREQ(out.CStr(), c.result) << c.reference;
        }
    }
}

}  // namespace
