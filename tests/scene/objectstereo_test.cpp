/*
 * Checks when two shots count as a stereo pair and which camera each stereo query then names. The
 * fixture gives two cameras their own shots and marks those with roles 1 and 2; the tests change a
 * frame range, a role or the rig mode and ask again. The role decides which camera is primary, not
 * the one the query starts from. A moving object gets its partner from an attribute of its own
 * instead.
 */
#include <gtest/gtest.h>

#include "scene/quascene.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

// Two cameras whose shots 0 and 1 form a pair (roles 1 and 2, equal frame ranges).
struct ObjectStereoTest : ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        left = NewCamera();
        right = NewCamera();
        scene.SuspendUndo();
        scene.SetI(1, tables::kShots, scene.GetShot(left), 69);
        scene.SetI(2, tables::kShots, scene.GetShot(right), 69);
        scene.ResumeUndo();
    }
    int left = -1, right = -1;
};

TEST_F(ObjectStereoTest, CamerasOfAMatchedPairArePartners) {
    // Starts at a row that is not the answer, to show that the output argument is written as well
    // as the result returned.
    int partner = 7;
    EXPECT_EQ(scene.GetStereoPartner(partner, left), right);
    EXPECT_EQ(partner, right);
    EXPECT_EQ(scene.GetStereoPartner(partner, right), left);
    EXPECT_TRUE(scene.HasStereoPartner(left));

    int out = -1;
    for (int cam : {left, right}) {
        EXPECT_EQ(scene.GetStereoPrimary(out, cam), left) << cam;
        EXPECT_EQ(scene.GetStereoSecondary(out, cam), right) << cam;
    }
}

TEST_F(ObjectStereoTest, UnmatchedOrUnpairedShotsHaveNoPartner) {
    scene.SetEndFrame(scene.GetShot(right), 20);  // frame ranges differ
    int partner = 7, out = 7;
    EXPECT_EQ(scene.GetStereoPartner(partner, left), -1);
    EXPECT_FALSE(scene.HasStereoPartner(right));
    EXPECT_EQ(scene.GetStereoPrimary(out, left), -1);
    int obj = left;
    EXPECT_EQ(scene.GetStereoRigObject(out, obj), -1);
    // When no pair exists, the in-out argument must keep the object it came with.
    EXPECT_EQ(obj, left);

    // Makes the ranges equal again, so that the missing role 2 is the only reason left for having
    // no partner.
    scene.SetEndFrame(scene.GetShot(right), scene.GetEndFrame(scene.GetShot(left)));
    scene.SetI(0, tables::kShots, scene.GetShot(right), 69);  // no second shot
    EXPECT_FALSE(scene.HasStereoPartner(left));
}

TEST_F(ObjectStereoTest, AMovingObjectsPartnerIsItsAttribute) {
    const int obj = NewObject();
    int camera = obj;
    scene.GetCamera(camera);
    ASSERT_NE(camera, obj);
    ASSERT_EQ(scene.GetShot(obj), scene.GetShot(camera));
    // The test has no row 41: the attribute is handed back unchecked.
    scene.SetI(41, tables::kObjects, obj, objectattr::kPartner);
    int partner = -1;
    EXPECT_EQ(scene.GetStereoPartner(partner, obj), 41);
}

// The rig is solved from the first shot unless its rig mode is 1 or 3.
TEST_F(ObjectStereoTest, TheRigObjectFollowsTheFirstShotsRigMode) {
    const struct {
        int mode;
        int expected;  // 0 left, 1 right
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}};
    for (const auto& c : cases) {
        scene.SetI(c.mode, tables::kShots, scene.GetShot(left), 83);
        const int want = c.expected ? right : left;
        for (int start : {left, right}) {
            // The argument obj is replaced by the rig camera, so it is set anew for each start;
            // the answer must not depend on which of the pair was asked.
            int obj = start, out = -1;
            EXPECT_EQ(scene.GetStereoRigObject(out, obj), want) << c.mode << " " << start;
            EXPECT_EQ(obj, want);
        }
    }
}

}  // namespace
