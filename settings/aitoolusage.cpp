/*
 * Moves tool-usage counts from a text file that other programs append to into a single analytics
 * record. A collection takes the file lock, parses the lines into properties, hands them to
 * Analytics::Event and truncates the file if that succeeds. The lock covers all of these steps, so
 * a count appended by a cooperating writer cannot fall between reading and emptying. Bad lines are
 * logged and skipped, while file and lock errors are thrown, and LogMcpUsageSafe turns those into
 * log text.
 */
#include "settings/aitoolusage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "settings/analytics.h"
#include "settings/folders.h"
#include "settings/log.h"

namespace fs = std::filesystem;

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void LogQuiet(const std::string& text) { LogQuietText(GetLoggiaUnchecked(), text.c_str()); }

std::string LineMessage(const char* what, int lineNumber, std::string_view line) {
    return std::string(what) + std::to_string(lineNumber) + ": " + std::string(line);
}

// Byte 0 only: outside writers lock the same byte.
struct flock ByteZero(short type) {
    // Zeroing the struct matters beyond tidiness: the F_OFD commands require l_pid to be 0 and
    // fail with EINVAL otherwise.
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return lock;
}

}  // namespace

const char* McpUsageFileName() { return "mcp_tool_usage.txt"; }
const char* McpUsageLockName() { return "mcp_tool_usage.lock"; }

std::string_view TrimSpace(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

int32_t ParseUsageCount(std::string_view text, int lineNumber, std::string_view line) {
    std::string_view t = TrimSpace(text);
    // Just one sign is dropped: "+5" gives 5, while "++5" and a lone "+" are invalid.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    int64_t value = 0;
    bool valid = !t.empty();
    for (char c : t) {
        if (c < '0' || c > '9') {
            valid = false;
            break;
        }
        value = value * 10 + (c - '0');
        // Testing after each digit keeps the sum small: value is at most 2147483647 before the
        // next step, so value * 10 + 9 fits easily in 64 bits however long the digits run.
        if (value > INT32_MAX) {
            valid = false;
            break;
        }
    }
    if (valid) return int32_t(value);
    LogQuiet(LineMessage("log_mcp_usage: invalid usage data on line ", lineNumber, line));
    return -1;
}

McpUsageLock::McpUsageLock(const fs::path& lockPath) {
    const fs::path parent = lockPath.parent_path();
    if (!parent.empty()) fs::create_directories(parent);
    fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw std::system_error(errno, std::system_category(), "log_mcp_usage: cannot open lock file");
    struct flock lock = ByteZero(F_WRLCK);
    int result;
    // The call waits until the lock is free, and a signal can interrupt the wait, so EINTR means
    // trying again.
    do {
        result = fcntl(fd_, F_OFD_SETLKW, &lock);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Saved first because close may overwrite errno. The descriptor must be closed here, as
        // the destructor does not run for an object whose constructor throws.
        const int error = errno;
        close(fd_);
        throw std::system_error(error, std::system_category(), "log_mcp_usage: cannot lock file");
    }
}

McpUsageLock::~McpUsageLock() {
    struct flock unlock = ByteZero(F_UNLCK);
    fcntl(fd_, F_OFD_SETLK, &unlock);
    close(fd_);
}

void LogMcpUsage(const fs::path& folder) {
    fs::path base = folder;
    if (base.empty()) {
        const char* logFolder = LogFolder();
        if (!logFolder || !*logFolder) return;
        base = logFolder;
    }
    const fs::path usagePath = base / McpUsageFileName();
    const McpUsageLock lock(base / McpUsageLockName());

    std::ifstream in(usagePath);
    // A missing usage file is the normal case of no counts and stays silent; only a file that
    // exists but cannot be opened is logged.
    if (!in.is_open()) {
        // Throws "exists" when even the status cannot be read.
        if (fs::exists(usagePath)) LogQuiet("log_mcp_usage: cannot open " + usagePath.string());
        return;
    }
    EventProps props;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        // getline removes the LF only, so lines ending in CR LF still carry the CR.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (TrimSpace(line).empty()) continue;
        // The first colon divides the line, so a name cannot contain one: "a:b: 3" leaves "b: 3"
        // as the count, which is invalid.
        const size_t colon = line.find(':');
        bool valid = colon != std::string::npos;
        if (valid) {
            const std::string name(TrimSpace(std::string_view(line).substr(0, colon)));
            const int32_t count = ParseUsageCount(std::string_view(line).substr(colon + 1), lineNumber, line);
            valid = !name.empty() && count >= 0;
            if (valid) props.AddInt(name.c_str(), count);
        }
        if (!valid) LogQuiet(LineMessage("log_mcp_usage: ignoring invalid usage data on line ", lineNumber, line));
    }
    if (in.bad()) LogQuiet("log_mcp_usage: error while reading " + usagePath.string());
    in.close();

    // The counts are dropped from the file only once their record is safely written.
    if (props.Count() > 0 && Analytics::Event("MCPUsage", props)) {
        std::ofstream out;
        // Exceptions are switched on before open, so a failure to truncate is thrown rather than
        // passing unnoticed and leaving counts to be collected twice.
        out.exceptions(std::ios::failbit | std::ios::badbit);
        out.open(usagePath, std::ios::out | std::ios::trunc);
        out.close();
    }
}

void LogMcpUsageSafe(const fs::path& folder) {
    try {
        // Filesystem, system and stream errors all derive from std::runtime_error and end here;
        // others, such as std::bad_alloc, still reach the caller.
        LogMcpUsage(folder);
    } catch (const std::runtime_error& e) {
        LogQuiet(e.what());
    }
}
