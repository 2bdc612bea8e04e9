// The lens face of the camera rows: the lens at a frame as LensParams, the lens kind change
// that carries coefficient channels over, the solve resets, and the lens attribute accessors.
#include <cmath>
#include <cstring>

#include "lens/classiclens.h"
#include "lens/lensbounds.h"
#include "lens/lenskind.h"
#include "lens/lensrec.h"
#include "scene/keychannel.h"
#include "scene/lenschannels.h"
#include "scene/quascene.h"
#include "scene/shotreads.h"
#include "scene/tables.h"

namespace {

// Full angle in radians; users halve it before taking the tangent, so the matching focal is
// 1/tan(30 degrees), about 1.732.
constexpr double kRefFov = 1.0471975511965976;  // 60 degrees

// The channel's value at the frame; a channel of at most one key reads its constant without
// building a spline (which would allocate).
double EvalCoef(KeyChannel& channel, int frame) {
    double v = 0.0;
    if (channel.GetConstScalar(&v)) return v;
    return channel.EvalScalar(frame);
}

// Seeds the result with dflt before GetRaw, so a read that writes nothing yields dflt. T also sets
// the byte count asked for, so it has to match the stored width: int32_t for 4 bytes, double for
// 8.
template <class T>
T Read(const Scene& sc, T dflt, int obj, int a) {
    T v = dflt;
    sc.GetRaw(&v, sizeof v, tables::kObjects, obj, a);
    return v;
}

}  // namespace

// Fills the fields of kind 1 with neutral values first, so they are defined for other kinds too.
// Kind 1 then reads single stored values and returns, ignoring frame; other kinds evaluate their
// coefficient channels at frame. Only the first LensKindCoefCount(kind) entries of out.coef are
// written, and none for kind 1, so callers must not rely on the rest.
void ObjectAccess::GetLensParams(int obj, int frame, LensParams& out) const {
    const QuaScene& sc = Self();
    out.quadratic = out.cubic = out.quartic = 0.0;
    out.centreU = out.centreV = 0.0;
    out.eccentricitySq = 1.0;
    out.refFocal = 1.0 / std::tan(M_PI / 6.0);
    out.vscale = 1.0;
    out.zoomScaled = 0;
    out.kind = 1;
    out.squeeze = 1.0;

    const int kind = Read<int32_t>(sc, 1, obj, objectattr::kLensKind);
    out.kind = kind;
    // Set ahead of the kind test because the squeeze applies to both branches.
    out.squeeze = shotreads::Squeeze(sc, Read<int32_t>(sc, -1, obj, 2));
    if (kind == 1) {
        // Bit 8 alone decides this: a flags word of 0x100 gives 1, 0x0FF gives 0.
        // LensVariesOverShot tests the same bit, so the two must stay in step.
        out.zoomScaled = (Read<int32_t>(sc, 0, obj, objectattr::kLensFlags) >> 8) & 1;
        out.quadratic = Read<double>(sc, 0.0, obj, objectattr::kLensQuadratic);
        out.cubic = Read<double>(sc, 0.0, obj, objectattr::kLensCubic);
        out.quartic = Read<double>(sc, 0.0, obj, objectattr::kLensQuartic);
        double uv[2] = {0.0, 0.0};
        sc.GetRaw(uv, sizeof uv, tables::kObjects, obj, objectattr::kLensCentre);
        out.centreU = uv[0];
        out.centreV = uv[1];
        const double e = Read<double>(sc, 1.0, obj, objectattr::kLensEccentricity);
        // A square that keeps the sign of e: 2 gives 4, -0.5 gives -0.25, and the default 1 stays
        // 1.
        out.eccentricitySq = std::fabs(e) * e;
        out.refFocal = 1.0 / std::tan(Read<double>(sc, kRefFov, obj, objectattr::kLensRefFov) * 0.5);
        out.vscale = Read<double>(sc, 1.0, obj, objectattr::kLensVScale);
        return;
    }
    // Coefficient i lives in attribute kLensCoef0 + i, one key channel each.
    const int n = LensKindCoefCount(kind);
    for (int i = 0; i < n; ++i) {
        KeyChannel channel(&sc, obj, objectattr::kLensCoef0 + i);
        out.coef[i] = EvalCoef(channel, frame);
    }
}

