// A pasted node's record is, byte for byte as the scene file holds it, the record of a node
// made the plain way: the new node, then its name, note, place, size and colour, parameters
// and stored trackers set one by one, and its input connected (the ids made equal); saved and
// loaded, it stays so.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "phases/phaseclipboard.h"
#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/keychannel.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "scenefile/scenefile.h"
#include "tests/support/qvsbytes.h"
#include "tests/support/trackerscene.h"

namespace {

constexpr int kPh = tables::kPhases;

struct ClipPasteRecordTest : trackerscene::TrackerSceneTest {
    std::unique_ptr<Phase> Make(int row) { return std::unique_ptr<Phase>(MakePhaseForNode(scene, row)); }
    qvsbytes::Bytes Written(const NodeHdr* node) {
        qvsbytes::MemWriter writer;
        EXPECT_TRUE(node && node->Write(writer));
        return writer.bytes;
    }
};

TEST_F(ClipPasteRecordTest, PastedRecordsAreThePlainOnes) {
    const int tracker = NewTracker();
    const int first = NewPhaseNode(scene, 5), second = NewPhaseNode(scene, 38);
    SetInput(scene, second, 0, GetPhaseId(scene, first));
    SetPhaseName(scene, second, "Mine");
    SetPhaseNote(scene, first, "a <note> & \"more\"");
    const double p0[2] = {1.0, 2.0}, p1[2] = {4.5, 2.5}, size[2] = {3.0, 1.5};
    SetPhasePos(scene, first, p0);
    SetPhasePos(scene, second, p1);
    SetPhaseSize(scene, second, size);
    SetPhaseColor(scene, first, 255);
    auto a = Make(first);
    a->SetParamKeyed(0, 0.5);
    a->SetParamKey(0, 10, 0.25);
    a->TrackerSetPut(tracker, true);
    auto b = Make(second);
    b->SetParamInt(0, 7);
    b->SetParamDouble(1, 0.125);
    SetPhaseSelected(scene, first, true);
    SetPhaseSelected(scene, second, true);
    const std::string path = (dir / "records.xml").string();
    ASSERT_TRUE(PhaseClipCopy(scene, path.c_str()));
    SetPhaseName(scene, second, "Other");  // the copied "Mine" is free again; "Phase1" is not

    const int pasted = PhaseNodeCount(scene);
    const double at[2] = {10.0, 20.0};
    ASSERT_TRUE(PhaseClipPaste(scene, path.c_str(), at));
    ASSERT_EQ(PhaseNodeCount(scene), pasted + 2);

    // The same two nodes the plain way; the group's centre (2.75, 2.25) lands on (10, 20).
    const int r0 = NewPhaseNode(scene, 5), r1 = NewPhaseNode(scene, 38);
    SetPhaseName(scene, r0, "Phase2");
    SetPhaseName(scene, r1, "Mine");
    SetPhaseNote(scene, r0, "a <note> & \"more\"");
    const double q0[2] = {8.25, 19.75}, q1[2] = {11.75, 20.25};
    SetPhasePos(scene, r0, q0);
    SetPhasePos(scene, r1, q1);
    SetPhaseSize(scene, r1, size);
    SetPhaseColor(scene, r0, 255);
    SetPhaseColor(scene, r1, 0x818283);
    const GenKey none{};
    scene.NewListHdr(DT_GENKEY, &none, int(sizeof none), kPh, r0, phaseattr::kParam0);
    const GenKey keys[2] = {{{0.5, 0.0, 0.0}, 0, 0}, {{0.25, 0.0, 0.0}, 10, 0}};
    for (int k = 0; k < 2; ++k)
        scene.SetValue(DT_GENKEY, &keys[k], int(sizeof keys[k]), kPh, r0, phaseattr::kParam0, k);
    Make(r0)->TrackerSetPut(tracker, true);
    Make(r1)->SetParamInt(0, 7);
    Make(r1)->SetParamDouble(1, 0.125);
    scene.SetL(GetPhaseId(scene, pasted), kPh, r0, phaseattr::kId);
    scene.SetL(GetPhaseId(scene, pasted + 1), kPh, r1, phaseattr::kId);
    SetInput(scene, r1, 0, GetPhaseId(scene, pasted));

    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const qvsbytes::Bytes got = Written(scene.GetNodeAt(kPh, pasted + k));
        EXPECT_EQ(got, Written(scene.GetNodeAt(kPh, r0 + k)));
        // Read back from the file's bytes, the record writes them again.
        qvsbytes::MemReader reader(got);
        NodeTab back;
        ASSERT_TRUE(back.Read(reader));
        EXPECT_EQ(Written(&back), got);
    }
    // Saved and loaded, every node's record is as it was.
    const std::string file = (dir / "records.qvs").string();
    ASSERT_TRUE(WriteSceneFile(scene, file.c_str()).has_value());
    QuaI loaded;
    ASSERT_EQ(ReadSceneFile(loaded, file.c_str(), 0), 0);
    ASSERT_EQ(loaded.Count(kPh), scene.Count(kPh));
    for (int r = 0; r < scene.Count(kPh); ++r)
        EXPECT_EQ(Written(loaded.GetNodeAt(kPh, r)), Written(scene.GetNodeAt(kPh, r))) << "row " << r;
}

}  // namespace
