/*
 * Keeps the geometry and object binding of the camera views, and applies commands to one view or
 * to all of them. UpdateScales turns zoom, client size and image size into the two scales, and the
 * mapping functions combine these with the pan. Code that changes zoom must therefore call
 * UpdateScales before it maps a point, and again after a pan change to refresh the visible
 * rectangles. A view remembers its object by index and by uid, so that Rebind can find it again
 * after deletions. The free functions find views by walking the windows.
 */
#include "ui/camview.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "image/bmpimage.h"
#include "platform/dialogwindow.h"
#include "platform/input.h"
#include "scene/quai.h"
#include "scene/shotreads.h"
#include "scene/thing.h"
#include "settings/log.h"
#include "settings/prefs.h"
#include "settings/presettree.h"
#include "ui/displaydpi.h"
#include "ui/timescrub.h"
#include "ui/viewmaps.h"
#include "ui/widget.h"
#include "ui/windowstate.h"

namespace {

constexpr const char* kCamViewClass = "CamVu";
constexpr int kPrefRotoOverlayAlpha = 489;
constexpr int kPrefPopupTrackerPos = 109;  // "Centered|Offset"
constexpr int kPopupOffset = 1;
constexpr int kFollowTrack = 1;
constexpr int kFollow3D = 2;
constexpr float kSlowGainCtrl = 0.02f;  // kept in single precision

// The fallback covers calls made while no preferences object exists.
double PrefDoubleOr(int id, double fallback) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetDouble(id) : fallback;
}

// "%.1f%%" of the scale times 100, without the locale.
std::string Percent(double scale) {
    char text[256];
    // 0.5 gives "50.0%". If the digits do not fit the buffer, only the percent sign is returned.
    const auto r = std::to_chars(text, text + sizeof text - 1, scale * 100, std::chars_format::fixed, 1);
    return std::string(text, r.ec == std::errc() ? r.ptr : text) + "%";
}

// Clamps before the cast, since converting an out-of-range double to int is undefined. With the
// default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int Nearest(double v) { return int(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0)); }

int PrefIntOr(int id, int fallback) {
    Prefs* prefs = GetPrefsUnchecked();
    return prefs ? prefs->GetInt(id) : fallback;
}

}  // namespace

CamView::CamView(Window* window, QuaI& app, int instance) : app_(&app), window_(window), instance_(instance) {
    floating_ = instance >= 4;
    hiDpiShift = IsHighDpi(window) ? 1 : 0;
    rotoAlpha = PrefDoubleOr(kPrefRotoOverlayAlpha, 0.0);
    // Needs instance_, which selects the stereo side to show.
    BindDefault();
    {
        WindowStateHandle entry;
        entry.Open(kMenuId, instance, floating_, window);
    }
    // Scales of 1 keep the inverse mapping from dividing by zero until UpdateScales finds a usable
    // client and image size.
    zoom = scaleX = scaleY = 1.0;
    dragGain = 1.0;
    hoverCode = 0;
}

CamView::~CamView() = default;

int CamView::GetFrame() { return app_->currentFrame; }

void CamView::SetFrame(int frame) { app_->SetCurrentFrame(frame); }

// Changes the object but leaves zoom and pan alone, unlike BindDefault, which resets both.
void CamView::SetCamera(int object) {
    object_ = object;
    objectUid_ = app_->GetUid(object);
    shot_ = app_->GetShot(object);
    app_->GetImageSize(shot_, imageWidth, imageHeight);
}

// Deleting objects can shift indices, so the stored index counts only while its uid still matches.
// The shot is read again even then, because shot indices can move too. Failing that, the object is
// looked up by uid, and the view falls back to its default binding when it is gone.
void CamView::Rebind() {
    if (object_ >= 0 && object_ < app_->Objects().GetCount() && app_->GetUid(object_) == objectUid_) {
        shot_ = app_->GetShot(object_);
        return;
    }
    int found = -1;
    if (app_->FindByUid(found, objectUid_) >= 0 && found >= 0)
        SetCamera(found);
    else
        BindDefault();
}

