/*
 * Turns the effect's controls into the state a render is built from, and that state's setting into
 * the parameter block of the lens code. Per-model coefficient lists drive the work: each entry
 * ties a coefficient id to a field of LensParams, and defaults, scaling, descriptions and
 * conversion in both directions walk the same list. A state starts from its model's defaults,
 * takes the values read from the controls, then has its unset sizes filled and scaled.
 */
#include "plugin/lensstate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/saturatedint.h"
#include "lens/lenskind.h"
#include "lens/lensrec.h"
#include "openfx/support/ofxsParam.h"
#include "plugin/coefparams.h"
#include "plugin/effectparams.h"
#include "plugin/paramtable.h"

namespace {

using Target = CoefficientTarget;
using Entry = CoefficientDescriptorEntry;
using List = std::vector<Entry>;

// The position in ids becomes the coef slot, so {C2, U2, V2, ...} puts V2 in coef[2]. Reordering a
// list sends values to other slots.
List CoefList(const std::vector<int32_t>& ids) {
    List list;
    int32_t index = 0;
    for (int32_t id : ids) list.push_back({id, Target::Coef, index++});
    return list;
}

// Ids first to last, then the tail.
std::vector<int32_t> IdRange(int32_t first, int32_t last, std::initializer_list<int32_t> tail) {
    // Counts up by one with last included, so the id constants between the two ends have to be
    // consecutive and in slot order.
    std::vector<int32_t> ids;
    for (int32_t id = first; id <= last; ++id) ids.push_back(id);
    ids.insert(ids.end(), tail);
    return ids;
}

List ClassicList() {
    return {{CoefId::Quadratic, Target::Quadratic, 0}, {CoefId::Cubic, Target::Cubic, 0},
            {CoefId::Quartic, Target::Quartic, 0},     {CoefId::Eccentricity, Target::EccentricitySq, 0},
            {CoefId::VScale, Target::VScale, 0},       {CoefId::HCTR, Target::CentreU, 0},
            {CoefId::VCTR, Target::CentreV, 0}};
}

// A plain range test, which relies on the table's models having consecutive values.
bool IsTableModel(ModelValue model) { return model >= ModelValue::Classic && model <= ModelValue::FisheyeOrthographic; }

// The lists of the table's models.
struct Lists {
    // Indexed by the raw model value without a bounds check; CoefficientDescriptorList lets only
    // values that pass IsTableModel get here.
    List byModel[12];
    List& At(ModelValue model) { return byModel[std::size_t(model)]; }
    const List& At(ModelValue model) const { return byModel[std::size_t(model)]; }
    Lists() {
        using namespace CoefId;
        using M = ModelValue;
        At(M::Classic) = ClassicList();
        // The ids of the classic list in the same order, but stored in coef[0] to coef[6] instead
        // of the named fields.
        At(M::RadialSquash) = CoefList({Quadratic, Cubic, Quartic, Eccentricity, VScale, HCTR, VCTR});
        At(M::Radial4) = At(M::Radial4Std) = CoefList({C2, U2, V2, C4, U4, V4, HCTR, VCTR});
        At(M::Anamorphic6Merged) = At(M::Anamorphic6MergedStd) =
            CoefList(IdRange(C02, C66, {HCTR, VCTR, HSCL, VSCL, ROT}));
        At(M::Anamorphic6) = At(M::Anamorphic6Std) = CoefList(IdRange(CX02, CY66, {HCTR, VCTR, HSCL, VSCL, ROT}));
        At(M::FisheyeStereographic) = At(M::FisheyeEquidistant) = At(M::FisheyeEquisolid) = At(M::FisheyeOrthographic) =
            CoefList({C2, C4, C6, C8, Scale, AngFac, HCTR, VCTR});
    }
};

// Built once on first use, which C++ makes thread-safe, and const from then on. References to the
// lists and pointers to their entries, such as FindEntry returns, therefore stay valid.
const Lists& AllLists() {
    static const Lists lists;
    return lists;
}

const Entry* FindEntry(ModelValue model, int32_t id) {
    for (const Entry& e : CoefficientDescriptorList(model))
        if (e.id == id) return &e;
    return nullptr;
}

// Gives a pointer so that the same mapping serves writing a block and reading one back. A coef
// index outside 0 to 22 gives null, which callers have to test.
double* TargetField(LensParams& p, const Entry& e) {
    switch (e.target) {
    case Target::Quadratic: return &p.quadratic;
    case Target::Cubic: return &p.cubic;
    case Target::Quartic: return &p.quartic;
    case Target::EccentricitySq: return &p.eccentricitySq;
    case Target::VScale: return &p.vscale;
    case Target::CentreU: return &p.centreU;
    case Target::CentreV: return &p.centreV;
    case Target::Coef: return e.index >= 0 && e.index < 23 ? &p.coef[e.index] : nullptr;
    }
    return nullptr;
}

// Each component below 1 takes the fallback's when that is at least 1, else the source's.
ImageSize Resolve(ImageSize size, ImageSize fallback, ImageSize source) {
    // Width and height are settled separately: 1920x0 with fallback 0x0 and source 1280x720 gives
    // 1920x720.
    if (size.width < 1) size.width = fallback.width >= 1 ? fallback.width : source.width;
    if (size.height < 1) size.height = fallback.height >= 1 ? fallback.height : source.height;
    return size;
}

// 0 for n below 1, else at least 1: n * s to the nearest integer, halves away from zero.
int32_t ScaleSize(int32_t n, double s) {
    if (n < 1) return 0;
    // 5 at scale 0.5 is 2.5 and becomes 3; 1 at 0.25 rounds to 0 and is held at 1, so a size that
    // was set never turns into the 0 that means unset.
    const double v = std::round(double(n) * s);
    if (!(v >= 1.0)) return 1;  // NaN included
    return SaturatedInt32(v);
}

}  // namespace

