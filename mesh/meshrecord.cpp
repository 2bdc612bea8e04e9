// The mesh record: creation with every default, duplication, deletion with the renumbering of
// stored mesh indices, names, parents, import stamps and colours.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/meshaccess.h"
#include "mesh/meshlists.h"
#include "scene/keychannel.h"
#include "scene/meshplacement.h"
#include "scene/objectxform.h"
#include "scene/quascene.h"
#include "scene/shotreads.h"
#include "scene/tables.h"
#include "settings/folders.h"

namespace {

using namespace meshattr;
constexpr int kM = tables::kMeshes;

// Null means the system time is used. The pointer is atomic because the clock may be set on one
// thread while SetImportInfo reads it on another.
std::atomic<ImportClock> importClock{nullptr};

// Default element of the three colour key lists. Create passes it with a size of 32 bytes, so that
// number has to follow if GenKey changes size.
const GenKey kColorChannel = {{1.0, 0.0, 0.0}, -1, 1};

// The size is in bytes and has to agree with the element type: Create passes 24 for three doubles,
// 16 for two and 4 for an int32.
void NewList(QuaScene& sc, int m, int a, int type, const void* dflt, int size) {
    sc.NewListHdr(type, dflt, size, kM, m, a);
}

// Stores a 64-bit id as raw bytes. Zero stands for no reference: GetShot returns -1 for it, and
// the setters write it when given an index out of range.
void SetRuid(QuaScene& sc, int m, int a, int64_t v) { sc.SetValue(DT_RUID, &v, 8, kM, m, a); }

}  // namespace

// The box is left inside out. With a large positive kEmpty, the first point merged in by minimum
// and maximum replaces both corners.
void MeshBounds::SetEmpty(MeshBounds& b) {
    for (int k = 0; k < 3; ++k) {
        b.lo[k] = kEmpty;
        b.hi[k] = -kEmpty;
    }
}

int MeshAccess::Count() const { return sc.Count(kM); }

