#pragma once
// A callable run over items 0 .. count - 1 on a task server (null: the process-wide one), in
// chunks of quantum; each item is handed to f(item, worker).

#include "base/parallel/parallelserver.h"

template <class F>
class ForEachTask : public ParallelTask {
public:
    explicit ForEachTask(F& f) : f_(f) {}
    int Run(int start, int count, int worker) override {
        for (int i = start; i < start + count; ++i) f_(i, worker);
        return 0;
    }

private:
    F& f_;
};

template <class F>
void ParallelForEach(ParallelServer* server, int count, int quantum, F f) {
    if (count <= 0) return;
    ForEachTask<F> task(f);
    if (server)
        server->Execute(task, 0, count, quantum);
    else
        ParallelServer::Run(task, 0, count, quantum);
}
