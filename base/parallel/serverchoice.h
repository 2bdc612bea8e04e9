#pragma once
// A job run on the server a caller gives, or on the process-wide one when it gives none.

#include "base/parallel/parallelserver.h"

inline void RunOn(ParallelServer* server, ParallelTask& task, int start, int count, int quantum) {
    if (server)
        server->Execute(task, start, count, quantum);
    else
        ParallelServer::Run(task, start, count, quantum);
}

inline void RunOn(ParallelServer* server, ParallelTask& task, int count, int quantum) {
    RunOn(server, task, 0, count, quantum);
}
