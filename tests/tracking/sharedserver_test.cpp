// Blip finding and linking through the task server the core starts, without a server argument:
// a frame's worker converts its frame in bands, a job started from inside the frames' job.
#include <gtest/gtest.h>

#include <string>

#include "base/parallel/parallelserver.h"
#include "tests/support/startedcore.h"
#include "tests/tracking/blipfindfixture.h"
#include "tracking/blipfind.h"
#include "tracking/bliplink.h"

namespace {

struct SharedServerBlipTest : blipfindfixture::BlipFindTest {
    // Blips, frame matches and frame motion of all twelve frames after finding and linking
    // afresh through server (the process's when null).
    std::string FindAndLink(ParallelServer* server) {
        scene->SuspendUndo();
        for (int f = 0; f <= 11; ++f) scene->ClearBlips(s, f);
        scene->ResumeUndo();
        EXPECT_EQ(FindBlips(*scene, s, 0, 11, server), 1);
        EXPECT_EQ(LinkBlips(*scene, s, 0, 11, server), 1);
        std::string bytes = Results(11);
        for (int f = 0; f <= 11; ++f) {
            double motion[2] = {0, 0};
            scene->GetFramePoint(s, f, motion);
            bytes.append(reinterpret_cast<const char*>(motion), sizeof motion);
        }
        return bytes;
    }
};

TEST_F(SharedServerBlipTest, CoreServerGivesTheSerialAndThePrivateServersBytes) {
    for (int workers : {1, 3}) {
        std::string serial;
        InStartedCore(
            workers, [&] { serial = FindAndLink(nullptr); },
            [&] {
                ASSERT_GT(serial.size(), 12 * 300 * sizeof(BlipRec));
                EXPECT_EQ(FindAndLink(nullptr), serial);
                // Servers are never stopped; this one lives until the child ends.
                EXPECT_EQ(FindAndLink(new ParallelServer(workers)), serial);
            });
    }
}

}  // namespace
