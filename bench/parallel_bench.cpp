// Task-server dispatch cost: one Run of an empty job that wakes every worker (one item each),
// for 1, 4 and all processors, against spawning and joining as many std::threads.
#include "base/parallel/parallelserver.h"

#include <benchmark/benchmark.h>

#include <map>
#include <thread>
#include <vector>

namespace {

class EmptyTask : public ParallelTask {
public:
    int Run(int start, int count, int) override {
        benchmark::DoNotOptimize(start + count);
        return 0;
    }
};

// Servers are never stopped; one per worker count is kept for the whole run.
ParallelServer& Server(int workers) {
    static auto* servers = new std::map<int, ParallelServer*>;
    ParallelServer*& server = (*servers)[workers];
    if (!server) server = new ParallelServer(workers);
    return *server;
}

void WorkerArgs(benchmark::internal::Benchmark* b) {
    const int all = ProcessorCount();
    b->Arg(1);
    if (all > 4) b->Arg(4);
    b->Arg(all);
}

void BM_ServerEmptyRun(benchmark::State& state) {
    const int workers = int(state.range(0));
    ParallelServer& server = Server(workers);
    EmptyTask task;
    for (auto _ : state) server.Execute(task, 0, workers, 1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServerEmptyRun)->Apply(WorkerArgs)->UseRealTime();

void BM_ThreadSpawnJoin(benchmark::State& state) {
    const int workers = int(state.range(0));
    EmptyTask task;
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (auto _ : state) {
        for (int w = 0; w < workers; ++w) threads.emplace_back([&task, w] { task.Run(w, 1, w); });
        for (std::thread& t : threads) t.join();
        threads.clear();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThreadSpawnJoin)->Apply(WorkerArgs)->UseRealTime();

}  // namespace
