// Saving the application's project: new file versions and their limit, the ".bac" backup,
// application state stamped into the scene only for the write, three write attempts, and the
// question about unsaved changes.
#include "scenefile/projectfiles.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/fileutil.h"
#include "platform/uihost.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/projecthooks.h"
#include "settings/log.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWriteAttempts = 3;
constexpr int kRetryWaitMs = 200;

int PrefIntOr(int id, int fallback) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetInt(id) : fallback;
}

bool NonEmptyFile(const char* path) { return FileLength(path) > 0; }

// Keeps the file under its name + ".bac" without moving it: a hard link (else a copy) made
// under a temporary name and renamed into place, so a failed save still finds the file at its
// path. A link is followed: the file it names is the one the save replaces, and the one kept.
void KeepBackup(const char* path) {
    const fs::path source(RewriteTarget(path));
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return;
    fs::path backup(source);
    backup += ".bac";
    fs::path temporary(backup);
    temporary += ".baktmp";
    fs::remove(temporary, ec);
    fs::create_hard_link(source, temporary, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(source, temporary, fs::copy_options::none, ec);
    }
    if (!ec) fs::rename(temporary, backup, ec);
    // A rename onto another name of the same file (the backup of a save that never replaced
    // the file) succeeds without moving anything.
    fs::remove(temporary, ec);
}

// Changes made after this point reach the file but neither memory nor the undo history. Units
// pending from before (a load's upgrades, an open transaction) are left as they are.
class TransientChanges {
public:
    explicit TransientChanges(QuaI& app) : app_(app), before_(app.pending.Count()), holding_(app.holding) {
        app_.Begin();
    }
    void Revert() {
        if (before_ == 0 && holding_ == 0) {
            app_.Cancel();
            return;
        }
        while (app_.pending.Count() > before_) {
            IUndo* unit = app_.pending.TakeLast();
            unit->Undo();
            delete unit;
        }
        app_.RaiseRevision();
        app_.holding = holding_;
    }

private:
    QuaI& app_;
    int before_;
    int holding_;
};

// k in base 26 with "A" for 0, least significant letter first.
std::string Letters(int k) {
    std::string s;
    do {
        s += char('A' + k % 26);
        k /= 26;
    } while (k > 0);
    return s;
}

}  // namespace

int SaveProject(QuaI& app, int mode) {
    ProjectHooks& hooks = HooksOf(app);
    const bool versioned = mode != 3 && mode != 4 && PrefIntOr(86, 0) != 0;
    if (versioned && hooks.Seconds() - app.versionStarted >= double(PrefIntOr(252, 0)) * 60.0) StartNewFileVersion(app);
    if (app.fileName.Length() > 0 && PrefIntOr(251, 0) != 0 && app.batchMode == 0 && mode != 4)
        KeepBackup(app.fileName.CStr());

    TransientChanges stamps(app);
    app.StampTime(0);
    if (mode != 4) {
        app.SetS(app.layoutName.CStr(), tables::kSceneRecord, 42);
        hooks.StoreCurrentRoom(app);
        app.SetI(app.controlPanel, tables::kSceneRecord, 75);
        app.SetI(app.playFirst, tables::kSceneRecord, 66);
        app.SetI(app.playLast, tables::kSceneRecord, 67);
        app.SetI(app.currentFrame, tables::kSceneRecord, 98);
        app.SetL(SceneAccess::WorkstationId(), tables::kSceneRecord, 100);
        app.SetS(app.fileName.CStr(), tables::kSceneRecord, 106);
        hooks.SaveAllWindowState(app);
        if (hooks.DeDupeMeshesForSave(app) < 0) {
            stamps.Revert();
            return 0;
        }
    }
    if (WFPresetStore* store = PresetStore()) {
        StrBuf error;
        store->SaveSource(3, error);
    }

    std::string error;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        if (attempt > 0) hooks.SleepMs(kRetryWaitMs);
        auto written = hooks.WriteScene(app, app.fileName.CStr());
        if (written) {
            stamps.Revert();
            if (mode < 2) app.ClearModified();
            // Only once the new version is on disk may an old one go; a version whose first
            // save failed is limited by the save that writes it.
            if (versioned) LimitFileVersions(app);
            return 1;
        }
        error = written.error();
    }
    stamps.Revert();
    if (Loggia* log = GetLoggiaUnchecked()) log->Error(error.c_str());
    if (app.batchMode == 0 && app.quietMode == 0)
        if (UIHost* host = app.Host())
            host->MessageBox(("Failed to save project file.\n\n" + error).c_str(), "Quarvelin", 48);
    return 0;
}

