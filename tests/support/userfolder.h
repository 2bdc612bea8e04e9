#pragma once
// A fixture with a fresh user (and log) folder named by QUARVELIN_USER_FOLDER, the folders
// set up and the process-wide log started there; everything is put back afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "settings/analytics.h"
#include "settings/folders.h"
#include "settings/log.h"

class UserFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (std::filesystem::temp_directory_path() / "quarvelin-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        if (const char* old = getenv("QUARVELIN_USER_FOLDER")) savedEnv = old;
        setenv("QUARVELIN_USER_FOLDER", dir.c_str(), 1);
        SetupFolders();
        StartLog();
    }
    void TearDown() override {
        Analytics::Shutdown();
        StopLog();
        if (savedEnv)
            setenv("QUARVELIN_USER_FOLDER", savedEnv->c_str(), 1);
        else
            unsetenv("QUARVELIN_USER_FOLDER");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::filesystem::path dir;
    std::optional<std::string> savedEnv;
};
