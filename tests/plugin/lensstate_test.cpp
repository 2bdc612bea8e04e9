/*
 * Checks how a lens state is made, changed, compared and turned into the parameters of the lens
 * maths. Controls or effect parameters go through FromControls or FromParams, which fill in
 * missing sizes, apply the render scale and keep only the coefficients the model lists. The
 * setting inside the state converts to LensParams and back, and the finished state tells whether
 * its map is the identity. All of this leans on the coefficient descriptor lists, which the last
 * tests check directly. Several tests sweep AllModels, so a model added there is covered without a
 * new case.
 */
#include "plugin/lensstate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "lens/lenskind.h"
#include "plugin/coefparams.h"
#include "plugin/lensdistortion.h"
#include "plugin/lensmap.h"
#include "plugin/paramtable.h"

namespace {

// Every coefficient of the model's list set to a value of its own.
LensSetting Distinct(ModelValue model) {
    LensSetting s = DefaultLensSetting(model);
    // The value follows from the id, so a coefficient that lands in the wrong place shows up. The
    // + 1 keeps an id of 0 from getting 0, a common default. Descriptor limits are not respected
    // here.
    for (const CoefficientDescriptorEntry& e : CoefficientDescriptorList(model)) s.Set(e.id, 0.01 * (e.id + 1));
    return s;
}

std::set<int32_t> IdsOf(ModelValue model) {
    std::set<int32_t> ids;
    for (const CoefficientDescriptorEntry& e : CoefficientDescriptorList(model)) ids.insert(e.id);
    return ids;
}

TEST(LensSetting, SetAndGetFollowTheModelsList) {
    LensSetting classic = DefaultLensSetting(ModelValue::Classic);
    const LensSetting before = classic;
    // An id outside the model's list is refused as a whole: Set returns false, nothing is stored,
    // and Get answers empty rather than 0.
    EXPECT_FALSE(classic.Set(CoefId::C2, 0.5));
    EXPECT_EQ(classic, before);
    EXPECT_FALSE(classic.Get(CoefId::C2).has_value());
    EXPECT_TRUE(classic.Set(CoefId::HCTR, 0.25));
    const LensParams p = LensParamsFromState(classic);
    EXPECT_EQ(p.kind, 1);
    EXPECT_EQ(p.centreU, 0.25);

    // Nothing stored: Get answers the entry's default.
    LensSetting bare;
    bare.model = ModelValue::FisheyeEquidistant;
    // The coefficient map is empty here, so a listed id answers its default (1 for Scale, 0 for
    // C2), while U2, which this model does not list, answers empty.
    EXPECT_EQ(bare.Get(CoefId::Scale), 1.0);
    EXPECT_EQ(bare.Get(CoefId::C2), 0.0);
    EXPECT_FALSE(bare.Get(CoefId::U2).has_value());
    EXPECT_EQ(bare.Centre(), std::make_pair(0.0, 0.0));
    // A coefficient that is not stored counts as being at its default.
    EXPECT_TRUE(bare.IsAllDefault());
    bare.Set(CoefId::AngFac, 0.9);
    EXPECT_FALSE(bare.IsAllDefault());
}

TEST(LensSetting, SetModelKeepsSharedIdsAndDefaultsTheRest) {
    for (ModelValue from : AllModels()) {
        for (ModelValue to : AllModels()) {
            // Every ordered pair of models is tried, including a model to itself, where all ids
            // are shared and so every value must stay.
            const LensSetting original = Distinct(from);
            LensSetting s = original;
            s.SetModel(to);
            EXPECT_EQ(s.model, to);
            const std::set<int32_t> fromIds = IdsOf(from);
            // Ids that only the old model lists must be gone, not kept beside the new ones.
            ASSERT_EQ(s.coefficients.size(), CoefficientDescriptorList(to).size());
            for (const CoefficientDescriptorEntry& e : CoefficientDescriptorList(to)) {
                // The default is the new model's own, since it depends on the model as well as on
                // the entry.
                const double want = fromIds.count(e.id) ? *original.Get(e.id) : CoefficientEntryDefault(to, e);
                EXPECT_EQ(s.coefficients.at(e.id), want) << int(from) << " -> " << int(to) << " id " << e.id;
            }
        }
    }
    // The cases by name: 2 -> 8 keeps C2, C4 and the centre; Scale and AngFac come back at 1.
    LensSetting s = Distinct(ModelValue::Radial4);
    s.SetModel(ModelValue::FisheyeStereographic);
    EXPECT_EQ(s.Get(CoefId::C2), 0.01 * (CoefId::C2 + 1));
    EXPECT_EQ(s.Get(CoefId::HCTR), 0.01 * (CoefId::HCTR + 1));
    EXPECT_EQ(s.Get(CoefId::C6), 0.0);
    EXPECT_EQ(s.Get(CoefId::Scale), 1.0);
    EXPECT_EQ(s.Get(CoefId::AngFac), 1.0);
    s.SetModel(ModelValue::Radial4);
    // Changing the model and back is not lossless. U2 is not in the stereographic list, so it was
    // dropped and returns as 0, while C4 is in both lists and keeps its value.
    EXPECT_EQ(s.Get(CoefId::U2), 0.0);
    EXPECT_EQ(s.Get(CoefId::C4), 0.01 * (CoefId::C4 + 1));
}

TEST(LensSetting, ParamsRoundTripForEveryModel) {
    for (ModelValue model : AllModels()) {
        LensSetting s = Distinct(model);
        s.squeeze = 1.3;
        const LensParams p = LensParamsFromState(s);
        EXPECT_EQ(p.kind, KindOfModel(model));
        EXPECT_EQ(p.squeeze, 1.3);
        // Only entries that target the coefficient array have a slot there. The others land in
        // named fields, which the Classic checks below cover.
        for (const CoefficientDescriptorEntry& e : CoefficientDescriptorList(model))
            if (e.target == CoefficientTarget::Coef) {
                EXPECT_EQ(p.coef[e.index], *s.Get(e.id)) << int(model);
            }
        // The comparison is exact, so the way through LensParams must not round or lose a
        // coefficient or the squeeze.
        EXPECT_EQ(LensSettingFromParams(p), s) << int(model);
    }
    const LensParams classic = LensParamsFromState(Distinct(ModelValue::Classic));
    // These follow from 0.01 * (id + 1): 0.04 comes from id 3, 0.05 from id 4 and 0.47 from id 46,
    // so renumbering an id breaks them. The 0.05 lies below the descriptor's minimum of 0.1 for
    // VScale, which shows that Set does not clamp.
    EXPECT_DOUBLE_EQ(classic.quadratic, 0.01);
    EXPECT_DOUBLE_EQ(classic.eccentricitySq, 0.04);
    EXPECT_DOUBLE_EQ(classic.vscale, 0.05);
    EXPECT_DOUBLE_EQ(classic.centreV, 0.47);
    EXPECT_NEAR(classic.refFocal, std::sqrt(3.0), 1e-15);

    // Kinds that belong to no model are read as Classic with their values kept. They do not
    // survive the way back, which gives kind 1.
    for (int kind : {0, 13, -1}) {
        LensParams p;
        p.kind = kind;
        p.quadratic = 0.2;
        const LensSetting s = LensSettingFromParams(p);
        EXPECT_EQ(s.model, ModelValue::Classic) << kind;
        EXPECT_EQ(s.Get(CoefId::Quadratic), 0.2);
        EXPECT_EQ(LensParamsFromState(s).kind, 1);
    }
}

TEST(LensSetting, ScaledForRenderScale) {
    LensSetting r4 = DefaultLensSetting(ModelValue::Radial4);
    r4.Set(CoefId::C2, 0.1);
    r4.Set(CoefId::U2, 0.02);
    r4.Set(CoefId::C4, 0.3);
    r4.SetCentre(0.2, -0.1);
    // Each coefficient is multiplied by its own power of the scale. At 0.5, C2 takes the square
    // (0.1 * 0.25 = 0.025), U2 the first power (0.02 * 0.5 = 0.01) and C4 the fourth (0.3 / 16),
    // while the centre scales linearly.
    const LensSetting half = r4.ScaledForRenderScale(0.5);
    EXPECT_DOUBLE_EQ(*half.Get(CoefId::C2), 0.025);
    EXPECT_DOUBLE_EQ(*half.Get(CoefId::U2), 0.01);
    EXPECT_DOUBLE_EQ(*half.Get(CoefId::C4), 0.3 / 16);
    EXPECT_DOUBLE_EQ(half.Centre().first, 0.1);
    EXPECT_EQ(r4.ScaledForRenderScale(1.0), r4);

    LensSetting classic = DefaultLensSetting(ModelValue::Classic);
    classic.Set(CoefId::Quadratic, 0.1);
    classic.SetCentre(0.2, 0.1);
    // The Classic setting comes back unchanged at half scale, its centre included.
    EXPECT_EQ(classic.ScaledForRenderScale(0.5), classic);
}

// The sizes d, u and p are as set in the controls, where 0 means unset, separately for width and
// height. The want fields hold the sizes after filling in and scaling.
struct SizeCase {
    const char* name;
    WorkflowValue workflow;
    ImageSize d, u, p, source;
    double scale;
    ImageSize wantD, wantU, wantP;
};

TEST(LensState, FromControlsFillsAndScalesSizes) {
    using enum WorkflowValue;
    // When removing distortion, an unset distorted axis takes the source's and an unset
    // undistorted axis then takes the distorted one. When applying it, the roles swap: with 800 x
    // 0 distorted and nothing undistorted, the latter becomes 1920 x 1080 and lends its 1080 to
    // the former. The padded size is never filled in. Halves round up, 960.5 to 961 and 0.5 to 1,
    // but an unset 0 stays 0.
    const SizeCase cases[] = {
        {"remove, all unset", RemoveWF2, {0, 0}, {0, 0}, {0, 0}, {1920, 1080}, 1.0, {1920, 1080}, {1920, 1080}, {0, 0}},
        {"apply, U set", ApplyWF2, {0, 0}, {2000, 1100}, {0, 0}, {1920, 1080}, 1.0, {2000, 1100}, {2000, 1100}, {0, 0}},
        {"remove, U falls back per axis",
         RemoveWF0,
         {0, 500},
         {0, 0},
         {0, 0},
         {1920, 1080},
         1.0,
         {1920, 500},
         {1920, 500},
         {0, 0}},
        {"apply, D from U and source",
         ApplyWF0,
         {800, 0},
         {0, 0},
         {0, 0},
         {1920, 1080},
         1.0,
         {800, 1080},
         {1920, 1080},
         {0, 0}},
        {"half scale rounding", RemoveWF2, {1921, 1}, {0, 0}, {0, 0}, {1920, 1080}, 0.5, {961, 1}, {961, 1}, {0, 0}},
        {"half scale padded",
         RemoveWF1,
         {1920, 1080},
         {1920, 1080},
         {2001, 1100},
         {0, 0},
         0.5,
         {960, 540},
         {960, 540},
         {1001, 550}},
        {"no source, nothing set", RemoveWF2, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 1.0, {0, 0}, {0, 0}, {0, 0}},
    };
    for (const SizeCase& c : cases) {
        LensControls controls;
        controls.workflow = c.workflow;
        controls.distortedSize = c.d;
        controls.undistortedSize = c.u;
        controls.paddedSize = c.p;
        const LensState s = LensState::FromControls(controls, c.source.width, c.source.height, c.scale);
        EXPECT_EQ(s.sizes.distortedSize, c.wantD) << c.name;
        EXPECT_EQ(s.sizes.undistortedSize, c.wantU) << c.name;
        EXPECT_EQ(s.sizes.paddedSize, c.wantP) << c.name;
    }
}

// The lens map works in scale-free normalised coordinates: a proxy render keeps the lens.
TEST(LensState, RenderScaleScalesSizesNotCoefficients) {
    LensControls controls;
    controls.model = ModelValue::Radial4;
    // Quadratic is not in the Radial4 list, so FromControls must drop it instead of carrying it
    // along.
    controls.coefficients = {{CoefId::C2, 0.1}, {CoefId::U2, 0.02}, {CoefId::Quadratic, 5.0}};
    controls.centre = std::make_pair(0.2, -0.1);
    controls.squeeze = 1.5;
    controls.distortedSize = {1920, 1080};
    controls.zoomFactor = 1.1;
    const LensState full = LensState::FromControls(controls, 1920, 1080, 1.0);
    const LensState half = LensState::FromControls(controls, 1920, 1080, 0.5);
    // The setting must not pass through ScaledForRenderScale on this path: at half scale that
    // would turn C2 into 0.025 and U2 into 0.01, and the proxy would show a weaker lens.
    EXPECT_EQ(half.setting, full.setting);
    EXPECT_EQ(half.setting.Get(CoefId::C2), 0.1);
    EXPECT_EQ(half.setting.Centre(), std::make_pair(0.2, -0.1));
    EXPECT_FALSE(half.setting.Get(CoefId::Quadratic).has_value());  // not a coefficient of the model
    EXPECT_EQ(half.setting.squeeze, 1.5);
    EXPECT_EQ(half.sizes.distortedSize, (ImageSize{960, 540}));
    EXPECT_EQ(half.sizes.undistortedSize, (ImageSize{960, 540}));
    EXPECT_EQ(half.sizes.zoomFactor, 1.1);
    EXPECT_FALSE(half == full);  // another map for the proxy
}

TEST(LensState, FromParamsWithoutParametersUsesTheFallbacks) {
    const EffectParams none;
    const LensState s = LensState::FromParams(none, 3.0, 640, 480, 1.0);
    EXPECT_EQ(s.workflow, WorkflowValue::RemoveWF2);
    EXPECT_EQ(s.filter, FilterValue::Lanczos2);
    // With no parameters the model falls back to Radial4Std, unlike LensSettingFromParams, which
    // falls back to Classic for an unknown kind.
    EXPECT_EQ(s.setting, DefaultLensSetting(ModelValue::Radial4Std));
    EXPECT_EQ(s.sizes.distortedSize, (ImageSize{640, 480}));
    EXPECT_EQ(s.sizes.undistortedSize, (ImageSize{640, 480}));
    EXPECT_EQ(s.sizes.paddedSize, (ImageSize{0, 0}));
    EXPECT_EQ(s.sizes.pixelAspect, 1.0);
    EXPECT_EQ(s.sizes.zoomFactor, 1.0);
    // The fallbacks together leave the picture unchanged.
    EXPECT_TRUE(s.IsIdentity());
}

// Sizes go straight into the state without FromControls, so nothing is filled in and a zero padded
// size stays zero.
struct IdentityCase {
    const char* name;
    ModelValue model;
    int32_t coefId;  // -1: none set
    double coefValue;
    WorkflowValue workflow;
    ImageSize d, u, p;
    double zoom;
    bool identity;
};

// Whether the map moves any point of a grid over the output.
bool MapMovesPoints(const LensState& s) {
    const QuarvelinLib::LensMap map(s);
    const ImageSize out = s.OutputSize();
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 4; ++j) {
            // The grid has 25 points and includes the corners. For a width of 100 the x values are
            // 0, 24.75, 49.5, 74.25 and 99.
            const Vec2 p{(out.width - 1) * i / 4.0, (out.height - 1) * j / 4.0};
            Vec2 q;
            // A point without a source counts as moved. The tolerance of 1e-9 pixels only absorbs
            // rounding.
            if (!map.SourceOf(p, q) || std::fabs(q.x - p.x) > 1e-9 || std::fabs(q.y - p.y) > 1e-9) return true;
        }
    return false;
}

