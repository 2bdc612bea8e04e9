#pragma once
// Where the program's files live (program, user, log, LUTs and documents folders), the
// unique increasing time stamps that serve as ids, and the version and name constants.

#include <cstdint>
#include <filesystem>

// Fills the process-wide folders and creates the user and LUTs folders when missing. The
// user folder is $QUARVELIN_USER_FOLDER when set and not empty, else the XDG data home
// ($XDG_DATA_HOME; else $HOME/.local/share when the home folder exists; else a private
// "Halvorn-<uid>" folder in the temporary folder) + "/Halvorn/Quarvelin 2027".
// Throws std::runtime_error naming the folder and the reason when one cannot be made.
void SetupFolders();

// The process-wide values; null before SetupFolders. The program path is the file of the
// binary holding this code (the plug-in, not the host's executable); its folder ends in '/'.
const char* ProgramPath();
const char* ProgramFolder();
const char* UserFolder();
const char* LogFolder();

// The user folder; empty when there is none.
std::filesystem::path UserFolderPath();
// The user folder joined with "LUTs" (just "LUTs" without a user folder).
std::filesystem::path LutsFolderPath();
// $XDG_DOCUMENTS_DIR (or $HOME/Documents) + "/Halvorn/Quarvelin", kept once found; empty
// (and tried again next time) when neither is known. Not created.
std::filesystem::path DocumentsFolderPath();

const char* MakerName();    // "Halvorn"
const char* ProductName();  // "Quarvelin"
std::filesystem::path MakerNamePath();
std::filesystem::path ProductNamePath();

// The system time as a file time (100 ns since 1601), or the last value handed out plus 1
// when the clock has not passed it: strictly increasing across all threads, even when the
// clock is set back.
int64_t UniqueTimeStamp();
// Replaces the clock UniqueTimeStamp reads (null restores the system clock).
using FileTimeClock = int64_t (*)();
void SetUniqueTimeStampClock(FileTimeClock clock);

double ProgramVersionNumber();  // 2026.12
// The product's year name, its build number, and both as one text.
constexpr const char* kMarketingVersion = "2027";
constexpr int kBuildNumber = 6805;
constexpr const char* kFullVersion = "2026.12.6805";
