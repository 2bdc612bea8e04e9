// The angle conventions of stored paths, pinned by hand: a camera's rows are
// Rz(roll) Rx(tilt) Ry(pan) Rx(+90 degrees), so that at zero angles it looks along +Y with +Z
// up; a moving object's are Ry(roll) Rx(tilt) Rz(pan). A pose written through the path setter
// stores these angles, and the entry gives the pose back.
#include <gtest/gtest.h>

#include <cmath>

#include "base/xform34.h"
#include "scene/objectaccess.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"

namespace {

constexpr double kDeg = M_PI / 180.0;
const double kC30 = std::sqrt(3.0) / 2.0;

struct Case {
    const char* name;
    bool camera;
    double rows[3][3];
    double tilt, pan, roll;  // degrees
};

// Rows are the images of the object's own X, Y and Z axes; a camera looks down its -Z.
const Case kCases[] = {
    {"camera at rest: looks along +Y, up +Z", true, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, 0, 0, 0},
    {"camera panned right: looks along +X", true, {{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}}, 0, -90, 0},
    {"camera tilted up", true, {{1, 0, 0}, {0, -0.5, kC30}, {0, -kC30, -0.5}}, 30, 0, 0},
    {"camera looking along +X and up", true, {{0, -1, 0}, {-0.5, 0, kC30}, {-kC30, 0, -0.5}}, 30, -90, 0},
    {"camera rolled: its up is world -X", true, {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}}, 0, 0, 90},
    {"object panned about Z", false, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, 0, 90, 0},
    {"object rolled about Y", false, {{kC30, 0, -0.5}, {0, 1, 0}, {0.5, 0, kC30}}, 0, 0, 30},
    {"object tilted, then panned", false, {{0, 1, 0}, {-kC30, 0, 0.5}, {0.5, 0, kC30}}, 30, 90, 0},
};

Xform34 PoseOf(const Case& c) {
    Xform34 x;
    for (int i = 0; i < 3; ++i) x.SetRow(i, c.rows[i][0], c.rows[i][1], c.rows[i][2]);
    x.SetRow(3, 1.0, -2.0, 3.0);
    return x;
}

void ExpectRows(const Xform34& x, const Case& c, const char* what) {
    for (int i = 0; i < 3; ++i) {
        const Vec3 r = x.GetRow(i);
        EXPECT_NEAR(r.x, c.rows[i][0], 1e-12) << what << ", row " << i;
        EXPECT_NEAR(r.y, c.rows[i][1], 1e-12) << what << ", row " << i;
        EXPECT_NEAR(r.z, c.rows[i][2], 1e-12) << what << ", row " << i;
    }
    const Vec3 t = x.Translation();
    EXPECT_EQ(t.x, 1.0) << what;
    EXPECT_EQ(t.y, -2.0) << what;
    EXPECT_EQ(t.z, 3.0) << what;
}

using PoseAnglesTest = objectscene::ObjectSceneTest;

TEST_F(PoseAnglesTest, StoredAnglesOfHandPosesAndBack) {
    const int cam = NewCamera();
    const int obj = NewObject();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int o = c.camera ? cam : obj;
        ASSERT_EQ(scene.IsCamera(o), c.camera);
        scene.SetXformAt(o, 0, PoseOf(c), 2, 0, -1);

        HexKey e;
        scene.GetRaw(&e, int(sizeof e), tables::kObjects, o, 6, 0);
        EXPECT_NEAR(e.tilt, c.tilt * kDeg, 1e-12);
        EXPECT_NEAR(e.pan, c.pan * kDeg, 1e-12);
        EXPECT_NEAR(e.roll, c.roll * kDeg, 1e-12);
        EXPECT_EQ(e.x, 1.0);
        EXPECT_EQ(e.y, -2.0);
        EXPECT_EQ(e.z, 3.0);

        HexKey hand;
        hand.x = 1.0, hand.y = -2.0, hand.z = 3.0;
        hand.tilt = c.tilt * kDeg, hand.pan = c.pan * kDeg, hand.roll = c.roll * kDeg;
        hand.status = 2;
        ExpectRows(PathEntryToPose(hand, c.camera), c, "from the hand angles");
        Xform34 read;
        EXPECT_EQ(scene.GetXformAt(o, 0, read, nullptr), 2);
        ExpectRows(read, c, "read back");
    }
}

}  // namespace
