#pragma once
// Cholesky solves of the reduced system matS y = g (symmetric, only the lower triangle read).
// Without workers a right-looking factorisation with full diagonal pivoting that stops at the
// first non-positive pivot; with workers the columns are ordered once by their diagonal and a
// blocked factorisation (48 columns a block) runs without further pivoting, all or nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "numerics/dmatrix.h"

class ParallelServer;
class ParallelTask;

struct PivotItem {
    double value = 0.0;
    int column = 0;
};

// A step of the blocked factorisation, as a test may follow it: a panel (kind 'P', block row
// a, column block b), a diagonal factor (kind 'D', block b) or a block update (kind 'U',
// block (a, b)).
struct CholStep {
    char kind = 0;
    int a = 0;
    int b = 0;
    bool operator==(const CholStep&) const = default;
};

// The factorisations' work space, kept across steps; it only grows.
struct CholBuffers {
    // server: where the blocked factorisations run; null for the process-wide task server.
    explicit CholBuffers(ParallelServer* server = nullptr);
    ~CholBuffers();
    CholBuffers(const CholBuffers&) = delete;
    CholBuffers& operator=(const CholBuffers&) = delete;

    int Workers() const { return workers; }
    void Run(ParallelTask& task, int start, int count, int quantum);

    ParallelServer* server = nullptr;
    int workers = 0;
    int64_t n = 0;
    double* factor = nullptr;  // n x n, row stride n
    int* perm = nullptr;       // perm[j] = column of matS at factored position j
    double* temp = nullptr;
    // One per worker; none without workers.
    std::unique_ptr<DMatrix[]> workerMats;
    double* pivotScratch = nullptr;
    int64_t pivotScratchCount = 0;
    PivotItem* pivotItems = nullptr;
    int* pivotInverse = nullptr;  // pivotInverse[perm[j]] = j
    int pivotCapacity = 0;
    // The current block column's panels packed for the block products.
    double* packed = nullptr;
    int64_t packedCount = 0;
    double* PackedSpace(int64_t count);
    // When set, receives the steps of the blocked factorisations in the order they are issued.
    std::vector<CholStep>* trace = nullptr;
};

// Solves matS y = g into matY (resized to n x 1) on a copy of matS: the number of columns
// that could not be factored, 0 on success; with workers n on failure and n + 1 when the
// cancel flag was raised. On success diag, when given, receives the factor's diagonal in
// factored order. Without buffers, temporary ones are used for the call.
int SolveCholesky(const DMatrix& matS, DMatrix& matY, const DMatrix& vecG, DMatrix* diag, CholBuffers* buffers,
                  const std::atomic<int32_t>* cancel);

// Pivoted factorisation of the lower triangle of F (n x n, row stride s) into L of
// P^T F P: the columns factored (n on success).
int CholPivoted(double* F, int64_t s, int n, double* temp, int* perm);
// The same without pivoting on an m x m block: m on success, else the failing column.
int CholInPlace(double* F, int64_t s, int m, double* scratch);
// x[perm[k]] = the solution at factored position k of L L^T x' = P^T g (x = x' without perm;
// x may then be temp). On the buffers' workers, or the calling thread without buffers; the
// same bits either way.
void CholSolvePermuted(const double* F, int64_t s, int n, const int* perm, double* x, const double* g, double* temp,
                       CholBuffers* buffers = nullptr);
// F = P^T matS P (lower triangles) with P from sorting the diagonal, largest first.
void CholPrePivot(double* F, const double* S, int64_t stride, int n, int* perm, CholBuffers& buffers);
// Blocked factorisation of F without pivoting: n, 0 on failure, -1 when cancelled.
int CholParallel(double* F, int64_t stride, int n, CholBuffers& buffers, const std::atomic<int32_t>* cancel);

// Block width of the blocked factorisations.
inline constexpr int kCholBlock = 48;
// Block columns whose updates of the blocks right of them are applied together.
inline constexpr int kCholGroup = 4;
