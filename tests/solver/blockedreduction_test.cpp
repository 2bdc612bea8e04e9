/*
 * Checks the blocked reduction of a bundle's normal equations against plain dense algebra.
 * LinkedSystem builds one random system twice: as a full dense matrix, and as the block matrices
 * that ReduceBundleBlocked works on. Its Reference method forms the reduced system by dense
 * elimination, and the test compares the two, first without a server and then on three workers.
 * The order within the test matters: the fast factorisation takes the matrix, right-hand side and
 * block flags that the reduction leaves behind.
 */
#include "solver/blockedreduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "solver/bundleadjust.h"
#include "solver/bundlelayout.h"
#include "solver/fastcholesky.h"
#include "tests/solver/solvecontext.h"

namespace {

using namespace solvetest;

// Dense Gaussian elimination with partial pivoting.
std::vector<double> Solve(std::vector<double> a, std::vector<double> b, int n) {
    // Both a and b are the function's own copies, so Reference can pass the same Mbb again for
    // each right-hand side. The matrix must be nonsingular, as no pivot is tested for zero.
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
        for (int j = 0; j < n; ++j) std::swap(a[c * n + j], a[p * n + j]);
        std::swap(b[c], b[p]);
        for (int r = c + 1; r < n; ++r) {
            // The factor is taken before the row loop, which starts at column c and overwrites the
            // entry it is read from.
            const double f = a[r * n + c] / a[c * n + c];
            for (int j = c; j < n; ++j) a[r * n + j] -= f * a[c * n + j];
            b[r] -= f * b[c];
        }
    }
    std::vector<double> x(n);
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int j = i + 1; j < n; ++j) s -= a[i * n + j] * x[j];
        x[i] = s / a[i * n + i];
    }
    return x;
}

// One camera on 12 frames, 8 trackers seen in overlapping stretches, blocks of two trackers;
// the normal equations of random rows that couple each frame with the trackers it sees and the
// two lens columns, plus one link row between two trackers that never share a frame.
struct LinkedSystem {
    Context k;
    int nb = 0, nr = 0;
    std::vector<double> M, b;  // full system: block columns first, then the reduced ones
    // Entry i is the first column of block i in the full system, the running sum of the block
    // sizes before it.
    std::vector<int> blockFirst;
    // Reduced columns of the two linked trackers; add nb to find them in the full system.
    int linkA = 0, linkB = 0;