// The fallback is kind 1, the kind described by single values instead of coefficient channels.
int ObjectAccess::GetLensKind(int obj) const { return Read<int32_t>(Self(), 1, obj, objectattr::kLensKind); }
int ObjectAccess::GetLensCoefCount(int obj) const { return LensKindCoefCount(GetLensKind(obj)); }
// Wider than HasAnimatedLensParams: for kind 1 this can step through the frames of the shot
// comparing the field of view, so it is not a constant-time query.
bool ObjectAccess::IsLensAnimated(int obj) const { return LensVariesOverShot(obj); }

int ObjectAccess::GetLensMode(int obj) const { return Read<int32_t>(Self(), 1, obj, objectattr::kLensMode); }
void ObjectAccess::SetLensMode(int obj, int v) { Self().SetI(v, tables::kObjects, obj, objectattr::kLensMode); }
double ObjectAccess::GetDistortion(int obj) const { return Read<double>(Self(), 0.0, obj, objectattr::kLensQuadratic); }
void ObjectAccess::SetDistortion(int obj, double v) {
    Self().SetD(v, tables::kObjects, obj, objectattr::kLensQuadratic);
}
int ObjectAccess::GetLensFlags(int obj) const { return Read<int32_t>(Self(), 0, obj, objectattr::kLensFlags); }
void ObjectAccess::SetLensFlags(int obj, int v) { Self().SetI(v, tables::kObjects, obj, objectattr::kLensFlags); }
double ObjectAccess::GetCubic(int obj) const { return Read<double>(Self(), 0.0, obj, objectattr::kLensCubic); }
void ObjectAccess::SetCubic(int obj, double v) { Self().SetD(v, tables::kObjects, obj, objectattr::kLensCubic); }
double ObjectAccess::GetQuartic(int obj) const { return Read<double>(Self(), 0.0, obj, objectattr::kLensQuartic); }
void ObjectAccess::SetQuartic(int obj, double v) { Self().SetD(v, tables::kObjects, obj, objectattr::kLensQuartic); }

// Writes both entries of uv, which stay 0, 0 when the attribute gives nothing, so callers may pass
// an uninitialised pair.
void ObjectAccess::GetLensCenter(int obj, double* uv) const {
    uv[0] = uv[1] = 0.0;
    double v[2] = {0.0, 0.0};
    Self().GetRaw(v, sizeof v, tables::kObjects, obj, objectattr::kLensCentre);
    uv[0] = v[0];
    uv[1] = v[1];
}

