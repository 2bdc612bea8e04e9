// Rows of table 3: creation of cameras and moving objects with every default, duplication,
// the plain attribute accessors, checklines and the projection-screen distance.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/strbuf.h"
#include "scene/keychannel.h"
#include "scene/objectdefaults.h"
#include "scene/objectwalk.h"
#include "scene/quascene.h"
#include "scene/shotreads.h"
#include "scene/tables.h"
#include "scene/uniquenames.h"
#include "settings/config.h"
#include "settings/folders.h"
#include "settings/preftable.h"
#include "settings/startupvalues.h"
#include "settings/uicolor.h"

namespace {

using shotreads::PrefDouble;
using shotreads::PrefInt;

// These two answer whenever no replacement is installed; see MeshServices and LiveHierarchy.
ObjectMeshServices defaultMeshServices;
LiveHierarchyServices defaultLiveHierarchy;

// The number of hue positions of the colour cycle, and its program-wide position.
constexpr int kHues = 576;
// Moved on before use, so the first colour comes from hue 64 + 241 = 305: red 63, green 142, blue
// 176.
int colorHue = 64;

}  // namespace

// ---- Services the later layers replace

int64_t ObjectMeshServices::MeshId(QuaScene&, int) { return 0; }
// Without a replacement, mesh queries answer as in a scene that has no meshes: counts of zero, row
// -1 or false.
int ObjectMeshServices::MeshVertexCount(QuaScene&, int) { return 0; }
int ObjectMeshServices::MeshFaceCount(QuaScene&, int) { return 0; }
bool ObjectMeshServices::MeshFace(QuaScene&, int, int, int*) { return false; }
bool ObjectMeshServices::MeshVertexAt(QuaScene&, int, int, int, Vec3&) { return false; }
int ObjectMeshServices::ObjectMesh(QuaScene&, int) { return -1; }
bool ObjectMeshServices::MeshParentedTo(QuaScene&, int, int) { return false; }
// DuplicateOne takes -1 as nothing to link to the copy.
int ObjectMeshServices::DuplicateMesh(QuaScene&, int, int) { return -1; }
bool ObjectMeshServices::MeshPositionOnly(QuaScene&, int) { return false; }
bool ObjectMeshServices::MeshXformAt(QuaScene&, int, int, Xform34& out) {
    // The output is set even though the answer is false, so a caller that ignores the result does
    // not use an unset matrix.
    out.SetIdentity();
    return false;
}
void ObjectMeshServices::TransformMesh(QuaScene&, int, const Xform34&) {}
void ObjectMeshServices::ScaleMesh(QuaScene&, int, double) {}
// False sends GetPathAt on to the stored path.
bool LiveHierarchyServices::LiveWorldPose(const QuaScene&, int, int, int, Xform34&) { return false; }
// ObjectAccess::ClearHierarchyCache calls this with hierarchyMutex held, so an implementation must
// not take that lock again.
void LiveHierarchyServices::ClearHierarchyCache(QuaScene& scene) { scene.Objects().hierarchyCache.reset(); }
int LiveHierarchyServices::VorlPanelGetValues(QuaScene&, int, int, int, double out[7]) {
    std::fill(out, out + 7, 0.0);
    return 0;
}

ObjectMeshServices& ObjectAccess::MeshServices() const { return meshServices ? *meshServices : defaultMeshServices; }
LiveHierarchyServices& ObjectAccess::LiveHierarchy() const {
    return liveHierarchy ? *liveHierarchy : defaultLiveHierarchy;
}

int NextObjectColor() {
    // 241 and 576 have no common factor, so all 576 hues come up before one repeats. The step is
    // smaller than the cycle, so one subtraction brings the position back into range.
    colorHue += 241;
    if (colorHue >= kHues) colorHue -= kHues;
    const int h = colorHue;
    int r, g, b;
    // Three bands of 192 hues. In each, one channel rests at 63 while the other two trade places
    // between 63 and 255: hue 0 is 255, 63, 63, hue 192 is 63, 255, 63 and hue 384 is 63, 63, 255,
    // so the bands join without a jump.
    if (h < 192) {
        r = 255 - h, g = h + 63, b = 63;
    } else if (h < 384) {
        r = 63, g = 447 - h, b = h - 129;
    } else {
        r = h - 321, g = 63, b = 639 - h;
    }
    // Red sits in the lowest byte.
    return r | (g << 8) | (b << 16);
}

