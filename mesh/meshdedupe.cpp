// Mesh de-duplication before a save: which meshes leave the scene file for binary mesh files,
// by the scene's (or the preferences') mode, and the per-mesh record of the last save.
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "base/fileutil.h"
#include "base/strbuf.h"
#include "mesh/meshaccess.h"
#include "mesh/meshscratchtags.h"
#include "mesh/qbmfile.h"
#include "platform/uihost.h"
#include "scene/nodetree/nodescratch.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"

namespace {

constexpr int kM = tables::kMeshes;
constexpr int kMinSizePref = 313;
constexpr int kModePref = 314;
constexpr int kMeshAreaFolderKind = 10;

enum class DeDupeMode : int {
    kAsk = -1,
    kNever = 0,
    kImports = 1,
    kImportsQbm = 2,
    kImportsLocalQbm = 3,
    kSceneSingle = 4,
    kSceneVersioned = 5,
    kAreaSingle = 6,
    kAreaVersioned = 7,
};

// The file and state the last save wrote for a mesh; not undoable, so the next save can reuse
// a file that save's cancelled change no longer names.
class DeDupeScratch final : public NodeScratch {
public:
    DeDupeScratch(int state, const char* file) : NodeScratch(meshscratch::kDeDupeTag, state) {
        if (file && *file) name = std::make_unique<std::string>(file);
    }
    NodeScratch* Clone() const override { return new DeDupeScratch(value, name ? name->c_str() : nullptr); }
    int64_t Size() const override { return int64_t(sizeof *this) + (name ? int64_t(name->size()) : 0); }

    std::unique_ptr<std::string> name;
};

// The mesh's name reduced to letters, digits and '_', blanks and dots turned into '_'.
std::string MeshPart(const StrBuf& name) {
    std::string out;
    for (const char* p = name.CStr(); *p; ++p) {
        const char c = *p;
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')
            out += c;
        else if (c == ' ' || c == '.')
            out += '_';
    }
    return out;
}

struct DeDupeRun {
    explicit DeDupeRun(QuaI& a) : app(a), meshes(a) {}
    QuaI& app;
    MeshAccess meshes;
    // Paths written or matched by meshes of this save: another mesh must not take them over.
    std::set<std::string> claimed;

    void Keep(int m) { meshes.SetDeDupe(m, "", 0); }
    void LeaveOut(int m, const StrBuf& file) {
        meshes.ClearGeometry(m);
        meshes.SetDeDupe(m, file.CStr(), 1);
        claimed.insert(file.CStr());
    }
    bool MatchesOrWrites(int m, const StrBuf& path) {
        return QbmFile::Matches(app, m, path.CStr()) || QbmFile::Write(app, m, path.CStr());
    }
    // "<mesh part>_<id>" (single) or "<scene base>_<mesh part>_<id>" (versioned).
    void FileName(int m, const char* sceneBase, StrBuf& out) {
        StrBuf name;
        meshes.GetName(m, name);
        const std::string part = MeshPart(name);
        const auto id = (unsigned long long)meshes.GetId(m);
        if (sceneBase)
            out.Format("%s_%s_%llx", sceneBase, part.c_str(), id);
        else
            out.Format("%s_%llx", part.c_str(), id);
    }

