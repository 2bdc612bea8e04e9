// Keyed preparation channels of a shot and the output-geometry settings (attributes 45-57).
#include <cmath>
#include <cstring>
#include <memory>

#include "scene/quascene.h"
#include "scene/shotkeys.h"
#include "scene/tables.h"

using shotkeys::Key;

namespace {

// Builds a temporary view of one attribute of shot row s as a keyed channel; components is how
// many values of each key take part. The const overload below lets the getters use the same call
// on a const scene.
KeyChannel Channel(Scene& sc, int s, int attribute, int components = 1) {
    return KeyChannel(components, &sc, tables::kShots, s, attribute);
}
KeyChannel Channel(const Scene& sc, int s, int attribute, int components = 1) {
    return KeyChannel(components, &sc, tables::kShots, s, attribute);
}

}  // namespace

// A one-component channel: getter at a frame, setter at frame 0, delete with the keep or the
// clear rule, key search.
#define SHOT_CHANNEL_F0(get, set, reset, find, attribute, keep)                                         \
    double ShotAccess::get(int s, int f) const { return Channel(Store(), s, attribute).EvalScalar(f); } \
    void ShotAccess::set(int s, double v) { Channel(Store(), s, attribute).SetKeyScalar(0, v); }        \
    int ShotAccess::reset(int s) { return Channel(Store(), s, attribute).DeleteKeys(0, 8, keep); }      \
    int ShotAccess::find(int s, int f) const { return Channel(Store(), s, attribute).FindKey(f); }
// The same with a setter at any frame.
#define SHOT_CHANNEL_AT(get, set, reset, find, attribute)                                               \
    double ShotAccess::get(int s, int f) const { return Channel(Store(), s, attribute).EvalScalar(f); } \
    void ShotAccess::set(int s, int f, double v) { Channel(Store(), s, attribute).SetKeyScalar(f, v); } \
    int ShotAccess::reset(int s) { return Channel(Store(), s, attribute).DeleteKeys(0, 8, 1); }         \
    int ShotAccess::find(int s, int f) const { return Channel(Store(), s, attribute).FindKey(f); }

// The last argument of these rows is the keep rule handed to DeleteKeys: 1 for the resets, 0 for
// the clears. Each attribute number has to match the one CreateShot seeds, because that supplies
// the default key: 19 and 24 start at 1, while 20, 76, 28, 65, 113, 114 and 117 start at 0.
SHOT_CHANNEL_F0(GetSaturationAt, SetSaturation, ResetSaturation, FindSaturationKey, 19, 1)
SHOT_CHANNEL_F0(GetHueShiftAt, SetHueShift, ResetHueShift, FindHueShiftKey, 20, 1)
SHOT_CHANNEL_F0(GetExposureAt, SetExposure, ResetExposure, FindExposureKey, 76, 1)
SHOT_CHANNEL_F0(GetBlurAt, SetBlur, ClearBlur, FindBlurKey, 28, 0)
SHOT_CHANNEL_F0(GetHighPassAt, SetHighPass, ClearHighPass, FindHighPassKey, 65, 0)
SHOT_CHANNEL_F0(GetLumaBlurAt, SetLumaBlur, ClearLumaBlur, FindLumaBlurKey, 113, 0)
SHOT_CHANNEL_F0(GetChromaBlurAt, SetChromaBlur, ClearChromaBlur, FindChromaBlurKey, 114, 0)
SHOT_CHANNEL_F0(GetDenoiseAt, SetDenoise, ClearDenoise, FindDenoiseKey, 117, 0)
SHOT_CHANNEL_F0(GetPrepScaleAt, SetPrepScale, ResetPrepScale, FindPrepScaleKey, 24, 1)
SHOT_CHANNEL_AT(GetPrepQuadraticAt, SetPrepQuadraticAt, ResetPrepQuadratic, FindPrepQuadraticKey,
                shotattr::kLensQuadratic)
SHOT_CHANNEL_AT(GetPrepCubicAt, SetPrepCubicAt, ResetPrepCubic, FindPrepCubicKey, shotattr::kLensCubic)
SHOT_CHANNEL_AT(GetPrepQuarticAt, SetPrepQuarticAt, ResetPrepQuartic, FindPrepQuarticKey, shotattr::kLensQuartic)
SHOT_CHANNEL_AT(GetPrepVScaleAt, SetPrepVScaleAt, ResetPrepVScale, FindPrepVScaleKey, shotattr::kLensVScale)
SHOT_CHANNEL_AT(GetPrepEccentricityAt, SetPrepEccentricityAt, ResetPrepEccentricity, FindPrepEccentricityKey,
                shotattr::kLensEccentricity)
SHOT_CHANNEL_AT(GetOutputZoomAt, SetOutputZoomAt, ResetOutputZoom, FindOutputZoomKey, 49)
SHOT_CHANNEL_AT(GetOutputViewAngleAt, SetOutputViewAngleAt, ResetOutputViewAngle, FindOutputViewAngleKey, 51)

