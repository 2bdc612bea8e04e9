#pragma once
// The greenscreen panel: a floating dialog whose spinners edit the active shot's key live,
// each drag recorded as one undo step (none for a cancelled drag), with the overlay's display
// state kept in the application and stored with the panel's window state.

#include <cstdint>
#include <memory>

class QuaI;
class Window;

namespace GreenScreenPanel {

// Dialog items.
constexpr int kKeyingOn = 1493;
constexpr int kNominalColour = 1494;
constexpr int kAutoNominalColour = 1495;
constexpr int kReset = 1497;
constexpr int kLuma = 1499;
constexpr int kChroma = 1501;
constexpr int kHue = 1503;
constexpr int kHueTolerance = 1505;
constexpr int kRadius = 1507;
constexpr int kCoverage = 1509;
constexpr int kMatteDisplay = 2410;
constexpr int kOpacity = 2411;
constexpr int kEyedropper = 2412;
// The panel's command, which names its window-state entry.
constexpr int kMenuId = 40741;

// The undo label of a setting spinner's drag; empty for any other control.
const char* UndoLabel(int control);
// A spinner notification (flags x 65536 + control id). The opacity spinner shows percent and
// sets greenScreenAlpha to its value / 100; the setting spinners write the active shot's key
// live, holding one undo step from drag begin to drag end.
void OnSpinner(QuaI& app, Window& panel, uintptr_t notification);

}  // namespace GreenScreenPanel

// The panel's window procedure; the dialog's user data is the application object.
intptr_t GreenScreenPanelProc(Window& dialog, unsigned message, uintptr_t wParam, intptr_t lParam);

// Opens the panel of the application: its dialog with tooltips, a floating entry in the
// window-state cache, and its controls showing the active shot's key. Null when the panel is
// open already. The caller owns the window; destroying it closes the panel.
std::unique_ptr<Window> OpenGreenScreenPanel(QuaI& app);
