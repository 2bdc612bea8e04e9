// The UV-coordinate upgrade of files whose normalised coordinates spanned the pixel centres:
// every normalised value of a shot of w x h pixels is scaled by (w - 1) / w and (h - 1) / h,
// and the quantities on the normalised scale (distortion terms, fields of view) follow.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/fileutil.h"
#include "base/singleround.h"
#include "base/stopwatch.h"
#include "base/strbuf.h"
#include "platform/uihost.h"
#include "scene/keychannel.h"
#include "scene/quai.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "scenefile/postloadupgrades.h"
#include "settings/folders.h"
#include "settings/log.h"

namespace {

// The shot's image size when its first frame or image file exists; false otherwise.
bool ShotFileImageSize(QuaScene& scene, int shot, int& width, int& height) {
    // Width and height are written only on success, so after false the caller's own values stand
    // and it can turn to another source.
    StrBuf name;
    scene.GetImageFileName(name, shot);
    if (name.Length() == 0 || !FileExists(name.CStr())) return false;
    GetShotSeams(scene).ImageSize(scene, shot, width, height);
    return true;
}

// The scale of one shot, left at 1 when its size is unknown. For a known size of n pixels (n - 1)
// / n is always below 1, so the exact comparison in Identity separates shots to skip from shots to
// convert.
struct Factors {
    double sx = 1.0, sy = 1.0;
    bool Identity() const { return sx == 1.0 && sy == 1.0; }
};

// The application's message host when one is attached; without one the text is logged and
// the box answers its safe default.
int AskHost(QuaI& app, const char* text, unsigned flags) {
    if (auto* host = static_cast<UIHost*>(app.owner.get())) return host->MessageBox(text, ProductName(), flags);
    if (Loggia* log = GetLoggiaUnchecked()) log->Log(text, Loggia::kInfo);
    // With no host the answer depends on the flags alone, so a caller should test for the one
    // answer that permits a change, as the IDYES test below does.
    return UIHost::DefaultAnswer(flags);
}

void Status(const char* text) {
    if (Loggia* log = GetLoggiaUnchecked()) log->Status(text);
}

// Divides the tangent of the half angle by t, so a t below 1 gives a wider angle. Angles are in
// radians: pi / 2 with t = 0.5 has a half-angle tangent of 1, becomes 2 * atan(2), and so grows
// from 90 to about 126.9 degrees.
double WidenFov(double fov, double t) { return 2.0 * std::atan(std::tan(fov / 2.0) / t); }

// Rewrites each element of the list at the path as T through fn; lists of another element
// size are left alone.
template <typename T, typename Fn>
void ForEachElement(QuaScene& sc, int t, int r, int a, int e, Fn fn) {
    // The element size is the only check on the list, so the caller must name a T whose layout
    // really matches. Each element is copied out, changed by fn and written back through the scene
    // with the list's own element type; when fn returns false the element is not written. A
    // negative e means the list hangs directly at (t, r, a), otherwise it lies one level deeper
    // and needs the five-index setter.
    const ListHdr* list = AsList(sc.GetNodeAt(t, r, a, e));
    if (!list || list->ElemSize() != int(sizeof(T))) return;
    for (int i = 0; i < list->Count(); ++i) {
        T v;
        std::memcpy(&v, list->ElemAddress(i), sizeof v);
        if (!fn(v)) continue;
        if (e < 0)
            sc.SetValue(list->ElemType(), &v, int(sizeof v), t, r, a, i);
        else
            sc.SetValue5(list->ElemType(), &v, int(sizeof v), t, r, a, e, i);
    }
}

#pragma pack(push, 4)
// These structs mirror stored list elements byte for byte: 12 bytes here, 16 for TrackHist and
// FovEntry, 12 for CurveKey. ForEachElement compares the sizes, so adding a field would make it
// pass over the lists without any message.
struct TrackKey {
    int32_t frame;
    float u, v;
};
struct TrackHist {
    int32_t status;
    float x, y, fom;
};
struct FovEntry {
    double fov;
    int32_t status, flags;
};
struct CurveKey {
    int32_t key;
    float x, y;
};
#pragma pack(pop)

void ScaleShotLens(QuaScene& sc, int table, int row, double sx) {
    // A term applied to the n-th power of a radius must grow by 1 / sx^n when the radius shrinks
    // by sx. With sx = 0.5, a quadratic term of 0.1 becomes 0.4, and at the halved radius 0.4 *
    // 0.25 equals the former 0.1 * 1. The second number of each pair keeps its value through the
    // factor 1.0.
    ScaleKeyPairs(sc, table, row, shotattr::kLensQuadratic, 1.0 / (sx * sx), 1.0);
    ScaleKeyPairs(sc, table, row, shotattr::kLensCubic, 1.0 / (sx * sx * sx), 1.0);
    ScaleKeyPairs(sc, table, row, shotattr::kLensQuartic, 1.0 / (sx * sx * sx * sx), 1.0);
}

void ConvertItems(QuaI& app, const std::vector<Factors>& f) {
    const int shots = int(f.size());
    // A shot index outside the table yields the identity factors, so items that belong to no shot
    // fall out at the Identity tests instead of reading past the vector.
    auto of = [&](int shot) { return shot >= 0 && shot < shots ? f[size_t(shot)] : Factors{}; };

    for (int s = 0; s < shots; ++s) {
        const Factors k = f[size_t(s)];
        if (k.Identity()) continue;
        ScaleShotLens(app, tables::kShots, s, k.sx);
        // Fields of view follow sx only, here and for objects and phases below; sy touches nothing
        // but vertical coordinates.
        ForEachElement<GenKey>(app, tables::kShots, s, 51, -1, [&](GenKey& key) {
            key.value[0] = WidenFov(key.value[0], k.sx);
            return true;
        });
    }

    for (int t = 0; t < app.Count(tables::kTrackers); ++t) {
        const int type = app.GetIDirect(tables::kTrackers, t, 4);
        // Trackers of these two types keep their coordinates, whatever their shot.
        if (type == 4 || type == 6) continue;
        int shot = -1;
        app.Trackers().GetShot(shot, t);
        // The shot starts at -1, so if GetShot leaves it alone the tracker gets identity factors
        // and is skipped.
        const Factors k = of(shot);
        if (k.Identity()) continue;
        ForEachElement<TrackKey>(app, tables::kTrackers, t, trackerattr::kKeys, -1, [&](TrackKey& key) {
            key.u = float(key.u * k.sx), key.v = float(key.v * k.sy);
            return true;
        });
        ForEachElement<TrackHist>(app, tables::kTrackers, t, trackerattr::kHistory, -1, [&](TrackHist& h) {
            h.x = float(h.x * k.sx), h.y = float(h.y * k.sy);
            return true;
        });
        // These attributes hold pairs in which both numbers are coordinates, hence sx for the
        // first and sy for the second, unlike the lens pairs above.
        for (int a : {5, 7, 37}) ScaleKeyPairs(app, tables::kTrackers, t, a, k.sx, k.sy);
    }

    for (int o = 0; o < app.Count(tables::kObjects); ++o) {
        const Factors k = of(app.GetIDirect(tables::kObjects, o, 2));
        if (k.Identity()) continue;
        for (int a : {9, 10})
            ForEachElement<FovEntry>(app, tables::kObjects, o, a, -1, [&](FovEntry& e) {
                // An entry with status 0 is not rewritten, so its fov stays exactly as stored.
                if (e.status == 0) return false;
                e.fov = WidenFov(e.fov, k.sx);
                return true;
            });
        const double sx = k.sx;
        const struct {
            int attr;
            double divisor;
        } terms[] = {{12, sx * sx}, {117, sx * sx * sx}, {118, sx * sx * sx * sx}};
        // The three terms take the same powers of sx as ScaleShotLens, but are single numbers
        // here. One that is not stored as a double is passed over, so no value is created where
        // there was none.
        for (const auto& term : terms)
            if (app.GetTypeAt(tables::kObjects, o, term.attr) == DT_DBL)
                app.SetD(app.GetD(tables::kObjects, o, term.attr) / term.divisor, tables::kObjects, o, term.attr);
        if (app.GetTypeAt(tables::kObjects, o, objectattr::kLensCentre) == DT_PNT) {
            double uv[2] = {0, 0};
            app.GetPnt(uv, tables::kObjects, o, objectattr::kLensCentre);
            uv[0] *= k.sx, uv[1] *= k.sy;
            app.SetPnt(uv, tables::kObjects, o, objectattr::kLensCentre);
        }
    }

    for (int m = 0; m < app.Count(tables::kMeshes); ++m) {
        const Factors k = of(app.GetIDirect(tables::kMeshes, m, 40));
        if (k.Identity()) continue;
        ForEachElement<Vec2>(app, tables::kMeshes, m, 60, -1, [&](Vec2& p) {
            p.x *= k.sx, p.y *= k.sy;
            return true;
        });
    }

    // Rows of this table are indexed by shot. It may have fewer or more rows than there are shots,
    // so the loop stops at the shorter of the two.
    for (int s = 0; s < std::min(shots, app.Count(tables::kBlips)); ++s) {
        const Factors k = f[size_t(s)];
        if (k.Identity()) continue;
        for (int frame = 0; frame < app.Count(tables::kBlips, s); ++frame)
            ForEachElement<BlipRec>(app, tables::kBlips, s, frame, -1, [&](BlipRec& b) {
                b.x = float(b.x * k.sx), b.y = float(b.y * k.sy);
                return true;
            });
    }

    // Sets naming no shot go; the rest follow their shot's lens terms.
    for (int p = app.Count(tables::kPrepSets) - 1; p >= 0; --p) {
        // The loop counts down because deleting row p moves the later rows up by one; counting up
        // would skip the row that slides into the gap.
        const int shot = app.GetI(tables::kPrepSets, p, 0);
        if (shot < 0 || shot >= shots) {
            app.DeleteAt(1, tables::kPrepSets, p);
            continue;
        }
        const Factors k = f[size_t(shot)];
        if (!k.Identity()) ScaleShotLens(app, tables::kPrepSets, p, k.sx);
    }

    for (int c = 0; c < app.Count(tables::kCurvePoints); ++c) {
        // Row c of the point table belongs to row c of the curve table, whose column 1 names the
        // object, and the object names the shot. A break anywhere in that chain gives -1 and so no
        // scaling.
        const int obj = app.GetI(tables::kCurves, c, 1);
        const Factors k =
            of(obj >= 0 && obj < app.Count(tables::kObjects) ? app.GetIDirect(tables::kObjects, obj, 2) : -1);
        if (k.Identity()) continue;
        for (int j = 0; j < app.Count(tables::kCurvePoints, c); ++j)
            ForEachElement<CurveKey>(app, tables::kCurvePoints, c, j, -1, [&](CurveKey& key) {
                key.x = float(key.x * k.sx), key.y = float(key.y * k.sy);
                return true;
            });
    }

    for (int ph = 0; ph < app.Count(tables::kPhases); ++ph) {
        for (int obj = 0; obj < app.Count(tables::kPhases, ph, 73); ++obj) {
            // A phase can hold entries for more objects than the object table has; the surplus
            // ones get identity factors.
            const Factors k = of(obj < app.Count(tables::kObjects) ? app.GetIDirect(tables::kObjects, obj, 2) : -1);
            if (k.Identity()) continue;
            const double sx = k.sx;
            const struct {
                int attr;
                double divisor;
            } terms[] = {{70, sx * sx}, {71, sx * sx * sx}, {72, sx * sx * sx * sx}};
            for (const auto& term : terms)
                if (app.GetTypeAt(tables::kPhases, ph, term.attr, obj) == DT_DBL)
                    app.SetD(app.GetD(tables::kPhases, ph, term.attr, obj) / term.divisor, tables::kPhases, ph,
                             term.attr, obj);
            // The lists lie one per object under attribute 69, so obj is passed as the fourth
            // index and the changes go through SetValue5.
            ForEachElement<FovEntry>(app, tables::kPhases, ph, 69, obj, [&](FovEntry& e) {
                if (e.status == 0) return false;
                e.fov = WidenFov(e.fov, k.sx);
                return true;
            });
            if (app.GetTypeAt(tables::kPhases, ph, 73, obj) == DT_PNT) {
                double p[2] = {0, 0};
                app.GetPnt(p, tables::kPhases, ph, 73, obj);
                // The result is rounded to single precision before it is stored, whereas the
                // object's own lens centre above keeps the full double.
                p[0] = RoundToSingle(p[0] * k.sx), p[1] = RoundToSingle(p[1] * k.sy);
                app.SetPnt(p, tables::kPhases, ph, 73, obj);
            }
        }
    }
}

}  // namespace