double ShotAccess::GetOutputKey46At(int s, int f) const { return Channel(Store(), s, 46).EvalScalar(f); }
// Writes the key at frame 0 only, while the getter evaluates at the frame asked for.
void ShotAccess::SetOutputKey46(int s, double v) { Channel(Store(), s, 46).SetKeyScalar(0, v); }
// Unlike the macro resets, which fix frame 0 and flags 8, the caller chooses both here; the keep
// rule stays 1.
int ShotAccess::DeleteOutputKey46Keys(int s, int f, int flags) {
    return Channel(Store(), s, 46).DeleteKeys(f, flags, 1);
}
int ShotAccess::FindOutputKey46Key(int s, int f) const { return Channel(Store(), s, 46).FindKey(f); }
double ShotAccess::GetOutputKey50At(int s, int f) const { return Channel(Store(), s, 50).EvalScalar(f); }
void ShotAccess::SetOutputKey50(int s, double v) { Channel(Store(), s, 50).SetKeyScalar(0, v); }
int ShotAccess::DeleteOutputKey50Keys(int s, int f, int flags) {
    return Channel(Store(), s, 50).DeleteKeys(f, flags, 1);
}
int ShotAccess::FindOutputKey50Key(int s, int f) const { return Channel(Store(), s, 50).FindKey(f); }

// Both components live in the same keys of attribute 48, so offset must have room for two doubles
// and x and y cannot be keyed apart.
void ShotAccess::GetOutputOffsetAt(int s, int f, double* offset) const {
    Channel(Store(), s, 48, 2).EvalVec2(f, offset);
}
void ShotAccess::SetOutputOffsetAt(int s, int f, const double* offset) {
    Channel(Store(), s, 48, 2).SetKeyVec2(f, offset);
}
int ShotAccess::ResetOutputOffset(int s) { return Channel(Store(), s, 48, 2).DeleteKeys(0, 8, 1); }
int ShotAccess::FindOutputOffsetKey(int s, int f) const { return Channel(Store(), s, 48, 2).FindKey(f); }

// The result says whether a key sits on frame f, not whether the outputs are usable: they are
// filled either way. With keys at frames 0 and 10, asking for frame 5 gives evaluated levels and
// returns false.
bool ShotAccess::GetLevelsAt(int s, int f, double& black, double& middle, double& white) const {
    KeyChannel levels = Channel(Store(), s, 21, 3);
    // A channel without keys yields 0, 0.5 and 1, the same triple CreateShot stores as the
    // channel's default key.
    if (levels.GetKeyCount() == 0) {
        black = 0;
        middle = 0.5;
        white = 1.0;
        return false;
    }
    double v[3];
    levels.EvalVec3(f, v);
    black = v[0];
    middle = v[1];
    white = v[2];
    return levels.FindKey(f) >= 0;
}

void ShotAccess::SetLevelsAt(int s, int f, double black, double middle, double white) {
    const double v[3] = {black, middle, white};
    Channel(Store(), s, 21, 3).SetKeyVec3(f, v);
}

int ShotAccess::ResetLevels(int s) { return Channel(Store(), s, 21, 3).DeleteKeys(0, 8, 1); }

// The four numbers are split over two channels: attribute 22 holds region[0] and region[1],
// attribute 72 holds region[2] and region[3]. Only 22 is asked whether keys exist, so the two must
// be keyed on the same frames. With no keys the region is 0, 0, 1, 1.
bool ShotAccess::GetRegionAt(int s, int f, double* region) const {
    KeyChannel first = Channel(Store(), s, 22, 2);
    if (first.GetKeyCount() == 0) {
        region[0] = region[1] = 0;
        region[2] = region[3] = 1;
        return false;
    }
    first.EvalVec2(f, region);
    Channel(Store(), s, 72, 2).EvalVec2(f, region + 2);
    return first.FindKey(f) >= 0;
}

// Writes both halves at the same frame, which keeps the key test in GetRegionAt valid for all four
// values.
void ShotAccess::SetRegionAt(int s, int f, const double* region) {
    Channel(Store(), s, 22, 2).SetKeyVec2(f, region);
    Channel(Store(), s, 72, 2).SetKeyVec2(f, region + 2);
}

int ShotAccess::DeleteRegionKeys(int s, int f, int flags) {
    // Both deletions run before their results are combined, so the outcome of the first cannot
    // skip the second and leave the halves with different keys. The combined result is nonzero if
    // either one was.
    int a = Channel(Store(), s, 22, 2).DeleteKeys(f, flags, 1);
    int b = Channel(Store(), s, 72, 2).DeleteKeys(f, flags, 1);
    return a | b;
}

// ---- Output geometry