int SaveProjectCopy(QuaI& app, const char* path, int mode) {
    StrBuf own(app.fileName);
    app.fileName.AssignC(path);
    const int result = SaveProject(app, mode);
    app.fileName.MoveAssign(own);
    return result;
}

int AskSaveChanges(QuaI& app) {
    if (!app.IsModified()) return 1;
    int answer;
    if (PrefIntOr(246, 2) == 1 && PrefIntOr(83, 1) >= 1 && app.fileName.Length() > 0) {
        answer = IDYES;
    } else {
        constexpr unsigned flags = MB_YESNOCANCEL | MB_ICONQUESTION;
        UIHost* host = app.Host();
        answer =
            host ? host->MessageBox("Scene changed, save file?", "Quarvelin", flags) : UIHost::DefaultAnswer(flags);
    }
    switch (answer) {
    case IDYES: return SaveProject(app, 0) ? 1 : 0;
    case IDNO: app.ClearModified(); return 1;
    case IDCANCEL: return 0;
    default: return 1;
    }
}

void StartNewFileVersion(QuaI& app) {
    StrBuf& fileName = app.fileName;
    if (fileName.Length() == 0) return;
    if (PresetStore()) MruDropSceneFile(fileName.CStr());
    StrBuf candidate(fileName);
    candidate.StepFrameNumber(1);
    if (NonEmptyFile(candidate.CStr())) {
        StrBuf drive, folder, stem, ext;
        fileName.SplitPath(&drive, &folder, &stem, &ext);
        for (int k = 0;; ++k) {
            StrBuf name(stem);
            name.AppendC("_");
            name.AppendC(Letters(k).c_str());
            name.AppendC("1");
            candidate.MakePath(&drive, &folder, &name, &ext);
            if (!NonEmptyFile(candidate.CStr())) break;
        }
    }
    fileName.MoveAssign(candidate);
    app.versionStarted = HooksOf(app).Seconds();
}

void LimitFileVersions(QuaI& app) {
    const StrBuf& fileName = app.fileName;
    const int limit = PrefIntOr(249, 10);
    if (PrefIntOr(248, 0) == 0 || fileName.Length() == 0 || limit <= 1) return;
    StrBuf drive, folder, stem, ext;
    fileName.SplitPath(&drive, &folder, &stem, &ext);
    const int split = stem.TrailingDigitsStart();
    StrBuf base(stem);
    base.SetAt(split, 0);
    const int width = stem.Length() - split;
    // A digit run too long for a 64-bit number names no version that could be walked down.
    if (width > 18) return;
    long long value = 0;
    for (int i = split; i < stem.Length(); ++i) value = value * 10 + (stem.At(i) - '0');

    bool padded = false;
    int found = 0;
    auto pathOf = [&](long long v, bool pad) {
        StrBuf name(base);
        if (pad)
            name.AppendFormat("%0*lld", width, v);
        else if (v > 0)
            name.AppendFormat("%lld", v);
        StrBuf path;
        path.MakePath(&drive, &folder, &name, &ext);
        return path;
    };
    for (long long v = value - 1; v >= 0; --v) {
        StrBuf path = pathOf(v, padded);
        if (!FileExists(path.CStr())) {
            StrBuf plain;
            plain.AppendFormat("%lld", v);
            if (padded || plain.Length() >= width) break;
            path = pathOf(v, true);
            if (!FileExists(path.CStr())) break;
            padded = true;
        }
        if (++found >= limit) {
            if (path.CompareNoCase(fileName) != 0) {
                std::error_code ec;
                fs::remove(fs::path(path.CStr()), ec);
            }
            break;
        }
    }
}
