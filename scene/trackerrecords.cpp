// Rows of table 2: creation with every default, splitting, names, object lists, ids,
// colours and the information text.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "scene/constraintservices.h"
#include "scene/keychannel.h"
#include "scene/quai.h"
#include "scene/shotreads.h"
#include "scene/tables.h"
#include "scene/uniquenames.h"
#include "settings/folders.h"
#include "settings/uicolor.h"

namespace {

// Both colour attributes (32 and 39) start with this value, and GetDisplayColour reads it as "no
// colour of its own", so a tracker given exactly this colour is drawn with an automatic one.
constexpr int kAutoColour = 0x818283;

using shotreads::PrefDouble;
using shotreads::PrefInt;

// TrackerHooks falls back on this object when no services are installed, so the hooks can be
// called without a null test.
TrackerServices defaultTrackerServices;

// Starts the key list of attribute a without storing a key: the values travel in the list header's
// default element, which has -1 where the real key that Create stores in channel 29 has 0.
void NewChannel(Scene& sc, int t, int a, double v0, double v1) {
    const GenKey dflt = {{v0, v1, 0.0}, -1, 1};
    sc.NewListHdr(DT_GENKEY, &dflt, int(sizeof dflt), tables::kTrackers, t, a);
}

// The planar tracker's later attributes (85-89), unless its defaults have written them: the
// values a file's upgrade gives an older tracker, so that a saved new tracker needs none.
void PlanarLaterDefaults(Scene& sc, int t) {
    // Each null test keeps a value already present, so this must run after
    // SetPlanarTrackerDefaults. If that hook has written 86, for instance, only the other four
    // attributes are filled in here.
    if (sc.GetNodeAt(tables::kTrackers, t, 85) == nullptr) sc.SetD(90.0, tables::kTrackers, t, 85);
    if (sc.GetNodeAt(tables::kTrackers, t, 86) == nullptr) sc.SetI(1, tables::kTrackers, t, 86);
    if (sc.GetNodeAt(tables::kTrackers, t, 87) == nullptr) sc.SetI(5, tables::kTrackers, t, 87);
    if (sc.GetNodeAt(tables::kTrackers, t, 88) == nullptr) sc.SetD(0.0, tables::kTrackers, t, 88);
    if (sc.GetNodeAt(tables::kTrackers, t, 89) == nullptr) {
        // Nine doubles an element: eight zeros and the largest finite double.
        const double depth[9] = {0, 0, 0, 0, 0, 0, 0, 0, DBL_MAX};
        sc.NewListHdr(DT_DBL, depth, int(sizeof depth), tables::kTrackers, t, 89);
    }
}

}  // namespace

