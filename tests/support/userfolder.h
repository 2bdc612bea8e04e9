#pragma once
// A fixture with a fresh user (and log) folder named by QUARVELIN_USER_FOLDER, the folders
// set up and the process-wide log started there; everything is put back afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "settings/folders.h"
#include "settings/log.h"
#include "tests/support/tempfolder.h"

class UserFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::optional<TempFolder> folder;
    std::filesystem::path dir;
    std::optional<std::string> savedEnv;
};