// --- coefficient lists ---

const std::vector<CoefficientDescriptorEntry>& CoefficientDescriptorList(ModelValue model) {
    return AllLists().At(IsTableModel(model) ? model : ModelValue::Classic);
}

double CoefficientEntryDefault(ModelValue model, const CoefficientDescriptorEntry& entry) {
    if (entry.target != Target::Coef) return FindClassicCoefficient(entry.id).defaultValue;
    return LensKindCoefDefault(KindOfModel(model), entry.index);
}

int32_t KindOfModel(ModelValue model) {
    for (const LensModelRow& row : LensModelTable())
        if (row.value == model) return row.lensKind;
    return 1;
}

std::optional<ModelValue> ModelOfKind(int32_t kind) {
    for (const LensModelRow& row : LensModelTable())
        if (row.lensKind == kind) return row.value;
    return std::nullopt;
}

// --- the lens setting ---

std::optional<double> LensSetting::Get(int32_t id) const {
    const Entry* e = FindEntry(model, id);
    if (!e) return std::nullopt;
    auto it = coefficients.find(id);
    // A default is returned without being stored, so two settings can answer alike here and still
    // differ under operator==, which compares the maps.
    return it != coefficients.end() ? it->second : CoefficientEntryDefault(model, *e);
}

bool LensSetting::Set(int32_t id, double value) {
    if (!FindEntry(model, id)) return false;
    coefficients[id] = value;
    return true;
}

void LensSetting::SetModel(ModelValue newModel) {
    // For the same model nothing is rebuilt, so coefficients missing from the map stay missing.
    if (newModel == model) return;
    std::map<int32_t, double> rebuilt;
    for (const Entry& e : CoefficientDescriptorList(newModel)) {
        auto it = coefficients.find(e.id);
        // A shared id keeps its value even if it lands elsewhere: Quadratic moves from the named
        // field under Classic to coef[0] under RadialSquash.
        rebuilt[e.id] = it != coefficients.end() ? it->second : CoefficientEntryDefault(newModel, e);
    }
    model = newModel;
    coefficients = std::move(rebuilt);
}

std::pair<double, double> LensSetting::Centre() const {
    return {Get(CoefId::HCTR).value_or(0.0), Get(CoefId::VCTR).value_or(0.0)};
}