void ObjectAccess::SetLensCenter(int obj, const double* uv) {
    // 16 bytes are two doubles, so uv must point at a full pair.
    Self().SetValue(DT_PNT, uv, 16, tables::kObjects, obj, objectattr::kLensCentre);
}
double ObjectAccess::GetEccentricity(int obj) const {
    return Read<double>(Self(), 1.0, obj, objectattr::kLensEccentricity);
}
void ObjectAccess::SetEccentricity(int obj, double v) {
    Self().SetD(v, tables::kObjects, obj, objectattr::kLensEccentricity);
}
double ObjectAccess::GetLensRefFov(int obj) const {
    return Read<double>(Self(), kRefFov, obj, objectattr::kLensRefFov);
}
void ObjectAccess::SetLensRefFov(int obj, double v) { Self().SetD(v, tables::kObjects, obj, objectattr::kLensRefFov); }
double ObjectAccess::GetVScale(int obj) const { return Read<double>(Self(), 1.0, obj, objectattr::kLensVScale); }
void ObjectAccess::SetVScale(int obj, double v) { Self().SetD(v, tables::kObjects, obj, objectattr::kLensVScale); }
double ObjectAccess::GetAttr123(int obj) const { return Read<double>(Self(), 0.0, obj, 123); }
void ObjectAccess::SetAttr123(int obj, double v) { Self().SetD(v, tables::kObjects, obj, 123); }
int ObjectAccess::GetAttr124(int obj) const { return Read<int32_t>(Self(), 0, obj, 124); }
void ObjectAccess::ClearAttr124(int obj) { Self().SetI(0, tables::kObjects, obj, 124); }
// Stores the number alone and leaves channels, flags and attribute 268 as they are. To change the
// kind of a camera that already has coefficients use SetLensKind, which moves or resets them to
// fit the new layout.
void ObjectAccess::SetLensKindRaw(int obj, int kind) {
    Self().SetI(kind, tables::kObjects, obj, objectattr::kLensKind);
}
int ObjectAccess::GetLensParamFlag(int i, int obj) const { return ReadLensParamFlag(Self(), i, obj); }
// The flags are a list with one char per coefficient slot, indexed by i. ResetLensCoefficients and
// ResetLensCoefKeysToDefault read them to choose between dropping keys and rewriting them. Unlike
// the channel accessors there is no CoefSlot test here, so the caller keeps i in range.
void ObjectAccess::SetLensParamFlag(int i, int obj, int v) {
    Self().SetC(v, tables::kObjects, obj, objectattr::kLensCoefFlags, i);
}

// ---- Coefficient channels

namespace {

// Coefficient indices outside the channel slots would reach other attributes.
bool CoefSlot(int i) { return i >= 0 && i < kLensCoefSlots; }

}  // namespace

// An index outside the slots reads as 0.0, which cannot be told apart from a real zero
// coefficient.
double ObjectAccess::GetLensCoefAtFrame(int obj, int i, int frame) const {
    if (!CoefSlot(i)) return 0.0;
    KeyChannel ch(&Self(), obj, objectattr::kLensCoef0 + i);
    return EvalCoef(ch, frame);
}

void ObjectAccess::SetLensCoefKey(int obj, int i, int frame, double v) {
    if (!CoefSlot(i)) return;
    KeyChannel ch(&Self(), obj, objectattr::kLensCoef0 + i);
    ch.SetKeyScalar(frame, v);
}

int ObjectAccess::ClearLensCoefKeys(int obj, int i) {
    if (!CoefSlot(i)) return 0;
    KeyChannel ch(&Self(), obj, objectattr::kLensCoef0 + i);
    return ch.DeleteKeys(0, 8, 0);
}

int ObjectAccess::GetLensParamKeyCount(int obj, int i) const {
    if (!CoefSlot(i)) return 0;
    KeyChannel ch(&Self(), obj, objectattr::kLensCoef0 + i);
    return ch.GetKeyCount();
}

bool ObjectAccess::IsLensCoefAnimated(int obj, int i) const {
    if (!CoefSlot(i)) return false;
    KeyChannel ch(&Self(), obj, objectattr::kLensCoef0 + i);
    return !ch.IsConstant();
}

// Returns -1 for an index outside the slots; HasLensKeyAt takes a result of 0 or more as a hit.
int ObjectAccess::FindLensCoefKey(int obj, int i, int frame) const {
    if (!CoefSlot(i)) return -1;
    KeyChannel ch(&Self(), obj, objectattr::kLensCoef0 + i);
    return ch.FindKey(frame);
}

int ObjectAccess::GetLensCoefKeyFrame(int obj, int i, int k) const {
    if (!CoefSlot(i)) return -1;
    KeyChannel ch(&Self(), obj, objectattr::kLensCoef0 + i);
    return ch.GetKeyFrame(k);
}

// Looks only at the channels the current kind uses, so keys left in higher slots do not count.
bool ObjectAccess::HasLensKeyAt(int obj, int frame) const {
    const int n = GetLensCoefCount(obj);
    for (int i = 0; i < n; ++i)
        if (FindLensCoefKey(obj, i, frame) >= 0) return true;
    return false;
}

