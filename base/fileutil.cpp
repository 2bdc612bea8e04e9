#include "base/fileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/dialogwindow.h"
#include "platform/threads.h"

namespace fs = std::filesystem;

// ---- Atomic file rewrite ----

std::string RewriteTarget(const char* path) {
    std::string target = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::error_code ec;
        fs::path link = fs::read_symlink(target, ec);
        if (ec) break;
        target = link.is_absolute() ? link.string() : (fs::path(target).parent_path() / link).string();
    }
    return target;
}

namespace {

// The folder part of target (with its slash, or empty) and the name the temporaries start with.
std::pair<std::string, std::string> TempPrefix(const std::string& target) {
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.size() > 200) base.resize(200);  // leave room for the suffix within NAME_MAX
    return {folder, "." + base + "."};
}

// A number nobody can foretell, so that names planted in the folder cannot all be taken; the
// serial and the clock stand in when the system gives no random bytes.
uint64_t UnforeseeableNumber(unsigned serial) {
    uint64_t n = 0;
    if (getrandom(&n, sizeof n, GRND_NONBLOCK) == ssize_t(sizeof n)) return n;
    return uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 1000003u + serial;
}

// Creates a fresh temporary file beside target, "." name "." pid "." random kRewriteTempSuffix;
// -1 with errno on failure.
int CreateTempBeside(const std::string& target, std::string& tempPath) {
    static std::atomic<unsigned> serial{0};
    const auto [folder, prefix] = TempPrefix(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const uint64_t n = UnforeseeableNumber(serial.fetch_add(1, std::memory_order_relaxed));
        tempPath = folder + prefix + std::to_string(getpid()) + "." + std::to_string(n) + kRewriteTempSuffix;
        int fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The writer's process id in a temporary name of target, or 0 when the name is none.
pid_t TempWriterOf(const std::string& name, const std::string& prefix) {
    const size_t suffix = std::strlen(kRewriteTempSuffix);
    if (name.size() <= prefix.size() + suffix || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kRewriteTempSuffix) != 0)
        return 0;
    const char* p = name.data() + prefix.size();
    const char* end = name.data() + name.size() - suffix;
    long pid = 0;
    auto [afterPid, ec] = std::from_chars(p, end, pid);
    if (ec != std::errc() || afterPid == p || afterPid == end || *afterPid != '.' || pid <= 0 || pid > INT_MAX)
        return 0;
    unsigned long serialNo = 0;
    auto [afterSerial, ec2] = std::from_chars(afterPid + 1, end, serialNo);
    if (ec2 != std::errc() || afterSerial != end) return 0;
    return pid_t(pid);
}

// Removes the temporaries of target that writers which are no longer running left behind.
// Those of a running process may be a rewrite in progress and stay.
void RemoveStaleTemps(const std::string& target) {
    const auto [folder, prefix] = TempPrefix(target);
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return;
    const pid_t self = getpid();
    std::vector<std::string> stale;
    while (const dirent* e = readdir(d)) {
        const pid_t writer = TempWriterOf(e->d_name, prefix);
        if (writer > 0 && writer != self && kill(writer, 0) != 0 && errno == ESRCH) stale.emplace_back(e->d_name);
    }
    closedir(d);
    for (const std::string& name : stale) unlink((folder + name).c_str());
}

void SyncFolderOf(const std::string& target) {
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // best effort: the rename itself has already succeeded
    close(fd);
}

}  // namespace

bool WriteFileAtomic(const char* path, const std::function<bool(std::FILE*)>& writer) {
    if (!path || !*path) {
        errno = ENOENT;
        return false;
    }
    std::string target = RewriteTarget(path);
    std::string tempPath;
    int fd = CreateTempBeside(target, tempPath);
    if (fd < 0) return false;

    struct stat old;
    if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);

    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        int saved = errno;
        close(fd);
        unlink(tempPath.c_str());
        errno = saved;
        return false;
    }
    auto fail = [&](bool closed) {
        int saved = errno;
        if (!closed) std::fclose(f);
        unlink(tempPath.c_str());
        errno = saved;
        return false;
    };
    bool wrote;
    try {
        wrote = writer(f);
    } catch (...) {
        fail(false);
        throw;
    }
    if (!wrote) return fail(false);
    if (std::fflush(f) != 0 || std::ferror(f)) {
        if (errno == 0) errno = EIO;
        return fail(false);
    }
    if (fsync(fileno(f)) != 0) return fail(false);
    if (std::fclose(f) != 0) return fail(true);
    if (rename(tempPath.c_str(), target.c_str()) != 0) return fail(true);
    SyncFolderOf(target);
    RemoveStaleTemps(target);
    return true;
}

