#pragma once
// The application's project files: load, recovery, save, versions, remapping and the splash
// layout. The application's host is the owner; without one every question takes its quiet path.

class QuaI;

// Flags: bit 0 leaves the window layout alone, bit 1 is quiet. 1 when the application now
// holds a scene (the file's, a recovery copy's or a new one), 0 when it does not.
int LoadProject(QuaI& app, const char* path, int flags);
inline int ProjectLoad(QuaI& app, const char* path, int flags) { return LoadProject(app, path, flags); }
void RecoverSceneFile(QuaI& app, const char* path);
// Modes 0 and 1 ordinary, 2 keeps the changed flag, 3 also no new version, 4 a plain write.
// 1 when the file was written.
int SaveProject(QuaI& app, int mode);
// SaveProject under another path, the scene's own path kept.
int SaveProjectCopy(QuaI& app, const char* path, int mode);
// 1 to go on (unchanged, saved or declined), 0 to stop.
int AskSaveChanges(QuaI& app);
// Moves the scene's path to the next version name; the save limits the versions once that
// version is written.
void StartNewFileVersion(QuaI& app);
void LimitFileVersions(QuaI& app);
int RemapSceneFiles(QuaI& app);
void CreateSplashLayout(QuaI& app);
