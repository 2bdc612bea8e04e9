#pragma once
// Small file, text and system chores: frame numbers in image-sequence names, file tests,
// whole-file reads, folder trees, code pages, byte routines, the atomic file rewrite and the
// thread and dialog helpers. None of them keeps state. Paths are the platform's byte paths.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/strbuf.h"

// ---- Atomic file rewrite -------------------------------------------------------------------
// Every file the system rewrites goes through these: the contents are written to a new
// temporary file in the target's folder, flushed, fsynced and renamed over the target (a
// symbolic link is followed, so the file it names is replaced). On any failure the temporary
// file is removed, the old file is left as it was, errno tells why and the result is false.
// A new file gets the usual 0666 less the umask; a replaced one keeps its permission bits.
// A temporary is named "." + the file's name + "." + the writer's process id + "." + a random
// number + kRewriteTempSuffix; after each successful rewrite the temporaries of the same file that
// writers no longer running left (a writer killed mid-write) are removed.
inline constexpr char kRewriteTempSuffix[] = ".rewrite-tmp";

// The file a rewrite of path replaces: path itself, or the end of its chain of symbolic links
// (at most 40 hops).
std::string RewriteTarget(const char* path);
// writer fills the open stream and answers false to abandon the rewrite.
bool WriteFileAtomic(const char* path, const std::function<bool(std::FILE*)>& writer);
bool WriteFileAtomic(const char* path, std::string_view contents);

// ---- Frame-numbered file names --------------------------------------------------------------
// StrBuf::StepFrameNumber and StrBuf::TrailingDigitsStart are defined with these routines.
// The text before its trailing digits, and the digits.
std::pair<StrBuf, StrBuf> SplitTrailingDigits(const StrBuf& text);
// The trailing digits of the file name of path (no folder, no extension, except that an
// all-digit extension belongs to the name); empty when there are none.
StrBuf FrameDigitsOf(const StrBuf& path);

// ---- Files ----------------------------------------------------------------------------------
// Windows file time (100 ns units since 1601-01-01 UTC) of a Unix time.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
inline int64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
    return seconds * 10000000LL + nanoseconds / 100 + kFileTimeUnixEpoch;
}
// The system clock as a file time.
int64_t SystemTimeAsFileTime();

// True when path names a file (not a folder) that can be opened for reading.
bool FileExists(const char* path);
// The file's length; 0 when it cannot be opened.
int64_t FileLength(const char* path);
// The file's last-write time as a file time and true; 0 and false when it cannot be opened.
bool FileWriteTime(const char* path, int64_t& fileTime);
// Exactly the file's bytes, NUL bytes included; absent when it cannot be opened or read in
// full, for anything but a regular file, and for files of 2 GiB or more.
std::optional<std::string> ReadWholeFile(const char* path);
// Creates the folder and every missing parent; true when it exists afterwards. Throws
// std::runtime_error "Path exists but is not a directory: <path>" when something else is
// there, and std::filesystem::filesystem_error ("status" or "create_directories") when the
// file system refuses.
bool MakeDirs(const std::filesystem::path& path);
// MakeDirs answering false instead of throwing.
bool TryMakeDirs(const char* path);
// path with the extension of its last element replaced by extension (a '.' is added unless
// it begins with one; an empty extension just removes the old one), as UTF-8.
StrBuf ReplaceExtension(const StrBuf& path, const char* extension);

// ---- Text -----------------------------------------------------------------------------------
// True when no byte has its high bit set; reads to the NUL.
bool IsPlainAscii(const char* text);
// With n < 0: reads to the NUL and stores the length in n; otherwise examines n bytes.
bool IsPlainAscii(const char* text, int& n);
// A malloc'd UTF-8 copy of text in the code page, which the caller frees; plain ASCII is
// copied as it is. A text the code page cannot convert gives a malloc'd empty string.
char* ToUtf8(const char* text, int codePage);
// Copies min(strlen(source), size - 1) bytes and a NUL; size is at least 1.
void StrCopyBounded(char* destination, const char* source, size_t size);
inline void CopyTextN(char* destination, const char* source, size_t size) { StrCopyBounded(destination, source, size); }
// The words of text: blanks (space, tab, LF, CR) separate them; a double quote runs to the
// next one (both removed, no escapes, to the end when unclosed), so "" is an empty word.
std::vector<StrBuf> SplitCommandLine(const char* text);
// Exchanges bytes 0 and 2 of every 4-byte pixel (RGBA <-> BGRA) in place.
void SwapRB32(void* pixels, size_t pixelCount);

// ---- Windows and threads --------------------------------------------------------------------
// The text of a dialog window of the stand-ins (platform/dialogwindow.h), or of its item of
// that id when the id is above 0; a missing window or item reads as the empty string and
// ignores writes.
void DlgGetText(void* window, int itemId, StrBuf& out);
void DlgSetText(void* window, int itemId, const char* text);
void WindowClassName(void* window, StrBuf& out);
inline void GetWindowClassText(void* window, StrBuf& out) { WindowClassName(window, out); }
// Names the thread (cut to the platform's 15 bytes on a character boundary) and answers true;
// false for a null handle or name, or when the platform refuses. The handle must be of a
// thread that has not been joined or detached and ended.
bool SetThreadName(std::thread::native_handle_type thread, const wchar_t* name);
