// A tracker's 3-D data: seed coordinates and lock bits, the solved position and far flags,
// per-frame positions with their gap filling, and conversion to world space through the
// tracker's camera or moving object.
#include <algorithm>
#include <vector>

#include "base/spline.h"
#include "scene/quascene.h"
#include "scene/shotreads.h"

namespace {

constexpr int kTrk = 2;

Vec3 ReadVec(const Scene& sc, int t, int a) {
    double v[3] = {0.0, 0.0, 0.0};
    sc.GetVec(v, kTrk, t, a);
    return {v[0], v[1], v[2]};
}

void WriteVec(Scene& sc, int t, int a, const Vec3& p) {
    const double v[3] = {p.x, p.y, p.z};
    sc.SetVec(v, kTrk, t, a);
}

}  // namespace

void TrackerAccess::GetSeedPos(Vec3& out, int t) { out = ReadVec(Tq(), t, 17); }
void TrackerAccess::SetSeedPos(int t, const Vec3& p) { WriteVec(Tq(), t, 17, p); }
int TrackerAccess::GetSeed(int t) { return Tq().GetI(kTrk, t, 18); }
void TrackerAccess::SetSeed(int t, int on) { Tq().SetI(on, kTrk, t, 18); }
int TrackerAccess::GetLockAxes(int t) { return Tq().GetI(kTrk, t, 19) & 0xF; }
void TrackerAccess::SetLockAxes(int t, int bits) {
    Tq().SetI((bits & 0xF) | (Tq().GetI(kTrk, t, 19) & ~0xF), kTrk, t, 19);
}
int TrackerAccess::GetPegged(int t) { return (Tq().GetI(kTrk, t, 19) & 0x10) ? 1 : 0; }
void TrackerAccess::SetPegged(int t, int on) {
    const int v = Tq().GetI(kTrk, t, 19);
    Tq().SetI(on ? (v | 0x10) : (v & ~0x10), kTrk, t, 19);
}
void TrackerAccess::GetSolvedPos(Vec3& out, int t) { out = ReadVec(Tq(), t, 20); }
void TrackerAccess::SetSolution(int t, const Vec3& p, int status) {
    WriteVec(Tq(), t, 20, p);
    Tq().SetI(status, kTrk, t, 21);
}
int TrackerAccess::GetSolveStatus(int t) { return Tq().GetI(kTrk, t, 21); }
bool TrackerAccess::IsMocap(int t) { return GetSolveStatus(t) == 2; }
int TrackerAccess::GetFar(int t) { return Tq().GetI(kTrk, t, 22); }
void TrackerAccess::SetFar(int t, int on) { Tq().SetI(on, kTrk, t, 22); }
int TrackerAccess::GetSolvedFar(int t) { return Tq().GetI(kTrk, t, 35); }
void TrackerAccess::SetSolvedFar(int t, int on) { Tq().SetI(on, kTrk, t, 35); }
bool TrackerAccess::IsFar(int t) { return (GetSolveStatus(t) != 0 ? GetSolvedFar(t) : GetFar(t)) != 0; }

void TrackerAccess::GetLockCoords(Vec3& out, int t) {
    GetSeedPos(out, t);
    const int bits = GetLockAxes(t);
    if (bits != 7 && GetSeed(t) == 0 && GetSolveStatus(t) == 1) {
        Vec3 s;
        GetSolvedPos(s, t);
        if (!(bits & 1)) out.x = s.x;
        if (!(bits & 2)) out.y = s.y;
        if (!(bits & 4)) out.z = s.z;
    }
}

int TrackerAccess::GetSeedWorldPos(int t, int frame, Vec3& out) {
    QuaScene& sc = Tq();
    Vec3 p;
    GetLockCoords(p, t);
    int obj = -1;
    GetObject(obj, t);
    if (GetFar(t)) {
        Vec3 o;
        sc.GetPositionAt(obj, frame, o, 2);
        out = Vec3::Add(p, o);
    } else if (!sc.IsCamera(obj)) {
        Xform34 x;
        sc.GetXform(obj, frame, x);
        out = x.MapPoint(p);
    } else {
        out = p;
    }
    return 1;
}

