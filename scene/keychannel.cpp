/*
 * Binds an animated value of up to three components to its key list in the scene, and reads,
 * evaluates and edits it. Reload caches the list's address and count, and the searches and the
 * spline work from that cache, while edits go to the scene by path and leave the cache stale until
 * the next Reload. Evaluation builds the spline on first need into one owned memory block, then
 * looks up the segment around the frame. The lens record at the end builds its splines up front,
 * one channel per coefficient.
 */
#include "scene/keychannel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "base/spline.h"
#include "lens/lensrec.h"
#include "scene/nodetree/nodetab.h"
#include "scene/nodetree/scene.h"
#include "scene/tables.h"

// ---- Construction

KeyChannel::KeyChannel(int components, Scene* scene, int table, int row, int attribute)
    : KeyChannel(components, scene, scene, table, row, attribute, -1) {}

KeyChannel::KeyChannel(Scene* scene, int row, int attribute)
    : KeyChannel(1, scene, scene, tables::kObjects, row, attribute, -1) {}

KeyChannel::KeyChannel(int components, const Scene* scene, int table, int row, int attribute)
    : KeyChannel(components, scene, nullptr, table, row, attribute, -1) {}

KeyChannel::KeyChannel(const Scene* scene, int row, int attribute)
    : KeyChannel(1, scene, nullptr, 3, row, attribute, -1) {}

// The other binding constructors end up here. Components are clamped to 0..3 because the value and
// derivative pointer arrays have three entries; a request for 5 gives 3.
KeyChannel::KeyChannel(int components, const Scene* scene, Scene* target, int table, int row, int attribute, int sub)
    : scene(scene),
      target(target),
      components(std::clamp(components, 0, 3)),
      table(table),
      row(row),
      attribute(attribute),
      sub(sub) {
    Reload();
}

KeyChannel::~KeyChannel() { FreeBlock(); }

// The default member initialisers have already nulled the block, so the assignment has nothing to
// free.
KeyChannel::KeyChannel(KeyChannel&& other) noexcept { *this = std::move(other); }

// The block keeps its heap address, so the pointers into it stay valid in the new owner. The
// source keeps its binding and cached keys but loses its spline.
KeyChannel& KeyChannel::operator=(KeyChannel&& other) noexcept {
    if (this == &other) return *this;
    FreeBlock();
    scene = other.scene;
    target = other.target;
    components = other.components;
    table = other.table;
    row = other.row;
    attribute = other.attribute;
    sub = other.sub;
    keyCount = other.keyCount;
    keys = other.keys;
    splinePoints = other.splinePoints;
    // Zero points here make the source allocate afresh if it builds a spline again; a leftover
    // count would make it skip the allocation and write through null.
    block = std::exchange(other.block, nullptr);
    blockPoints = std::exchange(other.blockPoints, 0);
    frames = std::exchange(other.frames, nullptr);
    for (int c = 0; c < 3; ++c) {
        values[c] = std::exchange(other.values[c], nullptr);
        second[c] = std::exchange(other.second[c], nullptr);
    }
    breaks = std::exchange(other.breaks, nullptr);
    links = std::exchange(other.links, nullptr);
    other.splinePoints = 0;
    return *this;
}

// The block is the one allocation owned; the other pointers lead into it and must be cleared with
// it. The cached keys belong to the scene and stay.
void KeyChannel::FreeBlock() {
    std::free(block);
    block = nullptr;
    blockPoints = 0;
    frames = nullptr;
    for (int c = 0; c < 3; ++c) values[c] = second[c] = nullptr;
    breaks = links = nullptr;
    splinePoints = 0;
}

// ---- Access to the key list

