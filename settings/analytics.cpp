/*
 * Appends blank-line separated text records about the running session to a log file. StartSession
 * sets the ids, Open starts the file with the machine's data and any waiting tool counts, Event
 * adds records, and Shutdown writes the totals and closes. All of them share one State, whose
 * mutex is not recursive, so no function may call Event while holding it. StartSession should come
 * before Open, because records carry a session id of 0 until then. AnalyticsRepeat sits on top and
 * folds equal consecutive batches into one with a count.
 */
#include "settings/analytics.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>

#include "base/fileutil.h"
#include "base/hash64.h"
#include "base/stopwatch.h"
#include "platform/threads.h"
#include "settings/aitoolusage.h"
#include "settings/folders.h"
#include "settings/log.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kRenameSize = 0x100000;        // bytes
constexpr int64_t kRenameAge = 6048000000000LL;  // seven days in 100 ns units

// The ids and the solve count are atomic so they can be read without the mutex; fd, folder and
// session are used under it. An fd of -1 means no session is open.
struct State {
    std::mutex mutex;  // guards fd and the writes
    int fd = -1;
    fs::path folder;  // of the open file
    std::atomic<int64_t> userId{0};
    std::atomic<int64_t> sessionId{0};
    Stopwatch session;
    std::atomic<int32_t> solves{0};
};

void ShutdownAtExit() { Analytics::Shutdown(); }

// Never destroyed: threads that are never stopped may still record during exit.
State& TheState() {
    // The static's initialiser runs once even when several threads arrive together, so the exit
    // handler is registered a single time.
    static State* state = [] {
        auto* s = new State;
        std::atexit(ShutdownAtExit);
        return s;
    }();
    return *state;
}

// Creates the state during static initialisation, so the exit handler is in place before anyone
// opens a session.
[[maybe_unused]] const bool initialisedAtLoad = (Analytics::Init(), true);

// A per-user id that stays the same across sessions: the machine id and the user's uid.
int64_t ComputeUserId() {
    // If the machine id cannot be read, the hash covers the uid part alone, for example ":1000",
    // and users with equal uids on such machines share an id.
    Hash64 hash;
    if (std::optional<std::string> machine = ReadWholeFile("/etc/machine-id")) {
        while (!machine->empty() && (machine->back() == '\n' || machine->back() == '\r')) machine->pop_back();
        hash.Update(machine->data(), machine->size());
    }
    const std::string uid = ":" + std::to_string(getuid());
    hash.Update(uid.data(), uid.size());
    return int64_t(hash.Digest());
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = "";
    if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

// Never replaces an existing target; false leaves both files as they are.
bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Other errors, such as EEXIST for a target already there, are final; these two say that the
    // flag or the call is not supported.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link also refuses an existing target.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    // For a moment the file has both names. If the old one cannot be removed, the new one is taken
    // away again so the file keeps its former name.
    if (unlink(from.c_str()) != 0) {
        unlink(to.c_str());
        return false;
    }
    return true;
}

// "%d.%d.%d Linux" from the kernel release ("6.1.0-18-amd64" gives "6.1.0 Linux").
std::string OsVersionText(const utsname& system) {
    int major = 0, minor = 0, build = 0;
    // Numbers that sscanf cannot read stay 0, so a release of "6.1-rc3" gives "6.1.0 Linux".
    sscanf(system.release, "%d.%d.%d", &major, &minor, &build);
    StrBuf text;
    text.Format("%d.%d.%d %s", major, minor, build, "Linux");
    return text.CStr();
}

EventProps MachineInfo() {
    utsname system{};
    const bool known = uname(&system) == 0;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 on failure, which counts as 0 bytes instead of giving a negative product.
    const int64_t ram = pages > 0 && pageSize > 0 ? int64_t(pages) * int64_t(pageSize) : 0;
    EventProps props;
    props.AddString("Machine", known ? system.machine : "");
    props.AddInt("Threads", AvailableProcessorCount());
    // Adds 640 KiB and divides by 2^30: 16777216000 bytes come to 15.6256 and are written as
    // "15.6".
    props.AddNumber("RAM-GB", double(ram + 655360) / double(1LL << 30), "%.1lf");
    props.AddString("OSVersion", known ? OsVersionText(system).c_str() : "");
    StrBuf id;
    // Reads the stored id rather than computing it, so Open must set the id before it calls this
    // function.
    id.Format("%llx", static_cast<unsigned long long>(Analytics::UserId()));
    props.AddString("ID", id.CStr());
    props.AddString("QuarvelinMarketing", kMarketingVersion);
    props.AddString("QuarvelinVersion", kFullVersion);
    props.AddString("Compiled", __DATE__ " " __TIME__);
    return props;
}

