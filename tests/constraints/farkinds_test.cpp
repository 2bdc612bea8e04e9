// "FarStraighten" and "FarEvenlySpaced": far members solved as directions, their fits, rows
// against differences, texts, placeholder validation and placement.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "constraints/advcnsdescription.h"
#include "scene/advcnsaccess.h"
#include "tests/constraints/kindfixture.h"

namespace {

using kindfixture::ExpectVec;

// v must not be the zero vector: dividing by its length would give non-finite components.
Vec3 Unit(const Vec3& v) { return Vec3::Scale(v, 1.0 / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z)); }

std::string Fmt(const char* f, double v, const char* unit) {
    char b[64];
    std::snprintf(b, sizeof b, f, v, unit);
    return b;
}

// "%lg degrees" of an angle within rounding of 0.
void ExpectNoAngle(const std::string& text, const char* what) {
    // strtod leaves end at the unit, so number and unit are checked apart. A rounding residue can
    // print in many forms, which an exact string comparison would reject. An empty text reads as 0
    // and is caught by the unit check.
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    EXPECT_LT(std::abs(v), 1e-12) << what;
    EXPECT_STREQ(end, " degrees") << what;
}

struct FarKinds : kindfixture::KindTest {
    // Keys on every member but the listed placeholders, far flags in the scene.
    int Line(std::initializer_list<Vec3> points, std::initializer_list<int> placeholders = {}) {
        // The constraint starts without members because each one also needs its far flag and key
        // set in the scene. Members join in list order, so an index in placeholders is a position
        // in points.
        const int c = Cns("FarEvenlySpaced", {}, true);
        int k = 0;
        for (const Vec3& p : points) {
            TrackerEntry& e = Member(c, p, true);
            scene.SetFar(e.tracker, 1);
            bool hole = false;
            for (int h : placeholders) hole = hole || h == k;
            if (hole) {
                // A placeholder has neither a valid solve nor live frames. Clearing valid alone
                // would leave the live count of 5 from Member, as for an ordinary member that did
                // not solve.
                e.valid = 0;
                e.live_cnt = 0;
            } else {
                const double xy[2] = {0.5, 0.5};
                scene.SetKey(e.tracker, 1, xy, 0);
            }
            ++k;
        }
        return c;
    }
    std::string Check(int c) {
        StrBuf out;
        AdvCnsDescriptionFor("FarEvenlySpaced")->Validate(*phase, c, out);
        return out.CStr();
    }
};

TEST_F(FarKinds, FarStraightenFitsThePlaneOfTheDirections) {
    struct Case {
        const char* what;
        std::initializer_list<Vec3> members;
    };
    const Case cases[] = {
        {"two members", {{1, 0, 1}, {0, 1, 1}}},
        {"lengths differ", {{2, 0, 2}, {0, 0.5, 0.5}, {3, 3, 6}}},
    };
    for (const Case& k : cases) {
        // Traces go before the entries they were built from, and the constraint is deleted at the
        // end of each pass, so that Trace finds exactly one.
        DeleteTraces(*block);
        block->trackers.clear();
        const int c = Cns("FarStraighten", k.members, true);
        CnsTrace& t = Trace();
        ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1) << k.what;
        // The member directions are at right angles to (-1, -1, 1): for (3, 3, 6) the product is
        // -3 - 3 + 6 = 0, whatever the length.
        const Vec3 n = Unit(Vec3{-1, -1, 1});
        // A normal and its opposite describe the same plane, so the expected one takes the sign of
        // the fit: a negative x keeps n, whose x is negative too, and otherwise n is turned round.
        const double sense = t.shape[0].x < 0 ? 1.0 : -1.0;
        ExpectVec(t.shape[0], Vec3::Scale(n, sense), k.what);
        EXPECT_NEAR(Sums(t).first, 0.0, 1e-24) << k.what;
        EXPECT_EQ(Text(t), "0.0000 deg") << k.what;
        scene.AdvCnsDelete(c);
    }
}

