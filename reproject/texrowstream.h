#pragma once
// Rows written to memory with non-temporal stores: whole cache lines go out without being
// read in first, and without evicting what the caches hold. Such stores are weakly ordered,
// so a thread that streamed calls OrderStreamedRows before another thread reads them.

#include <cstddef>

// Copies n floats from src to dst; the buffers do not overlap.
void StreamFloats(float* dst, const float* src, size_t n);
// A store fence.
void OrderStreamedRows();
