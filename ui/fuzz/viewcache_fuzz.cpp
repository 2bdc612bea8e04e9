// The interface's part of the fuzz harness (tools/fuzz): the first byte of an input picks the
// reader and the rest is its data: 0 an old window-state string, 1 window-state scratch texts
// (one a line) read back into a scene, 2 BMP data for a display picture, 3 old room texts (one
// a line) read into the scene's rooms.
#include <cstdio>
#include <string>
#include <vector>

#include "image/bmpimage.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "ui/rooms.h"
#include "ui/windowstate.h"

namespace {

struct Setting {
    QuaI scene;
    Setting() {
        // The four standard sources, empty, as a scene without presets has them.
        WFPresetStore* store = CreateEmptyPresetStore();
        store->SuppressUndo();
        for (const char* name : {"Built-in", "Facility", "User", "Scene"}) {
            auto* source = new WFPreset();
            source->SetName(name);
            store->Root()->AddChild(source);
        }
        store->ResumeUndo();
        // A room list for the old room texts.
        store->Lock();
        store->FindOrAddNamed(store->CurrentComplete(3), "Rooms", "Rooms");
        store->Accept("Rooms");
        CreateGlobalPrefs(0);
        Prefs::SetDefaults();
        scene.SuspendUndo();
        for (int t = 0; t < tables::kCount; ++t) scene.NewNodeTab(t);
        scene.ResumeUndo();
        int shot = 0;
        scene.CreateShot(shot);
    }
};

std::vector<unsigned char> ReadAll(const char* path) {
    std::vector<unsigned char> data;
    if (FILE* file = std::fopen(path, "rb")) {
        int c;
        while ((c = std::fgetc(file)) != EOF) data.push_back(static_cast<unsigned char>(c));
        std::fclose(file);
    }
    return data;
}

}  // namespace

void FuzzInputFile(const char* path) {
    static Setting setting;
    const std::vector<unsigned char> data = ReadAll(path);
    if (data.empty()) return;
    const std::string text(data.begin() + 1, data.end());
    switch (data[0] % 4) {
    case 0: ConvertOldString(text.c_str()); break;
    case 1: {
        ConvertOldString("40231 4 2");
        WindowStateHandle h;
        h.Bind("fuzz", 40231);
        size_t start = 0;
        for (int n = 0; start <= text.size(); ++n) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            h.SetString(("scratch" + std::to_string(n)).c_str(), line.c_str());
            if (end == std::string::npos) break;
            start = end + 1;
        }
        h.LoadScratch(setting.scene);
        break;
    }
    case 3: {
        Scene& sc = setting.scene;
        sc.NewNodeTab(tables::kSceneRecord, sceneattr::kOldRoomTexts);
        size_t start = 0;
        for (int n = 0; start <= text.size() && n < 64; ++n) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            (void)ParseOldRoomText(line.c_str());
            sc.SetS(line.c_str(), tables::kSceneRecord, sceneattr::kOldRoomTexts, n);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        RoomMgr(setting.scene).LoadRoomsFromOldScene();
        break;
    }
    default: {
        const uint8_t* bmp = data.data() + 1;
        const size_t size = data.size() - 1;
        DibBitmap picture;
        picture.LoadPrimary(bmp, size);
        picture.LoadSecondary(bmp, size);
        if (const uint8_t* pixels = BmpDataPixels(bmp, size))
            (void)(pixels[0] + BmpDataWidth(bmp, size) + BmpDataHeight(bmp, size) + BmpDataBitCount(bmp, size));
        const HDC dc = CreateCompatibleDC(HDC{});
        TintBitmap(picture.GetBitmap(dc, true), 0x808080);
        DeleteDC(dc);
        break;
    }
    }
    RemoveAllEntries();
    // Undo history would grow over a long run.
    GetPresetStore().Reset();
}
