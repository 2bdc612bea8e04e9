#pragma once
// AI-tool usage counters: outside tools append "name: count" lines to "mcp_tool_usage.txt" in
// the log folder; an analytics session collects them into one "MCPUsage" record and empties
// the file. Everyone who changes the file holds an exclusive lock on byte 0 of
// "mcp_tool_usage.lock" beside it (fcntl F_OFD_SETLKW; outside writers must use the same call,
// since flock does not interoperate).

#include <cstdint>
#include <filesystem>
#include <string_view>

const char* McpUsageFileName();  // "mcp_tool_usage.txt"
const char* McpUsageLockName();  // "mcp_tool_usage.lock"

// Without leading and trailing blank, tab, LF, CR, FF and VT.
std::string_view TrimSpace(std::string_view text);

// The count of a line's value part: an optional "+" and decimal digits, 0..2147483647, blanks
// around allowed. Otherwise -1 after logging "log_mcp_usage: invalid usage data on line
// <lineNumber>: <line>" quietly.
int32_t ParseUsageCount(std::string_view text, int lineNumber, std::string_view line);

// Holds the exclusive lock on byte 0 of the lock file: creates the file's folder and the
// file when missing, then waits for the lock. Throws std::filesystem::filesystem_error
// ("create_directories") or std::system_error ("log_mcp_usage: cannot open lock file",
// "log_mcp_usage: cannot lock file").
class McpUsageLock {
public:
    explicit McpUsageLock(const std::filesystem::path& lockPath);
    ~McpUsageLock();
    McpUsageLock(const McpUsageLock&) = delete;
    McpUsageLock& operator=(const McpUsageLock&) = delete;

private:
    int fd_ = -1;
};

// Under the lock, reads the usage file of folder (the log folder when empty; nothing without
// one) and writes its valid lines, in order, as the properties of one "MCPUsage" record. The
// file is emptied only when that record was written, so with no session open, or no valid
// line, the counts stay for the next collection. Invalid lines are logged quietly. Throws the
// lock's errors, std::filesystem::filesystem_error ("exists") and std::ios_base::failure when
// emptying fails.
void LogMcpUsage(const std::filesystem::path& folder = {});
// LogMcpUsage, logging the text of any runtime or system error quietly instead.
void LogMcpUsageSafe(const std::filesystem::path& folder = {});
