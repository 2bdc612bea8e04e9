// Vertex and triangle links to trackers, their upkeep, and the texture paint strokes.
#include <gtest/gtest.h>

#include <array>

#include "scene/tables.h"
#include "tests/mesh/meshfixture.h"

namespace {

using meshtest::MeshSceneTest;

// Checks the tables that tie mesh vertices and triangles to trackers, and the point ranges of
// paint strokes. The link tests share the four-vertex mesh m, fill its table with Put or
// LinkVertex, and read it back through Links as {shot, vertex, tracker} triples, so one comparison
// covers both content and order. Remaps and deletions are then checked to keep vertex links and
// triangle links in step. The two stroke tests at the end use the base fixture and build their own
// meshes.
struct LinkTest : MeshSceneTest {
    void SetUp() override {
        MeshSceneTest::SetUp();
        m = NewMesh("L", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    }
    std::vector<std::array<int, 3>> Links() {
        std::vector<std::array<int, 3>> out;
        for (int i = 0; i < meshes.GetLinkCount(m); ++i) {
            MeshTrackerLink l;
            meshes.GetLink(m, i, l);
            out.push_back({l.shot, l.vertex, l.tracker});
        }
        return out;
    }
    // Rows are written by index after a clear, so callers list them by shot and then vertex, the
    // order FindLink relies on. The tracker numbers are plain values here; no such trackers need
    // to exist.
    void Put(const std::vector<std::array<int, 3>>& links) {
        meshes.ClearLinks(m);
        for (size_t i = 0; i < links.size(); ++i) meshes.SetLink(m, int(i), {links[i][0], links[i][1], links[i][2]});
    }
    // The equal weights are filler: the tests using this look only at tracker, shot and corners.
    MeshTriLink TriOf(int tracker, int shot, int a, int b, int c) {
        MeshTriLink t;
        t.tracker = tracker, t.shot = shot, t.v[0] = a, t.v[1] = b, t.v[2] = c;
        t.w[0] = t.w[1] = t.w[2] = 1.0f / 3;
        return t;
    }
    int m = -1;
};

TEST_F(LinkTest, FindLinkSearchesByShotThenVertex) {
    // On an empty table the inexact search gives 0, the place where a first link would go, while
    // the exact one gives -1.
    EXPECT_EQ(meshes.FindLink(m, 0, 0, false), 0);
    EXPECT_EQ(meshes.FindLink(m, 0, 0, true), -1);
    Put({{0, 1, 5}, {0, 3, 6}, {1, 0, 7}, {2, 2, 8}});
    // The inexact result is the index of the first link not before (shot, vertex). For example {0,
    // 2} falls between {0, 1} and {0, 3}, giving 1, and {9, 0} lies past the end, giving the link
    // count 4.
    const struct {
        int shot, vertex, inexact, exact;
    } kCases[] = {{0, 0, 0, -1}, {0, 1, 0, 0}, {0, 2, 1, -1}, {1, 0, 2, 2}, {1, 9, 3, -1}, {2, 2, 3, 3}, {9, 0, 4, -1}};
    for (const auto& c : kCases) {
        EXPECT_EQ(meshes.FindLink(m, c.shot, c.vertex, false), c.inexact) << c.shot << "," << c.vertex;
        EXPECT_EQ(meshes.FindLink(m, c.shot, c.vertex, true), c.exact) << c.shot << "," << c.vertex;
    }
    EXPECT_EQ(meshes.GetLinkedTracker(m, 1, 0), 7);
    EXPECT_EQ(meshes.GetLinkedTracker(m, 1, 1), -1);
}

TEST_F(LinkTest, RelinkingReplacesAndTheListStaysSorted) {
    const int a = NewTracker(cam), b = NewTracker(cam);
    // Vertex 2 is linked before vertex 0 so that the sorted result cannot come from insertion
    // order alone. The last call replaces the link of vertex 2 rather than adding a second one.
    meshes.LinkVertex(m, 2, a);
    meshes.LinkVertex(m, 0, a);
    meshes.LinkVertex(m, 2, b);
    EXPECT_EQ(Links(), (std::vector<std::array<int, 3>>{{0, 0, a}, {0, 2, b}}));
    EXPECT_EQ(meshes.CountTrackerLinks(m, a), 1);
    // Triangle links do not enter this count: a stays at 1 from vertex 0, and tracker 9, tied only
    // by a triangle, counts 0.
    meshes.SetTriLink(m, 0, TriOf(a, 0, 0, 1, 2));
    EXPECT_EQ(meshes.CountTrackerLinks(m, a), 1);
    meshes.SetTriLink(m, 1, TriOf(9, 0, 0, 1, 2));
    EXPECT_EQ(meshes.CountTrackerLinks(m, 9), 0);
    // Both triangle links have vertex 0 as a corner, so unlinking that vertex removes them along
    // with its own link.
    meshes.UnlinkVertex(m, 0);
    EXPECT_EQ(Links(), (std::vector<std::array<int, 3>>{{0, 2, b}}));
    EXPECT_EQ(meshes.GetTriLinkCount(m), 0);
}

TEST_F(LinkTest, DeletingAShotRemovesItsLinksAndRenumbersLaterShots) {
    Put({{0, 0, 1}, {1, 0, 2}, {1, 3, 3}, {2, 1, 4}});
    meshes.SetTriLink(m, 0, TriOf(5, 1, 0, 1, 2));
    meshes.SetTriLink(m, 1, TriOf(6, 2, 0, 1, 2));
    // Both links of shot 1 go and {2, 1, 4} becomes {1, 1, 4}. Triangle links follow the same
    // rule: tracker 5's is removed and tracker 6's moves from shot 2 to shot 1.
    meshes.DeleteShotLinks(1, -1);
    EXPECT_EQ(Links(), (std::vector<std::array<int, 3>>{{0, 0, 1}, {1, 1, 4}}));
    ASSERT_EQ(meshes.GetTriLinkCount(m), 1);
    MeshTriLink t;
    meshes.GetTriLink(m, 0, t);
    EXPECT_EQ(t.shot, 1);
    EXPECT_EQ(t.tracker, 6);
}

TEST_F(LinkTest, RemapsDeleteWhatMapsToMinusOneOrOutsideTheTable) {
    Put({{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, 3}});
    meshes.SetTriLink(m, 0, TriOf(1, 0, 0, 1, 3));
    meshes.SetTriLink(m, 1, TriOf(2, 0, 1, 2, 3));
    // The table is indexed by old tracker and holds the new one: 1 is deleted and 2 becomes 1. The
    // triangle link on old tracker 1 goes, and the one on 2 survives with tracker 1.
    const int trackers[3] = {0, -1, 1};  // tracker 3 is outside the table
    meshes.RemapLinkTrackers(trackers, 3);
    EXPECT_EQ(Links(), (std::vector<std::array<int, 3>>{{0, 0, 0}, {0, 2, 1}}));
    ASSERT_EQ(meshes.GetTriLinkCount(m), 1);
    MeshTriLink t;
    meshes.GetTriLink(m, 0, t);
    EXPECT_EQ(t.tracker, 1);
    // Vertex 2 becomes 1, so its link moves with it. The remaining triangle has corners 1, 2 and
    // 3, and losing corner 1 alone is enough to delete it.
    const int vertices[4] = {0, -1, 1, 2};
    meshes.RemapLinkVertices(m, vertices, 4);
    EXPECT_EQ(Links(), (std::vector<std::array<int, 3>>{{0, 0, 0}, {0, 1, 1}}));
    EXPECT_EQ(meshes.GetTriLinkCount(m), 0);
}

TEST_F(LinkTest, TheSceneMasterTellsTheMeshesOfTrackerDeletions) {
    const int a = NewTracker(cam), b = NewTracker(cam);
    meshes.LinkVertex(m, 0, a);
    meshes.LinkVertex(m, 1, b);
    IntVec gone;
    gone.Push(a);
    // No mesh call is made here. The link to a disappears, and b, created after a, is renumbered
    // one lower, so its link must hold b - 1.
    scene.DeleteTrackers(&gone);
    EXPECT_EQ(Links(), (std::vector<std::array<int, 3>>{{0, 1, b - 1}}));
}

TEST_F(LinkTest, SnappingMovesLinkedVerticesOntoSolvedTrackers) {
    const int t = NewTracker(cam), far = NewTracker(cam);
    scene.SetSolution(t, {4, 2, -6}, 1);
    scene.SetSolution(far, {9, 9, 9}, 1);
    scene.SetFar(far, 1);
    scene.SetSolvedFar(far, 1);
    meshes.SetScale(m, {2, 0, 1});
    Xform34 x;
    x.T[0] = 1;
    meshes.SetXform(m, x);
    meshes.LinkVertex(m, 1, t);
    meshes.LinkVertex(m, 2, far);
    meshes.SnapLinkedVertices(m, -1, -1);
    const Vec3 v = meshes.GetVertex(m, 1);
    EXPECT_EQ(v.x, 1.5);  // (4 - 1) / 2
    EXPECT_EQ(v.y, 2.0);  // a zero scale divides by 1
    EXPECT_EQ(v.z, -6.0);
    // The far tracker's solution of (9, 9, 9) is not applied; vertex 2 keeps its x of 0.
    EXPECT_EQ(meshes.GetVertex(m, 2).x, 0.0);
    // The largest x was 1 before the snap, so 1.5 shows that the bounds were brought up to date
    // with the moved vertex.
    EXPECT_EQ(meshes.GetBounds(m).hi[0], 1.5);
}

TEST_F(MeshSceneTest, StrokesKeepConsecutivePointRanges) {
    const int m = NewMesh("P");
    const double p[2] = {0.5, 0.25};
    // A point needs a stroke to belong to. With none present the call returns -1 and stores
    // nothing.
    EXPECT_EQ(meshes.AddStrokePoint(m, p), -1);
    EXPECT_EQ(meshes.GetStrokePointCount(m), 0);
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(meshes.AddStroke(m, 0.5, 0.1, 0.2, 1), s);
        // Each point joins the last stroke, whose index is returned, which keeps every stroke's
        // points consecutive.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(meshes.AddStrokePoint(m, p), s);
    }
    EXPECT_EQ(meshes.GetStroke(m, 0).first, 0);
    EXPECT_EQ(meshes.GetStroke(m, 1).first, 3);
    // The radius comes back at single precision, hence the comparison with 0.1f.
    EXPECT_EQ(meshes.GetStroke(m, 1).radius, 0.1f);
    EXPECT_EQ(meshes.FindStrokeOfPoint(m, 4), 1);
    // An index past the six stored points is ignored.
    meshes.DeleteStrokePoint(m, 9);
    EXPECT_EQ(meshes.GetStrokePointCount(m), 6);
    // Removing point 1 shortens stroke 0 from 3 to 2, and stroke 1 must start one earlier, at 2.
    meshes.DeleteStrokePoint(m, 1);
    EXPECT_EQ(meshes.GetStroke(m, 0).count, 2);
    EXPECT_EQ(meshes.GetStroke(m, 1).first, 2);
    // The stroke takes its two points with it, so the following stroke becomes index 0 and its
    // start falls from 2 to 0.
    meshes.DeleteStroke(m, 0);
    ASSERT_EQ(meshes.GetStrokeCount(m), 1);
    EXPECT_EQ(meshes.GetStroke(m, 0).first, 0);
    EXPECT_EQ(meshes.GetStroke(m, 0).count, 3);
    EXPECT_EQ(meshes.GetStrokePointCount(m), 3);
    // This empty stroke starts at 3, but no point 3 exists, so it owns nothing.
    meshes.AddStroke(m, -1, 0.1, 0.2, 0);
    EXPECT_EQ(meshes.FindStrokeOfPoint(m, 3), -1);
    meshes.ClearStrokes(m);
    EXPECT_EQ(meshes.GetStrokeCount(m), 0);
}

TEST_F(MeshSceneTest, APointBelongsToTheStrokeWhoseRangeStartsAtIt) {
    const int m = NewMesh("P");
    const double p[2] = {0.5, 0.25};
    for (int count : {3, 0, 2}) {
        meshes.AddStroke(m, 0.5, 0.1, 0.2, 1);
        for (int i = 0; i < count; ++i) meshes.AddStrokePoint(m, p);
    }
    // Points 0-2 are stroke 0's; stroke 1 is empty at 3; points 3-4 are stroke 2's.
    const int owner[6] = {0, 0, 0, 2, 2, -1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(meshes.FindStrokeOfPoint(m, i), owner[i]) << i;
    // Deleting a stroke's first point shortens that stroke.
    meshes.DeleteStrokePoint(m, 3);
    // Strokes 1 and 2 both start at 3. The deletion must be charged to stroke 2, which keeps its
    // start, and must not take the empty stroke's count below 0.
    EXPECT_EQ(meshes.GetStroke(m, 1).count, 0);
    EXPECT_EQ(meshes.GetStroke(m, 2).count, 1);
    EXPECT_EQ(meshes.GetStroke(m, 2).first, 3);
}

}  // namespace
