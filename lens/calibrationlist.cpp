/*
 * Keeps a shared, name-sorted list of reference-counted calibrations and reads them, along with
 * optional lens settings, from XML files. Scan fills the list from the catalogue through the
 * loader, and Find searches it and loads a missing entry on demand. One mutex guards the entries,
 * and the list holds one reference to each, so a calibration still in use outlives its removal.
 * Reading a calibration collects its samples first, then builds the forward spline and from that
 * the inverse table. Create must run before Get; the lookup helpers accept a missing list.
 */
#include "lens/calibrationlist.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "base/fileutil.h"
#include "base/xml.h"
#include "platform/clocale.h"

namespace {

// A reference or pointer obtained from this lasts only until the next Create or Destroy, since
// both delete the list they replace.
std::atomic<CaliList*> gCaliList{nullptr};

// The calling thread must be under the "C" locale.
double TextToDouble(const char* text) { return std::strtod(text, nullptr); }

// atoi without its undefined overflow: out-of-range values clamp.
int TextToInt(const char* text) {
    long v = std::strtol(text, nullptr, 10);
    // Matters where long has 64 bits: 3000000000 becomes 2147483647. With a 32-bit long, strtol
    // has already saturated. Text without a number gives 0.
    return int(std::clamp<long>(v, INT_MIN, INT_MAX));
}

bool Is(const StrBuf& text, const char* word) { return std::strcmp(text.CStr(), word) == 0; }

// Drops the document on every way out.
struct XMLDoc {
    XMLNode* node = new XMLNode();
    ~XMLDoc() { node->Release(); }
};

bool IsLensDocument(const XMLNode& doc) { return doc.tag.Length() > 0 && Is(doc.tag, "Lens"); }

}  // namespace

CaliMap* LoadCalibration(const char*) { return nullptr; }

std::vector<CaliCatalogueEntry>& CaliCatalogue() {
    // The list's mutex doesn't cover outside changes to this vector, so it has to be filled before
    // Create or Scan reads it, not during.
    static std::vector<CaliCatalogueEntry> catalogue;
    return catalogue;
}

// ---- The list ----------------------------------------------------------------------------

CaliList::CaliList(CaliLoader load) : loader(std::move(load)) {
    identity = new NullLensCali();
    // The list's own reference keeps the shared identity alive when callers add and release
    // theirs.
    identity->AddRef();
}

CaliList::~CaliList() {
    for (CaliMap* e : entries) e->Release();
    entries.Free();
    identity->Release();
}

// The new list is scanned before it is published, so other threads never see it half filled. It
// starts empty, so nothing is reused from the old one.
void CaliList::Create() {
    auto* list = new CaliList();
    list->Scan();
    delete gCaliList.exchange(list);
}

void CaliList::Destroy() { delete gCaliList.exchange(nullptr); }

CaliList& CaliList::Get() {
    CaliList* list = gCaliList.load();
    if (!list) throw std::logic_error("CaliList not initialised");
    return *list;
}

CaliList* CaliList::Instance() { return gCaliList.load(); }

CaliMap* FindLensCalibration(const char* name) {
    CaliList* list = CaliList::Instance();
    return list ? list->Find(name) : nullptr;
}

// Find's binary search depends on this order. The callers already hold the lock, and the mutex
// isn't recursive, so this must not take it again.
void CaliList::SortEntries() {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CaliMap* a, const CaliMap* b) { return a->name.Compare(b->name) < 0; });
}

void CaliList::Scan() {
    std::lock_guard<std::mutex> hold(lock);
    DynArray<CaliMap*> fresh;
    for (const CaliCatalogueEntry& pair : CaliCatalogue()) {
        CaliMap* found = nullptr;
        for (CaliMap* e : entries) {
            if (e->name.Compare(pair.name) == 0) {
                found = e;
                break;
            }
        }
        // An unchanged entry is carried over with an extra reference, so the release of the old
        // array below takes it from 2 back to 1 instead of deleting it. A changed file gets a new
        // object, and holders of the old one keep theirs.
        if (found && FileUnchanged(pair.path.CStr(), found->fileTime)) {
            found->AddRef();
            fresh.Push(found);
            continue;
        }
        CaliMap* made = loader ? loader(pair.path.CStr()) : nullptr;
        if (!made) continue;
        made->name.Assign(pair.name);
        made->AddRef();
        fresh.Push(made);
    }
    // Entries that the catalogue doesn't name, such as those added by Find, leave the list here.
    for (CaliMap* e : entries) e->Release();
    entries = std::move(fresh);
    SortEntries();
}

