#pragma once
// Thread names and the processor count.

// Names the calling thread. The platform keeps 15 bytes: a longer name is cut there, backing
// off to the start of a UTF-8 character. False when the name is null or the call fails.
bool SetCurrentThreadName(const char* name);

// The processors this process may run on (its affinity mask, which respects container limits);
// at least 1.
int AvailableProcessorCount();
