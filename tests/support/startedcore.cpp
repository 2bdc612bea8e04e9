#include "tests/support/startedcore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/parallel/parallelserver.h"
#include "tests/support/quietcore.h"

namespace {

// The quiet core, but with the real task server start and a processor count that makes the
// start-up's threads preference ask for exactly the wanted workers.
class ServerCoreServices : public QuietCoreServices {
public:
    explicit ServerCoreServices(int workers) : workers_(workers) {}
    int GetPrefInt(int id) override { return id == kPrefThreads ? 1 : 0; }  // 1: one per processor
    int ProcessorCount() override { return workers_; }
    void StartTaskServer(int workers) override { CoreServices::StartTaskServer(workers); }

private:
    static constexpr int kPrefThreads = 27;
    const int workers_;
};

}  // namespace

void InStartedCore(int workers, const std::function<void()>& body, std::chrono::seconds bound) {
    InStartedCore(
        workers, [] {}, body, bound);
}

void InStartedCore(int workers, const std::function<void()>& beforeStart, const std::function<void()>& body,
                   std::chrono::seconds bound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Watchdog watchdog(bound, std::to_string(workers) + " workers");
            beforeStart();
            // Never destroyed: the process ends below without unwinding.
            new QuarvelinLib::QuarvelinInstance(std::make_shared<ServerCoreServices>(workers));
            if (ParallelServer::WorkerCount() != workers) {
                std::fprintf(stderr, "the core started %d workers, not %d\n", ParallelServer::WorkerCount(), workers);
                std::_Exit(2);
            }
            body();
            if (testing::Test::HasFailure()) std::fprintf(stderr, "failed with %d workers\n", workers);
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "")
        << "with " << workers << " workers of the core's task server";
}