// Kind 1 has no keyed terms and is answered at once. Its lens can still change with the zoom,
// which LensVariesOverShot covers.
bool ObjectAccess::HasAnimatedLensParams(int obj) const {
    const int kind = GetLensKind(obj);
    if (kind == 1) return false;
    const int n = LensKindCoefCount(kind);
    for (int i = 0; i < n; ++i)
        if (IsLensCoefAnimated(obj, i)) return true;
    return false;
}

// Tells whether the lens terms stand exactly at their defaults, with no tolerance. For kind 1
// eccentricity, flags and squeeze are not consulted, so changing only those still reads as
// neutral. For other kinds each channel must be constant and equal to the default of that kind.
bool ObjectAccess::IsLensNeutral(int obj) const {
    const int kind = GetLensKind(obj);
    if (kind == 1) {
        double uv[2];
        GetLensCenter(obj, uv);
        return GetDistortion(obj) == 0.0 && GetCubic(obj) == 0.0 && GetQuartic(obj) == 0.0 && uv[0] == 0.0 &&
               uv[1] == 0.0 && GetLensRefFov(obj) == kRefFov && GetVScale(obj) == 1.0;
    }
    const int n = LensKindCoefCount(kind);
    for (int i = 0; i < n; ++i) {
        KeyChannel ch(&Self(), obj, objectattr::kLensCoef0 + i);
        if (!ch.IsConstant()) return false;
        // The channel is known to be constant by now, so frame 0 stands for every frame.
        if (!(ch.EvalScalar(0) == LensKindCoefDefault(kind, i))) return false;
    }
    return true;
}

bool ObjectAccess::HasLensDistortion(int obj) const {
    const int kind = GetLensKind(obj);
    // These four kinds count as distorting whatever their coefficients: kind 10 with every channel
    // at its default is neutral to IsLensNeutral and still returns true here.
    if (kind >= 9 && kind <= 12) return true;
    return !IsLensNeutral(obj);
}

// Other kinds vary when a coefficient channel does. The terms of kind 1 are fixed, so there the
// question becomes whether the field of view changes between the first and last frame of the shot.
bool ObjectAccess::LensVariesOverShot(int obj) const {
    const int kind = GetLensKind(obj);
    if (kind != 1) return HasAnimatedLensParams(obj);
    // With bit 8 clear and a zero vertical scale nothing in the lens follows the zoom, so the scan
    // is skipped. An unset scale reads as 1.0 and does not take this exit.
    if (((GetLensFlags(obj) >> 8) & 1) == 0 && GetVScale(obj) == 0.0) return false;
    const QuaScene& sc = Self();
    const int shot = GetShot(obj);
    const int first = shotreads::StartFrame(sc, shot);
    int last = shotreads::EndFrame(sc, shot);
    // Frames past both tracks' ends read their last entries, so the scan can stop there:
    // a damaged end frame then costs nothing.
    const int64_t longest = std::max(sc.Count(tables::kObjects, obj, objectattr::kSolvedFov),
                                     sc.Count(tables::kObjects, obj, objectattr::kSeedFov));
    // The sum is done in 64 bits so that a large start frame cannot overflow it. With first 1,
    // longest 100 and last 1000000, the scan stops at 101; with both tracks empty last becomes
    // first and the loop does not run.
    if (int64_t(last) > int64_t(first) + longest) last = int(int64_t(first) + longest);
    double f0 = 0.0;
    GetFovAtFrame(obj, first, f0);
    for (int f = first + 1; f <= last; ++f) {
        double v = 0.0;
        GetFovAtFrame(obj, f, v);
        // An exact comparison against the first frame, so even a tiny drift counts as varying.
        if (v != f0) return true;
    }
    return false;
}

// Goes over every slot, whatever the kind, and counts those holding a list. The result can
// therefore differ from GetLensCoefCount.
int ObjectAccess::CountLensCoefChannels(int obj) const {
    int n = 0;
    for (int a = objectattr::kLensCoef0; a < objectattr::kLensCoef0 + kLensCoefSlots; ++a)
        if (Self().GetTypeAt(tables::kObjects, obj, a) == DT_LIS) ++n;
    return n;
}

