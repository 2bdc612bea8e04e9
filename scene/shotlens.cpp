// The shot's preprocessor lens: the kind (attribute 120), the five classic terms and the
// coefficient channels 160 + i of the advanced kinds.
#include <cmath>
#include <cstring>

#include "lens/lenskind.h"
#include "scene/quascene.h"
#include "scene/shotcamera.h"
#include "scene/shotkeys.h"
#include "scene/tables.h"

using shotkeys::Key;

namespace {

constexpr int kClassic[5] = {shotattr::kLensQuadratic, shotattr::kLensCubic, shotattr::kLensQuartic,
                             shotattr::kLensEccentricity, shotattr::kLensVScale};

bool IsFisheye(int kind) { return kind >= 9 && kind <= 12; }

}  // namespace

int ShotAccess::GetPrepLensCoefCount(int s) const { return LensKindParamCount(GetPrepLensKind(s)); }

// Counts the slots that really hold a list, whatever the lens kind, so the result can differ from
// GetPrepLensCoefCount, which is derived from the kind.
int ShotAccess::CountPrepLensChannels(int s) const {
    int n = 0;
    for (int i = 0; i < kLensCoefSlots; ++i)
        if (AsList(Store().GetNodeAt(tables::kShots, s, shotattr::kLensCoef0 + i))) ++n;
    return n;
}

double ShotAccess::GetPrepLensCoefAt(int i, int s, int f) const {
    return KeyChannel(1, &Store(), tables::kShots, s, shotattr::kLensCoef0 + i).EvalScalar(f);
}

void ShotAccess::SetPrepLensCoefAt(int i, int s, int f, double v) {
    KeyChannel(1, &Store(), tables::kShots, s, shotattr::kLensCoef0 + i).SetKeyScalar(f, v);
}

int ShotAccess::ClearPrepLensCoefKeys(int i, int s) {
    return KeyChannel(1, &Store(), tables::kShots, s, shotattr::kLensCoef0 + i).DeleteKeys(0, 8, 0);
}

int ShotAccess::GetPrepLensCoefKeyCount(int i, int s) const {
    return KeyChannel(1, &Store(), tables::kShots, s, shotattr::kLensCoef0 + i).GetKeyCount();
}

bool ShotAccess::IsPrepLensCoefAnimated(int i, int s) const {
    return !KeyChannel(1, &Store(), tables::kShots, s, shotattr::kLensCoef0 + i).IsConstant();
}

int ShotAccess::FindPrepLensCoefKey(int i, int s, int f) const {
    return KeyChannel(1, &Store(), tables::kShots, s, shotattr::kLensCoef0 + i).FindKey(f);
}

// Searches just the coefficient channels that the current kind uses. A key on one of the five
// classic terms is not found here.
bool ShotAccess::HasPrepLensKeyAt(int s, int f) const {
    const int n = GetPrepLensCoefCount(s);
    for (int i = 0; i < n; ++i)
        if (FindPrepLensCoefKey(i, s, f) >= 0) return true;
    return false;
}

void ShotAccess::ResetPrepLensCoefs(int s) { ResetLensCoefChannels(tables::kShots, s, 1); }

// Mode 0 leaves a channel alone, with its keys, when its default key already holds the kind's
// default value; any other mode rebuilds every channel the kind uses. The result counts rebuilt
// channels, not the unused slots emptied afterwards. The kind is read from the record, so it must
// be stored before this is called.
int ShotAccess::ResetLensCoefChannels(int table, int row, int mode) {
    Scene& sc = Store();
    const int kind = sc.GetIDirect(table, row, shotattr::kLensKind);
    const int n = LensKindParamCount(kind);
    int rebuilt = 0;
    for (int i = 0; i < n; ++i) {
        const double d = LensKindCoefDefault(kind, i);
        if (mode == 0) {
            const ListHdr* list = AsList(sc.GetNodeAt(table, row, shotattr::kLensCoef0 + i));
            if (list && list->ElemSize() == int(sizeof(GenKey)) && list->Default()) {
                GenKey key;
                // The default is copied out as raw bytes, which is why the element size is checked
                // against GenKey first.
                std::memcpy(&key, list->Default(), sizeof key);
                if (key.value[0] == d) continue;
            }
        }
        sc.SetNodeAt(nullptr, table, row, shotattr::kLensCoef0 + i);
        shotkeys::NewChannel(sc, table, row, shotattr::kLensCoef0 + i, Key(d, 0, 0, -1, 1));
        ++rebuilt;
    }
    // Every record ends up with attributes up to 287, the unused ones empty.
    for (int i = n; i < kLensCoefSlots; ++i) {
        const NodeTab* rec = AsTable(sc.GetNodeAt(table, row));
        // A slot that exists and is already empty needs no write. One beyond the last row is still
        // written, so that the record reaches its full length.
        if (rec && shotattr::kLensCoef0 + i < rec->Rows() && !rec->RowAt(shotattr::kLensCoef0 + i)) continue;
        sc.SetNodeAt(nullptr, table, row, shotattr::kLensCoef0 + i);
    }
    return rebuilt;
}

