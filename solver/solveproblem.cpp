/*
 * Keeps one rollback copy of the solve's state, and tells which eye of a stereo pair leads and
 * which object another's links hang on. RestoreLenses needs an earlier SaveLenses, and a second
 * save overwrites the first. The link answer stays cached, so links changed later do not alter it.
 */
#include "solver/solveproblem.h"

#include "solver/cnstrace.h"
#include "solver/cranker.h"

SolveProblem::SolveProblem() = default;
SolveProblem::~SolveProblem() = default;

void SolveProblem::SaveLenses() {
    for (auto& l : lenses) l->Save();
    for (auto& op : objects) {
        if (!op || op->ignore) continue;
        CrankObj& o = *op;
        o.saveRc = o.Rc;
        o.savePc = o.Pc;
        o.saveRca = o.Rca;
        for (auto& t : o.trackers) t->savePos = t->pos;
        for (auto& h : o.holds) h->save_pos = h->pos;
        SaveTraceShapes(o);
    }
}

void SolveProblem::RestoreLenses() {
    for (auto& l : lenses) l->Restore();
    for (auto& op : objects) {
        if (!op || op->ignore) continue;
        CrankObj& o = *op;
        // An array resized since the save keeps its present values, as the saved copy no longer
        // matches it.
        if (o.saveRc.size() == o.Rc.size()) o.Rc = o.saveRc;
        if (o.savePc.size() == o.Pc.size()) o.Pc = o.savePc;
        if (o.saveRca.size() == o.Rca.size()) o.Rca = o.saveRca;
        for (auto& t : o.trackers) t->pos = t->savePos;
        for (auto& h : o.holds) h->pos = h->save_pos;
        RestoreTraceShapes(o);
    }
}

int SolveProblem::StereoRole(int object) const {
    const CrankObj* o = object >= 0 && object < nobject() ? objects[object].get() : nullptr;
    if (!o || o->stereo == 0) return 0;
    if (o->stereo == 1) {
        const int d = o->lens ? o->lens->sterDominance : 0;
        return d == 0 || d == 2 ? 1 : -1;
    }
    // The second eye reads the other eye's lens with the opposite test, so dominance 2 gives the
    // first eye 1 and this one -1.
    const CrankObj* other = o->otherEye >= 0 && o->otherEye < nobject() ? objects[o->otherEye].get() : nullptr;
    const int d = other && other->lens ? other->lens->sterDominance : -1;
    return d == 1 || d == 3 ? 1 : -1;
}

int SolveProblem::LinkMaster(int object) {
    if (object < 0 || object >= nobject() || !objects[object]) return -1;
    CrankObj& o = *objects[object];
    if (o.linkmaster_cached != -999) return o.linkmaster_cached;
    int m = -1;
    for (auto& t : o.trackers) {
        if (t->link_o < 0 || t->link_o == object) continue;
        if (m < 0) {
            m = t->link_o;
        } else if (t->link_o != m) {
            m = -2;
            break;
        }
    }
    // Stored before the recursion so that a cycle ends.
    o.linkmaster_cached = m;
    // Links may go one level deep. If objects 0 and 1 link to each other, the inner call finds 1
    // cached for object 0 and stores -3 for object 1, then object 0 gets -3 too.
    if (m >= 0 && LinkMaster(m) != -1) m = -3;
    o.linkmaster_cached = m;
    return m;
}
