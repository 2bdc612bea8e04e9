#pragma once
// Parameter tables compared field by field: each row as "control attribute key|label|range|
// default|help", the other columns checked against what the row's control implies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/phase.h"

namespace descgolden {

inline std::string Describe(const PhaseParamDesc& d) {
    return std::to_string(d.control) + " " + std::to_string(d.attribute) + " " + d.key + "|" + d.label + "|" + d.range +
           "|" + d.dflt + "|" + d.help;
}

// A golden row changed for an axis variant: attribute, key and range of the row with the label.
inline void Patch(std::vector<std::string>& rows, const std::string& label, int attribute, const char* key,
                  const char* range = nullptr) {
    for (std::string& r : rows) {
        const size_t bar = r.find('|');
        const size_t bar2 = r.find('|', bar + 1);
        if (r.substr(bar + 1, bar2 - bar - 1) != label) continue;
        const size_t space = r.find(' ');
        const size_t bar3 = r.find('|', bar2 + 1);
        const std::string control = r.substr(0, space);
        r = control + " " + std::to_string(attribute) + " " + key + "|" + label + "|" +
            (range ? std::string(range) : r.substr(bar2 + 1, bar3 - bar2 - 1)) + r.substr(bar3);
        return;
    }
    ADD_FAILURE() << "no row " << label;
}

inline void ExpectTable(Phase& p, int variant, const std::vector<std::string>& golden, const char* group) {
    const PhaseParamDesc* rows = nullptr;
    const int n = p.GetParamTable(rows, variant);
    ASSERT_EQ(n, int(golden.size())) << group << " variant " << variant;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(Describe(rows[i]), golden[i]) << group << " variant " << variant << " row " << i;
        EXPECT_STREQ(rows[i].group, group);
        EXPECT_EQ(rows[i].flags, 0);
        EXPECT_EQ(rows[i].subIndex, -1);
        const bool button = rows[i].control == 10;
        EXPECT_EQ(rows[i].table, button ? -1 : 14) << i;
        EXPECT_EQ(rows[i].row, button ? -1 : -2) << i;
    }
}

}  // namespace descgolden
