/*
 * Turns spinner notifications into scene edits, and runs the dialog that names an object's weight
 * map. A spinner id is first mapped to a channel, then VorlPanelSetValue writes a limit, a key, a
 * solved pose or a pivot, depending on the value kind held in the program-wide settings. The
 * handlers wrap this in Begin and Accept or Cancel, and call TrackVorlObject before Accept so that
 * the new solve belongs to the same undo step. The dialog uses the separate DlgStart, DlgAccept
 * and DlgCancel group instead.
 */
#include "panels/vorlpanel.h"

#include <cmath>
#include <memory>

#include "base/strbuf.h"
#include "base/xform34.h"
#include "geotrack/livehierarchy.h"
#include "geotrack/vorlrun.h"
#include "geotrack/vorltrack.h"
#include "platform/dialogwindow.h"
#include "platform/input.h"
#include "scene/quai.h"
#include "scene/thing.h"
#include "settings/log.h"
#include "ui/dialogcolours.h"
#include "ui/dialogtooltips.h"
#include "ui/pushbutton.h"
#include "ui/spinner.h"

namespace {

constexpr int kSceneDirection = -99;
constexpr int kAxisModeZUp = 0;

// Flags of the channel key delete: every key, every key from the frame on, the key at it.
constexpr int kDeleteAll = 8;
constexpr int kDeleteFromFrame = 4;
constexpr int kDeleteAtFrame = 0;

// The items the weight-map channel button offers (red, green, blue, alpha images).
constexpr int kChannelItems[] = {28, 29, 30, 41};

// Indexed by spinner position, not by the channel edited: with Y and Z swapped, spinner 2215 still
// reads "Set key on geo Y" while it writes channel 2.
const char* const kChannelUndoNames[7] = {"Set key on geo X",       "Set key on geo Y",    "Set key on geo Z",
                                          "Set key on geo pan",     "Set key on geo tilt", "Set key on geo roll",
                                          "Set key on geo distance"};
// With Y and Z swapped the spinners edit these channels.
constexpr int kSwappedChannel[7] = {0, 2, 1, 3, 5, 4, 6};

constexpr DialogTooltip kPanelTooltips[] = {
    {1062, "Delete selected items."},
    {2197, "Channel(s) used for all Vorl tracking on THIS SHOT."},
    {2232,
     "For all Vorl tracking on THIS SHOT, effect of an existing image alpha channel (don't forget \"Keep "
     "Alpha\"). Ignore: not used; Include: track in the keyed area; Exclude: do NOT track in the keyed area."},
    {2198, "VorlTrack object is done and locked, or not. Changes affect all children."},
    {2199, "Object's (unselected) color. Right-click for default"},
    {2200, "All VorlTrackers track forward or backward in THIS SCENE."},
    {2242,
     "Advanced settings of this VorlTrack object. See the technical controls section of the geometric "
     "tracking manual on the Help menu."},
    {2202,
     "This Vorl tracker object affects the solve of its parent; otherwise it is solved independently, "
     "possibly modified by its children."},
    {2221, "Open the vertex weight map dialog, allowing vertices to be painted onto this layer with gradual blends."},
    {2235, "When checked, solving is done continuously."},
    {2233,
     "Mark as reference image pattern key and create value keys on all 6 axes (parents & children); turning off "
     "removes those keys (children only). Control-click to affect only this one. Right-click to turn off key "
     "channel on only this object without removing axis keys; shift-right to truncate."},
    {2204,
     "Select the rotation order. The axis listed on the left isn't affected by the other two, it stays pointed "
     "in the same direction as its angle changes; changes to the axis on the right affect the other two."},
    {2203, "Select what kind of values are shown and changeable in the channel spinners."},
    {2207, "When checked (blue), X joint is LOCKED. When unchecked, joint is TRACKED. Animated."},
    {2208, "When checked (blue), Y joint is LOCKED. When unchecked, joint is TRACKED. Animated."},
    {2209, "When checked (blue), Z joint is LOCKED. When unchecked, joint is TRACKED. Animated."},
    {2210, "When checked (blue), PAN joint is LOCKED. When unchecked, joint is TRACKED. Animated."},
    {2211, "When checked (blue), TILT joint is LOCKED. When unchecked, joint is TRACKED. Animated."},
    {2212, "When checked (blue), ROLL joint is LOCKED. When unchecked, joint is TRACKED. Animated."},
    {2213, "When checked (blue), dist joint is LOCKED. When unchecked, joint is TRACKED. Animated."},
    {2214, "X Position value or lock value, see the selector. Animated."},
    {2215, "Y Position value or lock value, see the selector. Animated."},
    {2216, "Z Position value or lock value, see the selector. Animated."},
    {2217, "X Rotation value or lock value, see the selector. Animated."},
    {2218, "Y Rotation value or lock value, see the selector. Animated."},
    {2219, "Z Rotation value or lock value, see the selector. Animated."},
    {2220, "Distance value or lock value, see the selector. Animated."},
    {2223, "Launch the Pinning toolbar in the perspective view(s)"},
    {2226, "Launch the Vorl toolbar in the perspective view(s)"},
    {2245, "Launch the smudge/relax toolbar in the perspective view(s)"},
    {2241, "Generate a key periodically, as set by this spinner (as long as it isn't zero)"},
    {0, nullptr},
};

constexpr DialogTooltip kWeightMapTooltips[] = {
    {1, "Read the file and set the weights accordingly"},
    {2, "Cancel and close without making any changes"},
    {2227, "The current vertex weight map filename"},
    {2228, "Set the vertex weight map filename---click Import for the actual read"},
    {2229, "Clear the vertex weight map AND filename"},
    {2230, "Write an unwrapped version of the mesh to guide painting"},
    {2201,
     "Which channel of the vertex weight image to use, lets you use the same map for up to 3 different "
     "VorlTrack objects (via R,G,B)"},
    {0, nullptr},
};

// Gives -1 for no selection and for a selection of another kind, so callers need just one sign
// test.
int SelectedObject(const Thing* selection) {
    if (!selection || selection->Kind() != kThingObject) return -1;
    int obj = -1;
    selection->ObjectIndex(obj);
    return obj;
}

// GetKeyState sets the top bit of its signed 16-bit result while the key is down, which makes the
// value negative.
bool KeyDown(int key) { return GetKeyState(key) < 0; }

// The parent's world pose at the frame; identity without a parent.
Xform34 ParentWorld(const VorlTrack& node) { return node.parent ? node.parent->live : Xform34{}; }

}  // namespace