    explicit LinkedSystem(ParallelServer* server) : k(server) {
        CrankLens& lens = AddLens(*k, 12);
        lens.find_quadratic = 1;
        CrankObj& cam = AddObject(*k, lens);
        // Tracker t is seen on frames t to t + 2: tracker 0 on 0 to 2, tracker 7 on 7 to 9.
        // Neighbours overlap, while trackers three or more apart share no frame.
        for (int t = 0; t < 8; ++t) AddTracker(cam, t, std::min(11, t + 2));
        BundleLayout(*k);
        Cranker& c = *k;
        // Six columns are two trackers of three coordinates, which gives the blocks whose flags
        // the test looks up.
        c.normal.reduce_block = 6;
        CutChoBlocks(c.normal);
        for (int i = 0; i < c.normal.nblk; ++i) blockFirst.push_back(nb), nb += c.normal.blkSize[i];
        nr = c.normal.tBcol;
        const int n = nb + nr;
        M.assign(size_t(n) * n, 0.0);
        b.assign(n, 0.0);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        // Adds one row's outer product to M and its product with a random residual to b, both
        // triangles included, so M stays symmetric.
        auto addRow = [&](const std::vector<std::pair<int, double>>& row) {
            const double r = u(rng);
            for (auto [i, a] : row) {
                b[i] += a * r;
                for (auto [j, q] : row) M[size_t(i) * n + j] += a * q;
            }
        };
        for (int i = 0; i < c.normal.nblk; ++i)
            for (const BlockMember& mem : c.normal.blkMembers[i])
                for (auto& t : cam.trackers) {
                    if (t->observations[mem.frame].weight == 0.0f) continue;
                    for (int rep = 0; rep < 2; ++rep) {
                        std::vector<std::pair<int, double>> row;
                        for (int h = 0; h < 6; ++h) row.push_back({blockFirst[i] + cam.blkOff[mem.frame] + h, u(rng)});
                        for (int q = 0; q < 3; ++q) row.push_back({nb + t->pCol + q, u(rng)});
                        for (int q = c.normal.colL; q < c.normal.tBcol; ++q) row.push_back({nb + q, u(rng)});
                        addRow(row);
                    }
                }
        linkA = cam.trackers[0]->pCol;
        linkB = cam.trackers[7]->pCol;
        // Each link row puts +1 on two tracker diagonals and -1 where they cross, a coupling that
        // lies wholly in the reduced part and comes from no frame.
        for (int q = 0; q < 3; ++q) addRow({{nb + linkA + q, 1.0}, {nb + linkB + q, -1.0}});
        // The unit diagonal makes M positive definite even for a frame that no tracker sees, so
        // the dense solves and the Cholesky factorisation both exist.
        for (int i = 0; i < n; ++i) M[size_t(i) * n + i] += 1.0;
        // Into the context's matrices, as the derivative pass leaves them.
        ZeroBundle(c.normal, c.control);
        for (int i = 0; i < c.normal.nblk; ++i) {
            const int f0 = blockFirst[i], h = c.normal.blkSize[i], s = c.normal.blkCol0[i];
            for (int r = 0; r < h; ++r) {
                for (int q = 0; q < h; ++q) c.normal.blkU[i].data[r * h + q] = M[size_t(f0 + r) * n + f0 + q];
                // W holds just the span of reduced columns starting at s. The two results can
                // agree only if the block's tracker entries outside that span are zero in M.
                for (int q = 0; q < c.normal.blkW[i].cols; ++q)
                    c.normal.blkW[i].data[r * c.normal.blkW[i].cols + q] = M[size_t(f0 + r) * n + nb + s + q];
                for (int q = 0; q < c.normal.tLcol; ++q)
                    c.normal.blkV[i].data[r * c.normal.tLcol + q] = M[size_t(f0 + r) * n + nb + c.normal.colL + q];
                c.normal.blkE[i].data[r] = b[f0 + r];
            }
        }
        for (int r = 0; r < nr; ++r) {
            // Only the lower triangle is filled, and the test reads only that half back.
            for (int q = 0; q <= r; ++q) c.normal.matS.data[int64_t(r) * nr + q] = M[size_t(nb + r) * n + nb + q];
            c.normal.vecG.data[r] = b[nb + r];
        }
        std::fill(c.normal.choFlag.begin(), c.normal.choFlag.end(), kChoUnknown);
        // Must follow the fill, which would otherwise wipe the link's mark.
        MarkChoBlocks(c.normal, linkA, linkB, 3, 3);
    }

    // The reduced system of the full one: S = Mrr - Mrb Mbb^-1 Mbr, g = br - Mrb Mbb^-1 bb.
    void Reference(std::vector<double>& S, std::vector<double>& g) const {
        const int n = nb + nr;
        std::vector<double> Mbb(size_t(nb) * nb);
        for (int i = 0; i < nb; ++i)
            for (int j = 0; j < nb; ++j) Mbb[size_t(i) * nb + j] = M[size_t(i) * n + j];
        S.assign(size_t(nr) * nr, 0.0);
        g.assign(nr, 0.0);
        std::vector<std::vector<double>> X;  // Mbb^-1 times each reduced column, then bb
        // The extra pass at q == nr solves for bb, so the loop below gets S and g from the same
        // sum.
        for (int q = 0; q <= nr; ++q) {
            std::vector<double> col(nb);
            for (int i = 0; i < nb; ++i) col[i] = q < nr ? M[size_t(i) * n + nb + q] : b[i];
            X.push_back(Solve(Mbb, col, nb));
        }
        for (int r = 0; r < nr; ++r) {
            for (int q = 0; q <= nr; ++q) {
                double s = 0.0;
                for (int i = 0; i < nb; ++i) s += M[size_t(nb + r) * n + i] * X[q][i];
                if (q < nr)
                    S[size_t(r) * nr + q] = M[size_t(nb + r) * n + nb + q] - s;
                else
                    g[r] = b[nb + r] - s;
            }
        }
    }
};

