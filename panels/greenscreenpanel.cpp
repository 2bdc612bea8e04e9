/*
 * Drives the greenscreen dialog from one table, kSettings, which ties a spinner id to its shot
 * accessors, limits and undo label. OpenGreenScreenPanel builds the controls, records the window
 * in the application and then runs InitDialog, which stores the application pointer and loads the
 * values. After that GreenScreenPanelProc passes spinner notifications to OnSpinner and turns
 * check box commands into flags on the application. Shot settings change between Begin and Accept
 * or Cancel, with greenScreenDragControl marking a drag in progress. Opacity, matte and eyedropper
 * are display state and bypass undo. Destroying the window clears the panel pointer, so the panel
 * can be opened again.
 */
#include "panels/greenscreenpanel.h"

#include "platform/dialogwindow.h"
#include "scene/quai.h"
#include "ui/dialogcolours.h"
#include "ui/dialogtooltips.h"
#include "ui/spinner.h"
#include "ui/windowstate.h"

namespace {

using namespace GreenScreenPanel;

// A setting spinner: the shot attribute it edits and the label of its undo step.
struct Setting {
    int control;
    const char* label;
    // The accessors are ShotAccess members but are called on a QuaI object, with the shot index as
    // first argument.
    double (ShotAccess::*get)(int) const;
    void (ShotAccess::*set)(int, double);
    double minimum, maximum, step;
};

// Rows are found by control id, so their order is free. The last three numbers are minimum,
// maximum and step. Opacity has no row, so FindSetting gives null for it and UndoLabel an empty
// string.
constexpr Setting kSettings[] = {
    {kLuma, "Greenscreen luma", &ShotAccess::GetGreenScreenLuma, &ShotAccess::SetGreenScreenLuma, 0, 1, 0.01},
    {kChroma, "Greenscreen chroma", &ShotAccess::GetGreenScreenChroma, &ShotAccess::SetGreenScreenChroma, 0, 1, 0.01},
    {kHue, "Greenscreen hue", &ShotAccess::GetGreenScreenHue, &ShotAccess::SetGreenScreenHue, -180, 180, 1},
    {kHueTolerance, "Greenscreen hue toleranc", &ShotAccess::GetGreenScreenHueTolerance,
     &ShotAccess::SetGreenScreenHueTolerance, 0, 180, 1},
    {kRadius, "Greenscreen radius", &ShotAccess::GetGreenScreenRadius, &ShotAccess::SetGreenScreenRadius, 0, 1000, 1},
    {kCoverage, "Greenscreen coverage", &ShotAccess::GetGreenScreenSetting6, &ShotAccess::SetGreenScreenSetting6, 0,
     100, 1},
};

const Setting* FindSetting(int control) {
    for (const Setting& s : kSettings)
        if (s.control == control) return &s;
    return nullptr;
}

// The closing row of id 0 and null text marks the end, so new rows belong above it.
constexpr DialogTooltip kTooltips[] = {
    {kKeyingOn, "Enable chroma key testing during auto-tracking"},
    {kNominalColour,
     "An 'average' key color that will match the luma and chroma specifications. You can set it directly, but as "
     "minimum luma and chroma values are computed, the keyer won't look for this value exactly."},
    {kAutoNominalColour, "Re-compute the average key color automatically"},
    {kReset, "Reset the entire panel to default settings"},
    {kLuma, "Minimum brightness (0-1) of key pixels"},
    {kChroma, "Minimum color saturation (0-1) of key pixels"},
    {kHue, "Center hue angle (-180..+180) of key pixels"},
    {kHueTolerance, "Tolerance +/- degrees from center of key pixels"},
    {kRadius, "Radius around potential trackers to test for key color, hpix"},
    {kCoverage,
     "Required percentage (0-100%) of pixels within the radius that must not be keyed for a tracker to be OK."},
    {kOpacity, "The alpha value for the checkerboard overlay in the camera view, as a percentage 0 to 100."},
    {kMatteDisplay, "Show *only* a binary mask for the keying in the camera view."},
    {kEyedropper,
     "Eyedropper mode. When on, click in the camera view to set the key color settings. The nominal color displayed "
     "for those settings will not be the same as the average color in the image!"},
    {0, nullptr},
};

// With three shots, indices 0 to 2 pass; -1, the starting value used by the callers, fails.
bool ValidShot(QuaI& app, int shot) { return shot >= 0 && shot < app.GetShotCount(); }

// Writes nothing when there is no valid active shot. It does no undo work itself: the caller must
// have called Begin first.
void WriteSetting(QuaI& app, const Setting& setting, double value) {
    int shot = -1;
    app.GetActiveShot(shot);
    if (ValidShot(app, shot)) (app.*setting.set)(shot, value);
}

// The controls from the active shot's key and the application's display state.
void LoadControls(QuaI& app, Window& dialog) {
    int shot = -1;
    app.GetActiveShot(shot);
    // Without a valid shot the setting spinners keep the minimum they were set up with; the
    // display state below is loaded either way.
    if (ValidShot(app, shot)) {
        for (const Setting& s : kSettings)
            if (Spinner* spinner = Spinner::FromDlgItem(&dialog, s.control)) spinner->SetValue((app.*s.get)(shot));
        if (Window* on = dialog.Item(kKeyingOn)) on->SetCheck(app.GetGreenScreenOn(shot) ? BST_CHECKED : BST_UNCHECKED);
    }
    if (Spinner* opacity = Spinner::FromDlgItem(&dialog, kOpacity)) opacity->SetValue(app.greenScreenAlpha * 100);
    if (Window* matte = dialog.Item(kMatteDisplay)) matte->SetCheck(app.showGreenScreenMatte ? BST_CHECKED : 0);
    if (Window* dropper = dialog.Item(kEyedropper)) dropper->SetCheck(app.eyedropper ? BST_CHECKED : 0);
}

// A missing item reads as 0, as does a check state other than BST_CHECKED.
int Checked(Window& dialog, int item) {
    Window* w = dialog.Item(item);
    return w && w->Check() == BST_CHECKED ? 1 : 0;
}

}  // namespace

