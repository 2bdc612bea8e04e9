// Five kinds in a chain over a solved synthetic shot: height, slide, heading, transform and
// an animated path offset. The last kind's view holds every change composed in order (checked
// against values worked out by hand from the truth), and the scene itself is left as built.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"
#include "tests/support/synthscene.h"

namespace {

struct KindChainTest : objectscene::ObjectSceneTest {
    std::unique_ptr<Phase> Make(int row) { return std::unique_ptr<Phase>(MakePhaseForNode(scene, row)); }
    int Append(int kind, int after) {
        const int n = NewPhaseNode(scene, kind);
        if (after >= 0) SetInput(scene, n, 0, GetPhaseId(scene, after));
        return n;
    }
};

void ExpectNear(const Vec3& a, const Vec3& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-9) << what;
    EXPECT_NEAR(a.y, b.y, 1e-9) << what;
    EXPECT_NEAR(a.z, b.z, 1e-9) << what;
}

TEST_F(KindChainTest, TheLastViewComposesEveryChangeAndTheSceneStays) {
    synthscene::Spec spec;
    spec.frames = 20;
    spec.trackers = 6;
    spec.poseAll = true;
    const synthscene::Truth truth = synthscene::Build(scene, spec);
    for (const auto& t : truth.tracks) scene.Trackers().SetSolution(t.tracker, t.point, 1);
    const int cam = truth.camera, ta = truth.tracks[0].tracker, tb = truth.tracks[1].tracker;
    const Vec3 a = truth.tracks[0].point, b = truth.tracks[1].point;
    const double z0 = truth.cameraPose[0].T[2];
    ASSERT_NE(z0, 0.0);
    scene.activeObject = cam;

    const double H = 3.0 * z0, s = H / z0;
    const int height = Append(38, -1);
    Make(height)->SetParamInt(0, 0), Make(height)->SetParamDouble(1, H);
    const int slide = Append(40, height);
    Make(slide)->TrackerSetPut(ta, true), Make(slide)->TrackerSetPut(tb, true);
    const int heading = Append(41, slide);
    Make(heading)->TrackerSetPut(ta, true), Make(heading)->TrackerSetPut(tb, true);
    const int xform = Append(50, heading);
    Make(xform)->SetParamDouble(1, 1.0), Make(xform)->SetParamDouble(7, 2.0), Make(xform)->SetParamInt(8, 0);
    const int anim = Append(47, xform);
    {
        auto p = Make(anim);
        for (int i = 8; i <= 12; ++i) p->SetParamInt(i, 0);  // x only
        p->SetParamInt(15, 1);                               // as an offset, fully blended
        p->DeleteParamKeys(1, 0, 8);
        p->SetParamKey(1, 0, 0.5);
    }
    SetRootPhase(scene, anim);
    ASSERT_TRUE(Make(anim)->Update());

    auto last = Make(anim);
    Vec3 pa, pb;
    last->GetSolvedPos(pa, ta);
    last->GetSolvedPos(pb, tb);
    // Scaled by s, slid so the pair's mean is at the origin, turned so b - a points along +X,
    // doubled and moved by +1 in X.
    const Vec3 d = b - a;
    ExpectNear((pa + pb) * 0.5, {1, 0, 0}, "the pair's midpoint");
    ExpectNear(pb - pa, {2 * s * std::hypot(d.x, d.y), 0, 2 * s * d.z}, "the pair's offset");
    const Vec3 m = (a + b) * 0.5;
    HexKey e0, e9, before0, before9;
    last->GetPathAt(ObjIndex(cam), 0, e0, 2);
    last->GetPathAt(ObjIndex(cam), 9, e9, 2);
    EXPECT_NEAR(e0.z, 2 * (H - s * m.z), 1e-9) << "the camera's height through every step";
    auto fourth = Make(xform);
    fourth->GetPathAt(ObjIndex(cam), 0, before0, 2);
    fourth->GetPathAt(ObjIndex(cam), 9, before9, 2);
    EXPECT_NEAR(e0.x, before0.x + 0.5, 1e-12) << "the last kind offsets x alone";
    EXPECT_EQ(e0.y, before0.y);
    EXPECT_NEAR(e9.x, before9.x + 0.5, 1e-12);
    const Vec3 travel = truth.cameraPose[9].Translation() - truth.cameraPose[0].Translation();
    EXPECT_NEAR((Vec3{before9.x, before9.y, before9.z} - Vec3{before0.x, before0.y, before0.z}).Length(),
                2 * s * travel.Length(), 1e-9)
        << "the path moved rigidly, scaled by 2s";

    // The regular scene keeps the shot as it was built.
    Vec3 sa;
    scene.Trackers().GetSolvedPos(sa, ta);
    ExpectNear(sa, a, "the scene's tracker");
    for (int f : {0, 9}) {
        HexKey e;
        scene.Objects().GetPathAt(cam, f, e, 2);
        ExpectNear({e.x, e.y, e.z}, truth.cameraPose[size_t(f)].Translation(), "the scene's path");
    }
}

}  // namespace
