#pragma once
// The fast blocked Cholesky of matS in the blocks of choStart: block pairs whose choFlag is 0
// hold nothing and are skipped; fill-in met on the way is flagged 1. Flags: 0x80 not known
// to be empty (set at the start of a step), 2 coupled by a solve term, 1 fill-in, 0 empty.
// Element (i, j), j <= i, of the flags is byte i * choNBlk + j.

#include <atomic>
#include <cstdint>

#include "numerics/dmatrix.h"
#include "solver/cholesky.h"
#include "solver/cranker.h"

inline constexpr uint8_t kChoUnknown = 0x80;
inline constexpr uint8_t kChoTerm = 2;
inline constexpr uint8_t kChoFill = 1;
inline constexpr int kFastCholCancelled = 999999;

// Factors matS in place (lower triangle) and solves for matY: -1 when solved (also for an
// empty system), else the first column whose pivot was not positive, or 999999 when cancelled.
// diag, when given, receives the factor's diagonal.
int SolveFastCholesky(DMatrix& matS, DMatrix& matY, const DMatrix& vecG, int choNBlk, const int* choStart,
                      uint8_t* choFlag, DMatrix* diag, CholBuffers& buffers, const std::atomic<int32_t>* cancel);
// The same on matS in either form (a banded one through its blocks).
int SolveFastCholesky(ReducedMatrix& matS, DMatrix& matY, const DMatrix& vecG, int choNBlk, const int* choStart,
                      uint8_t* choFlag, DMatrix* diag, CholBuffers& buffers, const std::atomic<int32_t>* cancel);
// The factorisation alone on an n x n lower triangle of row stride `stride`; the same codes.
int FastCholBlocked(double* data, int64_t stride, int n, int blocks, const int* start, uint8_t* flags,
                    CholBuffers& buffers, const std::atomic<int32_t>* cancel);
// Forward and backward substitution with the lower factor L; diag, when given (n doubles),
// receives L's diagonal.
void CholSolve(const double* L, int64_t stride, int n, double* x, const double* g, double* diag);
// Flags 2 the block pairs that couple tracker columns [a, a + m) with [b, b + k); nothing when
// blocking is off.
void MarkChoBlocks(NormalSystem& sys, int a, int b, int m, int k);
