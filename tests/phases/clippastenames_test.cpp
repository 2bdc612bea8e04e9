// The names a paste gives: each new node the scene's next numbered name ("Phase" and one more
// than the number of the last node named so, case counting), then its copied name when no node
// has that name yet (case not counting), the nodes pasted before it included.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "phases/phaseclipboard.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

struct ClipPasteNamesTest : trackerscene::TrackerSceneTest {
    std::string Name(int row) {
        StrBuf s;
        GetPhaseName(scene, row, s);
        return s.CStr();
    }
};

TEST_F(ClipPasteNamesTest, NumberedThenCopiedNames) {
    for (int k = 0; k < 3; ++k) NewPhaseNode(scene, 5);
    SetPhaseName(scene, 1, "phase9");  // not numbered: the prefix's case differs
    SetPhaseName(scene, 2, "Other");
    const std::string path = (dir / "names.xml").string();
    std::ofstream(path) << "<PhaseClipboard>\n"
                           "  <Phase kind=\"5\" name=\"Phase1\"/>\n"
                           "  <Phase kind=\"5\" name=\"phase2\"/>\n"
                           "  <Phase kind=\"5\" name=\"PHASE9\"/>\n"
                           "  <Phase kind=\"5\" name=\"Mine\"/>\n"
                           "  <Phase kind=\"99\" name=\"NoKind\"/>\n"
                           "  <Phase kind=\"5\" name=\"Phase40\"/>\n"
                           "  <Phase kind=\"5\" name=\"Phase5\"/>\n"
                           "  <Phase kind=\"5\"/>\n"
                           "  <Connections/>\n"
                           "</PhaseClipboard>\n";
    const double at[2] = {0.0, 0.0};
    ASSERT_TRUE(PhaseClipPaste(scene, path.c_str(), at));
    // Phase41 was given to the node that took Phase5, and is free again.
    const std::vector<std::string> want = {"Phase1", "phase9", "Other",   "Phase2", "Phase3",
                                           "Phase4", "Mine",   "Phase40", "Phase5", "Phase6"};
    ASSERT_EQ(PhaseNodeCount(scene), int(want.size()));
    for (int r = 0; r < int(want.size()); ++r) EXPECT_EQ(Name(r), want[size_t(r)]) << "row " << r;

    // A second paste continues from the last numbered node.
    ASSERT_TRUE(PhaseClipPaste(scene, path.c_str(), at));
    EXPECT_EQ(Name(int(want.size())), "Phase7");
    EXPECT_EQ(Name(PhaseNodeCount(scene) - 1), "Phase13");
}

}  // namespace
