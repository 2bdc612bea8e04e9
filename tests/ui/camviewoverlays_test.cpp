// The camera view's overlays on recorded device contexts: blip trails and squares with their
// filters, the frame-match arrows, helper points, segment sets, safe areas, flex colours, the checkline type
// question and the selection's description.

#include "ui/camviewoverlays.h"

#include "scene/motionmodel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/dialogwindow.h"
#include "platform/uihost.h"
#include "scene/shotseams.h"
#include "scene/tables.h"
#include "scene/thingclasses.h"
#include "settings/presetstore.h"
#include "settings/presettree.h"
#include "settings/uicolor.h"
#include "tests/support/commalocale.h"
#include "tests/support/objectscene.h"
#include "tests/support/prefsfixture.h"
#include "ui/camview.h"
#include "ui/viewmaps.h"
#include "ui/viewportlayouts.h"

namespace {

// Draws the camera view's overlays into a memory device context that records each operation, then
// checks the recorded lines and fills by colour, width and end points. The fixture makes the
// window the same size as the 1920 by 1080 image, so an image point (x, y) in -1 to 1 lands on
// pixel (960 + 960x, 540 + 540y), and the expected numbers follow from that. Hit tests are checked
// against the same geometry as the drawing. Records pile up in the context, so a test clears them
// before it counts a second drawing.
struct OverlaysTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        cam = NewCamera();
        scene.activeObject = cam;
        shot = scene.GetShot(cam);
        scene.SetAspect(shot, 1920.0 / 1080.0);
        scene.SetEndFrame(shot, 60);
        scene.SetXformAt(cam, 0, Xform34(), 1, 0, 0);
        WindowClass c;
        c.name = "CamVu";
        c.proc = [](Window& w, unsigned m, uintptr_t wp, intptr_t lp) { return DefWindowProcA(w, m, wp, lp); };
        RegisterClassA(c);
        window = CreateWindowExA(0, "CamVu", "", 0, 0, 0, 1920, 1080, nullptr, 0, 0, 0);
        view = std::make_unique<CamView>(window, scene, 0);
        view->UpdateScales();  // one client pixel per image pixel
        dc = CreateCompatibleDC(HDC{});
        // Colours told apart by the records: each index its own.
        for (int i : {0, 21, 46, 47, 48, 49, 82, 105, 106, 107, 108, 200, 239}) GetPrefs().SetColor(0x010000 + i, i);
        UIColorFreeAll();
    }
    void TearDown() override {
        UIColorFreeAll();
        DeleteDC(dc);
        view.reset();
        DestroyWindow(window);
        ObjectSceneTest::TearDown();
    }
    // Picks the recorded operations of one kind, in drawing order. A colour index is looked up
    // through UIColor first, and -1 accepts all colours.
    std::vector<GdiOp> Ops(GdiOpKind kind, int colourIndex = -1) const {
        std::vector<GdiOp> out;
        for (const GdiOp& op : GdiDCOps(dc))
            if (op.kind == kind && (colourIndex < 0 || op.colour == COLORREF(UIColor(colourIndex)))) out.push_back(op);
        return out;
    }
    // One blip per frame from first to last, each linked to its neighbours.
    void BlipChain(int first, int last, float x = 0.0f, float y = 0.0f) {
        for (int f = first; f <= last; ++f) {
            BlipRec b;
            b.x = x;
            b.y = y;
            // The previous frame's blip was appended in the last pass, so it is the last one
            // there: count minus one.
            b.prev = f > first ? scene.GetBlipCount(shot, f - 1) - 1 : -1;
            // The next blip does not exist yet. The link names the index it will get, which is the
            // current count, so nothing else may be appended to that frame before the next pass.
            b.next = f < last ? scene.GetBlipCount(shot, f + 1) : -1;
            b.kind = 0;
            scene.AppendBlip(shot, f, b);
        }
    }
    int cam = -1, shot = -1;
    Window* window = nullptr;
    std::unique_ptr<CamView> view;
    HDC dc{};
};

