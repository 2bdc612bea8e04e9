#pragma once
// The undo unit that brackets a change of the shot table: undo and redo rebuild the shot
// caches once the table is restored.

#include "base/undo.h"

class QuaScene;

class UndoReloadShots final : public IUndo {
public:
    // side 0 rebuilds on undo, any other side on redo.
    UndoReloadShots(QuaScene* scene, int side) : scene(scene), side(side) {}
    void Undo() override;
    void Redo() override;
    void GetName(StrBuf& name) const override;
    int64_t MemSize() const override { return 24; }

    QuaScene* scene;
    int side;
};