TEST(LensState, IsIdentityOnlyWhereTheMapIsTheIdentity) {
    const ImageSize a{100, 80}, b{120, 96}, none{0, 0};
    using enum ModelValue;
    using enum WorkflowValue;
    // Zoom matters in either direction, and a zoom of 0 means 1. The padded size is compared only
    // under RemoveWF1, and only when it is set. A centre shift or a coefficient of 1e-12 already
    // rules out the identity, and a fisheye is not one even with its default coefficients.
    const IdentityCase cases[] = {
        {"plain", Radial4Std, -1, 0, RemoveWF2, a, a, none, 1.0, true},
        {"apply workflow", Radial4Std, -1, 0, ApplyWF2, a, a, none, 1.0, true},
        {"zero-pass", Radial4Std, -1, 0, RemoveWF0, a, a, none, 1.0, true},
        {"zoom 1.2, Undistorted 2", Radial4Std, -1, 0, RemoveWF2, a, a, none, 1.2, false},
        {"zoom 1.2, Undistorted 1", Radial4Std, -1, 0, RemoveWF1, a, a, none, 1.2, false},
        {"zoom 1.2, Redistorted 2", Radial4Std, -1, 0, ApplyWF2, a, a, none, 1.2, false},
        {"zoom 0 acts as 1", Radial4Std, -1, 0, RemoveWF2, a, a, none, 0.0, true},
        {"Undistorted 1, padded = undistorted", Radial4Std, -1, 0, RemoveWF1, a, a, a, 1.0, true},
        {"Undistorted 1, padded larger", Radial4Std, -1, 0, RemoveWF1, a, a, b, 1.0, false},
        {"padded ignored outside Undistorted 1", Radial4Std, -1, 0, RemoveWF2, a, a, b, 1.0, true},
        {"sizes differ", Radial4Std, -1, 0, RemoveWF2, a, b, none, 1.0, false},
        {"tiny distortion", Radial4, CoefId::C2, 1e-12, RemoveWF2, a, a, none, 1.0, false},
        {"classic centre alone", Classic, CoefId::HCTR, 0.1, RemoveWF2, a, a, none, 1.0, false},
        {"classic at rest", Classic, -1, 0, RemoveWF2, a, a, none, 1.0, true},
        {"fisheye", FisheyeEquidistant, -1, 0, RemoveWF2, a, a, none, 1.0, false},
    };
    for (const IdentityCase& c : cases) {
        LensState s;
        s.setting = DefaultLensSetting(c.model);
        if (c.coefId >= 0) s.setting.Set(c.coefId, c.coefValue);
        s.workflow = c.workflow;
        s.sizes.distortedSize = c.d;
        s.sizes.undistortedSize = c.u;
        s.sizes.paddedSize = c.p;
        s.sizes.zoomFactor = c.zoom;
        EXPECT_EQ(s.IsIdentity(), c.identity) << c.name;
        // Checked in one direction only: a state that claims to be the identity must not move a
        // point. One that says no may still have a map that moves nothing measurable, as a tiny
        // coefficient can.
        if (s.IsIdentity()) {
            EXPECT_FALSE(MapMovesPoints(s)) << c.name;
        }
    }
}

