// The reset of a shot's blip-detection settings by group: bit 0 the blip classes' sizes,
// densities, match and margin values, bit 1 the feature detector's values; the thresholds
// are never reset.
#include <gtest/gtest.h>

#include <set>

#include "scene/tables.h"
#include "tests/support/shotfixture.h"

namespace {

constexpr int kBlipSettings = 11;  // shot attribute: the numbered blip-detection settings

// Element, whether it is an int, and its default.
struct Setting {
    int element;
    bool isInt;
    double value;
};
constexpr Setting kDefaults[] = {
    {0, true, 7},
    {1, true, 7},
    {4, false, 1.0 / 36},
    {5, false, 1.0 / 36},
    {6, false, 1.0 / 360},
    {7, false, 1.0 / 360},
    {8, false, 0.001},
    {9, false, 0.002},
    {10, true, 7},
    {11, false, 800.0 / 32767},
    {12, false, 0.2},
    {13, true, 12},
    {14, true, 18},
    {15, true, 4},
    {16, true, 3},
    {17, true, 10},
    {18, false, 33.75},
    {19, false, 45},
    {20, false, 8000.0 / 32767},
};

TEST_F(ShotTest, BlipSettingsResetByGroup) {
    QuaI& q = *scene;
    const std::set<int> classes{0, 1, 4, 5, 6, 7, 8, 9}, detector{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    const struct {
        int mask;
        bool classes, detector;
    } cases[] = {{1, true, false},  {2, false, true},    {3, true, true},
                 {0, false, false}, {0xFD, true, false}, {0xFE, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        // Every element away from its default, thresholds included.
        for (int e = 0; e <= 20; ++e) q.SetD(900 + e, tables::kShots, s, kBlipSettings, e);
        for (const Setting& d : kDefaults)
            if (d.isInt) q.SetI(900 + d.element, tables::kShots, s, kBlipSettings, d.element);
        q.ResetBlipSettings(s, c.mask);
        for (const Setting& d : kDefaults) {
            const bool reset = classes.count(d.element) ? c.classes : c.detector;
            const double got = d.isInt ? q.GetI(tables::kShots, s, kBlipSettings, d.element)
                                       : q.GetD(tables::kShots, s, kBlipSettings, d.element);
            EXPECT_EQ(got, reset ? d.value : 900 + d.element) << "element " << d.element;
        }
        EXPECT_EQ(q.GetD(tables::kShots, s, kBlipSettings, 2), 902.0);
        EXPECT_EQ(q.GetD(tables::kShots, s, kBlipSettings, 3), 903.0);
    }
}

}  // namespace