// Appends a mesh and returns its index. The count is read before the node is added, so it is the
// index of the new row. A new attribute needs its default here, or meshes from Create start
// without one.
int MeshAccess::Create() {
    const int m = Count();
    sc.NewNodeTab(kM, m);
    SetRuid(sc, m, kId, UniqueTimeStamp());
    sc.SetS("Unknown", kM, m, kName);
    sc.SetI(-1, kM, m, kParent);
    sc.SetI(1, kM, m, kVisible);
    const double one[3] = {1, 1, 1}, zero[3] = {0, 0, 0}, five[3] = {5, 5, 5}, up[3] = {0, 0, 1};
    const double zero2[2] = {0, 0};
    sc.SetVec(one, kM, m, kScale);
    sc.SetI(0, kM, m, kTwoSided);
    sc.SetI(0, kM, m, kFlipNormals);
    // Red and blue are 255 and green is 0, a value that reads the same whichever end of the packed
    // integer holds red.
    sc.SetI(0xff00ff, kM, m, kColor);
    const Xform34 identity;
    sc.SetValue(DT_XFM, &identity, int(sizeof identity), kM, m, kXform);
    NewList(sc, m, kVertices, DT_VEC, zero, 24);
    const MeshFaceRec noFace;
    NewList(sc, m, kFaces, DT_FACE, &noFace, 16);
    sc.SetVec(zero, kM, m, kBoundsMin);
    sc.SetVec(zero, kM, m, kBoundsMax);
    sc.SetS("Custom", kM, m, kPrimitiveName);
    NewList(sc, m, kNormals, DT_VEC, up, 24);
    NewList(sc, m, kTexCoords, DT_PNT, zero2, 16);
    sc.SetPnt(zero2, kM, m, kTexCoordMin);
    sc.SetPnt(zero2, kM, m, kTexCoordMax);
    // The literal 0xff000000 is past the int32 maximum, so the cast keeps its bits: the top byte
    // is 255 and the three colour bytes are 0.
    const int32_t minus1 = -1, zeroI = 0, opaque = int32_t(0xff000000u);
    NewList(sc, m, kSelectedVertices, DT_INT, &minus1, 4);
    NewList(sc, m, kVertexSelected, DT_INT, &zeroI, 4);
    NewList(sc, m, kSelectedFaces, DT_INT, &minus1, 4);
    NewList(sc, m, kFaceSelected, DT_INT, &zeroI, 4);
    sc.SetI(-1, kM, m, kObjectRef);
    sc.SetI(-1, kM, m, kObjectRefPair);
    sc.SetI(0, kM, m, kFlags);
    sc.SetS("", kM, m, kImportFile);
    sc.SetS("", kM, m, kImportTime);
    sc.SetD(1.0, kM, m, kAttr26);
    // The texture defaults are written by the same code that later resets them, so the two cannot
    // drift apart.
    ResetTexture(m, kTexAll);
    const MeshTrackerLink noLink;
    NewList(sc, m, kLinks, DT_MTLINK, &noLink, 12);
    const MeshPaintStroke noStroke;
    NewList(sc, m, kStrokes, DT_STROKEHDR, &noStroke, 64);
    NewList(sc, m, kStrokePoints, DT_PNT, zero2, 16);
    sc.SetI(-1, kM, m, kPrimitiveType);
    sc.SetVec(five, kM, m, kPrimitiveParams);
    sc.SetI(0, kM, m, kPositionOnly);
    uint8_t noTri[32];
    // With all bits set, a signed integer field in this default record reads as -1.
    std::memset(noTri, 0xff, sizeof noTri);
    NewList(sc, m, kTriLinks, DT_TRILINK, noTri, 32);
    sc.NewNodeTab(kM, m, kSubTable);
    NewList(sc, m, kVertexColors, DT_INT, &opaque, 4);
    sc.SetI(0, kM, m, kAttr55);
    SetRuid(sc, m, kPinShot, 0);
    sc.SetI(-1, kM, m, kPinFrame);
    sc.SetI(3, kM, m, kPinMode);
    NewList(sc, m, kPinPoints, DT_VEC, zero, 24);
    NewList(sc, m, kPinImage, DT_PNT, zero2, 16);
    sc.SetI(0, kM, m, kLocked);
    sc.SetS("", kM, m, kDeDupeFile);
    sc.SetI(0, kM, m, kDeDupeState);
    for (int a : {kOrigVertex, kOrigNormal, kOrigTexCoord}) NewList(sc, m, a, DT_INT, &minus1, 4);
    sc.SetI(0, kM, m, kAttr67);
    sc.SetI(1, kM, m, kExport);
    for (int a : {kColorRed, kColorGreen, kColorBlue}) NewList(sc, m, a, DT_GENKEY, &kColorChannel, 32);
    SetRuid(sc, m, kShotId, 0);
    // The preference is read once and stored in the mesh, so changing it later affects only meshes
    // created afterwards.
    sc.SetD(shotreads::PrefDouble(22), kM, m, kAttr73);
    sc.SetS("", kM, m, kVertexCacheFile);
    sc.SetI(1, kM, m, kVertexCacheAxes);
    sc.SetI(0, kM, m, kVertexCacheOffset);
    SetRuid(sc, m, kParentTracker, 0);
    sc.SetVec(zero, kM, m, kPivot);
    return m;
}