// The record is tied to the tracker's id and not to its row, which lets SyncCache find it again
// after rows have moved. The caller owns it and gives it back through FreeCacheRec.
TrackerCacheRec* TrackerServices::MakeCacheRec(QuaScene& scene, int t) {
    auto* rec = new TrackerCacheRec;
    rec->id = scene.Trackers().GetUid(t);
    return rec;
}
// Matches the new in MakeCacheRec; services that allocate their records differently must override
// both.
void TrackerServices::FreeCacheRec(TrackerCacheRec* rec) { delete rec; }
void TrackerServices::KeyChanged(QuaScene&, int, int) {}
void TrackerServices::TrackFrame(QuaScene&, int, int) {}
void TrackerServices::TriangulateTracker(QuaScene&, int) {}
void TrackerServices::TriangulateObjectTrackers(QuaScene&, int) {}
// Without the planar tracker its settings still get the values a file's upgrade gives them;
// its corner sets (41-57) stay unwritten.
void TrackerServices::SetPlanarTrackerDefaults(QuaScene& scene, int t) {
    // Attribute 58 starts as the tracker's own id, so attribute 16 must be written before this
    // runs. SplitTracker later replaces it for a clone through PlanarSetOrderKey.
    scene.SetL(scene.Trackers().GetUid(t), tables::kTrackers, t, 58);
    scene.SetD(0.04363323129985824, tables::kTrackers, t, 59);  // 2.5 degrees
    scene.SetD(0.015, tables::kTrackers, t, 60);
    scene.SetD(0.015, tables::kTrackers, t, 61);
    scene.SetI(4, tables::kTrackers, t, 62);
    scene.SetI(4, tables::kTrackers, t, 63);
    scene.SetI(0, tables::kTrackers, t, 64);
    scene.SetI(0, tables::kTrackers, t, 65);
    scene.SetI(0, tables::kTrackers, t, 66);  // the reference key frame: no keys yet
    scene.SetI(1, tables::kTrackers, t, 67);
    scene.SetI(0, tables::kTrackers, t, 68);
    scene.SetD(0.12, tables::kTrackers, t, 69);
    scene.SetD(0.5, tables::kTrackers, t, 70);
    scene.SetD(0.02, tables::kTrackers, t, 71);
    scene.SetD(0.0, tables::kTrackers, t, 72);
}
void TrackerServices::SetImportedTrackDefaults(QuaScene&, int) {}
// Returning false leaves the output array untouched, so a caller may read the colour only after
// true.
bool TrackerServices::PlanarAverageColour(QuaScene&, int, int, double*) { return false; }
void TrackerServices::PlanarKeysFromCornerSets(QuaScene&, int) {}
// A cloned row still holds its source's value in attribute 58; SplitTracker passes the clone's new
// id here to replace it.
void TrackerServices::PlanarSetOrderKey(QuaScene& scene, int t, int64_t id) {
    scene.SetL(id, tables::kTrackers, t, 58);
}

// Types outside 0 to 6, which a file could hold, get the fallback text instead of an index past
// the table. The 7 in the test must grow with the list.
const char* TrackerTypeName(int type) {
    static const char* const names[] = {"Pattern Match", "Black spot", "White spot", "Symmetric spot",
                                        "Planar",        "Neural Net", "Pelta"};
    return type >= 0 && type < 7 ? names[type] : "Unknown Tracker Type";
}

// Codes 2, 3 and 4 move down by one, 1 goes to 4, and 5 stays. Any other code gives 0, the value
// Create stores for most channel-like settings, so no input is rejected.
int ShotChannelToTrackerChannel(int code) {
    switch (code) {
    case 1: return 4;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 5: return 5;
    default: return 0;
    }
}

TrackerAccess::TrackerAccess() { order.Reserve(16); }

// Records go back through the hooks that manage them, so an installed services object must still
// be alive when this destructor runs.
TrackerAccess::~TrackerAccess() {
    for (int i = 0; i < records.Count(); ++i) TrackerHooks().FreeCacheRec(records[i]);
}

// The choice is made afresh on each call, so records are freed by whichever services are installed
// at that moment, not necessarily by those that made them.
TrackerServices& TrackerAccess::TrackerHooks() { return trackerServices ? *trackerServices : defaultTrackerServices; }

int TrackerAccess::GetCount() const { return Self().Count(tables::kTrackers); }

