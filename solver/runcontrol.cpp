/*
 * Hands a parallel task to the control's own server, or to ParallelServer::Run without one.
 */
#include "solver/runcontrol.h"

#include "base/parallel/parallelserver.h"

void RunControl::RunTask(ParallelTask& task, int start, int count, int quantum) const {
    if (server)
        server->Execute(task, start, count, quantum);
    else
        ParallelServer::Run(task, start, count, quantum);
}
