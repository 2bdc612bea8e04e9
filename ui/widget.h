#pragma once
// The toolkit's widget: an object bound one-to-one to a window through the window property
// "WidgetInstance". One procedure, of the window class "Widget", routes every message of a
// widget window to its object: first the handlers other code attached to that message, then
// the widget's own HandleMessage. A widget can also adopt a window something else made (a
// dialog item). Whichever goes first, the widget or its window, takes the other with it.
// Widgets notify their owners by signal, falling back to WM_COMMAND to the parent window.
// Also the widget's geometry rules, its DPI scale, font, focus, capture and cursor, and the
// redraw flags. Use from the interface thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/signaller.h"
#include "platform/devicecontext.h"
#include "platform/dialogwindow.h"
#include "ui/color4.h"
#include "ui/widgetfont.h"

// A size or position; (-1, -1) is unset.
struct WidgetSize {
    int width = -1, height = -1;
    bool IsSet() const { return !(width == -1 && height == -1); }
    bool operator==(const WidgetSize&) const = default;
};

// An object with an id taken from UniqueTimeStamp; copies keep the id.
class Identifiable {
public:
    Identifiable();
    virtual ~Identifiable() = default;
    Identifiable(const Identifiable&) = default;
    Identifiable& operator=(const Identifiable&) = default;
    uint64_t Id() const { return id_; }

private:
    uint64_t id_;
};

// The off-screen surface of double buffering: a memory DC compatible with the window's and a
// bitmap of the client size selected into it.
struct OffscreenBitmap {
    explicit OffscreenBitmap(Window* window);
    ~OffscreenBitmap();
    OffscreenBitmap(const OffscreenBitmap&) = delete;
    OffscreenBitmap& operator=(const OffscreenBitmap&) = delete;

    Window* window;
    HDC memoryDC{};
    HBITMAP bitmap{};
    HGDIOBJ previous{};
    int width = 0, height = 0;
};

// Arranges a widget's children and answers its preferred size.
class WidgetLayout {
public:
    virtual ~WidgetLayout() = default;
    virtual void Arrange() = 0;
    virtual WidgetSize PreferredSize() = 0;
};

// What the event hooks receive.
struct WidgetEvent {
    bool handled = false;
    int code = 0;  // button (1 left), virtual key, or wheel delta
    ScreenPoint point;
    int modifiers = 0;  // ModifierState bits
};

// A raw parent window for the creating constructor.
struct ParentWindow {
    Window* window;
};

class Widget : public WindowContent, public Signaller {
public:
    class MessageHandler : public Identifiable {
    public:
        using Callback = std::function<bool(uintptr_t& wParam, intptr_t& lParam)>;
        explicit MessageHandler(Callback c) : callback(std::move(c)) {}
        Callback callback;
    };

    // Flags of the creating constructor.
    static constexpr int kToolWindow = 1;
    static constexpr int kNoFrame = 2;

    // A new window of the class (registered elsewhere; "Widget" when null), under the parent
    // widget or top-level.
    Widget(const char* className, Widget* parent);
    Widget(const char* className, ParentWindow parent);
    Widget(Widget* parent, int flags);
    Widget(ParentWindow parent);
    // Adopts an existing window; a description becomes the property "description".
    explicit Widget(Window* existing, const char* description = nullptr);
    ~Widget() override;

    Window* GetWindow() const { return window_; }
    Window* ParentWindowHandle() const { return parentWindow_; }

    // ---- Messages and signals
    intptr_t Dispatch(unsigned message, uintptr_t wParam, intptr_t lParam);
    MessageHandler AddHandler(unsigned message, MessageHandler::Callback callback);
    void RemoveHandler(unsigned message, const MessageHandler& handler);
    // Every handler of the key, in order; false when nobody connected to it.
    bool Emit(uint64_t key);
    // Emit of the key for the code, else WM_COMMAND (id, code) to the parent window.
    intptr_t Notify(int code);
    // The key of a signal: the address of a function of the toolkit's.
    static uint64_t SignalKey(void (*function)());
    static uint64_t DestroyedSignal();
    // The key standing for a notification code; 0 for none here.
    virtual uint64_t KeyOfCode(int code) const;