// Appends a row at the end, fills in its attributes, then enters it in the object's list and the
// cache. The object must be an existing row, because it is used without a range test. The returned
// pointer is the address of the caller's own index.
int* TrackerAccess::Create(int& index, int object) {
    QuaScene& sc = Self();
    const int n = sc.Count(tables::kTrackers);
    index = n;
    sc.NewNodeTab(tables::kTrackers, n);
    // The on/off key lists share this default element; -1 stands for no frame, so the lists start
    // without a real key.
    const int32_t noFrame = -1;
    sc.NewListHdr(DT_ENAKEY, &noFrame, 4, tables::kTrackers, n, trackerattr::kEnabled);
    const SnKey key;
    sc.NewListHdr(DT_SN_KEY, &key, int(sizeof key), tables::kTrackers, n, trackerattr::kKeys);
    const SnHist hist;
    sc.NewListHdr(DT_SN_HIST, &hist, int(sizeof hist), tables::kTrackers, n, trackerattr::kHistory);

    // A scene without trackers restarts the names at 1.
    const int c = n > 0 ? sc.GetI(tables::kSceneRecord, 0) : 1;
    // The scene record keeps the next number, not the last one used: a stored 7 names this tracker
    // "Tracker7" and leaves 8 behind. In a scene without trackers the stored number is ignored,
    // giving "Tracker1" and leaving 2.
    sc.SetI(c + 1, tables::kSceneRecord, 0);
    char name[256];
    std::snprintf(name, sizeof name, "Tracker%d", c);
    sc.SetS(name, tables::kTrackers, n, 0);

    sc.SetI(PrefInt(422), tables::kTrackers, n, 4);
    NewChannel(sc, n, 5, 0.02, 0.01125);
    NewChannel(sc, n, 7, 0.015, 0.02);
    sc.SetI(0, tables::kTrackers, n, 9);
    sc.SetD(1.0, tables::kTrackers, n, 10);
    sc.SetD(0.0, tables::kTrackers, n, 11);
    sc.SetI(0, tables::kTrackers, n, 12);
    sc.SetI(object, tables::kTrackers, n, 13);
    sc.SetI(0, tables::kTrackers, n, 14);
    sc.SetI(0, tables::kTrackers, n, 15);
    // The id has to be in place before the planar defaults and SyncCache below, since both read it
    // through GetUid.
    const int64_t id = UniqueTimeStamp();
    sc.SetValue(DT_RUID, &id, 8, tables::kTrackers, n, 16);
    const double zero[3] = {0.0, 0.0, 0.0};
    sc.SetVec(zero, tables::kTrackers, n, 17);
    sc.SetI(0, tables::kTrackers, n, 18);
    sc.SetI(0, tables::kTrackers, n, 19);
    sc.SetVec(zero, tables::kTrackers, n, 20);
    sc.SetI(0, tables::kTrackers, n, 21);
    sc.SetI(0, tables::kTrackers, n, 22);
    sc.SetI(0, tables::kTrackers, n, 35);
    sc.SetD(0.0, tables::kTrackers, n, 23);
    // -1 means that there is no lock target. Row 0 is a valid target, so 0 could not serve for
    // this.
    sc.SetI(-1, tables::kTrackers, n, 24);
    sc.SetD(0.0, tables::kTrackers, n, 25);
    // HasChainLink accepts any value from 0 up, so -1 is what marks a new tracker as unlinked.
    // ClearBlipLink writes the same pair of values.
    sc.SetI(-1, tables::kTrackers, n, 26);
    sc.SetI(-1, tables::kTrackers, n, 27);
    sc.SetI(0, tables::kTrackers, n, 28);
    NewChannel(sc, n, 29, 1.0, 0.0);
    // Unlike the other channels, this one gets a real first key besides its header default, so the
    // list is never empty on a new tracker.
    const GenKey weight = {{1.0, 0.0, 0.0}, 0, 1};
    sc.SetValue(DT_GENKEY, &weight, int(sizeof weight), tables::kTrackers, n, 29, 0);
    sc.SetI(1, tables::kTrackers, n, 30);
    const IndivPos none;
    sc.NewListHdr(DT_INDIV, &none, int(sizeof none), tables::kTrackers, n, 31);
    sc.SetI(kAutoColour, tables::kTrackers, n, 32);
    sc.SetI(1, tables::kTrackers, n, 33);
    sc.SetI(0, tables::kTrackers, n, 34);
    sc.SetI(0, tables::kTrackers, n, 36);
    NewChannel(sc, n, 37, 0.0, 0.0);
    sc.NewListHdr(DT_ENAKEY, &noFrame, 4, tables::kTrackers, n, trackerattr::kOffsetOn);
    sc.NewListHdr(DT_ENAKEY, &noFrame, 4, tables::kTrackers, n, trackerattr::kInterpolated);
    sc.SetI(kAutoColour, tables::kTrackers, n, 39);
    sc.NewNodeTab(tables::kTrackers, n, 40);
    // The order matters: the hook writes its own planar values first, and PlanarLaterDefaults then
    // fills only the gaps it left.
    TrackerHooks().SetPlanarTrackerDefaults(sc, n);
    PlanarLaterDefaults(sc, n);
    TrackerHooks().SetImportedTrackDefaults(sc, n);
    sc.SetI(0, tables::kTrackers, n, 73);
    NewChannel(sc, n, 74, PrefDouble(257), 0.0);
    NewChannel(sc, n, 75, 0.0, PrefDouble(258));
    for (int a : {76, 77, 78}) NewChannel(sc, n, a, 1.0, 0.0);
    sc.SetS("", tables::kTrackers, n, 80);
    // Four consecutive preferences go to four consecutive attributes: k = 2, for example, copies
    // preference 420 to attribute 83.
    for (int k = 0; k < 4; ++k) sc.SetD(PrefDouble(418 + k), tables::kTrackers, n, 81 + k);

    // Writing at the list's own count appends to it: with three trackers already listed, the new
    // row number goes into slot 3.
    sc.SetI(n, tables::kObjects, object, 8, sc.Count(tables::kObjects, object, 8));
    // No cached record has the new id yet, so this makes one for the row and also refreshes the
    // selection.
    SyncCache();
    return &index;
}

