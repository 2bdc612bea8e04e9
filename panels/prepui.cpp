/*
 * Builds the preprocessor's dialog and preview window, keeps the frame number in step between
 * spinner, preview and scene, and runs a whole session as one undo group. OpenImagePreprocessor
 * opens the group, creates the PrepUI, publishes it as the scene's currentPrep and hands it to the
 * runner; one closing step then accepts or cancels the group and tears everything down, also after
 * an exception. UndoValidateShot units recorded among the edits refresh the shot's cached images
 * on undo or redo.
 */
#include "panels/prepui.h"

#include <cmath>

#include "platform/dialogwindow.h"
#include "platform/uihost.h"
#include "scene/quai.h"
#include "settings/analytics.h"
#include "shot/prep/prepsets.h"
#include "shot/sources/framecacheaccess.h"
#include "ui/dialogtooltips.h"
#include "ui/spinner.h"

namespace {

// These entries come before the shot's prepsets in the menu, so kNoPrepset and kFirstPrepset
// depend on their order and number.
constexpr const char* kMenuEntries[] = {"Delete", "Rename/Alter", "Reset", "New Prepset", "No prepset"};

constexpr DialogTooltip kTooltips[] = {
    {1399, "Make keys (on current frame). If off, at frame zero."},
    {1060, "Back 1 frame"},
    {1063, "Forward 1 frame"},
    {1075, "Forward to next key"},
    {1064, "Forward to the end"},
    {1055, "Rewind to the beginning"},
    {1071, "Back to the previous key"},
    {1425, "Temporarily enable or disable levels, color, blur, downsampling, channels, and ROI changes"},
    {1562, "View Padded or Final stabilized image plane"},
    {1565, "Update image preprocessor and/or main window when dragging the frame#"},
    {1567, "Show/Hide Trackers in Image Preprocessor"},
    {1892, "Turn on and drag in view to create checklines"},
    {1893, "Delete selected checkline"},
    {2385, "Open a PrepSet manager. A floating PrepSet manager can be opened directly from the Shot menu."},
    {1400,
     "Load an existing image preprocessor prepset, create a new prepset from the current settings, etc. These "
     "prepsets are internal to this qvs file (only). See also 'File/Export/Lens/Image Preprocessor Preset as "
     "Script'."},
    {1564,
     "Show extra space around the outside of the image in the view, so you can see things that have moved off the "
     "image."},
    {0, nullptr},
};

constexpr int kButtons[] = {1060, 1063, 1075, 1064, 1055, 1071, 1893, 2385};
constexpr int kCheckBoxes[] = {1399, 1425, 1562, 1565, 1567, 1892, 1564};

intptr_t PrepDialogProc(Window& dialog, unsigned message, uintptr_t, intptr_t lParam) {
    if (message == WM_INITDIALOG) {
        dialog.SetUserData(lParam);
        // Runs inside the PrepUI constructor, through InitDialog, so the menu control must already
        // exist by then.
        if (auto* prep = reinterpret_cast<PrepUI*>(lParam)) prep->RefreshPrepsetMenu();
        return 1;
    }
    return 0;
}

}  // namespace

PrepUI::PrepUI(QuaI& application, int s) : app(&application), shot(s), dialog(Window::CreateDialog(PrepDialogProc)) {
    previewWindow = Window::CreateDialog(nullptr);
    auto view = std::make_unique<PrepPreview>(previewWindow.get());
    // The window takes ownership of the view; this plain pointer is valid only as long as
    // previewWindow keeps it.
    preview = view.get();
    previewWindow->SetContent(std::move(view));

    for (int id : kButtons) dialog->AddItem(id, ControlKind::Button);
    for (int id : kCheckBoxes) dialog->AddItem(id, ControlKind::CheckBox);
    dialog->AddItem(kPrepsetMenu, ControlKind::ComboBox);
    Spinner* frames = Spinner::Attach(dialog->AddItem(kFrameSpinner, ControlKind::Custom));
    // A shot number out of range gives the spinner the range 0 to 0 instead of asking the scene
    // about a missing shot.
    const bool valid = shot >= 0 && shot < app->GetShotCount();
    const double first = valid ? app->GetStartFrame(shot) : 0, last = valid ? app->GetEndFrame(shot) : 0;
    frames->Setup(Spinner::kFrame, first, app->currentFrame, last, 1);
    preview->frame = GetFrame();
    AddDialogTooltips(kTooltips, dialog.get(), 0);
    dialog->InitDialog(reinterpret_cast<intptr_t>(this));
}

PrepUI::~PrepUI() {
    dialog->Destroy();
    previewWindow->Destroy();
}

Spinner* PrepUI::FrameSpinner() const { return Spinner::FromDlgItem(dialog.get(), kFrameSpinner); }

int PrepUI::GetFrame() {
    Spinner* frames = FrameSpinner();
    // Rounds to the nearest frame, so a spinner value of 12.6 reads as 13.
    return frames ? int(std::lround(frames->Value())) : 0;
}

