// The byte-order probe of a scene file at its limit: a root of 65,536 rows or more in the
// machine's order is taken as a big-endian file.
#include <gtest/gtest.h>

#include <filesystem>

#include "scene/nodetree/scene.h"
#include "scenefile/scenefile.h"
#include "tests/support/qvsbytes.h"

namespace {

class ReadProbeTest : public qvsbytes::LoggedTest {};

TEST_F(ReadProbeTest, SixtyFiveThousandFiveHundredThirtySixRowsReadBigEndian) {
    const struct {
        int32_t probe;  // the first word, little-endian
        int emptyRows;  // null rows after it
        int result;
        int rows;  // of the root read, when result is 0
    } cases[] = {
        // One below the limit: native, all rows read.
        {65535, 65535, 0, 65535},
        // The limit: big-endian, 0x00010000 read swapped is a root of 256 rows.
        {65536, 256, 0, 256},
        // One above: big-endian, 0x01000100 rows, far more than the file holds.
        {65537, 65537, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe);
        qvsbytes::Builder b;
        b.I32(c.probe);
        b.Zeros(4 * size_t(c.emptyRows));
        const std::filesystem::path path = dir / "probe.qvs";
        qvsbytes::WriteGzip(path, b.bytes);
        Scene scene;
        ASSERT_EQ(ReadSceneFile(scene, path.c_str()), c.result);
        if (c.result == 0) {
            EXPECT_EQ(scene.root->rows, c.rows);
        }
    }
}

}  // namespace