// Adds a copy of row t at the end. The clone brings its attributes along, including its object
// index, so only the ids, the name and the object's list entry are set here. If t names no row,
// nothing is added and index equals the tracker count.
int* TrackerAccess::SplitTracker(int& index, int t) {
    QuaScene& sc = Self();
    const int n = sc.Count(tables::kTrackers);
    index = n;
    NodeHdr* src = sc.GetNodeAt(tables::kTrackers, t);
    if (!src) return &index;
    sc.SetNodeAt(src->Clone(), tables::kTrackers, n);
    // The clone still carries its source's id. Without a new one, lookups by id could not tell the
    // two rows apart.
    const int64_t id = UniqueTimeStamp();
    sc.SetValue(DT_RUID, &id, 8, tables::kTrackers, n, 16);
    TrackerHooks().PlanarSetOrderKey(sc, n, id);

    StrBuf name;
    GetName(name, t);
    const std::string full = name.CStr();
    static constexpr char kSuffix[] = "split";
    const size_t sl = sizeof kSuffix - 1;
    // Steps back over trailing digits to see whether the name already ends in the suffix and a
    // number. "Tracker5split3" stops after "split", giving the base "Tracker5" and a start at 1.
    // Plain "Tracker5" lacks the suffix, so its digit stays in the base and the first try is
    // "Tracker5split".
    size_t m = full.size();
    while (m > 0 && full[m - 1] >= '0' && full[m - 1] <= '9') --m;
    std::string base = full;
    int i = 0;
    if (m >= sl && full.compare(m - sl, sl, kSuffix) == 0) {
        base = full.substr(0, m - sl);
        // A name ending in a bare "split" starts at 0, where no number is added. That candidate is
        // the source's own name and therefore taken, so the search moves on to "split1" or later.
        i = m < full.size() ? 1 : 0;
    }
    std::string candidate;
    for (;; ++i) {
        candidate = base + kSuffix + (i > 0 ? std::to_string(i) : std::string());
        bool used = false;
        // Compares only with the rows before the clone, because row n still has its source's name.
        // Those n names can block at most n candidates, so the outer loop must end.
        for (int j = 0; j < n && !used; ++j) {
            StrBuf other;
            GetName(other, j);
            used = candidate == other.CStr();
        }
        if (!used) break;
    }
    sc.SetS(candidate.c_str(), tables::kTrackers, n, 0);
    // The clone shares its source's object. If that index names no object, the clone joins no
    // list, just as RebuildObjectLists would treat it.
    int obj = -1;
    GetObject(obj, t);
    if (obj >= 0 && obj < sc.Count(tables::kObjects))
        sc.SetI(n, tables::kObjects, obj, 8, sc.Count(tables::kObjects, obj, 8));
    SyncCache();
    return &index;
}

void TrackerAccess::GetName(StrBuf& out, int t) const { Self().GetString(out, tables::kTrackers, t, 0); }
// The size is fixed at 256, so the caller's buffer must have at least that many bytes.
void TrackerAccess::GetNameFixed(int t, char* buf256) const { Self().GetS(buf256, 256, tables::kTrackers, t, 0); }
void TrackerAccess::SetName(int t, const char* name) { Self().SetS(name, tables::kTrackers, t, 0); }