const char* GreenScreenPanel::UndoLabel(int control) {
    const Setting* s = FindSetting(control);
    return s ? s->label : "";
}

// One notification can carry several flags. They are handled in the order begin, change, end,
// cancel, so a final value that arrives together with the end of a drag is written before the step
// is accepted.
void GreenScreenPanel::OnSpinner(QuaI& app, Window& panel, uintptr_t notification) {
    const int flags = Spinner::NotifyFlags(notification), control = Spinner::NotifyControl(notification);
    Spinner* spinner = Spinner::FromDlgItem(&panel, control);
    // Returns before the undo code, so an opacity drag never opens a step. A shown 40 becomes an
    // alpha of 0.4.
    if (control == kOpacity) {
        if (spinner) app.greenScreenAlpha = spinner->Value() / 100;
        return;
    }
    const Setting* setting = FindSetting(control);
    // A nonzero greenScreenDragControl means that a Begin is held open until the drag ends or is
    // cancelled.
    if (flags & Spinner::kDragBegins) {
        app.greenScreenDragControl = control;
        app.Begin();
    }
    if ((flags & Spinner::kValueChanged) && setting && spinner) {
        // Dragging luma from 0.20 over 0.25 to 0.30 takes back the 0.25 before 0.30 is written, so
        // the accepted step runs from 0.20 to 0.30.
        if (app.greenScreenDragControl != 0) {
            // Only the latest value of a drag stays held.
            app.Cancel();
            app.Begin();
            WriteSetting(app, *setting, spinner->Value());
        } else {
            // A change outside a drag is a step of its own; units held before are not undone.
            app.Begin();
            WriteSetting(app, *setting, spinner->Value());
            app.Accept(setting->label);
        }
    }
    if ((flags & Spinner::kDragEnded) && app.greenScreenDragControl != 0) {
        app.Accept(UndoLabel(control));
        app.greenScreenDragControl = 0;
    }
    if ((flags & Spinner::kDragCancelled) && app.greenScreenDragControl != 0) {
        app.Cancel();
        app.greenScreenDragControl = 0;
    }
}