int64_t SaturatedFileTime(int64_t seconds) {
    // Far outside the file-time range: kept in range so that differences cannot overflow.
    constexpr int64_t kLimit = 900000000000LL;
    // The limit is 9.0e18 in units of 100 ns, under the 64-bit maximum of about 9.22e18 with room
    // left for the shift between the two epochs.
    if (seconds > kLimit) seconds = kLimit;
    if (seconds < -kLimit) seconds = -kLimit;
    return FileTimeFromUnix(seconds, 0);
}

}  // namespace

// ---- EventProps ----

void EventProps::AddString(const char* name, const char* value) {
    // A null name or value is stored as an empty text.
    StrBuf n, v;
    n.AssignC(name ? name : "");
    v.AssignC(value ? value : "");
    pairs_.emplace_back(std::move(n), std::move(v));
}

void EventProps::AddInt(const char* name, int32_t value) {
    StrBuf v;
    v.Format("%d", value);
    AddString(name, v.CStr());
}

void EventProps::AddNumber(const char* name, double value, const char* format) {
    StrBuf v;
    // The format goes straight to the formatter, so it must take exactly one double.
    v.Format(format, value);
    AddString(name, v.CStr());
}

// Order counts: the same pairs added in another sequence are not equal.
bool EventProps::Equals(const EventProps& a, const EventProps& b) {
    if (a.Count() != b.Count()) return false;
    for (int i = 0; i < a.Count(); ++i)
        if (a.Name(i).Compare(b.Name(i)) != 0 || a.Value(i).Compare(b.Value(i)) != 0) return false;
    return true;
}

// ---- Analytics ----

void Analytics::Init() { TheState(); }

void Analytics::StartSession() {
    State& s = TheState();
    // Each call begins a new session id, while the user id is computed once, with 0 standing for
    // not yet known.
    s.sessionId = UniqueTimeStamp();
    if (s.userId == 0) s.userId = ComputeUserId();
    StrBuf line;
    line.Format("Starting Quarvelin %s Build %d.\nUserID: %llx\nSessionID: %llx\n", kMarketingVersion, kBuildNumber,
                static_cast<unsigned long long>(s.userId.load()), static_cast<unsigned long long>(s.sessionId.load()));
    LogQuietText(GetLoggiaUnchecked(), line.CStr());
}

void Analytics::Open(const fs::path& folder) {
    State& s = TheState();
    fs::path base = folder;
    if (base.empty()) {
        const char* logFolder = LogFolder();
        if (!logFolder || !*logFolder) return;
        base = logFolder;
    }
    const fs::path path = base / "analytics.txt";
    const fs::path uploading = base / "analytics_uploading.txt";
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        // A second Open during a session changes nothing, so the machine record is not written
        // twice.
        if (s.fd >= 0) return;
        const int64_t size = FileLength(path.c_str());
        // The old file is moved before the new one is opened, otherwise the descriptor would
        // follow the renamed file. If the target name is taken the move is refused and records go
        // on being appended to the existing file.
        if (size != 0 && AnalyticsShouldRename(size, AnalyticsFirstRecordTime(path.c_str()), SystemTimeAsFileTime()))
            RenameNoReplace(path, uploading);
        // "analytics_uploading.txt" waits for an uploader; this build has none.
        s.fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (s.fd < 0) return;
        s.folder = base;
        s.session.Start();
    }
    // From here on the mutex is free again, which Event and the usage collection need. The order
    // matters too: the id must be known before MachineInfo reads it, and the file must be open or
    // Event would refuse the counts.
    if (s.userId == 0) s.userId = ComputeUserId();
    Event("MachineInfo", MachineInfo());
    LogMcpUsageSafe(base);
}

bool Analytics::Event(const char* name, const EventProps& props, const char* type) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.mutex);
    // LogMcpUsage relies on this false to keep its counts when no session is open.
    if (s.fd < 0) return false;
    StrBuf record;
    const std::string time = LocalTimeText();
    const auto session = static_cast<unsigned long long>(s.sessionId.load());
    if (type)
        record.Format("%s: %s\n%s: %s\nSessionID: %llx\n", name, time.c_str(), "Type", type, session);
    else
        record.Format("%s: %s\nSessionID: %llx\n", name, time.c_str(), session);
    for (int i = 0; i < props.Count(); ++i)
        record.AppendFormat("%s: %s\n", props.Name(i).CStr(), props.Value(i).CStr());
    // The blank line ends the record, and AnalyticsFirstRecordTime depends on it to find where the
    // next one starts.
    record.AppendC("\n");
    ssize_t written;
    do {
        // The whole record goes out in one call on a descriptor opened for appending. Only an
        // interrupted call that wrote nothing is repeated; a partial write returns false and is
        // not resumed, since a repeat would duplicate its beginning.
        written = write(s.fd, record.CStr(), size_t(record.Length()));
    } while (written < 0 && errno == EINTR);
    return written == ssize_t(record.Length());
}

void Analytics::ImgPrepEvent(const char* operation) {
    EventProps props;
    props.AddString("Operation", operation ? operation : "");
    Event("Event", props, "ImgPrep");
}