CaliMap* CaliList::Find(const char* name) {
    if (!name || !*name) return nullptr;
    std::lock_guard<std::mutex> hold(lock);
    // Both bounds are exclusive, so on a miss hi is the insertion point. With three entries and a
    // name between the first two, mid = 1 sets hi = 1, mid = 0 sets lo = 0, and the new entry goes
    // in at 1.
    int lo = -1, hi = entries.count;
    while (hi - lo > 1) {
        int mid = (lo + hi) >> 1;
        int c = std::strcmp(name, entries.data[mid]->name.CStr());
        if (c < 0) {
            hi = mid;
        } else if (c > 0) {
            lo = mid;
        } else {
            entries.data[mid]->AddRef();
            return entries.data[mid];
        }
    }
    // Loading under the lock stops two threads from loading the same name twice, at the price of
    // making others wait. A failure isn't remembered, so the next call tries again.
    CaliMap* made = loader ? loader(name) : nullptr;
    if (!made) return nullptr;
    made->name.Assign(made->path);
    // A loader whose path differs from the name asked for must not break the order.
    if (made->name.CompareC(name) != 0) {
        hi = 0;
        while (hi < entries.count && entries.data[hi]->name.Compare(made->name) <= 0) ++hi;
    }
    entries.Insert(hi, made);
    // One reference for the list and one for the caller, who has to release it.
    made->AddRef();
    made->AddRef();
    return made;
}

int CaliList::Reload(int index) {
    std::lock_guard<std::mutex> hold(lock);
    if (index < 0 || index >= entries.count) return -1;
    CaliMap* old = entries.data[index];
    const StrBuf path(old->path);
    const bool nameWasPath = old->name.Compare(old->path) == 0;
    CaliMap* made = loader ? loader(path.CStr()) : nullptr;
    if (made) {
        made->AddRef();
        if (nameWasPath) made->name.Assign(made->path);
        entries.data[index] = made;
    } else {
        // Closes the gap left by an entry that can no longer be loaded: with 5 entries and index
        // 2, two pointers move down.
        std::memmove(entries.data + index, entries.data + index + 1,
                     sizeof(CaliMap*) * size_t(entries.count - index - 1));
        --entries.count;
    }
    // Released only once the array no longer points to it, as this may delete it.
    old->Release();
    SortEntries();
    if (!made) return -1;
    // The reloaded file may carry another title and so sort elsewhere; the caller gets the new
    // position. Among equal names the last one wins.
    int at = -1;
    for (int i = 0; i < entries.count; ++i)
        if (entries.data[i]->name.Compare(made->name) == 0) at = i;
    return at;
}

int CaliList::AddLoaded() {
    std::lock_guard<std::mutex> hold(lock);
    CaliMap* made = loader ? loader(nullptr) : nullptr;
    if (!made) return -1;
    made->name.Assign(made->path);
    made->AddRef();
    for (int i = 0; i < entries.count; ++i) {
        if (entries.data[i]->name.Compare(made->name) == 0) {
            // The new entry has the same name, so the order holds without sorting. The caller gets
            // an index only, no reference.
            entries.data[i]->Release();
            entries.data[i] = made;
            return i;
        }
    }
    entries.Push(made);
    SortEntries();
    for (int i = 0; i < entries.count; ++i)
        if (entries.data[i] == made) return i;
    return -1;
}

int CaliList::Invalidate(const char* name) {
    std::lock_guard<std::mutex> hold(lock);
    int any = 0;
    for (CaliMap* e : entries) {
        if (e->name.CompareC(name) == 0) {
            // Makes the time comparison in the next Scan fail for any file whose write time isn't
            // 0, which forces a reload. Until then the entry stays usable.
            e->fileTime = 0;
            any = 1;
        }
    }
    return any;
}

int CaliList::PathOfName(const char* name, StrBuf& out) const {
    out.Clear();
    std::lock_guard<std::mutex> hold(lock);
    int any = 0;
    for (const CaliMap* e : entries) {
        if (e->name.CompareC(name) == 0) {
            out.Assign(e->path);
            any = 1;
        }
    }
    return any;
}