// The order matters: the old kind is read before it is overwritten, channels move while the old
// layout is still in place, and the reset comes last. When old and new kinds share a layout,
// neither merge nor rebuild applies and the coefficients stay untouched.
void ObjectAccess::SetLensKind(int obj, int kind) {
    QuaScene& sc = Self();
    const int old = GetLensKind(obj);
    // From a merged 6th-order set (the layout of kind 5) to a full one (that of kind 3) the
    // channels move over; any other change of layout starts from the defaults.
    const bool merge = !LensKindLayoutDiffers(kind, 3) && !LensKindLayoutDiffers(old, 5);
    const bool rebuild = !merge && LensKindLayoutDiffers(old, kind) != 0;

    if (merge) {
        // The nine merged radial channels serve both the X and the Y set; the five others
        // move behind them.
        NodeHdr* kept[5] = {};
        // Slots 9 to 13 are set aside first because the next loop overwrites them. Afterwards 0 to
        // 8 are unchanged, 9 to 17 repeat them, and 18 to 22 hold the former 9 to 13: 14 channels
        // become 23.
        int keptFlags[5];
        for (int j = 0; j < 5; ++j) {
            const NodeHdr* node = sc.GetNodeAt(tables::kObjects, obj, objectattr::kLensCoef0 + 9 + j);
            kept[j] = node ? node->Clone() : nullptr;
            keptFlags[j] = GetLensParamFlag(9 + j, obj);
        }
        for (int j = 0; j < 9; ++j) {
            const NodeHdr* node = sc.GetNodeAt(tables::kObjects, obj, objectattr::kLensCoef0 + j);
            // A clone is needed because the source node also stays in slot j. An empty source slot
            // empties its target as well.
            sc.SetNodeAt(node ? node->Clone() : nullptr, tables::kObjects, obj, objectattr::kLensCoef0 + 9 + j);
            SetLensParamFlag(9 + j, obj, GetLensParamFlag(j, obj));
        }
        for (int j = 0; j < 5; ++j) {
            // Nothing here frees the clones, so SetNodeAt has to take them over.
            sc.SetNodeAt(kept[j], tables::kObjects, obj, objectattr::kLensCoef0 + 18 + j);
            SetLensParamFlag(18 + j, obj, keptFlags[j]);
        }
    }

    // The animation test comes first because a keyed channel may be zero at frame 0 and not
    // elsewhere. A constant zero is left alone.
    if (!LensKindIsAnamorphic(kind) && (IsAttr268Animated(obj) || GetAttr268AtFrame(obj, 0) != 0.0)) ResetAttr268(obj);
    SetLensKindRaw(obj, kind);
    // Must follow SetLensKindRaw, since the reset reads the stored kind to find the coefficient
    // count and defaults.
    if (rebuild) ResetLensCoefficients(obj, 1);
}

// Each bit of flags picks one term, so 0x18 resets the centre and the eccentricity, and 7 the
// three distortion terms. Passing -1 sets every bit and resets them all. Coefficient channels are
// not touched; ResetLensCoefficients handles those.
void ObjectAccess::ResetLensTerms(int obj, int flags) {
    // The sign bit serves as the selector for the flags word, hence the test for a negative value.
    if (flags < 0) SetLensFlags(obj, 0);
    if (flags & 1) SetDistortion(obj, 0.0);
    if (flags & 2) SetCubic(obj, 0.0);
    if (flags & 4) SetQuartic(obj, 0.0);
    if (flags & 8) {
        const double zero[2] = {0.0, 0.0};
        SetLensCenter(obj, zero);
    }
    if (flags & 0x10) SetEccentricity(obj, 1.0);
    if (flags & 0x40) SetLensRefFov(obj, kRefFov);
    if (flags & 0x20) SetVScale(obj, 1.0);
    if (flags & 0x80) SetAttr123(obj, 0.0);
    if (flags & 0x40000000) ClearAttr124(obj);
}