bool WriteFileAtomic(const char* path, std::string_view contents) {
    return WriteFileAtomic(path, [contents](std::FILE* f) {
        return contents.empty() || std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
    });
}

// ---- Frame-numbered file names ----

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int DigitStart(const char* t, int n) {
    int i = n;
    while (i > 0 && IsDigit(t[i - 1])) --i;
    return i;
}
}  // namespace

int StrBuf::TrailingDigitsStart() const { return DigitStart(CStr(), Length()); }

bool StrBuf::StepFrameNumber(int delta) {
    const char* t = CStr();
    int n = Length();
    int dot = FindLast('.');
    int stemEnd = dot >= 0 ? dot : n;
    int digits = DigitStart(t, stemEnd);
    int width = stemEnd - digits;
    // Exact 64-bit arithmetic: a number that does not fit, before or after the step, is left
    // alone rather than wrapped. Leading zeros cost nothing.
    long long value = 0;
    if (width > 0 && std::from_chars(t + digits, t + stemEnd, value).ec != std::errc()) return false;
    if (delta > 0 && value > LLONG_MAX - delta) return false;
    long long next = value + delta;
    if (next < 0) return false;
    StrBuf prefix(t, digits);
    StrBuf extension(t + stemEnd, n - stemEnd);
    Format("%s%0*lld%s", prefix.CStr(), width > 1 ? width : 1, next, extension.CStr());
    return true;
}

std::pair<StrBuf, StrBuf> SplitTrailingDigits(const StrBuf& text) {
    int start = text.TrailingDigitsStart();
    return {StrBuf(text.CStr(), start), StrBuf(text.CStr() + start, text.Length() - start)};
}

StrBuf FrameDigitsOf(const StrBuf& path) {
    StrBuf name;
    path.SplitPath(nullptr, nullptr, &name, nullptr);
    return SplitTrailingDigits(name).second;
}

// ---- Files ----

int64_t SystemTimeAsFileTime() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

