/*
 * Checks two outputs of the bundle solver's reporting: the records written to the analytics file
 * and the progress passed to the application's dialog. The first test builds a problem, lays it
 * out, reports it twice, shuts the analytics down and parses the text file back. The second lays
 * out a problem with one inactive tracker, begins the report and compares the log line, the
 * application's fraction and the message its dialog item received. In both, lenses, objects and
 * trackers are in place before BundleLayout, and the report runs after it.
 */
#include "solver/bundlereports.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dialogwindow.h"
#include "scene/quai.h"
#include "settings/analytics.h"
#include "solver/bundleadjust.h"
#include "solver/bundlelayout.h"
#include "tests/solver/solvecontext.h"
#include "tests/support/userfolder.h"

namespace {

using namespace solvetest;

// The records of the analytics file, each as its lines without the stamp line.
std::vector<std::vector<std::string>> Records(const std::filesystem::path& file) {
    std::ifstream in(file);
    // One open record exists from the start, so back() is valid before the first line is read.
    std::vector<std::vector<std::string>> records(1);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            // A run of blank lines closes a record once; without the check each further blank
            // would add an empty record.
            if (!records.back().empty()) records.emplace_back();
            continue;
        }
        records.back().push_back(line);
    }
    // Drops the record still open after a trailing blank line. A missing or empty file therefore
    // gives no records at all.
    if (records.back().empty()) records.pop_back();
    return records;
}

class SolveStatisticsTest : public UserFolderTest {};

TEST_F(SolveStatisticsTest, OneLensRecordAndItsObjectRecordsPerSolve) {
    Analytics::StartSession();
    Analytics::Open();
    ASSERT_TRUE(Analytics::IsOpen());
    Context k;
    CrankLens& lens = AddLens(*k, 4, LensMode::Zoom);
    lens.advLensType = 1;
    CrankObj& cam = AddObject(*k, lens);
    cam.name = "Camera01";
    cam.original_seed_mode = SolveMode::Tripod;
    CrankObj& obj = AddObject(*k, lens, ObjKind::ObjectInWorld);
    obj.name = "Box";
    obj.original_seed_mode = SolveMode::Disabled;
    // The flag is set while the seed mode is Disabled, so "Tripod: yes" below can't have come from
    // the mode.
    obj.tripod = 1;
    AddTracker(cam, 0, 3).isFar = 1;
    TrackerEntry& a = AddTracker(cam, 0, 3);
    TrackerEntry& b = AddTracker(cam, 0, 3);
    b.link = &a;
    // A link with a distance is what the camera's "TrkDistanceCns: 1" counts.
    b.link_d = 2.0;
    AddTracker(obj, 0, 1).valid = 0;
    CrankLens& odd = AddLens(*k, 2);
    // The cast gives a mode the report has no name for; it and the stereo value below must both
    // print as "Unknown?".
    odd.lens_mode = LensMode(7);
    odd.stereoLens = 5;
    AddObject(*k, odd).name = "Camera02";
    BundleLayout(*k);
    k->report.totalIterations = 12;
    // Expected ids are relative to this count, so the test doesn't depend on where the numbering
    // starts.
    const int before = Analytics::SolveCount();
    SolveStatistics(k->problem, k->options, k->report, nullptr);
    SolveStatistics(k->problem, k->options, k->report, nullptr);
    Analytics::Shutdown();
    const std::vector<std::vector<std::string>> r = Records(dir / "analytics.txt");
    std::vector<std::vector<std::string>> solves;
    // The first line of a record tells its kind, and other records are skipped. Two leading lines
    // are cut off, which puts the SolveID line at index 0.
    for (const auto& rec : r)
        if (!rec.empty() && (rec[0].rfind("SolveLens:", 0) == 0 || rec[0].rfind("SolveObj:", 0) == 0))
            solves.push_back(std::vector<std::string>(rec.begin() + 2, rec.end()));  // stamp, session
    // Two solves of two lenses and three objects give 2 * (2 + 3) = 10 records. Each lens is
    // followed by its own objects: 0 is the Zoom lens, 1 Camera01, 2 Box, 3 the odd lens, 4
    // Camera02, and 5 starts the second solve.
    ASSERT_EQ(solves.size(), 10u);
    const std::string id = "SolveID: " + std::to_string(before + 1);
    // The model text and the runtime line are copied from the record itself, so the comparison
    // accepts any model behind the 7 characters of "Model: ". The runtime's label gets its own
    // check below.
    const std::vector<std::string> lensRecord = {id,
                                                 "CameraName: Camera01",
                                                 "Mode: Zoom",
                                                 std::string("Model: ") + solves[0][3].substr(7),
                                                 "Stereo: no",
                                                 "Survey: no",
                                                 "VR360: no",
                                                 "FOVLocks: no",
                                                 "AnamorphicDistance: no",
                                                 "AnimatedDistortion: no",
                                                 "TotalIterations: 12",
                                                 solves[0][11]};
    EXPECT_EQ(solves[0], lensRecord);
    EXPECT_EQ(solves[0][11].rfind("Runtime: ", 0), 0u);
    // The single tracker with valid = 0 counts as unsolved, not as disabled.
    const std::vector<std::string> boxRecord = {id,
                                                "ObjectName: Box",
                                                "Type: ObjInWld",
                                                "HpixErr: 0.000",
                                                "SolveMode: Disabled",
                                                "DirSeedMd: Undirected",
                                                "Tripod: yes",
                                                "Independent: no",
                                                "NoFarCvt: no",
                                                "PathLocks: no",
                                                "DistanceLocks: no",
                                                "FrozenFrames: no",
                                                "HoldFrames: no",
                                                "Solved: no",
                                                "FarTrackers: 0",
                                                "SeedTrackers: 0",
                                                "ConstrainedTrk: 0",
                                                "TrkDistanceCns: 0",
                                                "PeggedTrk: 0",
                                                "LinkedTrk: 0",
                                                "PolarizedTrk: 0",
                                                "DisabledTrk: 0",
                                                "FillerTrk: 0",
                                                "SolvedTrks: 0",
                                                "UnsolvedTrks: 1",
                                                "SolvedFrms: 4",
                                                "UnsolvedFrms: 0"};
    EXPECT_EQ(solves[2], boxRecord);
    EXPECT_EQ(solves[1][4], "SolveMode: Tripod");
    EXPECT_EQ(solves[1][14], "FarTrackers: 1");
    EXPECT_EQ(solves[1][17], "TrkDistanceCns: 1");
    EXPECT_EQ(solves[3][2], "Mode: Unknown?");
    EXPECT_EQ(solves[3][4], "Stereo: Unknown?");
    // The last record of the first solve still has the first id: lenses and objects of one call
    // share it, and the next call takes the following one.
    EXPECT_EQ(solves[4][0], id);
    EXPECT_EQ(solves[5][0], "SolveID: " + std::to_string(before + 2));
}