void ResetObjectColorCycle() { colorHue = 64; }

// ---- Creation

int ObjectAccess::CreateObject(int& obj, int withParent) {
    QuaScene& sc = Self();
    // New rows go at the end, so existing row numbers stay valid.
    obj = sc.Count(tables::kObjects);
    const int o = obj;
    sc.NewNodeTab(tables::kObjects, o);
    // FindByUid searches by halving and relies on ids rising with the row, so an appended row
    // needs an id above those before it.
    sc.SetL(UniqueTimeStamp(), tables::kObjects, o, 58);
    StrBuf name;
    FirstFreeNumberedName(name, "Object%02d", [this](const char* n) { return NameExists(n); });
    sc.SetS(name.CStr(), tables::kObjects, o, 0);
    int shot = -1;
    sc.GetActiveShot(shot);
    sc.SetI(shot, tables::kObjects, o, 2);
    sc.SetI(1, tables::kObjects, o, 3);
    sc.SetI(UIColor(35), tables::kObjects, o, 4);
    // The first object takes the preference; later ones take over the size of the row before them.
    sc.SetD(o == 0 ? PrefDouble(255) : GetWorldSize(o - 1), tables::kObjects, o, 5);

    // This element becomes the default of both path lists, the one that reads outside the list
    // return. Frames without an entry thus already carry key type flags.
    HexKey path;
    path.flags = DefaultKeyTypeFlags.load();
    sc.NewListHdr(DT_HEXKEY, &path, int(sizeof path), tables::kObjects, o, objectattr::kSolvedPath);
    sc.NewListHdr(DT_HEXKEY, &path, int(sizeof path), tables::kObjects, o, objectattr::kSeedPath);
    const int32_t noTracker = -1;
    sc.NewListHdr(DT_INT, &noTracker, 4, tables::kObjects, o, 8);
    const FovKey fov;
    sc.NewListHdr(DT_FOVKEY, &fov, int(sizeof fov), tables::kObjects, o, objectattr::kSolvedFov);
    sc.NewListHdr(DT_FOVKEY, &fov, int(sizeof fov), tables::kObjects, o, objectattr::kSeedFov);

    sc.SetI(1, tables::kObjects, o, objectattr::kLensMode);
    sc.SetI(DefaultLensKind(), tables::kObjects, o, objectattr::kLensKind);
    const char noFlag = 0;
    sc.NewListHdr(DT_CHAR, &noFlag, 1, tables::kObjects, o, objectattr::kLensCoefFlags);
    ResetLensTerms(o, -1);
    ResetLensCoefficients(o, 1);

    // Default element of the checkline points, which are stored two to a line.
    const double mid[2] = {0.5, 0.5};
    sc.NewListHdr(DT_PNT, mid, int(sizeof mid), tables::kObjects, o, 14);

    // Pairs of attribute and starting value. They repeat the defaults of the getters below, so a
    // row lacking one of them reads like a new object; change both together.
    const int ints[][2] = {{15, 0}, {16, 0}, {17, 3}, {19, 0}, {20, 1}, {21, 1}, {22, 0}, {23, 30}, {24, 0}};
    for (const auto& [a, v] : ints) sc.SetI(v, tables::kObjects, o, a);
    sc.SetD(0.0, tables::kObjects, o, 18);
    sc.SetI(PrefInt(378), tables::kObjects, o, 49);
    sc.SetI(1, tables::kObjects, o, 115);
    sc.SetI(0, tables::kObjects, o, 116);

    sc.NewNodeTab(tables::kObjects, o, 27);
    const MotionEstimate still;
    sc.NewListHdr(DT_MOTEST, &still, int(sizeof still), tables::kObjects, o, 28);
    sc.SetI(12, tables::kObjects, o, 27, 0);
    sc.SetI(12, tables::kObjects, o, 27, 2);
    sc.SetI(120, tables::kObjects, o, 27, 1);
    sc.SetI(ConfigGetInt(FourCCFromText("glob"), FourCCFromText("dcor")), tables::kObjects, o, 35);

    sc.SetD(0.0, tables::kObjects, o, 30);
    sc.SetI(7, tables::kObjects, o, 31);
    sc.SetI(4, tables::kObjects, o, 32);
    sc.SetI(4, tables::kObjects, o, 33);
    sc.SetD(1.0, tables::kObjects, o, 34);
    sc.SetD(1.0, tables::kObjects, o, 36);
    sc.SetD(0.0, tables::kObjects, o, 50);
    sc.SetI(-1, tables::kObjects, o, objectattr::kPartner);

    // Preferences are copied into the row once, so later changes to them reach only objects
    // created afterwards. Attribute and preference numbers do not run in parallel: 136 takes 385,
    // in the middle of the run from 366 to 371.
    sc.SetD(PrefDouble(355), tables::kObjects, o, 125);
    sc.SetD(PrefDouble(356), tables::kObjects, o, 126);
    sc.SetD(PrefDouble(357), tables::kObjects, o, 127);
    sc.SetI(PrefInt(343), tables::kObjects, o, 128);
    sc.SetI(PrefInt(28), tables::kObjects, o, 129);
    sc.SetD(PrefDouble(366), tables::kObjects, o, 130);
    sc.SetD(PrefDouble(367), tables::kObjects, o, 131);
    sc.SetD(PrefDouble(385), tables::kObjects, o, 136);
    sc.SetD(PrefDouble(368), tables::kObjects, o, 132);
    sc.SetD(PrefDouble(369), tables::kObjects, o, 133);
    sc.SetD(PrefDouble(370), tables::kObjects, o, 134);
    sc.SetI(PrefInt(371), tables::kObjects, o, 135);

    const int32_t unlocked = 0;
    sc.NewListHdr(DT_INT, &unlocked, 4, tables::kObjects, o, 41);
    InitLockWeightChannels(o);
    InitFilterChannels(o);

    sc.SetI(-1, tables::kObjects, o, 38);
    // Shares the zero default with list 41. This list holds the checkline types, one for each
    // line.
    sc.NewListHdr(DT_INT, &unlocked, 4, tables::kObjects, o, 39);
    sc.SetD(10.0, tables::kObjects, o, 40);
    sc.NewNodeTab(tables::kObjects, o, 57);

    sc.SetI(PrefInt(209), tables::kObjects, o, 59);
    sc.SetI(PrefInt(210), tables::kObjects, o, 60);
    sc.SetI(PrefInt(211), tables::kObjects, o, 61);
    // Stored negative because GetScreenDistance reads a negative setting as a multiple of the
    // world size, not as a distance.
    sc.SetD(-PrefDouble(212), tables::kObjects, o, 62);
    // Zero means no anchor, so the distance setting applies.
    sc.SetL(0, tables::kObjects, o, 63);

    InitExtraAttrs(o, -1);

    // Cameras pass 0 here, because CreateCamera sets the parent and the first key itself.
    if (withParent) {
        int active = -1;
        sc.GetActiveObject(active);
        int cam = active;
        // GetCamera changes cam in place, from the active object to the camera at the top of its
        // chain. If there is none, the active object stays and becomes the parent.
        if (active >= 0 && active < o) GetCamera(cam);
        sc.SetI(cam, tables::kObjects, o, 1);
        HexKey key;
        key.status = 2;
        key.flags = DefaultKeyTypeFlags.load();
        SetPathAt(o, 0, key, 1);
        // The shot was set above, so the fill knows the length and spreads the key at frame 0 over
        // it. The last argument leaves trackers alone.
        InterpolatePath(o, 1, 0);
    }

    const GenKey none = {{0.0, 0.0, 0.0}, -1, 1};
    sc.NewListHdr(DT_GENKEY, &none, int(sizeof none), tables::kObjects, o, 268);
    sc.NewListHdr(DT_GENKEY, &none, int(sizeof none), tables::kObjects, o, 270);
    sc.SetI(0, tables::kObjects, o, 269);
    const int64_t noId = 0;
    sc.NewListHdr(DT_RUID, &noId, 8, tables::kObjects, o, 273);
    return o;
}