void CamView::BindDefault() {
    int object = app_->activeObject;
    if (app_->HasStereoPartner(object)) {
        // Instance 1 shows the partner of the active object, 2 the primary and 3 the secondary;
        // other instances show the active object itself. A negative answer keeps the active
        // object.
        int chosen = object;
        if (instance_ == 1) app_->GetStereoPartner(chosen, object);
        if (instance_ == 2) app_->GetStereoPrimary(chosen, object);
        if (instance_ == 3) app_->GetStereoSecondary(chosen, object);
        if (chosen >= 0) object = chosen;
    }
    object_ = object;
    objectUid_ = app_->GetUid(object);
    shot_ = app_->GetShot(object);
    zoom = 1.0;
    panX = panY = 0.0;
}

// The view of the active object's stereo partner counts as well.
bool CamView::ShowsActiveObject() const {
    if (object_ == app_->activeObject) return true;
    int partner = -1;
    return app_->GetStereoPartner(partner, object_) >= 0 && partner == app_->activeObject;
}

void CamView::Activate() {
    if (object_ == app_->activeObject) return;
    int partner = -1;
    app_->GetMatchedStereoPartner(partner, app_->activeShot);
    // The play range survives the switch when both objects use the same shot or matched stereo
    // shots. It is saved first and written back because activating an object may change it.
    const bool keepRange = shot_ == app_->activeShot || (partner >= 0 && shot_ == partner);
    const int first = app_->playFirst, last = app_->playLast;
    app_->SetActiveObject(object_, 0);
    if (keepRange) {
        app_->playFirst = first;
        app_->playLast = last;
    }
}

void CamView::RefreshSelection() {
    // Comes first, since the queries below use object_ as an index.
    Rebind();
    stereoPartner_ = -1;
    app_->GetStereoPartner(stereoPartner_, object_);
    selection_.Resize(0);
    // A view of the active object's partner shows the selection translated to its own object; a
    // view of the active object copies the selection as it is. Any other view ends up with an
    // empty one.
    if (stereoPartner_ >= 0 && stereoPartner_ == app_->activeObject) {
        app_->GetSelectionForObject(object_, selection_);
    } else if (object_ == app_->activeObject) {
        const int n = app_->GetSelectedCount();
        for (int i = 0; i < n; ++i) {
            int t = -1;
            app_->GetSelected(t, i);
            selection_.Push(t);
        }
    }
    const int count = app_->Trackers().GetCount();
    // One flag per tracker, so drawing code can test a tracker by index without searching the
    // list. Indices outside the tracker count are skipped.
    selectedFlags_.assign(size_t(std::max(count, 0)), 0);
    for (int i = 0; i < selection_.Count(); ++i)
        if (selection_[i] >= 0 && selection_[i] < count) selectedFlags_[size_t(selection_[i])] = 1;
}

double CamView::GetNearClip() const {
    int root = app_->GetParent(object_);
    // The clip distance follows the parent's world size; an object without a valid parent uses its
    // own.
    if (root < 0 || root >= app_->Objects().GetCount()) root = object_;
    return app_->GetNearClip(app_->GetWorldSize(root));
}

// Whole image coordinates are pixel centres, hence the half. With scale 2 and pan 10, pixel 0
// covers 10 to 12 in the view and its centre lands on 11.
ViewPoint CamView::ImageToView(double ix, double iy) const {
    return {(ix + 0.5) * scaleX + panX, (iy + 0.5) * scaleY + panY};
}

// The exact inverse of ImageToView; both scales must be non-zero.
ViewPoint CamView::ViewToImage(double vx, double vy) const {
    return {(vx - panX) * (1 / scaleX) - 0.5, (vy - panY) * (1 / scaleY) - 0.5};
}

// -1 and 1 are the outer edges of the image, not the centres of its end pixels: at a width of 1920
// they give -0.5 and 1919.5.
ViewPoint CamView::NormToImage(double nx, double ny) const {
    return {(nx + 1) * 0.5 * imageWidth - 0.5, (ny + 1) * 0.5 * imageHeight - 0.5};
}

ViewPoint CamView::ImageToNorm(double ix, double iy) const {
    return {(ix + 0.5) * 2 / imageWidth - 1, (iy + 0.5) * 2 / imageHeight - 1};
}

ViewPoint CamView::NormToView(double nx, double ny) const {
    const ViewPoint i = NormToImage(nx, ny);
    return ImageToView(i.x, i.y);
}

