#pragma once
// Keyed channels: an animated value of one, two or three doubles stored as a list of
// 32-byte keys sorted by frame, read at any frame through natural cubic splines that
// restart at every key of type 1. The list's default element is the value of a channel
// without keys.
//
// A channel is a short-lived accessor bound to one key list. Its key array points into
// the scene's list, so a change of the list made other than through this channel leaves
// it stale until Reload. A path that does not lead through tables to a list of 32-byte
// elements (a damaged file, a negative index) reads as an empty channel whose value is 0;
// changes to it do nothing.

#include <cstdint>

#include "lens/lenskind.h"

class ListHdr;
class Scene;
struct LensRec;

// One key (DT_GENKEY); values beyond the channel's components are 0.
struct GenKey {
    double value[3];
    int32_t frame;
    // 1 splits the channel's spline at this key.
    int32_t type;
};
static_assert(sizeof(GenKey) == 32, "a key is one 32-byte list element");

class KeyChannel {
public:
    // Binds nothing: no scene, no components, path -1.
    KeyChannel() = default;
    // Binds the list at (table, row, attribute) and loads its keys.
    KeyChannel(int components, Scene* scene, int table, int row, int attribute);
    // A one-component channel of table 3 (cameras and objects).
    KeyChannel(Scene* scene, int row, int attribute);
    // The same bound for reading only: the changes of such a channel do nothing.
    KeyChannel(int components, const Scene* scene, int table, int row, int attribute);
    KeyChannel(const Scene* scene, int row, int attribute);
    ~KeyChannel();
    KeyChannel(const KeyChannel&) = delete;
    KeyChannel& operator=(const KeyChannel&) = delete;
    KeyChannel(KeyChannel&& other) noexcept;
    KeyChannel& operator=(KeyChannel&& other) noexcept;

    // Key count and key array from the scene; the spline is marked not built.
    void Reload();
    // Builds the spline now, so that later evaluations allocate nothing.
    void Rebuild();
    int GetKeyCount() const { return keyCount; }

    // The value at a frame. Before the first key the first key's value, after the last
    // the last one's; without keys the default element's.
    double EvalScalar(int frame);
    void EvalVec2(int frame, double* out);
    void EvalVec3(int frame, double* out);

    // The index of the key on the frame, or -1; *insertAt (may be null) is where such a
    // key would go.
    int FindKey(int frame, int* insertAt = nullptr) const;
    // With a key on the frame both outs are the frame and the answer is 1. Otherwise the
    // frames of the nearest keys before and after (-1 for none); answers 1 when there is
    // a key after.
    int FindNeighbours(int frame, int* prev, int* next) const;
    // Key i's frame and type; beyond the key count the default element's.
    int GetKeyFrame(int i) const;
    int GetKeyType(int i) const;
    // The key's type is its flags field.
    int GetKeyFlags(int i) const { return GetKeyType(i); }

    // 0 with more than one key; otherwise 1, and the only key's values (or the default
    // element's) into out when given.
    int GetConstScalar(double* out) const;
    int GetConstVec2(double* out) const;
    int GetConstantScalar(double* out) const { return GetConstScalar(out); }
    int GetConstantVec2(double* out) const { return GetConstVec2(out); }
    int GetConstVec3(double* out) const;
    // Reloads; 1 when no two keys differ in the channel's components (NaN differs).
    int IsConstant();

    // Sets the key on the frame (undoable, inside the caller's transaction) and answers
    // its index. A new key takes the type of the key before it. Reloads.
    int SetKeyScalar(int frame, double value);
    int SetKeyVec2(int frame, const double* values);
    int SetKeyVec3(int frame, const double* values);
    // Flag 8 deletes every key; otherwise the first key at or after the frame goes (with
    // flag 4 it and all later keys, without it only a key exactly on the frame). With
    // keepOne an emptied channel gets the default element back as a key at frame 0, and
    // the answer is 1; else 0. Reloads.
    int DeleteKeys(int frame, int flags, int keepOne);
    // Deletes the keys whose frames lie in first..last. Does not reload.
    void DeleteKeyRange(int first, int last);
    // Rewrites key i with the new type. Does not reload.
    void SetKeyType(int i, int type);
    void SetKeyFlags(int i, int flags) { SetKeyType(i, flags); }

protected:
    // sub >= 0 binds the list one level deeper, at (table, row, attribute, sub); a null
    // target makes the channel read-only.
    KeyChannel(int components, const Scene* scene, Scene* target, int table, int row, int attribute, int sub);

    // The list of 32-byte elements at the path, or null.
    const ListHdr* List() const;
    // Element i of the list, the default element when i is outside it, zeros without a list.
    GenKey ReadElem(int i) const;
    void WriteElem(int i, const GenKey& key);
    void InsertElem(int at);
    void DeleteElems(int count, int at);
    int SetKey(int frame, const double* values, int n);
    int DeleteMatching(int frame, int flags);

    void BuildSpline();
    // The first point and point count of the spline segment that covers frame v.
    void FindSegment(double v, int* start, int* count) const;
    void Eval(int frame, double* out, int n);
    void FreeBlock();

    // The scene read from, and the same scene when the channel may change it.
    const Scene* scene = nullptr;
    Scene* target = nullptr;
    int components = 0;
    int table = -1;
    int row = -1;
    int attribute = -1;
    int sub = -1;
    int keyCount = 0;
    const GenKey* keys = nullptr;
    int splinePoints = 0;

    // One working block: frames, then values and second derivatives per component, then
    // break flags and segment links (2 x n x (components + 1) doubles in all).
    double* block = nullptr;
    int blockPoints = 0;
    double* frames = nullptr;
    double* values[3] = {};
    double* second[3] = {};
    int* breaks = nullptr;
    int* links = nullptr;
};

// A keyed channel whose key list lies at (table, row, attribute, sub-index).
class KeyChannel4 : public KeyChannel {
public:
    KeyChannel4() = default;
    KeyChannel4(int components, Scene* scene, int table, int row, int attribute, int subIndex);
    // Bound for reading only.
    KeyChannel4(int components, const Scene* scene, int table, int row, int attribute, int subIndex);

    // As KeyChannel::DeleteKeys without the keep option; answers 0.
    int DeleteKeys(int frame, int flags);
};

// The coefficient channels of one camera's lens (table 3, the camera's row, attributes
// 140 + i), their splines built once when the record is made: it evaluates the keys as
// they stood then.
class AdvLensChannels {
public:
    AdvLensChannels() = default;
    ~AdvLensChannels();
    AdvLensChannels(const AdvLensChannels&) = delete;
    AdvLensChannels& operator=(const AdvLensChannels&) = delete;

    // Binds one channel per coefficient of the kind and builds its spline; returns this.
    AdvLensChannels* Init(Scene* scene, int lensKind, int cameraRow);
    // Writes the kind and every coefficient at the frame into the lens; nothing else of
    // the lens changes.
    void FillLens(int frame, LensParams& lens);
    // The same into the record's parameters; the caller prepares the record afterwards.
    void FillLens(int frame, LensRec& lens);

    Scene* scene = nullptr;
    int lensKind = 0;
    int count = 0;
    KeyChannel* channels = nullptr;
};
