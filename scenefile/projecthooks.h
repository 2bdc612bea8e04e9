#pragma once
// What project load, save and the project tools need of subsystems that have not landed
// (meshes, rooms, floating windows and window state, stereo-rig geometry, the text-entry
// dialog), together with the clock their waits and version stopwatch read and the writer the
// save goes through. The defaults are neutral: nothing to do, nothing refused, real time.

#include <expected>
#include <string>

#include "base/strbuf.h"
#include "base/xform34.h"

class QuaI;
class Scene;

class ProjectHooks {
public:
    virtual ~ProjectHooks() = default;

    // ---- Clock
    virtual void SleepMs(int ms);
    // Seconds on a steady clock.
    virtual double Seconds();
    // The wait before a scene file that did not open is tried again.
    virtual int ReadRetryMs() { return 750; }

    // ---- The upgrades of a loaded scene (those of scenefile/postloadupgrades.h)
    virtual int UpgradeLoadedScene(QuaI& app, double version);
    virtual int UpgradeUVCoordinates(QuaI& app);

    // ---- The scene file writer
    virtual std::expected<void, std::string> WriteScene(Scene& scene, const char* path);

    // ---- Meshes
    // Writes large meshes to their own files before a save; negative cancels the save.
    virtual int DeDupeMeshesForSave(QuaI&) { return 0; }
    // Reads mesh files again after a load and rebuilds the others' derived data.
    virtual void ReloadDeDupedMeshes(QuaI&) {}
    virtual void DropMeshGeom(QuaI&, int mesh) { (void)mesh; }
    // Closes the opened vertex-cache files that no mesh names.
    virtual void PurgeVtxCaches(QuaI&) {}

    // ---- Windows, rooms and window state
    virtual void CloseAllFloatingWindows(QuaI&) {}
    virtual void RestoreFloatingWindows(QuaI&) {}
    virtual void LoadRoomsFromOldScene(QuaI&) {}
    // Writes the current room into the scene record (attribute 70).
    virtual void StoreCurrentRoom(QuaI&) {}
    virtual void SaveAllWindowState(QuaI&) {}
    // After a load, keeps, replaces or drops the scene's window states.
    virtual void ApplyViewCacheOnLoad(QuaI&) {}

    // ---- Stereo-rig geometry
    // The six rig parameters of the pair whose primary camera is given, from the cameras'
    // poses at the frame; false when they cannot be derived.
    virtual bool StereoRigFromPoses(QuaI&, int primaryCamera, int frame, double params[6]);
    // The second camera's pose relative to the first.
    virtual Xform34 StereoRigToRelPose(int rigMode, const double params[6]);

    // ---- Dialogs
    // The one-line text entry: 1 OK (text holds what was typed), 2 Cancel. There is no
    // screen, so the neutral answer is Cancel.
    virtual int TextEntryDialog(void* ownerWindow, StrBuf& text) {
        (void)ownerWindow, (void)text;
        return 2;
    }
};

// The application's hooks, or the neutral ones.
ProjectHooks& HooksOf(QuaI& app);