// Works in two stages: first the factors of all shots are gathered and the user is asked if some
// are missing, then ConvertItems changes the scene. Every return of 0 comes before the second
// stage, so 0 means an untouched scene and 1 a converted one. The factors depend only on image
// size, so a second call would scale the values again.
int UpgradeUVCoordinates(QuaI& app) {
    Stopwatch watch;
    watch.Start();
    app.ClearShotCaches();
    app.RebuildShotCaches();

    const int shots = app.Count(tables::kShots);
    std::vector<Factors> factors(static_cast<size_t>(shots));
    int undetermined = 0;
    for (int s = 0; s < shots; ++s) {
        int w = 0, h = 0;
        // The size last recorded for the shot stands in when its image file is not there.
        if (!ShotFileImageSize(app, s, w, h)) {
            w = app.GetLastImageWidth(s);
            h = app.GetLastImageHeight(s);
        }
        // Below 2 pixels the factor would be 0 or negative and scale coordinates away.
        if (w < 2 || h < 2) {
            // The shot keeps its default factors of 1, which ConvertItems skips.
            ++undetermined;
            continue;
        }
        // The cast comes before the division, since integer division would give 0. A shot of 1920
        // x 1080 gets 1919 / 1920 = 0.99948 and 1079 / 1080 = 0.99907.
        factors[size_t(s)] = {double(w - 1) / w, double(h - 1) / h};
    }
    // Without this return an empty scene would match the next test, 0 undetermined of 0 shots, and
    // raise a pointless warning.
    if (shots == 0) return 0;

    char text[512];
    if (undetermined == shots) {
        std::snprintf(text, sizeof text,
                      "There are %d of %d shots where the shot's prior resolution cannot be determined, so the UV "
                      "values cannot be updated. Non-updated shots will have tiny subpixel shifts versus how they "
                      "were originally written.",
                      undetermined, shots);
        AskHost(app, text, MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    if (undetermined > 0) {
        std::snprintf(text, sizeof text,
                      "There are %d of %d shots where the shot's prior resolution cannot be determined, so the UV "
                      "values cannot be updated. Update the shots that can be determined, or skip them all? "
                      "(Non-updated shots will have tiny subpixel shifts versus how they were originally written.)",
                      undetermined, shots);
        if (AskHost(app, text, MB_YESNO | MB_ICONEXCLAMATION) != IDYES) return 0;
    }

    Status("Updating UV coordinates, may take a little.");
    ConvertItems(app, factors);
    // The seconds with three decimals whatever the process locale.
    char seconds[64];
    // to_chars writes no terminating zero, so one byte of the buffer is held back for it. Even
    // when the number does not fit, ptr is the end of the given range and the zero still lands
    // inside the buffer.
    const auto end = std::to_chars(seconds, seconds + sizeof seconds - 1, watch.Elapsed(), std::chars_format::fixed, 3);
    *end.ptr = 0;
    std::snprintf(text, sizeof text, "Upgrade complete, %s sec", seconds);
    Status(text);
    return 1;
}