TEST(LensState, EqualityIgnoresOnlyTheFilter) {
    LensState a;
    a.setting = DefaultLensSetting(ModelValue::Radial4);
    a.sizes.distortedSize = {10, 10};
    LensState b = a;
    b.filter = FilterValue::Nearest;
    EXPECT_TRUE(a == b);
    // There is no tolerance: a difference of 1e-7 makes another state.
    b.sizes.pixelAspect = 1.0000001;
    EXPECT_FALSE(a == b);
    // Starting again from a before each change keeps every check down to a single differing field.
    b = a;
    b.workflow = WorkflowValue::ApplyWF0;
    EXPECT_FALSE(a == b);
    b = a;
    b.setting.squeeze = 2.0;
    EXPECT_FALSE(a == b);
}

TEST(CoefficientQueries, Descriptors) {
    using enum ModelValue;
    // The same id can carry another label and range in another model: Quadratic is called
    // Distortion and runs to 20 in Classic, but keeps its name and runs to 25 in RadialSquash. A
    // lookup therefore needs both model and id.
    struct Case {
        ModelValue model;
        int32_t id;
        const char* label;
        double min, dflt, max;
        bool placement, centre, primary;
    } cases[] = {
        {Classic, CoefId::Quadratic, "Distortion", -20, 0, 20, false, false, true},
        {Classic, CoefId::VScale, "Vertical Scale", 0.1, 1, 10, false, false, false},
        {Classic, CoefId::HCTR, "H Center", -1, 0, 1, false, true, false},
        {RadialSquash, CoefId::Quadratic, "Quadratic", -25, 0, 25, false, false, true},
        {RadialSquash, CoefId::VCTR, "V Center", -25, 0, 25, true, true, false},
        {Radial4, CoefId::C2, "C2", -25, 0, 25, false, false, true},
        {Anamorphic6, CoefId::ROT, "ROT", -0.2617993877991494, 0, 0.2617993877991494, true, false, false},
        {Anamorphic6Std, CoefId::HSCL, "HSCL", 0.1, 1, 10, false, false, false},
        {FisheyeStereographic, CoefId::Scale, "Scale", 0, 1, 20, false, false, false},
        {FisheyeOrthographic, CoefId::AngFac, "AngFac", 0, 1, 2, false, false, false},
    };
    for (const Case& c : cases) {
        const std::optional<CoefficientDescriptor> d = FindCoefficientDescriptor(c.model, c.id);
        // Stops here on a missing descriptor, because the lines below dereference it.
        ASSERT_TRUE(d) << int(c.model) << " " << c.id;
        EXPECT_EQ(d->label, c.label);
        EXPECT_EQ(d->minimum, c.min) << c.label;
        EXPECT_EQ(d->defaultValue, c.dflt) << c.label;
        EXPECT_EQ(d->maximum, c.max) << c.label;
        EXPECT_EQ(d->placement, c.placement) << c.label;
        EXPECT_EQ(d->centre, c.centre) << c.label;
        EXPECT_EQ(d->primary, c.primary) << c.label;
    }
    EXPECT_FALSE(FindCoefficientDescriptor(Classic, CoefId::C2));
    EXPECT_EQ(CoefficientDescriptors(Anamorphic6).size(), 23u);
    EXPECT_EQ(CoefficientDescriptors(Anamorphic6).front().id, CoefId::CX02);
}

