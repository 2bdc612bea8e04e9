// Linked into the shipped module only: keeps it loadable on glibc 2.28, the oldest C library
// studio Linux machines run, while it is built against a newer one. The link wraps (--wrap)
// every reference, ours and the static C++ runtime's, to a function that glibc gave a newer
// version than 2.28; each wrapper calls the oldest version of the same function, or does its
// work with functions 2.28 has. Functions that older glibc keeps in libpthread and libdl are
// found there, which the module therefore names as needed libraries.

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

// An old version of a function under a name of our own.
#define QUARVELIN_OLD(ret, name, version, params) \
    extern "C" ret quarvelin_old_##name params;   \
    __asm__(".symver quarvelin_old_" #name "," #name "@" version);

// The wrapper that calls the old version instead.
#define QUARVELIN_PIN(ret, name, version, params, args) \
    QUARVELIN_OLD(ret, name, version, params)           \
    extern "C" __attribute__((visibility("hidden"))) ret __wrap_##name params { return quarvelin_old_##name args; }

// Moved from libpthread and libdl into libc in 2.34, which gave them a new version.
QUARVELIN_PIN(int, pthread_create, "GLIBC_2.2.5",
              (pthread_t * thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg),
              (thread, attr, start, arg))
QUARVELIN_PIN(int, pthread_join, "GLIBC_2.2.5", (pthread_t thread, void** result), (thread, result))
QUARVELIN_PIN(int, pthread_detach, "GLIBC_2.2.5", (pthread_t thread), (thread))
QUARVELIN_PIN(int, pthread_setname_np, "GLIBC_2.12", (pthread_t thread, const char* name), (thread, name))
QUARVELIN_PIN(int, pthread_once, "GLIBC_2.2.5", (pthread_once_t * once, void (*init)()), (once, init))
QUARVELIN_PIN(int, pthread_key_create, "GLIBC_2.2.5", (pthread_key_t * key, void (*destroy)(void*)), (key, destroy))
QUARVELIN_PIN(int, __pthread_key_create, "GLIBC_2.2.5", (pthread_key_t * key, void (*destroy)(void*)), (key, destroy))
QUARVELIN_PIN(int, pthread_key_delete, "GLIBC_2.2.5", (pthread_key_t key), (key))
QUARVELIN_PIN(void*, pthread_getspecific, "GLIBC_2.2.5", (pthread_key_t key), (key))
QUARVELIN_PIN(int, pthread_setspecific, "GLIBC_2.2.5", (pthread_key_t key, const void* value), (key, value))
QUARVELIN_PIN(int, pthread_rwlock_rdlock, "GLIBC_2.2.5", (pthread_rwlock_t * lock), (lock))
QUARVELIN_PIN(int, pthread_rwlock_wrlock, "GLIBC_2.2.5", (pthread_rwlock_t * lock), (lock))
QUARVELIN_PIN(int, pthread_rwlock_unlock, "GLIBC_2.2.5", (pthread_rwlock_t * lock), (lock))
QUARVELIN_PIN(int, dladdr, "GLIBC_2.2.5", (const void* address, void* info), (address, info))

// libm's hypot of 2.35 has a new version; the module reaches it only through the scene's curves.
QUARVELIN_PIN(double, hypot, "GLIBC_2.2.5", (double x, double y), (x, y))

// exp, log and pow of 2.29 have new versions that only drop the old error reporting; the module
// reaches them through the frame preparation steps.
QUARVELIN_PIN(double, exp, "GLIBC_2.2.5", (double x), (x))
QUARVELIN_PIN(double, log, "GLIBC_2.2.5", (double x), (x))
QUARVELIN_PIN(double, pow, "GLIBC_2.2.5", (double x, double y), (x, y))

// Before 2.33 the stat family were the versioned __xstat calls; 1 is x86-64's layout.
QUARVELIN_OLD(int, __xstat, "GLIBC_2.2.5", (int layout, const char* path, struct stat* buf))
QUARVELIN_OLD(int, __lxstat, "GLIBC_2.2.5", (int layout, const char* path, struct stat* buf))
QUARVELIN_OLD(int, __fxstat, "GLIBC_2.2.5", (int layout, int fd, struct stat* buf))
QUARVELIN_OLD(int, pthread_cond_timedwait, "GLIBC_2.3.2",
              (pthread_cond_t * cond, pthread_mutex_t* mutex, const struct timespec* until))

namespace {
constexpr int kStatLayout = 1;
}

extern "C" __attribute__((visibility("hidden"))) int __wrap_stat(const char* path, struct stat* buf) {
    return quarvelin_old___xstat(kStatLayout, path, buf);
}
extern "C" __attribute__((visibility("hidden"))) int __wrap_lstat(const char* path, struct stat* buf) {
    return quarvelin_old___lxstat(kStatLayout, path, buf);
}
extern "C" __attribute__((visibility("hidden"))) int __wrap_fstat(int fd, struct stat* buf) {
    return quarvelin_old___fxstat(kStatLayout, fd, buf);
}
// On x86-64 struct stat64 and struct stat are one layout.
extern "C" __attribute__((visibility("hidden"))) int __wrap_fstat64(int fd, struct stat* buf) {
    return quarvelin_old___fxstat(kStatLayout, fd, buf);
}

// The C++ runtime waits on a steady clock with pthread_cond_clockwait (2.30). Waiting until
// the same distance from now on the realtime clock is what the runtime itself does where that
// call is missing.
extern "C" __attribute__((visibility("hidden"))) int __wrap_pthread_cond_clockwait(pthread_cond_t* cond,
                                                                                   pthread_mutex_t* mutex,
                                                                                   clockid_t clock,
                                                                                   const struct timespec* until) {
    if (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC) return EINVAL;
    if (clock == CLOCK_REALTIME) return quarvelin_old_pthread_cond_timedwait(cond, mutex, until);
    timespec now{}, wall{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    clock_gettime(CLOCK_REALTIME, &wall);
    int64_t ns = (int64_t(until->tv_sec) - now.tv_sec) * 1000000000 + (until->tv_nsec - now.tv_nsec);
    if (ns < 0) ns = 0;
    ns += int64_t(wall.tv_nsec);
    timespec target{};
    target.tv_sec = wall.tv_sec + time_t(ns / 1000000000);
    target.tv_nsec = long(ns % 1000000000);
    return quarvelin_old_pthread_cond_timedwait(cond, mutex, &target);
}

// std::random_device draws from arc4random (2.36); getentropy (2.25) is the same source.
extern "C" __attribute__((visibility("hidden"))) uint32_t __wrap_arc4random() {
    uint32_t value = 0;
    if (getentropy(&value, sizeof value) == 0) return value;
    if (std::FILE* f = std::fopen("/dev/urandom", "rb")) {
        const size_t got = std::fread(&value, sizeof value, 1, f);
        std::fclose(f);
        if (got == 1) return value;
    }
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(t.tv_nsec) ^ uint32_t(t.tv_sec) * 2654435761u;
}

// The C++ runtime skips atomic reference counts while this says the process has one thread
// (2.32); a host always has several, so the answer is "no" without asking.
extern "C" {
__attribute__((visibility("hidden"))) char __wrap___libc_single_threaded = 0;
}
