#pragma once
// On/off key lists: an int list (DT_ENAKEY) of frames, bit 31 set on a key that turns the state
// on from its frame. Read forward, the key at or before a frame decides; read backward, the
// key at or after it. A short-lived cursor bound to one list; it reloads after its own edits.
// Lists come from files and may be unsorted: every search is bounded by the key count.
#include <cstdint>

class Scene;

class EnaKeyList {
public:
    EnaKeyList(Scene& scene, int table, int row, int attribute);
    // Bound for reading only: the edits do nothing.
    EnaKeyList(const Scene& scene, int table, int row, int attribute);

    void Reload();
    int GetKeyFrame(int i) const;
    int GetKeyState(int i) const;
    bool IsOnKey(int i) const { return GetKeyState(i) != 0; }
    bool IsKeyOn(int i) const { return IsOnKey(i); }
    // The key exactly at the frame, or -1 with *insertPos (may be null) where it would go.
    int FindKey(int frame, int* insertPos = nullptr) const;
    int FindAtOrBefore(int frame) const;
    int FindAtOrAfter(int frame) const;
    int GetStateAt(int frame, int direction) const;
    void SetStateAt(int frame, int state, int direction);
    // Flag 8 all keys; flag 4 the keys from the frame on in the direction; else the key at it.
    int DeleteKeys(int frame, int flags, int direction);
    // Rewrites the list for the other reading direction, giving the same states.
    void ConvertDirection(int toBackward, int refFrame, int edgeFrame);

    int count = 0;

private:
    // lo and hi after the search: the last key before and the first key after the frame.
    int Search(int frame, int& lo, int& hi) const;
    uint32_t Key(int i) const;
    void Write(int i, uint32_t key);

    const Scene& scene;
    // The same scene when the list may be edited, else null.
    Scene* target;
    int table, row, attribute;
    const uint32_t* keys = nullptr;
    // A list with elements of another size is not ours to read or rewrite.
    bool foreign = false;
};
