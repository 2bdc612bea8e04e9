#pragma once
// A fresh folder of its own under the system's temporary folder for one scope: made with a
// unique name when constructed, removed with everything in it when destroyed.

#include <filesystem>
#include <string>

class TempFolder {
public:
    // The folder's name starts with the prefix; throws std::system_error when it cannot be made.
    explicit TempFolder(const std::string& prefix = "quarvelin");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // A path inside the folder; nothing is made there.
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};
