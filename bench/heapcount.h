#pragma once
// Every heap allocation of a benchmark program that links heapcount.cpp, operator new
// included: for the paths that must not allocate once they have grown.

long HeapAllocations();