intptr_t GreenScreenPanelProc(Window& dialog, unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_INITDIALOG) {
        dialog.SetUserData(lParam);
        if (auto* app = reinterpret_cast<QuaI*>(lParam)) LoadControls(*app, dialog);
        return 1;
    }
    // The user data is set by WM_INITDIALOG, so messages that arrive earlier can find null here;
    // the branches that use app test it.
    auto* app = reinterpret_cast<QuaI*>(dialog.UserData());
    switch (message) {
    case WM_DESTROY:
        CloseViewWindow(&dialog);
        if (app) {
            // The pointer is cleared only if it still names this window. Matte and eyedropper are
            // switched off too, so neither mode outlives the panel, while greenScreenAlpha keeps
            // its value.
            if (app->greenScreenPanel == &dialog) app->greenScreenPanel = nullptr;
            app->greenScreenPanelState = 0;
            app->showGreenScreenMatte = 0;
            app->eyedropper = 0;
            DestroyWindow(app->greenScreenTips);
            app->greenScreenTips = nullptr;
        }
        return 0;
    case WM_CLOSE: dialog.Destroy(); return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: return AnswerControlColours(message, wParam);
    case kMsgRefresh: return 1;
    case kMsgSpinnerNotify:
        if (app) GreenScreenPanel::OnSpinner(*app, dialog, wParam);
        return 1;
    case kMsgSaveViewState: {
        WindowStateHandle entry;
        // The display values are added only once the placement was saved. Alpha is stored as the
        // fraction, not as the percentage shown.
        if (app && entry.SavePlacement(&dialog)) {
            entry.SetDouble("greenScreenAlpha", app->greenScreenAlpha);
            entry.SetInt("showGreenScreenMatte", app->showGreenScreenMatte);
            entry.SetInt("eyedropper", app->eyedropper);
        }
        return 1;
    }
    case WM_COMMAND: {
        // The low word of wParam is the control id. Only the two display check boxes are handled
        // here, and they answer 1.
        const int item = int(wParam & 0xFFFF);
        if (!app) return 0;
        if (item == kMatteDisplay) app->showGreenScreenMatte = Checked(dialog, item);
        if (item == kEyedropper) app->eyedropper = Checked(dialog, item);
        return item == kMatteDisplay || item == kEyedropper ? 1 : 0;
    }
    default: return 0;
    }
}

std::unique_ptr<Window> OpenGreenScreenPanel(QuaI& app) {
    if (app.greenScreenPanel) return nullptr;
    std::unique_ptr<Window> dialog = Window::CreateDialog(GreenScreenPanelProc);
    dialog->SetRect({0, 0, 320, 400});
    for (int id : {kKeyingOn, kMatteDisplay, kEyedropper}) dialog->AddItem(id, ControlKind::CheckBox);
    for (int id : {kNominalColour, kAutoNominalColour, kReset}) dialog->AddItem(id, ControlKind::Button);
    // The second and third numbers passed to Setup are minimum and starting value, so each spinner
    // starts at its minimum until LoadControls fills it.
    for (const Setting& s : kSettings)
        Spinner::Attach(dialog->AddItem(s.control, ControlKind::Custom))
            ->Setup(Spinner::kReal, s.minimum, s.minimum, s.maximum, s.step);
    Spinner::Attach(dialog->AddItem(kOpacity, ControlKind::Custom))->Setup(Spinner::kReal, 0, 0, 100, 1);
    AddDialogTooltips(kTooltips, dialog.get(), 0);
    app.greenScreenPanel = dialog.get();
    app.greenScreenTips = nullptr;  // the tooltips live on the items
    {
        // The block ends the handle's life before InitDialog runs.
        WindowStateHandle entry;
        entry.Open(kMenuId, 0, true, dialog.get());
    }
    // Must come after the items and spinners exist, because LoadControls looks them up by id and
    // skips those it can't find.
    dialog->InitDialog(reinterpret_cast<intptr_t>(&app));
    return dialog;
}
