/*
 * Takes a synthetic shot with a known lens through tracking, solving, saving and rendering, and
 * compares the solved lens with the true one. ParseDemoCommandLine fills the options and RunDemo
 * runs the stages in a fixed order, because each reads what the earlier ones left in the
 * application object: blips, their links, trackers, then the solve. The plug-in shares nothing but
 * files with them, namely the picture written at the start and the scene saved after the last
 * solve. StraightLineRms checks the solved lens on the world's own edges, apart from the solver's
 * figures. A failed stage returns an error text, while a solve outside the tolerances still
 * returns its figures.
 */
#include "tools/demo/demojob.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "base/parallel/parallelserver.h"
#include "base/strbuf.h"
#include "phases/passthruphase.h"
#include "phases/solveall.h"
#include "plugin/library/quarvelininstance.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/scenefile.h"
#include "shot/sources/reader.h"
#include "tools/render/imageio.h"
#include "tools/render/renderjob.h"
#include "tracking/blipfind.h"
#include "tracking/bliplink.h"
#include "tracking/trackercleanup.h"

namespace demo {

namespace {

constexpr int kClassicLens = 1;
constexpr int kSolveQuadratic = 0x1;  // lens flag: the classic distortion term is solved
constexpr int kLensFixed = 1;         // one unknown field of view for the whole shot

// The whole text must be a number: "12x", an empty text and a leading "+" fail, and so does a
// value too large for int. A number outside lo to hi is written to out before the function returns
// false, so callers must give up on failure, as the parser below does.
bool ParseInt(const std::string& text, int lo, int hi, int& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && out >= lo && out <= hi;
}

// The steady clock is used because a change of the system time would distort the stage times.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Hands the application object back to the core when the job ends, however it ends.
struct AppLease {
    // Declared before app because app's initializer uses it. Holding the shared pointer also keeps
    // the instance alive until the destructor has given the application back.
    std::shared_ptr<QuarvelinLib::QuarvelinInstance> instance = QuarvelinLib::GetQuarvelinInstance();
    // Swapping in null takes the application out of the instance. If there was none, app is null,
    // RunDemo stops with an error and the destructor has nothing to return.
    QuaI* app = instance->ExchangeApp(nullptr);
    ~AppLease() {
        if (app) instance->ExchangeApp(app);
    }
};

// Each trail that starts on a frame and runs minTrail frames or more becomes a tracker of the
// camera; the tracker's id goes into every blip of its trail.
int MakeTrackersFromTrails(QuaI& app, int cam, int shot, int frames, int minTrail) {
    int made = 0;
    for (int f = 0; f < frames; ++f) {
        const int count = app.GetBlipCount(shot, f);
        for (int i = 0; i < count; ++i) {
            BlipRec b;
            app.GetBlip(shot, f, i, b);
            // Only the head of a trail goes on: a blip with a predecessor was already covered from
            // an earlier frame, and one with a tracker id is taken. Each trail is thus measured
            // once.
            if (b.prev >= 0 || b.trackerId >= 0) continue;
            int length = 1;
            // g is the frame of the blip reached so far and j the index of its successor in frame
            // g + 1. A head on frame 5 linked to frames 6 and 7 goes round twice and ends with
            // length 3. The frame test keeps the walk inside the shot.
            for (int g = f, j = b.next; j >= 0 && g + 1 < frames; ++g, ++length) {
                BlipRec n;
                if (!app.GetBlip(shot, g + 1, j, n)) break;
                j = n.next;
            }
            if (length < minTrail) continue;
            // Preset to -1 so that a call which makes no tracker isn't counted.
            int tracker = -1;
            app.MakeTrackerFromChain(tracker, cam, f, i);
            made += tracker >= 0;
        }
    }
    return made;
}

// Reads the camera's hpix figure through a temporary phase object wrapped round the application.
// It reports on the solve stored there, so RunDemo calls it only after SolveAllPhases has
// succeeded.
double Hpix(QuaI& app, int cam) { return PassThruPhase(&app).GetObjectAttr18(ObjIndex(cam)); }

// The shot's frame as a 16-bit picture for the plug-in.
render::Picture FramePicture(const SynthShot& shot, int frame) {
    // Render sizes this to width times height, row by row from the top, with values from 0 to 1.
    // The single grey value goes into all three channels below.
    std::vector<float> grey;
    shot.Render(frame, grey);
    const ShotSpec& spec = shot.Spec();
    render::Picture picture(spec.width, spec.height, 3, render::Depth::U16);
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x)
            for (int c = 0; c < 3; ++c) picture.Set(x, y, c, grey[size_t(y) * size_t(spec.width) + size_t(x)]);
    return picture;
}

}  // namespace

