#include "settings/folders.h"

#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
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

// The XDG data home; relative values are ignored as the XDG rules ask.
fs::path LocalDataFolder() {
    std::string xdg = EnvValue("XDG_DATA_HOME");
    if (!xdg.empty() && xdg[0] == '/') return xdg;
    std::string home = HomeFolder();
    if (home.empty()) return fs::temp_directory_path();  // never the file-system root
    return fs::path(home) / ".local" / "share";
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
    if (NothingThere(user)) MakeDirs(user);
    f.userFolder = user.string();
    f.logFolder = f.userFolder;
    f.userSet = true;
    MakeDirs(user / kLutsFolderName);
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