namespace {
// A read-only descriptor of a file that is not a folder, with its status; -1 otherwise.
int OpenRegular(const char* path, struct stat& st) {
    if (!path) return -1;
    // Non-blocking, so that a named pipe does not wait for a writer; regular files ignore it.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

bool FileExists(const char* path) {
    struct stat st;
    int fd = OpenRegular(path, st);
    if (fd < 0) return false;
    close(fd);
    return true;
}

int64_t FileLength(const char* path) {
    struct stat st;
    int fd = OpenRegular(path, st);
    if (fd < 0) return 0;
    close(fd);
    return int64_t(st.st_size);
}

bool FileWriteTime(const char* path, int64_t& fileTime) {
    fileTime = 0;
    struct stat st;
    int fd = OpenRegular(path, st);
    if (fd < 0) return false;
    close(fd);
    fileTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return true;
}

std::optional<std::string> ReadWholeFile(const char* path) {
    struct stat st;
    int fd = OpenRegular(path, st);
    if (fd < 0) return std::nullopt;
    // Only a regular file has a size to read; the size is a 32-bit signed position, so 2 GiB
    // and more cannot be read.
    if (!S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > INT32_MAX) {
        close(fd);
        return std::nullopt;
    }
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return std::nullopt;
    }
    std::optional<std::string> result;
    std::string bytes(size_t(st.st_size), '\0');
    if (bytes.empty() || std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size()) result = std::move(bytes);
    std::fclose(f);
    return result;
}

bool MakeDirs(const fs::path& path) {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (st.type() != fs::file_type::not_found) {
        if (ec) throw fs::filesystem_error("status", path, ec);
        if (!fs::is_directory(st)) throw std::runtime_error("Path exists but is not a directory: " + path.string());
        return true;
    }
    ec.clear();
    fs::create_directories(path, ec);
    if (ec) throw fs::filesystem_error("create_directories", path, ec);
    return true;
}

bool TryMakeDirs(const char* path) {
    try {
        return MakeDirs(path ? path : "");
    } catch (const std::exception&) {
        return false;
    }
}

StrBuf ReplaceExtension(const StrBuf& path, const char* extension) {
    // Paths are UTF-8 here already, so the result needs no conversion.
    const char* t = path.CStr();
    int n = path.Length();
    int root = (n >= 2 && t[1] == ':' && ((t[0] | 0x20) >= 'a' && (t[0] | 0x20) <= 'z')) ? 2 : 0;
    int elem = n;
    while (elem > root && t[elem - 1] != '/' && t[elem - 1] != '\\') --elem;
    int elemLen = n - elem;
    int cut = n;
    bool dotOrDotDot = (elemLen == 1 && t[elem] == '.') || (elemLen == 2 && t[elem] == '.' && t[elem + 1] == '.');
    if (!dotOrDotDot) {
        for (int i = n - 1; i > elem; --i)
            if (t[i] == '.') {
                cut = i;
                break;
            }
    }
    StrBuf out(t, cut);
    if (extension && *extension) {
        if (*extension != '.') out.AppendChar('.');
        out.AppendC(extension);
    }
    return out;
}

// ---- Text ----

bool IsPlainAscii(const char* text) {
    for (const char* p = text; p && *p; ++p)
        if (static_cast<unsigned char>(*p) & 0x80) return false;
    return true;
}

bool IsPlainAscii(const char* text, int& n) {
    if (n < 0) {
        n = text ? int(std::strlen(text)) : 0;
    }
    for (int i = 0; i < n; ++i)
        if (static_cast<unsigned char>(text[i]) & 0x80) return false;
    return true;
}

char* ToUtf8(const char* text, int codePage) {
    if (!text) text = "";
    if (IsPlainAscii(text)) return strdup(text);
    std::optional<std::string> utf8 = CodePageToUtf8(codePage, text);
    return strdup(utf8 ? utf8->c_str() : "");
}

void StrCopyBounded(char* destination, const char* source, size_t size) {
    size_t n = std::strlen(source);
    if (n > size - 1) n = size - 1;
    std::memcpy(destination, source, n);
    destination[n] = '\0';
}

std::vector<StrBuf> SplitCommandLine(const char* text) {
    std::vector<StrBuf> words;
    if (!text) return words;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const char* p = text;
    for (;;) {
        while (blank(*p)) ++p;
        if (!*p) break;
        const char* start;
        const char* end;
        if (*p == '"') {
            start = ++p;
            while (*p && *p != '"') ++p;
            end = p;
            if (*p) ++p;
        } else {
            start = p;
            while (*p && !blank(*p)) ++p;
            end = p;
        }
        words.emplace_back(start, int(end - start));
    }
    return words;
}

void SwapRB32(void* pixels, size_t pixelCount) {
    auto* p = static_cast<unsigned char*>(pixels);
    for (size_t i = 0; i < pixelCount; ++i, p += 4) std::swap(p[0], p[2]);
}

// ---- Windows and threads ----

namespace {

// The dialog item of the id (the window itself for an id of 0 or less); null when missing.
Window* DialogTextTarget(void* window, int itemId) {
    auto* w = static_cast<Window*>(window);
    return itemId > 0 ? GetDlgItem(w, itemId) : w;
}

}  // namespace

void DlgGetText(void* window, int itemId, StrBuf& out) {
    Window* w = DialogTextTarget(window, itemId);
    if (w && !w->IsDestroyed())
        out.AssignC(w->Text().c_str());
    else
        out.Clear();
}

void DlgSetText(void* window, int itemId, const char* text) {
    if (Window* w = DialogTextTarget(window, itemId); w && !w->IsDestroyed()) w->SetText(text);
}

void WindowClassName(void*, StrBuf& out) { out.Clear(); }

bool SetThreadName(std::thread::native_handle_type thread, const wchar_t* name) {
    if (!thread || !name) return false;
    StrBuf utf8;
    for (const wchar_t* p = name; *p; ++p) utf8.AppendCodePoint(int(*p));
    if (pthread_equal(thread, pthread_self())) return SetCurrentThreadName(utf8.CStr());
    // Another thread: the kernel keeps 15 bytes, so cut there on a character boundary.
    int n = utf8.Length();
    if (n > 15) {
        n = 15;
        while (n > 0 && (static_cast<unsigned char>(utf8.CStr()[n]) & 0xC0) == 0x80) --n;
        utf8.SetLength(n);
    }
    return pthread_setname_np(thread, utf8.CStr()) == 0;
}