void Analytics::Shutdown() {
    State& s = TheState();
    fs::path folder;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        // Makes a further call harmless, such as the exit handler running after an explicit
        // Shutdown.
        if (s.fd < 0) return;
        folder = s.folder;
    }
    // The counts must be collected while the file is still open, and outside the mutex, because
    // the collection calls Event. That is why the folder was copied first.
    LogMcpUsageSafe(folder);
    EventProps props;
    double seconds;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        seconds = s.session.Elapsed();
    }
    props.AddNumber("DurationMin", seconds / 60.0, "%.1f");
    props.AddInt("Solves", SolveCount());
    Event("Shutdown", props);
    std::lock_guard<std::mutex> hold(s.mutex);
    // Checked again because the mutex was released in between and another thread may have closed
    // the file.
    if (s.fd >= 0) close(s.fd);
    s.fd = -1;
}

bool Analytics::IsOpen() {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.fd >= 0;
}

int64_t Analytics::SessionId() { return TheState().sessionId; }
int64_t Analytics::UserId() { return TheState().userId; }
// Relaxed order is enough, as the counter does not guard any other data.
void Analytics::CountSolve() { TheState().solves.fetch_add(1, std::memory_order_relaxed); }
int32_t Analytics::SolveCount() { return TheState().solves.load(std::memory_order_relaxed); }

// ---- AnalyticsRepeat ----

AnalyticsRepeat& AnalyticsRepeat::Planar() {
    static AnalyticsRepeat* planar = new AnalyticsRepeat;  // pending batches are not written at exit
    return *planar;
}

AnalyticsRepeat& AnalyticsRepeat::Vorl() {
    static AnalyticsRepeat* vorl = new AnalyticsRepeat;
    return *vorl;
}

void AnalyticsRepeat::Add(const EventProps& props) { current_.push_back(props); }

void AnalyticsRepeat::Clear() { current_.clear(); }

void AnalyticsRepeat::Flush(const char* name) {
    // A batch is held back until a different one arrives. Flushing batches A, A, B in turn stores
    // A with a count of 1, raises the count to 2, then writes A with "Repeated: 2" and holds B.
    // Flushing with nothing added after B writes B as well, because an empty batch differs from
    // it.
    bool same = current_.size() == previous_.size();
    for (size_t i = 0; same && i < current_.size(); ++i) same = EventProps::Equals(current_[i], previous_[i]);
    if (same) {
        current_.clear();
        ++repeat_;
        return;
    }
    for (EventProps& props : previous_) {
        props.AddInt("Repeated", repeat_);
        Analytics::Event(name, props);
    }
    previous_ = std::move(current_);
    // A moved-from vector has no promised content, so it is emptied explicitly before the next
    // Add.
    current_.clear();
    repeat_ = 1;
}

void AnalyticsRepeat::FlushAll() {
    Planar().Flush("TrackPlanar");
    Vorl().Flush("TrackVorl");
}

// ---- Helpers ----

std::optional<int64_t> AnalyticsFirstRecordTime(const char* path) {
    std::ifstream in(path ? path : "");
    std::string line;
    // Only the first line of a record is tried for a time, namely the file's first line or one
    // after a blank line. A record without a readable time is passed over and the search goes on
    // to the next.
    bool startsRecord = true;
    while (std::getline(in, line)) {
        const bool empty = line.empty() || line[0] == '\r';
        if (startsRecord && !empty) {
            if (line.size() > 255) line.resize(255);
            int year, month, day, hour, minute, second;
            // Fields beyond any calendar would overflow the conversion: no stamp.
            auto sane = [](int v) { return v >= -1000000 && v <= 1000000; };
            // The name up to the first colon is skipped, and all six numbers must be read, since
            // the variables are otherwise unset. Text after the seconds is ignored.
            if (sscanf(line.c_str(), "%*[^:]: %d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second) == 6 &&
                sane(year) && sane(month) && sane(day) && sane(hour) && sane(minute) && sane(second)) {
                std::tm utc{};
                // std::tm counts years from 1900 and months from 0.
                utc.tm_year = year - 1900;
                utc.tm_mon = month - 1;
                utc.tm_mday = day;
                utc.tm_hour = hour;
                utc.tm_min = minute;
                utc.tm_sec = second;
                return SaturatedFileTime(int64_t(timegm(&utc)));
            }
        }
        startsRecord = empty;
    }
    return std::nullopt;
}

bool AnalyticsShouldRename(int64_t size, std::optional<int64_t> firstRecordTime, int64_t now) {
    // Both limits are exclusive: a file of 1048576 bytes stays and one of 1048577 is renamed.
    // Without a first record time only the size decides.
    return size > kRenameSize || (firstRecordTime && now - *firstRecordTime > kRenameAge);
}

void LogQuietText(Loggia* log, const char* text) {
    if (log && text) log->LogQuiet(text);
}