int ObjectAccess::CreateCamera(int& cam) {
    QuaScene& sc = Self();
    // Creates a plain object first, then replaces its shot, name, parent and colour. The object
    // name chosen there is only temporary.
    CreateObject(cam, 0);
    const int c = cam;
    int shot = -1;
    sc.CreateShot(shot);
    // The shot goes in first: the configured blip settings are the camera's own shot's.
    sc.SetI(shot, tables::kObjects, c, 2);
    ApplyConfigSection(c);
    StrBuf name;
    FirstFreeNumberedName(name, "Camera%02d", [this](const char* n) { return NameExists(n); });
    sc.SetS(name.CStr(), tables::kObjects, c, 0);
    // Being its own parent is what makes a row a camera: IsCamera tests for it, GetCamera stops at
    // it, and the pose conversions choose their angle order by it.
    sc.SetI(c, tables::kObjects, c, 1);
    sc.SetI(1, tables::kObjects, c, 3);
    sc.SetI(UIColor(34), tables::kObjects, c, 4);

    // A camera starts back along Y and a little up, in the same place ResetSeedKeys returns it to.
    // The key has to exist before InterpolatePath, which builds its curves from status 2 entries.
    HexKey key;
    key.y = -100.0;
    key.z = 10.0;
    key.status = 2;
    key.flags = DefaultKeyTypeFlags.load();
    SetPathAt(c, 0, key, 1);
    InterpolatePath(c, 1, 0);
    // The same order as for the path: first the key, then the fill that carries it over the shot.
    SetSeedFovAt(c, 0, 0.7853981633974483, 2);
    InterpolateFov(c, 1);
    RotoShape wholeFrame;  // a whole-frame roto layer for the camera's shot
    wholeFrame.kind = RotoShape::kFullFrame;
    sc.SetLayerObject(sc.CreateLayer(shot, wholeFrame), c);
    return c;
}