void LensSetting::SetCentre(double x, double y) {
    Set(CoefId::HCTR, x);
    Set(CoefId::VCTR, y);
}

// Coefficients missing from the map count as default, a NaN counts as changed, and the squeeze is
// not looked at.
bool LensSetting::IsAllDefault() const {
    for (const Entry& e : CoefficientDescriptorList(model))
        if (!(*Get(e.id) == CoefficientEntryDefault(model, e))) return false;
    return true;
}

LensSetting LensSetting::ScaledForRenderScale(double s) const {
    LensSetting scaled = *this;
    if (s == 1.0) return scaled;
    const int32_t kind = KindOfModel(model);
    for (const Entry& e : CoefficientDescriptorList(model)) {
        if (e.target != Target::Coef) continue;
        const double f = LensKindCoefScale(kind, e.index, s);
        // Set stores the product even if the value was only an unstored default. With a factor of
        // 1 the map is left alone.
        if (f != 1.0) scaled.Set(e.id, f * *Get(e.id));
    }
    return scaled;
}

// Stores each default explicitly, so settings that start here for the same model hold the same ids
// and compare by their values alone.
LensSetting DefaultLensSetting(ModelValue model) {
    LensSetting setting;
    setting.model = model;
    for (const Entry& e : CoefficientDescriptorList(model))
        setting.coefficients[e.id] = CoefficientEntryDefault(model, e);
    return setting;
}

LensParams LensParamsFromState(const LensSetting& setting) {
    LensParams p;
    // Neutral values first: the loop below writes only the fields in the model's list, and the
    // others have to be defined as well.
    p.quadratic = p.cubic = p.quartic = p.centreU = p.centreV = 0.0;
    p.eccentricitySq = 1.0;
    // The reciprocal of tan(30 degrees), about 1.732; no coefficient changes it.
    p.refFocal = 1.0 / std::tan(std::numbers::pi / 6.0);
    p.vscale = 1.0;
    p.zoomScaled = 0;
    p.kind = KindOfModel(setting.model);
    std::fill(std::begin(p.coef), std::end(p.coef), 0.0);
    p.squeeze = setting.squeeze;
    for (const Entry& e : CoefficientDescriptorList(setting.model)) {
        std::optional<double> v = setting.Get(e.id);
        double* field = TargetField(p, e);
        if (v && field) *field = *v;
    }
    return p;
}

LensSetting LensSettingFromParams(const LensParams& params) {
    // Models that share a kind cannot be told apart here: the first in the table is taken, so a
    // setting converted to params and back may name another model. An unknown kind gives Classic.
    const ModelValue model = ModelOfKind(params.kind).value_or(ModelValue::Classic);
    LensSetting setting = DefaultLensSetting(model);
    setting.squeeze = params.squeeze;
    // TargetField needs a block it can point into for writing, hence the copy; the loop only reads
    // from it.
    LensParams copy = params;
    for (const Entry& e : CoefficientDescriptorList(model))
        if (double* field = TargetField(copy, e)) setting.Set(e.id, *field);
    return setting;
}

// --- the lens state ---

LensControls ReadLensControls(const EffectParams& params, double t) {
    LensControls c;
    c.workflow = params.Workflow();
    c.filter = params.Filter();
    c.model = params.LensModel();
    // Goes by the model's group, not its coefficient list. Should the group hold an id the model
    // lacks, Set drops it later in FromControls.
    for (const CoefficientEntry& entry : CoefficientEntriesOfGroup(CoefficientGroupOfModel(c.model))) {
        if (OFX::DoubleParam* p = params.CoefficientParam(entry.name)) {
            double v = 0.0;
            p->getValueAtTime(t, v);
            c.coefficients.emplace_back(entry.id, v);
        }
    }
    auto readDouble = [t](OFX::DoubleParam* p) -> std::optional<double> {
        if (!p) return std::nullopt;
        double v = 0.0;
        p->getValueAtTime(t, v);
        return v;
    };
    auto readSize = [t](OFX::Int2DParam* p) {
        ImageSize s;
        // Without the parameter the size stays 0x0, which FromControls treats as unset.
        if (p) p->getValueAtTime(t, s.width, s.height);
        return s;
    };
    c.squeeze = readDouble(params.anamorphicSqueeze);
    if (params.lensCentre) {
        double x = 0.0, y = 0.0;
        params.lensCentre->getValueAtTime(t, x, y);
        c.centre = std::make_pair(x, y);
    }
    c.distortedSize = readSize(params.distortedSize);
    c.undistortedSize = readSize(params.undistortedSize);
    c.paddedSize = readSize(params.paddedSize);
    c.pixelAspect = readDouble(params.pixelAspect);
    c.zoomFactor = readDouble(params.zoomFactor);
    return c;
}

