#pragma once
// The upgrades a project load runs on a scene read from an older file: every record is
// brought to today's layout, old forms converted.

#include <cstdint>

class QuaI;
class QuaScene;
class Scene;

// Runs the upgrades of every record kind in their fixed order on the application's scene,
// read from a file of the given version (a value such as 2026.12); answers the number of
// changes made.
int UpgradeLoadedScene(QuaI& app, double version);

// Converts the shots' UV-coordinate values of a file older than 2023.01; answers 1 after an
// upgrade, 0 when no shot could be upgraded or the user chose to skip.
int UpgradeUVCoordinates(QuaI& app);

// Brings preparation set `row` (table 10) of the scene to today's layout as the load does for
// a file of the version code (round((version - 2000) x 100)); the number of changes.
int UpgradePresetRecord(QuaI& app, int row, int versionCode);

// Converts the old level, region and plain-value forms of a shot (table 1) or preparation set
// (table 10) row into keyed channels; the number of changes.
int UpgradePrepKeys(QuaScene& scene, int table, int row);

// The multipliers of every key of the keyed channel at (table, row, attribute): first value
// times a, second times b.
void ScaleKeyPairs(QuaScene& scene, int table, int row, int attribute, double a, double b);

// The version code of a scene version: round((version - 2000) x 100).
int SceneVersionCode(double version);
// The version stored in a scene record (attribute 13), 2004 when the record has fewer than 14
// attributes.
double StoredSceneVersion(const Scene& scene);

// What the upgrades ask of the subsystems that arrive later, one interface per contributor,
// held by the application object (AppSeams). The defaults answer as a scene without that
// subsystem.
class MeshUpgrade {
public:
    virtual ~MeshUpgrade() = default;
    // The mesh's texture defaults (bit 1 attributes 27-40, 42, 43; bit 2 47; bit 4 76).
    virtual void ResetTexture(QuaScene&, int /*mesh*/, int /*flags*/) {}
    // Rebuilds the per-object vertex weights of a mesh shared by objects.
    virtual void UpdateMeshObjectWeights(QuaScene&, int /*mesh*/, int /*flag*/) {}
};

class PhaseUpgrade {
public:
    virtual ~PhaseUpgrade() = default;
    // Every phase object upgrades itself (the phases' UpgradeAll); the number that changed.
    virtual int UpgradeAllPhases(QuaI&) { return 0; }
};

class PlanarUpgrade {
public:
    virtual ~PlanarUpgrade() = default;
    // The key frame of a planar tracker nearest the frame.
    virtual int PlanarReferenceKeyFrame(QuaScene&, int /*tracker*/, int /*frame*/) { return 0; }
};

class RoomUpgrade {
public:
    virtual ~RoomUpgrade() = default;
    // The rooms reloaded from the preferences; the current room index to store (-1 none).
    virtual int ReloadRooms(QuaI&) { return -1; }
    // The rooms replaced by the factory rooms ("Reload rooms from factory").
    virtual void ReloadFactoryRooms(QuaI&) {}
};

// The application's own contributor, or the default answers when it has none.
MeshUpgrade& MeshUpgradeOf(QuaI& app);
PhaseUpgrade& PhaseUpgradeOf(QuaI& app);
PlanarUpgrade& PlanarUpgradeOf(QuaI& app);
RoomUpgrade& RoomUpgradeOf(QuaI& app);
