#pragma once
// What the kinds that steer a solve by hand share: the first step of their InitParams, the
// tracker-set buttons (store, flash, reselect), the frame buttons, choices read against their
// list, and the one way they read the regular scene's own value.

#include <initializer_list>

#include "phases/basephase.h"
#include "phases/leafphase.h"

class HandKindPhase : public BasePhase {
public:
    using BasePhase::BasePhase;

protected:
    // Input 0 unconnected and the node out of date.
    void StartInit();
    // Parameter i when it is one of the listed values, else `outside`.
    int Choice(int i, std::initializer_list<int> values, int outside = kOutside);
    static constexpr int kOutside = -1000;
    // The target object; -1 when none.
    int Target();
    // The tracker belongs to the target object.
    bool OnTarget(int tracker);
    // Stored tracker k, -1 when it was deleted.
    int Stored(int k);
    // The regular scene as the main panels hold it, read through a leaf so that "Main",
    // "Original" and "From Main" all mean the same values.
    template <class F>
    auto Main(F f) {
        LeafPhase leaf(scene);
        return f(static_cast<Phase&>(leaf));
    }
    // Replaces the stored set by the trackers selected in the regular scene, one undo step.
    void StoreSceneSelection(const char* undoName);
    // The flash list becomes the stored trackers that still exist.
    void FlashStored();
    // The flash list and the active object's selection in the scene become the stored
    // trackers, one undo step.
    void ReselectStored(const char* undoName);
    // Writes the current frame into parameter i, one undo step "Set frame from current".
    void StoreCurrentFrame(int i);
    // This phase's selection becomes exactly its input's, for a choice that changes nothing.
    void KeepInputSelection();
    // The warning box the panel's refusals show.
    void Warn(const char* text);
};
