#pragma once
// The toolkit's button: a label, images for its states, a latched state for toggles, and
// optional items that make it a multi-state button (each click moves on) or a drop-down whose
// items open in a FlyoutMenu. It tells its owner of clicks by signal, else by WM_COMMAND with
// BN_CLICKED, and answers the text, dialog-code, click and capture messages itself. Its paint
// has no body here; the colour and image choices are what a painter would use.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/widget.h"

struct DibBitmap;
class FlyoutMenu;

constexpr unsigned BM_CLICK = 0x00F5;
constexpr int BN_CLICKED = 0;
constexpr int BN_DOUBLECLICKED = 170;
constexpr intptr_t DLGC_WANTALLKEYS = 0x0004;
constexpr intptr_t DLGC_DEFPUSHBUTTON = 0x0010;
constexpr intptr_t DLGC_BUTTON = 0x2000;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x0001;

struct ButtonItem {
    std::string text;
    int id = -1;
    bool HasId() const { return id >= 0; }
};

class PushButton : public Widget {
public:
    explicit PushButton(ParentWindow parent);
    explicit PushButton(Widget* parent);
    PushButton(const char* label, Widget* parent);
    // Adopts the window; its text is the label and the description.
    PushButton(Window* existing, const char* description);
    ~PushButton() override;

    void SetLabel(const std::string& text);
    void SetLabelIfChanged(const char* text);
    const std::string& Label() const { return label_; }
    void SetLatched(int on);
    int Latched() const { return latched_; }
    void SetToggle(bool on);
    void SetSelected(int item);
    int Selected() const { return selected_; }
    void SetEnabledLook(bool on);
    void SetLatchedEnabled(int latched, bool enabled);

    void ClearItems() { items_.clear(); }
    void AddItem(const std::string& text) { items_.push_back({text, -1}); }
    void AddItemId(int id) { items_.push_back({"", id}); }
    void AddItems(const std::vector<ButtonItem>& items) { items_.insert(items_.end(), items.begin(), items.end()); }
    void SetItemId(int index, int id);
    // Selects, notifies BN_CLICKED and redraws when the item differs.
    void SelectItem(int index);
    const std::vector<ButtonItem>& Items() const { return items_; }
    bool IsUnset() const;
    void ClearSelection();

    // Moves to the next item, flips a toggle, shows the press for 100 ms, then notifies.
    void Click();
    // The drop-down's menu for a button with items; null without.
    FlyoutMenu* OpenMenu();
    FlyoutMenu* Menu() const { return menu_; }
    int CurrentId() const;
    int StateIndex() const;
    void SetImageSet(DibBitmap* normal, DibBitmap* inactive, DibBitmap* fifth, int width, int height);
    void SetImageSetFull(DibBitmap* normal, DibBitmap* hot, DibBitmap* pressed, DibBitmap* inactive, int width,
                         int height, int latchedIndex, int pressedIndex, int hotIndex);
    // The marked look (the byte beside the toggle byte); only a painter reads it.
    void SetMarked(bool on) { marked_ = on; }
    bool Marked() const { return marked_; }
    bool Pressed() const { return pressed_; }
    bool Tracking() const { return tracking_ != 0; }
    void SetTracking(int on) { tracking_ = on; }

    uint64_t KeyOfCode(int code) const override;
    // The code of each of the four keys (clicked 0, second 1, third 2, double-clicked 170).
    int64_t SignalOf(const void* key) override;
    static uint64_t ClickedSignal();
    WidgetSize GetPreferredSize() override { return {0, 0}; }
    void SetBackground(const Color4& colour) override;
    Color4 GetBackground() const override { return colour_; }
    intptr_t HandleMessage(unsigned message, uintptr_t wParam, intptr_t lParam) override;
    void Paint() override {}
    void OnMouseMove(WidgetEvent& e) override;
    void OnDoubleClick(WidgetEvent& e) override;
    void OnKeyDown(WidgetEvent& e) override;
    void OnMouseEnter() override { Redraw(); }
    void OnMouseLeave() override { Redraw(); }
    void OnEnable(bool on) override;
    virtual Color4 GetFaceColour() const;
    virtual Color4 GetTextColour() const;
    virtual DibBitmap* GetImage() const;

private:
    friend class FlyoutMenu;
    void SetUpButton();

    int latched_ = 0;
    int selected_ = 0;
    int tracking_ = 0;
    bool enabledLook_ = true;
    bool pressed_ = false;
    bool toggle_ = false;
    bool marked_ = false;
    uint8_t options_[8] = {0, 0, 0, 1, 0, 0, 0, 1};
    int optionWord_ = 1;
    Color4 colour_;
    FlyoutMenu* menu_ = nullptr;
    std::vector<ButtonItem> items_;
    std::string label_;
    DibBitmap* normal_ = nullptr;
    DibBitmap* hot_ = nullptr;
    DibBitmap* pressedImage_ = nullptr;
    DibBitmap* inactive_ = nullptr;
    DibBitmap* fifth_ = nullptr;
    int imageWidth_ = 0, imageHeight_ = 0;
    int defaultId_ = 0;
    int latchedIndex_ = -1, hotIndex_ = -1, pressedIndex_ = -1;
};

PushButton* PushButtonOfWindow(const Window* window);
// The dialog's item 2201.
PushButton* PushButtonOfDialog(Window* dialog);

// The pop-up list of a drop-down button: a frameless top-level widget that captures the
// mouse, highlights the item under it and selects the item released on.
class FlyoutMenu : public Widget {
public:
    FlyoutMenu(PushButton& owner, WidgetSize size, WidgetSize position);
    explicit FlyoutMenu(PushButton& owner);
    ~FlyoutMenu() override;

    // -1 outside the client rectangle, else the item row, within the items.
    int ItemAt(ScreenPoint p) const;
    int Hot() const { return hot_; }
    int Margin() const { return margin_; }
    void Paint() override {}
    void OnMouseWheel(WidgetEvent& e) override;
    void OnMouseDown(WidgetEvent& e) override;
    void OnMouseUp(WidgetEvent& e) override;
    void OnMouseMove(WidgetEvent& e) override;

private:
    friend class PushButton;
    PushButton* owner_;
    int hot_;
    uint16_t margin_;
    int itemHeight_;
};

WidgetSize MenuSize(const PushButton& owner);
// Over the button with the selected item under the mouse (macDrop on), else below it.
WidgetSize MenuPosition(const PushButton& owner);

// The images of one button's states, handed to the button.
class ButtonImageSet {
public:
    ButtonImageSet(DibBitmap* normal, DibBitmap* inactive, DibBitmap* fifth);
    ButtonImageSet(DibBitmap* normal, DibBitmap* hot, DibBitmap* pressed, DibBitmap* inactive, int latchedIndex,
                   int pressedIndex, int hotIndex);
    ~ButtonImageSet();
    ButtonImageSet(const ButtonImageSet&) = delete;
    ButtonImageSet& operator=(const ButtonImageSet&) = delete;
    // The full set-up with a hot or pressed image or any index, else the short one.
    void ApplyTo(PushButton& button) const;
    // LoadSecondary into the normal, hot, pressed and inactive images given data for.
    void LoadImages(const uint8_t* const data[4], const size_t sizes[4]);

    DibBitmap *normal, *hot, *pressed, *inactive, *fifth;
    int width = 0, height = 0;
    int latchedIndex = -1, pressedIndex = -1, hotIndex = -1;
};

// The application's image set for dialog buttons. The program ships no button images: its
// images are empty, and a painter draws the label.
const ButtonImageSet& ApplicationButtonImages();
