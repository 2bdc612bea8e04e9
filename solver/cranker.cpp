#include "solver/cranker.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "base/parallel/parallelserver.h"
#include "platform/clocale.h"
#include "solver/bundlelayout.h"
#include "solver/cholesky.h"
#include "solver/cutset.h"
#include "solver/solverlog.h"

// ---- lens parameters

int LensParam::AssignColumns(int next) {
    if (advmode != ParamMode::OneValue && advmode != ParamMode::Keys) return next;
    for (LensParamKey& k : keys) k.pgcol = k.valid ? next++ : -1;
    return next;
}

double LensParam::ValueAt(int frame) const {
    if (!anim.empty()) return anim[frame].val;
    if (keys.empty()) return 0.0;
    if (!tween.empty()) {
        const LensParamTween& t = tween[frame];
        if (t.nfactor > 0.0) return t.nfactor * keys[t.pkidx + 1].val + (1.0 - t.nfactor) * keys[t.pkidx].val;
        return keys[t.pkidx].val;
    }
    return keys[0].val;
}

void LensParam::Save() {
    for (LensParamKey& k : keys) k.save = k.val;
    for (LensParamFrame& a : anim) a.save = a.val;
}

void LensParam::Restore() {
    for (LensParamKey& k : keys) k.val = k.save;
    for (LensParamFrame& a : anim) a.val = a.save;
}

// ---- lens block

void CrankLens::SetFrameCount(int n) {
    nframe = n;
    sclrat.assign(n, 1.0);
    lensValid.assign(n, 0);
    zoomBlk.assign(n, -1);
    zoomOff.assign(n, -1);
    pfBlk.assign(n, -1);
    pfOff.assign(n, -1);
}

void CrankLens::ResetColumns() {
    zoomBlk.assign(nframe, -1);
    zoomOff.assign(nframe, -1);
    pfBlk.assign(nframe, -1);
    pfOff.assign(nframe, -1);
}

int CrankLens::AssignFrameColumns(int frame, int block, int first) {
    if (nPerFrame <= 0) return first;
    pfBlk[frame] = block;
    pfOff[frame] = first;
    return first + nPerFrame;
}

void CrankLens::Save() {
    saveGscl = gscl;
    saveSclrat = sclrat;
    saveLens = lens;
    saveRolling = rolling;
    for (LensParam& p : params) p.Save();
    if (extraParam) extraParam->Save();
    if (driverParam) driverParam->Save();
}

void CrankLens::Restore() {
    gscl = saveGscl;
    if (saveSclrat.size() == sclrat.size()) sclrat = saveSclrat;
    lens = saveLens;
    rolling = saveRolling;
    for (LensParam& p : params) p.Restore();
    if (extraParam) extraParam->Restore();
    if (driverParam) driverParam->Restore();
}

// ---- objects, trackers, hold traces

int CompareTrackerEntries(const TrackerEntry& a, const TrackerEntry& b) {
    const int sa = a.fFirst + a.fLast, sb = b.fFirst + b.fLast;
    if (sa != sb) return sa < sb ? -1 : 1;
    if (a.fFirst != b.fFirst) return a.fFirst < b.fFirst ? -1 : 1;
    return 0;
}

int HoldTrace::Average() {
    if (!block || !block->active) return 0;
    const CrankObj& o = *block;
    const CrankLens* lens = o.lens;
    double sum[3] = {0.0, 0.0, 0.0};
    int n = 0;
    for (int f = std::max(f0, 0); f < f1 && f < o.nframe; ++f) {
        if (!o.camValid[f] || (lens && !lens->lensValid[f])) continue;
        for (int k = 0; k < 3; ++k) sum[k] += o.Pc[f].data[k];
        ++n;
    }
    if (n > 0)
        for (int k = 0; k < 3; ++k) pos.data[k] = sum[k] / n;
    active = n;
    return n;
}

void CrankObj::SetFrameCount(int n) {
    nframe = n;
    camValid.assign(n, 0);
    Rc.assign(n, DMat33());
    for (DMat33& r : Rc) r.SetIdentity();
    Pc.assign(n, DMat31());
    for (DMat31& p : Pc) p.Zero();
    saveRc = Rc;
    savePc = Pc;
    blkOf.assign(n, -1);
    blkOff.assign(n, -1);
    holdCol.assign(n, -1);
}

