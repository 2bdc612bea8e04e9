#pragma once
// What a solve works on: the object and lens records, the trackers' entries, the world
// scales an object may take, and the trackers the write-back changed.

#include <memory>
#include <vector>

#include "solver/cranklens.h"

struct CrankObj;
struct TrackerEntry;

struct SolveProblem {
    SolveProblem();
    ~SolveProblem();
    SolveProblem(const SolveProblem&) = delete;
    SolveProblem& operator=(const SolveProblem&) = delete;

    std::vector<std::unique_ptr<CrankObj>> objects;  // by scene object index; may hold nulls
    std::vector<std::unique_ptr<CrankLens>> lenses;  // in camera order
    int nobject() const { return int(objects.size()); }
    int nlens() const { return int(lenses.size()); }
    // Entry of each scene tracker in the solve, or null (not owned).
    std::vector<TrackerEntry*> trackerIndex;
    int nraw() const { return int(trackerIndex.size()); }
    // The 1-2-5 series of candidate world scales.
    std::vector<double> worldScaleList;
    // Image width of the widest active lens, set by the layout.
    int max_img_width = 0;
    // Trackers the write-back converted to far, made zero-weighted, or left unsolved.
    std::vector<int> far_converts;
    std::vector<int> madezwt;
    std::vector<int> unsolved;
    // Constraint rows take part: starts as options.want_constraints; some starts raise it for a
    // while and restore it.
    int enable_constraints = 0;

    // Copies every solve parameter to its saved slot (lenses, and the poses, angles, tracker
    // and hold positions of every object not ignored), or every saved slot back.
    void SaveLenses();
    void RestoreLenses();
    // 1 when this eye of a stereo pair carries the rig's coordinate system, -1 when the other
    // does, 0 outside a pair.
    int StereoRole(int object) const;
    // The one other object all of the object's tracker links go to (cached): -1 none, -2 links
    // to two objects, -3 that object is itself linked on.
    int LinkMaster(int object);
    // Poses of one object (object >= 0) or all, at one frame (frame >= 0, valid or not) or
    // every valid frame: moving objects from centre form to offset form, and back.
    void PosesToOffsetForm(int object, int frame);
    void PosesToCentreForm(int object, int frame);
};