// The bits work independently: 1 resets the main texture attributes, 2 the tilt limit and 4 the
// second texture block. Flags of 6 therefore leave the size, texts, ramp and pixels as they are,
// and 0 changes nothing.
void MeshAccess::ResetTexture(int m, int flags) {
    if (flags & 1) {
        sc.SetS("", kM, m, kTexText);
        sc.SetI(0, kM, m, kTexOrientation);
        sc.SetI(0, kM, m, kTexExtract);
        sc.SetI(2, kM, m, kTexAlphaMode);
        sc.SetI(0, kM, m, kTexParam31);
        sc.SetI(0, kM, m, kTexParam32);
        sc.SetI(1024, kM, m, kTexWidth);
        sc.SetI(1024, kM, m, kTexHeight);
        sc.SetI(0, kM, m, kTexFormat);
        sc.SetI(1, kM, m, kTexFilter);
        sc.SetI(-1, kM, m, kTexSourceShot);
        sc.SetS("", kM, m, kTexText2);
        // These are the values InitTexAlphaRampDefault stores, and they stand if the read from the
        // scene record leaves the array unwritten.
        double ramp[3] = {0, 1, 1};
        sc.GetVec(ramp, tables::kSceneRecord, sceneattr::kTexAlphaRampDefault);
        sc.SetVec(ramp, kM, m, kTexAlphaRamp);
        sc.SetValue(DT_TEXTURE, nullptr, 0, kM, m, kTexPixels);
        sc.SetValue(DT_ALPHAS, nullptr, 0, kM, m, kTexAlphas);
        const int32_t none = -1;
        sc.NewListHdr(DT_ENAKEY, &none, 4, kM, m, kTexFrames);
        // Element 0 gets the lowest int32, so no other int32 orders before it. The unsigned
        // literal needs the cast because it is past the int32 maximum.
        sc.SetI(int32_t(0x80000000u), kM, m, kTexFrames, 0);
    }
    if (flags & 2) sc.SetD(0.1, kM, m, kTexTiltLimit);
    if (flags & 4) sc.SetValue(DT_TEXTURE, nullptr, 0, kM, m, kTexBlock2);
}

// Sets the scene-wide ramp that ResetTexture copies into a mesh. Meshes that already have their
// own ramp keep it until they are reset.
void MeshAccess::InitTexAlphaRampDefault() {
    const double ramp[3] = {0, 1, 1};
    sc.SetVec(ramp, tables::kSceneRecord, sceneattr::kTexAlphaRampDefault);
}

// Clones the whole node, then replaces what two meshes must not share: the id, the name and the
// link from the parent object. Returns the index of the copy, which is appended at the end.
int MeshAccess::Duplicate(int source) {
    const int parent = GetParentObject(source);
    const int m = Count();
    const NodeHdr* node = sc.GetNodeAt(kM, source);
    // A source without a node still yields an empty table, so the attribute writes below have a
    // row to go to.
    sc.SetNodeAt(node ? node->Clone() : new NodeTab, kM, m);
    SetRuid(sc, m, kId, UniqueTimeStamp());
    // The clone carries the source's parent index, although the object has no link to the copy
    // yet. Without this line SetParentObject would first try to remove a link that was never made.
    sc.SetI(-1, kM, m, kParent);
    if (parent >= 0) {
        // The lock is cloned too, and SetParentObject returns at once on a locked mesh. It is
        // lifted for the linking and then put back.
        const bool locked = IsLocked(m);
        SetLocked(m, false);
        SetParentObject(m, parent);
        SetLocked(m, locked);
    }
    // Going through the tracker index means an id that no longer resolves to a tracker is stored
    // as 0 in the copy.
    SetParentTracker(m, GetParentTracker(source));

    StrBuf name;
    GetName(source, name);
    std::string base(name.CStr());
    size_t i = base.size();
    while (i > 0 && base[i - 1] >= '0' && base[i - 1] <= '9') --i;
    // Removes a numeric suffix, so copies of copies do not pile up numbers: "Box_12" becomes "Box"
    // and gives "Box_1" if that is free. "Box12" has no underscore before its digits, so it stays
    // whole and gives "Box12_1".
    if (i > 0 && base[i - 1] == '_') base.resize(i - 1);
    // The loop ends because a mesh holds only one name: after at most Count() taken candidates the
    // next one is free.
    for (int n = 1;; ++n) {
        StrBuf candidate;
        candidate.Format("%s_%d", base.c_str(), n);
        if (!NameExists(candidate.CStr())) {
            SetName(m, candidate.CStr());
            break;
        }
    }
    return m;
}