// Mode 3 respects the per-coefficient flags and returns how many channels flagged 2 or 3 had keys.
// Mode 1 also zeroes the flags, and it and the remaining modes return what ForEachLensCoef gives,
// so the result means different things by mode.
int ObjectAccess::ResetLensCoefficients(int obj, int mode) {
    QuaScene& sc = Self();
    const int kind = GetLensKind(obj);
    const int n = LensKindCoefCount(kind);
    if (mode == 3) {
        int keyed = 0;
        for (int i = 0; i < n; ++i) {
            const int flag = GetLensParamFlag(i, obj);
            // Flag 1 drops the keys and adds nothing to the count; a flag outside 1 to 3 leaves
            // the channel as it is.
            if (flag == 1) {
                ClearLensCoefKeys(obj, i);
            } else if (flag == 2 || flag == 3) {
                KeyChannel ch(&sc, obj, objectattr::kLensCoef0 + i);
                const int keys = ch.GetKeyCount();
                if (keys > 0) ++keyed;
                // Keys at frames 10 and 50 stay at 10 and 50 and both take the default. This
                // relies on SetKeyScalar replacing the key at an existing frame, so that index k
                // keeps its meaning during the loop.
                for (int k = 0; k < keys; ++k) ch.SetKeyScalar(ch.GetKeyFrame(k), LensKindCoefDefault(kind, i));
            }
        }
        return keyed;
    }
    if (mode == 1) {
        const char noFlag = 0;
        // The flag list is created anew before the loop below writes its entries.
        sc.NewListHdr(DT_CHAR, &noFlag, 1, tables::kObjects, obj, objectattr::kLensCoefFlags);
        for (int i = 0; i < n; ++i) SetLensParamFlag(i, obj, 0);
        return ForEachLensCoef(sc, kind, tables::kObjects, obj, objectattr::kLensCoef0, 1);
    }
    return ForEachLensCoef(sc, kind, tables::kObjects, obj, objectattr::kLensCoef0, mode);
}

namespace {

// Rewrites every key of the channel through fn, keeping frames and types.
template <class Fn>
void RewriteKeys(Scene& sc, int obj, int attribute, Fn fn) {
    const ListHdr* list = AsList(sc.GetNodeAt(tables::kObjects, obj, attribute));
    // The element size is checked because the loop copies whole GenKey records; a missing list or
    // one of another element size is left unchanged.
    if (!list || list->ElemSize() != int(sizeof(GenKey))) return;
    const int n = list->Count();
    for (int k = 0; k < n; ++k) {
        GenKey key;
        std::memcpy(&key, list->ElemAddress(k), sizeof key);
        fn(key);
        sc.SetValue(DT_GENKEY, &key, int(sizeof key), tables::kObjects, obj, attribute, k);
    }
}

}  // namespace

// Differs from mode 3 of ResetLensCoefficients: only flag 2 keeps the keys and rewrites their
// values, while every other flag, 0 and 3 included, clears them.
void ObjectAccess::ResetLensCoefKeysToDefault(int obj) {
    const int kind = GetLensKind(obj);
    const int n = LensKindCoefCount(kind);
    for (int i = 0; i < n; ++i) {
        if (GetLensParamFlag(i, obj) == 2) {
            const double v = LensKindCoefDefault(kind, i);
            RewriteKeys(Self(), obj, objectattr::kLensCoef0 + i, [v](GenKey& key) { key.value[0] = v; });
        } else {
            ClearLensCoefKeys(obj, i);
        }
    }
}

// Multiplies the stored key values in place, so calls add up: a factor of 2 applied twice turns
// 0.1 into 0.4. LensKindCoefScale picks the factor per coefficient from x, and channels whose
// factor is exactly 1 are not rewritten.
void ObjectAccess::ScaleLensCoefficients(int obj, double x) {
    const int kind = GetLensKind(obj);
    const int n = LensKindCoefCount(kind);
    for (int i = 0; i < n; ++i) {
        const double s = LensKindCoefScale(kind, i, x);
        if (s == 1.0) continue;
        RewriteKeys(Self(), obj, objectattr::kLensCoef0 + i, [s](GenKey& key) { key.value[0] *= s; });
    }
}