TEST_F(FarKinds, FarStraightenRowsTextsAndMembers) {
    const int c = Cns("FarStraighten", {{1, 0, 0}, {0, 2, 0}, {1, 0, 1}}, true);
    TrackerEntry& near = Member(c, Vec3{0, 0, 5});  // not far: not usable
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    EXPECT_EQ(t.validTrackerCount, 3);
    // With this normal the first two directions lie in the plane and the third, (1, 0, 1), has a
    // sine of 1 / sqrt 2. The mean square is 0.5 / 3, its root 0.408, and the text reads about
    // 22.2 degrees.
    t.shape[0] = Vec3{0, 0, 1};
    EXPECT_EQ(Text(t), Fmt("%.4lf %s", std::atan(std::sqrt(0.5 / 3)) * 57.29577951308232, "deg"));
    // A normal away from the fit leaves errors and slopes to compare; at a perfect fit the row
    // check would see little but zeros.
    t.shape[0] = Unit(Vec3{0.1, -0.3, 1});
    block->wld_scale = 2.0;
    ExpectRowsAreDerivatives(t, "far straighten");
    block->trackers[1]->pegMask = 7;
    t.frozen = 1;
    ExpectRowsAreDerivatives(t, "pegged, frozen");
    EXPECT_NEAR(Sums(t).second, 3 * (1.0 / 16), 1e-15);  // member rows only; the near one has live frames
    // The tracker's text from the stored plane; only its direction counts.
    phase->SetSolution(block->trackers[2]->tracker, Vec3{3, 0, 3}, 1);
    // The text is worked out from the normal stored in the scene, so the plane has to be written
    // there; the tilted t.shape[0] above plays no part.
    scene.AdvCnsSetVec(c, 0, Vec3{0, 0, 1});
    StrBuf s;
    AdvCnsDescriptionFor("FarStraighten")->TrackerResidualText(scene, c, block->trackers[2]->tracker, s);
    EXPECT_STREQ(s.CStr(), "35.2644 deg");  // atan(1 / sqrt 2)
    // On the far side of the plane the angle reads the same.
    phase->SetSolution(block->trackers[2]->tracker, Vec3{3, 0, -3}, 1);
    s.Clear();
    AdvCnsDescriptionFor("FarStraighten")->TrackerResidualText(scene, c, block->trackers[2]->tracker, s);
    EXPECT_STREQ(s.CStr(), "35.2644 deg");
    (void)near;
}

TEST_F(FarKinds, FarStraightenNeedsTwoUsableMembers) {
    Cns("FarStraighten", {{1, 0, 0}, {0, 1, 0}}, true);
    // One of two members is left, too few for a plane, so Setup refuses.
    block->trackers[1]->valid = 0;
    CnsTrace& t = Trace();
    EXPECT_EQ(t.Setup(0), 0);
    block->trackers[0]->valid = 0;
    // With no usable member there is no angle to average, and the text is empty instead of zero
    // degrees.
    EXPECT_EQ(Text(t), "");
}