// Compares exactly, with case, and treats null as the empty string. The scan covers the whole mesh
// table, so asking about a mesh's own current name gives true.
bool MeshAccess::NameExists(const char* text) const {
    StrBuf name;
    for (int m = 0; m < Count(); ++m) {
        GetName(m, name);
        if (std::strcmp(name.CStr(), text ? text : "") == 0) return true;
    }
    return false;
}

// Expects a valid index. The object link has to go while m still names this mesh; after the row is
// deleted, the same index means the next one.
void MeshAccess::Delete(int m) {
    // SetParentObject ignores a locked mesh, which would leave the object linked to a deleted row.
    sc.SetI(0, kM, m, kLocked);
    SetParentObject(m, -1);
    sc.DeleteAt(1, kM, m);
    // Higher meshes move down by one, so stored indices must follow. After deleting mesh 3, a
    // reference to 3 becomes -1, 5 becomes 4 and 2 stays.
    const int ref = sc.GetMeshRef();
    if (ref == m)
        sc.SetMeshRef(-1);
    else if (ref > m)
        sc.SetMeshRef(ref - 1);
    // Runs from the end because removing an entry shifts those after it; the entries still to be
    // visited keep their places.
    for (int i = SelectedCount() - 1; i >= 0; --i) {
        const int v = GetSelected(i);
        if (v == m)
            sc.DeleteAt(1, tables::kSceneRecord, sceneattr::kMeshSelection, i);
        else if (v > m)
            sc.SetI(v - 1, tables::kSceneRecord, sceneattr::kMeshSelection, i);
    }
}

// Works from a copy of the selection, since both ClearSelection and Delete change the stored list.
void MeshAccess::DeleteSelected() {
    std::vector<int> rows;
    for (int i = 0; i < SelectedCount(); ++i) rows.push_back(GetSelected(i));
    ClearSelection();
    // Highest first, so no deletion shifts a mesh still to go; a file's list may be unsorted.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    // A mesh listed twice would cost a second mesh, the one that moved into its index. A selection
    // of 2, 5, 5 is reduced to 5, 2.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int m : rows)
        if (m >= 0 && m < Count()) Delete(m);
}

void MeshAccess::GetName(int m, StrBuf& out) const { sc.GetString(out, kM, m, kName); }
void MeshAccess::SetName(int m, const char* text) { sc.SetS(text ? text : "", kM, m, kName); }
void MeshAccess::CopyName(int m, char* buf, int size) const { sc.GetS(buf, size, kM, m, kName); }

// Gives the plain name, or for a mesh with a parent tracker the name followed by a second line
// naming the tracker.
void MeshAccess::GetDisplayName(int m, StrBuf& out) const {
    GetName(m, out);
    const int t = GetParentTracker(m);
    if (t < 0) return;
    StrBuf tracker;
    sc.Trackers().GetName(tracker, t);
    StrBuf text;
    // Formatted into a separate buffer because out is itself one of the arguments.
    text.Format("%s\r\nParented to tracker: %s", out.CStr(), tracker.CStr());
    out.Assign(text);
}

int64_t MeshAccess::GetId(int m) const { return sc.GetL(kM, m, kId); }

int MeshAccess::GetParentObject(int m) const { return meshplacement::GetParentObject(sc, m); }

// Keeps both ends of the relation in step: the object's list of linked meshes and the index stored
// in the mesh. A locked mesh is left unchanged without notice, and an object index out of range
// means no parent.
void MeshAccess::SetParentObject(int m, int obj) {
    if (IsLocked(m)) return;
    const int old = sc.GetI(kM, m, kParent);
    const int objects = sc.Objects().GetCount();
    // A stored index past the end of the object table has no list to remove the mesh from, so it
    // is simply overwritten.
    if (old >= 0 && old < objects) sc.RemoveLinkedMesh(old, m);
    if (obj < 0 || obj >= objects) obj = -1;
    if (obj >= 0) sc.AddLinkedMesh(obj, m);
    sc.SetI(obj, kM, m, kParent);
}