TEST_F(OverlaysTest, TrailsReachFifteenUnskippedFramesEachWay) {
    GetPrefs().SetInt(15, 18);
    GetPrefs().SetInt(1, 89);
    BlipChain(0, 39);
    DrawBlips(*view, dc, shot, 20);
    // Colour 48 is the forward trail and 49 the backward one: from frame 20 they reach 35 and 5,
    // although the chain runs from 0 to 39.
    EXPECT_EQ(Ops(GdiOpKind::Line, 48).size(), 15u);
    EXPECT_EQ(Ops(GdiOpKind::Line, 49).size(), 15u);
    const auto squares = Ops(GdiOpKind::Fill, 47);
    ASSERT_EQ(squares.size(), 1u);
    // Preference 340 is half the side of a square, so the edges lie that far on both sides of the
    // blip at pixel 960.
    const int o = GetPrefs().GetInt(340);
    EXPECT_EQ(squares[0].x0, 960 - o);
    EXPECT_EQ(squares[0].x1, 960 + o);
    // Skipped frames are stepped over and do not count.
    scene.SetFrameSkipped(shot, 22, 1);
    scene.SetFrameSkipped(shot, 21, 1);
    ClearGdiDCOps(dc);
    DrawBlips(*view, dc, shot, 20);
    // The reach is not stretched to make up for skipped frames. The trail still ends at 35, and
    // frames 23 to 35 give 13 lines.
    EXPECT_EQ(Ops(GdiOpKind::Line, 48).size(), 13u);
    // A skipped current frame: trails from the frame before, squares of the frame itself.
    scene.SetFrameSkipped(shot, 20, 1);
    ClearGdiDCOps(dc);
    DrawBlips(*view, dc, shot, 20);
    EXPECT_EQ(Ops(GdiOpKind::Line, 49).size(), 14u);  // from 19 back to 5
    EXPECT_EQ(Ops(GdiOpKind::Line, 48).size(), 13u);  // from 19 on to 35, without 20 to 22
    EXPECT_EQ(Ops(GdiOpKind::Fill, 47).size(), 1u);
    // The drawing selects pens of its own and must put back the one a new device context starts
    // with, or a pen could be deleted while still selected.
    EXPECT_EQ(GetCurrentObject(dc, GdiKind::Pen), GetStockObject(BLACK_PEN));
}

TEST_F(OverlaysTest, TrailLengthsAndALinkOutsideItsFrameEndTheWalk) {
    BlipChain(10, 14);
    EXPECT_EQ(BlipTrailIsLong(*view, shot, 12, 0, 0), 1);
    EXPECT_EQ(BlipTrailIsLong(*view, shot, 12, 0, 1), 1);
    EXPECT_EQ(BlipTrailIsLong(*view, shot, 12, 0, 5), 1);  // two neighbours on each side
    EXPECT_EQ(BlipTrailIsLong(*view, shot, 12, 0, 6), 0);
    // A limit of -1 returns the length itself instead of a yes or no: frames 10 to 14 make 5.
    EXPECT_EQ(BlipTrailIsLong(*view, shot, 12, 0, -1), 5);
    BlipRec broken;
    scene.GetBlip(shot, 13, 0, broken);
    broken.next = 7;  // frame 14 holds one blip
    scene.SetBlip(shot, 13, 0, broken);
    // The walk must check a link against the blip count of the frame it points into. It stops at
    // 13 here, so frames 10 to 13 count.
    EXPECT_EQ(BlipTrailIsLong(*view, shot, 12, 0, -1), 4);
    // Frame 12 holds one blip, so index 9 is out of range and counts as no trail.
    EXPECT_EQ(BlipTrailIsLong(*view, shot, 12, 9, 5), 0);
}