// Sets all three holders of the frame number together. It sends no refresh to the views itself;
// ScrubDone does that.
void PrepUI::SetFrame(int frame) {
    if (Spinner* frames = FrameSpinner()) frames->SetValue(frame);
    preview->frame = frame;
    app->SetCurrentFrame(frame);
}

void PrepUI::ScrubDone() {
    RefreshPrepsetMenu();
    NotifyViews();
}

void PrepUI::NotifyViews() {
    preview->Redraw();
    SendMessage(secondaryWindow, kMsgRefresh);
}

int PrepUI::GetWorkingFrame() {
    const int factor = app->GetFieldFactor(shot);
    // With a field factor of 2, frame 7 becomes 3: the division drops the remainder. A factor of 1
    // or less leaves the frame alone.
    return factor > 1 ? GetFrame() / factor : GetFrame();
}

void PrepUI::RefreshPrepsetMenu() {
    if (Window* menu = dialog->Item(kPrepsetMenu)) {
        menu->SendMessage(CB_RESETCONTENT);
        for (const char* entry : kMenuEntries) menu->SendMessage(CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(entry));
        // The position counts only this shot's prepsets, while p runs over those of all shots. If
        // the owners are shots 0, 1, 0 and this is shot 0, the prepset with p = 2 sits at
        // kFirstPrepset + 1. With no active prepset the menu shows kNoPrepset.
        int selected = kNoPrepset, position = kFirstPrepset;
        StrBuf name;
        for (int p = 0, n = GetPrepsetCount(*app); p < n; ++p) {
            int owner = -1;
            GetPrepsetShot(*app, owner, p);
            if (owner != shot) continue;
            GetPrepsetName(*app, p, name);
            menu->SendMessage(CB_ADDSTRING, 0, reinterpret_cast<intptr_t>(name.CStr()));
            if (IsPrepsetActive(*app, p)) selected = position;
            ++position;
        }
        menu->SendMessage(CB_SETCURSEL, uintptr_t(selected));
    }
    SendMessage(refreshWindow, kMsgRefresh);
    SendMessage(secondaryWindow, kMsgRefresh);
}

void PrepUI::RecordShotValidation(int after, int flush) {
    auto* unit = new UndoValidateShot(app, shot, after, 1, flush);
    app->AddUndo(unit);
    // With after 1 the unit works on redo, so the first "do" has to happen here; with after 0 it
    // waits for an undo.
    if (after == 1) unit->Apply();
}

// ---- UndoValidateShot

void UndoValidateShot::Apply() const {
    if (!app) return;
    if (flush)
        app->RecreateShotCache(shot);
    else
        ValidateShot(*app, shot);
}

void UndoValidateShot::Undo() {
    // Undo runs a group backwards, so a unit recorded ahead of the edits acts once they have been
    // taken back. Redo mirrors this with after 1, for a unit recorded behind them.
    if (after == 0 && active) Apply();
}

void UndoValidateShot::Redo() {
    if (after == 1) Apply();
}

void UndoValidateShot::GetName(StrBuf& name) const { name.AssignC(flush ? "Flush Shot" : "Validate Shot"); }

// ---- A run

int OpenImagePreprocessor(QuaI& app, int shot, const PrepDialogRunner& run) {
    if (app.runLoopState != 0) app.runLoopState = 2;
    DropIdleRequests(app, shot);

    // DlgStart opens the outer group that finish closes. The validation unit goes in first, in its
    // own Begin and Accept pair, ahead of anything the dialog changes.
    app.DlgStart();
    app.Begin();
    app.AddUndo(new UndoValidateShot(&app, shot, 0, 0, 0));
    app.Accept("Validate shot");

    // Closes the run whatever the dialog did, so that no group stays open and no pointer to
    // a deleted window stays current.
    auto finish = [&app, shot](std::unique_ptr<PrepUI>& prep, bool keep) {
        SetPreprocessorLive(app, shot, 0);
        Analytics::ImgPrepEvent(keep ? "OK" : "Cancel");
        if (keep)
            app.DlgAccept("Image Preprocessor");
        else
            app.DlgCancel();
        // Cleared before the refresh and before the PrepUI is deleted, because code such as
        // PrepChecklineSource follows this pointer to decide which lines to show.
        app.currentPrep = nullptr;
        app.RefreshActiveObject();
        prep.reset();
    };

    std::unique_ptr<PrepUI> prep;
    // Without a runner the session ends as a cancel.
    int code = IDCANCEL;
    try {
        prep = std::make_unique<PrepUI>(app, shot);
        // Set only after the constructor has finished, so the scene does not point to a half-built
        // PrepUI. If construction throws, finish gets an empty pointer, which reset accepts.
        app.currentPrep = prep.get();
        SetPreprocessorLive(app, shot, 1);
        Analytics::ImgPrepEvent("Open");
        if (run) code = run(*prep);
    } catch (...) {
        finish(prep, false);
        throw;
    }
    // Any code other than IDOK rolls the group back.
    finish(prep, code == IDOK);
    return code;
}