VorlPanelSettings& GetVorlPanelSettings() {
    static VorlPanelSettings settings;
    return settings;
}

const char* VorlPanelUndoName(int id) {
    if (id >= VorlPanel::kChannelFirst && id <= VorlPanel::kChannelLast)
        return kChannelUndoNames[id - VorlPanel::kChannelFirst];
    return id == VorlPanel::kKeyEvery ? "Set Geo Key Every" : nullptr;
}

// Id 2218 gives k = 4: channel 4 when Z is up, channel 5 in the other axis modes. The range test
// must come first, since k indexes a table of seven.
int VorlPanelChannel(QuaScene& scene, int id) {
    if (id < VorlPanel::kChannelFirst || id > VorlPanel::kChannelLast) return -1;
    const int k = id - VorlPanel::kChannelFirst;
    return QuaScene::GetAxesMatrices(scene, nullptr, nullptr, -1) == kAxisModeZUp ? k : kSwappedChannel[k];
}

const DialogTooltip* VorlPanelTooltips() { return kPanelTooltips; }
const DialogTooltip* VertexWeightMapTooltips() { return kWeightMapTooltips; }

// Tries the cheap writes first: limits and channel keys go straight to the scene. The remaining
// kinds need the parent's pose at the frame, so the hierarchy is built and evaluated, one of six
// pose values is replaced, and the result is converted back to a transform. Nothing is written
// before a 0 is returned.
int VorlPanelSetValue(QuaScene& scene, int kind, int channel, int obj, int frame, double value, int moveChildren) {
    using namespace VorlPanel;
    if (channel < 0 || channel > kDistanceChannel || obj < 0 || obj >= scene.Objects().GetCount()) return 0;
    if (kind == kLive) return 0;
    // Limits belong to the object and channel alone; the frame plays no part.
    if (kind == kLowerLimits || kind == kUpperLimits) {
        if (kind == kLowerLimits)
            scene.SetVorlLowerLimit(obj, channel, value);
        else
            scene.SetVorlUpperLimit(obj, channel, value);
        return 1;
    }
    // The mixed kind writes a key where the frame is a reference key or this channel already has a
    // key state. Elsewhere it falls through and edits the solved pose, as kSolved does.
    if (kind == kChannels || (kind == kLockedOrSolved && (scene.IsReferenceKeyFrame(obj, frame) ||
                                                          scene.GetChannelKeyState(obj, channel, frame) != 0))) {
        scene.SetChannelKey(obj, channel, frame, value);
        return 1;
    }
    // The pose arrays below hold six values, so channel 6 would index past their end.
    if (channel == kDistanceChannel) return 0;
    if (kind != kLockedOrSolved && kind != kSolved && kind != kPivot && kind != kRestWorld) return 0;

    std::unique_ptr<VorlTrack> root;
    VorlTrack* node = BuildVorlTrack(scene, obj, root);
    if (!node) return 0;
    // The order matters: the camera is set up for the frame, then the live poses are computed,
    // then the states are updated. Only after that are node->state and the parent's live pose
    // read.
    root->SetupCamera(frame, true);
    root->ComputeLive(frame, true, false);
    root->UpdateFromState(true);
    const int order = scene.GetAttr271(obj);
    const Xform34 parentWorld = ParentWorld(*node);

    if (kind == kLockedOrSolved || kind == kSolved) {
        // The other five values are kept from the current state, so editing one spinner leaves the
        // rest of the joint pose as it was.
        double v[6];
        for (int i = 0; i < 6; ++i) v[i] = node->state[i];
        v[channel] = value;
        // The chain runs from the joint through its pivot to the parent's world pose; the scene is
        // given the resulting world pose, not the joint values.
        const Xform34 pose = VorlStateXform(v, order).Compose(node->pivot).Compose(parentWorld);
        scene.SetXformAt(obj, frame, pose, 2, 0x3F, -1);
        return 1;
    }

    // T is the joint's own transform from the path channels at this frame. It is needed later to
    // work out how far the pivot edit would shift things hanging from the joint.
    double c[6];
    for (int i = 0; i < 6; ++i) c[i] = scene.EvalPathChannel(obj, i, frame);
    const Xform34 T = VorlStateXform(c, order);
    const Xform34 oldPivot = node->pivot;
    double v[6];
    Xform34 N;
    // kPivot edits the pivot relative to the parent. kRestWorld edits the same pivot as seen in
    // the world, so the parent's pose is composed on before the edit and its inverse afterwards,
    // leaving N relative to the parent in both cases.
    if (kind == kPivot) {
        VorlXformState(oldPivot, order, v);
        v[channel] = value;
        N = VorlStateXform(v, order);
    } else {
        VorlXformState(oldPivot.Compose(parentWorld), order, v);
        v[channel] = value;
        N = VorlStateXform(v, order).Compose(parentWorld.Inverse());
    }
    scene.SetVorlPivot(obj, N);
    // Whatever hangs from the joint keeps its world placement.
    const Xform34 C = T.Compose(oldPivot).Compose(N.Inverse()).Compose(T.Inverse());
    // C is the correction seen from the joint. With T as identity and the pivot moved from x = 1
    // to x = 3, C shifts by 1 - 3 = -2, which cancels the +2 move. Child pivots get it only on
    // request, linked meshes in every case.
    if (moveChildren) scene.MoveChildPivots(obj, C);
    scene.MoveLinkedMeshes(obj, C);
    return 1;
}