void TrackerAccess::SetSeedWorldPos(int t, int frame, const Vec3& world) {
    QuaScene& sc = Tq();
    int obj = -1;
    GetObject(obj, t);
    Vec3 p = world;
    if (GetFar(t)) {
        Vec3 o;
        sc.GetPositionAt(obj, frame, o, 2);
        p = Vec3::Sub(world, o);
    } else if (!sc.IsCamera(obj)) {
        Xform34 x;
        sc.GetXform(obj, frame, x);
        p = x.Inverse().MapPoint(world);
    }
    SetSeedPos(t, p);
}

bool TrackerAccess::GetSolvedWorldPos(int t, int frame, Vec3& out) {
    QuaScene& sc = Tq();
    const int status = GetSolveStatus(t);
    if (status == 0) return false;
    if (status == 2) return GetMocapPos(t, frame, &out) != 0;
    Vec3 p;
    GetSolvedPos(p, t);
    int obj = -1;
    GetObject(obj, t);
    if (GetSolvedFar(t)) {
        Vec3 o;
        sc.GetPositionAt(obj, frame, o, 2);
        out = Vec3::Add(p, o);
    } else if (!sc.IsCamera(obj)) {
        Xform34 x;
        sc.GetXform(obj, frame, x);
        out = x.MapPoint(p);
    } else {
        out = p;
    }
    return true;
}

bool TrackerAccess::GetSolvedPosAny(int t, int frame, Vec3& out, int& perFrame) {
    out = Vec3{0.0, 0.0, 0.0};
    perFrame = 0;
    if (t < 0) return false;
    const int status = GetSolveStatus(t);
    if (status == 2) {
        perFrame = 1;
        return GetMocapPos(t, frame, &out) != 0;
    }
    if (status == 0) return false;
    GetSolvedPos(out, t);
    return true;
}

int TrackerAccess::GetIndivCount(int t) { return Tq().Count(kTrk, t, 31); }

int TrackerAccess::GetMocapPos(int t, int frame, Vec3* out) {
    IndivPos e;
    if (frame >= 0 && frame < GetIndivCount(t)) Tq().GetRaw(&e, int(sizeof e), kTrk, t, 31, frame);
    if (out) *out = Vec3{e.x, e.y, e.z};
    return e.status;
}

void TrackerAccess::SetMocapPos(int t, int frame, const Vec3& p, int status) {
    if (frame < 0) return;
    const IndivPos e = {status, float(p.x), float(p.y), float(p.z)};
    Tq().SetValue(DT_INDIV, &e, int(sizeof e), kTrk, t, 31, frame);
}

void TrackerAccess::ClearIndiv(int t) {
    const int n = GetIndivCount(t);
    if (n > 0) Tq().DeleteAt(n, kTrk, t, 31, 0);
}

void TrackerAccess::FillMocapGaps(int t) {
    QuaScene& sc = Tq();
    int shot = -1;
    GetShot(shot, t);
    const int n = GetIndivCount(t);
    if (n == 0) return;
    const int first = std::max(0, shotreads::StartFrame(sc, shot));
    const int end = std::min(shotreads::EndFrame(sc, shot) + 1, n);
    std::vector<double> fr, xs, ys, zs;
    for (int f = first; f < end; ++f) {
        Vec3 p;
        if (GetMocapPos(t, f, &p) != 2) continue;
        fr.push_back(f);
        xs.push_back(p.x);
        ys.push_back(p.y);
        zs.push_back(p.z);
    }
    if (fr.empty()) return;
    const int m = int(fr.size());
    std::vector<double> x2(m), y2(m), z2(m);
    SplineSetup(fr.data(), xs.data(), m, x2.data());
    SplineSetup(fr.data(), ys.data(), m, y2.data());
    SplineSetup(fr.data(), zs.data(), m, z2.data());
    for (int f = first; f < end; ++f) {
        if (GetMocapPos(t, f, nullptr) == 2) continue;
        const Vec3 p = {SplineEval(fr.data(), xs.data(), x2.data(), m, f),
                        SplineEval(fr.data(), ys.data(), y2.data(), m, f),
                        SplineEval(fr.data(), zs.data(), z2.data(), m, f)};
        SetMocapPos(t, f, p, 1);
    }
}
