#pragma once
// What the coordinate and path-editing kinds share: refusals as solver-log lines, the one call
// of the propagation that applies a scale and transform (refused when it would collapse or blow
// up the scene), the frame, store, flash and select buttons.

#include <functional>

#include "phases/basephase.h"

class CoordKindPhase : public BasePhase {
public:
    using BasePhase::BasePhase;

protected:
    // One solver-log line; false, for Execute to return.
    bool Refuse(const char* text);
    // Every frame of the target, and what is tied to it, scaled about the origin and then
    // mapped through m (world coordinates). A factor that is not finite and positive, or a
    // transform that is not finite or is singular, is refused with nothing changed.
    bool ApplyTransform(const ObjIndex& target, double factor, const Xform34& m);
    bool ApplyScale(const ObjIndex& target, double factor) { return ApplyTransform(target, factor, Xform34()); }
    // The current frame into parameter `param`, undoable.
    void StoreCurrentFrame(int param);
    // The position of the object's path entry as this phase has it (solved, else seed).
    Vec3 PathPos(const ObjIndex& obj, int frame);
    // Stored tracker k; -1 for one deleted since.
    int Stored(int k);
    // Store button: with `want` selected trackers (any number for -1; two must differ) the
    // selection replaces the stored set and writeText refreshes the display, in one undo step;
    // otherwise the refusal box and nothing stored.
    void StoreSelected(int want, const char* refusal, const char* undoName, const std::function<void()>& writeText);
    // The stored names joined by sep ("[deleted]" for a tracker gone since).
    void StoredNames(StrBuf& out, const char* sep, bool reversed);
    // Flash button: the application's flash list becomes the stored trackers that still exist.
    void FlashStored();
    // Select button: flash, then select the stored trackers in place of the active object's.
    void SelectStored(const char* undoName);
    // The node's first input set to none, as every kind's InitParams starts.
    void StartInit();
};
