// Helper points: first free names, unique duplicate names, locking and deletion.
#include <gtest/gtest.h>

#include <string>

#include "scene/uniquenames.h"
#include "settings/uicolor.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

// Returns the name as a std::string, so checks compare its text and not the address of a local
// buffer.
std::string HelperName(QuaScene& sc, int i) {
    StrBuf s;
    sc.GetHelperName(s, i);
    return s.CStr();
}

// The base is what stands before the last underscore when nothing but digits, or nothing at all,
// follows it. So a_b_12 gives a_b, Helper01 stays whole, and _7 leaves an empty base.
TEST(UniqueNames, DuplicateBaseNames) {
    const struct {
        const char *in, *base;
    } cases[] = {
        {"Helper01_3", "Helper01"}, {"Corner_", "Corner"},
        {"Helper01", "Helper01"},   {"_7", ""},
        {"a_b_12", "a_b"},          {"", ""},
    };
    for (const auto& c : cases) {
        StrBuf out;
        DuplicateBaseName(out, c.in);
        EXPECT_STREQ(out.CStr(), c.base) << c.in;
    }
}

TEST_F(ObjectSceneTest, HelpersTakeTheFirstFreeNumber) {
    const int a = scene.AddHelper(), b = scene.AddHelper(), c = scene.AddHelper();
    EXPECT_EQ(HelperName(scene, b), "Helper02");
    // Deleting row 1 moves Helper03 down into it and frees number 2, which the next helper takes
    // even though 3 is in use.
    scene.DeleteHelper(b);
    EXPECT_EQ(scene.GetHelperCount(), 2);
    EXPECT_EQ(HelperName(scene, 1), "Helper03");
    EXPECT_EQ(HelperName(scene, scene.AddHelper()), "Helper02");
    (void)a, (void)c;
    // Filling up to 99 helpers uses every two-digit number, so the next name widens to three
    // digits.
    for (int i = scene.GetHelperCount(); i < 99; ++i) scene.AddHelper();
    EXPECT_EQ(HelperName(scene, scene.AddHelper()), "Helper100");
    EXPECT_EQ(scene.GetHelperColor(0), UIColor(16));
    EXPECT_EQ(scene.GetHelperShown(0), 1);
    EXPECT_EQ(scene.GetHelperExport(0), 1);
    EXPECT_NE(scene.GetHelperId(0), scene.GetHelperId(1));
}

TEST_F(ObjectSceneTest, DuplicatesAndLockedHelpers) {
    const int h = scene.AddHelper();
    scene.SetHelperName(h, "Corner_2");
    const int one = scene.AddHelper();
    scene.SetHelperName(one, "Corner_1");
    const double p[3] = {1, 2, 3};
    scene.SetHelperPosition(h, p);
    // The base is Corner. Number 1 belongs to the other helper and 2 to the source itself, so the
    // copy gets 3.
    const int d = scene.DuplicateHelper(h);
    EXPECT_EQ(HelperName(scene, d), "Corner_3");
    double q[3];
    scene.GetHelperPosition(d, q);
    EXPECT_EQ(q[2], 3.0);
    EXPECT_NE(scene.GetHelperId(d), scene.GetHelperId(h));
    // These renames free all the numbered Corner names, so a copy of plain Corner starts at 1
    // again.
    scene.SetHelperName(one, "Corner");
    scene.SetHelperName(d, "Other");
    scene.SetHelperName(h, "Other2");
    EXPECT_EQ(HelperName(scene, scene.DuplicateHelper(one)), "Corner_1");

    scene.SetHelperLocked(h, 1);
    // A refused move must also record no edit, so the pending count is checked besides the
    // position.
    const int before = Pending();
    const double r[3] = {9, 9, 9};
    scene.SetHelperPosition(h, r);
    EXPECT_EQ(Pending(), before);
    scene.GetHelperPosition(h, q);
    EXPECT_EQ(q[0], 1.0);
}

}  // namespace
