// The stereo rig settings of a shot: rig mode, six parameters with their solving modes and
// two keyed channels each, and the per-frame lock flags with their key marks.
#include <algorithm>

#include "scene/quascene.h"
#include "scene/shotkeys.h"
#include "scene/tables.h"

using shotkeys::Key;

namespace {

// Reads and edits a shot's stereo rig, kept in rows of its scene record: per parameter a mode, a
// keyed value channel and a keyed auxiliary channel, and per frame a flag word. Channel handles
// are built afresh from shot and parameter for each call. In a flag word, bits 0-7 are the states
// in force and bits 16-23 mark the flags keyed on that frame. Setting flags pushes their states
// forward to the next key, so reading a frame needs no search backwards. ResetStereoRig creates
// the channels and the flag list before it clears them.
KeyChannel Value(Scene& sc, int s, int p) { return KeyChannel(1, &sc, tables::kShots, s, 90 + p); }
KeyChannel Aux(Scene& sc, int s, int p) { return KeyChannel(1, &sc, tables::kShots, s, 96 + p); }
KeyChannel Value(const Scene& sc, int s, int p) { return KeyChannel(1, &sc, tables::kShots, s, 90 + p); }
KeyChannel Aux(const Scene& sc, int s, int p) { return KeyChannel(1, &sc, tables::kShots, s, 96 + p); }

}  // namespace

// The parameter comes before the shot in the parameter methods, but the frame-flag methods take
// the shot first; both are int, so a swapped pair still compiles.
int ShotAccess::GetStereoParamMode(int p, int s) const { return Store().GetIDirect(tables::kShots, s, 84 + p); }
void ShotAccess::ClearStereoParamMode(int p, int s) { Store().SetI(0, tables::kShots, s, 84 + p); }
double ShotAccess::GetStereoParamValue(int p, int s, int f) const { return Value(Store(), s, p).EvalScalar(f); }
void ShotAccess::SetStereoParamValueAt(int p, int s, int f, double v) { Value(Store(), s, p).SetKeyScalar(f, v); }
int ShotAccess::DeleteStereoParamKeys(int p, int s, int f, int flags) {
    return Value(Store(), s, p).DeleteKeys(f, flags, 1);
}
void ShotAccess::SetStereoParamConstant(int p, int s, double v) {
    KeyChannel channel = Value(Store(), s, p);
    // The delete comes before the write, or it could take the new key at frame 0 with it.
    channel.DeleteKeys(0, 8, 0);
    channel.SetKeyScalar(0, v);
}
int ShotAccess::FindStereoParamKey(int p, int s, int f) const { return Value(Store(), s, p).FindKey(f); }
double ShotAccess::GetStereoParamAuxAt(int p, int s, int f) const { return Aux(Store(), s, p).EvalScalar(f); }
void ShotAccess::SetStereoParamAuxAt(int p, int s, int f, double v) { Aux(Store(), s, p).SetKeyScalar(f, v); }
int ShotAccess::ResetStereoParamAux(int p, int s) { return Aux(Store(), s, p).DeleteKeys(0, 8, 1); }
int ShotAccess::FindStereoParamAuxKey(int p, int s, int f) const { return Aux(Store(), s, p).FindKey(f); }

int ShotAccess::GetStereoFrameFlags(int s, int f) const {
    if (f < 0) return 0;
    return Store().GetI(tables::kShots, s, shotattr::kStereoFlags, f);
}

int ShotAccess::GetStereoFrameKeyMask(int s, int f) const { return (GetStereoFrameFlags(s, f) >> 16) & 0xff; }

void ShotAccess::SetStereoFrameFlags(int s, int f, int values, int mask) {
    if (f < 0) return;
    Scene& sc = Store();
    const int length = GetShotLength(s);
    const int old = GetStereoFrameFlags(s, f);
    const int prev = f > 0 ? GetStereoFrameFlags(s, f - 1) & 0xff : 0;
    mask &= 0xff;
    // Flags outside the mask fall back to the previous frame's state and lose their key mark here,
    // so a mask of 0 unkeys the frame. With prev 0x05, mask 0x03 and values 0x02 the word is
    // 0x030006.
    const int word = (prev & ~mask & 0xff) | (mask & values & 0xff) | (mask << 16);
    sc.SetI(word, tables::kShots, s, shotattr::kStereoFlags, f);
    // Flags keyed here before the edit are carried too: later frames still hold the state of a key
    // that may just have gone.
    int carry = mask | ((old >> 16) & 0xff);
    int held = word & 0xff;
    for (int i = f + 1; i < length && carry; ++i) {
        const int w = GetStereoFrameFlags(s, i);
        // A flag with its own key on frame i stops being carried. Setting one flag at frame 10
        // that is next keyed at 20 rewrites 11-19, leaves 20 as it is and ends the loop.
        carry &= ~(w >> 16) & 0xff;
        const int low = (held & carry) | (w & ~carry & 0xff);
        const int next = low | (w & 0xff0000);
        if (next != w) sc.SetI(next, tables::kShots, s, shotattr::kStereoFlags, i);
        held = low;
    }
}

