#pragma once
// The image preprocessor of one shot: the open window's frame scrubbing and prepset menu, the
// run that brackets a session's changes in one dialog undo group, and the undo unit that keeps
// the shot's frame cache in line with undo and redo of preparation settings.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/undo.h"
#include "ui/timescrub.h"
#include "ui/widget.h"

class QuaI;
class Spinner;
class Window;

// The preview view: a widget that keeps the frame it shows.
class PrepPreview : public Widget {
public:
    using Widget::Widget;
    int frame = 0;
};

class PrepUI : public TimeScrub {
public:
    // Dialog items.
    static constexpr int kFrameSpinner = 1394;
    static constexpr int kPrepsetMenu = 1400;
    // Fixed entries of the prepset menu; the shot's prepsets follow from kFirstPrepset.
    static constexpr int kNoPrepset = 4;
    static constexpr int kFirstPrepset = 5;

    // The window of shot s with its controls and tooltips, the frame spinner on the current
    // frame within the shot's range, and the prepset menu filled.
    PrepUI(QuaI& app, int shot);
    ~PrepUI() override;
    PrepUI(const PrepUI&) = delete;
    PrepUI& operator=(const PrepUI&) = delete;

    // The frame spinner's value to the nearest integer.
    int GetFrame() override;
    // The frame spinner, the preview's frame and the scene's current frame.
    void SetFrame(int frame) override;
    // RefreshPrepsetMenu, then NotifyViews.
    void ScrubDone() override;

    // Redraws the preview and sends message 4013 to the secondary window.
    void NotifyViews();
    // The frame spinner's frame divided by the shot's field factor.
    int GetWorkingFrame();
    // Refills the prepset menu: the five fixed entries, then the names of the shot's prepsets
    // in table order; selects the last active one, else "No prepset". Then sends message 4013
    // to the refresh window and the secondary window.
    void RefreshPrepsetMenu();
    // Records an UndoValidateShot for the shot in the scene's pending units; after 1 also
    // validates (or flushes) at once.
    void RecordShotValidation(int after, int flush);

    QuaI& App() const { return *app; }
    int Shot() const { return shot; }
    Window& Dialog() const { return *dialog; }
    PrepPreview& Preview() const { return *preview; }
    Spinner* FrameSpinner() const;

    // Told to refresh when the prepset menu changes; both may be absent (the default).
    Window* refreshWindow = nullptr;
    Window* secondaryWindow = nullptr;

private:
    QuaI* app;
    int shot;
    std::unique_ptr<Window> dialog;
    std::unique_ptr<Window> previewWindow;
    PrepPreview* preview;
};

// Re-checks the shot's cached frames against its preparation settings (or, flushing, rebuilds
// its cache) when undone as the unit before a change (after 0, active) or redone as the unit
// after it (after 1).
class UndoValidateShot final : public IUndo {
public:
    UndoValidateShot(QuaI* app, int shot, int after, int active, int flush)
        : app(app), shot(shot), after(after), active(active), flush(flush) {}

    void Undo() override;
    void Redo() override;
    // "Flush Shot" when flushing, else "Validate Shot".
    void GetName(StrBuf& name) const override;
    int64_t MemSize() const override { return 32; }
    // Validates or flushes the shot now.
    void Apply() const;

    QuaI* app;
    int shot;
    int after;
    int active;
    int flush;
};

// The preprocessor's dialog: answers IDOK to keep the session's changes or IDCANCEL to undo
// them. It may change the scene through the window it is given.
using PrepDialogRunner = std::function<int(PrepUI& prep)>;

// One run of the preprocessor on shot s: stops a running loop, drops the shot's idle frame
// requests, opens a dialog undo group, shows the window with the live preview on and runs the
// dialog (no runner answers IDCANCEL). OK closes the group as one step "Image Preprocessor";
// any other answer undoes everything recorded since the group opened. Usage events
// "Open" and then "OK" or "Cancel". Answers the dialog's code.
int OpenImagePreprocessor(QuaI& app, int shot, const PrepDialogRunner& run = {});