const ListHdr* KeyChannel::List() const {
    // A negative index would end the path early, and the writes would then land on a
    // shorter path than the reads.
    if (!scene || table < 0 || row < 0 || attribute < 0) return nullptr;
    // Through tables only: the path walks of the getters stop at the first list on the way,
    // which would make a list higher up pass for this one.
    const NodeHdr* node =
        sub < 0 ? scene->GetNodeAt(table, row, attribute) : scene->GetNodeAt(table, row, attribute, sub);
    const ListHdr* list = AsList(node);
    // Elements are read as GenKey, so a list with any other element size is treated as no list.
    return list && list->ElemSize() == int(sizeof(GenKey)) ? list : nullptr;
}

// Reads the scene's list, not the cached keys, so it is right even just after an insert or delete.
// It returns a copy, which a later change of the list cannot disturb.
GenKey KeyChannel::ReadElem(int i) const {
    GenKey key{};
    const ListHdr* list = List();
    if (!list) return key;
    const void* src = (i >= 0 && i < list->Count()) ? list->ElemAddress(i) : list->Default();
    if (src) std::memcpy(&key, src, sizeof key);
    return key;
}

void KeyChannel::WriteElem(int i, const GenKey& key) {
    if (!target) return;
    if (sub < 0)
        target->SetValue(DT_GENKEY, &key, sizeof key, table, row, attribute, i);
    else
        target->SetValue5(DT_GENKEY, &key, sizeof key, table, row, attribute, sub, i);
}

void KeyChannel::InsertElem(int at) {
    if (!target) return;
    if (sub < 0)
        target->InsertAt(1, table, row, attribute, at);
    else
        target->InsertAt5(table, row, attribute, sub, at);
}

void KeyChannel::DeleteElems(int count, int at) {
    if (!target) return;
    if (sub < 0)
        target->DeleteAt(count, table, row, attribute, at);
    else
        target->DeleteAt5(count, table, row, attribute, sub, at);
}

// Leaves the block allocated, so a rebuild with the same number of points reuses it.
void KeyChannel::Reload() {
    keyCount = 0;
    keys = nullptr;
    splinePoints = 0;
    const ListHdr* list = List();
    if (!list || list->Count() <= 0 || !list->data) return;
    keyCount = list->Count();
    keys = reinterpret_cast<const GenKey*>(list->ElemAddress(0));
}

// ---- Reading

int KeyChannel::FindKey(int frame, int* insertAt) const {
    // Bisects the half-open range lo..hi and needs keys sorted by frame. With frames 0, 10, 20 and
    // a search for 15, lo goes to 2, then hi to 2: the answer is -1 and the insert position 2.
    int lo = 0, hi = keyCount;
    while (lo < hi) {
        int mid = (lo + hi) >> 1;
        int f = keys[mid].frame;
        if (f < frame) {
            lo = mid + 1;
        } else if (f > frame) {
            hi = mid;
        } else {
            if (insertAt) *insertAt = mid;
            return mid;
        }
    }
    if (insertAt) *insertAt = lo;
    return -1;
}

int KeyChannel::FindNeighbours(int frame, int* prev, int* next) const {
    // With keys at 0, 10 and 20, frame 15 gives 10 and 20 and answers 1; frame 25 gives 20 and -1
    // and answers 0.
    int pos = 0;
    if (FindKey(frame, &pos) >= 0) {
        *prev = *next = frame;
        return 1;
    }
    *prev = pos > 0 ? keys[pos - 1].frame : -1;
    *next = pos < keyCount ? keys[pos].frame : -1;
    return pos < keyCount ? 1 : 0;
}

int KeyChannel::GetKeyFrame(int i) const {
    if (i >= 0 && i < keyCount) return keys[i].frame;
    return ReadElem(i).frame;
}

int KeyChannel::GetKeyType(int i) const {
    if (i >= 0 && i < keyCount) return keys[i].type;
    return ReadElem(i).type;
}

// The default is used for an empty channel only. With two or more keys it answers 0 and leaves out
// untouched.
static int ConstValues(int keyCount, const GenKey* keys, const GenKey& dflt, double* out, int n) {
    if (keyCount > 1) return 0;
    if (out) {
        const GenKey& k = keyCount == 1 ? keys[0] : dflt;
        for (int c = 0; c < n; ++c) out[c] = k.value[c];
    }
    return 1;
}

