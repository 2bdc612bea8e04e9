/*
 * Searches for the pose of one 360-degree frame by minimising a direction error from many start
 * positions. The VRChurchOpt constructor gathers the frame's weighted trackers and normalises
 * them, Objective fits the best rotation for the trial position in x, and Search wraps one
 * minimisation around it. StartVRFrame spreads the starts over the workers, each of which owns a
 * slot with its own optimiser and best result, so the search needs no lock. The best slot is
 * picked after the task has finished, and only then is the object written.
 */
#include "solver/vrstart.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/parallel/parallelserver.h"
#include "solver/solver360.h"

VRChurchOpt::VRChurchOpt(SolveProblem& problem, int obj, int frame) {
    CrankObj& o = *problem.objects[obj];
    for (auto& tp : o.trackers) {
        const TrackerEntry& t = *tp;
        if (!t.valid || frame >= int(t.observations.size())) continue;
        const TrackerSample& s = t.observations[frame];
        if (s.weight == 0.0f) continue;
        const Dir3 d = SampleDirection360(s.x, s.y);
        for (int k = 0; k < 3; ++k) pos.push_back(t.pos.data[k]);
        observed.insert(observed.end(), {d.x, d.y, d.z});
        far.push_back(t.isFar ? 1 : 0);
        if (t.isFar) ++nfar;
    }
    const int count = n();
    for (int i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) centroid[k] += pos[3 * i + k] / count;
    // A far tracker's ray is taken from its uncentred position, so this has to come before the
    // centroid is subtracted. One at zero length keeps a zero ray.
    farRay.assign(pos.size(), 0.0);
    double r = 0.0;
    for (int i = 0; i < count; ++i) {
        double* p = &pos[3 * i];
        const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (far[i] && len > 0.0)
            for (int k = 0; k < 3; ++k) farRay[3 * i + k] = p[k] / len;
        for (int k = 0; k < 3; ++k) p[k] -= centroid[k];
        if (!far[i]) r = std::max(r, std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]));
    }
    // The grid and the bounds span the near trackers' cloud; far ones lie at wld_scale.
    radius = r > 0.0 ? r : 1.0;
    // With a radius of 50, a near tracker 25 units from the centroid ends up at length 0.5, and a
    // trial x of 0.5 likewise means 25 world units.
    for (double& v : pos) v /= radius;
    // With no trackers these stay unallocated, which is fine because Objective returns before it
    // touches them.
    if (count > 0) {
        A.Alloc(count, 3);
        Au.Alloc(count, 3);
        Apinv.Alloc(3, count);
    }
    Aw.Alloc(3, 1);
    Av.Alloc(3, 3);
    m9.Alloc(3, 3);
    U.Alloc(3, 3);
    w.Alloc(3, 1);
    V.Alloc(3, 3);
    Setup(3);
}

double VRChurchOpt::Objective() {
    const int count = n();
    // The failure values 4.0 and 2.0 can't win: a slot starts at error 2.0 and takes only smaller
    // ones.
    if (count == 0) return 4.0;
    for (int i = 0; i < count; ++i) {
        double* row = A.ElemPtr(i, 0);
        if (far[i]) {
            for (int k = 0; k < 3; ++k) row[k] = farRay[3 * i + k];
        } else {
            // A near row is the unit direction from the trial position to the tracker. A tracker
            // exactly at the trial position leaves a zero row instead of dividing by zero.
            for (int k = 0; k < 3; ++k) row[k] = pos[3 * i + k] - x[k];
            const double len = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
            if (len > 0.0)
                for (int k = 0; k < 3; ++k) row[k] /= len;
        }
    }
    // Pseudo-inverse through the SVD of A, values below 1e-6 of the largest dropped.
    if (A.SVD(Au, Aw, Av) != -1) return 4.0;
    double wmax = 0.0;
    for (int l = 0; l < 3; ++l) wmax = std::max(wmax, Aw.data[l]);
    double winv[3];
    // The strict comparison also covers wmax = 0, where each inverse becomes 0 and nothing is
    // divided.
    for (int l = 0; l < 3; ++l) winv[l] = Aw.data[l] > 1e-6 * wmax ? 1.0 / Aw.data[l] : 0.0;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < count; ++i) {
            const double* ui = Au.ElemPtr(i, 0);
            *Apinv.ElemPtr(k, i) = Av.data[3 * k] * winv[0] * ui[0] + Av.data[3 * k + 1] * winv[1] * ui[1] +
                                   Av.data[3 * k + 2] * winv[2] * ui[2];
        }
    // Row j of M solves A m = (the j-th coordinates of the observed directions).
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) {
            const double* pk = Apinv.ElemPtr(k, 0);
            double s = 0.0;
            for (int i = 0; i < count; ++i) s += pk[i] * observed[3 * i + j];
            *m9.ElemPtr(j, k) = s;
        }
    if (m9.SVD(U, w, V) != -1) return 2.0;
    // R = U V^T, the orthogonal matrix nearest M.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += *U.ElemPtr(a, k) * *V.ElemPtr(b, k);
            rotation.data[3 * a + b] = s;
        }
    double e = 0.0;
    for (int i = 0; i < count; ++i) {
        const double* r = A.ElemPtr(i, 0);
        for (int a = 0; a < 3; ++a) {
            const double* R = rotation.data + 3 * a;
            const double d = observed[3 * i + a] - (R[0] * r[0] + R[1] * r[1] + R[2] * r[2]);
            e += d * d;
        }
    }
    // This is three times the RMS residual per component: if every direction is off by 0.01, e /
    // count is 0.0001 and err is about 0.017.
    double err = std::sqrt(3.0 * e / count);
    const double* R = rotation.data;
    const double det =
        R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) + R[2] * (R[3] * R[7] - R[4] * R[6]);
    // A negative determinant means a reflection, which no camera can have. Adding 2 lifts it to
    // the rejection level.
    if (det < 0.0) err += 2.0;
    for (int k = 0; k < 3; ++k) position[k] = x[k] * radius + centroid[k];
    return std::isfinite(err) ? err : 4.0;
}

