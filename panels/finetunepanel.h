#pragma once
// The fine-tune panel: a floating dialog over the scene's fine-tune values (each change one
// named undo step, a spinner drag one step), the active shot's supervised resampling and the
// start of a fine-tune run under the progress dialog. The two run options are process-wide
// and kept in the panel's window-state entry.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QuaI;
class QuaScene;
class Window;

namespace FineTunePanel {

// Dialog items.
constexpr int kAutoMode = 1806;
constexpr int kKeySpacing = 1808;
constexpr int kSize = 1813;
constexpr int kAspect = 1814;
constexpr int kUSearch = 1815;
constexpr int kVSearch = 1816;
constexpr int kStart = 1817;
constexpr int kAllTrackers = 1820;
constexpr int kSelectedTrackers = 1821;
constexpr int kMakeGolden = 1822;
constexpr int kFactory = 1823;
constexpr int kFromPrefs = 1824;
constexpr int kSavePrefs = 1825;
constexpr int kResampling = 1022;
// The panel's command, which names its window-state entry.
constexpr int kMenuId = 40308;

// The run options: fine-tune only the selected trackers; make them golden afterwards.
int& DoSelected();
int& MakeGolden();

// The undo label of a spinner's drag; empty for any other control.
const char* UndoLabel(int control);

// The fine-tune work, the drivers' FineTuneTrackers unless another is installed (null puts it
// back): progress in percent, cancel polled before each frame.
using Work = int (*)(QuaScene& scene, int object, int selectedOnly, int clearLinks, std::atomic<double>* progress,
                     const std::atomic<int>* cancel);
void SetWork(Work work);

}  // namespace FineTunePanel

// The resampling choices of the supervised trackers: index of (filter size, mode), 0 when
// none matches; (size, mode) of an index, (1, 0) outside 0..8; the nine texts.
int FindResampleChoice(int filterSize, int filterMode);
void GetResampleChoice(int index, int& filterSize, int& filterMode);
std::vector<std::string> ResampleChoiceNames();
void FillResampleCombo(Window& combo);
// Selects the active shot's entry.
void SelectResampleChoice(QuaI& app, Window& combo);

// One fine-tune under the progress dialog; its code, 1 done, 0 stopped.
int RunFineTune(QuaI& app, Window* owner, int object, int doSelected, int makeGolden);

intptr_t FineTuneDlgProc(Window& dialog, unsigned message, uintptr_t wParam, intptr_t lParam);

// Opens the application's panel; null when it is open already. The caller owns the window;
// destroying it closes the panel.
std::unique_ptr<Window> OpenFineTunePanel(QuaI& app);
// The open panel, or null.
Window* FineTunePanelWindow();
