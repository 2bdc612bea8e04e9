// Every kind's panel rows and its stored parameters agree: each parameter a new node holds has
// a row in one of the kind's tables, and no row names a parameter the node does not hold.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "phases/kinddesc.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "tests/support/objectscene.h"

namespace {

using KindLayoutTest = objectscene::ObjectSceneTest;

// The parameters kept without a row: the moving-object match's target tracker (set by its
// buttons), the transform's unused first slot and the view-shift spare text.
const std::map<int, std::set<int>> kUnshown = {{28, {3}}, {50, {0}}, {51, {5}}};

TEST_F(KindLayoutTest, EveryStoredParameterHasARowAndNoRowPointsPastThem) {
    int kinds = 0;
    for (int kind = 1; kind < PhaseKindLimit(); ++kind) {
        const int row = NewPhaseNode(scene, kind);
        if (row < 0) continue;
        ++kinds;
        std::unique_ptr<Phase> p = MakePhaseForNode(scene, row);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->GetKind(), kind);
        std::set<int> shown;
        const auto add = [&](const PhaseParamDesc& d) {
            if (d.attribute >= P(0)) shown.insert(d.attribute - P(0));
        };
        for (int variant = 0; variant < 3; ++variant) {
            const PhaseParamDesc* rows = nullptr;
            const int n = p->GetParamTable(rows, variant);
            for (int i = 0; i < n; ++i) add(rows[i]);
        }
        const int count = p->ParamCount();
        for (int i = 0; i < count; ++i) {
            PhaseParamDesc d;
            if (p->GetParamDesc(i, d, 0)) add(d);
        }
        std::set<int> want;
        for (int i = 0; i < count; ++i) want.insert(i);
        if (auto it = kUnshown.find(kind); it != kUnshown.end())
            for (int i : it->second) want.erase(i);
        EXPECT_EQ(shown, want) << "kind " << kind;
    }
    EXPECT_EQ(kinds, 52);
}

}  // namespace
