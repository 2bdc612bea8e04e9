/*
 * Checks how thread names are shortened and that the processor count lies between one and the
 * number configured. Names are read back through pthreads on the thread that set them.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// Runs on a thread of its own so that the test runner's thread keeps its name. The join makes it
// safe to read the result and the flag afterwards.
std::string NameOnNewThread(const char* name, bool* ok) {
    std::string result;
    std::thread([&] {
        *ok = SetCurrentThreadName(name);
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        result = buffer;
    }).join();
    return result;
}

TEST(Threads, NamesAreCutToFifteenBytesOnACharacterBoundary) {
    struct Case {
        const char* name;
        const char* kept;
    } const cases[] = {
        {"parallel_server", "parallel_server"},
        {"FrameCompanyWorkerThread", "FrameCompanyWor"},
        {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},  // the 15th byte starts a two-byte character
        {"", ""},
    };
    for (const Case& c : cases) {
        // Shortening a name counts as success; only a null name is refused.
        bool ok = false;
        EXPECT_EQ(NameOnNewThread(c.name, &ok), c.kept);
        EXPECT_TRUE(ok) << c.name;
    }
    EXPECT_FALSE(SetCurrentThreadName(nullptr));
}

TEST(Threads, ProcessorCountIsWithinTheConfiguredProcessors) {
    const int n = AvailableProcessorCount();
    EXPECT_GE(n, 1);
    EXPECT_LE(n, sysconf(_SC_NPROCESSORS_CONF));
}

}  // namespace