// Spans the client area itself, so zoom and pan play no part here.
ViewPoint CamView::ClientToNorm(double vx, double vy) const {
    return {(vx + 0.5) * 2 / clientWidth - 1, (vy + 0.5) * 2 / clientHeight - 1};
}

ViewPoint CamView::NormToClient(double nx, double ny) const {
    return {(nx + 1) * 0.5 * clientWidth - 0.5, (ny + 1) * 0.5 * clientHeight - 0.5};
}

void CamView::UpdateScales() {
    const double a = app_->GetAspect(shot_);
    const ScreenRect c = GetClientRect(window_);
    int iw = 0, ih = 0;
    app_->GetImageSize(shot_, iw, ih);
    // Without a positive client or image size there is nothing to fit: everything holds.
    if (c.right - c.left <= 0 || c.bottom - c.top <= 0 || iw <= 0 || ih <= 0 || !(a > 0)) return;
    clientWidth = c.right - c.left;
    clientHeight = c.bottom - c.top;
    imageWidth = iw;
    imageHeight = ih;
    // The side that limits the fit sets its scale from the client size, and the other follows from
    // the aspect. A 1600 by 960 client with a 720 by 480 image of aspect 4/3 gets scaleY 2 and
    // scaleX 1.778, so the image is 1280 by 960 at zoom 1.
    if (double(clientWidth) / clientHeight >= a) {
        scaleY = zoom * clientHeight / imageHeight;
        scaleX = scaleY * a * imageHeight / imageWidth;
    } else {
        scaleX = zoom * clientWidth / imageWidth;
        scaleY = scaleX * (double(imageWidth) / imageHeight) / a;
    }
    ViewPoint p = ViewToImage(0, 0);
    // Adding the half turns centre coordinates into edges, so ceil and floor keep just the pixels
    // that are wholly in view; the right and bottom ends are exclusive. With pan -3, scale 2 and a
    // client width of 100, the edges 1.5 and 51.5 give pixels 2 to 50. An image panned out of view
    // can leave an end before its start.
    const int x0 = std::max(0, Nearest(std::ceil(p.x + 0.5))), y0 = std::max(0, Nearest(std::ceil(p.y + 0.5)));
    p = ViewToImage(clientWidth, clientHeight);
    const int x1 = std::min(imageWidth, Nearest(std::floor(p.x + 0.5)));
    const int y1 = std::min(imageHeight, Nearest(std::floor(p.y + 0.5)));
    visibleImage = {x0, y0, x1, y1};
    // Subtracting the half goes back from edges to centre coordinates, so the view rectangle
    // bounds whole pixels.
    const ViewPoint a0 = ImageToView(x0 - 0.5, y0 - 0.5), a1 = ImageToView(x1 - 0.5, y1 - 0.5);
    visibleView = {Nearest(a0.x), Nearest(a0.y), Nearest(a1.x), Nearest(a1.y)};
}

void CamView::Redraw() { RedrawWindow(window_, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); }

// The amounts are fractions of the client size: 0.5 moves the image by half a window.
void CamView::PanBy(double fx, double fy) {
    if (!window_) return;
    panX += clientWidth * fx;
    panY += clientHeight * fy;
    UpdateScales();
    Redraw();
}

void CamView::Status(const std::string& text) {
    status_ = text;
    if (Loggia* log = GetLoggiaUnchecked()) log->Status(text.c_str());
}

void CamView::WheelZoom(int delta, int x, int y) {
    if (clientWidth <= 0 || clientHeight <= 0 || imageWidth <= 0 || imageHeight <= 0) return;
    const ViewPoint anchor = ViewToImage(x, y);
    // The zoom range is 0.05 to 64, doubled at both ends on a high-DPI display.
    const double maxZoom = (hiDpiShift + 1) * 64.0, minZoom = maxZoom / 1280;
    // One wheel notch is 120, a factor of the square root of 2, so two notches double or halve the
    // zoom.
    zoom = std::max(minZoom, std::min(maxZoom, zoom * std::exp(std::log(std::sqrt(2.0)) * delta / 120)));
    UpdateScales();
    // The image point that was under the mouse now maps elsewhere, and the pan takes up the
    // difference so that it stays under the pointer. The first UpdateScales supplies the new
    // scales for this, the second updates the visible rectangles for the new pan.
    const ViewPoint u = ImageToView(anchor.x, anchor.y);
    panX += x - u.x;
    panY += y - u.y;
    UpdateScales();
    Redraw();
    if (std::fabs(scaleX - scaleY) < 0.001)
        Status("Zoom: " + Percent(scaleX));
    else
        Status("X Zoom: " + Percent(scaleX) + "   Y Zoom: " + Percent(scaleY));
}

