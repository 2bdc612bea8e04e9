#pragma once
// What a solve, an incremental solve or one bundle adjustment tells its caller when it ends:
// how it ended, a sentence for people, its iterations and its final error as the solver log
// reports it. The set-up checks' findings, and the message boxes a run needs answered, which
// its caller shows through the application's message host.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class SolveTermination : int32_t {
    // The error stopped falling (or the damping gave up on a smaller step).
    Converged,
    // The iteration limit ended it, and the run may go on.
    IterationLimit,
    // The user's stop request.
    StoppedByUser,
    // The run stopped itself: a set-up it cannot solve, a start that failed, a limit set for
    // artist intervention, a loop among the linked objects.
    StoppedByRun,
    // The numerics failed, or nothing was solved.
    Failed,
};

// One finding of the set-up checks about an object (by scene object index). A fatal one stops
// the solve.
struct SetupProblem {
    enum class Shown : int32_t {
        // Logged after the object's name.
        Log,
        // Shown in an exclamation box, except in batch mode.
        Box,
        // A question already asked during the checks, whose answer declined the solve.
        Asked,
    };
    int object = -1;
    std::string text;
    bool fatal = false;
    Shown shown = Shown::Log;

    bool operator==(const SetupProblem&) const = default;
};

struct SolveSummary {
    SolveTermination termination = SolveTermination::Converged;
    std::string message;
    int iterations = 0;
    // The largest net error (hpix) over the active objects, as the final log line gives it.
    double rms = 0.0;
    // A solve run's set-up findings, in the order found.
    std::vector<SetupProblem> problems;

    // True where the int results of the solver's edges were 1: the run or adjustment may
    // be taken and the solve may go on.
    bool Succeeded() const {
        return termination == SolveTermination::Converged || termination == SolveTermination::IterationLimit;
    }
};

// How a run whose stop word is up ended: by the user's request (2) or by its own (1).
inline SolveTermination StopTermination(int32_t stopWord) {
    return stopWord == 2 ? SolveTermination::StoppedByUser : SolveTermination::StoppedByRun;
}

// Shows a message box (text, caption, box flags) through the caller's message host and gives
// the answer (IDOK, IDCANCEL, ...).
using SolveAsk = std::function<int(const char* text, const char* caption, unsigned flags)>;