TEST_F(OverlaysTest, SquareColoursSizesFiltersAndHits) {
    GetPrefs().SetInt(0, 89);
    // The results below tell the flags apart: value 1 takes colour 46, 0x2000 marks the corner
    // blip with colour 239, and 0x4000 keeps the plain colour but enlarges the square. Only the
    // last blip belongs to a tracker.
    const struct {
        float x;
        int16_t flags;
        int64_t tracker;
    } blips[] = {{-0.5f, 0, -1}, {0.0f, 1, -1}, {0.5f, 0x2000, -1}, {0.25f, 0x4000, 7}};
    for (const auto& b : blips) {
        BlipRec r;
        r.x = b.x;
        r.kind = b.flags;
        r.trackerId = b.tracker;
        scene.AppendBlip(shot, 3, r);
    }
    const int o = GetPrefs().GetInt(340);
    struct Case {
        int type, onlyUnassigned;
        size_t plain, flag1, corner;
    };
    // Type 0 shows all blips, type 1 leaves out the corner and type 2 shows nothing else. The
    // unassigned filter drops the blip of tracker 7, so the plain count falls from 2 to 1.
    for (const Case c : {Case{0, 0, 2, 1, 1}, Case{1, 0, 2, 1, 0}, Case{2, 0, 0, 0, 1}, Case{0, 1, 1, 1, 1}}) {
        GetPrefs().SetInt(c.type, 92);
        GetPrefs().SetInt(c.onlyUnassigned, 91);
        ClearGdiDCOps(dc);
        DrawBlips(*view, dc, shot, 3);
        EXPECT_EQ(Ops(GdiOpKind::Fill, 47).size(), c.plain) << c.type << c.onlyUnassigned;
        EXPECT_EQ(Ops(GdiOpKind::Fill, 46).size(), c.flag1) << c.type << c.onlyUnassigned;
        EXPECT_EQ(Ops(GdiOpKind::Fill, 239).size(), c.corner) << c.type << c.onlyUnassigned;
    }
    GetPrefs().SetInt(0, 92);
    GetPrefs().SetInt(0, 91);
    ClearGdiDCOps(dc);
    DrawBlips(*view, dc, shot, 3);
    const auto plain = Ops(GdiOpKind::Fill, 47);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[1].x1 - plain[1].x0, 2 * (o + 2));  // highlighted
    // The blip at x 0.5 stands on pixel 960 + 480, and the answer is its index within the frame.
    EXPECT_EQ(HitTestBlip(*view, {960 + 480, 540}, shot, 3), 2);
    // This is the outermost pixel of the highlighted square, so the hit area has to grow by the
    // same 2 pixels as the drawing.
    EXPECT_EQ(HitTestBlip(*view, {960 + 240 + o + 2, 540}, shot, 3), 3);
    EXPECT_EQ(HitTestBlip(*view, {100, 100}, shot, 3), -1);
    EXPECT_EQ(HitTestBlip(*view, {960, 540}, shot, 4), -1);
}

TEST_F(OverlaysTest, FrameMatchArrowsDrawWhatTheRecordHolds) {
    // The layout is 12 bytes of header, 16 bytes of grid and then one pair of floats per
    // displacement. That leaves (1572 - 28) / 8 = 193 pairs.
    unsigned char record[1572] = {};
    const int32_t header[3] = {0, 2, 1};
    // The first grid point, then the step to the next one: the two columns stand at x -0.5 and 0.
    const float grid[4] = {-0.5f, 0.0f, 0.5f, 0.5f};
    const float d[4] = {0.25f, 0.0f, 0.0f, 0.5f};
    std::memcpy(record, header, sizeof header);
    std::memcpy(record + 12, grid, sizeof grid);
    std::memcpy(record + 28, d, sizeof d);
    scene.SetFrameMatch(shot, 4, record);
    const double shift[2] = {0.5, 0.0};
    scene.SetFramePoint(shot, 4, shift);
    // The match record and the frame point are stored by shot, but the drawing takes the camera.
    DrawFrameMatch(*view, dc, cam, 4);
    const auto shiftLine = Ops(GdiOpKind::Line, 0);
    ASSERT_EQ(shiftLine.size(), 1u);
    EXPECT_EQ(shiftLine[0].width, 2);
    EXPECT_EQ(shiftLine[0].x1, 1440);
    const auto arrows = Ops(GdiOpKind::Line, 82);
    // Each arrow is five lines, a shaft and four strokes for the head, so two displacements give
    // ten.
    ASSERT_EQ(arrows.size(), 10u);
    // The first: from (-0.5, 0) to (-0.25, 0), then the head about the tip.
    EXPECT_EQ(arrows[0].x0, 480);
    EXPECT_EQ(arrows[0].x1, 720);
    EXPECT_EQ(arrows[1].y1, 540 - 3);
    EXPECT_EQ(arrows[2].x1, 720 - 3);
    EXPECT_EQ(arrows[3].x1, 720 + 3);
    EXPECT_EQ(arrows[4].y1, 540 - 3);
    // The second grid point, one step to the right, moved down.
    EXPECT_EQ(arrows[5].x0, 960);
    EXPECT_EQ(arrows[5].y1, 810);
    // A grid larger than the record: only the displacements it holds.
    const int32_t huge[3] = {0, 100000, 100000};
    std::memcpy(record, huge, sizeof huge);
    scene.SetFrameMatch(shot, 5, record);
    ClearGdiDCOps(dc);
    DrawFrameMatch(*view, dc, cam, 5);
    EXPECT_EQ(Ops(GdiOpKind::Line, 82).size(), 193u * 5);
    // No record: nothing.
    const int32_t empty = -1;
    std::memcpy(record, &empty, 4);
    scene.SetFrameMatch(shot, 6, record);
    ClearGdiDCOps(dc);
    DrawFrameMatch(*view, dc, cam, 6);
    EXPECT_TRUE(GdiDCOps(dc).empty());
    // A translation model: the motion line from the centre to where it moves the centre, even
    // on a frame without a match record.
    MotionModel model;
    model.SetTranslation(-0.5, 0.5);
    scene.SetMotionEstimate(cam, 6, model.ToEstimate());
    ClearGdiDCOps(dc);
    DrawFrameMatch(*view, dc, cam, 6);
    const auto motion = Ops(GdiOpKind::Line, 82);
    ASSERT_EQ(motion.size(), 1u);
    EXPECT_EQ(motion[0].width, 0);
    EXPECT_EQ(motion[0].x0, 960);
    EXPECT_EQ(motion[0].y0, 540);
    // The translation (-0.5, 0.5) moves the centre by -480 and +270 pixels.
    EXPECT_EQ(motion[0].x1, 480);
    EXPECT_EQ(motion[0].y1, 810);
}