void CamView::SetZoomMode(int mode) {
    if (!window_) return;
    // Pan to follow would override the pan chosen here, so it is switched off first.
    if (ShowsActiveObject()) app_->panToFollow = 0;
    const ScreenRect cr = GetClientRect(window_);
    const ScreenPoint c{int((int64_t(cr.left) + cr.right) / 2), int((int64_t(cr.top) + cr.bottom) / 2)};
    // Taken with the old scales, so that the same image point can be put back in the middle later.
    const ViewPoint centre = ViewToImage(c.x, c.y);
    const double a = app_->GetAspect(shot_);
    const double old = zoom;
    // Nothing to fit without a client and an image: zoom and pan hold.
    if (clientWidth <= 0 || clientHeight <= 0 || imageWidth <= 0 || imageHeight <= 0 || !(a > 0)) return;
    // True when the client is narrower than the image aspect, so that the width limits the fit.
    const bool wide = clientHeight > 0 && double(clientWidth) / clientHeight < a;
    if (mode == 0) mode = GetKeyState(VK_CONTROL) < 0 ? 2 : GetKeyState(VK_SHIFT) < 0 ? 3 : 1;
    switch (mode) {
    case 2:
        zoom = 1;
        // Half the slack on each side: a 1600 by 900 client with aspect 4/3 gives (1600 - 1200) /
        // 2 = 200. The side without slack comes out negative or zero and is held at 0.
        panX = std::max(0, Nearest((clientWidth - clientHeight * a) * 0.5));
        panY = std::max(0, Nearest((clientHeight - clientWidth / a) * 0.5));
        break;
    // Cancels the fit so that one image pixel takes one view pixel on the limiting side: a 2000
    // pixel image in a 1000 pixel client needs zoom 2. The next two modes give half and double
    // that size.
    case 3: zoom = wide ? double(imageWidth) / clientWidth : double(imageHeight) / clientHeight; break;
    case 4: zoom = wide ? imageWidth * 0.5 / clientWidth : imageHeight * 0.5 / clientHeight; break;
    case 5: zoom = wide ? imageWidth * 2.0 / clientWidth : imageHeight * 2.0 / clientHeight; break;
    default:
        zoom = 1;
        panX = panY = 0;
        break;
    }
    if (mode >= 3 && mode <= 5) {
        // Choosing a smaller-than-fit size that is already set moves the image back to zero pan;
        // otherwise the centre of the view is kept.
        if (zoom < 1.0 && std::fabs(zoom - old) / old < 1e-6) {
            panX = panY = 0;
        } else {
            UpdateScales();
            const ViewPoint u = ImageToView(centre.x, centre.y);
            panX -= u.x - c.x;
            panY -= u.y - c.y;
        }
    }
    UpdateScales();
    Redraw();
}

// Records the normalised start point and the gain without modifier keys, negative in follow mode
// 1. SlowDrag measures from app_->lastMouse, which must hold the start of the drag by then.
ViewPoint CamView::BeginSlowDrag(long packed) {
    const ScreenPoint p = UnpackMousePoint(packed);
    const ViewPoint i = ViewToImage(p.x, p.y);
    const ViewPoint n = ImageToNorm(i.x, i.y);
    dragGain = app_->panToFollow == 1 ? -0.25 : 0.25;
    dragOriginX = n.x;
    dragOriginY = n.y;
    app_->slowDrag = 0;
    return n;
}

