// The view state written by name: nothing without an entry, names in order, scratch entries
// numbered over both tag passes, the assistant window docked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/nodetree/nodescratch.h"
#include "scene/quascene.h"
#include "scene/tables.h"
#include "scenefile/viewstate.h"
#include "tests/support/objectscene.h"

namespace {

using objectscene::ObjectSceneTest;

// Stands in for a window's saved state and logs the calls StoreViewState makes on it. Numeric and
// transform setters keep only the name, so tests can check order but not those values; strings
// also keep their value.
struct Recorder final : WindowStateRef {
    bool exists = true;
    std::vector<std::string> names;
    std::vector<std::string> texts;
    std::string bound;
    // Starts at a value the test does not expect, so a later 0 proves SetFloating was called.
    int floating = 99;
    // Setting exists to false makes both this and Bind report failure, as if the entry were
    // absent.
    bool SavePlacement(const char*) override { return exists; }
    bool Bind(const char* undoText, int entry) override {
        if (!exists) return false;
        bound = std::string(undoText) + " " + std::to_string(entry);
        return true;
    }
    void SetInt(const char* n, int) override { names.push_back(n); }
    void SetDouble(const char* n, double) override { names.push_back(n); }
    void SetInt64(const char* n, int64_t) override { names.push_back(n); }
    void SetString(const char* n, const char* v) override {
        names.push_back(n);
        texts.push_back(std::string(n) + "=" + v);
    }
    void SetXform(const char* n, const Xform34&) override { names.push_back(n); }
    void SetFloating(int v) override { floating = v; }
};

TEST_F(ObjectSceneTest, NothingIsWrittenWithoutAMainViewEntry) {
    Recorder main, assistant;
    // Only the main recorder fails; the assistant still exists, so its empty list shows that the
    // main entry gates both.
    main.exists = false;
    StoreViewState(scene, main, assistant);
    EXPECT_TRUE(main.names.empty());
    EXPECT_TRUE(assistant.names.empty());
}

TEST_F(ObjectSceneTest, ViewStateNamesInOrderWithScratchEntries) {
    const int cam = NewCamera();
    scene.AttachScratch(new NodeScratch(0x47630001, 5), tables::kObjects, cam);
    scene.AttachScratch(new NodeScratch(0x68767870, 7), tables::kObjects);
    scene.AttachScratch(new NodeScratch(0x47637a7a, 6), tables::kObjects, cam);
    // This tag matches neither pass, so no entry is expected for it even though it sits on the
    // camera.
    scene.AttachScratch(new NodeScratch(0x12345678, 1), tables::kObjects, cam);
    Recorder main, assistant;
    StoreViewState(scene, main, assistant);
    // Stops the test before the fixed indexes below, the highest being 59, could run past the end.
    ASSERT_GE(main.names.size(), 60u);
    EXPECT_EQ(main.names[0], "float_panel");
    EXPECT_EQ(main.names[3], "view_flags");
    EXPECT_EQ(main.names[12], "current_view_name");
    EXPECT_EQ(main.names[55], "grid_handles");
    const std::string c = std::to_string(cam);
    // Within a node the entries come in chain order (the newest first).
    const std::vector<std::string> scratch(main.texts.begin() + 1, main.texts.end());
    EXPECT_EQ(scratch,
              (std::vector<std::string>{"scratch0=3," + c + ",-1,-1,47637a7a,6",
                                        "scratch1=3," + c + ",-1,-1,47630001,5", "scratch2=3,-1,-1,-1,68767870,7"}));
    EXPECT_EQ(main.names[59], "g.spn_size");
    EXPECT_EQ(main.names.back(), "g.lidar_colormode");
    EXPECT_EQ(assistant.bound, "save vennora 40526");
    EXPECT_EQ(assistant.floating, 0);
    EXPECT_EQ(assistant.names, (std::vector<std::string>{"windowstate"}));
}

TEST_F(ObjectSceneTest, ViewFlagsSetAndClearOnlyTheirBits) {
    scene.optionFlags = 0x2800;
    scene.SetViewFlags(0x800, 0);
    // 0x2800 is 0x2000 plus 0x800, so clearing 0x800 must leave 0x2000 untouched.
    EXPECT_EQ(scene.optionFlags, 0x2000);
    scene.SetViewFlags(0x100, 1);
    EXPECT_TRUE(scene.TestFlags(0x100));
    scene.SetTaffyFlags(0x100, 1);
    EXPECT_TRUE(scene.UseTrackerAttr39());
}

}  // namespace