TEST_F(OverlaysTest, HelperPointsDrawACrossAndAreHitOnIt) {
    scene.SuspendUndo();
    const int p = scene.AddHelper();
    const double at[3] = {0.0, 0.0, -5.0};
    scene.SetHelperPosition(p, at);
    scene.SetHelperColor(p, 0x00ABCDEF);
    scene.ResumeUndo();
    Map3DCamView map(view.get());
    int camera = cam;
    map.SetView(Xform34(), 0, camera);
    int c[2];
    // The expected pixels come from the same map that the drawing uses, so the checks below do not
    // depend on the camera's field of view.
    map.ProjectPoint({0, 0, -5}, c, nullptr);

    // Indexes past the end and below zero must draw nothing and hit nothing.
    DrawExtraPoint(*view, dc, p + 1, map);  // no such point
    DrawExtraPoint(*view, dc, -1, map);
    EXPECT_TRUE(GdiDCOps(dc).empty());
    EXPECT_FALSE(HitTestExtraPoint(*view, {c[0], c[1]}, p + 1, map));

    // Width 0 reaches one pixel further, so that the thin line keeps its last pixel; the
    // high-DPI view takes the other width preference and doubles the cross.
    struct Case {
        int thin, thick2x, shift, width, d, e;
    };
    // Preference 30 gives the width in a normal view and 456 in the high-DPI one. The two differ
    // in every case, so reading the wrong one shows up. The arm d is 4 pixels, shifted left by
    // hiDpiShift to 8.
    for (const Case& k : {Case{0, 5, 0, 0, 4, 1}, Case{2, 5, 0, 2, 4, 0}, Case{0, 3, 1, 3, 8, 0}}) {
        GetPrefs().SetInt(k.thin, 30);
        GetPrefs().SetInt(k.thick2x, 456);
        view->hiDpiShift = k.shift;
        ClearGdiDCOps(dc);
        DrawExtraPoint(*view, dc, p, map);
        const auto lines = Ops(GdiOpKind::Line);
        ASSERT_EQ(lines.size(), 2u) << k.width;
        const int d = k.d, e = k.e;
        // Only the end point gets the extra pixel e, because a GDI line leaves out the last pixel
        // it is drawn to.
        const int want[2][4] = {{c[0] - d, c[1] - d, c[0] + d + e, c[1] + d + e},
                                {c[0] + d, c[1] - d, c[0] - d - e, c[1] + d + e}};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(lines[i].colour, 0x00ABCDEFu);
            EXPECT_EQ(lines[i].width, k.width);
            EXPECT_EQ((std::array{lines[i].x0, lines[i].y0, lines[i].x1, lines[i].y1}),
                      (std::array{want[i][0], want[i][1], want[i][2], want[i][3]}))
                << k.width << " " << i;
        }
        // The first two points lie on the arms of the cross, one on each diagonal. The third is
        // straight below the centre, three arm lengths away.
        EXPECT_TRUE(HitTestExtraPoint(*view, {c[0] + d / 2, c[1] + d / 2}, p, map));
        EXPECT_TRUE(HitTestExtraPoint(*view, {c[0] - d, c[1] + d}, p, map));
        EXPECT_FALSE(HitTestExtraPoint(*view, {c[0], c[1] + 3 * d}, p, map));
    }
    view->hiDpiShift = 0;

    // The current item draws in colour 21.
    ExtraThing current(&scene, p);
    scene.SetCurrentThing(&current);
    ClearGdiDCOps(dc);
    DrawExtraPoint(*view, dc, p, map);
    // The colour for the current item replaces the helper's own 0x00ABCDEF on both lines.
    EXPECT_EQ(Ops(GdiOpKind::Line, 21).size(), 2u);
}