int MeshAccess::GetParentTracker(int m) const { return meshplacement::GetParentTracker(sc, m); }

// Stores the tracker's id instead of its index, so the relation does not depend on the tracker's
// position in the table. An index out of range clears it.
void MeshAccess::SetParentTracker(int m, int t) {
    SetRuid(sc, m, kParentTracker, t >= 0 && t < sc.Trackers().GetCount() ? sc.Trackers().GetUid(t) : 0);
}

bool MeshAccess::IsParentTrackerMocap(int m) const {
    const int t = GetParentTracker(m);
    return t >= 0 && sc.IsMocap(t);
}

void MeshAccess::GetPrimitiveName(int m, StrBuf& out) const { sc.GetString(out, kM, m, kPrimitiveName); }
void MeshAccess::CopyPrimitiveName(int m, char* buf, int size) const { sc.GetS(buf, size, kM, m, kPrimitiveName); }
void MeshAccess::SetPrimitiveName(int m, const char* text) { sc.SetS(text ? text : "", kM, m, kPrimitiveName); }
int MeshAccess::GetPrimitiveType(int m) const { return sc.GetI(kM, m, kPrimitiveType); }
void MeshAccess::SetPrimitiveType(int m, int type) { sc.SetI(type, kM, m, kPrimitiveType); }

Vec3 MeshAccess::GetPrimitiveParams(int m) const {
    Vec3 p;
    // Passes the address of x as an array of three doubles, so Vec3 has to keep x, y and z
    // adjacent and in this order.
    sc.GetVec(&p.x, kM, m, kPrimitiveParams);
    return p;
}

void MeshAccess::SetPrimitiveParams(int m, const Vec3& p) { sc.SetVec(&p.x, kM, m, kPrimitiveParams); }

void MeshAccess::GetImportInfo(int m, StrBuf& file, StrBuf& stamp) const {
    sc.GetString(file, kM, m, kImportFile);
    sc.GetString(stamp, kM, m, kImportTime);
}

// Writes local time followed by the same instant in GMT. With a zone two hours ahead, the first
// part reads 14:00:00 where the bracketed part reads 12:00:00.
void FormatImportStamp(std::time_t t, StrBuf& out) {
    std::tm local{}, utc{};
    localtime_r(&t, &local);
    gmtime_r(&t, &utc);
    char a[256], b[256];
    // When strftime returns 0 the buffer contents are unspecified, so that part is made an empty
    // string.
    if (std::strftime(a, sizeof a, "%Y-%m-%dT%H:%M:%S", &local) == 0) a[0] = 0;
    if (std::strftime(b, sizeof b, " (%Y-%m-%dT%H:%M:%SGMT)", &utc) == 0) b[0] = 0;
    out.Format("%s%s", a, b);
}

// Passing null goes back to the system time.
void SetMeshImportClock(ImportClock clock) { importClock.store(clock); }

// A given stamp is stored word for word; a null stamp is replaced by the current time. A null file
// name is stored as empty.
void MeshAccess::SetImportInfo(int m, const char* file, const char* stamp) {
    sc.SetS(file ? file : "", kM, m, kImportFile);
    if (stamp) {
        sc.SetS(stamp, kM, m, kImportTime);
        return;
    }
    // Loaded once, so the null test and the call use the same pointer even if the clock is changed
    // in between.
    const ImportClock clock = importClock.load();
    StrBuf text;
    FormatImportStamp(clock ? clock() : std::time(nullptr), text);
    sc.SetS(text.CStr(), kM, m, kImportTime);
}

int MeshAccess::GetColor(int m) const { return sc.GetI(kM, m, kColor); }
void MeshAccess::SetColor(int m, int packed) { sc.SetI(packed, kM, m, kColor); }