bool ObjectAccess::DuplicateOne(int& copy, int obj, int parentCopy, DynArray<uint8_t>& copied) {
    // copied has one mark for each row that existed before the duplication began. Rows appended
    // since then lie past its end and are refused, so copies are not copied again.
    if (obj < 0 || obj >= copied.Count()) return false;
    // Marked before the children are visited, so a cycle in the hierarchy ends here instead of
    // recursing without end.
    copied[obj] = 1;
    QuaScene& sc = Self();
    StrBuf name;
    GetName(name, obj);
    StrBuf newName;
    // The free name is chosen while the table holds only finished rows; until SetS below, the
    // clone still bears the source's name.
    DuplicateName(newName, name.CStr(), [this](const char* n) { return NameExists(n); });

    const NodeHdr* src = sc.GetNodeAt(tables::kObjects, obj);
    // Fails before anything is appended, with copy left as the caller set it.
    if (!src) return false;
    copy = sc.Count(tables::kObjects);
    const int c = copy;
    // The clone takes over every attribute, including those that must not be shared. The lines
    // below replace the id, the parent, the child and mesh links, list 8 and the name.
    sc.SetNodeAt(src->Clone(), tables::kObjects, c);
    // Hierarchy parents are stored by id, so two rows with one id would leave it open which of
    // them is meant.
    sc.SetL(UniqueTimeStamp(), tables::kObjects, c, 58);
    // Clears the parent id taken from the source before the copy is attached to its own parent.
    sc.SetL(0, tables::kObjects, c, 65);
    // These entries still name the source's children and meshes. Both lists are built again below
    // from the copies, while list 8 stays empty.
    for (int a : {objectattr::kChildren, objectattr::kLinkedMeshes, 8}) {
        const int n = sc.Count(tables::kObjects, c, a);
        if (n > 0) sc.DeleteAt(n, tables::kObjects, c, a, 0);
    }
    // The top copy goes beside its source and deeper copies under the copied parent: for A with
    // child B, the copy of A joins A's parent and the copy of B hangs under the copy of A.
    SetHierParent(c, parentCopy >= 0 ? parentCopy : HierParentRow(obj));
    sc.SetS(newName.CStr(), tables::kObjects, c, 0);

    // Copies are appended, so the rows of obj's children stay where they are.
    const int children = GetHierChildCount(obj);
    for (int i = 0; i < children; ++i) {
        const int child = GetHierChild(obj, i);
        if (child < 0 || child >= copied.Count() || copied[child]) continue;
        int childCopy = -1;
        DuplicateOne(childCopy, child, c, copied);
    }
    const int meshes = GetLinkedMeshCount(obj);
    for (int i = 0; i < meshes; ++i) {
        const int mesh = GetLinkedMesh(obj, i);
        if (mesh < 0) continue;
        const int dup = MeshServices().DuplicateMesh(sc, mesh, c);
        if (dup >= 0) AddLinkedMesh(c, dup);
    }
    return true;
}

