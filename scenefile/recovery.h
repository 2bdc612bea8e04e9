#pragma once
// Recovery copies of scene files that fail their gzip check: the damaged file, less its
// last eight bytes (the gzip trailer, so nothing is left to check the data against), copied
// beside it under a free ".recovery" name. The damaged file is never changed.

#include <expected>
#include <filesystem>
#include <string>

// The recovery file's path, or an error text.
std::expected<std::filesystem::path, std::string> MakeRecoveryCopy(const std::filesystem::path& source);

// stem + ".recovery.qvs" in the directory, else stem + ".recovery" + i + ".qvs" for i from 1
// to 1000: the first that does not exist. Throws std::runtime_error "Unable to find available
// recovery file name" when all 1001 exist, std::filesystem::filesystem_error when a test fails.
std::filesystem::path FindRecoveryFileName(const std::filesystem::path& source, const std::filesystem::path& directory);

// Copies all but the source's last 8 bytes to the target (created or emptied) in reads of at
// most 65,536 bytes; nothing, or an error text. Never throws.
std::expected<void, std::string> CopyForRecovery(const std::filesystem::path& source,
                                                 const std::filesystem::path& target);