Vec3 MeshAccess::GetKeyedColor(int m, int frame) const {
    double c[3];
    for (int k = 0; k < 3; ++k) {
        // Adding k to kColorRed relies on the red, green and blue attributes having consecutive
        // numbers.
        KeyChannel ch(1, static_cast<const Scene*>(&sc), kM, m, kColorRed + k);
        // Negative results become 0, but there is no upper limit. A NaN passes through, because
        // std::max returns its first argument when the comparison is false.
        c[k] = std::max(ch.EvalScalar(frame), 0.0);
    }
    return {c[0], c[1], c[2]};
}

// Sets a key on all three channels at the frame. The values are handed on unclamped; negative ones
// are raised to 0 only when GetKeyedColor reads them.
void MeshAccess::SetKeyedColor(int m, int frame, const Vec3& rgb) {
    const double c[3] = {rgb.x, rgb.y, rgb.z};
    for (int k = 0; k < 3; ++k) KeyChannel(1, &sc, kM, m, kColorRed + k).SetKeyScalar(frame, c[k]);
}

// Red goes into the low byte, then green, then blue. A colour of (1, 0.5, 0) gives 255, 128 and 0,
// packed as 0x0080ff. A component of 1.2 gives 306, of which the low 8 bits are 50.
int MeshAccess::GetKeyedColorPacked(int m, int frame) const {
    const Vec3 c = GetKeyedColor(m, frame);
    // Rounded to nearest, ties to even; values past the byte range keep their low 8 bits. Keys
    // from a file may hold anything: a non-finite value, or one whose low bits are all zero at
    // 2^63 and beyond, gives 0 instead of an undefined conversion.
    auto byte = [](double v) {
        const double r = std::nearbyint(v * 255.0);
        // The test is a negated less-than because comparisons with NaN are false; a plain
        // greater-or-equal would let NaN through to the conversion.
        if (!(std::fabs(r) < 9.2233720368547758e18)) return 0u;
        return uint32_t(int64_t(r)) & 0xffu;
    };
    return int(byte(c.x) | byte(c.y) << 8 | byte(c.z) << 16);
}

// The inverse of GetKeyedColorPacked for bytes 0 to 255: 128 becomes about 0.502, which rounds
// back to 128. The top byte is ignored.
void MeshAccess::SetKeyedColorPacked(int m, int frame, int packed) {
    const uint32_t c = uint32_t(packed);
    const double k = 0.00392156862745098;
    SetKeyedColor(m, frame, {double(c & 0xff) * k, double((c >> 8) & 0xff) * k, double((c >> 16) & 0xff) * k});
}

bool MeshAccess::HasColorKeys(int m) const {
    for (int k = 0; k < 3; ++k)
        if (KeyChannel(1, static_cast<const Scene*>(&sc), kM, m, kColorRed + k).GetKeyCount() > 0) return true;
    return false;
}

void MeshAccess::DeleteColorKeys(int m) {
    for (int k = 0; k < 3; ++k) KeyChannel(1, &sc, kM, m, kColorRed + k).DeleteKeys(0, 8, 0);
}

// A key on a single channel switches the whole colour to the keyed one; channels without keys then
// give their evaluated value, not their byte of the plain colour.
int MeshAccess::GetColorAt(int m, int frame) const {
    return HasColorKeys(m) ? GetKeyedColorPacked(m, frame) : GetColor(m);
}

int MeshAccess::VertexColorCount(int m) const { return sc.Count(kM, m, kVertexColors); }
int MeshAccess::GetVertexColor(int m, int i) const { return sc.GetI(kM, m, kVertexColors, i); }
void MeshAccess::SetVertexColor(int m, int i, int packed) { sc.SetI(packed, kM, m, kVertexColors, i); }
void MeshAccess::ClearVertexColors(int m) { meshlists::Empty(sc, m, kVertexColors); }
// Returns the masked bits themselves, not 0 or 1: flags of 6 tested with 4 give 4.
int MeshAccess::TestFlags(int m, int mask) const { return sc.GetI(kM, m, kFlags) & mask; }
void MeshAccess::ClearFlags(int m) { sc.SetI(0, kM, m, kFlags); }