int ShotAccess::GetOutputFlags(int s) const { return Store().GetIDirect(tables::kShots, s, 45); }
void ShotAccess::SetOutputFlags(int s, int v) { Store().SetI(v, tables::kShots, s, 45); }
// Flips just the bits in mask: flags 5 with mask 1 become 4, and a second call brings back 5.
void ShotAccess::ToggleOutputFlags(int s, int mask) { SetOutputFlags(s, GetOutputFlags(s) ^ mask); }
// Attribute 47 is a single plain value per shot, not a keyed channel like its neighbours 46 and 48
// to 51, so it takes no frame.
double ShotAccess::GetOutputValue47(int s) const { return Store().GetD(tables::kShots, s, 47); }
void ShotAccess::SetOutputValue47(int s, double v) { Store().SetD(v, tables::kShots, s, 47); }
// Width, height and aspect are stored separately; setting one does not recompute the others, so a
// caller changing the size must also set the aspect if they are to agree.
int ShotAccess::GetOutputWidth(int s) const { return Store().GetIDirect(tables::kShots, s, 52); }
void ShotAccess::SetOutputWidth(int s, int v) { Store().SetI(v, tables::kShots, s, 52); }
int ShotAccess::GetOutputHeight(int s) const { return Store().GetIDirect(tables::kShots, s, 53); }
void ShotAccess::SetOutputHeight(int s, int v) { Store().SetI(v, tables::kShots, s, 53); }
double ShotAccess::GetOutputAspect(int s) const { return Store().GetD(tables::kShots, s, 54); }
void ShotAccess::SetOutputAspect(int s, double v) { Store().SetD(v, tables::kShots, s, 54); }

// The index i selects one of two per-frame vector lists, 0 for attribute 56 and 1 for 57. It is
// added to the attribute number unchecked, so callers must pass 0 or 1.
int ShotAccess::GetFrameVecCount(int i, int s) const { return Store().Count(tables::kShots, s, 56 + i); }

// Deletes the full count starting at element 0, which empties the list but leaves its node in
// place.
void ShotAccess::ClearFrameVecs(int i, int s) {
    Store().DeleteAt(GetFrameVecCount(i, s), tables::kShots, s, 56 + i, 0);
}

void ShotAccess::GetFrameVec(int i, int s, int f, double* v) const {
    // Zeroed first so the caller has a defined vector even if the read below writes nothing.
    v[0] = v[1] = v[2] = 0;
    Store().GetVec(v, tables::kShots, s, 56 + i, f);
}

void ShotAccess::SetFrameVec(int i, int s, int f, const double* v) { Store().SetVec(v, tables::kShots, s, 56 + i, f); }

// Replaces the whole list rather than patching it, so vectors stored earlier outside first to last
// are lost. The values array is indexed by absolute frame and must reach through last. For first 2
// and last 4 the new list has 5 entries, and 72 bytes are copied from values + 6 into entries 2 to
// 4.
void ShotAccess::SetFrameVecRange(int i, int s, const double* values, int first, int last) {
    // A negative or reversed range leaves the stored list as it was, and keeps the size arithmetic
    // below from going negative.
    if (first < 0 || last < first) return;
    const double zero[3] = {0, 0, 0};
    auto list = std::make_unique<ListHdr>(DT_VEC, zero, 24);
    list->GrowTo(last + 1);
    std::memcpy(list->ElemAddress(first), values + 3 * size_t(first), 24 * size_t(last - first + 1));
    // The list is handed over to the scene, so the unique pointer must give up ownership here.
    Store().SetNodeAt(list.release(), tables::kShots, s, 56 + i);
}

// Works in two passes: it first recreates the channels and vector lists with their default
// elements, then writes the starting values through the ordinary setters. The order matters, since
// recreating a channel afterwards would discard the key just set.
void ShotAccess::ResetPrepLensOutput(int s) {
    Scene& sc = Store();
    shotkeys::NewChannel(sc, tables::kShots, s, 48, Key(0, 0, 0, -1, 0));
    shotkeys::NewChannel(sc, tables::kShots, s, 49, Key(1, 0, 0, -1, 0));
    shotkeys::NewChannel(sc, tables::kShots, s, 50, Key(0, 0, 0, -1, 0));
    // The constant is pi / 4, and the key written further down uses the same value, so default and
    // first key agree.
    shotkeys::NewChannel(sc, tables::kShots, s, 51, Key(0.7853981633974483, 0, 0, -1, 1));
    shotkeys::NewChannel(sc, tables::kShots, s, 46, Key(4, 0, 0, -1, 1));
    const double zero[3] = {0, 0, 0};
    sc.NewListHdr(DT_VEC, zero, 24, tables::kShots, s, 56);
    sc.NewListHdr(DT_VEC, zero, 24, tables::kShots, s, 57);
    SetOutputFlags(s, 0);
    // Each keyed setter from here on puts a real key at frame 0, so key counts and searches find
    // one instead of relying on the channel default.
    SetOutputKey46(s, 4);
    SetOutputValue47(s, 2);
    const double origin[2] = {0, 0};
    SetOutputOffsetAt(s, 0, origin);
    SetOutputKey50(s, 0);
    SetOutputZoomAt(s, 0, 1);
    SetOutputViewAngleAt(s, 0, 0.7853981633974483);
    SetOutputWidth(s, 1920);
    SetOutputHeight(s, 1080);
    SetOutputAspect(s, 16.0 / 9.0);
    ClearFrameVecs(0, s);
    ClearFrameVecs(1, s);
}
