/*
 * Maps files into memory through RAII objects that own the descriptor and the mapping, and probes
 * or deletes files according to their locks. Create and OpenExisting share one path through Map:
 * open, take the write lock without waiting, settle the size, then map; OpenReadOnly goes through
 * the same steps without a lock. A failure at any step reports that step with an errno value and
 * returns null. Two atomics let tests force a failure at a chosen step. The folder listing at the
 * end is independent of the mappings.
 */
#include "platform/filemapping.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int> forcedStep{int(FileMappingStep::kNone)};
std::atomic<int> forcedError{0};

// Sets error only when it returns true. Callers ask just before the real work of a step, so a
// forced failure still runs the cleanup of the steps before it.
bool Forced(FileMappingStep step, int& error) {
    if (forcedStep.load() != int(step)) return false;
    error = forcedError.load();
    return true;
}

struct flock WholeFile(short type) {
    // Zeroed because open-file-description locks require l_pid to be 0; otherwise fcntl refuses
    // the request.
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however the file grows
    return lock;
}

// On failure errno still holds the reason from fcntl, which Map reports as its error.
bool TryLock(int fd, short type) {
    struct flock lock = WholeFile(type);
    int result;
    do {
        result = fcntl(fd, F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

int OpenForReading(const char* path) {
    if (!path || !*path) return -1;
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

MappedFile::~MappedFile() {
    // size_ must be the length that was mapped; Map and OpenReadOnly set it together with data_.
    if (data_) munmap(data_, size_t(size_));
    if (fd_ >= 0) close(fd_);  // closing the description drops its lock
}

std::shared_ptr<MappedFile> MappedFile::Create(const char* path, int64_t size, FileMappingStep& failedStep,
                                               int& error) {
    return Map(path, size, true, failedStep, error);
}

std::shared_ptr<MappedFile> MappedFile::OpenExisting(const char* path, int64_t size, FileMappingStep& failedStep,
                                                     int& error) {
    return Map(path, size, false, failedStep, error);
}

std::shared_ptr<MappedFile> MappedFile::Map(const char* path, int64_t size, bool create, FileMappingStep& failedStep,
                                            int& error) {
    failedStep = FileMappingStep::kNone;
    error = 0;
    std::shared_ptr<MappedFile> file(new MappedFile());
    bool made = false;
    // The code parameter copies errno on entry, before the close and unlink below can change it.
    auto fail = [&](FileMappingStep step, int code) {
        failedStep = step;
        error = code;
        file.reset();  // unmaps and closes before a file this call made is removed
        if (made) unlink(path);
        return nullptr;
    };

    if (!path || !*path) return fail(FileMappingStep::kOpen, ENOENT);
    if (int forced; Forced(FileMappingStep::kOpen, forced)) return fail(FileMappingStep::kOpen, forced);
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    do {
        file->fd_ = open(path, flags, 0666);
    } while (file->fd_ < 0 && errno == EINTR);
    if (file->fd_ < 0) return fail(FileMappingStep::kOpen, errno);
    // Set only after O_EXCL has succeeded, so a Create that fails because the path already exists
    // never unlinks that file.
    made = create;
    if (!TryLock(file->fd_, F_WRLCK)) {
        const int code = errno;
        made = false;  // a new file someone else locked at once is theirs now
        return fail(FileMappingStep::kOpen, code);
    }

    // Tested after the open, so Create with size 0 makes the file, removes it again and reports
    // kSize with EINVAL.
    if (size <= 0) return fail(FileMappingStep::kSize, EINVAL);
    if (int forced; Forced(FileMappingStep::kSize, forced)) return fail(FileMappingStep::kSize, forced);
    if (create) {
        // Reserved, not sparse: a write through the mapping to a page the file system cannot
        // back would kill the process.
        if (const int code = posix_fallocate(file->fd_, 0, off_t(size)); code != 0)
            return fail(FileMappingStep::kSize, code);
    } else {
        struct stat st;
        if (fstat(file->fd_, &st) != 0) return fail(FileMappingStep::kSize, errno);
        // A longer file is accepted: with size 4096, a 10000-byte file maps its first 4096 bytes
        // and a 4095-byte file fails.
        if (int64_t(st.st_size) < size) return fail(FileMappingStep::kSize, EINVAL);
    }

    if (int forced; Forced(FileMappingStep::kMap, forced)) return fail(FileMappingStep::kMap, forced);
    void* data = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, file->fd_, 0);
    // MAP_FAILED is not null, so it must be caught before data_ is set, or the destructor would
    // try to unmap it.
    if (data == MAP_FAILED) return fail(FileMappingStep::kMap, errno);
    file->data_ = static_cast<uint8_t*>(data);
    file->size_ = size;
    return file;
}

std::shared_ptr<MappedFile> MappedFile::OpenReadOnly(const char* path, FileMappingStep& failedStep, int& error) {
    failedStep = FileMappingStep::kNone;
    error = 0;
    std::shared_ptr<MappedFile> file(new MappedFile());
    // Nothing was created here, so there is nothing to unlink; the descriptor closes when the
    // local pointer goes out of scope.
    auto fail = [&](FileMappingStep step, int code) {
        failedStep = step;
        error = code;
        return nullptr;
    };

    if (int forced; Forced(FileMappingStep::kOpen, forced)) return fail(FileMappingStep::kOpen, forced);
    file->fd_ = OpenForReading(path);
    // For a null or empty path OpenForReading returns -1 without setting errno, so ENOENT is
    // supplied here.
    if (file->fd_ < 0) return fail(FileMappingStep::kOpen, path && *path ? errno : ENOENT);

    if (int forced; Forced(FileMappingStep::kSize, forced)) return fail(FileMappingStep::kSize, forced);
    struct stat st;
    if (fstat(file->fd_, &st) != 0) return fail(FileMappingStep::kSize, errno);
    // A directory also opens with O_RDONLY, so the type has to be tested separately.
    if (!S_ISREG(st.st_mode)) return fail(FileMappingStep::kSize, EINVAL);

    if (int forced; Forced(FileMappingStep::kMap, forced)) return fail(FileMappingStep::kMap, forced);
    if (st.st_size <= 0) return fail(FileMappingStep::kMap, EINVAL);
    // Private: a later change to the file by another program does not reach pages already read.
    void* data = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, file->fd_, 0);
    if (data == MAP_FAILED) return fail(FileMappingStep::kMap, errno);
    // Data() returns a non-const pointer here too, but these pages are read-only and a write
    // through it faults.
    file->data_ = static_cast<uint8_t*>(data);
    file->size_ = int64_t(st.st_size);
    return file;
}

int64_t FileStorageBytes(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return -1;
    return int64_t(st.st_blocks) * 512;  // st_blocks counts 512-byte units whatever the block size
}

// False also covers a file that is absent or unreadable. The probe's own lock goes with the close.
bool CanOpenUnlocked(const char* path) {
    const int fd = OpenForReading(path);
    if (fd < 0) return false;
    // A read lock is the kind a read-only descriptor may take. It conflicts with a MappedFile's
    // write lock but not with other probes.
    const bool free = TryLock(fd, F_RDLCK);
    close(fd);
    return free;
}

bool DeleteUnlessLocked(const char* path) {
    const int fd = OpenForReading(path);
    if (fd < 0) return false;
    bool deleted = false;
    // The read lock is held across the unlink, so no one can take the write lock on the probed
    // file between the test and the removal.
    if (TryLock(fd, F_RDLCK)) deleted = unlink(path) == 0;
    close(fd);
    return deleted;
}

void ForceFileMappingFailureForTesting(FileMappingStep step, int error) {
    // The error is stored first, so a thread that sees the new step does not read the error from
    // before this call.
    forcedError.store(error);
    forcedStep.store(int(step));
}

std::vector<FoundFile> FindFiles(const char* folder, const char* pattern) {
    std::vector<FoundFile> found;
    const std::string base = folder && *folder ? folder : ".";
    DIR* dir = opendir(base.c_str());
    if (!dir) return found;
    const std::string prefix = base.back() == '/' ? base : base + "/";
    while (const dirent* entry = readdir(dir)) {
        if (fnmatch(pattern ? pattern : "*", entry->d_name, 0) != 0) continue;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is listed with its target's
        // size and time. Directories, including the . and .. entries that * matches, and entries
        // whose stat fails are skipped.
        if (stat((prefix + entry->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        found.push_back({entry->d_name, int64_t(st.st_size), int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)});
    }
    closedir(dir);
    // readdir gives no useful order. The comparison is by byte, so B.txt comes before a.txt.
    std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
    return found;
}