int KeyChannel::GetConstScalar(double* out) const {
    return ConstValues(keyCount, keys, keyCount == 0 ? ReadElem(-1) : GenKey{}, out, 1);
}

int KeyChannel::GetConstVec2(double* out) const {
    return ConstValues(keyCount, keys, keyCount == 0 ? ReadElem(-1) : GenKey{}, out, 2);
}

int KeyChannel::GetConstVec3(double* out) const {
    return ConstValues(keyCount, keys, keyCount == 0 ? ReadElem(-1) : GenKey{}, out, 3);
}

// Every key is compared with the first, so a channel with one key or none counts as constant. The
// reload also drops the spline, and the next evaluation may have to build it again.
int KeyChannel::IsConstant() {
    Reload();
    for (int k = 1; k < keyCount; ++k)
        for (int c = 0; c < components; ++c)
            if (!(keys[k].value[c] == keys[0].value[c])) return 0;
    return 1;
}

// ---- Spline

void KeyChannel::Rebuild() { BuildSpline(); }

void KeyChannel::BuildSpline() {
    // A channel without keys still gets one point, filled from the default element, so evaluation
    // has something to read.
    const int n = keyCount > 0 ? keyCount : 1;
    const int nc = components;
    // The point count alone decides on a new size, because the component count changes only in a
    // move, which brings its own block.
    if (n != blockPoints) {
        // Frames take n doubles, values and second derivatives n per component each, and the two
        // int arrays share the last n. For n = 4 and one component that is 4 + 4 + 4 + 4 = 16
        // doubles, the last four holding 8 ints.
        size_t doubles = 2 * size_t(n) * size_t(nc + 1);
        void* grown = std::realloc(block, doubles * sizeof(double));
        // A failed realloc leaves the old block allocated and still owned, so nothing leaks when
        // this throws.
        if (!grown) throw std::bad_alloc();
        block = static_cast<double*>(grown);
        blockPoints = n;
    }
    frames = block;
    for (int c = 0; c < 3; ++c) {
        values[c] = c < nc ? block + n + size_t(c) * n : nullptr;
        second[c] = c < nc ? block + n + size_t(nc + c) * n : nullptr;
    }
    breaks = reinterpret_cast<int*>(block + n + size_t(2 * nc) * n);
    links = breaks + n;

    auto take = [&](int i, const GenKey& k) {
        frames[i] = double(k.frame);
        for (int c = 0; c < nc; ++c) values[c][i] = k.value[c];
        breaks[i] = k.type == 1;
    };
    if (keyCount == 0)
        take(0, ReadElem(-1));
    else
        for (int i = 0; i < n; ++i) take(i, keys[i]);
    // Both ends are breaks whatever their type, so every point lies in a segment and the link loop
    // below always has a previous break.
    breaks[0] = 1;
    breaks[n - 1] = 1;

    // A break point links forward to the next break point, any other point back to the
    // break point that starts its segment.
    int prev = -1;
    // With five points and breaks at 0, 2 and 4, the links become 2, 0, 4, 2, 4.
    for (int i = 0; i < n; ++i) {
        if (breaks[i]) {
            if (prev >= 0) links[prev] = i;
            prev = i;
        } else {
            links[i] = prev;
        }
    }
    links[prev] = prev;

    if (n == 1) {
        for (int c = 0; c < nc; ++c) second[c][0] = 0.0;
    } else {
        // Hops from break to break; neighbouring segments share the break point. Both write its
        // second derivative, which is harmless because a natural spline has 0 at either end.
        for (int f = 0; f < n - 1; f = links[f]) {
            int points = links[f] - f + 1;
            for (int c = 0; c < nc; ++c) SplineSetup(frames + f, values[c] + f, points, second[c] + f);
        }
    }
    // Set last: a nonzero count is what tells Eval that the spline is ready.
    splinePoints = n;
}