int ObjectAccess::DuplicateObject(int& copy, int obj) {
    // Equal to obj means that nothing was copied. That is the result for a camera and also when
    // DuplicateOne fails, since it sets copy only after it has found its source.
    copy = obj;
    if (IsCamera(obj)) return obj;
    QuaScene& sc = Self();
    // Noted before copying. If the subset mesh is the object's own first mesh, the copy must point
    // to its own duplicate of it, which RelinkSubsetMeshTree arranges afterwards.
    const int firstMesh = GetLinkedMeshCount(obj) > 0 ? GetLinkedMesh(obj, 0) : -1;
    const bool subsetFromMesh = firstMesh >= 0 && GetSubsetMesh(obj) == firstMesh;
    DynArray<uint8_t> copied;
    copied.Resize(GetCount());
    copied.ZeroFill();
    if (!DuplicateOne(copy, obj, -1, copied)) return copy;
    if (subsetFromMesh && GetLinkedMeshCount(copy) > 0) RelinkSubsetMeshTree(copy, firstMesh, GetLinkedMesh(copy, 0));

    const int p = GetPartner(obj);
    // Only a mutual pair is copied together: each must name the other, and an object naming itself
    // does not count.
    if (p >= 0 && p < sc.Count(tables::kObjects) && p != obj && GetPartner(p) == obj) {
        // Cut while the partner is copied. Otherwise the nested call would find obj as a partner
        // in turn, and the two would duplicate each other without end.
        SetPartner(p, -1);
        int p2 = -1;
        DuplicateObject(p2, p);
        SetPartner(p, obj);
        // When the partner really was copied, the two copies are paired with each other and the
        // originals stay a pair: 5 and 6 give, for example, 9 and 10.
        if (p2 != p) {
            SetPartner(copy, p2);
            SetPartner(p2, copy);
        }
    }
    return copy;
}

void ObjectAccess::MoveToShot(int obj, int shot) {
    QuaScene& sc = Self();
    WalkObjectTree(*this, obj, [&](int o) {
        // Cameras keep their shot, so moving a camera row does not change it. Other objects change
        // shot and camera together, which keeps attribute 1 pointing to a camera of the same shot.
        if (IsCamera(o)) return false;
        sc.SetI(shot, tables::kObjects, o, 2);
        sc.SetI(shotreads::FindShotCamera(sc, shot), tables::kObjects, o, 1);
        return true;
    });
}

// ---- Queries

int ObjectAccess::GetCount() const { return Self().Count(tables::kObjects); }

int ObjectAccess::FindByUid(int& obj, int64_t id) const {
    // Rows stay sorted by id; a file that breaks the order still finds nothing wrong.
    const QuaScene& sc = Self();
    // An empty table gives hi = -1, so the loop is skipped and both obj and the result are -1.
    int lo = 0, hi = sc.Count(tables::kObjects) - 1;
    obj = -1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int64_t v = GetUid(mid);
        if (v == id) {
            obj = mid;
            break;
        }
        if (v < id)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return obj;
}

bool ObjectAccess::NameExists(const char* text) const { return TableNameExists(Self(), tables::kObjects, 0, text); }

bool ObjectAccess::IsCamera(int obj) const {
    int parent = -1;
    Self().GetRaw(&parent, sizeof parent, tables::kObjects, obj, 1);
    // The second test is needed because parent starts at -1 and would equal an obj of -1.
    return parent == obj && obj >= 0;
}