void ShotAccess::ClearStereoFrameFlags(int s) {
    Scene& sc = Store();
    // The list may run past the shot's length; those entries are cleared as well.
    const int n = std::max(GetShotLength(s), sc.Count(tables::kShots, s, shotattr::kStereoFlags));
    for (int f = 0; f < n; ++f) {
        const int w = GetStereoFrameFlags(s, f);
        const int cleared = w & ~0xff00ff;
        if (cleared != w) sc.SetI(cleared, tables::kShots, s, shotattr::kStereoFlags, f);
    }
}

// The low byte has the flags set on some frame of the range, bits 16-23 those that differ between
// frames. States 0x01 and 0x03 give any 0x03 and all 0x01, so 0x020003.
int ShotAccess::SummarizeStereoFlags(int s) const {
    if (Store().Count(tables::kShots, s, shotattr::kStereoFlags) == 0) return 0;
    int any = 0, all = 0xff;
    for (int f = GetStartFrame(s); f <= GetEndFrame(s); ++f) {
        const int w = GetStereoFrameFlags(s, f) & 0xff;
        any |= w;
        all &= w;
    }
    return any | ((any ^ all) << 16);
}

bool ShotAccess::IsStereoRigAnimated(int s) const {
    if (SummarizeStereoFlags(s) & 0xff0000) return true;
    // 90-95 are the value channels and 96-101 the auxiliary ones; a single key is a constant and
    // does not count as animation.
    for (int a = 90; a <= 101; ++a)
        if (KeyChannel(1, &Store(), tables::kShots, s, a).GetKeyCount() > 1) return true;
    return false;
}

bool ShotAccess::IsStereoKeyFrame(int s, int f) const {
    const Scene& sc = Store();
    int m[6];
    for (int p = 0; p < 6; ++p) m[p] = GetStereoParamMode(p, s);
    // Value keys count in modes 1 and 3, flag keys in mode 3 alone, auxiliary keys in every mode
    // but 0.
    auto known = [](int mode) { return mode == 1 || mode == 3; };
    auto value = [&](int p) { return Value(sc, s, p).FindKey(f) >= 0; };
    auto aux = [&](int p) { return Aux(sc, s, p).FindKey(f) >= 0; };
    const int k = GetStereoFrameKeyMask(s, f);
    if ((known(m[0]) && value(0)) || (m[0] != 0 && (aux(0) || (m[0] == 3 && (k & 0x41))))) return true;
    if (known(m[1]) && value(1)) return true;
    // Parameters 1 and 2 share auxiliary channel 1, so its keys count when either has a mode; 4
    // and 5 share channel 4 in the same way below.
    if ((m[1] != 0 || m[2] != 0) &&
        (aux(1) || (m[1] == 3 && (k & 0x02)) || (known(m[2]) && (value(2) || (m[2] == 3 && (k & 0x04))))))
        return true;
    if ((known(m[3]) && value(3)) || (m[3] != 0 && (aux(3) || (m[3] == 3 && (k & 0x88))))) return true;
    if (known(m[4]) && value(4)) return true;
    if (m[4] == 0 && m[5] == 0) return false;
    if (aux(4) || (m[4] == 3 && (k & 0x10))) return true;
    return known(m[5]) && (value(5) || (m[5] == 3 && (k & 0x20)));
}

void ShotAccess::ResetStereoRig(int s) {
    Scene& sc = Store();
    for (int p = 0; p < 6; ++p) {
        shotkeys::NewChannel(sc, tables::kShots, s, 90 + p, Key(p == 0 ? 0.065 : 0.0, 0, 0, -1, 1));
        shotkeys::NewChannel(sc, tables::kShots, s, 96 + p, Key(60, 0, 0, -1, 1));
    }
    const int32_t none = 0;
    sc.NewListHdr(DT_INT, &none, 4, tables::kShots, s, shotattr::kStereoFlags);
    ResetStereoRigMode(s);
    for (int p = 0; p < 6; ++p) {
        ClearStereoParamMode(p, s);
        Value(sc, s, p).DeleteKeys(0, 8, 1);
        Aux(sc, s, p).DeleteKeys(0, 8, 1);
    }
    ClearStereoFrameFlags(s);
}