TEST_F(FarKinds, FarEvenlySpacedFitsTheRatioOfTheEnds) {
    struct Case {
        const char* what;
        Vec3 first, last;
        // Distance of the first end over that of the last: |(0, 2, 10)| / |(3, -1, 4)| = sqrt(104
        // / 26) = 2.
        double K;
    };
    const Case cases[] = {
        {"first twice as far", {0, 2, 10}, {3, -1, 4}, 2.0},
        {"ends equally far", {-3, 0, 4}, {3, 0, 4}, 1.0},
    };
    for (const Case& k : cases) {
        DeleteTraces(*block);
        block->trackers.clear();
        // Four members make three equal steps. Line gets some of them rescaled, so K cannot be
        // read from lengths and has to come from where the interior directions fall between the
        // ends.
        const Vec3 step = Vec3::Scale(Vec3::Sub(k.last, k.first), 1.0 / 3);
        // Directions of assorted lengths.
        const int c = Line({Vec3::Scale(k.first, 0.3), Vec3::Scale(Vec3::Add(k.first, step), 2.0),
                            Vec3::Add(k.first, Vec3::Scale(step, 2)), Vec3::Scale(k.last, 7.0)});
        EXPECT_EQ(Check(c), "") << k.what;
        CnsTrace& t = Trace();
        ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1) << k.what;
        EXPECT_NEAR(t.shape[2].x, k.K, 1e-12) << k.what;
        ExpectVec(t.shape[0], Unit(k.first), k.what);
        ExpectVec(t.shape[1], Unit(k.last), k.what);
        EXPECT_NEAR(Sums(t).first, 0.0, 1e-24) << k.what;
        ExpectNoAngle(Text(t), k.what);
        scene.AdvCnsDelete(c);
    }
}

TEST_F(FarKinds, FarEvenlySpacedRowsAgainstDifferences) {
    // The interior members lie a little off even spacing to leave errors: the second would be
    // (0.975, 1, 8.05) instead of (1.2, 0.9, 8.1).
    Line({{0, 2, 10}, {1.2, 0.9, 8.1}, {2, 0.1, 6}, {3.1, -1, 4}, {3.9, -2, 2.2}});
    block->wld_scale = 2.0;
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    // A value other than zero gives these rows a right-hand side to compare.
    t.shape[2].y = 0.2;  // held at zero by its rows
    ExpectRowsAreDerivatives(t, "far spacing");
    block->trackers[2]->pegMask = 7;
    t.frozen = 1;
    ExpectRowsAreDerivatives(t, "pegged, frozen");
}

TEST_F(FarKinds, PlaceholdersAreCheckedSkippedAndPlaced) {
    // Evenly spaced from (0, 2, 10) to (4, -2, 2): the middle one a placeholder.
    const int c = Line({{0, 2, 10}, {1, 1, 8}, {2, 0, 6}, {3, -1, 4}, {4, -2, 2}}, {2});
    EXPECT_EQ(Check(c), "");
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    // The placeholder is not counted, and the four others still fix K as sqrt(104 / 24), about
    // 2.08.
    EXPECT_EQ(t.validTrackerCount, 4);
    EXPECT_NEAR(t.shape[2].x, std::sqrt(104.0 / 24.0), 1e-12);
    block->wld_scale = 3.0;
    Xform34 x = Xform34::RotationZ(0.5);
    x.SetRow(3, Vec3{100, 0, 0});  // directions do not move
    WriteBackTraces(*block, *phase, x);
    const int hole = block->trackers[2]->tracker;
    Vec3 p;
    scene.GetSolvedPos(p, hole);
    EXPECT_EQ(scene.GetSolveStatus(hole), 1);
    EXPECT_EQ(scene.IsLocked(hole), 1);
    // The placeholder is the third of five places, halfway between the ends at (2, 0, 6). That is
    // normalised, turned by x without its offset of 100, and put at a distance of wld_scale, 3.
    ExpectVec(p, Vec3::Scale(x.MapDir(Unit(Vec3{2, 0, 6})), 3.0), "placed", 1e-12);
    // A member that is not valid but was live keeps its solution.
    EXPECT_EQ(scene.GetSolveStatus(block->trackers[1]->tracker), 0);
    StrBuf s;
    AdvCnsDescriptionFor("FarEvenlySpaced")->TrackerResidualText(scene, c, hole, s);
    ExpectNoAngle(s.CStr(), "placeholder");
}