int ObjectAccess::GetCamera(int& obj) const {
    const QuaScene& sc = Self();
    const int rows = sc.Count(tables::kObjects);
    const int start = obj;
    int o = obj;
    // Follows attribute 1 upwards until a row names itself. The step limit ends a cycle, and both
    // a cycle and a broken chain give back the starting row.
    for (int steps = 0; steps <= rows; ++steps) {
        int parent = -1;
        sc.GetRaw(&parent, sizeof parent, tables::kObjects, o, 1);
        if (parent == o) {
            obj = o;
            return o;
        }
        if (parent < 0 || parent >= rows) break;
        o = parent;
        obj = o;
    }
    // No camera at the end of the chain: the row stands for itself.
    obj = start;
    return start;
}

void ObjectAccess::GetShotImageSize(int& width, int& height, int obj) const {
    // Both sizes stay 0 when the object has no valid shot.
    width = 0;
    height = 0;
    const QuaScene& sc = Self();
    const int shot = GetShot(obj);
    if (shot < 0 || shot >= sc.Count(tables::kShots)) return;
    // Learning the size may read a frame into the shot cache; the scene itself is not changed.
    const_cast<QuaScene&>(sc).GetImageSize(shot, width, height);
}

bool ObjectAccess::IsEmptyShotCamera(int obj) const {
    if (!IsCamera(obj)) return false;
    StrBuf file;
    Self().GetString(file, tables::kShots, GetShot(obj), 0);
    const char* t = file.CStr();
    const char* base = t;
    // Finds the part after the last slash, backslash or colon, so folder names do not count: for
    // D:/empty_shot_1/a.mov the test sees a.mov and fails. The comparison is case-sensitive.
    for (const char* p = t; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
    return std::strncmp(base, "empty_shot_", 11) == 0;
}

void ObjectAccess::ApplyConfigSection(int obj) { ApplyObjectConfigDefaults(Self(), obj); }
double ObjectAccess::GetDisplaySize(int obj) { return Self().GetDisplaySize3D(GetWorldSize(obj)); }

double ObjectAccess::GetScreenDistance(int obj, int frame) const {
    const QuaScene& sc = Self();
    // The anchor is an id, looked up among the trackers first and among the helpers only if no
    // tracker has it.
    if (const int64_t anchor = GetScreenAnchor(obj); anchor != 0) {
        Vec3 point;
        bool found = false;
        if (const int t = sc.FindRowById(anchor, tables::kTrackers, 16); t >= 0) {
            // An unsolved tracker has no depth to stand at.
            found = sc.Trackers().GetSolvedWorldPos(t, frame, point);
        } else if (const int h = sc.FindRowById(anchor, tables::kHelpers, 2); h >= 0) {
            double p[3] = {0, 0, 0};
            sc.GetRaw(p, sizeof p, tables::kHelpers, h, 1);
            point = Vec3{p[0], p[1], p[2]};
            found = true;
        }
        if (found) {
            Xform34 pose;
            GetXformAt(obj, frame, pose, nullptr);
            // Distance along the viewing axis, not the straight line to the point. The camera
            // looks along -Z, so points in front come out positive: at the origin without
            // rotation, a point at z = -50 gives 50.
            const double d = (pose.T[0] - point.x) * pose.R[2][0] + (pose.T[1] - point.y) * pose.R[2][1] +
                             (pose.T[2] - point.z) * pose.R[2][2];
            // An anchor behind the camera gives no usable distance, so the setting below takes
            // over.
            if (d >= 0) return d;
        }
    }
    const double v = GetScreenDistanceSetting(obj);
    // A negative setting scales with the scene: -2.5 with a world size of 100 gives 250.
    return v >= 0 ? v : -v * GetWorldSize(obj);
}

// ---- Plain attributes

namespace {

// v holds the default before the read, so the default is returned if GetRaw writes nothing.
int ReadI(const QuaScene& sc, int obj, int a, int dflt) {
    int v = dflt;
    sc.GetRaw(&v, sizeof v, tables::kObjects, obj, a);
    return v;
}

double ReadD(const QuaScene& sc, int obj, int a, double dflt) {
    double v = dflt;
    sc.GetRaw(&v, sizeof v, tables::kObjects, obj, a);
    return v;
}

int64_t ReadL(const QuaScene& sc, int obj, int a) {
    int64_t v = 0;
    sc.GetRaw(&v, sizeof v, tables::kObjects, obj, a);
    return v;
}

}  // namespace

// Each macro line below makes one accessor from its name, attribute number and default or fixed
// value.
#define OBJ_INT_GET(Name, attr, dflt) \
    int ObjectAccess::Name(int obj) const { return ReadI(Self(), obj, attr, dflt); }
#define OBJ_DBL_GET(Name, attr, dflt) \
    double ObjectAccess::Name(int obj) const { return ReadD(Self(), obj, attr, dflt); }
#define OBJ_INT_SET(Name, attr) \
    void ObjectAccess::Name(int obj, int v) { Self().SetI(v, tables::kObjects, obj, attr); }
#define OBJ_DBL_SET(Name, attr) \
    void ObjectAccess::Name(int obj, double v) { Self().SetD(v, tables::kObjects, obj, attr); }
// These writers take no value from the caller; they can only put the attribute back to the one
// constant given here.
#define OBJ_INT_WRITE(Name, attr, value) \
    void ObjectAccess::Name(int obj) { Self().SetI(value, tables::kObjects, obj, attr); }

void ObjectAccess::GetName(StrBuf& out, int obj) const { Self().GetString(out, tables::kObjects, obj, 0); }
void ObjectAccess::GetNameInto(char* buf, int size, int obj) const { Self().GetS(buf, size, tables::kObjects, obj, 0); }
void ObjectAccess::SetName(int obj, const char* name) { Self().SetS(name, tables::kObjects, obj, 0); }
OBJ_INT_GET(GetParent, 1, -1)
OBJ_INT_SET(SetParent, 1)
OBJ_INT_GET(GetShot, 2, -1)
OBJ_INT_SET(SetShot, 2)
OBJ_INT_GET(GetShown, 3, 0)
OBJ_INT_SET(SetShown, 3)
OBJ_INT_GET(GetColor, 4, 0)
OBJ_INT_SET(SetColor, 4)
OBJ_DBL_GET(GetWorldSize, 5, 0.0)
OBJ_DBL_SET(SetWorldSize, 5)
SolveMode ObjectAccess::GetSolveMode(int obj) const { return static_cast<SolveMode>(ReadI(Self(), obj, 15, 0)); }
void ObjectAccess::SetSolveMode(int obj, SolveMode v) { Self().SetI(static_cast<int>(v), tables::kObjects, obj, 15); }
OBJ_INT_GET(GetSlowSure, 16, 0)
OBJ_INT_WRITE(ClearSlowSure, 16, 0)
OBJ_INT_GET(GetTransition, 17, 3)
OBJ_INT_WRITE(ResetTransition, 17, 3)
OBJ_DBL_GET(GetAttr18, 18, 0.0)
OBJ_DBL_SET(SetAttr18, 18)
OBJ_INT_GET(GetDirectionHint, 19, 0)
OBJ_INT_WRITE(ClearDirectionHint, 19, 0)
OBJ_INT_GET(GetStartAuto, 20, 1)
OBJ_INT_WRITE(ResetStartAuto, 20, 1)
OBJ_INT_GET(GetEndAuto, 21, 1)
OBJ_INT_WRITE(ResetEndAuto, 21, 1)
OBJ_INT_GET(GetSeedStartFrame, 22, 0)
OBJ_INT_SET(SetSeedStartFrame, 22)
OBJ_INT_GET(GetSeedEndFrame, 23, 30)
OBJ_INT_SET(SetSeedEndFrame, 23)
OBJ_INT_GET(GetAttr24, 24, 0)
OBJ_INT_WRITE(ClearAttr24, 24, 0)
OBJ_INT_GET(GetAttr31, 31, 7)
OBJ_INT_WRITE(ResetAttr31, 31, 7)
OBJ_INT_GET(GetAttr32, 32, 4)
OBJ_INT_WRITE(ResetAttr32, 32, 4)
OBJ_INT_GET(GetAttr33, 33, 4)
OBJ_INT_WRITE(ResetAttr33, 33, 4)
OBJ_DBL_GET(GetAttr34, 34, 1.0)
OBJ_DBL_SET(SetAttr34, 34)
OBJ_INT_GET(GetConfigSection, 35, 0)
OBJ_INT_SET(SetConfigSection, 35)
OBJ_DBL_GET(GetSolveWeight, 36, 1.0)
OBJ_DBL_SET(SetSolveWeight, 36)
OBJ_INT_GET(GetAttr38, 38, -1)
OBJ_INT_WRITE(ClearAttr38, 38, -1)
OBJ_DBL_GET(GetAttr40, 40, 10.0)
OBJ_DBL_SET(SetAttr40, 40)
OBJ_INT_GET(GetFarConversion, 49, 0)
OBJ_INT_SET(SetFarConversion, 49)
OBJ_DBL_GET(GetAttr50, 50, 0.0)
OBJ_DBL_SET(SetAttr50, 50)
OBJ_INT_GET(GetPartner, objectattr::kPartner, -1)
OBJ_INT_SET(SetPartner, objectattr::kPartner)
int64_t ObjectAccess::GetUid(int obj) const { return ReadL(Self(), obj, 58); }
OBJ_INT_GET(GetScreenMode, 59, 0)
OBJ_INT_SET(SetScreenMode, 59)
OBJ_INT_GET(GetScreenHGrids, 60, 0)
OBJ_INT_SET(SetScreenHGrids, 60)
OBJ_INT_GET(GetScreenVGrids, 61, 0)
OBJ_INT_SET(SetScreenVGrids, 61)
OBJ_DBL_GET(GetScreenDistanceSetting, 62, 0.0)
OBJ_DBL_SET(SetScreenDistanceSetting, 62)
int64_t ObjectAccess::GetScreenAnchor(int obj) const { return ReadL(Self(), obj, 63); }
// Zero is the id for no anchor, which leaves GetScreenDistance with the setting alone.
void ObjectAccess::ClearScreenAnchor(int obj) { Self().SetL(0, tables::kObjects, obj, 63); }
OBJ_INT_GET(GetExport, 115, 1)
OBJ_INT_SET(SetExport, 115)
OBJ_INT_GET(GetAttr116, 116, 0)
OBJ_INT_WRITE(ClearAttr116, 116, 0)

int ObjectAccess::GetAutoTrackSetting(int obj, int k) const {
    int v = 0;
    Self().GetRaw(&v, sizeof v, tables::kObjects, obj, 27, k);
    return v;
}

void ObjectAccess::SetAutoTrackSetting(int obj, int k, int v) { Self().SetI(v, tables::kObjects, obj, 27, k); }

// ---- Checklines

int ObjectAccess::GetChecklineCount(int obj) const { return Self().Count(tables::kObjects, obj, 14) / 2; }

void ObjectAccess::GetChecklineEnd(int obj, int k, int end, double* point) const {
    Self().GetPnt(point, tables::kObjects, obj, 14, 2 * k + end);
}

void ObjectAccess::SetChecklineEnd(int obj, int k, int end, const double* point) {
    Self().SetPnt(point, tables::kObjects, obj, 14, 2 * k + end);
}

int ObjectAccess::GetChecklineType(int obj, int k) const { return Self().GetI(tables::kObjects, obj, 39, k); }

void ObjectAccess::SetChecklineType(int obj, int k, int flags) { Self().SetI(flags, tables::kObjects, obj, 39, k); }

int ObjectAccess::AddCheckline(int obj) {
    // Taken before the ends are written, since those writes raise the count from which the new
    // index comes.
    const int k = GetChecklineCount(obj);
    const double a[2] = {-0.2, 0.5}, b[2] = {0.2, 0.5};
    SetChecklineEnd(obj, k, 0, a);
    SetChecklineEnd(obj, k, 1, b);
    // Sets the type explicitly, so that nothing left in list 39 at this index applies to the new
    // line.
    SetChecklineType(obj, k, 0);
    return k;
}

void ObjectAccess::DeleteCheckline(int obj, int k) {
    Self().DeleteAt(2, tables::kObjects, obj, 14, 2 * k);
    Self().DeleteAt(1, tables::kObjects, obj, 39, k);
}