// Kinds 2 and 6, 3 and 7, 5 and 8, and the fisheye kinds 9 to 12 form groups whose coefficients
// survive a change within the group: 2 to 6 keeps them, 2 to 3 resets them. Going from 5 or 8 to 3
// or 7 rearranges them instead. Any other kind resets unless it is unchanged.
void ShotAccess::SetPrepLensKind(int s, int kind) {
    const int old = GetPrepLensKind(s);
    // Stored before the reset below, because ResetLensCoefChannels takes the channel count and
    // defaults from the stored kind.
    SetPrepLensKindRaw(s, kind);
    auto in = [](int k, int a, int b) { return k == a || k == b; };
    bool reset = false;
    if (in(kind, 2, 6)) {
        reset = !in(old, 2, 6);
    } else if (in(kind, 3, 7)) {
        if (in(old, 5, 8)) {
            // Merged to separate anamorphic: coefficients 0-8 serve both axes, 9-13 become 18-22.
            Scene& sc = Store();
            NodeHdr* aside[5];
            // Slots 9-13 are cloned first, since the next loop overwrites 9-17. Old slot 0 ends up
            // in 0 and 9, old 8 in 8 and 17, old 9 in 18 and old 13 in 22.
            for (int j = 0; j < 5; ++j) {
                NodeHdr* node = sc.GetNodeAt(tables::kShots, s, shotattr::kLensCoef0 + 9 + j);
                aside[j] = node ? node->Clone() : nullptr;
            }
            for (int j = 0; j < 9; ++j) {
                NodeHdr* node = sc.GetNodeAt(tables::kShots, s, shotattr::kLensCoef0 + j);
                // Cloned so that each axis has its own channel and later edits to one don't reach
                // the other.
                sc.SetNodeAt(node ? node->Clone() : nullptr, tables::kShots, s, shotattr::kLensCoef0 + 9 + j);
            }
            for (int j = 0; j < 5; ++j) sc.SetNodeAt(aside[j], tables::kShots, s, shotattr::kLensCoef0 + 18 + j);
            // Returns before the reset, which would throw away the coefficients just moved.
            return;
        }
        reset = !in(old, 3, 7);
    } else if (in(kind, 5, 8)) {
        reset = !in(old, 5, 8);
    } else if (IsFisheye(kind)) {
        reset = !IsFisheye(old);
    } else {
        reset = kind != old;
    }
    if (reset) ResetPrepLensCoefs(s);
}

// Neutral means each term is constant and exactly equal to its default, with no tolerance. Kind 1
// is judged by the classic terms, the other kinds by their coefficient channels.
bool ShotAccess::IsPrepLensNeutral(int s) const {
    const Scene& sc = Store();
    const int kind = GetPrepLensKind(s);
    if (kind == 1) {
        for (int a : kClassic) {
            KeyChannel channel(1, &sc, tables::kShots, s, a);
            // Vertical scale and eccentricity are neutral at 1, the three polynomial terms at 0.
            const double want = (a == shotattr::kLensVScale || a == shotattr::kLensEccentricity) ? 1.0 : 0.0;
            // Written as a negated equality, so a NaN counts as not neutral.
            if (!(channel.EvalScalar(0) == want) || !channel.IsConstant()) return false;
        }
        return true;
    }
    const int n = LensKindParamCount(kind);
    for (int i = 0; i < n; ++i) {
        KeyChannel channel(1, &sc, tables::kShots, s, shotattr::kLensCoef0 + i);
        if (!channel.IsConstant() || !(channel.EvalScalar(0) == LensKindCoefDefault(kind, i))) return false;
    }
    return true;
}

bool ShotAccess::IsPrepLensAnimated(int s) const {
    const Scene& sc = Store();
    const int kind = GetPrepLensKind(s);
    if (kind == 1) {
        for (int a : kClassic)
            if (!KeyChannel(1, &sc, tables::kShots, s, a).IsConstant()) return true;
        return false;
    }
    const int n = LensKindParamCount(kind);
    for (int i = 0; i < n; ++i)
        if (IsPrepLensCoefAnimated(i, s)) return true;
    return false;
}

// A fisheye kind counts as distorting even with all its coefficients at their defaults.
bool ShotAccess::HasPrepLensDistortion(int s) const { return IsFisheye(GetPrepLensKind(s)) || !IsPrepLensNeutral(s); }