// The start value is the geometric mean over the interior members that have a ratio, however
// many there are: five interior members, one a placeholder, give the exact ratio of the ends.
TEST_F(FarKinds, FarEvenlySpacedStartsFromTheMeanOfTheRatiosItHas) {
    const Vec3 first{0, 2, 12}, step{0.5, -0.5, -1};
    std::initializer_list<Vec3> points = {first,
                                          Vec3::Add(first, Vec3::Scale(step, 1)),
                                          Vec3::Add(first, Vec3::Scale(step, 2)),
                                          Vec3::Add(first, Vec3::Scale(step, 3)),
                                          Vec3::Add(first, Vec3::Scale(step, 4)),
                                          Vec3::Add(first, Vec3::Scale(step, 5)),
                                          Vec3::Add(first, Vec3::Scale(step, 6))};
    Line(points, {4});
    CnsTrace& t = Trace();
    ASSERT_EQ(ActivateConstraints(cranker->problem, 0), 1);
    EXPECT_NEAR(t.shape[2].x, std::sqrt(148.0 / 46.0), 1e-12);  // |(0, 2, 12)| / |(3, -1, 6)|
    EXPECT_NEAR(Sums(t).first, 0.0, 1e-24);
}

// A line that did not solve has no places for its placeholders.
TEST_F(FarKinds, AnUnsolvedLinePlacesNoPlaceholder) {
    Line({{0, 2, 10}, {1, 1, 8}, {2, 0, 6}, {3, -1, 4}, {4, -2, 2}}, {2});
    // Without its last end the line cannot be set up. The write-back below still runs and must
    // leave the placeholder alone.
    block->trackers[4]->valid = 0;
    Trace();
    EXPECT_EQ(ActivateConstraints(cranker->problem, 0), 0);
    WriteBackTraces(*block, *phase, Xform34::Scaling(1.0));
    const int hole = block->trackers[2]->tracker;
    EXPECT_EQ(scene.GetSolveStatus(hole), 0);
    EXPECT_EQ(scene.IsLocked(hole), 0);
}

TEST_F(FarKinds, PlaceholderValidation) {
    struct Case {
        std::initializer_list<int> holes;
        const char* tail;
    };
    // One hole leaves four real members, so {0} and {4} break just the rule on ends and {2} breaks
    // none; {1, 3} leaves three, one too few.
    const Case cases[] = {
        {{0}, ": No placeholders allowed at either end of the sequence. "},
        {{4}, ": No placeholders allowed at either end of the sequence. "},
        {{1, 3}, ": Must be at least 4 non-placeholder trackers. "},
        {{2}, ""},
    };
    for (const Case& k : cases) {
        const int c = Line({{0, 2, 10}, {1, 1, 8}, {2, 0, 6}, {3, -1, 4}, {4, -2, 2}}, k.holes);
        StrBuf name;
        scene.AdvCnsGetName(c, name);
        EXPECT_EQ(Check(c), *k.tail ? std::string(name.CStr()) + k.tail : "");
        scene.AdvCnsDelete(c);
    }
}

TEST_F(FarKinds, FarEvenlySpacedSetupFailures) {
    struct Case {
        const char* what;
        int invalid;  // member made unusable
        std::initializer_list<Vec3> members;
    };
    // In the third case both interior members are multiples of the first, (0, 2, 10), so neither
    // gives a ratio to start K from. Its -1 leaves the members usable.
    const Case cases[] = {
        {"first unusable", 0, {{0, 2, 10}, {1, 1, 8}, {2, 0, 6}, {3, -1, 4}}},
        {"last unusable", 3, {{0, 2, 10}, {1, 1, 8}, {2, 0, 6}, {3, -1, 4}}},
        {"interior along the first", -1, {{0, 2, 10}, {0, 4, 20}, {0, 1, 5}, {3, -1, 4}}},
    };
    for (const Case& k : cases) {
        DeleteTraces(*block);
        block->trackers.clear();
        const int c = Line(k.members);
        if (k.invalid >= 0) block->trackers[size_t(k.invalid)]->valid = 0;
        EXPECT_EQ(Trace().Setup(0), 0) << k.what;
        scene.AdvCnsDelete(c);
    }
}

}  // namespace
