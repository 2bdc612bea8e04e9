#pragma once
// The synthetic scene the hand-steering kinds are tested on: a stereo camera pair, one moving
// object and six trackers (two on each camera, the partner's linked to the camera's, two on the
// object) over 30 solved frames; and the helpers their tests share.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "phases/kinddesc.h"
#include "phases/phasenodes.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "tests/support/objectscene.h"
#include "tests/support/synthscene.h"

namespace handkind {

using ::P;
constexpr const char* kFrames = "0 2000000000";

struct HandKindTest : objectscene::ObjectSceneTest {
    void SetUp() override {
        ObjectSceneTest::SetUp();
        scene.solverLogSink = [this](const char* line) { log.emplace_back(line); };
        synthscene::Spec spec;
        spec.frames = 30;
        spec.trackers = 2;
        spec.objectTrackers = 2;
        spec.stereo = true;
        spec.poseAll = true;
        truth = synthscene::Build(scene, spec);
        for (const auto& t : truth.tracks) {
            if (t.owner == synthscene::Owner::Camera) cams.push_back(t.tracker);
            if (t.owner == synthscene::Owner::Partner) partners.push_back(t.tracker);
            if (t.owner == synthscene::Owner::Object) objs.push_back(t.tracker);
        }
        for (size_t k = 0; k < partners.size(); ++k) {
            scene.Trackers().SetLockTarget(partners[k], cams[k]);
            scene.Trackers().SetLockAxes(partners[k], 7);
        }
        scene.activeObject = truth.camera;
        scene.activeShot = truth.shot;
        scene.Accept("setup");
    }
    // A node of the kind; on >= 0 connects input 0 to that node.
    int Node(int kind, int on = -1) {
        const int row = NewPhaseNode(scene, kind);
        if (on >= 0) SetInput(scene, row, 0, GetPhaseId(scene, on));
        return row;
    }
    std::unique_ptr<Phase> Make(int row) { return std::unique_ptr<Phase>(MakePhaseForNode(scene, row)); }
    std::string Title(Phase& p) {
        StrBuf s;
        p.GetKindName(s);
        return s.CStr();
    }
    std::string LastUndoName() {
        StrBuf name;
        return scene.UndoItemName(name, 0) ? name.CStr() : "";
    }
    // The trackers the phase answers as selected, in tracker order.
    std::vector<int> Selected(Phase& p) {
        std::vector<int> out;
        for (int t = 0; t < scene.Trackers().GetCount(); ++t)
            if (p.IsTrackerSelected(t)) out.push_back(t);
        return out;
    }

    synthscene::Truth truth;
    std::vector<int> cams, partners, objs;
    std::vector<std::string> log;
};

// One row as the panel reads it; table, row and sub-index follow from the control.
struct Row {
    int control, attribute;
    const char *key, *label, *range, *dflt, *help;
};

inline void ExpectTable(Phase& p, int variant, const char* group, const std::vector<Row>& want) {
    const PhaseParamDesc* rows = nullptr;
    ASSERT_EQ(p.GetParamTable(rows, variant), int(want.size())) << group;
    for (size_t k = 0; k < want.size(); ++k) {
        const PhaseParamDesc& r = rows[k];
        const Row& w = want[k];
        const bool stores = w.control != 10 && w.control != 11;
        SCOPED_TRACE(std::string(group) + " variant " + std::to_string(variant) + " row " + std::to_string(k));
        EXPECT_EQ(r.flags, 0);
        EXPECT_EQ(r.control, w.control);
        EXPECT_EQ(r.table, stores ? 14 : -1);
        EXPECT_EQ(r.row, stores ? -2 : -1);
        EXPECT_EQ(r.attribute, w.attribute);
        EXPECT_EQ(r.subIndex, -1);
        EXPECT_STREQ(r.key, w.key);
        EXPECT_STREQ(r.label, w.label);
        EXPECT_STREQ(r.range, w.range);
        EXPECT_STREQ(r.dflt, w.dflt);
        EXPECT_STREQ(r.help, w.help);
        EXPECT_STREQ(r.group, group);
    }
}

}  // namespace handkind
