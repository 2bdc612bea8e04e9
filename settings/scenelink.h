#pragma once
// What the settings keep in, or ask of, the current scene, which lives in the scene library
// above them: the scene layer publishes its link when a scene becomes current. Until then
// there is no current scene, and every question here answers so.

#include "base/strbuf.h"

struct SceneLink {
    // True while a current scene exists.
    bool (*present)();
    // True while the assistant acts on the current scene.
    bool (*assistantActing)();
    // The current scene's record (table 0) has more than `field` fields.
    bool (*recordHolds)(int field);
    // Text field `field` of the scene record.
    void (*getRecordString)(StrBuf& out, int field);
    // Sets text field `field` of the scene record, undoably: inside the scene's open change
    // when it has one, else as its own change named `changeName`.
    void (*setRecordString)(const char* text, int field, const char* changeName);
};

// The published link, or null while no scene layer has published one.
const SceneLink* GetSceneLink();
void SetSceneLink(const SceneLink* link);