bool TrackerAccess::NameExists(const char* name) const { return TableNameExists(Self(), tables::kTrackers, 0, name); }

void TrackerAccess::GetObject(int& obj, int t) const { obj = Self().GetI(tables::kTrackers, t, 13); }
// Changes only the tracker's side of the relation. The objects' lists in attribute 8 follow when
// RebuildObjectLists runs.
void TrackerAccess::SetObject(int t, int obj) { Self().SetI(obj, tables::kTrackers, t, 13); }
int TrackerAccess::GetObjectTrackerCount(int obj) const { return Self().Count(tables::kObjects, obj, 8); }
// Hands out the stored row number unchecked; callers such as RebuildSelection test it against the
// table before using it.
void TrackerAccess::GetObjectTracker(int& t, int obj, int i) const { t = Self().GetI(tables::kObjects, obj, 8, i); }

// A tracker stores no shot of its own, so the answer follows its object and changes when the
// object does.
void TrackerAccess::GetShot(int& shot, int t) const {
    int obj = -1;
    GetObject(obj, t);
    shot = Self().Objects().GetShot(obj);
}

double TrackerAccess::GetShotAspect(int t) const {
    int shot = -1;
    GetShot(shot, t);
    return shotreads::Aspect(Self(), shot);
}

// Attribute 13 of the trackers is the authority and the lists are derived from it, in rising row
// order. Trackers 0, 1 and 2 with objects 1, 0 and 1 give object 0 the list {1} and object 1 the
// list {0, 2}. Any earlier order within a list is lost.
void TrackerAccess::RebuildObjectLists() {
    QuaScene& sc = Self();
    const int objects = sc.Count(tables::kObjects);
    for (int o = 0; o < objects; ++o) {
        const int c = sc.Count(tables::kObjects, o, 8);
        // Empties the list in one step by deleting all c entries from slot 0; an empty list is
        // left alone.
        if (c > 0) sc.DeleteAt(c, tables::kObjects, o, 8, 0);
    }
    const int n = GetCount();
    for (int t = 0; t < n; ++t) {
        int o = -1;
        GetObject(o, t);
        // An object index from a file that names no row has no list to join.
        if (o < 0 || o >= objects) continue;
        sc.SetI(t, tables::kObjects, o, 8, sc.Count(tables::kObjects, o, 8));
    }
}

int64_t TrackerAccess::GetUid(int t) const { return Self().GetL(tables::kTrackers, t, 16); }
void TrackerAccess::SetUid(int t, int64_t id) { Self().SetValue(DT_RUID, &id, 8, tables::kTrackers, t, 16); }

int* TrackerAccess::FindByUid(int& t, int64_t id) const {
    t = Self().FindRowById(id, tables::kTrackers, 16);
    return &t;
}

// Attribute 39 is used only when the scene is a QuaI with alternate colours on. For any other
// scene the cast gives null and 32 is read. The result may be the automatic marker, so drawing
// code needs GetDisplayColour instead.
int TrackerAccess::GetAttr39Or32(int t) const {
    const QuaI* app = dynamic_cast<const QuaI*>(&Self());
    const bool alt = app && app->UseAltColours();
    return Self().GetI(tables::kTrackers, t, alt ? 39 : 32);
}

// Makes the same choice as GetAttr39Or32, so a colour reads back as set while the setting stays
// unchanged; the other attribute keeps its value.
void TrackerAccess::SetColour(int t, int rgb) {
    const QuaI* app = dynamic_cast<const QuaI*>(&Self());
    const bool alt = app && app->UseAltColours();
    Self().SetI(rgb, tables::kTrackers, t, alt ? 39 : 32);
}

// A colour of its own wins. Otherwise the ZWT state is tested before the chain link, so a tracker
// with both gets colour 114.
int TrackerAccess::GetDisplayColour(int t) const {
    const int c = GetAttr39Or32(t);
    if (c != kAutoColour) return c;
    if (GetZwt(t)) return UIColor(114);
    if (HasChainLink(t)) return UIColor(115);
    return UIColor(10);
}

