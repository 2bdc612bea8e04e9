#pragma once
// Calibration files (".lni": XML with one root element "Lens") and the process-wide list of
// calibrations, sorted by name in byte order behind one lock, holding the shared identity.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/dynarray.h"
#include "base/strbuf.h"
#include "lens/calibration.h"

class XMLNode;

// Makes a calibration the list does not hold: from the file at path, or of its own choosing
// when path is null. Returns it without references, or none.
using CaliLoader = std::function<CaliMap*(const char* path)>;

// The loader of this system: it makes none.
CaliMap* LoadCalibration(const char* path);

// The catalogue of calibration files a scan reads: (name, path) pairs. Nothing fills it here.
struct CaliCatalogueEntry {
    StrBuf name;
    StrBuf path;
};
std::vector<CaliCatalogueEntry>& CaliCatalogue();

class CaliList {
public:
    mutable std::mutex lock;
    // One reference on each; sorted by name (unsigned bytes, a prefix first).
    DynArray<CaliMap*> entries;
    // A NullLensCali holding the list's reference.
    CaliMap* identity = nullptr;
    CaliLoader loader;

    explicit CaliList(CaliLoader loader = LoadCalibration);
    // Releases every entry and the identity.
    ~CaliList();
    CaliList(const CaliList&) = delete;
    CaliList& operator=(const CaliList&) = delete;

    // The process-wide list: Create makes it (replacing any) and scans; Get throws
    // std::logic_error "CaliList not initialised" when there is none, Instance answers null.
    static void Create();
    static void Destroy();
    static CaliList& Get();
    static CaliList* Instance();

    // Rebuilds the entries from the catalogue, keeping entries whose file is unchanged.
    void Scan();
    // The entry of that name with one reference for the caller, loading it when absent;
    // none for an empty name (without taking the lock).
    CaliMap* Find(const char* name);
    // Reloads entry index from its path: the index it then has, -1 when it was dropped or the
    // index lies outside the list.
    int Reload(int index);
    // Adds (or replaces by name) a calibration of the loader's choosing; its index, or -1.
    int AddLoaded();
    // Sets the file time of every entry of that name to 0 so the next scan reloads it.
    int Invalidate(const char* name);
    // out = the path of the (last) entry of that name; 0 and an empty out when none.
    int PathOfName(const char* name, StrBuf& out) const;
    int Count() const;
    // Empty name, or 0, for an index outside the list.
    void NameAt(int index, StrBuf& out) const;
    double FocalLengthAt(int index) const;
    double PlateWidthAt(int index) const;

    // 1 when the file opens and its last-write time equals storedTime.
    static int FileUnchanged(const char* path, int64_t storedTime);

private:
    void SortEntries();
};

// The process-wide list's calibration of that name with one reference for the caller; none
// for an empty name, for a name the list cannot give, or while there is no list.
CaliMap* FindLensCalibration(const char* name);

// The calibration of an ".lni" file with its samples and tables built, no references added;
// none when the file cannot be read, is not a "Lens" document or holds no usable sample.
TabLensCali* ReadLniFile(const char* path);

// Keywords of a calibration file's "SETTINGS" element, as bits of LniSettings::present.
enum LniKey : uint32_t {
    kLniFov = 1u << 0,
    kLniCamFov = 1u << 1,
    kLniQuadratic = 1u << 2,
    kLniCubic = 1u << 3,
    kLniQuartic = 1u << 4,
    kLniBpw = 1u << 5,
    kLniScale = 1u << 6,
    kLniResample = 1u << 7,
    kLniOutHRes = 1u << 8,
    kLniOutVRes = 1u << 9,
    kLniOutAspect = 1u << 10,
    kLniPadding = 1u << 11,
};

// The shot settings a calibration file carries. A keyword given twice keeps its last value;
// angles are in radians.
struct LniSettings {
    uint32_t present = 0;
    double fov = 0.0;     // the preprocessor's field of view
    double camFov = 0.0;  // the seed field of view of the shot's camera
    double quadratic = 0.0;
    double cubic = 0.0;
    double quartic = 0.0;
    double plateWidth = 0.0;  // millimetres
    double scale = 0.0;       // the preprocessor zoom
    int32_t resample = 0;
    // What earlier "resample" keywords left set in the flags (bit 0x80 cleared).
    int32_t resampleKeep = 0;
    int32_t outWidth = 0;
    int32_t outHeight = 0;
    double outAspect = 0.0;
    double padLeft = 0.0, padTop = 0.0, padRight = 0.0, padBottom = 0.0;

    bool Has(uint32_t key) const { return (present & key) != 0; }
    // The shot's resampling flags after the file's "resample" keywords.
    int32_t ResampleFlags(int32_t flags) const;
};

// Parses the keyword children of a "SETTINGS" element in order; unknown ones are skipped, and
// a "padding" text with fewer than its four used numbers is skipped as a whole.
void ParseLniSettings(const XMLNode& settings, LniSettings& out);

// Reads the settings of the calibration file of that name (a list entry's path, else the name
// itself as a path). 1 when the path ends exactly in ".lni" and the file is a "Lens" document
// with a "SETTINGS" child; writing them into a shot is the caller's part.
int ReadLniSettings(const char* name, LniSettings& out);

class ShotAccess;

// Seam, defined with the shot setters: ReadLniSettings, then each keyword read written into the
// shot at its first frame ("camfov" only when it has a camera); 1 when read and applied.
int ApplyLniSettings(ShotAccess& access, int shot, const char* name);