// One notification may carry several flags, so they are handled in the order begin, change, end: a
// single click can then open, fill and close its undo step in one call.
void VorlPanelKeyEveryChanged(QuaI& app, const Thing* selection, int id, int flags, Spinner* spinner) {
    const int obj = SelectedObject(selection);
    if (obj < 0) return;
    if (flags == Spinner::kDragCancelled) {
        app.Cancel();
        return;
    }
    if (flags & Spinner::kDragBegins) app.Begin();
    if ((flags & Spinner::kValueChanged) && id == VorlPanel::kKeyEvery && spinner) {
        // rint rounds to the nearest integer and, in the default rounding mode, takes ties to the
        // even one: 2.5 becomes 2 and 3.5 becomes 4.
        app.SetVorlKeyEvery(obj, int(std::rint(spinner->Value())));
        TrackVorlObject(app, obj, app.currentFrame, kSceneDirection);
    }
    if ((flags & Spinner::kDragEnded) && id == VorlPanel::kKeyEvery) app.Accept(VorlPanelUndoName(id));
}

// Works like the "key every" handler, with a key deletion path added ahead of the drag flags. The
// kind is read from the shared settings at each call, so the same spinner can write a key, a pose,
// a pivot or a limit.
std::string VorlPanelChannelChanged(QuaI& app, const Thing* selection, int id, int flags, Spinner* spinner) {
    const int obj = SelectedObject(selection);
    const int channel = VorlPanelChannel(app, id);
    if (obj < 0 || channel < 0) return {};
    const int frame = app.currentFrame;
    const int kind = GetVorlPanelSettings().kind;
    // Deletion is a complete undo step of its own and returns before the drag handling. It applies
    // just to the two kinds that can write channel keys.
    if (flags & Spinner::kDeleteKeys) {
        if (kind != VorlPanel::kLockedOrSolved && kind != VorlPanel::kChannels) return {};
        // Shift gives 4, Control gives 8, both give 12 and neither gives 0, the key at the frame.
        const int mode =
            (KeyDown(VK_SHIFT) ? kDeleteFromFrame : kDeleteAtFrame) | (KeyDown(VK_CONTROL) ? kDeleteAll : 0);
        app.Begin();
        app.DeleteChannelKeys(obj, channel, frame, mode);
        TrackVorlObject(app, obj, frame, kSceneDirection);
        app.Accept("Delete lock key(s)");
        return {};
    }
    // Cancelling reverts everything since Begin, including the solves made during the drag.
    if (flags == Spinner::kDragCancelled) {
        app.Cancel();
        return {};
    }
    std::string status;
    if (flags & Spinner::kDragBegins) app.Begin();
    if ((flags & Spinner::kValueChanged) && spinner) {
        // A refused value leaves the drag's undo step open and still runs the solve below; the
        // user just sees a text such as "Could NOT Set key on geo X".
        if (!VorlPanelSetValue(app, kind, channel, obj, frame, spinner->Value(), GetVorlPanelSettings().moveChildren)) {
            status = std::string("Could NOT ") + VorlPanelUndoName(id);
            if (Loggia* log = GetLoggiaUnchecked()) log->Status(status.c_str());
        }
        TrackVorlObject(app, obj, frame, kSceneDirection);
    }
    if (flags & Spinner::kDragEnded) app.Accept(VorlPanelUndoName(id));
    return status;
}