LensState LensState::FromParams(const EffectParams& params, double t, int32_t sw, int32_t sh, double s) {
    return FromControls(ReadLensControls(params, t), sw, sh, s);
}

LensState LensState::FromControls(const LensControls& c, int32_t sw, int32_t sh, double s) {
    LensState state;
    state.workflow = c.workflow;
    state.filter = c.filter;
    state.setting = DefaultLensSetting(c.model);
    state.setting.squeeze = c.squeeze.value_or(1.0);
    for (const auto& [id, value] : c.coefficients) state.setting.Set(id, value);
    // Has to follow the coefficients, so that the centre control overrides any HCTR and VCTR among
    // them.
    if (c.centre) state.setting.SetCentre(c.centre->first, c.centre->second);

    const ImageSize source{sw, sh}, none{0, 0};
    ImageSize d = c.distortedSize, u = c.undistortedSize;
    // The input side is filled first, from the source, and the output side then falls back to it.
    // Applying with source 1920x1080, undistorted unset and distorted 2000x0 gives undistorted
    // 1920x1080 and distorted 2000x1080.
    if (IsApplyWorkflow(c.workflow)) {
        u = Resolve(u, none, source);
        d = Resolve(d, u, source);
    } else {
        d = Resolve(d, none, source);
        u = Resolve(u, d, source);
    }
    // Not resolved like the other two: a 0 here means the distorted size, and ScaleSize keeps it
    // 0.
    const ImageSize p = c.paddedSize;
    auto scale = [s](ImageSize z) { return ImageSize{ScaleSize(z.width, s), ScaleSize(z.height, s)}; };
    // Scaling follows the filling, so sizes taken from sw and sh are scaled too: 1920x1080 at 0.5
    // becomes 960x540.
    state.sizes.distortedSize = scale(d);
    state.sizes.paddedSize = scale(p);
    state.sizes.undistortedSize = scale(u);
    state.sizes.pixelAspect = c.pixelAspect.value_or(1.0);
    state.sizes.zoomFactor = c.zoomFactor.value_or(1.0);
    return state;
}

ImageSize LensState::InputSize() const {
    return IsApplyWorkflow(workflow) ? sizes.undistortedSize : sizes.distortedSize;
}

ImageSize LensState::OutputSize() const {
    return IsApplyWorkflow(workflow) ? sizes.distortedSize : sizes.undistortedSize;
}

// Asks a temporary LensRec that is given only the parameter block, so sizes, zoom and pixel aspect
// play no part.
bool LensState::HasDistortion() const {
    LensRec lens;
    lens.params = LensParamsFromState(setting);
    return lens.HasDistortion();
}

bool LensState::IsIdentity() const {
    if (HasDistortion()) return false;
    if (!(InputSize() == OutputSize())) return false;
    // The lens map treats a zoom of exactly 0 as 1 and applies the zoom in every workflow.
    const double zoom = sizes.zoomFactor == 0.0 ? 1.0 : sizes.zoomFactor;
    // A NaN zoom differs from 1 as well and so is not an identity.
    if (zoom != 1.0) return false;
    if (workflow == WorkflowValue::RemoveWF1) {
        // Undistorted 1 scales the distorted side by the padded size (0 meaning the distorted one).
        const int32_t dw = std::max(sizes.distortedSize.width, 1), dh = std::max(sizes.distortedSize.height, 1);
        // Distorted and undistorted 1920x1080 with padded 2000x1100 pass the size test above but
        // are no identity, since 2000 differs from 1920. A padded 0x0 counts as 1920x1080 and
        // passes.
        const int32_t pw = sizes.paddedSize.width > 0 ? sizes.paddedSize.width : dw;
        const int32_t ph = sizes.paddedSize.height > 0 ? sizes.paddedSize.height : dh;
        if (pw != std::max(sizes.undistortedSize.width, 1) || ph != std::max(sizes.undistortedSize.height, 1))
            return false;
    }
    return true;
}