void KeyChannel::FindSegment(double v, int* start, int* count) const {
    const int n = splinePoints;
    if (n <= 0) {
        *start = 0;
        *count = 0;
        return;
    }
    // Frames at or beyond either end give a one-point segment, which holds the end key's value
    // instead of extrapolating.
    if (n == 1 || v <= frames[0]) {
        *start = 0;
        *count = 1;
        return;
    }
    if (v >= frames[n - 1]) {
        *start = n - 1;
        *count = 1;
        return;
    }
    // Keeps frames[lo] <= v < frames[hi], which the checks above establish.
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        int mid = (lo + hi) >> 1;
        if (frames[mid] <= v)
            lo = mid;
        else
            hi = mid;
    }
    // With frames 0, 10, 20, 30, 40 and breaks at points 0, 2 and 4, v = 35 ends with lo = 3. Its
    // link leads back to 2, and the link of 2 is 4, so the segment starts at 2 and has 3 points.
    int s = breaks[lo] ? lo : links[lo];
    *start = s;
    *count = links[s] - s + 1;
}

void KeyChannel::Eval(int frame, double* out, int n) {
    const int nc = std::min(n, components);
    int c = 0;
    // Without a spline, a key exactly on the frame answers directly and saves the build.
    if (splinePoints == 0) {
        int k = FindKey(frame);
        if (k >= 0) {
            for (; c < nc; ++c) out[c] = keys[k].value[c];
            for (; c < n; ++c) out[c] = 0.0;
            return;
        }
        BuildSpline();
    }
    const double v = double(frame);
    int start = 0, count = 0;
    FindSegment(v, &start, &count);
    for (; c < nc; ++c) out[c] = SplineEval(frames + start, values[c] + start, second[c] + start, count, v);
    // Outputs beyond the channel's components are set to 0.
    for (; c < n; ++c) out[c] = 0.0;
}

double KeyChannel::EvalScalar(int frame) {
    double v = 0.0;
    Eval(frame, &v, 1);
    return v;
}

void KeyChannel::EvalVec2(int frame, double* out) { Eval(frame, out, 2); }

void KeyChannel::EvalVec3(int frame, double* out) { Eval(frame, out, 3); }

// ---- Changing

int KeyChannel::SetKey(int frame, const double* given, int n) {
    const ListHdr* list = List();
    if (!list) return -1;
    int pos = 0;
    int index = FindKey(frame, &pos);
    int from = index;
    if (index < 0) {
        // The cached count may be larger than the live list's, so the position is held to the
        // list's end.
        pos = std::min(pos, list->Count());
        InsertElem(pos);
        index = pos;
        // A new key copies the key before it; a new first key copies the default element.
        from = pos > 0 ? pos - 1 : pos;
    }
    GenKey key = ReadElem(from);
    // Values are never inherited: those not given become 0, so the copied key contributes only its
    // type. Setting frame 5 between keys at 0 and 10 inserts at index 1 and takes the type of key
    // 0.
    for (int c = 0; c < 3; ++c) key.value[c] = c < n ? given[c] : 0.0;
    key.frame = frame;
    WriteElem(index, key);
    Reload();
    return index;
}

int KeyChannel::SetKeyScalar(int frame, double value) { return SetKey(frame, &value, 1); }

int KeyChannel::SetKeyVec2(int frame, const double* v) { return SetKey(frame, v, 2); }

int KeyChannel::SetKeyVec3(int frame, const double* v) { return SetKey(frame, v, 3); }

