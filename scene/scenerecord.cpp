// The scene record (table 0) and the reset of every table; the blip table (7) and the tracker
// made from a chain of linked blips.
#include <cstring>
#include <ctime>

#include "scene/quascene.h"
#include "scene/shotreads.h"
#include "scene/tables.h"
#include "settings/folders.h"
#include "settings/uicolor.h"

namespace {

using shotreads::PrefDouble;
using shotreads::PrefInt;

// Local time, then UTC, from one reading of the clock.
void TimeText(char* out, size_t size) {
    // At 14:00 local time, two hours ahead of UTC, the text ends in T14:00:00 followed by the UTC
    // form in brackets, ending in T12:00:00GMT.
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
    // A nonzero argument writes attribute 36, zero writes 37. ResetTables fills both with the same
    // text.
    static_cast<QuaScene&>(*this).SetS(when, tables::kSceneRecord, creation ? 36 : 37);
}

void QuaScene::CreateTables() {
    for (int t = 0; t < tables::kCount; ++t) NewNodeTab(t);
}

void QuaScene::ResetTables() {
    // The order matters: Clear drops the old contents, CreateTables puts an empty node in each
    // table slot, and only then is there a record for the settings below.
    Clear();
    CreateTables();
    const int64_t id = UniqueTimeStamp();
    SetValue(DT_RUID, &id, 8, tables::kSceneRecord, 71);
    SetI(1, tables::kSceneRecord, 0);
    SetI(0, tables::kSceneRecord, 1);
    // -1 in both the kind and the index means that there is no current item.
    SetI(-1, tables::kSceneRecord, 2);
    SetI(-1, tables::kSceneRecord, 3);
    SetI(PrefInt(4), tables::kSceneRecord, 4);
    // Attribute 6 is the active object that RefreshActiveObject reads, so a new scene starts with
    // row 0 active.
    SetI(0, tables::kSceneRecord, 6);
    SetI(0, tables::kSceneRecord, 7);
    SetS("", tables::kSceneRecord, 8);
    SetS("", tables::kSceneRecord, 9);
    SetI(-1, tables::kSceneRecord, sceneattr::kCurrentRotoLayer);
    SetI(PrefInt(17), tables::kSceneRecord, 11);
    SetI(-1, tables::kSceneRecord, 12);
    SetD(PrefDouble(48), tables::kSceneRecord, 23);
    SetD(PrefDouble(49), tables::kSceneRecord, 24);
    SetD(PrefDouble(50), tables::kSceneRecord, 25);
    SetI(PrefInt(51), tables::kSceneRecord, 26);
    const int settings[] = {2, 1, 1, 6, 3, 0};
    // Fills attributes 27 to 32 in order: 27 gets 2, 30 gets 6 and 32 gets 0.
    for (int k = 0; k < 6; ++k) SetI(settings[k], tables::kSceneRecord, 27 + k);
    SetD(0.3, tables::kSceneRecord, 33);
    NewNodeTab(tables::kSceneRecord, sceneattr::kKeySelection);
    SetS("[[QUARVELIN_SCENE_INFO]]: ", tables::kSceneRecord, 35);
    // The time is read once, so both stamps of a new scene are identical.
    char when[600];
    TimeText(when, sizeof when);
    SetS(when, tables::kSceneRecord, 36);
    SetS(when, tables::kSceneRecord, 37);
    NewNodeTab(tables::kSceneRecord, 38);
    SetI(0, tables::kSceneRecord, sceneattr::kRotoChanged);
    NewNodeTab(tables::kSceneRecord, 40);
    NewNodeTab(tables::kSceneRecord, 41);
    SetS("Quad", tables::kSceneRecord, 42);
    SetI(0, tables::kSceneRecord, 62);
    SetI(-1, tables::kSceneRecord, 66);
    SetI(-1, tables::kSceneRecord, 67);
    NewNodeTab(tables::kSceneRecord, 68);
    NewNodeTab(tables::kSceneRecord, 69);
    SetI(-1, tables::kSceneRecord, 70);
    NewNodeTab(tables::kSceneRecord, 73);
    SetL(0, tables::kSceneRecord, 74);
    SetI(9, tables::kSceneRecord, 75);
    SetS("", tables::kSceneRecord, 76);
    NewNodeTab(tables::kSceneRecord, 77);
    SetL(0, tables::kSceneRecord, 78);
    SetI(-1, tables::kSceneRecord, 79);
    SetI(1, tables::kSceneRecord, 80);
    SetI(UIColor(298), tables::kSceneRecord, 81);
    SetI(-1, tables::kSceneRecord, 96);
    SetI(0, tables::kSceneRecord, 82);
    SetI(PrefInt(273), tables::kSceneRecord, 83);
    SetD(PrefDouble(274), tables::kSceneRecord, 84);
    SetI(PrefInt(275), tables::kSceneRecord, 85);
    for (int a = 14; a <= 21; ++a) SetD(0.0, tables::kSceneRecord, a);
    SetD(PrefDouble(42), tables::kSceneRecord, 22);
    SetD(PrefDouble(491), tables::kSceneRecord, 108);
    SetD(0.2, tables::kSceneRecord, 60);
    SetD(10.0, tables::kSceneRecord, 61);
    ResetTrackerDefaults();
    const int64_t station = WorkstationId();
    SetL(station, tables::kSceneRecord, 99);
    SetL(station, tables::kSceneRecord, 100);
}

// ---- Blips

bool BlipAccess::HasBlipFrame(int shot, int frame) const {
    const QuaScene& sc = Self();
    // The other blip methods rely on this test before they treat an entry as a blip list. A
    // negative frame, one past the end of the shot's row, or an entry of another type gives false.
    return frame >= 0 && frame < sc.Count(tables::kBlips, shot) && sc.GetTypeAt(tables::kBlips, shot, frame) == 2;
}

bool BlipAccess::HasBlips(int shot) const { return Self().Count(tables::kBlips, shot) > 0; }

int BlipAccess::GetBlipCount(int shot, int frame) const {
    return HasBlipFrame(shot, frame) ? Self().Count(tables::kBlips, shot, frame) : 0;
}

bool BlipAccess::GetBlip(int shot, int frame, int i, BlipRec& out) const {
    if (!HasBlipFrame(shot, frame)) return false;
    const QuaScene& sc = Self();
    // The stored element size must match the struct exactly, because the bytes are copied straight
    // into a BlipRec.
    if (sc.GetLen(tables::kBlips, shot, frame) != int(sizeof(BlipRec))) return false;
    BlipRec b;
    // An index outside the list yields the list's default record. out is therefore written even
    // when the result is false, which here means a negative kind.
    if (i >= 0 && i < sc.Count(tables::kBlips, shot, frame))
        sc.GetRaw(&b, int(sizeof b), tables::kBlips, shot, frame, i);
    else
        sc.GetListDefault(&b, int(sizeof b), tables::kBlips, shot, frame);
    out = b;
    return out.kind >= 0;
}

void BlipAccess::EnsureBlipList(int shot, int frame) {
    // An existing list is left as it is, so this can be called before each write without losing
    // blips.
    if (HasBlipFrame(shot, frame) || frame < 0) return;
    QuaScene& sc = Self();
    if (shot < 0 || shot >= sc.Count(tables::kBlips)) return;
    const BlipRec none;
    sc.NewListHdr(DT_BLIP, &none, int(sizeof none), tables::kBlips, shot, frame);
}

void BlipAccess::SetBlip(int shot, int frame, int i, const BlipRec& blip) {
    EnsureBlipList(shot, frame);
    // Tested again because EnsureBlipList creates nothing for a negative frame or a shot without a
    // row.
    if (!HasBlipFrame(shot, frame) || i < 0) return;
    Self().SetValue(DT_BLIP, &blip, int(sizeof blip), tables::kBlips, shot, frame, i);
}

int BlipAccess::AppendBlip(int shot, int frame, const BlipRec& blip) {
    EnsureBlipList(shot, frame);
    // The count is the first free index: with 3 blips in the frame the new one is stored at 3.
    const int i = GetBlipCount(shot, frame);
    SetBlip(shot, frame, i, blip);
    return i;
}

void BlipAccess::ClearBlips(int shot, int frame) {
    QuaScene& sc = Self();
    // A negative frame stands for the whole shot and replaces its row with an empty node.
    if (frame < 0) {
        if (shot >= 0 && shot < sc.Count(tables::kBlips)) sc.NewNodeTab(tables::kBlips, shot);
        return;
    }
    if (HasBlipFrame(shot, frame)) {
        const int n = sc.Count(tables::kBlips, shot, frame);
        // Removes all n entries in one call starting at 0. The list itself stays and can take new
        // blips.
        if (n > 0) sc.DeleteAt(n, tables::kBlips, shot, frame, 0);
    }
}

void BlipAccess::NewBlipList(int shot, int frame) {
    QuaScene& sc = Self();
    // Unlike EnsureBlipList this makes a new list even where one exists. SetBlipList depends on
    // that to drop the old blips before it writes its own.
    if (frame < 0 || shot < 0 || shot >= sc.Count(tables::kBlips)) return;
    const BlipRec none;
    sc.NewListHdr(DT_BLIP, &none, int(sizeof none), tables::kBlips, shot, frame);
}

void BlipAccess::SetBlipList(int shot, int frame, const BlipRec* blips, int count) {
    NewBlipList(shot, frame);
    if (!HasBlipFrame(shot, frame)) return;
    for (int i = 0; i < count; ++i)
        Self().SetValue(DT_BLIP, &blips[i], int(sizeof(BlipRec)), tables::kBlips, shot, frame, i);
}

int BlipAccess::GetSceneBlipValue() const { return Self().GetI(tables::kSceneRecord, 7); }
void BlipAccess::SetSceneBlipValue(int v) { Self().SetI(v, tables::kSceneRecord, 7); }

int BlipAccess::MakeTrackerFromChain(int& tracker, int obj, int a, int b) {
    // a is a frame and b the index of a blip within it; together they name any blip of the chain.
    // The method walks back to the start, sets up the tracker from the first blip, then walks
    // forward and writes a key for each blip. The new row is returned and also stored in tracker.
    QuaScene& sc = Self();
    const int s = sc.Objects().GetShot(obj);
    sc.Create(tracker, obj);
    const int t = tracker;
    const int n = shotreads::Length(sc, s);
    const int first = shotreads::StartFrame(sc, s);
    const int64_t u = sc.Trackers().GetUid(t);

    // Back to the chain's start; links from a file may loop, so at most one step per frame
    // and never before the shot's first frame.
    BlipRec blip;
    for (int steps = 0; b >= 0 && steps <= n; ++steps) {
        // A skipped frame has no blip to follow, so only the frame moves and b is kept. If the
        // blip in frame 8 has prev = 2 and frame 7 is skipped, the walk goes on with blip 2 of
        // frame 6.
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
    // a and b now name the first blip of the chain, and this pair is what the tracker keeps as its
    // link.
    sc.SetChainLink(t, b, a);
    StrBuf model;
    sc.GetAttr128(model, s);
    sc.SetS(model.CStr(), tables::kTrackers, t, 80);
    if (!sc.IsLocked(t)) sc.SetI(ShotChannelToTrackerChannel(sc.GetI(tables::kShots, s, 26)), tables::kTrackers, t, 42);
    BlipRec start;
    GetBlip(s, a, b, start);
    const int kind = uint16_t(start.kind);
    // If either bit of 0x2040 is set, the type comes from preference 422. Otherwise the lowest bit
    // decides: kind 2 gives type 1 and kind 3 gives type 2.
    sc.SetType(t, TrackerType((kind & 0x2040) ? PrefInt(422) : 1 + (kind & 1)));
    int width = 0, height = 0;
    sc.GetShotImageSize(width, height, obj);
    // Twice the blip size as a fraction of the image width: a size of 9.6 in a width of 1920 gives
    // 0.01. An unknown width gives 0 instead of a division by zero.
    const double size = width > 0 ? 2.0 * sc.GetBlipSizeS(s) / width : 0.0;
    sc.SetSizeDefaultScalarAspect(t, size, 1.0);
    const double none[2] = {0.0, 0.0};
    sc.SetSearchSizeDefault(t, none);
    sc.SetEnabledFrom(t, a, 1);

    int last = a;
    while (b >= 0 && a < n) {
        if (sc.IsFrameSkipped(s, a)) {
            const double zero[2] = {0.0, 0.0};
            // A skipped frame inside the chain gets a zero entry and no key, and b waits for the
            // next frame that is used.
            sc.SetTrackAtFrame(t, a, 1, zero, 0.0, 1);
        } else {
            if (!GetBlip(s, a, b, blip)) break;
            // Each blip is marked with the tracker's uid, not its row, since rows shift when
            // trackers are deleted.
            blip.trackerId = u;
            SetBlip(s, a, b, blip);
            const double p[2] = {blip.x, blip.y};
            sc.SetKey(t, a, p, 1);
            // The merit is scaled so that 65535 becomes 1.0.
            sc.SetTrackAtFrame(t, a, 15, p, blip.merit / 65535.0, 1);
            b = blip.next;
        }
        last = a;
        ++a;
    }
    // last is the final frame that was handled. A chain over frames 4 to 9 is enabled from 4 and
    // disabled again from 10.
    sc.SetEnabledFrom(t, last + 1, 0);
    sc.SetI(1, tables::kTrackers, t, 14);
    return t;
}
