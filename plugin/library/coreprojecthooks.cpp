/*
 * Hands each project hook to a free function, or for the two room calls to the room manager of the
 * given application. The two stereo calls also convert between the interface's plain array of six
 * doubles and the solver's rig type, element by element in the same order. The class adds no data
 * of its own, so one instance can serve every application object.
 */
#include "plugin/library/coreprojecthooks.h"

#include "mesh/meshgeom.h"
#include "mesh/qbmfile.h"
#include "mesh/vtxcache.h"
#include "scene/quai.h"
#include "scenefile/projecthooks.h"
#include "solver/stereorig.h"
#include "ui/rooms.h"
#include "ui/windowstate.h"

namespace QuarvelinLib {

namespace {

class CoreProjectHooks : public ProjectHooks {
public:
    bool StereoRigFromPoses(QuaI& app, int primaryCamera, int frame, double params[6]) override;
    Xform34 StereoRigToRelPose(int rigMode, const double params[6]) override;
    // The leading :: picks the free function; without it the name would find this member, which
    // would call itself without end.
    int DeDupeMeshesForSave(QuaI& app) override { return ::DeDupeMeshesForSave(app); }
    void ReloadDeDupedMeshes(QuaI& app) override { ::ReloadDeDupedMeshes(app); }
    void DropMeshGeom(QuaI& app, int mesh) override { ::DropMeshGeom(app, mesh); }
    void PurgeVtxCaches(QuaI& app) override { PurgeVtxCacheFiles(app); }
    void CloseAllFloatingWindows(QuaI& app) override { ::CloseAllFloatingWindows(app); }
    void SaveAllWindowState(QuaI&) override { ::SaveAllWindowState(); }
    // The old window states become entries again; no window reopens.
    void RestoreFloatingWindows(QuaI& app) override { LoadOldViewCache(app); }
    void ApplyViewCacheOnLoad(QuaI& app) override { ::ApplyViewCacheOnLoad(app, false); }
    void StoreCurrentRoom(QuaI& app) override { RoomMgr(app).StoreCurrentRoom(); }
    void LoadRoomsFromOldScene(QuaI& app) override { RoomMgr(app).LoadRoomsFromOldScene(); }
};

}  // namespace

bool CoreProjectHooks::StereoRigFromPoses(QuaI& app, int primaryCamera, int frame, double params[6]) {
    StereoRigParams rig;
    const bool ok = ::StereoRigFromPoses(app, primaryCamera, frame, rig);
    for (int i = 0; i < 6; ++i) params[i] = rig[i];
    return ok;
}

Xform34 CoreProjectHooks::StereoRigToRelPose(int rigMode, const double params[6]) {
    StereoRigParams rig;
    for (int i = 0; i < 6; ++i) rig[i] = params[i];
    Xform34 x;
    ::StereoRigToRelPose(rigMode, rig, x);
    return x;
}

// The static is built on the first call and lasts until process exit, so pointers to it stay good
// for an application's whole life.
ProjectHooks& TheCoreProjectHooks() {
    static CoreProjectHooks hooks;
    return hooks;
}

}  // namespace QuarvelinLib