// The accessors lock too: a Find on a frame-settings thread may grow the array under them.
int CaliList::Count() const {
    // The count may be out of date once the lock is released, so the indexed accessors check their
    // range again and give an empty name or 0.
    std::lock_guard<std::mutex> hold(lock);
    return entries.count;
}

void CaliList::NameAt(int index, StrBuf& out) const {
    std::lock_guard<std::mutex> hold(lock);
    if (index >= 0 && index < entries.count)
        out.Assign(entries.data[index]->name);
    else
        out.Clear();
}

double CaliList::FocalLengthAt(int index) const {
    std::lock_guard<std::mutex> hold(lock);
    return index >= 0 && index < entries.count ? entries.data[index]->focalLength : 0.0;
}

double CaliList::PlateWidthAt(int index) const {
    std::lock_guard<std::mutex> hold(lock);
    return index >= 0 && index < entries.count ? entries.data[index]->plateWidth : 0.0;
}

// Tests for equality, not for a newer time, so restoring an older file also counts as a change. A
// missing file counts as changed.
int CaliList::FileUnchanged(const char* path, int64_t storedTime) {
    int64_t time = 0;
    return FileWriteTime(path, time) && time == storedTime ? 1 : 0;
}

// ---- Calibration files ------------------------------------------------------------------

TabLensCali* ReadLniFile(const char* path) {
    if (!path) return nullptr;
    int64_t time = 0;
    // Taken before the file is read: if it is rewritten meanwhile, the stored time is the older
    // one and the next check notices.
    if (!FileWriteTime(path, time)) return nullptr;
    XMLDoc doc;
    if (!doc.node->ReadFile(path) || !IsLensDocument(*doc.node)) return nullptr;
    auto cali = std::make_unique<TabLensCali>();
    cali->path.AssignC(path);
    cali->fileTime = time;

    // strtod and sscanf follow the locale; under one with a decimal comma, "0.5" would be read as
    // 0.
    CLocaleScope cLocale;
    const XMLNode& root = *doc.node;
    StrBuf key, value;
    for (int i = 0; i < root.AttrCount(); ++i) {
        root.AttrName(i, key);
        root.AttrValue(i, value);
        if (Is(key, "title"))
            cali->name.Assign(value);
        else if (Is(key, "mm"))
            cali->inMillimetres = TextToInt(value.CStr());
    }
    for (int i = 0; i < root.ChildCount(); ++i) {
        const XMLNode& child = *root.Child(i);
        if (Is(child.tag, "FLEN")) {
            std::sscanf(child.text.CStr(), "%lg", &cali->focalLength);
        } else if (Is(child.tag, "BPW")) {
            std::sscanf(child.text.CStr(), "%lg", &cali->plateWidth);
        } else if (Is(child.tag, "DATA")) {
            const int n = child.ChildCount();
            cali->rin.assign(size_t(n), 0.0);
            cali->rout.assign(size_t(n), 0.0);
            int stored = 0;
            // Declared outside the loop, so a sample that lacks an attribute inherits the value
            // from the sample before it.
            double previous = 0.0, rin = 0.0, rout = 0.0;
            for (int j = 0; j < n; ++j) {
                const XMLNode& sample = *child.Child(j);
                if (!Is(sample.tag, "sample")) continue;
                for (int a = 0; a < sample.AttrCount(); ++a) {
                    sample.AttrName(a, key);
                    if (Is(key, "rin")) {
                        sample.AttrValue(a, value);
                        rin = TextToDouble(value.CStr());
                    } else if (Is(key, "rout")) {
                        sample.AttrValue(a, value);
                        rout = TextToDouble(value.CStr());
                    }
                }
                // Output radii may repeat but not fall. For 0, 0.5, 1.1, 0.9 the first three are
                // kept and the rest of the block is ignored; the arrays keep their full length and
                // sampleCount marks the used part.
                if (previous > rout) break;
                cali->rin[size_t(stored)] = rin;
                cali->rout[size_t(stored)] = rout;
                ++stored;
                previous = rout;
            }
            cali->sampleCount = stored;
        }
    }
    if (cali->sampleCount == 0) return nullptr;
    // The order matters: the inverse table samples the forward spline and marches to the maximum
    // radius, and both are set by this call.
    cali->BuildForwardSpline();
    cali->BuildInverseTable();
    return cali.release();
}

