// A save stamps the scene record for the file and takes the stamps back afterwards; taking them
// back is a change of the stored data like any other, so whatever was read during the write is
// stale after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>

#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/projectfiles.h"
#include "tests/support/projectfixture.h"

namespace {

struct RevisionHooks : projectfixture::RecordingHooks {
    std::expected<void, std::string> WriteScene(Scene& scene, const char* path) override {
        during = scene.Revision();
        return RecordingHooks::WriteScene(scene, path);
    }
    uint64_t during = 0;
};

struct SaveRevisionTest : projectfixture::ProjectTest {};

TEST_F(SaveRevisionTest, TakingTheStampsBackRaisesTheRevision) {
    // Without units of its own pending the save cancels its stamps; with some it takes back
    // only its own, one by one.
    for (const bool pendingBefore : {false, true}) {
        RevisionHooks revision;
        app->projectHooks = &revision;
        StrBuf name;
        name.AssignC(Path("scene.qvs").c_str());
        app->SetFileName(name);
        app->Accept("Before");
        if (pendingBefore) app->SetS("pending", tables::kSceneRecord, 9);
        ASSERT_EQ(SaveProject(*app, 0), 1);
        EXPECT_GT(revision.during, 0u);
        EXPECT_GT(app->Revision(), revision.during) << (pendingBefore ? "with" : "without") << " units pending";
        app->projectHooks = &hooks;
    }
}

}  // namespace
