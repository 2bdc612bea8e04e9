/*
 * Writes blips, a frame match and a motion estimate into a scene, saves it, loads the file into a
 * second scene and compares the stored records byte for byte. Everything is stored at frame 2 and
 * read back under the same shot and camera numbers, so these have to survive the file too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "scene/blipaccess.h"
#include "scene/motionmodel.h"
#include "scene/nodetree/scene.h"
#include "scenefile/scenefile.h"
#include "tests/support/shotfixture.h"
#include "tests/support/tempfolder.h"
#include "tracking/framematch.h"

namespace {

using RecordsTest = ShotTest;

// The automatic-tracking records keep their sizes and bytes through a scene file.
TEST_F(RecordsTest, BlipFrameMatchAndMotionModelThroughASceneFile) {
    int cam = -1;
    scene->CreateCamera(cam);
    scene->Objects().SetShot(cam, s);
    BlipRec blips[2];
    // This id needs more than 32 bits, so a narrowing anywhere on the way would show in the
    // comparison.
    blips[0].trackerId = 0x123456789A, blips[0].x = 0.25f, blips[0].y = -0.5f, blips[0].next = 4;
    blips[0].kind = 0x4001, blips[0].size = 7, blips[0].merit = 40000, blips[0].object = cam;
    blips[1].kind = 0x2000 | (3 << 5) | 17;
    scene->EnsureBlipList(s, 2);
    scene->SetBlipList(s, 2, blips, 2);
    FrameMatch match;
    match.referenceFrame = 1, match.x0 = -0.9f, match.cells[49][1] = 0.125f;
    scene->SetFrameMatch(s, 2, &match);
    MotionModel model;
    model.SetRotation(0.1, 0.2, 0.3, 0.4, 0.5);
    scene->SetMotionEstimate(cam, 2, model.ToEstimate());

    TempFolder temp{"qv_records"};
    const std::string path = (temp.Path() / "records.qvs").string();
    ASSERT_TRUE(WriteSceneFile(*scene, path.c_str()).has_value());
    // A separate, empty scene, so that whatever is found in it came from the file.
    Scene back;
    ASSERT_EQ(ReadSceneFile(back, path.c_str()), 0);

    // Each length is asserted before its raw read, because the reads below copy a fixed number of
    // bytes into a local record.
    ASSERT_EQ(back.GetLen(tables::kBlips, s, 2, 0), 32);
    ASSERT_EQ(back.Count(tables::kBlips, s, 2), 2);
    for (int i = 0; i < 2; ++i) {
        BlipRec b;
        back.GetRaw(&b, 32, tables::kBlips, s, 2, i);
        EXPECT_EQ(std::memcmp(&b, &blips[i], 32), 0) << i;
    }
    ASSERT_EQ(back.GetLen(tables::kShots, s, 36, 2), 1572);
    FrameMatch m2;
    back.GetRaw(&m2, 1572, tables::kShots, s, 36, 2);
    EXPECT_EQ(std::memcmp(&m2, &match, 1572), 0);
    ASSERT_EQ(back.GetLen(tables::kObjects, cam, 28, 2), 168);
    MotionEstimate e;
    back.GetRaw(e.bytes, 168, tables::kObjects, cam, 28, 2);
    // The estimate is turned back into a model before comparing, so this also covers the
    // ToEstimate and FromEstimate pair, which must lose no bit of the 168 bytes.
    const MotionModel m3 = MotionModel::FromEstimate(e);
    EXPECT_EQ(std::memcmp(&m3, &model, 168), 0);
}

}  // namespace