void CrankObj::ResetColumns() {
    blkOf.assign(nframe, -1);
    blkOff.assign(nframe, -1);
}

namespace {

// Row-major 3 x 3 product c = a b.
void Mul33(double* c, const double* a, const double* b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

void RotX(double* m, double a) {
    const double c = std::cos(a), s = std::sin(a);
    const double r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    for (int k = 0; k < 9; ++k) m[k] = r[k];
}

void RotY(double* m, double a) {
    const double c = std::cos(a), s = std::sin(a);
    const double r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    for (int k = 0; k < 9; ++k) m[k] = r[k];
}

void RotZ(double* m, double a) {
    const double c = std::cos(a), s = std::sin(a);
    const double r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) m[k] = r[k];
}

}  // namespace

void SolveAnglesToDMatrix(DMatrix& out, const double* a, ObjKind kind) {
    double z[9], x[9], y[9], t[9], u[9];
    if (kind == ObjKind::Camera) {
        RotZ(z, -a[2]);
        RotX(x, -a[0]);
        RotY(y, -a[1]);
        Mul33(t, z, x);
        Mul33(u, t, y);
        static const double W[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
        Mul33(out.data, u, W);
    } else {
        RotZ(z, a[1]);
        RotX(x, a[0]);
        RotY(y, a[2]);
        Mul33(t, z, x);
        Mul33(out.data, t, y);
    }
}

// ---- arena headers

void ArenaMatrices::Allocate(int count) {
    Release();
    m.reset(new DMatrix[count > 0 ? count : 0]);
    n = count > 0 ? count : 0;
}

void ArenaMatrices::Release() {
    for (int i = 0; i < n; ++i) m[i].InitEmpty();
    m.reset();
    n = 0;
}

// ---- solve context

void BundleDefaults(Cranker& c) {
    c.troubleDelay = 10.0;
    c.lmLambdaStart = 1e-6;
    c.lmLambdaUp = 10.0;
    c.lmLambdaMax = 100.0;
    c.minUpdate = 1e-7;
    c.svdTolerance = -1e-12;
    c.minImprovement = 1e-6;
    c.maxUpdate = 500.0;
    c.lmLambdaDown = std::pow(10.0, 1.0 / 6.0);
    c.totalIterations = 0;
    c.totalAccepted = 0;
}

Cranker::Cranker(Phase* phase_, std::atomic<int32_t>* stopWord_, ParallelServer* server_)
    : phase(phase_), stopWord(stopWord_), server(server_) {
    workers = server ? server->Workers() : ParallelServer::WorkerCount();
    BundleDefaults(*this);
    cholBuffers = std::make_unique<CholBuffers>(server);
    ReadCutsetTable(*this);
    const int slots = workers > 0 ? workers : 1;
    partials.resize(slots);
    rmsAcc.resize(slots);
    redScratch.resize(slots);
}

Cranker::~Cranker() {
    ReleaseAdjustment();
    if (timingFile) std::fclose(timingFile);
}

void Cranker::RunTask(ParallelTask& task, int start, int count, int quantum) {
    if (server)
        server->Execute(task, start, count, quantum);
    else
        ParallelServer::Run(task, start, count, quantum);
}

void Cranker::SaveParams() {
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

void Cranker::RestoreParams() {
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

void Cranker::ReleaseAdjustment() {
    FreeBundleLayout(*this);
    arena = std::make_unique<DMatArena>();
    cholBuffers.reset();
    partials.clear();
    rmsAcc.clear();
    redScratch.clear();
}

void SolverLogPrintf(Cranker& c, const char* format, ...) {
    char text[4096];
    {
        CLocaleScope cLocale;
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    if (text[0] == '\r') {
        if (!c.logLines.empty()) c.logLines.pop_back();
        c.logLines.emplace_back(text + 1);
    } else {
        c.logLines.emplace_back(text);
    }
    // The application's log, its window and sink, hear every line as it was written.
    if (c.app) SolverLogAppend(*c.app, text);
}