// Looks the stored id up among the current shots, so a change in shot order does no harm. A
// missing id, or one that no shot has, gives -1.
int MeshAccess::GetShot(int m) const {
    const int64_t id = sc.GetL(kM, m, kShotId);
    if (id == 0) return -1;
    for (int s = 0; s < sc.GetShotCount(); ++s)
        if (sc.GetShotId(s) == id) return s;
    return -1;
}

void MeshAccess::SetShot(int m, int s) {
    SetRuid(sc, m, kShotId, s >= 0 && s < sc.GetShotCount() ? sc.GetShotId(s) : 0);
}

double MeshAccess::GetAttr26(int m) const { return sc.GetD(kM, m, kAttr26); }
void MeshAccess::SetAttr26(int m, double v) { sc.SetD(v, kM, m, kAttr26); }
int MeshAccess::GetAttr55(int m) const { return sc.GetI(kM, m, kAttr55); }
void MeshAccess::SetAttr55(int m, int v) { sc.SetI(v, kM, m, kAttr55); }
int MeshAccess::GetAttr67(int m) const { return sc.GetI(kM, m, kAttr67); }
void MeshAccess::SetAttr67(int m, int v) { sc.SetI(v, kM, m, kAttr67); }
double MeshAccess::GetAttr73(int m) const { return sc.GetD(kM, m, kAttr73); }
void MeshAccess::SetAttr73(int m, double v) { sc.SetD(v, kM, m, kAttr73); }

// True when the parent object has a direct child with no linked meshes. Deeper descendants are not
// looked at, and a mesh without a valid parent gives false.
bool MeshIsVorlDeformed(QuaScene& scene, int m) {
    if (m < 0 || m >= MeshAccess(scene).Count()) return false;
    const int parent = MeshAccess(scene).GetParentObject(m);
    if (parent < 0 || parent >= scene.Objects().GetCount()) return false;
    for (int i = 0, n = scene.GetHierChildCount(parent); i < n; ++i) {
        const int child = scene.GetHierChild(parent, i);
        if (child >= 0 && child < scene.Objects().GetCount() && scene.GetLinkedMeshCount(child) == 0) return true;
    }
    return false;
}

bool MeshFollowsVorl(QuaScene& scene, int m) {
    if (m < 0 || m >= MeshAccess(scene).Count()) return false;
    const int parent = MeshAccess(scene).GetParentObject(m);
    if (parent >= 0 && GetPropagationServices(scene).ObjectIsVorlTrack(scene, parent)) return true;
    return MeshIsVorlDeformed(scene, m);
}

bool MeshHasLiveVorlDeform(QuaScene& scene, int m) {
    // The first test also establishes that the parent index is valid before it is passed on.
    return MeshIsVorlDeformed(scene, m) && scene.SubtreeHasLiveVorl(MeshAccess(scene).GetParentObject(m));
}

int FindVorlMesh(QuaScene& scene, int obj) {
    const int objects = scene.Objects().GetCount();
    if (obj < 0 || obj >= objects) return -1;
    // A mesh found by id wins over the search below and is returned without a visibility check.
    if (const int own = scene.FindVorlMeshByUid(obj); own >= 0) return own;
    MeshAccess meshes(scene);
    // A hierarchy read from a file may loop: at most one step per object.
    for (int o = obj, steps = 0; o >= 0 && o < objects && steps <= objects; o = scene.GetHierParent(o), ++steps)
        for (int i = 0, n = scene.GetLinkedMeshCount(o); i < n; ++i) {
            const int m = scene.GetLinkedMesh(o, i);
            // Hidden meshes and stale indices are passed over, and the search goes on through this
            // object's list and then up to its parent.
            if (m >= 0 && m < meshes.Count() && meshes.IsVisible(m)) return m;
        }
    return -1;
}
