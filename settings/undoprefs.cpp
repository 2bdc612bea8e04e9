/*
 * Answers the undo framework's preference questions by asking the process-wide store afresh at
 * each call, so no value is cached here and a changed preference counts from the next read. While
 * no store exists, the integer getters answer with the built-in defaults and SetBranching does
 * nothing.
 */
#include "settings/undoprefs.h"

#include "settings/prefs.h"

namespace {

enum : int {
    kUndoLimit = 24,
    kUndoMinimum = 347,
    kUndoMemory = 348,
    kUndoOverage = 349,
    kUndoBranching = 386,
    kAskedBranching = 387,
    kBranchDescHead = 389,
    kBranchDescTail = 390,
};

int Read(int id, int fallback) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetInt(id) : fallback;
}

// A stored 0 or negative number gives the fallback, while 1 already stands. The branching and
// description values go through Read instead, which keeps a stored 0.
int ReadCount(int id, int fallback) {
    const int value = Read(id, fallback);
    return value >= 1 ? value : fallback;
}

const DefaultUndoPrefs kDefaults;

}  // namespace

int StoreUndoPrefs::UndoLimit() const { return ReadCount(kUndoLimit, kDefaults.undoLimit); }
int StoreUndoPrefs::UndoMinimum() const { return ReadCount(kUndoMinimum, kDefaults.undoMinimum); }
int StoreUndoPrefs::UndoMemory() const { return ReadCount(kUndoMemory, kDefaults.undoMemory); }
int StoreUndoPrefs::UndoOverage() const { return ReadCount(kUndoOverage, kDefaults.undoOverage); }
int StoreUndoPrefs::UndoBranching() const { return Read(kUndoBranching, kDefaults.undoBranching); }
int StoreUndoPrefs::BranchDescHead() const { return Read(kBranchDescHead, kDefaults.branchDescHead); }
int StoreUndoPrefs::BranchDescTail() const { return Read(kBranchDescTail, kDefaults.branchDescTail); }
int StoreUndoPrefs::AskedBranching() const { return Read(kAskedBranching, kDefaults.askedBranching); }
bool StoreUndoPrefs::StoreExists() const { return GetPrefsUnchecked() != nullptr; }
bool StoreUndoPrefs::InChange() const { return Prefs::IsChanging() != 0; }

void StoreUndoPrefs::SetBranching(int undoBranching, const char* changeName) {
    Prefs* prefs = GetPrefsUnchecked();
    if (!prefs) return;
    // The null test comes first, so no change is begun that EndChange could not close.
    Prefs::BeginChange();
    prefs->SetInt(undoBranching, kUndoBranching);
    prefs->SetInt(1, kAskedBranching);
    prefs->EndChange(changeName);
}

StoreUndoPrefs& TheStoreUndoPrefs() {
    static StoreUndoPrefs prefs;
    return prefs;
}
