/*
 * Runs the fine-tune settings panel and the fine-tuning job it starts. Spinner and button messages
 * arrive in FineTuneDlgProc, which passes them to OnSpinner or OnCommand; these write to the scene
 * inside Begin/Accept pairs so that each edit is one undo step, and Refresh then copies scene
 * values back into the controls. The choice of trackers and the golden option are file-wide
 * variables instead of scene data, kept with the window's saved state. One panel can be open at a
 * time, and its PanelRecord lives until WM_DESTROY.
 */
#include "panels/finetunepanel.h"

#include <cmath>

#include "platform/dialogwindow.h"
#include "platform/uihost.h"
#include "scene/quai.h"
#include "settings/prefs.h"
#include "tracking/trackdrivers.h"
#include "ui/dialogcolours.h"
#include "ui/dialogtooltips.h"
#include "ui/progressdialog.h"
#include "ui/spinner.h"
#include "ui/windowstate.h"

namespace {

using namespace FineTunePanel;

constexpr unsigned kSelectionChanged = 1;  // the combo box's notification code

// One entry of the resampling list: the text shown and the filter size and mode it stands for.
struct ResampleChoice {
    const char* text;
    int size, mode;
};
// A row's position is its index in the combo box, so the order matters to both lookups below. Row
// 0 must stay the {1, 0} entry, as FindResampleChoice falls back to index 0 and GetResampleChoice
// to size 1, mode 0.
constexpr ResampleChoice kChoices[] = {
    {"No resampling", 1, 0}, {"Linear x 4", 4, 0},    {"Lanczos2 x 4", 4, 1},
    {"Lanczos3 x 4", 4, 2},  {"Mitchell2 x 4", 4, 3}, {"Linear x 8", 8, 0},
    {"Lanczos2 x 8", 8, 1},  {"Lanczos3 x 8", 8, 2},  {"Mitchell2 x 8", 8, 3},
};
constexpr int kChoiceCount = int(sizeof kChoices / sizeof kChoices[0]);

// A value spinner: the scene value it shows and the label of its drag's undo step.
struct Setting {
    int control;
    const char* label;
    int kind;
    double minimum, maximum, step;
    // Negative means that the spinner's precision is left as it is.
    int digits;
};
// Drives spinner creation, setup, refresh and undo labels. A new row also needs its own case in
// ReadSetting and WriteSetting, whose default branches otherwise treat it as the V search size.
constexpr Setting kSettings[] = {
    {kKeySpacing, "Fine-tune spacing", Spinner::kInteger, 1, 1000, 1, 0},
    {kSize, "Fine-tune trk size", Spinner::kReal, 0, 1, 0.001, 4},
    {kAspect, "Fine-tune trk aspect", Spinner::kReal, 0.1, 10, 0.01, -1},
    {kUSearch, "Fine-tune trk U search", Spinner::kReal, 0, 1, 0.001, 4},
    {kVSearch, "Fine-tune trk V search", Spinner::kReal, 0, 1, 0.001, 4},
};

const Setting* FindSetting(int control) {
    for (const Setting& s : kSettings)
        if (s.control == control) return &s;
    return nullptr;
}

double ReadSetting(QuaI& app, int control) {
    switch (control) {
    case kKeySpacing: return app.GetFineTuneKeySpacing();
    case kSize: return app.GetFineTuneSize();
    case kAspect: return app.GetFineTuneAspect();
    case kUSearch: return app.GetFineTuneUSearch();
    default: return app.GetFineTuneVSearch();
    }
}

// Spinner values are doubles, so the key spacing is rounded to a whole number: 7.6 becomes 8,
// where a plain cast would give 7.
void WriteSetting(QuaI& app, int control, double v) {
    switch (control) {
    case kKeySpacing: app.SetFineTuneKeySpacing(int(std::nearbyint(v))); break;
    case kSize: app.SetDefTrackerSize(v); break;
    case kAspect: app.SetDefTrackerAspect(v); break;
    case kUSearch: app.SetDefSearchWidth(v); break;
    default: app.SetDefSearchHeight(v); break;
    }
}

constexpr DialogTooltip kTooltips[] = {
    {kAutoMode, "Fine-tune automatically during auto-tracking"},
    {kKeySpacing,
     "Generate a key every this-many frames. If 1, keep as spot trackers, re-run at full HiRez interpolated "
     "resolution."},
    {kSize, "Tracker size (as on tracker panel)"},
    {kAspect, "Tracker aspect"},
    {kUSearch, "Tracker U-axis search size"},
    {kVSearch, "Tracker V-axis search size"},
    {kAllTrackers, "Fine-tune all automatic trackers"},
    {kSelectedTrackers, "Fine-tune only the selected trackers"},
    {kMakeGolden, "Make the trackers 'golden' after fine-tuning"},
    {kStart, "Start the fine-tuning process"},
    {kFactory, "Restore the current settings to factory values"},
    {kFromPrefs, "Restore the current settings from the preferences"},
    {kSavePrefs, "Save the current settings as the future preferences"},
    {kResampling, "Shot's supervised tracker interpolation mode"},
    {0, nullptr},
};

// One per open panel, owned by its window.
struct PanelRecord {
    QuaI* app = nullptr;
    Window* tips = nullptr;
    // Zero when no drag is open. Nonzero means OnSpinner has called app.Begin() and still owes an
    // Accept or a Cancel.
    int dragControl = 0;  // the spinner being dragged
};

// Does not own the window; it is set by OpenFineTunePanel and cleared on WM_DESTROY.
Window* openPanel = nullptr;
// Not part of the scene, so changing them makes no undo step, and they keep their values after the
// panel closes.
int doSelected = 0, makeGolden = 0;
// The function a run calls; SetWork can replace it, and it is never null.
Work work = &FineTuneTrackers;

void SetChecked(Window& dialog, int item, bool on) {
    if (Window* w = dialog.Item(item)) w->SetCheck(on ? BST_CHECKED : BST_UNCHECKED);
}

// Sets every control from the current scene and options. The two tracker boxes are both derived
// from doSelected, which keeps exactly one of them checked.
void Refresh(QuaI& app, Window& dialog) {
    SetChecked(dialog, kAllTrackers, doSelected == 0);
    SetChecked(dialog, kSelectedTrackers, doSelected != 0);
    SetChecked(dialog, kAutoMode, app.GetFineTuneAuto() != 0);
    SetChecked(dialog, kMakeGolden, makeGolden != 0);
    if (Window* combo = dialog.Item(kResampling)) SelectResampleChoice(app, *combo);
    for (const Setting& s : kSettings)
        if (Spinner* spinner = Spinner::FromDlgItem(&dialog, s.control)) spinner->SetValue(ReadSetting(app, s.control));
}

// One scene change as one named undo step.
template <typename F>
void Change(QuaI& app, const char* name, F&& write) {
    app.Begin();
    write();
    app.Accept(name);
}

// Handles one spinner notification, whose flags may be combined, so they are tested in the order
// begin, change, end, cancel. Dragging from 0.020 through 0.025 to 0.030 writes 0.025, cancels it,
// writes 0.030 and accepts, leaving a single undo step from 0.020 to 0.030. A change outside a
// drag becomes its own step.
void OnSpinner(PanelRecord& rec, Window& dialog, uintptr_t notification) {
    QuaI& app = *rec.app;
    const int flags = Spinner::NotifyFlags(notification), control = Spinner::NotifyControl(notification);
    const Setting* setting = FindSetting(control);
    Spinner* spinner = Spinner::FromDlgItem(&dialog, control);
    // Leaves before any Begin, so a notification from an unknown control cannot open a change that
    // nobody closes.
    if (!setting || !spinner) return;
    if (flags & Spinner::kDragBegins) {
        rec.dragControl = control;
        app.Begin();
    }
    if (flags & Spinner::kValueChanged) {
        if (rec.dragControl != 0) {
            // Only the latest value of a drag stays held.
            app.Cancel();
            app.Begin();
            WriteSetting(app, control, spinner->Value());
        } else {
            Change(app, setting->label, [&] { WriteSetting(app, control, spinner->Value()); });
        }
    }
    // Clearing dragControl here also keeps the cancel branch below from running on a step that has
    // just been accepted.
    if ((flags & Spinner::kDragEnded) && rec.dragControl != 0) {
        app.Accept(setting->label);
        rec.dragControl = 0;
    }
    if ((flags & Spinner::kDragCancelled) && rec.dragControl != 0) {
        app.Cancel();
        rec.dragControl = 0;
        // The scene is back at its value from before the drag, but the spinner still shows the
        // dragged one until it is reloaded.
        Refresh(app, dialog);
    }
}

// Carries out a button, check box or combo command. Cases that break go on to the Refresh at the
// end; cases that return skip it, either because nothing shown has changed or because the dialog
// is going away.
void OnCommand(PanelRecord& rec, Window& dialog, int item, int code) {
    QuaI& app = *rec.app;
    int shot = -1;
    app.GetActiveShot(shot);
    switch (item) {
    case IDOK:
    // Destroying the window leads to WM_DESTROY, which deletes rec, so nothing after this call may
    // use it.
    case IDCANCEL: dialog.Destroy(); return;
    case kResampling: {
        Window* combo = dialog.Item(kResampling);
        // Other combo notifications, and a combo with no selection, must not write to the shot.
        if (code != int(kSelectionChanged) || !combo || combo->CurSel() < 0) return;
        int size = 1, mode = 0;
        GetResampleChoice(combo->CurSel(), size, mode);
        // Size and mode are written in the same undo step, so undo cannot leave a mismatched pair.
        // Picking index 6, for example, sets size 8 and mode 1.
        Change(app, "Set supv filtering", [&] {
            app.SetSupvFilterSize(shot, size);
            app.SetSupvFilterMode(shot, mode);
        });
        return;
    }
    case kAutoMode:
        // Toggles the scene's value without reading the check box; the Refresh at the end then
        // makes the box agree.
        Change(app, "Set fine-tune automode", [&] { app.SetFineTuneAuto(app.GetFineTuneAuto() ? 0 : 1); });
        break;
    case kStart:
        // A run in progress is only asked to stop.
        if (app.runLoopState != 0) {
            app.runLoopState = 2;
            return;
        }
        RunFineTune(app, static_cast<Window*>(app.mainWindow), app.activeObject, doSelected, makeGolden);
        break;
    case kAllTrackers: doSelected = 0; break;
    case kSelectedTrackers: doSelected = 1; break;
    case kMakeGolden: makeGolden = makeGolden ? 0 : 1; break;
    case kFactory:
        // All six values go back in one undo step. The resampling filter, the choice of trackers
        // and the golden option are left alone.
        Change(app, "Set fine-tune to factory", [&] {
            app.SetFineTuneAuto(0);
            app.SetFineTuneKeySpacing(8);
            app.SetDefTrackerSize(0.02);
            app.SetDefTrackerAspect(1.0);
            app.SetDefSearchWidth(0.01);
            app.SetDefSearchHeight(0.01);
        });
        break;
    case kFromPrefs: Change(app, "Set Fine-tune from prefs", [&] { app.ResetFineTuneValues(); }); break;
    case kSavePrefs:
        // Any answer but OK returns before BeginChange, so the preferences stay untouched.
        if (GetUIHost().MessageBox("Save fine-tune parameters as future preferences?", "Quarvelin",
                                   MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
            return;
        Prefs::BeginChange();
        app.StoreTrackerDefaults();
        GetPrefs().EndChange("Save fine-tuning preferences");
        return;
    default: return;
    }
    Refresh(app, dialog);
}

}  // namespace

// Gives direct access to the option. Writing through the reference affects the next run started
// from the panel, but an open panel shows it only after a refresh.
int& FineTunePanel::DoSelected() { return doSelected; }
int& FineTunePanel::MakeGolden() { return makeGolden; }
// Passing null restores the standard FineTuneTrackers function.
void FineTunePanel::SetWork(Work w) { work = w ? w : &FineTuneTrackers; }

const char* FineTunePanel::UndoLabel(int control) {
    const Setting* s = FindSetting(control);
    return s ? s->label : "";
}

// Returns the row matching both values: size 8 with mode 2 gives 7. An unlisted pair gives 0, the
// same answer as "No resampling", so the result alone cannot tell the two apart.
int FindResampleChoice(int filterSize, int filterMode) {
    for (int i = 0; i < kChoiceCount; ++i)
        if (kChoices[i].size == filterSize && kChoices[i].mode == filterMode) return i;
    return 0;
}

// Inverse of FindResampleChoice: index 4 gives size 4 and mode 3. Anything outside the table, such
// as -1 or 9, gives size 1 and mode 0.
void GetResampleChoice(int index, int& filterSize, int& filterMode) {
    const bool inside = index >= 0 && index < kChoiceCount;
    filterSize = inside ? kChoices[index].size : 1;
    filterMode = inside ? kChoices[index].mode : 0;
}

std::vector<std::string> ResampleChoiceNames() {
    std::vector<std::string> names;
    for (const ResampleChoice& c : kChoices) names.emplace_back(c.text);
    return names;
}

// Clears the list first, so filling it again does not duplicate entries, then adds the texts in
// table order to keep combo indexes equal to table indexes.
void FillResampleCombo(Window& combo) {
    combo.ResetContent();
    for (const ResampleChoice& c : kChoices) combo.AddString(c.text);
}

void SelectResampleChoice(QuaI& app, Window& combo) {
    int shot = -1;
    app.GetActiveShot(shot);
    combo.SetCurSel(FindResampleChoice(app.GetSupvFilterSize(shot), app.GetSupvFilterMode(shot)));
}

// Runs the work function under a progress dialog and returns that dialog's result. The options are
// captured by value, so later clicks in the panel do not alter a run in progress, while app is
// captured by reference and must outlive it.
int RunFineTune(QuaI& app, Window* owner, int object, int doSelectedOption, int makeGoldenOption) {
    ProgressRecord record;
    record.owner = owner;
    record.work = [&app, object, doSelectedOption, makeGoldenOption](ProgressRecord& rec, Window& dialog) {
        // The application is busy for the whole run, also when the work fails; a failed run's
        // change is cancelled like a stopped one's.
        struct Busy {
            QuaI& app;
            bool opened = false, closed = false;
            explicit Busy(QuaI& a) : app(a) { ++app.sceneBusy; }
            // Also runs when the work throws. A step opened here and not yet closed is cancelled
            // before the busy count drops.
            ~Busy() {
                if (opened && !closed) app.Cancel();
                --app.sceneBusy;
            }
        };
        bool stopped = false;
        {
            Busy busy(app);
            // Opens an undo step only if no change is already held. Inside a caller's change, the
            // run neither accepts nor cancels, and the outcome is left to that caller.
            busy.opened = app.holding == 0;
            if (busy.opened) app.Begin();
            work(app, object, doSelectedOption, makeGoldenOption, &rec.progress, &rec.stop);
            // Read once, so the choice between Cancel and Accept and the result passed to the
            // progress dialog agree even if a stop request arrives in between.
            stopped = rec.stop.load() != 0;
            if (busy.opened) {
                if (stopped)
                    app.Cancel();
                else
                    app.Accept("Fine Tune");
                // Tells the destructor that the step is settled; otherwise it would cancel a
                // second time.
                busy.closed = true;
            }
        }
        // Placed after the inner block so that the busy count is already restored when the dialog
        // closes.
        CloseProgressDialog(dialog, !stopped);
    };
    return RunProgressDialog(record);
}

// Handles the panel's messages. WM_INITDIALOG brings the PanelRecord in lParam and stores it as
// user data; later messages read it from there and check for null, since it is absent before
// initialisation and after WM_DESTROY.
intptr_t FineTuneDlgProc(Window& dialog, unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_INITDIALOG) {
        dialog.SetUserData(lParam);
        auto* rec = reinterpret_cast<PanelRecord*>(lParam);
        if (!rec) return 1;
        for (const Setting& s : kSettings)
            if (Spinner* spinner = Spinner::FromDlgItem(&dialog, s.control)) {
                spinner->Setup(s.kind, s.minimum, ReadSetting(*rec->app, s.control), s.maximum, s.step);
                if (s.digits >= 0) spinner->SetPrecision(s.digits);
            }
        // The entries must exist before the Refresh below can select one.
        if (Window* combo = dialog.Item(kResampling)) FillResampleCombo(*combo);
        {
            WindowStateHandle entry;
            entry.Open(kMenuId, 0, true, &dialog);
            entry.GetInt("ftune_do_selected", doSelected, doSelected);
            entry.GetInt("ftune_make_gold", makeGolden, makeGolden);
            ScreenRect placed;
            // A stored rectangle without positive width is ignored. Only its position is used; the
            // dialog keeps its own width and height.
            if (entry.GetRect("placement", ScreenRect{}, placed) && placed.right - placed.left > 0)
                dialog.SetWindowPos(placed.left, placed.top, dialog.Width(), dialog.Height(), 0);
        }
        AddDialogTooltips(kTooltips, &dialog, 0);
        rec->tips = nullptr;  // the tooltips live on the items
        // Comes after the saved options are read, so the check boxes show the restored values.
        Refresh(*rec->app, dialog);
        return 1;
    }
    auto* rec = reinterpret_cast<PanelRecord*>(dialog.UserData());
    switch (message) {
    case WM_DESTROY:
        CloseViewWindow(&dialog);
        if (openPanel == &dialog) openPanel = nullptr;
        if (rec) {
            DestroyWindow(rec->tips);
            delete rec;
            // Clears the pointer to the deleted record, so a message arriving later finds null.
            dialog.SetUserData(0);
        }
        return 0;
    case WM_CLOSE: dialog.Destroy(); return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: return AnswerControlColours(message, wParam);
    case kMsgRefresh:
        // A set lowest bit in wParam suppresses the refresh, though the message still counts as
        // handled.
        if (rec && !(wParam & 1)) Refresh(*rec->app, dialog);
        return 1;
    case kMsgSpinnerNotify:
        if (rec) OnSpinner(*rec, dialog, wParam);
        return 1;
    case kMsgSaveViewState: {
        WindowStateHandle entry;
        // The two options are stored only when the placement was saved.
        if (entry.SavePlacement(&dialog)) {
            entry.SetInt("ftune_do_selected", doSelected);
            entry.SetInt("ftune_make_gold", makeGolden);
        }
        return 1;
    }
    case WM_COMMAND:
        if (!rec) return 0;
        // The low 16 bits hold the item and the next 16 the notification code: 0x00010005 means
        // item 5, code 1.
        OnCommand(*rec, dialog, int(wParam & 0xFFFF), int((wParam >> 16) & 0xFFFF));
        return 1;
    default: return 0;
    }
}

// Builds the panel and gives the window to the caller, or returns nullptr if one is already open.
// The PanelRecord is not the caller's to free, as WM_DESTROY deletes it.
std::unique_ptr<Window> OpenFineTunePanel(QuaI& app) {
    if (openPanel) return nullptr;
    std::unique_ptr<Window> dialog = Window::CreateDialog(FineTuneDlgProc);
    dialog->SetRect({0, 0, 300, 360});
    for (int id : {kAutoMode, kAllTrackers, kSelectedTrackers, kMakeGolden}) dialog->AddItem(id, ControlKind::CheckBox);
    for (int id : {kStart, kFactory, kFromPrefs, kSavePrefs}) dialog->AddItem(id, ControlKind::Button);
    dialog->AddItem(kResampling, ControlKind::ComboBox);
    // Spinners must be attached before InitDialog, because the WM_INITDIALOG handler looks them up
    // to set their ranges and skips those it cannot find.
    for (const Setting& s : kSettings) Spinner::Attach(dialog->AddItem(s.control, ControlKind::Custom));
    auto* rec = new PanelRecord;
    rec->app = &app;
    openPanel = dialog.get();
    dialog->InitDialog(reinterpret_cast<intptr_t>(rec));
    return dialog;
}

// Null when no panel is open; the pointer stops being valid once the panel is destroyed, so it
// should not be stored.
Window* FineTunePanelWindow() { return openPanel; }
