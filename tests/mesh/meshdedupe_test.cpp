// Mesh de-duplication before a save, driven as the save drives it: inside a change that is
// cancelled afterwards, so only the meshes' de-duplication records outlive the save.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mesh/meshlists.h"
#include "mesh/qbmfile.h"
#include "platform/uihost.h"
#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"
#include "tests/support/tempfolder.h"

namespace {

namespace fs = std::filesystem;
using meshtest::Tri;

struct DeDupeTest : meshtest::MeshSceneTest {
    void SetUp() override {
        MeshSceneTest::SetUp();
        SetMode(-1);
        GetPrefs().SetDouble(0, 313);
        GetPrefs().SetInt(4, 314);
    }
    void SetMode(int mode) {
        scene.SuspendUndo();
        scene.SetI(mode, tables::kSceneRecord, sceneattr::kMeshDeDupeMode);
        scene.ResumeUndo();
    }
    int Rock() {
        const int m = NewMesh("Big Rock.v2#1", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {Tri(0, 1, 2)});
        SetId(m, 0x1a2b);
        return m;
    }
    void SetId(int m, int64_t id) {
        scene.SuspendUndo();
        scene.SetL(id, tables::kMeshes, m, meshattr::kId);
        scene.ResumeUndo();
    }
    // A save's de-duplication: the result, with its changes undone as the save undoes them
    // (earlier changes stay).
    int Save() {
        const int before = scene.pending.Count();
        const int holding = scene.holding;
        scene.Begin();
        const int n = DeDupeMeshesForSave(scene);
        while (scene.pending.Count() > before) {
            IUndo* unit = scene.pending.TakeLast();
            unit->Undo();
            delete unit;
        }
        scene.holding = holding;
        return n;
    }
    int State(int m) {
        StrBuf f;
        return meshes.GetDeDupe(m, f);
    }
    std::string File(int m) {
        StrBuf f;
        meshes.GetDeDupe(m, f);
        return f.CStr();
    }
    fs::path Area() {
        StrBuf area;
        GetPrefs().GetFolderPreset(area, PREF_FOLDERS, 10);
        return fs::path(area.CStr());
    }
    TempFolder folder{"dedupe"};
};

TEST_F(DeDupeTest, SizedModesNameTheFileAfterSceneMeshAndId) {
    struct {
        int mode;
        bool scenePath;
        bool inArea;
        const char* name;
    } cases[] = {
        {4, true, false, "Big_Rock_v21_1a2b.qbm"},          {5, true, false, "shot_v003_Big_Rock_v21_1a2b.qbm"},
        {6, true, true, "Big_Rock_v21_1a2b.qbm"},           {7, true, true, "shot_v003_Big_Rock_v21_1a2b.qbm"},
        {5, false, true, "untitled_Big_Rock_v21_1a2b.qbm"}, {4, false, true, "Big_Rock_v21_1a2b.qbm"},
    };
    for (const auto& c : cases) {
        const int m = Rock();
        SetMode(c.mode);
        scene.fileName.AssignC(c.scenePath ? (folder / "shot_v003.qvs").c_str() : "");
        ASSERT_EQ(Save(), 1) << c.mode;
        const fs::path want = (c.inArea ? Area() : folder.Path()) / c.name;
        EXPECT_EQ(File(m), want.string()) << c.mode;
        EXPECT_EQ(State(m), 1);
        EXPECT_EQ(fs::file_size(want), 152u);
        // The cancelled change gave the geometry and the attributes back; the scratch keeps
        // what the file holds.
        EXPECT_EQ(meshes.VertexCount(m), 3);
        EXPECT_EQ(meshes.GetDeDupeState(m), 0);
        fs::remove(want);
        meshes.Delete(m);
    }
}

TEST_F(DeDupeTest, OnlyMeshesOfTheMinimumSizeGoOut) {
    GetPrefs().SetDouble(2, 313);
    SetMode(4);
    scene.fileName.AssignC((folder / "big.qvs").c_str());
    // 64 + 24 V + 16: 87,377 vertices make 2,097,128 bytes, 87,378 exactly 2,097,152.
    const int small = NewMesh("small", {}, {Tri(0, 1, 2)});
    const int large = NewMesh("large", {}, {Tri(0, 1, 2)});
    for (auto [m, n] : {std::pair{small, 87377}, std::pair{large, 87378}}) {
        std::vector<Vec3> v(size_t(n), Vec3{1, 2, 3});
        scene.SuspendUndo();
        const double zero[3] = {0, 0, 0};
        meshlists::Replace(scene, m, meshattr::kVertices, DT_VEC, zero, 24, v.data(), n);
        scene.ResumeUndo();
    }
    QbmHeader h;
    EXPECT_EQ(QbmFile::MakeHeader(scene, small, h), 2097128);
    EXPECT_EQ(QbmFile::MakeHeader(scene, large, h), 2097152);
    EXPECT_EQ(Save(), 1);
    EXPECT_EQ(File(small), "");
    EXPECT_EQ(fs::path(File(large)).parent_path(), folder.Path());
    EXPECT_EQ(fs::file_size(File(large)), 2097152u);
}

TEST_F(DeDupeTest, ASecondSaveReusesTheFileEvenUnderANewSceneName) {
    const int m = Rock();
    SetMode(5);
    scene.fileName.AssignC((folder / "shot_v003.qvs").c_str());
    ASSERT_EQ(Save(), 1);
    const std::string first = File(m);
    const auto written = fs::last_write_time(first);
    scene.fileName.AssignC((folder / "shot_v004.qvs").c_str());
    ASSERT_EQ(Save(), 1);
    EXPECT_EQ(File(m), first);
    EXPECT_EQ(fs::last_write_time(first), written);
    EXPECT_FALSE(fs::exists(folder / "shot_v004_Big_Rock_v21_1a2b.qbm"));

    // An edited mesh no longer matches: the new name is written.
    scene.SuspendUndo();
    meshes.SetVertex(m, 0, {0, 0, 1});
    scene.ResumeUndo();
    ASSERT_EQ(Save(), 1);
    EXPECT_EQ(File(m), (folder / "shot_v004_Big_Rock_v21_1a2b.qbm").string());
}

// A normal list shorter than the mesh, an empty texture-coordinate list and a colour list
// longer than it: the file keeps one entry per vertex, the short list padded with its own
// default element, and the reload gives back what the scene held.
TEST_F(DeDupeTest, ListsOfAnotherLengthThanTheVerticesRoundTrip) {
    constexpr int V = 3000;
    std::vector<Vec3> v;
    for (int i = 0; i < V; ++i) v.push_back({double(i), 1, 2});
    const int m = NewMesh("odd", v, {Tri(0, 1, 2)});
    SetMode(5);
    scene.fileName.AssignC((folder / "shot_v001.qvs").c_str());
    const Vec3 up{0, 0, 1}, tilted{0, 0.6, 0.8};
    const double uv0[2] = {0, 0};
    std::vector<int32_t> colors;
    for (int i = 0; i < V + 3; ++i) colors.push_back(100 + i);
    const int32_t black = 0;
    scene.SuspendUndo();
    meshlists::Replace(scene, m, meshattr::kNormals, DT_VEC, &up, 24, &tilted, 1);
    meshlists::Replace(scene, m, meshattr::kTexCoords, DT_PNT, uv0, 16, nullptr, 0);
    meshlists::Replace(scene, m, meshattr::kVertexColors, DT_INT, &black, 4, colors.data(), V + 3);
    scene.ResumeUndo();

    ASSERT_EQ(Save(), 1);
    const std::string file = File(m);
    EXPECT_EQ(fs::file_size(file), uint64_t(64 + 24 * V + 16 + 24 * V + 4 * V));
    // The unchanged mesh matches its file: a save under a new name writes nothing.
    scene.fileName.AssignC((folder / "shot_v002.qvs").c_str());
    ASSERT_EQ(Save(), 1);
    EXPECT_EQ(File(m), file);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator{}), 1);

    meshes.SetDeDupeFile(m, file.c_str());
    meshes.SetDeDupeState(m, 1);
    meshes.ClearGeometry(m);
    ASSERT_EQ(ReloadDeDupedMeshes(scene), 0);
    ASSERT_EQ(meshes.VertexCount(m), V);
    EXPECT_FALSE(meshes.HasTexCoords(m));
    ASSERT_EQ(scene.Count(tables::kMeshes, m, meshattr::kNormals), V);
    ASSERT_EQ(meshes.VertexColorCount(m), V);
    for (int i = 0; i < V; ++i) {
        const Vec3 n = meshes.GetNormal(m, i), want = i == 0 ? tilted : up;
        ASSERT_TRUE(n.x == want.x && n.y == want.y && n.z == want.z) << i;
        ASSERT_EQ(meshes.GetVertexColor(m, i), 100 + i) << i;
    }
}

