#include "solver/solveproblem.h"

#include "solver/cnstrace.h"
#include "solver/cranker.h"

SolveProblem::SolveProblem() = default;
SolveProblem::~SolveProblem() = default;

void SolveProblem::SaveParams() {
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

void SolveProblem::RestoreParams() {
    for (auto& l : lenses) l->Restore();
    for (auto& op : objects) {
        if (!op || op->ignore) continue;
        CrankObj& o = *op;
        if (o.saveRc.size() == o.Rc.size()) o.Rc = o.saveRc;
        if (o.savePc.size() == o.Pc.size()) o.Pc = o.savePc;
        if (o.saveRca.size() == o.Rca.size()) o.Rca = o.saveRca;
        for (auto& t : o.trackers) t->pos = t->savePos;
        for (auto& h : o.holds) h->pos = h->save_pos;
        RestoreTraceShapes(o);
    }
}
