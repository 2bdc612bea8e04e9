/*
 * Holds the preprocessor's checklines in one static list, with an undo unit that swaps whole
 * copies of it, and a source that picks which lines a caller sees. The source decides once, in its
 * constructor: if it builds a warp, every query reads the static list, otherwise every query goes
 * to the scene object. The list is read live, while the warp stays fixed to the frame current at
 * construction, so a frame change needs a new source.
 */
#include "panels/prepchecklines.h"

#include "panels/prepui.h"
#include "scene/quai.h"
#include "scene/thing.h"
#include "shot/prep/prepwarp.h"
#include "shot/sources/frameprepsettings.h"
#include "shot/sources/shotframes.h"

// Four doubles take 32 bytes and the type 4, padded to 40; MemSize counts in this unit.
static_assert(sizeof(PrepCheckline) == 40, "a checkline record is 40 bytes");

PrepChecklineList& PrepChecklines() {
    static PrepChecklineList list;
    return list;
}

// ---- PrepCheckUndo

PrepCheckUndo::PrepCheckUndo() : before(PrepChecklines()) { after.drawState[0] = kNotTaken; }

void PrepCheckUndo::Undo() {
    PrepChecklineList& current = PrepChecklines();
    // The unit is made before the edit, so the edited state can first be captured here. Later
    // undos keep that copy.
    if (after.drawState[0] == kNotTaken) after = current;
    current = before;
}

void PrepCheckUndo::Redo() {
    if (after.drawState[0] != kNotTaken) PrepChecklines() = after;
}

int64_t PrepCheckUndo::MemSize() const {
    return (int64_t(before.lines.Count()) + after.lines.Count()) * int64_t(sizeof(PrepCheckline)) + 56;
}

// ---- PrepChecklineSource

PrepChecklineSource::PrepChecklineSource(QuaI& application, int obj) : app(&application), object(obj) {
    PrepUI* prep = app->currentPrep;
    const int shot = app->GetShot(object);
    // Leaving without a warp is what makes the other methods fall back to the object's own
    // checklines.
    if (!prep || prep->Shot() != shot) return;
    const int frame = app->currentFrame;
    FramePrepSettings settings(*app, shot, frame, FramePrepSettings::kFull);
    warp = std::make_unique<PrepWarp>();
    warp->Setup(settings, FramePrepSettings::FieldOf(frame, app->GetInterlaceMode(shot)), GetReaderWidth(*app, shot),
                GetReaderHeight(*app, shot), 0);
}

PrepChecklineSource::~PrepChecklineSource() = default;

int PrepChecklineSource::Count() const {
    return warp ? PrepChecklines().lines.Count() : app->GetChecklineCount(object);
}

int PrepChecklineSource::Point(int line, int end, double* out) const {
    if (!warp) {
        app->GetChecklineEnd(object, line, end != 0 ? 1 : 0, out);
        return 1;
    }
    const PrepChecklineList& list = PrepChecklines();
    if (line < 0 || line >= list.lines.Count()) {
        out[0] = out[1] = 0.0;
        return 0;
    }
    const PrepCheckline& record = *list.lines.At(line);
    return warp->MapPoint(PrepWarp::kView | PrepWarp::kLens | PrepWarp::kPadding, end != 0 ? record.b : record.a, out);
}

int PrepChecklineSource::Type(int line) const {
    if (!warp) return app->GetChecklineType(object, line);
    const PrepChecklineList& list = PrepChecklines();
    return line >= 0 && line < list.lines.Count() ? list.lines.At(line)->type : 0;
}

void PrepChecklineSource::Selection(int& line, int& end) const {
    line = end = -1;
    if (warp) {
        const int code = PrepChecklines().selection;
        if (code < 0) return;
        line = code / 4;
        end = code % 4 - 1;
        return;
    }
    std::unique_ptr<Thing> current(app->MakeCurrentThing(0));
    if (!current || current->Kind() != kThingCheckline) return;
    int owner = -1;
    // A checkline selected on another object counts as no selection, so both outputs stay -1.
    if (*current->OwnerObject(owner) != object) return;
    line = current->LightIndex();
    end = current->SubIndex();
}