// The defaults, the true field of view and the distortion are typed into the text and not read
// from the option structures, so a changed default has to be changed here as well.
std::string DemoUsageText() {
    return "Usage: quarvelin-demo [options] [SCENE]\n"
           "Makes a synthetic shot of textured planes (a known field of view of 60 degrees and a known\n"
           "classic distortion of -0.05), tracks it automatically, turns the long trails into trackers,\n"
           "solves camera, field of view and distortion, cleans the trackers up and solves again, saves\n"
           "SCENE (default scene.qvs), writes one frame as a PNG and has the plug-in undistort it.\n"
           "\n"
           "  --frames N        frames of the shot (default 40)\n"
           "  --size WxH        frame size (default 960x540)\n"
           "  --min-trail N     frames a trail needs to become a tracker (default 30)\n"
           "  --frame-image F   the shot's frame as a PNG (default frame.png)\n"
           "  -o, --chart F     the frame undistorted by the plug-in (default chart.png)\n"
           "  --workers N       workers of the stages (default: the processors, at most 8)\n"
           "  --help            this text\n"
           "\n"
           "Exit status: 0 when the solve lands within its tolerances, 1 when it misses or a stage\n"
           "fails, 2 for a bad command line.\n";
}

// Options may come in any order and a repeated one overwrites the earlier value, but a second
// scene name is an error. --help doesn't end the loop, so a bad argument after it is still
// reported.
std::expected<DemoOptions, std::string> ParseDemoCommandLine(const std::vector<std::string>& args) {
    DemoOptions o;
    bool sceneGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Fetches the option's value and moves i past it, so the loop won't read it as an argument
        // of its own. The next argument is taken whatever it looks like, even with a leading dash;
        // at the end of the list the result is false.
        const auto value = [&](std::string& out) -> bool {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--frames") {
            if (!value(v) || !ParseInt(v, 2, 10000, o.shot.frames)) return std::unexpected("--frames takes 2 to 10000");
        } else if (a == "--min-trail") {
            if (!value(v) || !ParseInt(v, 2, 10000, o.minTrail)) return std::unexpected("--min-trail takes 2 to 10000");
        } else if (a == "--workers") {
            if (!value(v) || !ParseInt(v, 1, 256, o.workers)) return std::unexpected("--workers takes 1 to 256");
        } else if (a == "--size") {
            // A missing value and a value without an x both end up as npos. "960x540" splits at
            // position 3 into 960 and 540; in "960x540x2" the second part is "540x2", which
            // ParseInt refuses.
            const size_t x = value(v) ? v.find('x') : std::string::npos;
            if (x == std::string::npos || !ParseInt(v.substr(0, x), 64, 8192, o.shot.width) ||
                !ParseInt(v.substr(x + 1), 64, 8192, o.shot.height))
                return std::unexpected("--size takes WxH, each 64 to 8192");
        } else if (a == "--frame-image") {
            if (!value(o.framePng)) return std::unexpected("--frame-image takes a file name");
        } else if (a == "-o" || a == "--chart") {
            if (!value(o.chart)) return std::unexpected(a + " takes a file name");
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" doesn't come here, since the branch asks for more than one character; it
            // is taken as a scene name.
            return std::unexpected("unknown option '" + a + "'");
        } else if (sceneGiven) {
            return std::unexpected("one scene file only: '" + a + "'");
        } else {
            o.scene = a;
            sceneGiven = true;
        }
    }
    // Checked after the loop because the two options can come in either order. --frames 20 alone
    // fails here, as the default trail length of 30 could never be reached.
    if (o.minTrail > o.shot.frames) return std::unexpected("--min-trail is longer than the shot");
    return o;
}