TrackerType TrackerAccess::GetType(int t) const { return TrackerType(Self().GetI(tables::kTrackers, t, 4)); }
// On a locked tracker the change is dropped without a report, as in the other setters that test
// Locked.
void TrackerAccess::SetType(int t, TrackerType type) {
    if (!Locked(t)) Self().SetI(int(type), tables::kTrackers, t, 4);
}
int TrackerAccess::IsLocked(int t) const { return Self().GetI(tables::kTrackers, t, 14); }
// Does not test the lock itself, since otherwise a locked tracker could never be unlocked.
void TrackerAccess::SetLocked(int t, int on) { Self().SetI(on, tables::kTrackers, t, 14); }
void TrackerAccess::SwapAttributes(int t, int a) { Self().SwapAt(tables::kTrackers, t, a); }
int TrackerAccess::Locked(int t) const { return Self().GetI(tables::kTrackers, t, 14); }
int TrackerAccess::GetZwt(int t) const { return Self().GetI(tables::kTrackers, t, 36); }
void TrackerAccess::SetZwt(int t, int on) { Self().SetI(on, tables::kTrackers, t, 36); }
int TrackerAccess::GetKeyEvery(int t) const { return Self().GetI(tables::kTrackers, t, trackerattr::kKeySpacing); }
void TrackerAccess::SetKeyEvery(int t, int frames) {
    if (!Locked(t)) Self().SetI(frames, tables::kTrackers, t, trackerattr::kKeySpacing);
}
int TrackerAccess::GetBlendDistance(int t) const {
    return Self().GetI(tables::kTrackers, t, trackerattr::kBlendDistance);
}
void TrackerAccess::SetBlendDistance(int t, int frames) {
    if (!Locked(t)) Self().SetI(frames, tables::kTrackers, t, trackerattr::kBlendDistance);
}
int TrackerAccess::GetImageChannel(int t) const {
    return Self().GetI(tables::kTrackers, t, trackerattr::kImageChannel);
}
void TrackerAccess::SetImageChannel(int t, int channel) {
    if (!Locked(t)) Self().SetI(channel, tables::kTrackers, t, trackerattr::kImageChannel);
}
int TrackerAccess::GetCliffhanger(int t) const { return Self().GetI(tables::kTrackers, t, trackerattr::kCliffhanger); }
void TrackerAccess::SetCliffhanger(int t, int on) {
    if (!Locked(t)) Self().SetI(on, tables::kTrackers, t, trackerattr::kCliffhanger);
}

