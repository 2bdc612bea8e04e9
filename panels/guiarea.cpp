// The parameter panel's area: items from descriptor rows, their windows on the in-memory
// toolkit, and the edits they write through the target.
#include "panels/guiarea.h"

#include <charconv>
#include <cmath>
#include <numbers>

#include "platform/dialogwindow.h"
#include "platform/input.h"
#include "scene/keychannel.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "ui/spinner.h"

namespace {

// Radians in one degree, about 0.01745. Angle rows are written in degrees but held in radians.
constexpr double kDegree = std::numbers::pi / 180.0;
// Combo-box notification codes.
constexpr int kSelChange = 1;
constexpr int kDropDown = 7;

// Kinds 2 to 6 are the ones edited with a spinner; 2 and 4 of them hold whole numbers and go
// through GetInt and SetInt.
bool IsNumberKind(int kind) { return kind >= 2 && kind <= 6; }
bool IsIntegerKind(int kind) { return kind == 2 || kind == 4; }
bool IsButtonKind(int kind) { return kind == 10 || kind == 17; }

const char* SkipBlanks(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    return p;
}

// Reads numbers from the text in order into the outputs, as far as they parse.
void ReadRange(const std::string& text, double* numbers[4], int* decimals) {
    // The text "0 1 0.01 100 2" gives four numbers, 0, 1, 0.01 and 100, and then 2 decimals. The
    // first piece that doesn't parse ends the reading, and the outputs not yet reached keep what
    // the caller put there.
    const char* p = text.data();
    const char* end = p + text.size();
    for (int k = 0; k < 4; ++k) {
        p = SkipBlanks(p, end);
        double v = 0.0;
        const auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc()) return;
        *numbers[k] = v;
        p = r.ptr;
    }
    p = SkipBlanks(p, end);
    int d = 0;
    const auto r = std::from_chars(p, end, d);
    if (r.ec == std::errc()) *decimals = d;
}

// Text after the number is ignored, so "12px" reads as 12; text that doesn't start with a number
// gives 0.
double ParseDouble(const std::string& text) {
    const char* p = SkipBlanks(text.data(), text.data() + text.size());
    double v = 0.0;
    return std::from_chars(p, text.data() + text.size(), v).ec == std::errc() ? v : 0.0;
}

int ParseInt(const std::string& text) {
    const char* p = SkipBlanks(text.data(), text.data() + text.size());
    int v = 0;
    return std::from_chars(p, text.data() + text.size(), v).ec == std::errc() ? v : 0;
}

// Folds ASCII letters only; other bytes are compared as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool ContainsNoCase(const std::string& hay, const std::string& needle) {
    // An empty needle matches everything, so FindItem with an empty text returns its starting
    // item.
    if (needle.empty()) return true;
    if (needle.size() > hay.size()) return false;
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && Lower(hay[i + k]) == Lower(needle[k])) ++k;
        if (k == needle.size()) return true;
    }
    return false;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    const std::string s(b);
    // With equal lengths the only possible match position is 0, so containing the text means being
    // equal to it.
    return a.size() == s.size() && ContainsNoCase(a, s);
}

// Kind 3 and the kinds without a spinner fall to kReal.
int SpinnerKindOf(int kind) {
    switch (kind) {
    case 2: return Spinner::kInteger;
    case 4: return Spinner::kFrame;
    case 5: return Spinner::kCoordinate;
    case 6: return Spinner::kAngle;
    default: return Spinner::kReal;
    }
}