TEST_F(OverlaysTest, SegmentSetsAndSafeAreas) {
    scene.activeShot = shot;
    // Four values make a segment, x and y of both ends, so the fifth has no partner and must not
    // start a second line.
    scene.segmentSets.push_back({0x0000FF, {-0.5f, 0.0f, 0.5f, 0.0f, 0.0f}});  // the odd value is left
    DrawSegmentSets(*view, dc);
    auto lines = GdiDCOps(dc);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].colour, 0x0000FFu);
    EXPECT_EQ(lines[0].x0, 480);
    EXPECT_EQ(lines[0].x1, 1440);
    // One pixel off the line at 540 still counts as a hit, while 60 pixels off does not. The
    // answer is an index, so 0 means found and -1 means nothing.
    EXPECT_EQ(HitTestSegmentSets(*view, {900, 541}), 0);
    EXPECT_EQ(HitTestSegmentSets(*view, {900, 600}), -1);
    // The sets count only while the view's own shot is the active one: the point that was just hit
    // now misses.
    scene.activeShot = shot + 1;
    EXPECT_EQ(HitTestSegmentSets(*view, {900, 541}), -1);

    WFPresetStore* store = PresetStore();
    // The change to the presets runs from Lock to Accept. The entry named here is in place before
    // the areas are added to it.
    store->Lock();
    store->FindOrAddNamed(store->CurrentComplete(3), "Safe Areas", "Safe Areas");
    SafeAreas areas;
    areas.AddSafeArea("Action", {10, 10, 90, 90});
    areas.AddSafeArea("Title", {20, 20, 80, 80});
    store->Accept("areas");
    ClearGdiDCOps(dc);
    DrawSafeAreas(*view, dc);  // no mask
    EXPECT_TRUE(GdiDCOps(dc).empty());
    // One bit per area in the order they were added: 2 is the second bit, so Title is drawn and
    // Action is not.
    scene.safeMask = 2;
    DrawSafeAreas(*view, dc);
    lines = Ops(GdiOpKind::Line, 200);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].x0, 384);  // 20 % of 1920
    EXPECT_EQ(lines[0].y0, 216);
    EXPECT_EQ(lines[0].y1, 864);
    EXPECT_EQ(lines[1].x1, 1536);
    // The fourth line ends where the first began, so the outline is closed. It starts at the top
    // left and runs down first.
    EXPECT_EQ(lines[3].x1, 384);
    EXPECT_EQ(lines[3].y1, 216);
}