// The start frame is optional; pass null when only the link is wanted.
int TrackerAccess::GetChainLink(int t, int* startFrame) const {
    if (startFrame) *startFrame = Self().GetI(tables::kTrackers, t, 27);
    return Self().GetI(tables::kTrackers, t, 26);
}
// The two attributes belong together, so both are written in one call.
void TrackerAccess::SetChainLink(int t, int chain, int startFrame) {
    Self().SetI(chain, tables::kTrackers, t, 26);
    Self().SetI(startFrame, tables::kTrackers, t, 27);
}
void TrackerAccess::ClearBlipLink(int t) { SetChainLink(t, -1, -1); }
bool TrackerAccess::HasChainLink(int t) const { return Self().GetI(tables::kTrackers, t, 26) >= 0; }
int TrackerAccess::GetLockTarget(int t) const { return Self().GetI(tables::kTrackers, t, 24); }
void TrackerAccess::SetLockTarget(int t, int target) { Self().SetI(target, tables::kTrackers, t, 24); }
double TrackerAccess::GetError(int t) const { return Self().GetD(tables::kTrackers, t, 23); }
void TrackerAccess::SetError(int t, double e) { Self().SetD(e, tables::kTrackers, t, 23); }
double TrackerAccess::GetLockDistance(int t) const { return Self().GetD(tables::kTrackers, t, 25); }
int TrackerAccess::GetAxisCnsFlags(int t) const { return Self().GetI(tables::kTrackers, t, 34); }
void TrackerAccess::SetLockDistance(int t, double d) { Self().SetD(d, tables::kTrackers, t, 25); }
void TrackerAccess::SetAxisCnsFlags(int t, int bits) { Self().SetI(bits, tables::kTrackers, t, 34); }
double TrackerAccess::GetAttr10(int t) const { return Self().GetD(tables::kTrackers, t, 10); }
void TrackerAccess::SetAttr10(int t, double v) { Self().SetD(v, tables::kTrackers, t, 10); }
double TrackerAccess::GetAttr11(int t) const { return Self().GetD(tables::kTrackers, t, 11); }
void TrackerAccess::SetAttr11(int t, double v) { Self().SetD(v, tables::kTrackers, t, 11); }
int TrackerAccess::GetExport(int t) const { return Self().GetI(tables::kTrackers, t, 30); }
void TrackerAccess::SetExport(int t, int on) { Self().SetI(on, tables::kTrackers, t, 30); }
int TrackerAccess::GetAttr33(int t) const { return Self().GetI(tables::kTrackers, t, 33); }
void TrackerAccess::SetAttr33(int t, int n) { Self().SetI(n, tables::kTrackers, t, 33); }
int TrackerAccess::GetAttr32(int t) const { return Self().GetI(tables::kTrackers, t, 32); }
void TrackerAccess::SetAttr32(int t, int rgb) { Self().SetI(rgb, tables::kTrackers, t, 32); }
int TrackerAccess::GetAttr39(int t) const { return Self().GetI(tables::kTrackers, t, 39); }
void TrackerAccess::SetAttr39(int t, int rgb) { Self().SetI(rgb, tables::kTrackers, t, 39); }

