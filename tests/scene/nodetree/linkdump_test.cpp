// The text dump of the link records: each field under its own label, whatever order the
// record stores them in.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "scene/nodetree/noderecords.h"
#include "scene/nodetree/nodetab.h"
#include "tests/support/qvsbytes.h"
#include "tests/support/tempfolder.h"

namespace {

TEST(LinkDump, EveryFieldUnderItsLabel) {
    // Distinct values in every field: a swap of any two shows.
    qvsbytes::Builder b;
    b.I32(2);
    b.I32(DT_TRILINK).I32(32).I32(11).I32(3).I32(4).I32(5).I32(6).F32(0.5f).F32(0.25f).F32(0.125f);
    b.I32(DT_MTLINK).I32(12).I32(7).I32(8).I32(9);
    qvsbytes::MemReader reader(b.bytes);
    NodeTab root;
    ASSERT_TRUE(root.Read(reader));
    const TempFolder temp("linkdump");
    const std::string path = (temp / "dump.txt").string();
    ASSERT_TRUE(DumpSceneText(&root, path.c_str()));
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    // The triple link stores the tracker before the shot.
    EXPECT_EQ(text.str(),
              "NODE TABLE:\n"
              "0\tTripleLink sh=3 tk=11 v=4/5/6 abc 0.500000/0.250000/0.125000\n"
              "1\tVertexTrackerLink sh=7 v=8 tk=9\n");
}

}  // namespace