ViewPoint CamView::SlowDrag(int keyFlags, long packed, bool invert) {
    const ScreenPoint p = UnpackMousePoint(packed);
    // The image is two units wide over imageWidth * scaleX view pixels. On an image shown 1000
    // pixels wide, a move of 100 pixels is 0.2, and the plain gain of 0.25 makes it 0.05.
    const double dx = (p.x - app_->lastMouse[0]) * 2.0 / (imageWidth * scaleX);
    const double dy = (p.y - app_->lastMouse[1]) * 2.0 / (imageHeight * scaleY);
    double g = (keyFlags & MK_CONTROL) ? double(kSlowGainCtrl) : (keyFlags & MK_SHIFT) ? 2.0 : 0.25;
    if (app_->panToFollow == 1 && invert) g = -g;
    // Uses the gain in force up to now. When a modifier key changes it, the origin moves to this
    // result and the mouse start to this point, so the new gain applies only to later motion and
    // the position does not jump.
    const ViewPoint result{dragOriginX + dragGain * dx, dragOriginY + dragGain * dy};
    if (g != dragGain) {
        dragOriginX = result.x;
        dragOriginY = result.y;
        app_->lastMouse[0] = p.x;
        app_->lastMouse[1] = p.y;
        dragGain = g;
    }
    int ax = 0, ay = 0;
    // When the cursor is wrapped to another place, the start point moves by the same amount, so
    // the wrap does not count as motion.
    WrapCursorForMessage(window_, packed, &ax, &ay);
    app_->lastMouse[0] += ax;
    app_->lastMouse[1] += ay;
    return result;
}

namespace {

// A tracker's normalised position at frame f, with its offset where the offset is on; false
// without a valid track there.
bool TrackedPosition(QuaI& app, int t, int f, double* n) {
    if (!(app.GetStatusAtFrame(t, f) & kHistValid)) return false;
    app.GetPosAtFrame(n, t, f, 0);
    return true;
}

bool ProjectWorldPoint(Map3DCamView& map, const Vec3& world, double* n) { return map.ProjectNormalized(world, n) != 0; }

bool SolvedPosition(QuaI& app, Map3DCamView& map, int t, int f, double* n) {
    Vec3 world;
    return app.GetSolvedWorldPos(t, f, world) && ProjectWorldPoint(map, world, n);
}

// Where pan to follow sees tracker t at frame f (normalised); false when it is not followed.
bool FollowedPosition(QuaI& app, Map3DCamView& map, int t, int f, int mode, double* n) {
    // In 3-D mode a solved position wins over a seed, and once either exists a failed projection
    // means the tracker is not followed. A tracker with neither falls through to its 2-D track.
    if (mode == kFollow3D) {
        Vec3 world;
        if (app.GetSolvedWorldPos(t, f, world)) return ProjectWorldPoint(map, world, n);
        if (app.GetSeed(t)) return app.GetSeedWorldPos(t, f, world) && ProjectWorldPoint(map, world, n);
    }
    if (TrackedPosition(app, t, f, n)) return true;
    if (app.IsLocked(t)) return SolvedPosition(app, map, t, f, n);
    int shot = -1;
    app.Trackers().GetShot(shot, t);
    // With no track at f, the view holds the last position reached in the tracking direction: a
    // backward tracker is searched through later frames, a forward one through earlier frames, up
    // to the end of its shot.
    if (app.IsBackward(t)) {
        const int last = shotreads::EndFrame(app, shot);
        for (int g = f + 1; g <= last; ++g)
            if (TrackedPosition(app, t, g, n)) return true;
    } else {
        const int first = shotreads::StartFrame(app, shot);
        for (int g = f - 1; g >= first; --g)
            if (TrackedPosition(app, t, g, n)) return true;
    }
    return false;
}

}  // namespace

void CamView::FollowSelection() {
    const int mode = app_->panToFollow;
    if (!window_ || mode == 0 || !ShowsActiveObject()) return;
    // Nothing to centre on without a client and an image: the pan holds.
    if (clientWidth <= 0 || clientHeight <= 0 || imageWidth <= 0 || imageHeight <= 0) return;
    const int f = app_->currentFrame;
    Map3DCamView map(this);
    int camera = object_;
    // The projection must be set for this frame and object before a 3-D position is looked up.
    map.SetView(Xform34(), f, camera);
    IntVec sel;
    app_->GetSelectionForObject(object_, sel);
    double sum[2] = {0, 0};
    int counted = 0;
    for (int i = 0; i < sel.Count(); ++i) {
        double n[2];
        if (!FollowedPosition(*app_, map, sel[i], f, mode, n)) continue;
        sum[0] += n[0];
        sum[1] += n[1];
        ++counted;
    }
    double target[2];
    // The mean covers just the trackers that gave a position, so an untracked one does not pull
    // the centre.
    if (counted > 0) {
        target[0] = sum[0] / counted;
        target[1] = sum[1] / counted;
    } else if (sel.Count() == 0 && mode == kFollow3D) {
        std::unique_ptr<Thing> thing(app_->MakeCurrentThing(0));
        if (!thing) return;
        const int kind = thing->Kind();
        if (kind != kThingObject && kind != kThingExtra && kind != kThingMesh) return;
        Xform34 world;
        thing->GetWorldXform(f, world);
        if (!ProjectWorldPoint(map, world.Translation(), target)) return;
    } else {
        return;
    }
    const ViewPoint v = NormToView(target[0], target[1]);
    // v was mapped with the old pan, so adding its distance from the wanted point lands the target
    // there. The method does not redraw.
    panX += clientWidth / 2 + app_->followOffset[0] - v.x;
    panY += clientHeight / 2 + app_->followOffset[1] - v.y;
    UpdateScales();
}

