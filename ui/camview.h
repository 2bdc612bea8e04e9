#pragma once
// The object behind one camera-view window: which camera or moving object and shot it shows
// (kept through scene edits by the object's unique id), the conversions between image
// pixels, normalised image coordinates and client pixels, zoom and pan, the slow tracker
// drag, the tracker axis-lock commands, and the registry that finds every camera view. The
// window's message handling and painting lie elsewhere; these are what they call.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/dynarray.h"
#include "platform/display.h"
#include "scene/masterservices.h"
#include "ui/timescrub.h"
#include "ui/tipbase.h"

class QuaI;
class QuaScene;
class Window;
class WFPreset;
struct DibBitmap;
struct OffscreenBitmap;

struct ViewPoint {
    double x = 0.0, y = 0.0;
};

class CamView : public TTipBase, public TimeScrub {
public:
    static constexpr int kMenuId = 40231;
    // Serves the window (class "CamVu"; its user data points at the view).
    CamView(Window* window, QuaI& app, int instance);
    // The pop-up window stays; it belongs to the view's window.
    ~CamView() override;

    int FirstTipQuery() override { return 0; }
    int SecondTipQuery() override { return hoverCode; }
    int GetFrame() override;
    void SetFrame(int frame) override;
    void ScrubDone() override {}

    void SetCamera(int object);
    void Rebind();
    void BindDefault();
    bool ShowsActiveObject() const;
    // Makes the shown object the active one; the play range stays when the shown shot is the
    // active shot or its matched stereo partner.
    void Activate();
    // Re-binds, then takes the selection as this view sees it.
    void RefreshSelection();
    // The near clipping distance of the camera or object the shown object hangs from.
    double GetNearClip() const;

    ViewPoint ImageToView(double ix, double iy) const;
    ViewPoint ViewToImage(double vx, double vy) const;
    ViewPoint NormToImage(double nx, double ny) const;
    ViewPoint ImageToNorm(double ix, double iy) const;
    ViewPoint NormToView(double nx, double ny) const;
    ViewPoint ClientToNorm(double vx, double vy) const;
    ViewPoint NormToClient(double nx, double ny) const;

    // With a client or image size not above 0 the scales and the visible rectangles hold.
    void UpdateScales();
    void PanBy(double fx, double fy);
    void WheelZoom(int delta, int x, int y);
    void SetZoomMode(int mode);
    void Redraw();
    const std::string& LastStatus() const { return status_; }

    ViewPoint BeginSlowDrag(long packed);
    ViewPoint SlowDrag(int keyFlags, long packed, bool invertWhenFollowing);
    // Pans so that the selection (or, following in 3-D, the current thing) sits at the
    // client centre plus the application's follow offset.
    void FollowSelection();
    // Puts the mouse cursor on the screen point of the normalised image point.
    void WarpCursor(Window* window, double nx, double ny) const;

    // The tracker pop-up: placed at (or beside) the single selected tracker, closed otherwise.
    void PlacePopup();
    void ClosePopup();
    void SetPopup(Window* window) { popup_ = window; }
    Window* Popup() const { return popup_; }

    // Stereo pairing: the active object's selected tracker waiting for a partner in this view
    // (or -1), and whether t may become its partner.
    int GetPairingTracker() const;
    bool IsPairCandidate(int t) const;

    // The off-screen surface for the window's current client size, replacing the old one.
    OffscreenBitmap* RecreateSurface();
    OffscreenBitmap* Surface() const { return surface_.get(); }
    // The private preset node (none until one is given), deleted with the view.
    void SetSettings(std::unique_ptr<WFPreset> node);
    WFPreset* Settings() const { return settings_.get(); }
    void SetBitmap(std::unique_ptr<DibBitmap> bitmap);
    DibBitmap* Bitmap() const { return bitmap_.get(); }
    std::vector<uint8_t>& Pixels() { return pixels_; }

    int StereoPartner() const { return stereoPartner_; }
    const IntVec& Selection() const { return selection_; }
    const std::vector<uint8_t>& SelectedFlags() const { return selectedFlags_; }

    Window* GetWindow() const { return window_; }
    QuaI& App() const { return *app_; }
    int Instance() const { return instance_; }
    bool Floating() const { return floating_; }
    int Object() const { return object_; }
    int Shot() const { return shot_; }
    int64_t ObjectUid() const { return objectUid_; }

    double zoom = 1.0;
    double panX = 0.0, panY = 0.0;
    double scaleX = 1.0, scaleY = 1.0;
    ScreenRect visibleImage, visibleView;
    int imageWidth = 0, imageHeight = 0;
    int clientWidth = 0, clientHeight = 0;
    int hiDpiShift = 0;
    double dragGain = 1.0;
    double dragOriginX = 0.0, dragOriginY = 0.0;
    int hoverCode = 0;
    double gamma = 1.0, exposure = 0.0;
    int channel = 0;
    int rotoOverlay = 0;
    double rotoAlpha = 0.0;

private:
    void Status(const std::string& text);

    QuaI* app_;
    Window* window_;
    Window* popup_ = nullptr;
    std::unique_ptr<OffscreenBitmap> surface_;
    std::vector<uint8_t> pixels_;
    std::unique_ptr<DibBitmap> bitmap_;
    std::unique_ptr<WFPreset> settings_;
    int stereoPartner_ = -1;
    IntVec selection_;
    std::vector<uint8_t> selectedFlags_;
    bool floating_ = false;
    int instance_ = 0;
    int64_t objectUid_ = 0;
    int object_ = 0;
    int shot_ = -1;
    std::string status_;
};

// The view of a "CamVu" window; false and null for any other window.
bool CamViewFromWindow(Window* window, CamView*& view);
// The views of the main window's children in window order, then of the floating windows.
int CollectCamViews(QuaI& app, std::vector<CamView*>& list);
CamView* FindActiveObjectView(QuaI& app);
void SetZoomModeAll(QuaI& app, int mode);
void UpdateScalesAll(QuaI& app);
void FollowSelectionAll(QuaI& app);
bool AnyViewShowsShot(QuaI& app, int shot);

// Sets the lock bits of the selected trackers (one undo step "Tracker Axis Locks").
void SetTrackerAxisLocks(CamView& view, int command);
// -2 without selection or when the view's object is not active, -1 when the locks differ.
int GetCommonAxisLock(CamView& view);
// Four corners from a lasso of 5 or 2 points when asked (mode < 0: as the application's
// rectangular-lasso setting says); the resulting count.
int MakeLassoRectangle(QuaI& app, std::vector<ScreenPoint>& points, int mode);
// Whether the current solver phase highlights the tracker.
bool IsPhaseHighlighted(const QuaI& app, int tracker);
// Offers a mouse or key event of the view to the application's secondary, then its primary
// view hook; the first non-zero answer, 0 when neither handles it.
intptr_t DispatchViewHooks(QuaI& app, CamView& view, unsigned message, uintptr_t wParam, intptr_t lParam);

// What the scene tells the views, answered by the camera views of the application: a newly
// active object is shown by every view, and a refresh or a deleted object re-binds them by id.
class CamViewNotices : public ViewNotices {
public:
    void ObjectDeleted(QuaScene& scene, int obj) override;
    void ShotDeleted(QuaScene& scene, int shot) override;
    void ObjectActivated(QuaScene& scene, int obj, int shot) override;
    void RefreshAll(QuaScene& scene) override;
};
