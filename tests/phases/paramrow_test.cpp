#include "phases/paramrow.h"

#include <gtest/gtest.h>

namespace {

TEST(FindParamRowByLabel, FirstExactMatchOrRowZero) {
    PhaseParamDesc rows[4];
    rows[0].label = "Object";
    rows[1].label = "Y Position";
    rows[2].label = "Z Position";
    rows[3].label = "Y Position";
    const struct {
        const char* label;
        int count;
        int expect;
    } cases[] = {
        {"Z Position", 4, 2},  {"Y Position", 4, 1},  // the first of two
        {"y position", 4, 0},                         // case counts
        {"Y Positio", 4, 0},                          // a prefix is no match
        {"Y Position ", 4, 0},                        // nor a longer text
        {"Z Position", 2, 0},                         // only the first count rows
        {"Z Position", 0, 0},  {"Z Position", -1, 0}, {"Object", 4, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindParamRowByLabel(c.label, rows, c.count), c.expect) << c.label << " " << c.count;
}

}  // namespace