// The position is mapped with this view's scales and pan, then converted to screen coordinates
// through the window passed in.
void CamView::WarpCursor(Window* window, double nx, double ny) const {
    const ViewPoint v = NormToView(nx, ny);
    const ScreenPoint s = ClientToScreen(window, {Nearest(v.x), Nearest(v.y)});
    SetSystemCursorPos(s.x, s.y);
}

void CamView::ClosePopup() {
    DestroyWindow(popup_);
    popup_ = nullptr;
}

// The popup belongs to a single tracker, so any other number of selected trackers closes it.
void CamView::PlacePopup() {
    if (!popup_ || !window_) return;
    if (app_->GetSelectedCount() != 1) {
        ClosePopup();
        return;
    }
    int t = -1;
    app_->GetSelected(t, 0);
    const int f = app_->currentFrame;
    const ScreenRect P = GetWindowRect(popup_), V = GetWindowRect(window_);
    double n[2];
    app_->GetPosAtFrame(n, t, f, 1);
    // Offsets are added when they are shown, or when they are being edited and this frame has one,
    // so the popup follows the point the user works on.
    if (app_->showOffsets || (app_->editOffsets && app_->IsOffsetOnAtFrame(t, f))) {
        double o[2];
        app_->GetOffsetAtFrame(o, t, f);
        n[0] += o[0];
        n[1] += o[1];
    }
    auto screen = [&](double x, double y) {
        const ViewPoint v = NormToView(x, y);
        return ClientToScreen(window_, {Nearest(v.x), Nearest(v.y)});
    };
    const ScreenPoint s = screen(n[0], n[1]);
    const int64_t pw = int64_t(P.right) - P.left, ph = int64_t(P.bottom) - P.top;
    int64_t cx = s.x, cy = s.y;
    if (PrefIntOr(kPrefPopupTrackerPos, 0) == kPopupOffset) {
        const int64_t vcx = (int64_t(V.left) + V.right) / 2, w6 = (int64_t(V.right) - V.left) / 6;
        const int64_t vcy = (int64_t(V.top) + V.bottom) / 2, h6 = (int64_t(V.bottom) - V.top) / 6;
        const int64_t pcx = (int64_t(P.left) + P.right) / 2, pcy = (int64_t(P.top) + P.bottom) / 2;
        // A tracker in the left third of the view gets the popup on its right, one in the right
        // third on its left. In the middle third the popup stays on the side it is on, so small
        // moves do not make it flip. In a view from 0 to 1200 the middle third is 400 to 800. The
        // vertical choice works the same way.
        const bool right = s.x < vcx - w6 || (s.x <= vcx + w6 && pcx >= s.x);
        const bool below = s.y < vcy - h6 || (s.y <= vcy + h6 && pcy >= s.y);
        double size[2], search[2];
        app_->GetSizeAtFrame(size, t, f);
        app_->GetSearchSizeAtFrame(search, t, f);
        // Leaves 1.2 times the pattern and search extents free, and the half popup size added
        // below puts the popup's near edge there, not its centre.
        const double dx = 1.2 * (size[0] + search[0]) * (right ? 1 : -1);
        const double dy = 1.2 * (size[1] + search[1]) * (below ? 1 : -1);
        const ScreenPoint moved = screen(n[0] + dx, n[1] + dy);
        cx = moved.x + (right ? pw / 2 : -pw / 2);
        cy = moved.y + (below ? ph / 2 : -ph / 2);
    }
    // Holds the popup's top left corner inside the view rectangle. The inner max keeps the upper
    // bound from falling below the lower one, which std::clamp does not allow.
    const int64_t x = std::clamp<int64_t>(cx - pw / 2, V.left, std::max(V.left, V.right));
    const int64_t y = std::clamp<int64_t>(cy - ph / 2, V.top, std::max(V.top, V.bottom));
    MoveWindow(popup_, int(x), int(y), int(pw), int(ph), false);
    RedrawWindow(popup_, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

// Returns the one selected tracker when this view shows the stereo partner of the active object
// and that tracker has no mate yet; -1 in every other case.
int CamView::GetPairingTracker() const {
    const int active = app_->activeObject;
    int partner = -1;
    if (object_ == active || app_->GetStereoPartner(partner, active) < 0 || partner != object_) return -1;
    if (app_->GetSelectedCount() != 1) return -1;
    int t = -1, obj = -1, mate = -1;
    app_->GetSelected(t, 0);
    app_->Trackers().GetObject(obj, t);
    if (obj != active || app_->FindStereoPartner(mate, t) >= 0) return -1;
    return t;
}

// A candidate lies on the selected tracker's own object or on its stereo partner, and is not the
// selected tracker itself.
bool CamView::IsPairCandidate(int t) const {
    if (t < 0 || !AnyViewShowsShot(*app_, app_->activeShot) || app_->GetSelectedCount() != 1) return false;
    int selected = -1;
    app_->GetSelected(selected, 0);
    if (t == selected) return false;
    int own = -1, theirs = -1, partner = -1;
    app_->Trackers().GetObject(own, selected);
    app_->Trackers().GetObject(theirs, t);
    return theirs == own || (app_->GetStereoPartner(partner, own) >= 0 && theirs == partner);
}

OffscreenBitmap* CamView::RecreateSurface() {
    // Frees the old bitmap before the new one is made, so the two never exist together. Pointers
    // from an earlier call are invalid from here on.
    surface_.reset();
    surface_ = std::make_unique<OffscreenBitmap>(window_);
    return surface_.get();
}

void CamView::SetSettings(std::unique_ptr<WFPreset> node) { settings_ = std::move(node); }

void CamView::SetBitmap(std::unique_ptr<DibBitmap> bitmap) { bitmap_ = std::move(bitmap); }

bool CamViewFromWindow(Window* window, CamView*& view) {
    view = nullptr;
    // The class name is checked first, because the user data of another kind of window is not a
    // CamView pointer. Null user data also counts as no view.
    if (!IsWindow(window) || window->ClassName() != kCamViewClass) return false;
    view = reinterpret_cast<CamView*>(window->UserData());
    return view != nullptr;
}

int CollectCamViews(QuaI& app, std::vector<CamView*>& list) {
    list.clear();
    list.reserve(8);
    auto* main = static_cast<Window*>(app.mainWindow);
    CamView* view = nullptr;
    // Docked views come before floating ones, so FindActiveObjectView prefers a docked view when
    // several show the active object.
    for (Window* w = GetWindow(main, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
        if (CamViewFromWindow(w, view)) list.push_back(view);
    for (Window* w : app.floatingWindows)
        if (CamViewFromWindow(w, view)) list.push_back(view);
    return int(list.size());
}

CamView* FindActiveObjectView(QuaI& app) {
    std::vector<CamView*> views;
    CollectCamViews(app, views);
    for (CamView* v : views)
        if (v->Object() == app.activeObject) return v;
    return nullptr;
}

void SetZoomModeAll(QuaI& app, int mode) {
    std::vector<CamView*> views;
    CollectCamViews(app, views);
    for (CamView* v : views) v->SetZoomMode(mode);
}

void UpdateScalesAll(QuaI& app) {
    std::vector<CamView*> views;
    CollectCamViews(app, views);
    for (CamView* v : views) v->UpdateScales();
}

void FollowSelectionAll(QuaI& app) {
    std::vector<CamView*> views;
    // The list is collected anew on each call, so no pointer to a closed view is kept between
    // calls.
    CollectCamViews(app, views);
    for (CamView* v : views) v->FollowSelection();
}

bool AnyViewShowsShot(QuaI& app, int shot) {
    std::vector<CamView*> views;
    CollectCamViews(app, views);
    for (CamView* v : views)
        if (v->Shot() == shot) return true;
    return false;
}

void SetTrackerAxisLocks(CamView& view, int command) {
    QuaI& app = view.App();
    const int n = app.GetSelectedCount();
    for (int i = 0; i < n; ++i) {
        int t = -1;
        app.GetSelected(t, i);
        if (t < 0) continue;
        const int old = app.GetLockAxes(t);
        int v = old;
        int set = -1;
        switch (command) {
        case 40204: set = 0; break;
        case 40205: set = 15; break;
        case 40206: set = 12; break;
        case 40207: set = 14; break;
        case 40208: set = 13; break;
        case 40209: set = 11; break;
        case 40213: set = 7; break;
        case 40210: v = old ^ 1; break;
        case 40211: v = old ^ 2; break;
        case 40212: v = old ^ 4; break;
        default: break;
        }
        // The fixed masks act as toggles: 40206 turns 3 into 12, and 12 into 0 when chosen again.
        // Commands 40210 to 40212 flip a single bit instead, so 40211 turns 5 into 7. An unknown
        // command writes the old mask back.
        if (set >= 0) v = old == set ? 0 : set;
        app.SetLockAxes(t, v);
    }
    app.Accept("Tracker Axis Locks");
}

int GetCommonAxisLock(CamView& view) {
    QuaI& app = view.App();
    const int n = app.GetSelectedCount();
    // -2 means there is nothing to report for this view, -1 below that the selected trackers
    // differ; other values are the shared mask.
    if (view.Object() != app.activeObject || n == 0) return -2;
    int common = -1;
    for (int i = 0; i < n; ++i) {
        int t = -1;
        app.GetSelected(t, i);
        const int v = app.GetLockAxes(t);
        if (i == 0)
            common = v;
        else if (v != common)
            return -1;
    }
    return common;
}

int MakeLassoRectangle(QuaI& app, std::vector<ScreenPoint>& points, int mode) {
    // A positive mode forces the rectangle, a negative one follows the setting, and zero keeps the
    // points as drawn.
    const bool asked = mode > 0 || (mode < 0 && app.rectangular_lasso != 0);
    const size_t n = points.size();
    if (!asked || (n != 5 && n != 2)) return int(n);
    // The corners are copied out before the list is overwritten. (10, 10) and (40, 30) become (10,
    // 10), (10, 30), (40, 30), (40, 10).
    const ScreenPoint a = points[0], b = points[n == 5 ? 4 : 1];
    points = {{a.x, a.y}, {a.x, b.y}, {b.x, b.y}, {b.x, a.y}};
    return 4;
}

bool IsPhaseHighlighted(const QuaI& app, int tracker) {
    for (int i = 0; i < app.phaseHighlights.Count(); ++i)
        if (app.phaseHighlights[i] == tracker) return true;
    return false;
}

intptr_t DispatchViewHooks(QuaI& app, CamView& view, unsigned message, uintptr_t wParam, intptr_t lParam) {
    // The secondary hook is asked first, and the first non-zero answer ends the dispatch, so the
    // primary hook may not see the message.
    for (QuaI::ViewHook* hook : {app.secondaryViewHook.get(), app.primaryViewHook.get()})
        if (hook)
            if (const intptr_t r = hook->OnViewEvent(&view, message, wParam, lParam)) return r;
    return 0;
}

namespace {

void RebindAll(QuaScene& scene) {
    auto* app = dynamic_cast<QuaI*>(&scene);
    if (!app) return;
    std::vector<CamView*> views;
    CollectCamViews(*app, views);
    for (CamView* v : views) v->Rebind();
}

}  // namespace

void CamViewNotices::ObjectDeleted(QuaScene& scene, int) { RebindAll(scene); }

void CamViewNotices::ShotDeleted(QuaScene& scene, int) { RebindAll(scene); }

// Every open view switches to the new object, whichever one it showed before, and keeps its zoom
// and pan because SetCamera leaves them alone.
void CamViewNotices::ObjectActivated(QuaScene& scene, int obj, int) {
    auto* app = dynamic_cast<QuaI*>(&scene);
    if (!app) return;
    std::vector<CamView*> views;
    CollectCamViews(*app, views);
    for (CamView* v : views) v->SetCamera(obj);
}

void CamViewNotices::RefreshAll(QuaScene& scene) { RebindAll(scene); }
