/*
 * Carries each log line to its listeners. The printf forms build the text and hand it to
 * SolverLogAppend, which under solverLogLock calls the sink, queues the line and updates the
 * scene's stored output. Once the refresh clock has run long enough, a posted message asks for the
 * list box to be filled, and SolverLogFillList empties the queue under the same lock.
 */
#include "solver/solverlog.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/clocale.h"
#include "platform/dialogwindow.h"
#include "platform/uihost.h"
#include "scene/quai.h"
#include "scene/tables.h"

namespace {

constexpr size_t kLineBytes = 4096;
constexpr double kRefreshSeconds = 2.0;

bool Listening(const QuaI& app) { return app.solveDialog || app.solverLogSink; }

bool IsReplacement(const std::string& line) { return !line.empty() && line[0] == '\r'; }

// The scene's output text with the line added: a replacement takes the place of the last
// line, unless the text is too short to hold one.
std::string WithLine(std::string stored, const char* text) {
    // Searching from size - 2 steps over the final newline. For "a\nb\n" the search finds the
    // newline at 1, the text is cut to "a\n", and the new line takes the place of "b". Without an
    // earlier newline the whole text goes.
    if (text[0] == '\r' && stored.size() > 2) {
        const size_t cut = stored.find_last_of('\n', stored.size() - 2);
        stored.resize(cut == std::string::npos ? 0 : cut + 1);
        stored += text + 1;
    } else {
        stored += text;
    }
    stored += '\n';
    return stored;
}

}  // namespace

void SolverLogPrintf(QuaI& app, const char* format, ...) {
    va_list args;
    va_start(args, format);
    SolverLogVPrintf(app, format, args);
    va_end(args);
}

void SolverLogVPrintf(QuaI& app, const char* format, va_list args) {
    if (!Listening(app)) return;
    char line[kLineBytes];
    {
        // Scoped to the formatting alone, so the sink and the scene are called with the previous
        // locale restored.
        CLocaleScope numbers;
        if (std::vsnprintf(line, sizeof line, format, args) < 0) line[0] = '\0';
    }
    SolverLogAppend(app, line);
}

void SolverLogAppend(QuaI& app, const char* text) {
    if (!Listening(app) || !text) return;
    bool window = false;
    {
        // Held across the sink call, the queue and the read-modify-write of the scene's text, so
        // lines from different threads keep one order in all three.
        std::lock_guard lock(app.solverLogLock);
        if (app.solverLogSink) app.solverLogSink(text);
        window = app.solveDialog != nullptr;
        if (window) {
            std::vector<std::string>& pending = app.solverLogLines;
            if (text[0] == '\r' && !pending.empty()) {
                // A replacement of a replacement must still remove the list-box line the first
                // one stood for.
                pending.back() = IsReplacement(pending.back()) ? std::string(text) : std::string(text + 1);
            } else {
                pending.emplace_back(text);
            }
            StrBuf stored;
            app.GetString(stored, tables::kSceneRecord, sceneattr::kSolverOutput);
            app.SetS(WithLine(stored.CStr(), text).c_str(), tables::kSceneRecord, sceneattr::kSolverOutput);
        }
    }
    if (window && app.solverLogClock.Elapsed() >= kRefreshSeconds) SolverLogRequestRefresh(app);
}

void SolverStatus(QuaI& app, const char* text) {
    if (app.solveDialog) app.solveDialog->SetText(text);
}

void SolverLogRequestRefresh(QuaI& app) {
    if (!app.solveDialog) return;
    if (UIHost* host = app.Host()) host->PostMessage(kMsgSolverLogRefresh);
    app.solverLogClock.Start();
}

void SolverLogFillList(QuaI& app) {
    if (!app.solveDialog) return;
    Window* list = app.solveDialog->Item(kSolverLogList);
    if (!list) return;
    std::lock_guard lock(app.solverLogLock);
    if (app.solverLogLines.empty()) return;
    int count = list->Count();
    for (const std::string& line : app.solverLogLines) {
        const bool replaces = IsReplacement(line);
        // DeleteString returns the number of lines left, and AddString the index of the new line,
        // so adding 1 gives the count again.
        if (replaces && count > 0) count = list->DeleteString(count - 1);
        count = list->AddString(line.c_str() + (replaces ? 1 : 0)) + 1;
    }
    list->SetCurSel(count - 1);
    app.solverLogLines.clear();
}