    const std::string& GetProperty(const std::string& key) const;
    void SetProperty(const std::string& key, const std::string& value) { properties_[key] = value; }

    // ---- Geometry
    virtual void SetSize(WidgetSize size) { SetGeometry(size, WidgetSize{}); }
    virtual void SetGeometry(WidgetSize size, WidgetSize position);
    virtual WidgetSize GetPreferredSize();
    virtual WidgetSize ClampSize(WidgetSize size) const;
    virtual WidgetFont GetFont() const { return font; }
    virtual bool Enable(bool on);
    virtual void Show(bool visible);
    virtual void SetBackground(const Color4& colour) { background_ = colour; }
    virtual Color4 GetBackground() const;
    virtual void TakeFocus();
    virtual bool HasFocus() const;
    virtual void SetTexts(std::pair<std::string, std::string> texts) { texts_ = std::move(texts); }
    virtual std::pair<std::string, std::string> GetTextsOf(const Widget& other) const { return other.GetTexts(); }
    virtual std::pair<std::string, std::string> GetTexts() const { return texts_; }
    virtual intptr_t HandleMessage(unsigned message, uintptr_t wParam, intptr_t lParam);
    virtual intptr_t DefaultProc(unsigned message, uintptr_t wParam, intptr_t lParam);
    virtual int GetCursorShape() { return 0; }
    virtual void Paint();
    virtual void OnMouseWheel(WidgetEvent&) {}
    virtual void OnMouseDown(WidgetEvent&) {}
    virtual void OnMouseUp(WidgetEvent&) {}
    virtual void OnMouseMove(WidgetEvent&) {}
    virtual void OnDoubleClick(WidgetEvent&) {}
    virtual void OnKeyDown(WidgetEvent&) {}
    virtual void OnMouseEnter() {}
    virtual void OnMouseLeave() {}
    virtual void OnEnable(bool on);
    virtual std::vector<Widget*> GetItems() { return {}; }

    void SetMinSize(WidgetSize size);
    void SetMaxSize(WidgetSize size);
    void SetMinWidth(int w) { SetMinSize({w, minHeight_}); }
    void SetMinHeight(int h) { SetMinSize({minWidth_, h}); }
    void SetMaxWidth(int w) { SetMaxSize({w, maxHeight_}); }
    void SetMaxHeight(int h) { SetMaxSize({maxWidth_, h}); }
    void ApplyMinMax();
    void SetFixedSize(WidgetSize size);
    WidgetSize GetMinSize() const { return {minWidth_, minHeight_}; }
    WidgetSize GetMaxSize() const { return {maxWidth_, maxHeight_}; }
    WidgetSize GetEffectiveMinSize();
    void SetWidth(int w);
    void SetHeight(int h);
    void SetSizeWH(int16_t w, int16_t h) { SetSize({w, h}); }
    void SetRect(const ScreenRect& r) { SetGeometry({r.right - r.left, r.bottom - r.top}, {r.left, r.top}); }
    void MoveTo(WidgetSize position);
    // The window's size (screen rectangle) and client rectangle.
    WidgetSize WindowSize() const;
    ScreenRect ClientRect() const { return GetClientRect(window_); }
    bool IsVisible() const { return IsWindowVisible(window_); }
    bool IsEnabled() const { return IsWindowEnabled(window_); }
    bool IsTopLevel() const;

    // ---- Focus, capture, cursor
    void DropFocus();
    void Capture();
    // Shape 1 hides the cursor; another shape sets that cursor.
    void CaptureWithCursor(int shape);
    void EndCapture();
    int CursorMode() const { return cursorMode_; }

    // ---- Redraw and text
    // 385 with the immediate-redraw flag or without a parent widget (or one with the flag),
    // 129 under a parent widget without it.
    uint32_t RedrawFlags() const;
    void Redraw();
    void RedrawRect(const ScreenRect& rect);
    void RedrawAll();
    // The redraws the window received.
    int RedrawCount() const { return window_ ? int(window_->Redraws().size()) : 0; }
    void SendText(const char* text);
    void SetDoubleBuffer(bool on);
    const OffscreenBitmap* Offscreen() const { return offscreen_.get(); }
    void SetLayout(std::shared_ptr<WidgetLayout> layout) { layout_ = std::move(layout); }
    std::shared_ptr<WidgetLayout> GetLayout() const { return layout_; }
    void SetFont(const WidgetFont& f) { font = f; }
    void SetFontStyle(uint32_t style) { font.style = style; }

