#include "tests/support/tempfolder.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

TempFolder::TempFolder(const std::string& prefix) {
    std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(templ.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + templ);
    path_ = templ;
}

TempFolder::~TempFolder() {
    std::error_code ec;  // a destructor must not throw; a folder left behind is harmless
    std::filesystem::remove_all(path_, ec);
}
