#pragma once
// What the numerics of a solve need of the run itself: the stop word and the task server.

#include <atomic>
#include <cstdint>

class ParallelServer;
class ParallelTask;

struct RunControl {
    // stopWord: raised (1) to stop the solve; read with relaxed loads. server: the task server
    // the parallel stages run on; null for the process-wide one.
    std::atomic<int32_t>* stopWord = nullptr;
    ParallelServer* server = nullptr;
    int workers = 0;

    // Workers of the task server (0: every stage runs on the calling thread).
    int Workers() const { return workers; }
    void RunTask(ParallelTask& task, int start, int count, int quantum) const;
    bool StopRequested() const { return stopWord && stopWord->load(std::memory_order_relaxed) != 0; }
    // Raises 1 unless the user's stop (2) is already there, which the run's report names.
    void RequestStop() const {
        int32_t running = 0;
        if (stopWord) stopWord->compare_exchange_strong(running, 1, std::memory_order_relaxed);
    }
    void ClearStop() const {
        if (stopWord) stopWord->store(0, std::memory_order_relaxed);
    }
};