// Builds the text line by line, each line ending in "\r\n", and leaves out sections that do not
// apply. What the buffer held before is discarded.
void TrackerAccess::GetInfoText(int t, int frame, StrBuf& out) const {
    const QuaScene& sc = Self();
    out.Clear();
    int obj = -1;
    GetObject(obj, t);
    int cam = obj;
    sc.GetCamera(cam);
    const double w = sc.GetWorldSize(cam);
    // A world size of 0 from a file must not ask for unbounded digits.
    double dd = std::rint(5.0 - std::log10(w));
    // The negated test also catches the NaN that a negative world size produces; a plain dd < 0.0
    // would let it through to the int conversion.
    if (!(dd >= 0.0)) dd = 0.0;
    if (dd > 12.0) dd = 12.0;
    // Larger worlds get fewer decimals: a size of 1 gives 5, 100 gives 3 and 1000 gives 2. A size
    // of 0 makes the logarithm infinite and ends at the limit of 12.
    const int d = int(dd);

    StrBuf name;
    GetName(name, t);
    out.Append(name);
    std::string flags;
    if (GetZwt(t)) flags += "ZWT, ";
    if (IsFar(t)) flags += "far, ";
    if (sc.GetI(tables::kTrackers, t, 73)) flags += "cliffhanger, ";
    if (GetSeed(t)) flags += "seed, ";
    if (GetPegged(t)) flags += "pegged, ";
    if (GetSolveStatus(t) == 2) flags += "mocap, ";
    if (sc.GetI(tables::kTrackers, t, 30) == 0) flags += "no export, ";
    // Every flag ends in a comma and a space, so the last two characters are cut. The test keeps
    // size() - 2 from wrapping round when there are no flags.
    if (!flags.empty()) {
        flags.resize(flags.size() - 2);
        out.AppendFormat(" (%s)", flags.c_str());
    }
    out.AppendC("\r\n");
    if (sc.Objects().GetCount() > 1) {
        StrBuf on;
        sc.Objects().GetName(on, obj);
        out.Append(on);
        out.AppendC("\r\n");
    }
    int width = 0, height = 0;
    sc.GetShotImageSize(width, height, obj);
    if (GetStatusAtFrame(t, frame) != 0) {
        double p[2] = {0.0, 0.0};
        GetPosAtFrame(p, t, frame, 0);
        // Positions run from -1 to 1 across the image: at a width of 1920, 0.5 becomes (0.5 + 1) /
        // 2 * 1920 = 1440 pixels.
        out.AppendFormat("2D: %.1lf, %.1lf\r\n", (p[0] + 1.0) / 2.0 * width, (p[1] + 1.0) / 2.0 * height);
    }
    // Positions and lock axes are shown in the scene's axes, not the internal ones.
    Xform34 shown;
    const int mode = QuaScene::GetAxesMatrices(sc, nullptr, &shown, -1);
    auto toShown = [&shown](Vec3 v) { return shown.MapPoint(v); };
    int bits = GetLockAxes(t);
    // Swaps the y and z bits to match the mapped coordinates and keeps the rest. Bits 3 (x and y)
    // become 1 | 4 = 5 (x and z).
    if (mode != 0) bits = (bits & ~6) | ((bits & 2) << 1) | ((bits & 4) >> 1);
    if (bits) {
        const int target = GetLockTarget(t);
        // Without a target the locks hold the seed position, so each locked axis is shown with its
        // coordinate.
        if (target < 0) {
            Vec3 seed;
            GetSeedPos(seed, t);
            const Vec3 v = toShown(seed);
            const double c[3] = {v.x, v.y, v.z};
            out.AppendC("Locks:");
            char fmt[32];
            // The number of decimals is built into the format: d = 3 gives " %c=%.3lf", which
            // prints " x=1.500" for 1.5. As d is at most 12, the result fits the buffer.
            std::snprintf(fmt, sizeof fmt, " %%c=%%.%dlf", d);
            for (int k = 0; k < 3; ++k)
                if (bits & (1 << k)) out.AppendFormat(fmt, "xyz"[k], c[k]);
        } else {
            // With a target the axes are only listed by letter, followed by the target's name, as
            // in "XZ locked to: Tracker4".
            for (int k = 0; k < 3; ++k)
                if (bits & (1 << k)) out.AppendChar("XYZ"[k]);
            StrBuf tn;
            GetName(tn, target);
            out.AppendC(" locked to: ");
            out.Append(tn);
            const double dist = sc.GetD(tables::kTrackers, t, 25);
            // A distance of 0, the value a new tracker has, counts as not set and is left out.
            if (dist != 0.0) out.AppendFormat(" distance %.*lf", d, dist);
        }
        out.AppendC("\r\n");
    }
    const int status = GetSolveStatus(t);
    if (status == 1 || status == 2) {
        Vec3 p;
        GetSolvedPos(p, t);
        const Vec3 v = toShown(p);
        out.AppendFormat("3D: %.*lf, %.*lf, %.*lf\r\n", d, v.x, d, v.y, d, v.z);
        // The stored error is scaled by half the image width: 0.001 at a width of 1920 is shown as
        // 0.96.
        out.AppendFormat("Error: %.2lf hpix\r\n", width * 0.5 * GetError(t));
    }
    // Each solved constraint of the object that holds the tracker adds its residual there.
    const int64_t uid = GetUid(t);
    StrBuf cnsName, residual;
    for (int k = 0; k < sc.ObjAdvCnsCount(obj); ++k) {
        const int c = sc.ObjAdvCns(obj, k);
        // Constraints refer to trackers by id, not by row, hence the search for uid.
        if (c < 0 || sc.AdvCnsFindTracker(c, uid) < 0) continue;
        const int kind = sc.AdvCnsShapeKind(c);
        if (kind == 0 || kind == -1) continue;
        // The buffer is reused for each constraint, so it is cleared first; otherwise a previous
        // residual could pass the length test below.
        residual.Clear();
        GetConstraintServices(sc).TrackerResidualText(sc, c, t, residual);
        if (residual.Length() == 0) continue;
        sc.AdvCnsGetName(c, cnsName);
        out.Append(cnsName);
        out.AppendC(": ");
        out.Append(residual);
        out.AppendC("\r\n");
    }
    // Drops the last line end, so the text does not finish with an empty line.
    if (out.Length() >= 2) out.SetLength(out.Length() - 2);
}
