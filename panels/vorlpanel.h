#pragma once
// The geometric tracker's panel: the seven channel spinners of the selected object, shown and
// edited as one value kind, the "key every" spinner, and the vertex weight map dialog. Every
// edit is one undo step followed by a re-solve of the object at the current frame.

#include <cstdint>
#include <functional>
#include <string>

class QuaI;
class QuaScene;
class Spinner;
class Thing;
class Window;
struct DialogTooltip;

namespace VorlPanel {

constexpr int kDelete = 1062;
// The channel spinners X, Y, Z, pan, tilt, roll, distance.
constexpr int kChannelFirst = 2214;
constexpr int kChannelLast = 2220;
constexpr int kKeyEvery = 2241;
constexpr int kWeightMapButton = 2221;

// Value kinds of the channel spinners.
constexpr int kLockedOrSolved = 0;
constexpr int kSolved = 1;
constexpr int kLive = 2;
constexpr int kChannels = 3;
constexpr int kPivot = 4;
constexpr int kRestWorld = 5;
constexpr int kLowerLimits = 6;
constexpr int kUpperLimits = 7;

constexpr int kDistanceChannel = 6;

// The vertex weight map dialog and its items.
constexpr int kWeightMapDialog = 228;
constexpr int kWeightMapAccept = 1;
constexpr int kWeightMapCancel = 2;
constexpr int kWeightMapFile = 2227;
constexpr int kWeightMapChoose = 2228;
constexpr int kWeightMapClear = 2229;
constexpr int kWeightMapUnwrap = 2230;
constexpr int kWeightMapChannel = 2201;
// The dialog's property that keeps its tooltip window, destroyed with the dialog.
inline constexpr const char* kTooltipWindowProp = "tooltips";

}  // namespace VorlPanel

// What the panel's spinners show and edit, for the whole program, and whether pivot moves
// carry the children's pivots along.
struct VorlPanelSettings {
    int kind = VorlPanel::kLockedOrSolved;
    int moveChildren = 0;
};
VorlPanelSettings& GetVorlPanelSettings();

// The undo name of a channel or "key every" spinner; null for other ids.
const char* VorlPanelUndoName(int id);
// The channel a channel spinner edits under the scene's axis mode (1 and 2 swap Y and Z);
// -1 for other ids.
int VorlPanelChannel(QuaScene& scene, int id);
// Tooltips of the panel and of the weight map dialog, ended by id 0.
const DialogTooltip* VorlPanelTooltips();
const DialogTooltip* VertexWeightMapTooltips();

// Edits one of the seven values of the kind at the frame: 1 done, 0 refused (kind 2, the
// distance outside a channel key, or no structure).
int VorlPanelSetValue(QuaScene& scene, int kind, int channel, int obj, int frame, double value, int moveChildren);

// Spinner notifications of the panel for the selection (nothing unless it is an object).
// The channel handler answers the status text it showed, empty when none.
void VorlPanelKeyEveryChanged(QuaI& app, const Thing* selection, int id, int flags, Spinner* spinner);
std::string VorlPanelChannelChanged(QuaI& app, const Thing* selection, int id, int flags, Spinner* spinner);

// Runs dialog 228 for the current object as one dialog undo group; run shows the dialog and
// answers its closing command (empty: cancelled, as where no user can answer).
int VertexWeightMapDialog(QuaI& app, const std::function<int(Window& dialog)>& run = {});
// The dialog's procedure; WM_INITDIALOG carries the application.
intptr_t VertexWeightMapDialogProc(Window& dialog, unsigned message, uintptr_t wParam, intptr_t lParam);
void VertexWeightMapDialogInit(QuaI& app, Window& dialog);