// The number of channels comes from the kind of the shot, but the object's own kind is neither
// changed nor compared, so the caller must see that the layouts agree. A shot kind without
// parameters returns before anything is altered.
void ObjectAccess::CopyLensCoefficientsFromShot(int obj, int shot) {
    QuaScene& sc = Self();
    int shotKind = 0;
    sc.GetRaw(&shotKind, sizeof shotKind, tables::kShots, shot, shotattr::kLensKind);
    const int m = LensKindParamCount(shotKind);
    if (m < 1) return;
    const int kind = GetLensKind(obj);
    for (int i = 0; i < m; ++i) {
        // Makes sure a list exists in the slot before keys are written into it by index.
        if (sc.GetTypeAt(tables::kObjects, obj, objectattr::kLensCoef0 + i) != DT_LIS)
            LensCoefChannelSetConst(1, sc, LensKindCoefDefault(kind, i), tables::kObjects, obj,
                                    objectattr::kLensCoef0 + i);
        // The copy writes only indices 0 up to the source count, so a longer old list would
        // otherwise keep its tail. If the shot has no usable key list, the channel stays as this
        // call leaves it.
        ClearLensCoefKeys(obj, i);
        const ListHdr* src = AsList(sc.GetNodeAt(tables::kShots, shot, shotattr::kLensCoef0 + i));
        if (!src || src->ElemSize() != int(sizeof(GenKey))) continue;
        for (int j = 0; j < src->Count(); ++j)
            sc.SetValue(DT_GENKEY, src->ElemAddress(j), int(sizeof(GenKey)), tables::kObjects, obj,
                        objectattr::kLensCoef0 + i, j);
    }
}

// ---- The lens seams of the lens models

double ClassicSquashAtFrame(ObjectAccess& access, int camera, int frame) {
    // Both angles become focals as 1/tan(half angle): a 60 degree reference gives about 1.732 and
    // a 90 degree view gives 1. An angle of 0 would make the focal infinite, so both must be
    // positive.
    const double F = 1.0 / std::tan(access.GetLensRefFov(camera) * 0.5);
    double fov = 0.0;
    access.GetFovAtFrame(camera, frame, fov);
    const double f = 1.0 / std::tan(fov * 0.5);
    return ClassicSquash(F, f, access.GetVScale(camera));
}

namespace {

// Shared body of the two bounds functions below, which differ only in undistort. The reset list is
// applied to a local LensParams, so the scene keeps its values, and it must come before LensRec is
// built from those parameters.
void CameraLensBounds(ObjectAccess& access, double box[4], int camera, int frame, const int* resetList, int resetCount,
                      const Vec2* rect, int undistort) {
    LensParams params;
    access.GetLensParams(camera, frame, params);
    ApplyLensResetList(params, resetList, resetCount);
    // An unchecked downcast: access has to be the ObjectAccess part of a real QuaScene.
    QuaScene& sc = static_cast<QuaScene&>(access);
    const LensRec lens(params, shotreads::Aspect(sc, access.GetShot(camera)));
    double fov = 0.0;
    access.GetFovAtFrame(camera, frame, fov);
    LensRectBounds(lens, 1.0 / std::tan(fov * 0.5), undistort, box, rect);
}

}  // namespace

void UndistortedLensBounds(ObjectAccess& access, double box[4], int camera, int frame, const int* resetList,
                           int resetCount, const Vec2* rect) {
    CameraLensBounds(access, box, camera, frame, resetList, resetCount, rect, 1);
}

void DistortedLensBounds(ObjectAccess& access, double box[4], int camera, int frame, const int* resetList,
                         int resetCount, const Vec2* rect) {
    CameraLensBounds(access, box, camera, frame, resetList, resetCount, rect, 0);
}
