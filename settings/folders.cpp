#include "settings/folders.h"

#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fileutil.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMakerName = "Halvorn";
constexpr const char* kProductName = "Quarvelin";
constexpr const char* kUserFolderName = "Quarvelin 2027";
constexpr const char* kLutsFolderName = "LUTs";

struct Folders {
    // Each step of SetupFolders publishes its values, so a failure keeps what came before.
    bool programSet = false;
    bool userSet = false;
    std::string programPath;
    std::string programFolder;
    std::string userFolder;
    std::string logFolder;
    std::mutex documentsMutex;
    fs::path documents;
};

// Never destroyed: late users during process exit still find their texts.
Folders& State() {
    static Folders* folders = new Folders;
    return *folders;
}

std::string EnvValue(const char* name) {
    const char* v = getenv(name);
    return v ? std::string(v) : std::string();
}

std::string HomeFolder() {
    std::string home = EnvValue("HOME");
    if (!home.empty()) return home;
    passwd pw;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return std::string();
}

// The binary that holds this code: the plug-in module in a host, the program itself otherwise.
std::string OwnBinaryPath() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&SetupFolders), &info) && info.dli_fname && std::strchr(info.dli_fname, '/')) {
        char resolved[PATH_MAX];
        if (realpath(info.dli_fname, resolved)) return resolved;
    }
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

bool IsFolder(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

// A folder of this user's own in the system's temporary folder, made private, for when there
// is no home to hold the user folder. One planted by someone else is not used.
fs::path PrivateTempFolder() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        const std::string named = EnvValue("TMPDIR");
        throw std::runtime_error("Cannot use the temporary folder " + (named.empty() ? "/tmp" : named) + ": " +
                                 ec.message());
    }
    const fs::path folder = temp / (std::string(kMakerName) + "-" + std::to_string(getuid()));
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("Cannot create the folder " + folder.string() + ": " + std::strerror(errno));
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        throw std::runtime_error("Cannot use the folder " + folder.string() +
                                 ": it is not a folder of this user's own");
    return folder;
}

// The XDG data home, made when missing as the XDG rules ask; relative values are ignored.
// Under $HOME only a home that exists holds it: a missing or broken home is never created,
// the temporary folder stands in.
fs::path LocalDataFolder() {
    std::string xdg = EnvValue("XDG_DATA_HOME");
    if (!xdg.empty() && xdg[0] == '/') return xdg;
    const std::string home = HomeFolder();
    if (IsFolder(home)) return fs::path(home) / ".local" / "share";
    return PrivateTempFolder();
}

// MakeDirs with the folder and the reason in the user's words.
void MakeFolder(const fs::path& folder) {
    try {
        MakeDirs(folder);
    } catch (const fs::filesystem_error& e) {
        throw std::runtime_error("Cannot create the folder " + folder.string() + ": " + e.code().message());
    }
}

bool NothingThere(const fs::path& p) {
    std::error_code ec;
    return !fs::exists(fs::symlink_status(p, ec));
}

std::atomic<int64_t> lastStamp{0};
std::atomic<FileTimeClock> stampClock{nullptr};

}  // namespace

void SetupFolders() {
    Folders& f = State();
    f.programPath = OwnBinaryPath();
    size_t slash = f.programPath.rfind('/');
    f.programFolder = slash == std::string::npos ? std::string() : f.programPath.substr(0, slash + 1);
    f.programSet = true;

    std::string fromEnv = EnvValue("QUARVELIN_USER_FOLDER");
    fs::path user;
    if (!fromEnv.empty()) {
        user = fromEnv;
    } else {
        user = LocalDataFolder() / kMakerName / kUserFolderName;
    }
    if (NothingThere(user)) MakeFolder(user);
    f.userFolder = user.string();
    f.logFolder = f.userFolder;
    f.userSet = true;
    MakeFolder(user / kLutsFolderName);
}

const char* ProgramPath() { return State().programSet ? State().programPath.c_str() : nullptr; }
const char* ProgramFolder() { return State().programSet ? State().programFolder.c_str() : nullptr; }
const char* UserFolder() { return State().userSet ? State().userFolder.c_str() : nullptr; }
const char* LogFolder() { return State().userSet ? State().logFolder.c_str() : nullptr; }

fs::path UserFolderPath() { return State().userSet ? fs::path(State().userFolder) : fs::path(); }

fs::path LutsFolderPath() { return UserFolderPath() / kLutsFolderName; }

fs::path DocumentsFolderPath() {
    Folders& f = State();
    std::lock_guard<std::mutex> hold(f.documentsMutex);
    if (f.documents.empty()) {
        fs::path docs = EnvValue("XDG_DOCUMENTS_DIR");
        if (docs.empty()) {
            std::string home = HomeFolder();
            if (!home.empty()) docs = fs::path(home) / "Documents";
        }
        if (!docs.empty()) f.documents = docs / kMakerName / kProductName;
    }
    return f.documents;
}

const char* MakerName() { return kMakerName; }
const char* ProductName() { return kProductName; }
fs::path MakerNamePath() { return kMakerName; }
fs::path ProductNamePath() { return kProductName; }

int64_t UniqueTimeStamp() {
    FileTimeClock clock = stampClock.load(std::memory_order_acquire);
    int64_t now = clock ? clock() : SystemTimeAsFileTime();
    int64_t last = lastStamp.load(std::memory_order_relaxed);
    int64_t next;
    do {
        next = now > last ? now : last + 1;
    } while (!lastStamp.compare_exchange_weak(last, next, std::memory_order_relaxed));
    return next;
}

void SetUniqueTimeStampClock(FileTimeClock clock) { stampClock.store(clock, std::memory_order_release); }

double ProgramVersionNumber() { return 2026.12; }