// Perspective alone keeps a straight edge straight, so any bend left in the projected points comes
// from the lens. Each edge gets its own fitted line, and the result is the plain mean of the
// edges' RMS values, whatever the number of points on each.
double StraightLineRms(const SynthShot& shot, int frame, const LensRec& lens, double focal, int* lines) {
    const ShotSpec& spec = shot.Spec();
    double sum = 0;
    int measured = 0;
    for (const auto& [a, b] : shot.Edges()) {
        std::vector<double> px, py;
        for (int k = 0; k <= 100; ++k) {
            const double t = k / 100.0;
            const Point3 p{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
            double xy[2];
            // Drops points behind the camera, points the lens can't show and points outside the
            // frame, whose coordinates run from -1 to 1 on both axes.
            if (!shot.ProjectDistorted(frame, p, xy) || std::fabs(xy[0]) > 1 || std::fabs(xy[1]) > 1) continue;
            // Starts as the distorted position, which is what gets measured when the lens is of
            // kind 0.
            Vec2 out{xy[0], xy[1]};
            if (lens.params.kind != 0) lens.Undistort(out, Vec2{xy[0], xy[1]}, focal);
            // Converts to pixels with each axis's own size, so that distances on the two axes can
            // be compared: x = 0 in a 960-wide frame becomes 480.
            px.push_back((out.x + 1) * spec.width / 2);
            py.push_back((out.y + 1) * spec.height / 2);
        }
        // An edge with fewer than 20 of its 101 samples in view is left out of both the mean and
        // the count; a short piece bends too little to say much about the lens.
        if (px.size() < 20) continue;
        // Total least squares: the line through the centroid along the principal axis.
        const double n = double(px.size());
        double mx = 0, my = 0;
        for (size_t i = 0; i < px.size(); ++i) mx += px[i], my += py[i];
        mx /= n, my /= n;
        double sxx = 0, syy = 0, sxy = 0;
        for (size_t i = 0; i < px.size(); ++i) {
            const double dx = px[i] - mx, dy = py[i] - my;
            sxx += dx * dx, syy += dy * dy, sxy += dx * dy;
        }
        // Works for edges in any direction, where fitting y as a function of x would break down on
        // upright ones. For a vertical edge sxx and sxy are 0, atan2 gives 180 degrees and the
        // angle is 90; the normal below is then (-1, 0), so only the horizontal offset counts.
        const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
        const double nx = -std::sin(angle), ny = std::cos(angle);
        double d2 = 0;
        for (size_t i = 0; i < px.size(); ++i) {
            const double d = (px[i] - mx) * nx + (py[i] - my) * ny;
            d2 += d * d;
        }
        sum += std::sqrt(d2 / n);
        ++measured;
    }
    if (lines) *lines = measured;
    // With no edge measured the result is 0, the same as for perfectly straight edges; the count
    // in lines tells the two apart.
    return measured ? sum / measured : 0;
}

std::expected<DemoFigures, std::string> RunDemo(const DemoOptions& options, const std::string& programFolder,
                                                std::FILE* out) {
    const ShotSpec& spec = options.shot;
    const int frames = spec.frames;
    const int shown = frames / 2;  // the frame written and undistorted
    const auto start = std::chrono::steady_clock::now();
    DemoFigures fig;
    fig.frames = frames;
    fig.renderedFrame = shown;

    AppLease lease;
    if (!lease.app) return std::unexpected("the core did not start (it needs a processor with AVX)");
    QuaI& app = *lease.app;
    // The stages run on a server of their own, so that --workers sets how many; never stopped,
    // as the core's own.
    auto* server = new ParallelServer(options.workers > 0 ? options.workers : std::min(8, ProcessorCount()));

    // The shot: its frames come from the synthetic world through a reader of our own, found in
    // the reader pool by the file name the shot carries. That file is the frame written below.
    const auto shared = std::make_shared<const SynthShot>(spec);
    const SynthShot& shot = *shared;
    // This one string is the reader's key, the shot's image file name and the plug-in's input. It
    // is made absolute once so that all three are identical.
    const std::string framePath = std::filesystem::absolute(options.framePng).string();
    auto written = render::WritePng(framePath, FramePicture(shot, shown));
    if (!written) return std::unexpected("cannot write the frame: " + written.error());
    // The reader has to be in the pool before a stage asks for the shot's frames. It shares
    // ownership of the synthetic shot, which therefore lives as long as the reader, even after
    // this function returns.
    ReaderPool::Get().Put(new SynthShotReader(framePath.c_str(), shared));

    int cam = -1;
    app.NewScene(cam);
    const int s = app.Objects().GetShot(cam);
    app.SetImageFileName(s, framePath.c_str());
    // The end frame is inclusive: 40 frames run from 0 to 39. The same holds for the ranges given
    // to FindBlips and LinkBlips.
    app.SetEndFrame(s, frames - 1);
    app.RebuildShotCaches();
    // Keeps the set-up edits out of the undo history. No return lies between this call and
    // ResumeUndo, so the pair can't be left open.
    app.SuspendUndo();
    app.SetSourceFrameCount(s, frames);
    app.SetLastImageWidth(s, spec.width);
    app.SetLastImageHeight(s, spec.height);
    // Twice the default blip densities: the shot is covered in spots, and more of them are worth
    // keeping than on footage.
    app.SetBlipDensityS(s, 2 * app.GetBlipDensityS(s));
    app.SetBlipDensityB(s, 2 * app.GetBlipDensityB(s));
    // The solver is told the form of the lens but not its values. The distortion and the field of
    // view stay unknown to it and are compared with the shot's specification at the end.
    app.SetLensKind(cam, kClassicLens);
    app.SetLensFlags(cam, kSolveQuadratic);
    app.Objects().SetLensMode(cam, kLensFixed);
    app.Objects().SetSolveMode(cam, SolveMode::Automatic);
    app.ResumeUndo();
    app.activeObject = cam;
    app.activeShot = s;
    std::fprintf(out,
                 "Shot: %d frames of %d x %d, six textured planes at depths 6.5 to 32, field of view %.3f deg, classic "
                 "distortion %+.5f\n",
                 frames, spec.width, spec.height, spec.fovDegrees, spec.quadratic);

    // Automatic tracking.
    if (!FindBlips(app, s, 0, frames - 1, server)) return std::unexpected("blip finding failed");
    int64_t blips = 0;
    for (int f = 0; f < frames; ++f) blips += app.GetBlipCount(s, f);
    fig.blipsPerFrame = double(blips) / frames;
    // Must follow the blip finding and precede MakeTrackersFromTrails, which walks the prev and
    // next links between blips.
    LinkBlips(app, s, 0, frames - 1, server);
    fig.trackers = MakeTrackersFromTrails(app, cam, s, frames, options.minTrail);
    std::fprintf(out, "Tracking: %.0f blips a frame, %d trackers from trails of %d frames or more (%.1f s)\n",
                 fig.blipsPerFrame, fig.trackers, options.minTrail, Seconds(start));
    if (fig.trackers == 0) return std::unexpected("no trail is long enough to make a tracker");

    // The user's solve, the clean-up, and the solve again refining the first.
    if (!SolveAllPhases(app, nullptr, server)) return std::unexpected("the first solve failed");
    fig.hpixFirst = Hpix(app, cam);
    std::fprintf(out, "First solve: %.3f hpix (%.1f s)\n", fig.hpixFirst, Seconds(start));
    StrBuf report;
    RunTrackerCleanup(app, cam, report, server);
    fig.trackersAfterCleanup = app.GetObjectTrackerCount(cam);
    std::fprintf(out, "Clean-up: %d of %d trackers kept\n", fig.trackersAfterCleanup, fig.trackers);
    const std::string lines = report.CStr();
    for (size_t at = 0, end; at < lines.size(); at = end + 1) {
        // A last line without a line break gives npos, which is cut to the text's length so that
        // the loop ends after it. For "a\n\nb" the passes cover a, an empty line that isn't
        // printed, and b.
        end = std::min(lines.find('\n', at), lines.size());
        if (end > at) std::fprintf(out, "    %s\n", lines.substr(at, end - at).c_str());
    }
    // Has to come after the first solve, which supplies the result to be refined.
    app.Objects().SetSolveMode(cam, SolveMode::Refine);
    if (!SolveAllPhases(app, nullptr, server)) return std::unexpected("the solve after the clean-up failed");
    fig.hpixCleaned = Hpix(app, cam);

    double fov = 0;
    app.GetFovAtFrame(cam, shown, fov);
    // From radians to degrees. The lens mode allows one field of view for the whole shot, so the
    // choice of frame makes no difference here.
    fig.fovDegrees = fov * 180 / std::numbers::pi;
    fig.quadratic = app.GetDistortion(cam);
    std::fprintf(out,
                 "Solve after the clean-up: %.3f hpix; field of view %.3f deg (truth %.3f), distortion %+.5f "
                 "(truth %+.5f) (%.1f s)\n",
                 fig.hpixCleaned, fig.fovDegrees, spec.fovDegrees, fig.quadratic, spec.quadratic, Seconds(start));

    LensParams solved;
    app.GetLensParams(cam, shown, solved);
    const LensRec solvedLens(solved, shot.Aspect());
    LensRec none;
    // Kind 0 makes StraightLineRms skip the undistortion, which gives the bend as shot; the focal
    // factor passed with it is then unused.
    none.params.kind = 0;
    fig.linesDistorted = StraightLineRms(shot, shown, none, shot.Focal());
    // The solved lens is used with the solved focal factor, not the true one, so an error in
    // either shows up in the figure. For 60 degrees the factor is 1 / tan(30 degrees), about
    // 1.732.
    fig.linesUndistorted = StraightLineRms(shot, shown, solvedLens, 1 / std::tan(fov / 2), &fig.lines);
    std::fprintf(out,
                 "Straight lines: %d plane edges, %.3f px RMS from straight as shot, %.4f px after the solved "
                 "lens's undistortion\n",
                 fig.lines, fig.linesDistorted, fig.linesUndistorted);

    // Saved only after the second solve, because the plug-in takes the lens from this file and not
    // from the application object.
    auto saved = WriteSceneFile(app, options.scene.c_str());
    if (!saved) return std::unexpected("cannot save " + options.scene + ": " + saved.error());
    std::fprintf(out, "Saved %s; frame %d written as %s\n", options.scene.c_str(), shown, options.framePng.c_str());

    // The plug-in loads the saved scene and undistorts the frame.
    render::Options r;
    r.scene = options.scene;
    r.input = framePath;
    r.output = options.chart;
    r.frame = shown;
    const char* pluginPath = std::getenv("OFX_PLUGIN_PATH");
    // getenv returns null for an unset variable, so an empty string is passed in its place.
    auto bundle = render::FindBundle(r, pluginPath ? pluginPath : "", programFolder);
    if (!bundle) return std::unexpected(bundle.error());
    auto rendered = render::RunRenderJob(r, *bundle);
    if (!rendered) return std::unexpected("the plug-in's render failed: " + rendered.error().text);
    std::fprintf(out, "Plug-in: %s\n", render::SummaryLine(r, *rendered).c_str());

    // All three limits must hold, and a value exactly on its limit passes. A solve of 60.2 degrees
    // and -0.053 fails: 0.2 is within 0.25, but the distortion is off by 0.003 where 0.002 is
    // allowed. A NaN also fails, since comparisons with it are false. The hpix figures have no
    // say.
    fig.withinTolerance = std::fabs(fig.fovDegrees - spec.fovDegrees) <= kFovToleranceDegrees &&
                          std::fabs(fig.quadratic - spec.quadratic) <= kQuadraticTolerance &&
                          fig.linesUndistorted <= kLineTolerancePixels;
    std::fprintf(out,
                 "%s: field of view within %.2f deg, distortion within %.3f, straight lines within %.2f px "
                 "(%.1f s in all)\n",
                 fig.withinTolerance ? "PASS" : "FAIL", kFovToleranceDegrees, kQuadraticTolerance, kLineTolerancePixels,
                 Seconds(start));
    return fig;
}

}  // namespace demo
