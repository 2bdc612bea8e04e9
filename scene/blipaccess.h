#pragma once
#include <atomic>
#include <cstdint>

#include "scene/sceneaccessor.h"

// The blip table (7): one row per shot, one list of 32-byte blips per frame.
struct BlipRec {
    int64_t trackerId = -1;
    float x = 0.0f, y = 0.0f;
    int32_t prev = -1, next = -1;
    int16_t kind = -1;
    int16_t size = 0;
    uint16_t merit = 0;
    int16_t object = 0;
};
static_assert(sizeof(BlipRec) == 32, "a blip is one 32-byte list element");

class BlipAccess : public SceneSelf<BlipAccess> {
public:
    bool HasBlipFrame(int shot, int frame) const;
    bool HasBlips(int shot) const;
    int GetBlipCount(int shot, int frame) const;
    bool GetBlip(int shot, int frame, int i, BlipRec& out) const;
    void EnsureBlipList(int shot, int frame);
    void EnsureFrameList(int shot, int frame) { EnsureBlipList(shot, frame); }
    void SetBlip(int shot, int frame, int i, const BlipRec& blip);
    int AppendBlip(int shot, int frame, const BlipRec& blip);
    void ClearBlips(int shot, int frame);
    // The frame's list replaced by an empty one, or by the given blips (undoable).
    void NewBlipList(int shot, int frame);
    void SetBlipList(int shot, int frame, const BlipRec* blips, int count);
    int GetSceneBlipValue() const;
    void SetSceneBlipValue(int v);
    // The tracker of obj made from the chain through blip b of frame a of obj's shot.
    int MakeTrackerFromChain(int& tracker, int obj, int a, int b);

    // A running blip search for the progress display: the frame being processed, the fraction
    // done and the display frame offset; the interface sets the cancel flag.
    std::atomic<int> blipRunFrame{0};
    std::atomic<float> blipRunProgress{0.0f};
    std::atomic<int> blipRunFrameOffset{0};
    std::atomic<bool> blipRunCancel{false};
    // On while a linking pass writes links straight into the blip lists; the pass records
    // one undo unit for all of them.
    std::atomic<bool> blipLinksInPlace{false};
};
