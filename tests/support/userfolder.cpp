/*
 * Points the environment at a temporary folder before the folders and log are set up; tear-down
 * stops the log before that folder is deleted.
 */
#include "tests/support/userfolder.h"

#include <stdlib.h>

#include "settings/analytics.h"

void UserFolderTest::SetUp() {
    dir = folder.emplace().Path();
    if (const char* old = getenv("QUARVELIN_USER_FOLDER")) savedEnv = old;
    setenv("QUARVELIN_USER_FOLDER", dir.c_str(), 1);
    SetupFolders();
    StartLog();
}

void UserFolderTest::TearDown() {
    Analytics::Shutdown();
    StopLog();
    if (savedEnv)
        setenv("QUARVELIN_USER_FOLDER", savedEnv->c_str(), 1);
    else
        unsetenv("QUARVELIN_USER_FOLDER");
    folder.reset();
}
