// The parameter tables as data: the rows' builder arithmetic, which coefficient each
// parameter holds, the lookups and their fallbacks, and the one-time building under
// concurrent first calls. What the host sees of the rows is the golden of describe_test.

#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lens/lenskind.h"
#include "plugin/coefparams.h"
#include "plugin/ofxadapter.h"
#include "plugin/paramtable.h"

namespace {

using Range = std::optional<std::pair<double, double>>;

// DisplayAround(c, d) gives c - d to c + d, cut to the row's minimum and maximum. For c = 1, d =
// 1.5 and a row of 0 to 2, -0.5 to 2.5 becomes 0 to 2. Without such a step the hard range is used,
// and a range whose ends are equal or reversed yields none.
TEST(ParamsRowsTest, DisplayRangesFollowTheRowsRange) {
    struct Case {
        const char* what;
        ParamSpec row;
        // An empty optional means the row gets no display range. It equals only another empty one,
        // so a range returned in such a case fails the comparison.
        Range expected;
    };
    const Case cases[] = {
        {"around 1 cut at 0.1", MakeDoubleSpec("a", "A", 1, 0.1, 10).DisplayAround(1, 1), Range{{0.1, 2}}},
        {"around 0 inside", MakeDoubleSpec("a", "A", 0, -25, 25).DisplayAround(0, 1), Range{{-1, 1}}},
        {"around 1 cut at 2", MakeDoubleSpec("a", "A", 1, 0, 2).DisplayAround(1, 1.5), Range{{0, 2}}},
        {"no explicit range: the hard range", MakeDoubleSpec("a", "A", 1, 0, 2), Range{{0, 2}}},
        {"empty hard range: none", MakeDoubleSpec("a", "A", 1, 3, 3), std::nullopt},
        {"explicit, reversed: none", MakeDoubleSpec("a", "A", 1, 0, 9).WithDisplayRange(5, 4), std::nullopt},
        // The range as it stands at the step: a later range change does not move it.
        {"taken at the step",
         [] {
             // 1 ± 5 is -4 to 6, cut to 0 to 6 while the maximum is still 10. Lowering the maximum
             // to 3 afterwards must leave the stored 6 alone, even though it now lies beyond the
             // hard range.
             ParamSpec r = MakeDoubleSpec("a", "A", 1, 0, 10).DisplayAround(1, 5);
             r.maximum = 3;
             return r;
         }(),
         Range{{0, 6}}},
        {"integer", MakeIntSpec("shot", "Shot"), Range{{1, 9999}}},
        {"integer 2-D", MakeInt2DSpec("size", "Size"), Range{{0, 65536}}},
    };
    for (const Case& c : cases) EXPECT_EQ(OfxAdapter::EffectiveDisplayRange(c.row), c.expected) << c.what;
}

TEST(ParamsRowsTest, ConstructorsFixTheirValuesAndStepsCopy) {
    const ParamSpec i = MakeIntSpec("n", "N");
    EXPECT_EQ(i.kind, ParamKind::Int);
    EXPECT_EQ(i.defaultValue, 1);
    const ParamSpec i2 = MakeInt2DSpec("s", "S");
    EXPECT_EQ(i2.kind, ParamKind::Int2D);
    EXPECT_EQ(i2.defaultValue, 0);
    EXPECT_EQ(i2.defaultY, 0);
    // Every kind keeps its default in the same numeric field: a boolean as 0 or 1, a choice as the
    // index of its option.
    EXPECT_EQ(MakeBooleanSpec("b", "B", true).defaultValue, 1.0);
    const ParamSpec choice = MakeChoiceSpec("c", "C", {{"k0", "Zero"}, {"k1", "One"}}, 1);
    EXPECT_EQ(choice.options.size(), 2u);
    EXPECT_EQ(choice.defaultValue, 1);

    const ParamSpec base = MakeDoubleSpec("d", "D", 0.5, 0, 1);
    const ParamSpec built = base.WithHint("h").InGroup("g").WithDigits(3).WithIncrement(0.01).NotAnimated().Closed();
    // The steps return changed copies, so a shared base row can be built on repeatedly. A step
    // that altered its own object would show here.
    EXPECT_EQ(base.hint, "");
    EXPECT_TRUE(base.animates);
    EXPECT_EQ(built.hint, "h");
    EXPECT_EQ(built.group, "g");
    EXPECT_EQ(built.digits, 3);
    EXPECT_EQ(built.increment, 0.01);
    EXPECT_FALSE(built.animates);
    EXPECT_FALSE(built.open);
    // Reset runs on a copy that has a name, is closed and does not animate, so each of those
    // fields has to change back for the check below to pass.
    ParamSpec reset = built;
    reset.Reset();
    EXPECT_EQ(reset.kind, ParamKind::Double);
    EXPECT_TRUE(reset.name.empty() && reset.animates && reset.open && !reset.hasDisplayRange);
}

// Each coefficient row must feed the coefficient its label names; the ids never reach the
// host, so this is where a swapped id would show.
TEST(CoefficientParamsTest, EveryRowHoldsTheCoefficientItsLabelNames) {
    const auto names = CoefficientIdTable();
    // Ids run from 0 to 46. The assertion stops the test here, because the lines below index the
    // table by id.
    ASSERT_EQ(names.size(), 47u);
    // The names no label below spells out (the centre has no row at all).
    const std::pair<int, const char*> unlabelled[] = {
        {0, "Quadratic"}, {1, "Cubic"},   {2, "Quartic"}, {3, "Eccentricity"}, {4, "VScale"},
        {13, "Scale"},    {14, "AngFac"}, {45, "HCTR"},   {46, "VCTR"},
    };
    for (const auto& [id, name] : unlabelled) EXPECT_STREQ(names[size_t(id)], name) << id;
    // Rows whose label does not end in the coefficient's name.
    const std::pair<const char*, int> named[] = {
        {"classicQuadratic", 0}, {"classicCubic", 1}, {"classicQuartic", 2}, {"classicEccentricity", 3},
        {"classicVScale", 4},    {"modC2", 0},        {"modC3", 1},          {"modC4", 2},
        {"modEccentricity", 3},  {"modVScale", 4},    {"fishScale", 13},     {"fishAngleFactor", 14},
    };
    // Kept across all groups, so a parameter name may occur only once in the whole set, not just
    // once within its group.
    std::set<std::string> seen;
    for (const auto& [group, rows] : CoefficientRowsByGroup()) {
        for (const CoefficientRow& row : rows) {
            SCOPED_TRACE(row.spec.name);
            EXPECT_TRUE(seen.insert(row.spec.name).second);
            EXPECT_EQ(row.spec.group, CoefficientGroupName(group));
            // Both bounds are asserted, not just expected, because the id indexes the names
            // further down.
            ASSERT_GE(row.id, 0);
            ASSERT_LT(size_t(row.id), names.size());
            bool special = false;
            for (const auto& [name, id] : named)
                if (row.spec.name == name) {
                    EXPECT_EQ(row.id, id);
                    special = true;
                }
            if (!special) {
                const std::string& label = row.spec.label;
                // The text after the last blank is the coefficient's name. In a label without a
                // blank, rfind gives npos, npos + 1 wraps to 0, and the whole label is compared.
                EXPECT_EQ(label.substr(label.rfind(' ') + 1), names[size_t(row.id)]);
            }
        }
    }
    // There are more rows than the 47 ids, so ids do recur: classicQuadratic and modC2 both hold
    // 0. Only the names are unique.
    EXPECT_EQ(seen.size(), 55u);
}

TEST(CoefficientParamsTest, EntriesOfGroups) {
    using E = CoefficientEntry;
    // Each entry is the coefficient id, the parameter name and whether the parameter animates, in
    // the order of the rows.
    EXPECT_EQ(CoefficientEntriesOfGroup(5), (std::vector<E>{{5, "fishC2", true},
                                                            {8, "fishC4", true},
                                                            {11, "fishC6", true},
                                                            {12, "fishC8", true},
                                                            {13, "fishScale", true},
                                                            {14, "fishAngleFactor", true}}));
    const auto& merged = CoefficientEntriesOfGroup(3);
    // Guards end() - 3 below, which would be undefined on a shorter list.
    ASSERT_GE(merged.size(), 3u);
    EXPECT_EQ(std::vector<E>(merged.end() - 3, merged.end()),
              (std::vector<E>{{42, "a6mHScale", true}, {43, "a6mVScale", true}, {44, "a6mRotation", false}}));
    // Id 44 again, but under this group's own parameter name: the merged group 3 calls it
    // a6mRotation.
    EXPECT_EQ(CoefficientEntriesOfGroup(4).back(), (E{44, "a6Rotation", false}));
    EXPECT_TRUE(CoefficientEntriesOfGroup(6).empty());
    EXPECT_TRUE(CoefficientEntriesOfGroup(-1).empty());
    // Unknown groups share one empty list, so the returned reference is valid for any number
    // passed in.
    EXPECT_EQ(&CoefficientEntriesOfGroup(6), &CoefficientEntriesOfGroup(-1));
    EXPECT_TRUE(BuildCoefficientRows(6).empty());
    EXPECT_TRUE(BuildCoefficientRows(-1).empty());
}

TEST(CoefficientParamsTest, ClassicLookupFallsBackToTheFirstRow) {
    const std::pair<int, const char*> cases[] = {
        {0, "Distortion"}, {3, "Eccentricity"}, {4, "Vertical Scale"}, {45, "H Center"},
        {46, "V Center"},  {5, "Distortion"},   {-1, "Distortion"},    {47, "Distortion"},
    };
    // 5 is a valid id without a classic row, while -1 and 47 lie just outside the table. All three
    // get the row of id 0, so the result alone does not tell a fallback from a hit.
    for (const auto& [id, label] : cases) EXPECT_STREQ(FindClassicCoefficient(id).label, label) << id;
    const ClassicCoefficient& e = FindClassicCoefficient(3);
    EXPECT_EQ(e.minimum, -10);
    EXPECT_EQ(e.defaultValue, 1);
    EXPECT_EQ(e.maximum, 10);
    const ClassicCoefficient& v = FindClassicCoefficient(4);
    EXPECT_EQ(v.minimum, 0.1);
    EXPECT_EQ(v.defaultValue, 1);
}

// The threads are released together, so their first calls overlap, and what each saw is
// checked against the rows it is made from (an address compared with itself cannot fail).
TEST(CoefficientParamsTest, ConcurrentFirstCallsAgree) {
    // More threads than the six groups: i % 6 sends threads 6 and 7 to groups 0 and 1 again, so
    // two groups are asked for by two threads at once.
    constexpr int kThreads = 8;
    // Sized before the threads start. Each thread writes only its own element and nothing
    // reallocates, so no lock is needed.
    std::vector<std::vector<CoefficientEntry>> seen(kThreads);
    std::vector<const std::vector<CoefficientEntry>*> where(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Blocks until all kThreads have arrived. The latch's count must equal the number of
            // threads started, or they would wait forever.
            start.arrive_and_wait();
            where[size_t(i)] = &CoefficientEntriesOfGroup(i % 6);
            // Copied inside the thread, so a list still being filled would be caught as this
            // thread saw it, not as it stood after the join.
            seen[size_t(i)] = *where[size_t(i)];
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        std::vector<CoefficientEntry> expected;
        for (const CoefficientRow& row : CoefficientRowsByGroup().at(i % 6))
            expected.push_back(CoefficientEntry{row.id, row.spec.name, row.spec.animates});
        // Without this, two empty lists would compare equal and the test would pass having checked
        // nothing.
        EXPECT_FALSE(expected.empty()) << i;
        EXPECT_EQ(seen[size_t(i)], expected) << i;
        EXPECT_EQ(where[size_t(i)], &CoefficientEntriesOfGroup(i % 6)) << i;
    }
}

// Each model stands for the lens kind of its name (the choice's order is its own, not the
// kinds' list order).
TEST(EffectParamTablesTest, LensModelsAgreeWithTheLensKinds) {
    ASSERT_EQ(LensModelTable().size(), 12u);
    for (size_t i = 0; i < LensModelTable().size(); ++i) {
        const LensModelRow& row = LensModelTable()[i];
        SCOPED_TRACE(row.label);
        // A row's position must be its enum value; inserting or reordering rows without the enum
        // breaks this.
        EXPECT_EQ(row.value, ModelValue(i));
        EXPECT_EQ(CoefficientGroupOfModel(row.value), row.group);
        // The kinds spell "Radial+Squash" without blanks; every other name is the label.
        if (row.value != ModelValue::RadialSquash) {
            EXPECT_STREQ(LensKindName(row.lensKind), row.label);
        }
    }
}

TEST(EffectParamTablesTest, GroupsAndTheirModels) {
    const std::pair<int, int> models[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2},  {4, 3},  {5, 3},
                                          {6, 4}, {7, 4}, {8, 5}, {11, 5}, {12, 0}, {-1, 0}};
    // 12 is one past the last model and -1 is below the first; both fall back to group 0.
    // Neighbouring models may share a group, as 2 and 3 do.
    for (const auto& [model, group] : models) EXPECT_EQ(CoefficientGroupOfModel(ModelValue(model)), group) << model;
    EXPECT_EQ(CoefficientGroupList(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(CoefficientGroupLabel(3), "Anamorphic 6th-order, Merged");
    EXPECT_EQ(CoefficientGroupName(6), "");
    EXPECT_EQ(CoefficientGroupLabel(6), "");
    EXPECT_EQ(CoefficientGroupName(-1), "");
    // A null parameter is accepted by the three readers, which return a fixed value instead of
    // reading through it.
    EXPECT_EQ(ReadLensModel(nullptr), ModelValue::Radial4Std);
    EXPECT_EQ(ReadWorkflow(nullptr), WorkflowValue::RemoveWF2);
    EXPECT_EQ(ReadFilter(nullptr), FilterValue::Lanczos2);
}

TEST(EffectParamTablesTest, ChoiceRowsCarryKeysAndLabels) {
    const ParamSpec filter = MakeFilterChoice("filter", "Filter");
    // Asserted first because options[4] is read below.
    ASSERT_EQ(filter.options.size(), 5u);
    EXPECT_EQ(filter.defaultValue, 2);
    EXPECT_EQ(filter.options[4].key, "MitchellNetravali");
    EXPECT_EQ(filter.options[4].label, "Mitchell-Netravali");
    EXPECT_EQ(MakeLensModelChoice("m", "M").defaultValue, 3);
    const ParamSpec workflow = MakeWorkflowChoice("w", "W");
    EXPECT_EQ(workflow.defaultValue, 0);
    // Key and label are separate texts and need not resemble each other, so both are checked at
    // the same index, which also fixes the option's place.
    EXPECT_EQ(workflow.options[2].key, "RemoveWF1");
    EXPECT_EQ(workflow.options[2].label, "Undistorted 1");
}

TEST(EffectParamTablesTest, TheTableIsBuiltOnceAndNestsEveryRowInAnEarlierGroup) {
    const std::vector<ParamSpec>& table = EffectParamTable();
    EXPECT_EQ(&table, &EffectParamTable());
    std::set<std::string> groups, names;
    for (const ParamSpec& row : table) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        if (!row.group.empty()) {
            // A group's name is added only after this check, so a row naming itself or a later
            // group as its parent fails. An empty group means the top level.
            EXPECT_TRUE(groups.count(row.group)) << row.name;
        }
        if (row.kind == ParamKind::Group) {
            groups.insert(row.name);
            EXPECT_FALSE(row.open) << row.name;
        }
        // Applies to rows of every kind, groups included: an infinity cannot stand for "no limit"
        // in this table.
        EXPECT_TRUE(std::isfinite(row.defaultValue) && std::isfinite(row.minimum) && std::isfinite(row.maximum));
    }
}

}  // namespace
