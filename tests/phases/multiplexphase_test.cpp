// The multiplex kind: its table and labels, and the routing of object, tracker and shot queries
// to the chosen input, an unconnected one answering the regular scene.
#include "phases/multiplexphase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "phases/leafphase.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/tables.h"
#include "tests/support/trackerscene.h"

namespace {

// Exercises kind 26 by giving the same object, tracker and shot a different number on each input
// and reading them back through the multiplex node. Two plain kind-5 nodes store those numbers,
// and changing the node's object and source pairs shows which input answers. The phase object is
// deliberately kept while parameters and connections change, so an answer held over from the
// earlier graph shows up as a wrong number. Rows and ids are different things here: phases are
// made from rows and connected by ids, and deleting a node shifts the rows above it.
struct MultiplexPhaseTest : trackerscene::TrackerSceneTest {
    std::unique_ptr<Phase> Make(int row) { return std::unique_ptr<Phase>(MakePhaseForNode(scene, row)); }
    static HexKey Entry(double x) {
        HexKey e;
        e.x = x, e.status = 2;
        return e;
    }
    // Reads at 2, the same place the tests write with SetPathAt. The key starts out fresh on each
    // call, so no value can carry over from an earlier read.
    static double X(Phase& p, int obj) {
        HexKey e;
        p.GetPathAt(ObjIndex(obj), 2, e, 0);
        return e.x;
    }
};

TEST_F(MultiplexPhaseTest, TableLabelsAndStart) {
    const int n = NewPhaseNode(scene, 26);
    auto p = Make(n);
    StrBuf s;
    p->GetKindName(s);
    EXPECT_STREQ(s.CStr(), "Multiplex");
    p->GetCategory(s);
    EXPECT_STREQ(s.CStr(), "Edit");
    p->GetDescription(s);
    EXPECT_STREQ(s.CStr(),
                 "Pull each object from the specified one of the inputs. Leave unused objects and inputs alone!");
    const PhaseParamDesc* rows = nullptr;
    ASSERT_EQ(p->GetParamTable(rows, 0), 4);
    const char* const keys[] = {"object1", "src1", "object2", "src2"};
    const char* const labels[] = {"Object1", "1's Input", "Object2", "2's Input"};
    // Rows come in pairs: even k is an object picker with control 13, odd k the source list that
    // belongs to it, with control 12.
    for (int k = 0; k < 4; ++k) {
        EXPECT_STREQ(rows[k].key, keys[k]);
        EXPECT_STREQ(rows[k].label, labels[k]);
        EXPECT_EQ(rows[k].attribute, 256 + k);
        EXPECT_EQ(rows[k].control, k % 2 ? 12 : 13);
        EXPECT_STREQ(rows[k].range, k % 2 ? "0=Main|1=In1|2=In2" : "both");
        EXPECT_STREQ(rows[k].group, "Multiplex Phase");
    }
    EXPECT_STREQ(rows[3].help, "Pull the data for object 2 from this input");
    // The source numbers 0, 1 and 2 are also the input indices, so the count and the names below
    // have to agree with the range text.
    EXPECT_EQ(GetPhaseInputCount(scene, n), 3);
    const char* const inputs[] = {"Main", "In1", "In2"};
    for (int i = 0; i < 3; ++i) {
        p->GetInputName(i, s);
        EXPECT_STREQ(s.CStr(), inputs[i]);
    }
    ObjIndex o;
    // Both object slots start at -1, meaning no object is chosen, so a new node sends nothing away
    // from the main input.
    EXPECT_EQ(p->GetParamObject(o, 0).row, -1);
    EXPECT_EQ(p->GetParamObject(o, 2).row, -1);
}

TEST_F(MultiplexPhaseTest, RoutesByObjectTrackerAndShot) {
    const int mo = NewObject(1);
    const int tMo = NewTracker(mo), tCam = NewTracker(cam);
    const int shot = scene.Objects().GetShot(cam);
    const int main = NewPhaseNode(scene, 5), in1 = NewPhaseNode(scene, 5);
    {
        auto m = Make(main), a = Make(in1);
        // Values on the second node are 10 higher than on the first, so 11.0 can only be the
        // moving object read through In1.
        m->SetPathAt(ObjIndex(mo), 2, Entry(1.0), 0);
        m->SetPathAt(ObjIndex(cam), 2, Entry(2.0), 0);
        a->SetPathAt(ObjIndex(mo), 2, Entry(11.0), 0);
        a->SetPathAt(ObjIndex(cam), 2, Entry(12.0), 0);
        m->SetSolveError(tMo, 0.1), m->SetSolveError(tCam, 0.2);
        a->SetSolveError(tMo, 0.3), a->SetSolveError(tCam, 0.4);
        m->SetFrameRate(shot, 24.0);
        a->SetFrameRate(shot, 50.0);
    }
    const int n = NewPhaseNode(scene, 26);
    // Inputs 0 and 1 are connected and input 2 is left open for the unconnected case below.
    SetInput(scene, n, 0, GetPhaseId(scene, main));
    SetInput(scene, n, 1, GetPhaseId(scene, in1));

    auto p = Make(n);
    EXPECT_EQ(X(*p, mo), 1.0) << "nothing chosen: the main input";
    EXPECT_EQ(p->GetFrameRate(shot), 24.0);

    // Only the moving object goes to In1. A tracker follows the object that owns it, so tMo reads
    // 0.3 while tCam stays at 0.2.
    p->SetParamObject(0, ObjIndex(mo));
    p->SetParamInt(1, 1);
    EXPECT_EQ(X(*p, mo), 11.0);
    EXPECT_EQ(X(*p, cam), 2.0) << "the object's camera stays on the main input";
    EXPECT_EQ(p->GetSolveError(tMo), 0.3);
    EXPECT_EQ(p->GetSolveError(tCam), 0.2);
    EXPECT_EQ(p->GetFrameRate(shot), 24.0) << "the shot follows its camera";
    Xform34 x;
    p->GetSolvedXformAt(ObjIndex(mo), 2, x, nullptr);
    Xform34 want;
    Make(in1)->GetSolvedXformAt(ObjIndex(mo), 2, want, nullptr);
    EXPECT_EQ(x.T[0], want.T[0]) << "poses follow the routed path";

    // Sending the camera to In1 also moves its shot, whose frame rate changes from 24 to 50.
    p->SetParamObject(2, ObjIndex(cam));
    p->SetParamInt(3, 1);
    EXPECT_EQ(X(*p, cam), 12.0);
    EXPECT_EQ(p->GetFrameRate(shot), 50.0);
    p->SetParamInt(3, 2);  // In2 is unconnected: the regular scene
    std::unique_ptr<Phase> regular(NewLeafPhase(&scene));
    EXPECT_EQ(X(*p, cam), X(*regular, cam));
    EXPECT_EQ(p->GetFrameRate(shot), regular->GetFrameRate(shot));
    // Shows that an open input falls back to the scene and not to the main input, which would give
    // 24.
    EXPECT_NE(p->GetFrameRate(shot), 24.0);
    EXPECT_EQ(p->GetSolveError(tCam), regular->GetSolveError(tCam));

    // Both pairs now name the moving object, with src1 at 1 and src2 still at 2. The first pair
    // wins.
    p->SetParamObject(2, ObjIndex(mo));
    EXPECT_EQ(X(*p, mo), 11.0) << "the same object twice goes by src1";
}

// One phase object answers many queries: each must see the graph as it is now, an edit of an
// upstream node's inputs, its undo and a deleted upstream node included.
TEST_F(MultiplexPhaseTest, KeptChainsFollowGraphEdits) {
    // Created first so that it has a lower row than the others. Deleting it later moves them all
    // down by one.
    const int spare = NewPhaseNode(scene, 5);
    const int a = NewPhaseNode(scene, 5), b = NewPhaseNode(scene, 5), c = NewPhaseNode(scene, 5);
    Make(a)->SetPathAt(ObjIndex(cam), 2, Entry(1.0), 0);
    Make(b)->SetPathAt(ObjIndex(cam), 2, Entry(2.0), 0);
    const int n = NewPhaseNode(scene, 26);
    SetInput(scene, n, 0, GetPhaseId(scene, a));
    // Each accepted edit becomes a separate undo step, so the single undo below takes back only
    // the change of c's input from a to b.
    scene.Accept("Setup");
    auto p = Make(n);
    EXPECT_EQ(X(*p, cam), 1.0);
    // The second read repeats the first with nothing changed, so an answer that was kept must
    // match a new one.
    EXPECT_EQ(X(*p, cam), 1.0);

    SetInput(scene, n, 0, GetPhaseId(scene, c));  // c reads through a
    SetInput(scene, c, 0, GetPhaseId(scene, a));
    scene.Accept("Through c");
    EXPECT_EQ(X(*p, cam), 1.0);
    SetInput(scene, c, 0, GetPhaseId(scene, b));
    scene.Accept("Upstream");
    EXPECT_EQ(X(*p, cam), 2.0) << "an edit above the direct input";
    scene.UndoStep();
    EXPECT_EQ(X(*p, cam), 1.0) << "its undo";

    // Rows move down by one; then the upstream node goes and c reads an unconnected input.
    DeletePhaseNode(scene, spare);
    // The multiplex node is now at n - 1, so a new phase is made for that row.
    auto q = Make(n - 1);
    EXPECT_EQ(X(*q, cam), 1.0);
    // The node called a has moved to a - 1 as well. Using the old number would delete b's node
    // instead.
    DeletePhaseNode(scene, a - 1);
    std::unique_ptr<Phase> regular(NewLeafPhase(&scene));
    EXPECT_EQ(X(*q, cam), X(*regular, cam));
    EXPECT_NE(X(*q, cam), 1.0);
}

}  // namespace