TEST_F(OverlaysTest, FlexesTakeColours107And108) {
    scene.SuspendUndo();
    int flexes[2];
    for (int& f : flexes) {
        f = scene.CreateFlex();
        scene.SetFlexShown(f, 1);
        for (int j = 0; j < 2; ++j) {
            scene.InsertSeedPoint(f, j);
            scene.SetSeedPoint(f, j, {j ? 1.0 : -1.0, 0.0, -5.0});
        }
    }
    // A flex holding this value draws in UI colour 107 instead of in the value itself; the second
    // flex shows that another value is used as it is.
    scene.SetFlexColor(flexes[0], 8487555);
    scene.SetFlexColor(flexes[1], 0x123456);
    scene.ResumeUndo();
    Map3DCamView map(view.get());
    int camera = cam;
    map.SetView(Xform34(), 0, camera);
    scene.SetViewFlags(0x2000, 0);
    DrawFlexes(scene, dc, 0, map, 0);
    EXPECT_TRUE(GdiDCOps(dc).empty());  // flexes hidden
    scene.SetViewFlags(0x2000, 1);
    DrawFlexes(scene, dc, 0, map, 0);
    EXPECT_EQ(Ops(GdiOpKind::Line, 107).size(), 48u);
    // The second flex's colour is no UI colour index, so Ops cannot look it up and the records are
    // counted directly.
    size_t own = 0;
    for (const GdiOp& op : GdiDCOps(dc)) own += op.colour == 0x123456u;
    EXPECT_EQ(own, 48u);
    FlexThing current(&scene, flexes[1]);
    scene.SetCurrentThing(&current);
    ClearGdiDCOps(dc);
    DrawFlexes(scene, dc, 0, map, 0);
    // Being current wins over the flex's own colour 0x123456, and the number of lines stays the
    // same.
    EXPECT_EQ(Ops(GdiOpKind::Line, 108).size(), 48u);
    // Its control points; the thing's sub-item 0 is the picked one.
    EXPECT_EQ(Ops(GdiOpKind::Fill, 105).size(), 1u);
    EXPECT_EQ(Ops(GdiOpKind::Fill, 106).size(), 1u);
}

TEST_F(OverlaysTest, ADistanceChecklineAsksOnceAndYesClearsEveryOther) {
    auto host = std::make_shared<UIHost>();
    scene.owner = host;
    scene.SuspendUndo();
    for (int k = 0; k < 4; ++k) scene.AddCheckline(cam);
    scene.SetChecklineType(cam, 1, 0x200);
    scene.SetChecklineType(cam, 2, 0x201);
    ChecklineThing line0(&scene, cam, 0, -1);
    scene.SetCurrentThing(&line0);
    scene.ResumeUndo();
    const char* prompt =
        "There are already other lines with distances.\rMake this the only one (YES), leave the existing\rone as "
        "is (NO), or cancel?";
    struct Case {
        int answer;
        int type0, type1, type2;
    };
    for (const Case c : {Case{IDCANCEL, 0, 0x200, 0x201}, Case{IDNO, 0x201, 0x200, 0x201}, Case{IDYES, 0x201, 0, 1}}) {
        scene.SuspendUndo();
        scene.SetChecklineType(cam, 0, 0);
        scene.ResumeUndo();
        // Clears the calls of the pass before, so that exactly one box can be expected each time.
        host->Reset();
        host->ScriptAnswers({c.answer});
        SetChecklineType(scene, 0x201);
        const auto calls = host->BoxCalls();
        ASSERT_EQ(calls.size(), 1u) << c.answer;
        EXPECT_EQ(calls[0].text, prompt);
        EXPECT_EQ(calls[0].caption, "Quarvelin");
        EXPECT_EQ(calls[0].flags, MB_YESNOCANCEL | MB_ICONINFORMATION);
        EXPECT_EQ(scene.GetChecklineType(cam, 0), c.type0) << c.answer;
        EXPECT_EQ(scene.GetChecklineType(cam, 1), c.type1) << c.answer;
        EXPECT_EQ(scene.GetChecklineType(cam, 2), c.type2) << c.answer;
    }
    StrBuf name;
    if (IUndo* u = scene.undoList.Last()) u->GetName(name);
    EXPECT_STREQ(name.CStr(), "Set checkline type");
    // No other distance line: no question. Y and Z swapped: types 2 and 3 trade places.
    host->Reset();
    SetChecklineType(scene, 0x200);
    EXPECT_TRUE(host->BoxCalls().empty());
    scene.SetI(1, tables::kSceneRecord, 4);
    SetChecklineType(scene, 2);
    EXPECT_EQ(scene.GetChecklineType(cam, 0), 3);
    SetChecklineType(scene, 0x201);
    // The swap applies to 2 and 3 only, so a distance type is stored unchanged.
    EXPECT_EQ(scene.GetChecklineType(cam, 0), 0x201);
    scene.owner.reset();
}

