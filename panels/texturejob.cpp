/*
 * Runs texture extraction as the work callback of the progress dialog, with the record's stop flag
 * and progress value shared between the dialog and ComputeTextures.
 */
#include "panels/texturejob.h"

#include <string>

#include "base/strbuf.h"
#include "mesh/meshaccess.h"
#include "reproject/texshot.h"
#include "scene/quai.h"
#include "ui/progressdialog.h"

namespace {

// The job body the progress dialog runs once: one undo step unless a change is already held.
void TextureJobProc(QuaI& app, int selected, ProgressRecord& r, Window& dialog) {
    app.backgroundJob = 1;
    // With a change already held, Begin, Accept and Cancel are all skipped, so partial results
    // stay for the holder to keep or revert.
    const bool held = app.holding != 0;
    if (!held) app.Begin();
    const int done = ComputeTextures(app, selected, &r.stop, &r.progress);
    if (!held) {
        if (done)
            app.Accept("Compute textures");
        else
            app.Cancel();
    }
    app.backgroundJob = 0;
    CloseProgressDialog(dialog, done != 0);
}

}  // namespace

// A negative selection means every mesh and skips the name lookup, which needs a real index.
int StartTextureJob(QuaI& app, Window* parent, int selected) {
    ProgressRecord record;
    record.owner = parent;
    if (selected < 0) {
        record.title = "Texture extract all in progress";
    } else {
        StrBuf name;
        MeshAccess(app).GetName(selected, name);
        record.title = std::string(name.CStr()) + ": Texture extraction in progress";
    }
    record.work = [&app, selected](ProgressRecord& r, Window& dialog) { TextureJobProc(app, selected, r, dialog); };
    return RunJobDialog(record);
}