TEST_F(DeDupeTest, AFailedWriteKeepsTheMeshInTheScene) {
    const int m = Rock();
    SetMode(4);
    scene.fileName.AssignC((folder / "no" / "such" / "scene.qvs").c_str());
    EXPECT_EQ(Save(), 0);
    EXPECT_EQ(State(m), 0);
    EXPECT_EQ(meshes.VertexCount(m), 3);
}

TEST_F(DeDupeTest, AskModeAsksOnlyForALargeMeshAndOnlyAnAttachedHost) {
    const char* text =
        "Change mesh de-duplication mode to 'Scene, Versioned'(YES)? Or leave it at 'Never'(NO)?\r"
        "There are several other modes available via the preferences.\r"
        "Read 'Mesh De-Duplication' in the manual for details.";
    GetPrefs().SetInt(-1, 314);
    scene.fileName.AssignC((folder / "shot.qvs").c_str());
    const int m = Rock();

    // Below the threshold: no question, every mesh stays.
    GetPrefs().SetDouble(1, 313);
    auto host = std::make_shared<UIHost>();
    scene.owner = host;
    EXPECT_EQ(Save(), 0);
    EXPECT_TRUE(host->BoxCalls().empty());
    GetPrefs().SetDouble(0, 313);

    // Nobody to answer: this save keeps the meshes, the preference stays Ask.
    scene.owner.reset();
    EXPECT_EQ(Save(), 0);
    EXPECT_EQ(GetPrefs().GetInt(314), -1);
    EXPECT_EQ(State(m), 0);

    // Cancel abandons the save and changes nothing.
    scene.owner = host;
    host->ScriptAnswers({IDCANCEL, IDYES});
    EXPECT_EQ(Save(), -1);
    ASSERT_EQ(host->BoxCalls().size(), 1u);
    EXPECT_EQ(host->BoxCalls()[0].text, text);
    EXPECT_EQ(host->BoxCalls()[0].caption, "Quarvelin File Save");
    EXPECT_EQ(host->BoxCalls()[0].flags & MB_TYPEMASK, MB_YESNOCANCEL);
    EXPECT_EQ(GetPrefs().GetInt(314), -1);

    // Yes: the preference becomes "Scene, Versioned" and this save runs with it.
    EXPECT_EQ(Save(), 1);
    EXPECT_EQ(GetPrefs().GetInt(314), 5);
    EXPECT_EQ(File(m), (folder / "shot_Big_Rock_v21_1a2b.qbm").string());
}