// The undo group opens before the window exists and closes after it is destroyed. Only Import
// keeps the changes; any other code, including the one used when run is empty, reverts them.
int VertexWeightMapDialog(QuaI& app, const std::function<int(Window& dialog)>& run) {
    using namespace VorlPanel;
    app.DlgStart();
    std::unique_ptr<Window> dialog = Window::CreateDialog(VertexWeightMapDialogProc);
    dialog->SetId(kWeightMapDialog);
    dialog->SetText("Vertex Weight Map");
    dialog->AddItem(kWeightMapAccept, ControlKind::Button, "Import");
    dialog->AddItem(kWeightMapCancel, ControlKind::Button, "Cancel");
    dialog->AddItem(kWeightMapFile, ControlKind::Static);
    dialog->AddItem(kWeightMapChoose, ControlKind::Button, "Set...");
    dialog->AddItem(kWeightMapClear, ControlKind::Button, "Clear");
    dialog->AddItem(kWeightMapUnwrap, ControlKind::Button, "Write unwrapped...");
    new PushButton(dialog->AddItem(kWeightMapChannel, ControlKind::Button, "Channel"), "Weight map channel");
    // Must follow the AddItem calls and the PushButton: initialisation looks up the channel button
    // and the file text, and skips whatever it can't find.
    dialog->InitDialog(reinterpret_cast<intptr_t>(&app));
    const int result = run ? run(*dialog) : kWeightMapCancel;
    dialog.reset();
    if (result == kWeightMapAccept)
        app.DlgAccept("Vertex Weight Map dialog");
    else
        app.DlgCancel();
    return result;
}

// The application pointer arrives as lParam and is kept as the dialog's user data until WM_DESTROY
// clears it. A null pointer skips the filling but still answers 1.
intptr_t VertexWeightMapDialogProc(Window& dialog, unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_INITDIALOG) {
        dialog.SetUserData(lParam);
        if (auto* app = reinterpret_cast<QuaI*>(lParam)) VertexWeightMapDialogInit(*app, dialog);
        return 1;
    }
    if (message == WM_DESTROY) {
        // RemoveProp takes the pointer off the dialog as it hands it over, so no stale tooltip
        // window stays reachable.
        DestroyWindow(static_cast<Window*>(dialog.RemoveProp(VorlPanel::kTooltipWindowProp)));
        dialog.SetUserData(0);
        return 0;
    }
    if (IsControlColourQuery(message)) return AnswerControlColours(message, wParam);
    return 0;
}

// Fills the controls from the current object. Without one, the title stays plain, the file text is
// left alone and no channel is selected.
void VertexWeightMapDialogInit(QuaI& app, Window& dialog) {
    Thing* current = app.MakeCurrentThing(0);
    const int obj = SelectedObject(current);
    // The Thing is needed just for its index and is owned here, so it is freed as soon as that is
    // read.
    delete current;
    if (obj >= 0) {
        StrBuf name;
        app.Objects().GetName(name, obj);
        dialog.SetText((dialog.Text() + " (" + name.CStr() + ")").c_str());
    }
    if (PushButton* channel = PushButtonOfDialog(&dialog)) {
        ApplicationButtonImages().ApplyTo(*channel);
        // Clearing first keeps a repeated initialisation from listing the four channels twice.
        channel->ClearItems();
        for (int id : kChannelItems) channel->AddItemId(id);
        channel->SetMarked(true);
        if (obj >= 0)
            channel->SetSelected(app.GetWeightMapChannel(obj));
        else
            channel->ClearSelection();
    }
    if (obj >= 0) {
        StrBuf path, second;
        app.GetWeightMapFiles(obj, path, second);
        if (Window* file = dialog.Item(VorlPanel::kWeightMapFile)) file->SetText(path.CStr());
    }
    // The tooltips live on the items here: no tooltip window is made to keep.
    AddDialogTooltips(kWeightMapTooltips, &dialog, 0);
}
