/*
 * Builds a grid of displacements from a reference frame to a target frame. GridImageMatch takes
 * the grid, template and search sizes from the configuration, loads both frames and fills the
 * cells row by row. If any tracker pairs exist they supply every cell; otherwise GridCellMatch
 * searches each cell on its own. Shifts are in normalised units, where the image spans -1 to 1, so
 * a pixel distance is multiplied by 2 / size.
 */
#include "tracking/gridmatch.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/strbuf.h"
#include "image/bufferfactory.h"
#include "scene/quascene.h"
#include "settings/config.h"
#include "settings/log.h"
#include "tracking/framematch.h"

namespace {

// Pixel sizes beyond this are no image; such settings fit nothing.
constexpr double kMaxPixels = 1e6;

// The clamp comes before the cast because converting a finite double outside the range of int is
// undefined.
int RoundPixels(double v) { return int(std::round(std::clamp(v, -kMaxPixels, kMaxPixels))); }

void LogGridRefused(int columns, int rows) {
    StrBuf line =
        StrBuf::FormatConstruct("Grid image matching: %d x %d cells do not fit the frame match record", columns, rows);
    if (Loggia* log = GetLoggiaUnchecked()) log->Log(line.CStr(), Loggia::kInfo);
}

}  // namespace

void GridCellSizes(int width, int height, double refx, double refy, double schx, double schy, int& tw, int& th, int& sw,
                   int& sh) {
    // Adding 15 and masking rounds up to a multiple of 16, and the window includes the template.
    // At width 720, refx 0.05 gives 36 and so tw 48; schx 0.1 gives 72, and 72 + 48 = 120 becomes
    // sw 128.
    tw = (RoundPixels(refx * width) + 15) & ~15;
    th = RoundPixels(refy * height);
    sw = (RoundPixels(schx * width) + 15 + tw) & ~15;
    sh = (RoundPixels(schy * height) + 15 + th) & ~15;
}

bool GridCellMatch(const RectBgr8& a, const RectBgr8& b, double refx, double refy, double schx, double schy, double cx,
                   double cy, float shift[2], MatchBuffers* buffers) {
    shift[0] = shift[1] = 0;
    const int W = a.width, H = a.height;
    int tw = 0, th = 0, sw = 0, sh = 0;
    GridCellSizes(W, H, refx, refy, schx, schy, tw, th, sw, sh);
    if (!std::isfinite(cx) || !std::isfinite(cy)) return false;
    const int px = RoundPixels((cx + 1) * 0.5 * W - 0.5), py = RoundPixels((cy + 1) * 0.5 * H - 0.5);
    const int tl = px - (tw >> 1), tt = py - (th >> 1);
    // An empty template matches nothing.
    if (tw < 16 || th < 1 || tl < 0 || tt < 0 || tl + tw >= W || tt + th >= H) return false;
    int sl = px - (sw >> 1), st = py - (sh >> 1);
    // Cutting the window at the left or top edge moves its origin to 0 and shrinks it equally, so
    // its far edge stays where it was.
    if (sl < 0) sw += sl, sl = 0;
    if (st < 0) sh += st, st = 0;
    sw = std::min(sw, b.width - sl), sh = std::min(sh, b.height - st);
    if (sw < tw || sh < th) return false;

    MatchBuffers local;
    MatchBuffers& buf = buffers ? *buffers : local;
    buf.templates.resize(1);
    buf.windows.resize(1);
    CopyBlock(a, tl, tt, tw, th, buf.templates[0]);
    CopyBlock(b, sl, st, sw, sh, buf.windows[0]);
    int ox = 0, oy = 0;
    if (!SearchBlock(buf.templates[0], tw, th, buf.windows[0], 0, 0, sw - tw, sh - th, ox, oy)) return false;
    // Measuring from tl, not from the window's centre, keeps the shift right for a cut window.
    // With sl 296, ox 43 and tl 336 the motion is 3 pixels, or 6 / 720 at width 720.
    shift[0] = float(double(sl + ox - tl) * 2 / W);
    shift[1] = float(double(st + oy - tt) * 2 / H);
    return true;
}

int GridImageMatch(QuaScene& sc, int a, int fa, int b, int fb, FrameMatch* out, MatchBuffers* buffers) {
    if (fb < 0 || fa < 0) {
        WriteEmptyMatch(sc, a, fa, out);
        return 0;
    }
    int camera = -1;
    sc.FindShotCamera(camera, b);
    const uint32_t section = uint32_t(sc.GetConfigSection(camera));
    const int m = ConfigGetInt(section, FourCCFromText("xgrd")), r = ConfigGetInt(section, FourCCFromText("ygrd"));
    if (!FrameMatch::GridFits(m, r)) {
        LogGridRefused(m, r);
        WriteEmptyMatch(sc, a, fa, out);
        return 0;
    }
    const double refx = ConfigGetDouble(section, FourCCFromText("refx"));
    const double refy = ConfigGetDouble(section, FourCCFromText("refy"));
    // Between different shots the search size comes from the "rdst" section, while the template
    // size stays with the camera's section.
    const uint32_t searchSection = a != b ? FourCCFromText("rdst") : section;
    const double schx = ConfigGetDouble(searchSection, FourCCFromText("schx"));
    const double schy = ConfigGetDouble(searchSection, FourCCFromText("schy"));

    MatchBuffers local;
    MatchBuffers& buf = buffers ? *buffers : local;
    const RectBgr8* ref = ReadMatchFrame(sc, b, fb, buf, 0);
    const RectBgr8* target = ReadMatchFrame(sc, a, fa, buf, 1);
    const double h = PairAspect(sc, a, b);

    FrameMatch rec;
    rec.referenceFrame = fb;
    rec.columns = m, rec.rows = r;
    // The centres lie symmetrically about 0: schx 0.2 with 9 columns gives dx 0.2 and x0 -0.8, so
    // the last centre is at 0.8.
    const double dx = (2 - schx) / m, dy = (2 - schy) / r;
    rec.x0 = float(schx / 2 - 1 + dx / 2), rec.y0 = float(schy / 2 - 1 + dy / 2);
    rec.dx = float(dx), rec.dy = float(dy);
    rec.invDx = float(1 / dx), rec.invDy = float(1 / dy);

    std::vector<TrackerPair> pairs;
    CollectTrackerPairs(sc, a, fa, b, fb, h, pairs);
    int found = 0;
    for (int row = 0; row < r; ++row)
        for (int col = 0; col < m; ++col) {
            // Centres are computed from the record's rounded floats, so they agree with what the
            // record itself describes.
            const double cx = double(rec.x0) + col * double(rec.dx), cy = double(rec.y0) + row * double(rec.dy);
            float* cell = rec.cells[row * m + col];
            if (!pairs.empty()) {
                NearestPairShift(pairs, cx, cy, h, cell);
                ++found;
            } else if (ref && target && ref->width == target->width && ref->height == target->height &&
                       GridCellMatch(*ref, *target, refx, refy, schx, schy, cx, cy, cell, &buf)) {
                ++found;
            }
        }
    // A grid with failed cells is still written; only the return value tells that some cell got no
    // displacement.
    WriteMatch(sc, a, fa, rec, out);
    return found == m * r ? 1 : 0;
}
