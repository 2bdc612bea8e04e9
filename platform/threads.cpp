/*
 * Wraps the Linux calls that name the calling thread and count the processors it may use.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool SetCurrentThreadName(const char* name) {
    if (!name) return false;
    char cut[16];
    size_t n = std::strlen(name);
    // name[n] is the first byte dropped: with a two-byte character at bytes 14 and 15 it is a
    // continuation byte, so n falls to 14 and the whole character goes.
    if (n > 15) {
        n = 15;
        // Never leave half a character: back off over continuation bytes.
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(cut, name, n);
    cut[n] = 0;
    return pthread_setname_np(pthread_self(), cut) == 0;
}

int AvailableProcessorCount() {
    // The fixed cpu_set_t covers 1024 processors; grow the set for larger machines.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            const int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return count > 0 ? count : 1;
        }
        // Saved first, since freeing the set may change errno.
        const int error = errno;
        CPU_FREE(set);
        // EINVAL means the set is too small for the kernel's mask, so the next pass doubles it.
        if (error != EINVAL) break;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}