// On false, R, out and error are left untouched.
bool VRChurchOpt::Search(double R[9], const double start[3], double out[3], double& error) {
    if (n() - nfar < 3) return false;
    for (int k = 0; k < 3; ++k) x[k] = start[k];
    if (!Minimize()) return false;
    // Evaluating once more makes rotation, position and error belong to the x that Minimize
    // leaves, whichever trial it evaluated last.
    error = Objective();
    std::copy(rotation.data, rotation.data + 9, R);
    std::copy(position, position + 3, out);
    return true;
}

std::vector<double> VRStartPoints() {
    // Item i of the task reads three values from 3 * i, so item 0 is (-1, -1, -1) and item 171 (3
    // * 49 + 3 * 7 + 3) is the centre.
    std::vector<double> pts;
    pts.reserve(343 * 3);
    for (int j = -3; j <= 3; ++j)
        for (int l = -3; l <= 3; ++l)
            for (int k = -3; k <= 3; ++k) pts.insert(pts.end(), {j / 3.0, l / 3.0, k / 3.0});
    return pts;
}

namespace {

struct VRChurchSlot {
    std::unique_ptr<VRChurchOpt> opt;
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double position[3] = {0.0, 0.0, 0.0};
    double error = 2.0;
    int item = -1;
};

class VRChurchTask : public ParallelTask {
public:
    VRChurchTask(SolveProblem& problem, int obj, int frame, int workers, std::vector<int>* counts)
        : starts(VRStartPoints()), counts(counts) {
        // At least one slot exists, because a run without workers still uses worker 0.
        slots.resize(std::max(workers, 1));
        for (VRChurchSlot& s : slots) s.opt = std::make_unique<VRChurchOpt>(problem, obj, frame);
    }
    int Run(int first, int count, int worker) override {
        VRChurchSlot& s = slots[worker];
        for (int i = first; i < first + count; ++i) {
            // Each item is run by one worker only.
            if (counts) ++(*counts)[i];
            double R[9], p[3], e = 0.0;
            // A failed Search leaves e at 0.0, which would beat any real result, so its return
            // value must be tested first.
            if (s.opt->Search(R, &starts[3 * i], p, e) && e < s.error) {
                std::copy(R, R + 9, s.R);
                std::copy(p, p + 3, s.position);
                s.error = e;
                s.item = i;
            }
        }
        return 0;
    }

    std::vector<double> starts;
    std::vector<VRChurchSlot> slots;
    std::vector<int>* counts;
};

}  // namespace

bool StartVRFrame(SolveProblem& problem, const RunControl& control, int obj, int frame, std::vector<int>* counts) {
    if (obj < 0 || obj >= problem.nobject() || !problem.objects[obj]) return false;
    CrankObj& o = *problem.objects[obj];
    const int workers = control.Workers();
    // Sized before the task starts, since Run increments the elements by item index.
    if (counts) counts->assign(343, 0);
    VRChurchTask task(problem, obj, frame, workers, counts);
    if (workers > 0)
        control.RunTask(task, 0, 343, 1);
    else
        task.Run(0, 343, 0);
    const VRChurchSlot* best = nullptr;
    double top = 2.0;
    for (const VRChurchSlot& s : task.slots)
        if (s.error < top) {
            top = s.error;
            best = &s;
        }
    // With no winner the frame's pose keeps its old values.
    if (!best) return false;
    std::copy(best->R, best->R + 9, o.Rc[frame].data);
    std::copy(best->position, best->position + 3, o.Pc[frame].data);
    return true;
}