    // ---- Scale
    int Scale(int v) const { return int(v * scale_ + 0.5f); }
    int Unscale(int v) const { return int(v / scale_ + 0.5f); }
    int Rescale(int v) const;
    void SetScale(float s);
    float GetScale() const { return scale_; }
    int HighDpiFlag() const { return highDpi_; }

    uint32_t ControlId() const { return controlId_; }
    int focusMode = 0;
    bool immediateRedraw = false;
    bool hover = false;
    bool hoverTracking = true;
    // The DC while the widget paints; a painter on the widget uses it.
    HDC paintDC{};
    WidgetFont font;

private:
    void Create(const char* className, Window* parentWindow, Widget* parentWidget, int flags);
    void Adopt(Window* existing, const char* description);
    void Bind();

    Window* window_ = nullptr;
    Window* parentWindow_ = nullptr;
    int highDpi_ = 0;
    float scale_ = 1.0f;
    Color4 background_;
    int maxWidth_ = -1, maxHeight_ = -1;
    int minWidth_ = 0, minHeight_ = 0;
    std::pair<std::string, std::string> texts_;
    std::shared_ptr<WidgetLayout> layout_;
    float previousScale_ = 1.0f;
    uint32_t controlId_ = 0;
    uint32_t nextChildId_ = 1;
    std::map<std::string, std::string> properties_;
    std::unique_ptr<OffscreenBitmap> offscreen_;
    std::map<unsigned, std::vector<MessageHandler>> handlers_;
    int cursorMode_ = 2;
    WidgetSize natural_;
};

// The registered class "Widget" (registered on first use).
const char* RegisterWidgetClass();
// Registers another class whose windows the widget procedure routes to their widgets (once).
void RegisterWidgetWindowClass(const char* name);
// The bound widget (the property alone), or null.
Widget* WidgetOfWindow(const Window* window);
// The bound widget, or a new base widget adopting the window.
Widget* WidgetFromWindow(Window* window);
Widget* CapturedWidget();
Widget* FocusedWidget(Window* dialog);

// The property "class"; else the window's class name; for "Widget", the widget's type name.
std::string WidgetClassName(const Widget& widget);
std::string WindowClassName(const Window* window);

// Batch placement of (widget, position, size): flags 21 without a size, 276 with one (the
// size clamped by the widget), SWP_NOMOVE without a position.
struct WidgetPlacement {
    Widget* widget;
    WidgetSize position;
    WidgetSize size;
};
void PlaceWidgets(const std::vector<WidgetPlacement>& placements);
void EqualiseWidths(const std::vector<Widget*>& widgets);
void EqualiseHeights(const std::vector<Widget*>& widgets);
void PlaceWindow(Window* window, WidgetSize position, WidgetSize size, bool redraw);
void MoveWindowTo(Window* window, WidgetSize position, bool redraw);
void ResizeWindow(Window* window, WidgetSize size, bool redraw);
// The top-left that centres the size on the monitor of the widget's (or the origin's) position.
WidgetSize CentreOnMonitor(const Widget& widget);
WidgetSize CentreSizeOnMonitor(WidgetSize size);

// An existing, enabled and visible widget of focus mode 2 or 3.
bool IsFocusable(const Widget* widget);

// Bits 1 Ctrl, 2 Shift, 4 Alt.
int ModifierState();
// Shift bit 2 becomes MK_SHIFT, Ctrl bit 1 MK_CONTROL.
int ModifiersAsMouseKeys(int modifiers);
// With Alt down and the preference nomiddle on, a left press is a middle press and a right
// press a left one, and their releases follow.
unsigned TranslateMouseButton(unsigned message);
// No cursor exists here for any shape.
intptr_t CursorOfShape(int shape);
