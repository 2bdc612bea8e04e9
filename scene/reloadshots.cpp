/*
 * Rebuilds the shot caches through the scene's shot seams, either directly or from an undo unit.
 */
#include "scene/reloadshots.h"

#include "scene/quascene.h"
#include "scene/shotseams.h"

void UndoReloadShots::Undo() {
    if (side == 0) scene->RebuildShotCaches();
}

void UndoReloadShots::Redo() {
    if (side != 0) scene->RebuildShotCaches();
}

void UndoReloadShots::GetName(StrBuf& name) const { name.AssignC("Reload Shots"); }

// Add side 0 before the table edits and another side after them, so each rebuild finds the table
// restored.
void ShotAccess::AddReloadShotsUndo(int side) { GetScene()->AddUndo(new UndoReloadShots(GetScene(), side)); }

void ShotAccess::RebuildShotCaches() { GetShotSeams(*GetScene()).RebuildShotCaches(*GetScene()); }

void ShotAccess::ClearShotCaches() { shotCaches.clear(); }

void ShotAccess::RecreateShotCache(int s) { GetShotSeams(*GetScene()).RecreateShotCache(*GetScene(), s); }
