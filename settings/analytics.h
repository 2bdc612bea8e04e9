#pragma once
// Usage analytics: plain-text records appended to "analytics.txt" in the log folder, each
// stamped with the local time and the session id. Nothing is written until a session is
// opened (Analytics::StartSession, Analytics::Open); the plug-in opens none, so there every
// record is dropped. Repeat counters merge identical batches of records from repeated
// tracking runs into one record with a "Repeated" count.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/strbuf.h"

class Loggia;

// An ordered list of (name, value) texts: the properties of one record.
class EventProps {
public:
    void AddString(const char* name, const char* value);
    void AddInt(const char* name, int32_t value);  // "%d"
    // value formatted by the printf format, which must take one double.
    void AddNumber(const char* name, double value, const char* format);
    void AddDouble(const char* name, double value, const char* format) { AddNumber(name, value, format); }

    int Count() const { return int(pairs_.size()); }
    const StrBuf& Name(int i) const { return pairs_[size_t(i)].first; }
    const StrBuf& Value(int i) const { return pairs_[size_t(i)].second; }

    // Same count, and equal names and values pair by pair in order.
    static bool Equals(const EventProps& a, const EventProps& b);

private:
    std::vector<std::pair<StrBuf, StrBuf>> pairs_;
};

// The one process-wide writer of "analytics.txt". Records are written whole with one write
// under a lock, so records of different threads never interleave.
class Analytics {
public:
    // Creates the process-wide state (run at load); the file starts closed. At process exit
    // an open session is shut down.
    static void Init();
    // Takes the session id (UniqueTimeStamp) and logs the session's start line quietly.
    static void StartSession();
    // Hands an aged (over seven days) or large (over 1 MiB) file over for upload by renaming
    // it to "analytics_uploading.txt" (never over an existing one), opens "analytics.txt" for
    // appending, writes "MachineInfo" and collects the AI-tool usage. folder: the log folder
    // when empty. Nothing happens when a session is already open; the file stays closed when
    // it cannot be opened.
    static void Open(const std::filesystem::path& folder = {});
    // Appends one record; type null for none. False when the file is closed or the record
    // could not be written whole.
    static bool Event(const char* name, const EventProps& props, const char* type = nullptr);
    // "Event" of type "ImgPrep" with "Operation" (empty for a null operation).
    static void ImgPrepEvent(const char* operation);
    // When open: collects the AI-tool usage, writes "Shutdown" and closes the file.
    static void Shutdown();

    static bool IsOpen();
    static int64_t SessionId();
    static int64_t UserId();
    // The process-wide solve counter behind "Shutdown"'s "Solves"; every solve adds 1.
    static void CountSolve();
    static int32_t SolveCount();
};

// Batches of records from repeated operations: a batch identical to the one before only
// raises the repeat count, and a batch is written (each record with "Repeated") when a
// different batch follows it or at FlushAll. No lock: one tracking run at a time.
class AnalyticsRepeat {
public:
    // The two process-wide counters.
    static AnalyticsRepeat& Planar();
    static AnalyticsRepeat& Vorl();

    // Appends a copy of props to the current batch.
    void Add(const EventProps& props);
    // Discards the current batch.
    void Clear();
    void Flush(const char* name);
    int32_t RepeatCount() const { return repeat_; }

    // Planar as "TrackPlanar", Vorl as "TrackVorl".
    static void FlushAll();

private:
    int32_t repeat_ = 1;
    std::vector<EventProps> current_;
    std::vector<EventProps> previous_;
};

// The time of the first record of an analytics file that carries one, as a file time (its
// fields taken as UTC): the first line of the file and each line after an empty one start a
// record, and the first of those matching "<name>: Y-M-DTh:m:s" counts.
std::optional<int64_t> AnalyticsFirstRecordTime(const char* path);
// Whether a file of that size and first-record time is handed over for upload at now.
bool AnalyticsShouldRename(int64_t size, std::optional<int64_t> firstRecordTime, int64_t now);

// Logs text quietly to log; nothing when log is null.
void LogQuietText(Loggia* log, const char* text);

inline void LogImgPrepEvent(const char* operation) { Analytics::ImgPrepEvent(operation); }