TEST_F(DeDupeTest, ImportModesKeepEveryMeshsGeometry) {
    const fs::path import = folder / "rock.obj";
    { std::ofstream(import) << "v 0 0 0\n"; }
    const int a = Rock();
    const int b = NewMesh("copy", {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}, {5, 5, 6}}, {Tri(0, 1, 2), Tri(0, 2, 3)});
    SetId(b, 0xbeef);
    const int none = NewMesh("plain", {{0, 0, 0}}, {});
    for (int m : {a, b}) meshes.SetImportInfo(m, import.c_str(), "stamp");

    // Imports: nothing leaves the scene, since nothing could bring it back.
    SetMode(1);
    EXPECT_EQ(Save(), 0);
    for (int m : {a, b, none}) EXPECT_EQ(State(m), 0);

    // Beside the import file; the second mesh of the same file gets a name of its own.
    SetMode(2);
    EXPECT_EQ(Save(), 2);
    EXPECT_EQ(File(a), (folder / "rock.qbm").string());
    EXPECT_EQ(File(b), (folder / "copy_beef.qbm").string());
    EXPECT_EQ(File(none), "");
    // A load reads each mesh back from its own file.
    for (int m : {a, b}) {
        meshes.SetDeDupeFile(m, File(m).c_str());
        meshes.SetDeDupeState(m, 1);
        meshes.ClearGeometry(m);
    }
    EXPECT_EQ(ReloadDeDupedMeshes(scene), 0);
    EXPECT_EQ(meshes.VertexCount(a), 3);
    EXPECT_EQ(meshes.VertexCount(b), 4);
    EXPECT_EQ(meshes.GetVertex(b, 3).z, 6.0);

    // In the mesh area.
    SetMode(3);
    EXPECT_EQ(Save(), 2);
    EXPECT_EQ(File(a), (Area() / "rock.qbm").string());
    EXPECT_EQ(File(b), (Area() / "copy_beef.qbm").string());
}

}  // namespace