TEST_F(OverlaysTest, TheSelectionDescribesItself) {
    // Under a locale with a decimal comma the text must still show a point, as in 0.3333333333.
    CommaLocale comma;
    std::string text;
    DescribeSelection(scene, text);
    EXPECT_EQ(text, "(none)");
    int t[3];
    scene.SuspendUndo();
    for (int& x : t) scene.Create(x, cam);
    scene.ResumeUndo();
    scene.Trackers().SetName(t[0], "A");
    scene.Trackers().SetName(t[1], "B");
    scene.SetSolution(t[0], {0, 0, -1}, 1);
    scene.SetSolution(t[1], {1.0 / 3.0, 0, -1}, 1);
    scene.SetSelected(t[0], 1);
    DescribeSelection(scene, text);
    EXPECT_EQ(text, "A");  // the current thing names itself
    scene.SetSelected(t[1], 1);
    DescribeSelection(scene, text);
    // Two solved trackers show their names and the distance between them: the positions differ by
    // 1/3 in x alone.
    EXPECT_EQ(text, "A/B = 0.3333333333");
    scene.SetSelected(t[1], 0);
    scene.SetSelected(t[2], 1);  // neither solved nor a seed
    DescribeSelection(scene, text);
    // Without a position for both there is no distance to give, so the text falls back to the
    // count. Three trackers are counted even when two of them are solved.
    EXPECT_EQ(text, "(2 trackers)");
    scene.SetSelected(t[1], 1);
    DescribeSelection(scene, text);
    EXPECT_EQ(text, "(3 trackers)");
}

TEST_F(OverlaysTest, TheCachedPenChangesOnlyWithItsColourOrWidth) {
    const HPEN a = CachedPen(0x10, 1);
    EXPECT_EQ(CachedPen(0x10, 1), a);
    const HPEN b = CachedPen(0x10, 2);
    EXPECT_NE(b, HPEN{});
    EXPECT_EQ(CachedPen(0x10, 2), b);
    SetWindowPos(window, 100, 50, 0, 0, SWP_NOSIZE);
    SetSystemCursorPos(90, 60);
    // The cursor is 10 pixels left of the window and 10 below its top. The result packs y into the
    // high word and x into the low one, where -10 reads as 0xFFF6.
    EXPECT_EQ(CursorClientPoint(window), long((10 << 16) | 0xFFF6));
}

TEST_F(OverlaysTest, ALightIsPickedOnItsRingOrOnAPairsArrow) {
    scene.SuspendUndo();
    const int light = scene.CreateLight();
    scene.Lights().SetShown(light, 1);
    scene.SetPosition(light, {0, 0, -5});
    int a = -1, b = -1;
    scene.Create(a, cam);
    scene.Create(b, cam);
    scene.SetSolution(a, {-1, 0, -5}, 1);
    scene.SetSolution(b, {1, 0, -5}, 1);
    const int ray = scene.AddRay(light);
    scene.SetPairTrackerA(light, ray, a);
    scene.SetPairTrackerB(light, ray, b);
    scene.ResumeUndo();
    Map3DCamView map(view.get());
    int camera = cam;
    map.SetView(Xform34(), 0, camera);
    int centre[2], left[2], right[2];
    map.ProjectPoint({0, 0, -5}, centre, nullptr);
    map.ProjectPoint({-1, 0, -5}, left, nullptr);
    map.ProjectPoint({1, 0, -5}, right, nullptr);
    // Starts at a value that is no valid answer here, so the check for -1 proves that the call
    // wrote it.
    int pair = 9;
    // This point is also on the shaft between the two trackers, which passes through the light.
    // The ring is preferred, so no pair is reported.
    EXPECT_TRUE(HitTestLight(scene, {centre[0] + 8, centre[1]}, light, 0, map, 0, pair));
    EXPECT_EQ(pair, -1);
    // On the shaft, left of the tracker A: the tail reaches a fifth of the length behind it.
    const int length = right[0] - left[0];
    EXPECT_TRUE(HitTestLight(scene, {left[0] - length / 10, left[1]}, light, 0, map, 0, pair));
    EXPECT_EQ(pair, 0);
    EXPECT_FALSE(HitTestLight(scene, {left[0] - length / 2, left[1]}, light, 0, map, 0, pair));
    // Far from both the ring and the arrow.
    EXPECT_FALSE(HitTestLight(scene, {centre[0], centre[1] + 100}, light, 0, map, 0, pair));
    scene.Lights().SetShown(light, 0);
    // The same point hit the ring before, so only the hidden state can make it miss.
    EXPECT_FALSE(HitTestLight(scene, {centre[0] + 8, centre[1]}, light, 0, map, 0, pair));
}

}  // namespace