// Each advanced model's list walks its kind's coefficients in order, id by name.
TEST(CoefficientQueries, ListsFollowTheKindsLayouts) {
    for (ModelValue model : AllModels()) {
        const int kind = KindOfModel(model);
        const std::vector<CoefficientDescriptorEntry>& list = CoefficientDescriptorList(model);
        // Classic keeps its coefficients in named fields instead of the coefficient array, so
        // there is no layout to compare and only the length is checked.
        if (kind == 1) {
            EXPECT_EQ(list.size(), 7u);
            continue;
        }
        ASSERT_EQ(int(list.size()), LensKindCoefCount(kind)) << int(model);
        for (const CoefficientDescriptorEntry& e : list) {
            ASSERT_EQ(e.target, CoefficientTarget::Coef);
            // The entry's index picks the slot in LensParams::coef, so a name that differs here
            // would mean the value reaches the wrong coefficient.
            std::string name = LensKindCoefName(kind, e.index);
            if (name == "H Center") name = "HCTR";  // the squash layout's own labels
            if (name == "V Center") name = "VCTR";
            EXPECT_EQ(CoefficientName(e.id), name) << "model " << int(model) << " index " << e.index;
        }
    }
    // The addresses are compared: an unknown model gets the Classic list itself, not an equal
    // copy.
    EXPECT_EQ(&CoefficientDescriptorList(ModelValue(12)), &CoefficientDescriptorList(ModelValue::Classic));
}

