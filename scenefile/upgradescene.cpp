// The upgrades of the tree as a whole and of the scene record (table 0).
#include "scene/quai.h"
#include "scene/shotkeys.h"
#include "scene/tables.h"
#include "scenefile/postloadupgrades.h"
#include "scenefile/upgradesteps.h"
#include "settings/cleanupparams.h"
#include "settings/folders.h"

namespace upgrade {

namespace {

// Brings a loaded tree up to the layout the program now expects, first for whole tables and then
// for the scene record. UpgradeTrees converts old texts and appends absent tables, while
// UpgradeSceneRecord hands the list kSceneRecord to RunSteps, which goes through it in order. The
// small step functions hold conversions that plain data steps cannot express. Call UpgradeTrees
// first: its text conversion depends on table 0 still having its old length, and the record steps
// lengthen it.
constexpr double kProgramVersion = 2026.12;

QuaI* AppOf(Context& ctx) { return dynamic_cast<QuaI*>(&ctx.scene); }

// Compares with the version read from the file, not with attribute 13, and leaves ctx.version as
// it was, so later steps can still test the file's own age. A file with a higher version keeps its
// number.
int StampProgramVersion(Context& ctx, const Record&) {
    if (ctx.version < kProgramVersion) ctx.scene.SetD(kProgramVersion, tables::kSceneRecord, 13);
    return 0;
}

int DisplaySizes1(Context& ctx, const Record&) { return ctx.scene.LoadDisplaySizes(1), 0; }
int DisplaySizes2(Context& ctx, const Record&) { return ctx.scene.LoadDisplaySizes(2), 0; }
int DisplaySizes4(Context& ctx, const Record&) { return ctx.scene.LoadDisplaySizes(4), 0; }
int Attrs27To33(Context& ctx, const Record&) { return ctx.scene.ResetAttrs27To33(), 0; }
int SceneInfo(Context& ctx, const Record&) {
    ctx.scene.ResetSceneInfo();
    ctx.scene.StampTime(1);
    ctx.scene.StampTime(0);
    return 0;
}

// The gated Text step for attribute 42 only reaches short records; this one runs each time and
// catches a record whose attribute 42 exists but is no string. The old node is dropped before the
// string is written.
int QuadLayout(Context& ctx, const Record&) {
    QuaScene& sc = ctx.scene;
    if (sc.GetTypeAt(tables::kSceneRecord, 42) == DT_STR) return 0;
    sc.SetNodeAt(nullptr, tables::kSceneRecord, 42);
    sc.SetS("Quad", tables::kSceneRecord, 42);
    return 0;
}

// Layouts of a form no longer read: both layout tables are emptied.
int StaleLayouts(Context& ctx, const Record&) {
    QuaScene& sc = ctx.scene;
    // A string at element 1 of the first entry of attribute 41 marks the form that is still read;
    // an empty table 41 has nothing stale in it.
    if (sc.Count(tables::kSceneRecord, 41) <= 0 || sc.GetTypeAt(tables::kSceneRecord, 41, 0, 1) == DT_STR) return 0;
    sc.DeleteAt(sc.Count(tables::kSceneRecord, 40), tables::kSceneRecord, 40, 0);
    sc.DeleteAt(sc.Count(tables::kSceneRecord, 41), tables::kSceneRecord, 41, 0);
    return 1;
}

// Writes nothing: it only adds one to the change count for files before 1508, on behalf of
// FactoryRooms, which answers 0.
int RoomsBefore1508(Context& ctx, const Record&) { return ctx.code < 1508 ? 1 : 0; }
int TrackerDefaults(Context& ctx, const Record&) { return ctx.scene.ResetTrackerDefaults(), 0; }
int AlphaRamp(Context& ctx, const Record&) { return ctx.scene.targets.Meshes().InitTexAlphaRampDefault(ctx.scene), 0; }

int Rooms(Context& ctx, const Record&) {
    QuaScene& sc = ctx.scene;
    sc.NewNodeTab(tables::kSceneRecord, 69);
    // Attribute 70 holds -1 while ReloadRooms runs and then takes its result.
    sc.SetI(-1, tables::kSceneRecord, 70);
    sc.SetI(RoomUpgradeOf(ctx.app).ReloadRooms(ctx.app), tables::kSceneRecord, 70);
    return 0;
}

int CleanupSettings(Context& ctx, const Record&) {
    QuaScene& sc = ctx.scene;
    // The count is tested first, so the flag is not read from a record that is too short. Once the
    // flag is set, later loads keep the stored parameters instead of taking the preferences again.
    if (sc.Count(tables::kSceneRecord) >= 94 && sc.GetI(tables::kSceneRecord, sceneattr::kCleanupStored) != 0) return 0;
    CleanupParams params;
    params.LoadPrefs();
    params.StoreInScene(sc);
    sc.SetI(1, tables::kSceneRecord, sceneattr::kCleanupStored);
    return 1;
}

int Workstation(Context& ctx, const Record&) {
    const int64_t id = SceneAccess::WorkstationId();
    ctx.scene.SetL(id, tables::kSceneRecord, 99);
    ctx.scene.SetL(id, tables::kSceneRecord, 100);
    return 0;
}

int LoadedPath(Context& ctx, const Record&) {
    ctx.scene.SetS(ctx.path ? ctx.path : "", tables::kSceneRecord, 106);
    return 0;
}

// Runs last in the list, so for files before 1508 its 0 in attribute 70 replaces whatever Rooms
// stored there.
int FactoryRooms(Context& ctx, const Record&) {
    if (ctx.code >= 1508) return 0;
    RoomUpgradeOf(ctx.app).ReloadFactoryRooms(ctx.app);
    ctx.scene.SetI(0, tables::kSceneRecord, 70);
    return 0;  // counted with the earlier step
}

constexpr int32_t kNoMesh = -1;

// Order matters, because each gate sees the count left by the steps above it. A group is gated on
// its highest attribute: gate 26 decides for 23 to 26 together, and the kAlso steps add nothing to
// the count of changes.
const Step kSceneRecord[] = {
    Int(12, 12, -1),
    Dbl(13, 13, 2004.0),
    Code(kAlways, StampProgramVersion),
    Code(22, DisplaySizes1),
    PrefD(26, 23, 48),
    PrefD(kAlso, 24, 49),
    PrefD(kAlso, 25, 50),
    PrefI(kAlso, 26, 51),
    Code(33, Attrs27To33),
    Tab(34, 34),
    Code(37, SceneInfo),
    Tab(38, 38),
    Int(39, 39, 0),
    Tab(42, 40),
    Tab(kAlso, 41),
    Text(kAlso, 42, "Quad"),
    Code(kAlways, QuadLayout),
    Code(kAlways, StaleLayouts),
    Code(kAlways, RoomsBefore1508),
    Code(59, TrackerDefaults),
    Code(61, DisplaySizes2),
    Int(62, 62, 0),
    List(65, 63, DT_INT, 4, &kNoMesh),
    Code(kAlso, AlphaRamp),
    Int(67, 66, -1),
    Int(kAlso, 67, -1),
    Tab(68, 68),
    Code(70, Rooms),
    Stamp(72, 71),
    Tab(74, 73),
    Id0(kAlso, 74),
    Int(75, 75, 9),
    Text(76, 76),
    Tab(77, 77),
    Id0(79, 78),
    Int(kAlso, 79, -1),
    Int(80, 80, 1),
    Colour(81, 81, 298),
    Int(82, 82, 0),
    PrefI(85, 83, 273),
    PrefD(kAlso, 84, 274),
    PrefI(kAlso, 85, 275),
    Code(kAlways, CleanupSettings),
    PrefI(95, 94, 284),
    PrefI(kAlso, 95, 81),
    Int(96, 96, -1),
    Tab(97, 97),
    Int(98, 98, -1),
    Code(100, Workstation),
    Colour(101, 101, 84),
    PrefI(102, 102, 374),
    PrefI(105, 103, 375),
    PrefD(kAlso, 104, 376),
    PrefI(kAlso, 105, 377),
    Code(106, LoadedPath),
    Int(107, 107, 1),
    Code(108, DisplaySizes4),
    PrefI(109, 109, 492),
    Text(110, 110),
    PrefI(111, 111, 6),
    Text(113, 112),
    Int(kAlso, 113, 0),
    Text(114, 114),
    Int(115, 115, 1),
    Dbl(116, 116, 1.0),
    Code(kAlways, FactoryRooms),
};

}  // namespace

int UpgradeTrees(Context& ctx) {
    QuaScene& sc = ctx.scene;
    if (sc.Count(tables::kSceneRecord) <= 107) {
        // Texts of files older than UTF-8 scenes; texts that already are UTF-8 stay as they are.
        const int codePage = shotkeys::PrefInt(459);
        if (codePage != 0) sc.ConvertStringsToUtf8(codePage);
    }
    struct Tables {
        int gate, first, last;
    };
    // Tables kFlexes to kCurvePoints are made as one group, decided by the last of them.
    static constexpr Tables kTables[] = {
        {tables::kPrepSets, tables::kPrepSets, tables::kPrepSets},
        {tables::kCurvePoints, tables::kFlexes, tables::kCurvePoints},
        {tables::kPhases, tables::kPhases, tables::kPhases},
        {tables::kTable15, tables::kTable15, tables::kTable15},
        {tables::kConstraints, tables::kConstraints, tables::kConstraints},
    };
    int changes = 0;
    for (const Tables& t : kTables) {
        // The count is read afresh because each group made lengthens the tree. With 10 tables the
        // last is table 9, so the gate for table 10, the preparation sets, lets the step run.
        if (sc.Count() > t.gate) continue;
        for (int k = t.first; k <= t.last; ++k) sc.NewNodeTab(k);
        ++changes;
    }
    return changes;
}

int UpgradeSceneRecord(Context& ctx) {
    // A damaged file whose table 0 is no table has no record to bring up to date.
    if (!AsTable(ctx.scene.GetNodeAt(tables::kSceneRecord))) return 0;
    (void)AppOf;
    // Row -1 makes Record::Path address attribute a as row a of table 0.
    return RunSteps(ctx, Record{tables::kSceneRecord, -1}, kSceneRecord);
}

}  // namespace upgrade