TEST(BlockedReduction, EqualsTheDenseSchurComplementAndKeepsTermFlags) {
    for (int workers : {0, 3}) {
        LinkedSystem sys(workers ? &Server(workers) : nullptr);
        Cranker& c = *sys.k;
        // Four blocks of two trackers and one for the lens columns. The flag lookups below use 5
        // as their row stride, so a different count must end the test here.
        ASSERT_EQ(c.normal.choNBlk, 5);
        std::vector<double> S, g;
        sys.Reference(S, g);
        ReduceBundleBlocked(c.normal, c.workspace, c.control, c.report);
        const int nr = sys.nr;
        double worst = 0.0;
        for (int r = 0; r < nr; ++r) {
            for (int q = 0; q <= r; ++q)
                worst = std::max(worst, std::fabs(c.normal.matS.data[r * nr + q] - S[r * nr + q]));
            worst = std::max(worst, std::fabs(c.normal.vecG.data[r] - g[r]));
        }
        EXPECT_LE(worst, 1e-10) << workers;
        // Trackers 0 and 7 share no frame: their pair keeps the link's flag; pairs that
        // neither a frame nor a term couples are empty.
        const int a = sys.linkB / 6, bb = sys.linkA / 6;
        EXPECT_EQ(c.normal.choFlag[a * 5 + bb], kChoTerm);
        // Trackers 4 and 5 start at frame 4, after tracker 1 has ended at frame 3.
        EXPECT_EQ(c.normal.choFlag[2 * 5 + 0], 0);
        EXPECT_EQ(c.normal.choFlag[3 * 5 + 1], 0);
        // Trackers 0 and 2 share frame 2, so this pair is really coupled and must not be flagged
        // as empty.
        EXPECT_EQ(c.normal.choFlag[1 * 5 + 0], kChoUnknown);
        // The fast factorisation then solves the reduced system as a dense solve does.
        const std::vector<double> x = Solve(S, g, nr);
        ASSERT_EQ(
            SolveFastCholesky(c.normal.matS, c.normal.matY, c.normal.vecG, c.normal.choNBlk, c.normal.choStart.data(),
                              c.normal.choFlag.data(), nullptr, *c.normal.cholBuffers, nullptr),
            -1);
        double err = 0.0, scale = 0.0;
        for (int r = 0; r < nr; ++r) {
            err = std::max(err, std::fabs(c.normal.matY.data[r] - x[r]));
            scale = std::max(scale, std::fabs(x[r]));
        }
        // The bound scales with the largest solution entry, making it a relative error.
        EXPECT_LE(err, 1e-10 * scale) << workers;
        // blkY keeps U+ W for the back substitution.
        const DMatrix& Y = c.normal.blkY[0];
        const int h = int(c.normal.blkU[0].rows), w = int(c.normal.blkW[0].cols);
        double yerr = 0.0;
        for (int r = 0; r < h; ++r)
            for (int q = 0; q < w; ++q) {
                double s = 0.0;
                // Multiplying U by Y must give W again, which tests Y without forming an inverse.
                // This needs blkU and blkW to hold their input values after the reduction.
                for (int j = 0; j < h; ++j) s += c.normal.blkU[0].data[r * h + j] * Y.data[j * w + q];
                yerr = std::max(yerr, std::fabs(s - c.normal.blkW[0].data[r * w + q]));
            }
        EXPECT_LE(yerr, 1e-9);
    }
}

}  // namespace
