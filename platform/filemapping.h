#pragma once
// Files held under an exclusive lock and mapped whole into memory, the lock probes that stand
// in for opens and deletes that another holder's exclusive open refuses, and the listing of a
// folder's files by name pattern. The locks are whole-file open-file-description locks taken
// without waiting, so they also exclude a second open in this process.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The steps of mapping a file: the locked open, sizing (or checking the size of) the file,
// and the mapping itself.
enum class FileMappingStep { kNone, kOpen, kSize, kMap };

// A file open for reading and writing under the lock, mapped whole, read-write and shared.
// Unmapped, unlocked and closed when the last holder lets go.
class MappedFile {
public:
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // A new file of size bytes, its space reserved; a file already there is left alone and the open fails
    // (EEXIST). A file this call made is removed again when a later step fails.
    static std::shared_ptr<MappedFile> Create(const char* path, int64_t size, FileMappingStep& failedStep, int& error);
    // An existing file, mapped over its first size bytes; a file shorter than that fails the
    // size step.
    static std::shared_ptr<MappedFile> OpenExisting(const char* path, int64_t size, FileMappingStep& failedStep,
                                                    int& error);
    // An existing file opened for reading without the lock, mapped whole and read-only; an
    // empty file fails the map step.
    static std::shared_ptr<MappedFile> OpenReadOnly(const char* path, FileMappingStep& failedStep, int& error);

    uint8_t* Data() const { return data_; }
    int64_t Size() const { return size_; }

private:
    MappedFile() = default;
    static std::shared_ptr<MappedFile> Map(const char* path, int64_t size, bool create, FileMappingStep& failedStep,
                                           int& error);

    int fd_ = -1;
    uint8_t* data_ = nullptr;
    int64_t size_ = 0;
};

// The bytes of storage the file system holds for the file (a sparse file's holes not
// counted); -1 when it cannot be read.
int64_t FileStorageBytes(const char* path);
// True when the file opens for reading and no holder has it locked.
bool CanOpenUnlocked(const char* path);
// Deletes the file unless a holder has it locked; true when this call deleted it.
bool DeleteUnlessLocked(const char* path);

// Makes every later mapping fail at that step with that error (kNone: no forced failure).
void ForceFileMappingFailureForTesting(FileMappingStep step, int error);

struct FoundFile {
    std::string name;  // without the folder
    int64_t size;
    int64_t writeSeconds;  // last-write time since the Unix epoch
    int64_t writeNanoseconds;
};

// The regular files of folder whose names match pattern (fnmatch, case-sensitive), sorted by
// name; empty when the folder cannot be read.
std::vector<FoundFile> FindFiles(const char* folder, const char* pattern);