// The file name and extension of a stored path, either separator.
std::string FileNameOf(const std::string& path) {
    // A path without a separator is returned whole; one that ends in a separator gives an empty
    // name.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

double GetDisplayScale(const PhaseParamDesc& row) {
    if (!IsNumberKind(row.control)) return 1.0;
    double a = 0, b = 0, c = 0, scale = 1.0;
    double* numbers[4] = {&a, &b, &c, &scale};
    int decimals = 0;
    ReadRange(row.range ? row.range : "", numbers, &decimals);
    // An angle row with scale 1 gives about 57.3, the degrees in one radian. Rows that aren't
    // numbers have left with 1 already.
    return row.control == 6 ? scale / kDegree : scale;
}

// Copies the descriptor's texts, reading null as empty, and then parses range according to the
// kind: limits for numbers, one value for kinds 8 and 9, a choice list for kind 12.
void GuiItem::Fill(const PhaseParamDesc& row) {
    reserved = row.flags;
    kind = row.control;
    title = row.group ? row.group : "";
    key = row.key ? row.key : "";
    label = row.label ? row.label : "";
    help = row.help ? row.help : "";
    range = row.range ? row.range : "";
    dflt = row.dflt ? row.dflt : "";
    path = {row.table, row.row, row.attribute, row.subIndex};
    spinnerKind = SpinnerKindOf(kind);
    if (IsNumberKind(kind)) {
        double* numbers[4] = {&minimum, &maximum, &step, &scale};
        ReadRange(range, numbers, &decimals);
        number = ParseDouble(dflt);
        // A decimals count in the range text is overruled for whole-number kinds.
        if (IsIntegerKind(kind)) decimals = 0;
        // Limits of -180 and 180 become about -3.14 and 3.14. The scale is left alone, since it is
        // a factor and not an angle.
        if (kind == 6) {
            minimum *= kDegree;
            maximum *= kDegree;
            step *= kDegree;
            number *= kDegree;
        }
    }
    // For kinds 8 and 9, number is the value the button stands for: Refresh compares the target
    // with it and OnCommand writes it.
    if (kind == 8 || kind == 9) number = ParseInt(range);
    if (kind == 12) ParseChoices(range);
}

// Splits "Off|On|5=Auto|More" into the values 0, 1, 5 and 6: a piece without a number takes the
// previous value plus one. The two lists stay parallel, so a combo index works for both. Empty
// text still yields one empty choice with value 0.
void GuiItem::ParseChoices(const std::string& text) {
    choiceValues.clear();
    choiceTexts.clear();
    int next = 0;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        const std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        int value = next;
        std::string shown = piece;
        // The search starts at the second character, so a piece that begins with '=' has no number
        // and is shown whole.
        const size_t eq = piece.size() > 1 ? piece.find('=', 1) : std::string::npos;
        // Only a piece that starts with a digit or a minus is split, so "a=b" stays one text.
        if (eq != std::string::npos && (piece[0] == '-' || (piece[0] >= '0' && piece[0] <= '9'))) {
            int v = 0;
            const auto r = std::from_chars(piece.data(), piece.data() + eq, v);
            if (r.ec == std::errc()) value = v;
            shown = piece.substr(eq + 1);
        }
        choiceValues.push_back(value);
        choiceTexts.push_back(shown);
        next = value + 1;
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
}

GuiArea::GuiArea(Window* window, Window* parent) : window_(window), parent_(parent) {}

GuiArea::~GuiArea() { DeleteItems(); }

// Walks up from any control inside the area to the window of class GuiArea, whose user data holds
// the object. Null when there is none on the way.
GuiArea* GuiArea::FromWindow(Window* window) {
    for (Window* w = window; w; w = w->Parent())
        if (WindowClassNameOf(w) == "GuiArea") return reinterpret_cast<GuiArea*>(w->UserData());
    return nullptr;
}

// Appends, so items added earlier keep their index and with it their control id. Null rows or a
// count of 0 or less add nothing.
void GuiArea::AddItems(const PhaseParamDesc* rows, int n) {
    for (int k = 0; k < n && rows; ++k) {
        auto item = std::make_unique<GuiItem>();
        item->Fill(rows[k]);
        items_.push_back(std::move(item));
        MakeWindows(int(items_.size()) - 1);
    }
}

void GuiArea::MakeWindows(int i) {
    GuiItem& it = *items_[size_t(i)];
    // Items with nonzero flags get no windows, but they still take an index and count in the
    // searches and groups.
    if (it.reserved != 0 || !window_) return;
    const int id = ControlId(i);
    const char* label = it.label.c_str();
    switch (it.kind) {
    case 10:
    case 17: it.first = window_->AddItem(id, ControlKind::Button, label); return;
    case 11: it.first = window_->AddItem(0, ControlKind::Static, label); return;
    case 15: it.value = window_->AddItem(id, ControlKind::Static); return;
    // Kind 16 uses one button as both first and value, a case DestroyWindows has to allow for.
    case 16: it.first = it.value = window_->AddItem(id, ControlKind::Button, label); return;
    default: break;
    }
    it.first = window_->AddItem(0, ControlKind::Static, label);
    if (IsNumberKind(it.kind)) {
        it.value = window_->AddItem(id, ControlKind::Custom);
        Spinner* s = Spinner::Attach(it.value);
        // Only the starting number is multiplied by the scale; minimum, maximum and step are taken
        // to be in shown units already.
        s->Setup(it.spinnerKind, it.minimum, it.number * it.scale, it.maximum, it.step);
        SetSpinnerDecimals(*s, it.decimals);
    } else if (it.kind == 7) {
        it.value = window_->AddItem(id, ControlKind::CheckBox, label);
    } else if (it.kind == 8 || it.kind == 9) {
        it.value = window_->AddItem(id, ControlKind::Button, label);
    } else if (it.kind == 12 || it.kind == 13 || it.kind == 14) {
        it.value = window_->AddItem(id, ControlKind::ComboBox);
        // Only kind 12 has texts at this point; kind 13 gets its list from FillObjectChoices and
        // kind 14 from the owner.
        for (const std::string& t : it.choiceTexts) it.value->AddString(t.c_str());
    } else {
        it.value = window_->AddItem(id, ControlKind::Edit);
    }
}

void GuiArea::DestroyWindows() {
    for (auto& it : items_) {
        if (it->reserved != 0) continue;
        // When value and first are the same window, the comparison keeps it from being destroyed
        // twice.
        if (it->value && it->value != it->first) DestroyWindow(it->value);
        if (it->first) DestroyWindow(it->first);
        it->first = it->value = nullptr;
    }
}

void GuiArea::DeleteItems() {
    // The windows go first because the only pointers to them are in the items.
    DestroyWindows();
    items_.clear();
}

void GuiArea::Clear() {
    DeleteItems();
    substitutions_.clear();
    target_.reset();
}

void GuiArea::SetTarget(std::unique_ptr<GuiAreaTarget> target) { target_ = std::move(target); }

// A negative count is taken as 0 and leaves the list empty.
void GuiArea::SetSubstitutions(const int* values, int n) { substitutions_.assign(values, values + (n > 0 ? n : 0)); }

void GuiArea::EnableItems(bool on) {
    for (auto& it : items_)
        if (it->first) EnableWindow(it->first, on);
}

void GuiArea::Redraw() {
    if (window_) RedrawWindow(window_, nullptr, 0);
}

int GuiArea::FindGroup(const char* title) const {
    for (int i = 0; i < ItemCount(); ++i)
        if (items_[size_t(i)]->title == title) return i;
    return -1;
}

// A group is a run of neighbouring items with the same title, so a title that returns after
// another one starts a new group. Returns -1 from the last group.
int GuiArea::NextGroupStart(int i) const {
    if (i < 0 || i >= ItemCount()) return -1;
    for (int k = i + 1; k < ItemCount(); ++k)
        if (items_[size_t(k)]->title != items_[size_t(i)]->title) return k;
    return -1;
}

// With the titles A A B C C the groups start at 0, 2 and 3: group 2 gives 3, and group 3 gives -1.
int GuiArea::GroupStart(int k) const {
    if (k < 0 || ItemCount() == 0) return -1;
    int start = 0;
    for (int g = 0; g < k && start >= 0; ++g) start = NextGroupStart(start);
    return start;
}

int GuiArea::GroupOf(int i) const {
    if (i < 0 || i >= ItemCount()) return -1;
    int group = 0;
    for (int start = 0; start >= 0; start = NextGroupStart(start), ++group) {
        const int next = NextGroupStart(start);
        // No next group means this is the last one, which holds everything that remains. In the
        // titles A A B C C, item 4 is in group 2.
        if (next < 0 || i < next) return group;
    }
    return -1;
}

int GuiArea::FindItem(const char* text, int start, int direction) const {
    const int n = ItemCount();
    if (n == 0 || !text) return -1;
    // Brings any start into range, negative ones included: with five items, -1 becomes 4. The
    // search then wraps around and tries each item once.
    int i = ((start % n) + n) % n;
    for (int tried = 0; tried < n; ++tried) {
        const GuiItem& it = *items_[size_t(i)];
        if (ContainsNoCase(it.label, text) || ContainsNoCase(it.help, text)) return i;
        i = direction >= 0 ? (i + 1) % n : (i + n - 1) % n;
    }
    return -1;
}

// Path parts of -1 and above are used as they stand. Lower ones name a substitution: -2 is the
// first, -3 the second, and one beyond the list gives 0. Paths stay unresolved in the items, so
// new substitutions take effect without rebuilding them.
GuiPath GuiArea::Resolve(const GuiPath& p) const {
    const auto one = [this](int v) {
        if (v >= -1) return v;
        const int64_t k = -2 - int64_t(v);
        return k < int64_t(substitutions_.size()) ? substitutions_[size_t(k)] : 0;
    };
    return {one(p.table), one(p.row), one(p.attribute), one(p.sub)};
}

int GuiArea::Index(int controlId) const {
    const int i = controlId - kIdBase;
    return i >= 0 && i < ItemCount() ? i : -1;
}

bool GuiArea::IsAnimated(int i) {
    if (!target_ || i < 0 || i >= ItemCount()) return false;
    return target_->ValueType(Resolve(items_[size_t(i)]->path)) == GuiAreaTarget::kAnimated;
}

// Gives the stored value, not the shown one: an animated value is evaluated at the scene's current
// frame, a plain double is read directly, and other types give 0.
double GuiArea::GetNumber(int i) {
    if (!target_ || i < 0 || i >= ItemCount()) return 0.0;
    const GuiPath p = Resolve(items_[size_t(i)]->path);
    const int type = target_->ValueType(p);
    if (type == GuiAreaTarget::kAnimated) {
        QuaI* scene = target_->Scene();
        return KeyChannel(1, scene, p.table, p.row, p.attribute).EvalScalar(scene->currentFrame);
    }
    return type == GuiAreaTarget::kDouble ? target_->GetDouble(p) : 0.0;
}

void GuiArea::SetNumber(int i, double v) {
    if (!target_ || i < 0 || i >= ItemCount()) return;
    const GuiPath p = Resolve(items_[size_t(i)]->path);
    const int type = target_->ValueType(p);
    // On an animated value the edit sets a key at the current frame and leaves the target's plain
    // setter alone.
    if (type == GuiAreaTarget::kAnimated) {
        QuaI* scene = target_->Scene();
        KeyChannel(1, scene, p.table, p.row, p.attribute).SetKeyScalar(scene->currentFrame, v);
    } else if (type == GuiAreaTarget::kDouble || type == 0) {
        target_->SetDouble(p, v);
    }
}

bool GuiArea::HasKeyAtCurrentFrame(int i) {
    // IsAnimated also covers a missing target and a bad index, so the lines below need no checks
    // of their own.
    if (!IsAnimated(i)) return false;
    const GuiPath p = Resolve(items_[size_t(i)]->path);
    QuaI* scene = target_->Scene();
    return KeyChannel(1, scene, p.table, p.row, p.attribute).FindKey(scene->currentFrame) >= 0;
}

void GuiArea::DeleteKeys(int i, int flags) {
    if (!IsAnimated(i)) return;
    const GuiPath p = Resolve(items_[size_t(i)]->path);
    QuaI* scene = target_->Scene();
    KeyChannel(1, scene, p.table, p.row, p.attribute).DeleteKeys(scene->currentFrame, flags, 1);
}

void GuiArea::SelectCombo(Window* combo, int index) {
    // Sets the selection only when it differs, so a refresh that changes nothing leaves the combo
    // untouched.
    if (combo->CurSel() != index) combo->SetCurSel(index);
}

// Rebuilds the list of trackers, meshes or objects named by range. Ids and texts are filled side
// by side with the combo, so its selected index also picks the id. Without a scene all three end
// up empty.
void GuiArea::FillObjectChoices(int i) {
    GuiItem& it = *items_[size_t(i)];
    it.choiceIds.clear();
    it.choiceTexts.clear();
    if (it.value) it.value->ResetContent();
    QuaI* scene = target_ ? target_->Scene() : nullptr;
    if (!scene) return;
    const auto add = [&](const std::string& name, int64_t id) {
        it.choiceTexts.push_back(name);
        it.choiceIds.push_back(id);
        if (it.value) it.value->AddString(name.c_str());
    };
    StrBuf name;
    if (it.range == "trk" || it.range == "atrk") {
        for (int t = 0; t < scene->Trackers().GetCount(); ++t) {
            int obj = -1;
            scene->Trackers().GetObject(obj, t);
            // "atrk" lists only trackers that belong to the active object; "trk" lists them all.
            if (it.range == "atrk" && obj != scene->activeObject) continue;
            scene->Trackers().GetName(name, t);
            add(name.CStr(), scene->Trackers().GetUid(t));
        }
        return;
    }
    if (it.range == "msh") {
        for (int m = 0; m < scene->Count(tables::kMeshes); ++m) {
            scene->GetString(name, tables::kMeshes, m, meshattr::kName);
            add(name.CStr(), scene->GetL(tables::kMeshes, m, meshattr::kId));
        }
        return;
    }
    // An unknown range text sets none of the three flags and leaves the list empty.
    const bool both = EqualsNoCase(it.range, "both"), cams = EqualsNoCase(it.range, "cam"),
               objs = EqualsNoCase(it.range, "obj");
    for (int o = 0; o < scene->Objects().GetCount(); ++o) {
        const bool camera = scene->Objects().IsCamera(o);
        if (!(both || (cams && camera) || (objs && !camera))) continue;
        scene->Objects().GetName(name, o);
        add(name.CStr(), scene->Objects().GetUid(o));
    }
}

// A negative index refreshes all items. Values go from the target to the windows here, never back.
void GuiArea::Refresh(int i) {
    if (i < 0) {
        for (int k = 0; k < ItemCount(); ++k) Refresh(k);
        return;
    }
    if (i >= ItemCount() || !target_) return;
    GuiItem& it = *items_[size_t(i)];
    const GuiPath p = Resolve(it.path);
    // Kind 17 has its window in first and none in value, so its text must be set before the next
    // line returns.
    if (it.kind == 17 && it.first) it.first->SetText(target_->GetString(p).c_str());
    if (!it.value) return;
    switch (it.kind) {
    case 2:
    case 4:
        if (Spinner* s = Spinner::FromDlgItem(window_, ControlId(i))) s->SetValue(target_->GetInt(p));
        break;
    case 3:
    case 5:
    case 6:
        if (Spinner* s = Spinner::FromDlgItem(window_, ControlId(i))) {
            // The reverse of the division in OnSpinner: with scale 100 a stored 0.25 is shown as
            // 25. The keyed mark tells whether the current frame has a key.
            s->SetValue(GetNumber(i) * it.scale);
            s->SetKeyed(HasKeyAtCurrentFrame(i));
        }
        break;
    case 7: it.value->SetCheck(target_->GetInt(p) != 0 ? BST_CHECKED : BST_UNCHECKED); break;
    case 8:
    case 9: it.value->SetCheck(target_->GetInt(p) == int(it.number) ? BST_CHECKED : BST_UNCHECKED); break;
    case 12: {
        const int v = target_->GetInt(p);
        // Stays -1, no selection, when the target's value isn't among the choices; of duplicate
        // values the last one is selected.
        int sel = -1;
        for (size_t k = 0; k < it.choiceValues.size(); ++k)
            if (it.choiceValues[k] == v) sel = int(k);
        SelectCombo(it.value, sel);
        break;
    }
    case 13: {
        // The list is rebuilt on each refresh because objects may have come, gone or been renamed.
        // The selection is then found by id, not by position.
        FillObjectChoices(i);
        const int64_t id = target_->GetId(p);
        int sel = -1;
        for (size_t k = 0; k < it.choiceIds.size(); ++k)
            if (it.choiceIds[k] == id) sel = int(k);
        SelectCombo(it.value, sel);
        break;
    }
    case 14: break;  // the outside list belongs to the owner
    case 16: it.value->SetText((it.label + FileNameOf(target_->GetString(p))).c_str()); break;
    case 1:
    case 11:
    case 15: it.value->SetText(target_->GetString(p).c_str()); break;
    default: break;
    }
}

void GuiArea::Notify(unsigned message, uintptr_t wParam) {
    if (parent_) parent_->SendMessage(message, wParam, reinterpret_cast<intptr_t>(window_));
}

// Closes the step opened by Begin, so the caller must have begun one and must have a target. The
// parent hears kValueChanged with 0 before the step is accepted, and is asked to refresh the item
// afterwards.
void GuiArea::Commit(int i) {
    Notify(guiareamsg::kValueChanged, 0);
    target_->Accept(items_[size_t(i)]->label.c_str());
    Notify(guiareamsg::kRefreshItem, uintptr_t(i));
}

// The low word of wParam is the control id and the high word the notification code. Returns 0 for
// controls that aren't items and for buttons, 1 for the rest.
int GuiArea::OnCommand(uintptr_t wParam) {
    const int code = int((wParam >> 16) & 0xFFFF), i = Index(int(wParam & 0xFFFF));
    if (i < 0) return 0;
    GuiItem& it = *items_[size_t(i)];
    if (IsButtonKind(it.kind)) {
        // A button needs no target: the number in its range text goes to the parent as wParam.
        Notify(code == 1 ? guiareamsg::kButtonCode1 : guiareamsg::kButton, uintptr_t(ParseInt(it.range)));
        return 0;
    }
    if (!target_) return 1;
    const GuiPath p = Resolve(it.path);
    switch (it.kind) {
    case 7:
        target_->Begin("guiarea");
        target_->SetInt(p, it.value && it.value->Check() == BST_CHECKED ? 1 : 0);
        Commit(i);
        break;
    case 8:
    case 9: {
        target_->Begin("guiarea");
        target_->SetInt(p, int(it.number));
        // Goes back over the 9s to the item that starts the run. With kinds 8, 9, 9 at items 3 to
        // 5, a click on 5 steps back to 3, then checks 5 and clears 3 and 4.
        int first = i;
        while (first > 0 && items_[size_t(first)]->kind == 9) --first;
        for (int k = first; k < ItemCount(); ++k) {
            GuiItem& r = *items_[size_t(k)];
            if (k > first && r.kind != 9) break;
            if (r.value) r.value->SetCheck(k == i ? BST_CHECKED : BST_UNCHECKED);
        }
        Commit(i);
        break;
    }
    case 12:
        if (code != kSelChange) break;
        if (const int sel = it.value ? it.value->CurSel() : -1; sel >= 0 && sel < int(it.choiceValues.size())) {
            target_->Begin("guiarea");
            target_->SetInt(p, it.choiceValues[size_t(sel)]);
            Commit(i);
        } else {
            // No usable selection: the combo goes back to the target's value and no undo step is
            // opened.
            Refresh(i);
        }
        break;
    case 13:
        if (code == kDropDown) {
            // Opening the list refills it, so the ids picked from on the selection change match
            // the scene as it is now.
            Refresh(i);
        } else if (code == kSelChange) {
            const int sel = it.value ? it.value->CurSel() : -1;
            if (sel >= 0 && sel < int(it.choiceIds.size())) {
                target_->Begin("guiarea");
                target_->SetId(p, it.choiceIds[size_t(sel)]);
                Commit(i);
            }
        }
        break;
    case 14: break;
    default: Notify(guiareamsg::kRefreshItem, uintptr_t(i)); break;
    }
    return 1;
}

// Handles the flags in a fixed order, so a notification with both a new value and the drag's end
// writes first and commits after.
void GuiArea::OnSpinner(uintptr_t wParam) {
    const int flags = Spinner::NotifyFlags(wParam), i = Index(Spinner::NotifyControl(wParam));
    if (i < 0 || !target_ || !IsNumberKind(items_[size_t(i)]->kind)) return;
    GuiItem& it = *items_[size_t(i)];
    Spinner* s = Spinner::FromDlgItem(window_, ControlId(i));
    const double shown = s ? s->Value() : 0.0;
    if (flags & Spinner::kDragBegins) {
        target_->Begin("guiarea");
        dragStart_ = shown;
    }
    if (flags & Spinner::kValueChanged) {
        // Takes back the value held so far before writing the new one, so the whole drag ends as a
        // single step from the old value to the last.
        target_->Cancel();
        target_->Begin("guiarea");
        if (IsIntegerKind(it.kind))
            target_->SetInt(Resolve(it.path), int(std::trunc(shown)));
        else
            SetNumber(i, it.scale == 1.0 ? shown : shown / it.scale);
        // A change that arrives with the drag's end is reported by Commit instead, with 0; the 1
        // sent here marks a value still in motion.
        if (!(flags & (Spinner::kDragEnded | Spinner::kDragCancelled))) Notify(guiareamsg::kValueChanged, 1);
    }
    if (flags & Spinner::kDragEnded) Commit(i);
    if (flags & Spinner::kDragCancelled) {
        target_->Cancel();
        // After the cancel the spinner still shows the dragged value, so it is reloaded from the
        // target.
        Refresh(i);
    }
    if ((flags & Spinner::kDeleteKeys) && IsAnimated(i)) {
        target_->Begin("guiarea");
        // Ctrl wins over Shift.
        const int which = GetKeyState(VK_CONTROL) < 0 ? 8 : GetKeyState(VK_SHIFT) < 0 ? 4 : 0;
        DeleteKeys(i, which);
        Commit(i);
    }
    Notify(guiareamsg::kRefreshItem, uintptr_t(i));
}

void GuiArea::OnTextCommit(int controlId) {
    const int i = Index(controlId);
    if (i < 0 || !target_) return;
    GuiItem& it = *items_[size_t(i)];
    // Kinds without a value window have no text to read.
    if (!it.value) return;
    target_->Begin("guiarea");
    target_->SetString(Resolve(it.path), it.value->Text().c_str());
    Commit(i);
}

namespace {

intptr_t GuiAreaWndProc(Window& window, unsigned message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_CREATE: {
        auto* cs = reinterpret_cast<CreateStruct*>(lParam);
        // The window owns its area: it is created here, reached through the user data and deleted
        // in WM_DESTROY. The area starts out disabled.
        window.SetUserData(reinterpret_cast<intptr_t>(new GuiArea(&window, cs ? cs->parent : window.Parent())));
        EnableWindow(&window, false);
        return 0;
    }
    case WM_DESTROY: {
        auto* area = reinterpret_cast<GuiArea*>(window.UserData());
        // Cleared before the delete, because the destructor destroys the child windows and a
        // FromWindow call made meanwhile must not find an area half gone.
        window.SetUserData(0);
        delete area;
        return 0;
    }
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

void RegisterGuiAreaClass() {
    // A second call finds the class and returns, so CreateGuiArea can call this each time.
    if (FindWindowClass("GuiArea")) return;
    WindowClass c;
    c.name = "GuiArea";
    c.proc = GuiAreaWndProc;
    RegisterClassA(c);
}

Window* CreateGuiArea(Window* parent, int id) {
    RegisterGuiAreaClass();
    // Created with no size and no items; the caller places the window, gets the area with
    // GuiArea::FromWindow and fills it.
    return CreateWindowExA(0, "GuiArea", "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, id, 0, 0);
}