TEST(BundleReports, TheApplicationShowsTheProgress) {
    QuaI app({}, QuaIPrefs{});
    std::unique_ptr<Window> dialog = Window::CreateDialog(nullptr);
    Window* bar = dialog->AddItem(1513, ControlKind::Custom);
    // The application gets a plain pointer; the unique_ptr keeps ownership, so the dialog has to
    // live through the report.
    app.solveDialog = dialog.get();
    Context k;
    k->report.app = &app;
    CrankLens& lens = AddLens(*k, 4);
    CrankObj& cam = AddObject(*k, lens);
    for (int t = 0; t < 4; ++t) AddTracker(cam, 0, 3);
    // This is the one point the log line counts as remaining, giving "3/1 pts".
    cam.trackers[3]->valid = 0;
    BundleLayout(*k);
    BundleBeginReport(k->problem, k->report);
    EXPECT_EQ(k->report.logLines.back(), "Beginning optimization: 1/0 objs, 4/0 frms, 3/1 pts active/remaining.");
    // The product is taken before the division, in floating point: 34 * 3 / 4 = 25.5, plus 66 is
    // 91.5, so the fraction is 0.915. An integer 3 / 4 would be 0.
    EXPECT_FLOAT_EQ(app.progressFraction, float((34.0 * 3 / 4 + 66.0) * 0.01));
    // Exactly one message may arrive, and the assertion also guards the index below.
    ASSERT_EQ(bar->Received().size(), 1u);
    EXPECT_EQ(bar->Received()[0].wParam, 92u);  // 25.5 + 66 rounded
}

}  // namespace