// --- model and coefficient queries ---

std::string ModelName(ModelValue model) {
    const char* name = LensKindName(KindOfModel(model));
    return name ? name : "";
}

std::vector<ModelValue> AllModels() {
    std::vector<ModelValue> models;
    for (const LensModelRow& row : LensModelTable()) models.push_back(row.value);
    return models;
}

bool IsFisheyeModel(ModelValue model) { return LensKindIsFisheye(KindOfModel(model)); }
bool IsAnamorphicModel(ModelValue model) { return LensKindIsAnamorphic(KindOfModel(model)); }
bool IsCoefficientOfModel(ModelValue model, int32_t id) { return FindEntry(model, id) != nullptr; }

std::string CoefficientName(int32_t id) {
    std::span<const char* const> names = CoefficientIdTable();
    // Table entries can be null, and a std::string must not be built from null; the reverse lookup
    // below skips them for the same reason.
    if (id < 0 || std::size_t(id) >= names.size() || !names[id]) return "";
    return names[id];
}

std::optional<int32_t> CoefficientIdOfName(const std::string& name) {
    std::span<const char* const> names = CoefficientIdTable();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] && name == names[i]) return int32_t(i);
    return std::nullopt;
}

namespace {

CoefficientDescriptor Describe(ModelValue model, const Entry& e) {
    CoefficientDescriptor d;
    d.id = e.id;
    d.centre = e.id == CoefId::HCTR || e.id == CoefId::VCTR;
    if (e.target != Target::Coef) {
        const ClassicCoefficient& row = FindClassicCoefficient(e.id);
        d.label = row.label ? row.label : "";
        d.minimum = row.minimum;
        d.defaultValue = row.defaultValue;
        d.maximum = row.maximum;
        d.placement = false;
        // Among the named targets the first coefficient is Quadratic; for coef slots the lens kind
        // supplies the index.
        d.primary = e.id == CoefId::Quadratic;
        return d;
    }
    const int32_t kind = KindOfModel(model);
    const int i = e.index;
    const char* name = LensKindCoefName(kind, i);
    // A slot the kind has no name for is labelled with the name of its id.
    d.label = name ? name : CoefficientName(e.id);
    d.minimum = LensKindCoefMin(kind, i);
    d.defaultValue = LensKindCoefDefault(kind, i);
    d.maximum = LensKindCoefMax(kind, i);
    d.placement = LensKindCoefIsPlacement(kind, i);
    d.primary = i == LensKindFirstIndex(kind);
    // Ensures minimum <= default <= maximum. The swap has to come first: limits 1 and -1 with
    // default 2 become -1 to 1, then -1 to 2, while widening first would give 1 to 2 and lose the
    // low end.
    if (d.minimum > d.maximum) std::swap(d.minimum, d.maximum);
    d.minimum = std::min(d.minimum, d.defaultValue);
    d.maximum = std::max(d.maximum, d.defaultValue);
    return d;
}

}  // namespace

std::vector<CoefficientDescriptor> CoefficientDescriptors(ModelValue model) {
    std::vector<CoefficientDescriptor> out;
    for (const Entry& e : CoefficientDescriptorList(model)) out.push_back(Describe(model, e));
    return out;
}

std::optional<CoefficientDescriptor> FindCoefficientDescriptor(ModelValue model, int32_t id) {
    // An id used only by other models gives nothing, while a model outside the table is looked up
    // in the classic list.
    const Entry* e = FindEntry(model, id);
    if (!e) return std::nullopt;
    return Describe(model, *e);
}
