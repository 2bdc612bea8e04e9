// The scene record (table 0) and the reset of every table; the blip table (7) and the tracker
// made from a chain of linked blips.
#include <cstring>
#include <ctime>

#include "scene/quascene.h"
#include "scene/shotreads.h"
#include "settings/folders.h"
#include "settings/uicolor.h"

namespace {

constexpr int kRec = 0;
constexpr int kBlip = 7;

using shotreads::PrefDouble;
using shotreads::PrefInt;

// Local time, then UTC, from one reading of the clock.
void TimeText(char* out, size_t size) {
    const std::time_t now = std::time(nullptr);
    std::tm local{}, utc{};
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    char a[256], b[256];
    std::strftime(a, sizeof a, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(b, sizeof b, " (%Y-%m-%dT%H:%M:%SGMT)", &utc);
    std::snprintf(out, size, "%s%s", a, b);
}

}  // namespace

void SceneAccess::StampTime(int creation) {
    char when[600];
    TimeText(when, sizeof when);
    static_cast<QuaScene&>(*this).SetS(when, kRec, creation ? 36 : 37);
}

void QuaScene::CreateTables() {
    for (int t = 0; t <= 16; ++t) NewNodeTab(t);
}

void QuaScene::ResetTables() {
    Clear();
    CreateTables();
    const int64_t id = UniqueTimeStamp();
    SetValue(DT_RUID, &id, 8, kRec, 71);
    SetI(1, kRec, 0);
    SetI(0, kRec, 1);
    SetI(-1, kRec, 2);
    SetI(-1, kRec, 3);
    SetI(PrefInt(4), kRec, 4);
    SetI(0, kRec, 6);
    SetI(0, kRec, 7);
    SetS("", kRec, 8);
    SetS("", kRec, 9);
    SetI(-1, kRec, 10);
    SetI(PrefInt(17), kRec, 11);
    SetI(-1, kRec, 12);
    SetD(PrefDouble(48), kRec, 23);
    SetD(PrefDouble(49), kRec, 24);
    SetD(PrefDouble(50), kRec, 25);
    SetI(PrefInt(51), kRec, 26);
    const int settings[] = {2, 1, 1, 6, 3, 0};
    for (int k = 0; k < 6; ++k) SetI(settings[k], kRec, 27 + k);
    SetD(0.3, kRec, 33);
    NewNodeTab(kRec, 34);
    SetS("[[QUARVELIN_SCENE_INFO]]: ", kRec, 35);
    char when[600];
    TimeText(when, sizeof when);
    SetS(when, kRec, 36);
    SetS(when, kRec, 37);
    NewNodeTab(kRec, 38);
    SetI(0, kRec, 39);
    NewNodeTab(kRec, 40);
    NewNodeTab(kRec, 41);
    SetS("Quad", kRec, 42);
    SetI(0, kRec, 62);
    SetI(-1, kRec, 66);
    SetI(-1, kRec, 67);
    NewNodeTab(kRec, 68);
    NewNodeTab(kRec, 69);
    SetI(-1, kRec, 70);
    NewNodeTab(kRec, 73);
    SetL(0, kRec, 74);
    SetI(9, kRec, 75);
    SetS("", kRec, 76);
    NewNodeTab(kRec, 77);
    SetL(0, kRec, 78);
    SetI(-1, kRec, 79);
    SetI(1, kRec, 80);
    SetI(UIColor(298), kRec, 81);
    SetI(-1, kRec, 96);
    SetI(0, kRec, 82);
    SetI(PrefInt(273), kRec, 83);
    SetD(PrefDouble(274), kRec, 84);
    SetI(PrefInt(275), kRec, 85);
    for (int a = 14; a <= 21; ++a) SetD(0.0, kRec, a);
    SetD(PrefDouble(42), kRec, 22);
    SetD(PrefDouble(491), kRec, 108);
    SetD(0.2, kRec, 60);
    SetD(10.0, kRec, 61);
    ResetTrackerDefaults();
    const int64_t station = WorkstationId();
    SetL(station, kRec, 99);
    SetL(station, kRec, 100);
}

// ---- Blips


bool BlipAccess::HasBlipFrame(int shot, int frame) const {
    const QuaScene& sc = Self();
    return frame >= 0 && frame < sc.Count(kBlip, shot) && sc.GetTypeAt(kBlip, shot, frame) == 2;
}

bool BlipAccess::HasBlips(int shot) const { return Self().Count(kBlip, shot) > 0; }

int BlipAccess::GetBlipCount(int shot, int frame) const {
    return HasBlipFrame(shot, frame) ? Self().Count(kBlip, shot, frame) : 0;
}

bool BlipAccess::GetBlip(int shot, int frame, int i, BlipRec& out) const {
    if (!HasBlipFrame(shot, frame)) return false;
    const QuaScene& sc = Self();
    if (sc.GetLen(kBlip, shot, frame) != int(sizeof(BlipRec))) return false;
    BlipRec b;
    if (i >= 0 && i < sc.Count(kBlip, shot, frame))
        sc.GetRaw(&b, int(sizeof b), kBlip, shot, frame, i);
    else
        sc.GetListDefault(&b, int(sizeof b), kBlip, shot, frame);
    out = b;
    return out.kind >= 0;
}

void BlipAccess::EnsureBlipList(int shot, int frame) {
    if (HasBlipFrame(shot, frame) || frame < 0) return;
    QuaScene& sc = Self();
    if (shot < 0 || shot >= sc.Count(kBlip)) return;
    const BlipRec none;
    sc.NewListHdr(DT_BLIP, &none, int(sizeof none), kBlip, shot, frame);
}

void BlipAccess::SetBlip(int shot, int frame, int i, const BlipRec& blip) {
    EnsureBlipList(shot, frame);
    if (!HasBlipFrame(shot, frame) || i < 0) return;
    Self().SetValue(DT_BLIP, &blip, int(sizeof blip), kBlip, shot, frame, i);
}

int BlipAccess::AppendBlip(int shot, int frame, const BlipRec& blip) {
    EnsureBlipList(shot, frame);
    const int i = GetBlipCount(shot, frame);
    SetBlip(shot, frame, i, blip);
    return i;
}

void BlipAccess::ClearBlips(int shot, int frame) {
    QuaScene& sc = Self();
    if (frame < 0) {
        if (shot >= 0 && shot < sc.Count(kBlip)) sc.NewNodeTab(kBlip, shot);
        return;
    }
    if (HasBlipFrame(shot, frame)) {
        const int n = sc.Count(kBlip, shot, frame);
        if (n > 0) sc.DeleteAt(n, kBlip, shot, frame, 0);
    }
}

int BlipAccess::GetSceneBlipValue() const { return Self().GetI(kRec, 7); }
void BlipAccess::SetSceneBlipValue(int v) { Self().SetI(v, kRec, 7); }

int BlipAccess::MakeTrackerFromChain(int& tracker, int obj, int a, int b) {
    QuaScene& sc = Self();
    const int s = sc.ObjectAccess::GetShot(obj);
    sc.Create(tracker, obj);
    const int t = tracker;
    const int n = shotreads::Length(sc, s);
    const int first = shotreads::StartFrame(sc, s);
    const int64_t u = sc.TrackerAccess::GetUid(t);

    // Back to the chain's start; links from a file may loop, so at most one step per frame
    // and never before the shot's first frame.
    BlipRec blip;
    for (int steps = 0; b >= 0 && steps <= n; ++steps) {
        if (sc.IsFrameSkipped(s, a)) {
            if (a - 1 < first) break;
            --a;
            continue;
        }
        if (!HasBlipFrame(s, a)) break;
        GetBlip(s, a, b, blip);
        if (blip.prev < 0 || a - 1 < first) break;
        b = blip.prev;
        --a;
    }
    sc.SetChainLink(t, b, a);
    StrBuf model;
    sc.GetAttr128(model, s);
    sc.SetS(model.CStr(), 2, t, 80);
    if (!sc.IsLocked(t)) sc.SetI(ShotChannelToTrackerChannel(sc.GetI(1, s, 26)), 2, t, 42);
    BlipRec start;
    GetBlip(s, a, b, start);
    const int kind = uint16_t(start.kind);
    sc.SetType(t, (kind & 0x2040) ? PrefInt(422) : 1 + (kind & 1));
    int width = 0, height = 0;
    sc.GetShotImageSize(width, height, obj);
    const double size = width > 0 ? 2.0 * sc.GetBlipSizeS(s) / width : 0.0;
    sc.SetSizeDefaultScalarAspect(t, size, 1.0);
    const double none[2] = {0.0, 0.0};
    sc.SetSearchSizeDefault(t, none);
    sc.SetEnabledFrom(t, a, 1);

    int last = a;
    while (b >= 0 && a < n) {
        if (sc.IsFrameSkipped(s, a)) {
            const double zero[2] = {0.0, 0.0};
            sc.SetTrackAtFrame(t, a, 1, zero, 0.0, 1);
        } else {
            if (!GetBlip(s, a, b, blip)) break;
            blip.trackerId = u;
            SetBlip(s, a, b, blip);
            const double p[2] = {blip.x, blip.y};
            sc.SetKey(t, a, p, 1);
            sc.SetTrackAtFrame(t, a, 15, p, blip.merit / 65535.0, 1);
            b = blip.next;
        }
        last = a;
        ++a;
    }
    sc.SetEnabledFrom(t, last + 1, 0);
    sc.SetI(1, 2, t, 14);
    return t;
}