TEST(CoefficientQueries, ModelsAndNames) {
    std::vector<ModelValue> values;
    // The models are numbered 0 to 11 without gaps, and AllModels must list them in that order.
    for (int32_t m = 0; m <= 11; ++m) values.push_back(ModelValue(m));
    EXPECT_EQ(AllModels(), values);
    using enum ModelValue;
    EXPECT_EQ(ModelName(Radial4Std), "Std. Radial 4th-order");
    // Out-of-range model values are treated as Classic, both above the range and below it.
    EXPECT_EQ(ModelName(ModelValue(99)), "Classic");
    EXPECT_EQ(KindOfModel(ModelValue(-1)), 1);
    EXPECT_EQ(ModelOfKind(6), Radial4Std);
    // A kind without a model answers empty here. The fallback to Classic is left to
    // LensSettingFromParams.
    EXPECT_FALSE(ModelOfKind(0));
    EXPECT_TRUE(IsFisheyeModel(FisheyeStereographic));
    EXPECT_FALSE(IsFisheyeModel(Radial4Std));
    EXPECT_TRUE(IsAnamorphicModel(Anamorphic6Merged));
    EXPECT_FALSE(IsAnamorphicModel(RadialSquash));
    EXPECT_TRUE(IsCoefficientOfModel(RadialSquash, CoefId::Eccentricity));
    EXPECT_FALSE(IsCoefficientOfModel(Radial4, CoefId::Eccentricity));
    EXPECT_EQ(CoefficientName(14), "AngFac");
    // Ids outside the table answer an empty name. The reverse lookup must in turn refuse the empty
    // name, or it could match an entry that has none.
    EXPECT_EQ(CoefficientName(47), "");
    EXPECT_EQ(CoefficientName(-1), "");
    EXPECT_EQ(CoefficientIdOfName("AngFac"), 14);
    // Names are matched with their case.
    EXPECT_FALSE(CoefficientIdOfName("angfac"));
    EXPECT_FALSE(CoefficientIdOfName(""));
}

}  // namespace