// Callers must have checked that the list exists. The loop returns straight after a deletion,
// because the cached keys are stale from then on.
int KeyChannel::DeleteMatching(int frame, int flags) {
    if (flags & 8) {
        DeleteElems(List()->Count(), 0);
        return 1;
    }
    for (int i = 0; i < keyCount; ++i) {
        int f = keys[i].frame;
        // The first key at or after the frame settles the answer. With keys at 0, 10, 20 and frame
        // 5, flag 4 deletes the last two; without it nothing goes, since 10 is not 5.
        if (f < frame) continue;
        if (flags & 4) {
            DeleteElems(keyCount - i, i);
            return 1;
        }
        if (f == frame) {
            DeleteElems(1, i);
            return 1;
        }
        return 0;
    }
    return 0;
}

int KeyChannel::DeleteKeys(int frame, int flags, int keepOne) {
    if (!List()) {
        Reload();
        return 0;
    }
    DeleteMatching(frame, flags);
    // The count tested next must be the one after the deletion.
    Reload();
    if (keyCount > 0 || !keepOne) return 0;
    GenKey key = ReadElem(-1);
    key.frame = 0;
    WriteElem(0, key);
    Reload();
    return 1;
}

// Start is the first key at or after first, end the last key at or before last. With keys at 0,
// 10, 20, 30, the range 5..20 deletes indices 1 and 2, while 12..18 gives start 2 and end 1 and
// deletes nothing.
void KeyChannel::DeleteKeyRange(int first, int last) {
    if (!List()) return;
    int pos = 0;
    int start = FindKey(first, &pos);
    if (start < 0) start = pos;
    int end = FindKey(last, &pos);
    if (end < 0) end = pos - 1;
    if (end >= start) DeleteElems(end - start + 1, start);
}

void KeyChannel::SetKeyType(int i, int type) {
    const ListHdr* list = List();
    // The list's own count too: a write past its end would grow it.
    if (!list || i < 0 || i >= keyCount || i >= list->Count()) return;
    // Reads the whole key back first, so its frame and values survive the rewrite.
    GenKey key = ReadElem(i);
    key.type = type;
    WriteElem(i, key);
}

// ---- KeyChannel4

KeyChannel4::KeyChannel4(int components, Scene* scene, int table, int row, int attribute, int subIndex)
    : KeyChannel(components, scene, scene, table, row, attribute, subIndex) {}

KeyChannel4::KeyChannel4(int components, const Scene* scene, int table, int row, int attribute, int subIndex)
    : KeyChannel(components, scene, nullptr, table, row, attribute, subIndex) {}

// Hides the base version rather than overriding it, so a call through a KeyChannel reference runs
// the base one. An emptied list stays empty, and the channel then reads as its default element.
int KeyChannel4::DeleteKeys(int frame, int flags) {
    if (List()) DeleteMatching(frame, flags);
    Reload();
    return 0;
}

// ---- AdvLensChannels

AdvLensChannels::~AdvLensChannels() { delete[] channels; }

// May be called again: the old channels go first, and the count stays 0 until the new array
// exists, so a failed allocation leaves an empty record that can still be destroyed.
AdvLensChannels* AdvLensChannels::Init(Scene* s, int kind, int cameraRow) {
    delete[] channels;
    channels = nullptr;
    count = 0;
    scene = s;
    lensKind = kind;
    const int n = LensKindCoefCount(kind);
    channels = new KeyChannel[n];
    count = n;
    for (int i = 0; i < count; ++i) {
        channels[i] = KeyChannel(s, cameraRow, objectattr::kLensCoef0 + i);
        // Building here copies the keys into the channel's own block, so FillLens never goes back
        // to the scene's list.
        channels[i].Rebuild();
    }
    return this;
}

// Writes only as many coefficients as the kind has; later entries of the array keep their old
// values.
void AdvLensChannels::FillLens(int frame, LensParams& lens) {
    lens.kind = lensKind;
    for (int i = 0; i < count; ++i) lens.coef[i] = channels[i].EvalScalar(frame);
}

void AdvLensChannels::FillLens(int frame, LensRec& lens) { FillLens(frame, lens.params); }