int32_t LniSettings::ResampleFlags(int32_t flags) const {
    if (!Has(kLniResample)) return flags;
    return (flags & ~0x80) | resampleKeep | resample;
}

void ParseLniSettings(const XMLNode& settings, LniSettings& out) {
    constexpr double kDegree = std::numbers::pi / 180.0;
    CLocaleScope cLocale;
    for (int i = 0; i < settings.ChildCount(); ++i) {
        const XMLNode& child = *settings.Child(i);
        const StrBuf& key = child.tag;
        const char* text = child.text.CStr();
        uint32_t bit = 0;
        if (Is(key, "fov")) {
            // Angles are given in degrees and stored in radians: 90 becomes about 1.5708.
            out.fov = TextToDouble(text) * kDegree;
            bit = kLniFov;
        } else if (Is(key, "camfov")) {
            out.camFov = TextToDouble(text) * kDegree;
            bit = kLniCamFov;
        } else if (Is(key, "quadratic")) {
            out.quadratic = TextToDouble(text);
            bit = kLniQuadratic;
        } else if (Is(key, "cubic")) {
            out.cubic = TextToDouble(text);
            bit = kLniCubic;
        } else if (Is(key, "quartic")) {
            out.quartic = TextToDouble(text);
            bit = kLniQuartic;
        } else if (Is(key, "bpw")) {
            out.plateWidth = TextToDouble(text);
            bit = kLniBpw;
        } else if (Is(key, "scale")) {
            out.scale = TextToDouble(text);
            bit = kLniScale;
        } else if (Is(key, "resample")) {
            // Repeated elements add up, but only the last may contribute 0x80. With 0x81 and then
            // 2, keep is 1 and resample is 2, so ResampleFlags turns 0x80 into 3.
            if (out.Has(kLniResample)) out.resampleKeep = (out.resampleKeep | out.resample) & ~0x80;
            out.resample = TextToInt(text);
            bit = kLniResample;
        } else if (Is(key, "outhres")) {
            out.outWidth = TextToInt(text);
            bit = kLniOutHRes;
        } else if (Is(key, "outvres")) {
            out.outHeight = TextToInt(text);
            bit = kLniOutVRes;
        } else if (Is(key, "outaspect")) {
            out.outAspect = TextToDouble(text);
            bit = kLniOutAspect;
        } else if (Is(key, "padding")) {
            // Four of the six numbers are used; a shorter text would leave some unset.
            double left = 0.0, right = 0.0, top = 0.0, bottom = 0.0;
            // Skipped numbers don't count towards the result, so a full match is 4. "10 0 20 5 0
            // 15" gives left 10, right 20, top 5 and bottom 15; anything shorter leaves the
            // padding and its bit untouched.
            if (std::sscanf(text, "%lg %*g %lg %lg %*g %lg", &left, &right, &top, &bottom) == 4) {
                out.padLeft = left;
                out.padRight = right;
                out.padTop = top;
                out.padBottom = bottom;
                bit = kLniPadding;
            }
        }
        // Unknown elements and rejected padding arrive with a zero bit and mark nothing as
        // present.
        out.present |= bit;
    }
}

int ReadLniSettings(const char* name, LniSettings& out) {
    // Reset first, so a failed read leaves defaults and not the values of an earlier file.
    out = LniSettings();
    if (!name) return 0;
    StrBuf path;
    CaliList* list = CaliList::Instance();
    // A name the list doesn't know is taken as a path itself, which also works without a list. The
    // path is copied out, so the file is read without holding the list's lock.
    if (!list || !list->PathOfName(name, path)) path.AssignC(name);
    StrBuf extension;
    path.SplitPath(nullptr, nullptr, nullptr, &extension);
    if (!Is(extension, ".lni")) return 0;
    XMLDoc doc;
    if (!doc.node->ReadFile(path.CStr()) || !IsLensDocument(*doc.node)) return 0;
    const int at = doc.node->FindSettings();
    if (at < 0) return 0;
    ParseLniSettings(*doc.node->Child(at), out);
    return 1;
}