    int Imports(DeDupeMode mode, const StrBuf& area);
    int Sized(DeDupeMode mode, double threshold, const StrBuf& area);
};

bool HasImportFile(MeshAccess& meshes, int m, StrBuf& file) {
    StrBuf stamp;
    meshes.GetImportInfo(m, file, stamp);
    return file.Length() > 0 && FileLength(file.CStr()) > 0;
}

int DeDupeRun::Imports(DeDupeMode mode, const StrBuf& area) {
    int count = 0;
    for (int m = 0; m < meshes.Count(); ++m) {
        StrBuf import;
        if (!HasImportFile(meshes, m, import)) {
            Keep(m);
            continue;
        }
        StrBuf drive, folder, name, path;
        import.SplitPath(&drive, &folder, &name, nullptr);
        if (mode == DeDupeMode::kImportsQbm) {
            path.MakePathC(drive.CStr(), folder.CStr(), name.CStr(), "qbm");
        } else {
            drive.Clear();
            folder.AssignC(area.CStr());
            path.MakePathC(nullptr, folder.CStr(), name.CStr(), "qbm");
        }
        // Two meshes of one import file would share the name; the later one takes the
        // id-suffixed name in the same folder instead of overwriting the first one's file.
        if (claimed.count(path.CStr())) {
            StrBuf own;
            FileName(m, nullptr, own);
            path.MakePathC(drive.CStr(), folder.CStr(), own.CStr(), "qbm");
        }
        if (!claimed.count(path.CStr()) && MatchesOrWrites(m, path)) {
            LeaveOut(m, path);
            ++count;
        } else {
            Keep(m);
        }
    }
    return count;
}

int DeDupeRun::Sized(DeDupeMode mode, double threshold, const StrBuf& area) {
    const bool inArea = mode == DeDupeMode::kAreaSingle || mode == DeDupeMode::kAreaVersioned;
    const bool versioned = mode == DeDupeMode::kSceneVersioned || mode == DeDupeMode::kAreaVersioned;
    StrBuf drive, folder, base;
    if (app.fileName.Length() > 0) {
        app.fileName.SplitPath(&drive, &folder, &base, nullptr);
    } else {
        base.AssignC("untitled");
    }
    if (inArea || app.fileName.Length() == 0) {
        drive.Clear();
        folder.AssignC(area.CStr());
    }
    int count = 0;
    for (int m = 0; m < meshes.Count(); ++m) {
        QbmHeader h;
        const double size = double(QbmFile::MakeHeader(app, m, h));
        StrBuf file;
        const int state = meshes.GetDeDupe(m, file);
        if (size < threshold) {
            if (state != 0) Keep(m);
            continue;
        }
        if (state != 0 && file.Length() > 0 && QbmFile::Matches(app, m, file.CStr())) {
            LeaveOut(m, file);
            ++count;
            continue;
        }
        StrBuf name, path;
        FileName(m, versioned ? base.CStr() : nullptr, name);
        path.MakePathC(drive.CStr(), folder.CStr(), name.CStr(), "qbm");
        if (MatchesOrWrites(m, path)) {
            LeaveOut(m, path);
            ++count;
        } else if (state != 0) {
            Keep(m);
        }
    }
    return count;
}

// Nobody to answer (no host attached: a render node or the plug-in): this save keeps every
// mesh in the scene file and the preference is left as it is.
DeDupeMode Ask(QuaI& app, bool& answered) {
    answered = false;
    UIHost* host = app.Host();
    if (!host) return DeDupeMode::kNever;
    const int answer = host->MessageBox(
        "Change mesh de-duplication mode to 'Scene, Versioned'(YES)? Or leave it at 'Never'(NO)?\r"
        "There are several other modes available via the preferences.\r"
        "Read 'Mesh De-Duplication' in the manual for details.",
        "Quarvelin File Save", MB_YESNOCANCEL);
    if (answer == IDCANCEL) return DeDupeMode::kAsk;
    answered = true;
    return answer == IDYES ? DeDupeMode::kSceneVersioned : DeDupeMode::kNever;
}

}  // namespace

int MeshAccess::GetDeDupe(int m, StrBuf& file) const {
    if (auto* r = dynamic_cast<DeDupeScratch*>(sc.FindScratch(meshscratch::kDeDupeTag, kM, m))) {
        file.AssignC(r->name ? r->name->c_str() : "");
        return r->value;
    }
    GetDeDupeFile(m, file);
    return GetDeDupeState(m);
}

void MeshAccess::SetDeDupe(int m, const char* file, int state) {
    SetDeDupeState(m, state);
    SetDeDupeFile(m, file);
    if (NodeScratch* r = sc.FindScratch(meshscratch::kDeDupeTag, kM, m)) sc.RemoveMeshScratch(r, m, -1);
    sc.AttachScratch(new DeDupeScratch(state, file), kM, m);
}

int DeDupeMeshesForSave(QuaI& app) {
    Prefs* prefs = GetPrefsUnchecked();
    const double threshold = (prefs ? prefs->GetDouble(kMinSizePref) : 2.0) * 1048576.0;
    auto mode = DeDupeMode(app.GetI(tables::kSceneRecord, sceneattr::kMeshDeDupeMode));
    if (mode == DeDupeMode::kAsk) mode = DeDupeMode(prefs ? prefs->GetInt(kModePref) : -1);
    DeDupeRun run(app);
    if (mode == DeDupeMode::kAsk) {
        bool large = false;
        for (int m = 0; m < run.meshes.Count() && !large; ++m) {
            QbmHeader h;
            large = double(QbmFile::MakeHeader(app, m, h)) >= threshold;
        }
        if (!large) mode = DeDupeMode::kNever;
        if (large) {
            bool answered;
            mode = Ask(app, answered);
            if (mode == DeDupeMode::kAsk) return -1;
            if (answered && prefs) {
                Prefs::BeginChange();
                prefs->SetInt(int(mode), kModePref);
                prefs->EndChange("Set mesh dedupe mode");
            }
        }
    }
    StrBuf area;
    if (prefs) prefs->GetFolderPreset(area, PREF_FOLDERS, kMeshAreaFolderKind);
    switch (mode) {
    // Without importers, a mesh left out with no file of its own could only come back as a
    // box: "Imports" keeps the geometry in the scene, as "Never" does.
    case DeDupeMode::kNever:
    case DeDupeMode::kImports:
        for (int m = 0; m < run.meshes.Count(); ++m) run.Keep(m);
        return 0;
    case DeDupeMode::kImportsQbm:
    case DeDupeMode::kImportsLocalQbm: return run.Imports(mode, area);
    default: return run.Sized(mode, threshold, area);
    }
}