// Multiplies the stored keys of each coefficient by the factor its kind gives for x. Each key is
// read, changed in value[0] and written back at the same index, so frames, key types and key count
// stay the same.
void ShotAccess::ScalePrepLensCoefs(int s, double x) {
    Scene& sc = Store();
    const int kind = GetPrepLensKind(s);
    const int n = LensKindParamCount(kind);
    for (int i = 0; i < n; ++i) {
        const double c = LensKindCoefScale(kind, i, x);
        // A factor of exactly 1 would rewrite identical keys, so the channel is skipped.
        if (c == 1.0) continue;
        const int keys = sc.Count(tables::kShots, s, shotattr::kLensCoef0 + i);
        for (int j = 0; j < keys; ++j) {
            GenKey key;
            sc.GetRaw(&key, sizeof key, tables::kShots, s, shotattr::kLensCoef0 + i, j);
            key.value[0] *= c;
            sc.SetValue(DT_GENKEY, &key, sizeof key, tables::kShots, s, shotattr::kLensCoef0 + i, j);
        }
    }
}

namespace {

// r and t are the cotangents of the half angles. At fov equal to refFov the result is 1, and it
// nears vscale as fov widens to 180 degrees. With vscale 1.2, r = 2 and t = 1 it is (1.2 * 1 + 1)
// / 2 = 1.1.
double LensVScaleAtFrame(double vscale, double refFov, double fov) {
    const double r = 1.0 / std::tan(refFov / 2), t = 1.0 / std::tan(fov / 2);
    return (vscale * (r - t) + t) / r;
}

}  // namespace

// Writes the camera's classic terms into the shot between its start and end frames. The polynomial
// terms get one key per frame when a zoom camera's field of view varies, otherwise a single key at
// the start frame.
void ShotAccess::SetPrepLensFromCamera(int s, int camera) {
    QuaScene& scene = *GetScene();
    ShotCameraReads& cam = GetShotCameraReads();
    const int a = GetStartFrame(s), b = GetEndFrame(s);
    const bool zoom = (cam.LensFlags(scene, camera) & 0x100) != 0;
    const double fovA = cam.FovAtFrame(scene, camera, a);
    bool fovConstant = true;
    // Compares with the start frame, not the previous one, so a slow drift is noticed too; the
    // loop stops at the first difference above 0.0001 radians.
    for (int j = a + 1; j <= b && fovConstant; ++j)
        fovConstant = std::fabs(cam.FovAtFrame(scene, camera, j) - fovA) <= 0.0001;
    const double distortion = cam.Distortion(scene, camera), cubic = cam.Cubic(scene, camera),
                 quartic = cam.Quartic(scene, camera), vscale = cam.VScale(scene, camera);
    // A neutral camera lens writes nothing; the test is on the camera's terms, so that a
    // neutral shot does take a camera's lens.
    if (distortion == 0 && cubic == 0 && quartic == 0 && vscale == 1) return;
    const bool perFrame = zoom && !fovConstant;
    // For a zoom lens, the cotangent of half the field of view; a fixed lens uses 1, which leaves
    // the terms unscaled. At F = 2 the quadratic term is divided by 4, the cubic by 8 and the
    // quartic by 16.
    auto focal = [&](int j) { return zoom ? 1.0 / std::tan(cam.FovAtFrame(scene, camera, j) / 2) : 1.0; };
    auto writeTerms = [&](int j) {
        const double F = focal(j);
        SetPrepQuadraticAt(s, j, distortion / (F * F));
        SetPrepCubicAt(s, j, cubic / (F * F * F));
        SetPrepQuarticAt(s, j, quartic / (F * F * F * F));
    };
    if (perFrame)
        for (int j = a; j <= b; ++j) writeTerms(j);
    else
        writeTerms(a);
    SetPrepEccentricityAt(s, a, cam.Eccentricity(scene, camera));
    // This term depends on the field of view, so it gets a key on each frame even when the
    // polynomial terms got one. At exactly 1 the shot's own channel is left untouched.
    if (vscale != 1) {
        const double ref = cam.RefFov(scene, camera);
        for (int j = a; j <= b; ++j)
            SetPrepVScaleAt(s, j, LensVScaleAtFrame(vscale, ref, cam.FovAtFrame(scene, camera, j)));
    }
}

// The number of channels comes from the camera's lens kind, and the shot's kind is not changed
// here. Each shot channel is cleared before copying, so that old keys don't remain behind a
// shorter camera list; a camera channel without keys leaves it cleared.
void ShotAccess::CopyCameraLensCoefs(int s, int camera) {
    Scene& sc = Store();
    const int n = LensKindParamCount(GetShotCameraReads().LensKind(*GetScene(), camera));
    for (int i = 0; i < n; ++i) {
        ClearPrepLensCoefKeys(i, s);
        const int keys = KeyChannel(&sc, camera, objectattr::kLensCoef0 + i).GetKeyCount();
        for (int j = 0; j < keys; ++j) {
            GenKey key;
            sc.GetRaw(&key, sizeof key, tables::kObjects, camera, objectattr::kLensCoef0 + i, j);
            sc.SetValue(DT_GENKEY, &key, sizeof key, tables::kShots, s, shotattr::kLensCoef0 + i, j);
        }
    }
}
