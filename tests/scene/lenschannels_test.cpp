#include "scene/lenschannels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "lens/lenskind.h"
#include "lens/lensrec.h"
#include "scene/keychannel.h"
#include "scene/nodetree/nodetab.h"
#include "scene/nodetree/scene.h"
#include "scene/tables.h"

namespace {

// Camera row 0 of table 3.
class LensChannels : public ::testing::Test {
protected:
    LensChannels() {
        scene.NewNodeTab(tables::kObjects);
        scene.NewNodeTab(tables::kObjects, 0);
    }

    const ListHdr* List(int attribute) const { return AsList(scene.GetNodeAt(tables::kObjects, 0, attribute)); }
    // The default key of the list at the attribute; fails the test without one.
    GenKey Default(int attribute) const {
        GenKey key{};
        const ListHdr* list = List(attribute);
        EXPECT_NE(list, nullptr) << attribute;
        if (list) std::memcpy(&key, list->Default(), sizeof key);
        return key;
    }
    bool IsConst(int attribute, double value) const {
        const ListHdr* list = List(attribute);
        return list && list->ElemType() == DT_GENKEY && list->ElemSize() == 32 && list->Count() == 0 &&
               Default(attribute).value[0] == value;
    }
    void SetFlags(std::initializer_list<int> flags) {
        const char zero = 0;
        scene.NewListHdr(DT_CHAR, &zero, 1, tables::kObjects, 0, objectattr::kLensCoefFlags);
        int i = 0;
        for (int f : flags) {
            const char c = char(f);
            scene.SetValue(DT_CHAR, &c, 1, tables::kObjects, 0, objectattr::kLensCoefFlags, i++);
        }
    }
    int Attributes() const { return scene.Count(tables::kObjects, 0); }

    Scene scene;
};

TEST_F(LensChannels, SetConstWritesTheDefaultKey) {
    EXPECT_EQ(LensCoefChannelSetConst(0, scene, 0.25, tables::kObjects, 0, 140), 1);
    ASSERT_TRUE(IsConst(140, 0.25));
    const GenKey key = Default(140);
    EXPECT_EQ(key.value[1], 0.0);
    EXPECT_EQ(key.value[2], 0.0);
    EXPECT_EQ(key.frame, -1);
    EXPECT_EQ(key.type, 1);

    const NodeHdr* first = scene.GetNodeAt(tables::kObjects, 0, 140);
    EXPECT_EQ(LensCoefChannelSetConst(0, scene, 0.25, tables::kObjects, 0, 140), 0);
    EXPECT_EQ(scene.GetNodeAt(tables::kObjects, 0, 140), first);  // left alone
    EXPECT_EQ(LensCoefChannelSetConst(1, scene, 0.25, tables::kObjects, 0, 140), 1);
    EXPECT_NE(scene.GetNodeAt(tables::kObjects, 0, 140), first);
    EXPECT_EQ(LensCoefChannelSetConst(0, scene, 0.5, tables::kObjects, 0, 140), 1);
    EXPECT_TRUE(IsConst(140, 0.5));

    // A datum, or a list that is not a key list, is replaced.
    scene.SetD(3.0, tables::kObjects, 0, 141);
    EXPECT_EQ(LensCoefChannelSetConst(0, scene, 3.0, tables::kObjects, 0, 141), 1);
    EXPECT_TRUE(IsConst(141, 3.0));
    const double d = 2.0;
    scene.NewListHdr(DT_DBL, &d, 8, tables::kObjects, 0, 142);
    EXPECT_EQ(LensCoefChannelSetConst(0, scene, 2.0, tables::kObjects, 0, 142), 1);
    EXPECT_TRUE(IsConst(142, 2.0));
}

// A channel with keys is animated whatever its default key holds; making it constant must
// drop the keys, forced or not.
TEST_F(LensChannels, SetConstDropsKeysOverAnEqualDefault) {
    LensCoefChannelSetConst(1, scene, 1.0, tables::kObjects, 0, 143);
    KeyChannel ch(&scene, 0, 143);
    ch.SetKeyScalar(0, 1.0);
    ch.SetKeyScalar(10, 2.0);
    ASSERT_EQ(List(143)->Count(), 2);
    EXPECT_EQ(LensCoefChannelSetConst(0, scene, 1.0, tables::kObjects, 0, 143), 1);
    EXPECT_TRUE(IsConst(143, 1.0));
}

TEST_F(LensChannels, NothingChangesWithoutARow) {
    const int before = scene.Count(tables::kObjects);
    EXPECT_EQ(LensCoefChannelSetConst(1, scene, 1.0, tables::kObjects, 5, 140), 0);
    EXPECT_EQ(LensCoefChannelClear(scene, tables::kObjects, 5, 140), 0);
    EXPECT_EQ(LensCoefChannelSetConst(1, scene, 1.0, tables::kRotoPoints, 0, 140), 0);
    EXPECT_EQ(LensCoefChannelClear(scene, tables::kObjects, 0, -1), 0);
    EXPECT_EQ(LensCoefChannelSetConst(1, scene, 1.0, tables::kObjects, -1, 140), 0);
    EXPECT_EQ(ForEachLensCoef(scene, 2, tables::kObjects, 7, 140, 1), 0);
    EXPECT_EQ(scene.Count(tables::kObjects), before);
    EXPECT_EQ(scene.Count(tables::kRotoPoints), 0);
}

TEST_F(LensChannels, ClearEmptiesAndGrowsTheRow) {
    EXPECT_EQ(Attributes(), 0);
    EXPECT_EQ(LensCoefChannelClear(scene, tables::kObjects, 0, 150), 1);  // beyond the row: grows it
    EXPECT_EQ(Attributes(), 151);
    EXPECT_EQ(LensCoefChannelClear(scene, tables::kObjects, 0, 150), 0);
    EXPECT_EQ(LensCoefChannelClear(scene, tables::kObjects, 0, 20), 0);
    scene.SetI(4, tables::kObjects, 0, 20);
    EXPECT_EQ(LensCoefChannelClear(scene, tables::kObjects, 0, 20), 1);
    EXPECT_EQ(scene.GetNodeAt(tables::kObjects, 0, 20), nullptr);
}

TEST_F(LensChannels, ForEachResetsTheKindAndEmptiesTheRest) {
    // A fresh camera: seven constant channels, and 121 attributes beyond them, each new.
    EXPECT_EQ(ForEachLensCoef(scene, 4, tables::kObjects, 0, 140, 0), 128);
    EXPECT_EQ(Attributes(), 140 + 128);
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(IsConst(140 + i, LensKindCoefDefault(4, i))) << i;
    for (int a = 147; a < 268; ++a) EXPECT_EQ(scene.GetNodeAt(tables::kObjects, 0, a), nullptr) << a;

    // Already at the defaults: nothing changes, unless forced.
    EXPECT_EQ(ForEachLensCoef(scene, 4, tables::kObjects, 0, 140, 0), 0);
    EXPECT_EQ(ForEachLensCoef(scene, 4, tables::kObjects, 0, 140, 1), 7);

    // Something left beyond the kind's count is emptied even when nothing else changes.
    LensCoefChannelSetConst(1, scene, 0.5, tables::kObjects, 0, 150);
    EXPECT_EQ(ForEachLensCoef(scene, 4, tables::kObjects, 0, 140, 0), 1);
    EXPECT_EQ(scene.GetNodeAt(tables::kObjects, 0, 150), nullptr);

    // To kind 2: Eccentricity and VScale (1) become C4 and U4 (0); VCTR (index 7) is new.
    EXPECT_EQ(ForEachLensCoef(scene, 2, tables::kObjects, 0, 140, 0), 3);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(IsConst(140 + i, 0.0)) << i;

    // A kind without coefficients empties all 128 attributes.
    EXPECT_EQ(ForEachLensCoef(scene, 1, tables::kObjects, 0, 140, 0), 8);
    for (int a = 140; a < 268; ++a) EXPECT_EQ(scene.GetNodeAt(tables::kObjects, 0, a), nullptr) << a;
    EXPECT_EQ(Attributes(), 268);
}

TEST_F(LensChannels, ModeTwoTouchesFlaggedCoefficientsOnly) {
    const int kind = 9;  // Scale and AngFac default to 1
    ForEachLensCoef(scene, kind, tables::kObjects, 0, 140, 0);
    for (int i = 0; i < 8; ++i) LensCoefChannelSetConst(1, scene, 0.5, tables::kObjects, 0, 140 + i);
    SetFlags({0, 1, 2, 3, 4, 0x81});  // index 6 and on: the list's default element, 0

    EXPECT_EQ(ReadLensParamFlag(scene, 2, 0), 2);
    EXPECT_EQ(ReadLensParamFlag(scene, 7, 0), 0);
    EXPECT_EQ(ReadLensParamFlag(scene, 0, 5), 0);  // no such camera

    EXPECT_EQ(ForEachLensCoef(scene, kind, tables::kObjects, 0, 140, 2), 3);
    for (int i = 0; i < 8; ++i) {
        const bool reset = i >= 1 && i <= 3;
        EXPECT_TRUE(IsConst(140 + i, reset ? LensKindCoefDefault(kind, i) : 0.5)) << i;
    }
    // Flagged coefficients are forced: already at the default, they are still rewritten.
    EXPECT_EQ(ForEachLensCoef(scene, kind, tables::kObjects, 0, 140, 2), 3);

    // Outside the camera table the flags do not apply.
    scene.NewNodeTab(tables::kHelpers);
    scene.NewNodeTab(tables::kHelpers, 0);
    EXPECT_EQ(ForEachLensCoef(scene, kind, tables::kHelpers, 0, 140, 2), 128);
}

// A kind change is one transaction of the scene: undo puts back every channel it replaced
// or emptied, and the row's former length; redo makes the change again.
TEST_F(LensChannels, KindChangeIsUndoneAsOneTransaction) {
    scene.Accept("Camera");
    scene.Begin();
    EXPECT_EQ(ForEachLensCoef(scene, 2, tables::kObjects, 0, 140, 0), 128);
    scene.Accept("Kind 2");
    EXPECT_EQ(Attributes(), 268);
    scene.UndoStep();
    EXPECT_EQ(Attributes(), 0);
    scene.RedoStep();
    EXPECT_EQ(Attributes(), 268);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(IsConst(140 + i, 0.0)) << i;

    scene.Begin();
    LensCoefChannelSetConst(1, scene, 0.5, tables::kObjects, 0, 140);
    scene.SetI(7, tables::kObjects, 0, 150);
    scene.Accept("Edit");

    // Quadratic (0.5), Eccentricity and VScale (0) are replaced, kind 2's VCTR and the int
    // at 150 are emptied.
    scene.Begin();
    EXPECT_EQ(ForEachLensCoef(scene, 4, tables::kObjects, 0, 140, 0), 5);
    scene.Accept("Kind 4");
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(IsConst(140 + i, LensKindCoefDefault(4, i))) << i;
    EXPECT_EQ(scene.GetNodeAt(tables::kObjects, 0, 147), nullptr);

    scene.UndoStep();
    EXPECT_TRUE(IsConst(140, 0.5));
    for (int i = 1; i < 8; ++i) EXPECT_TRUE(IsConst(140 + i, 0.0)) << i;
    EXPECT_EQ(scene.GetI(tables::kObjects, 0, 150), 7);

    scene.RedoStep();
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(IsConst(140 + i, LensKindCoefDefault(4, i))) << i;
    EXPECT_EQ(scene.GetNodeAt(tables::kObjects, 0, 147), nullptr);
    EXPECT_EQ(scene.GetNodeAt(tables::kObjects, 0, 150), nullptr);
}

TEST_F(LensChannels, ResetOneChannelToTheCameraKindsDefault) {
    scene.SetI(9, tables::kObjects, 0, objectattr::kLensKind);
    ForEachLensCoef(scene, 9, tables::kObjects, 0, 140, 0);
    for (int i = 0; i < 8; ++i) LensCoefChannelSetConst(1, scene, 0.5, tables::kObjects, 0, 140 + i);
    ResetLensCoefChannel(scene, 4, 0);  // Scale
    ResetLensCoefChannel(scene, 6, 0);  // HCTR
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(IsConst(140 + i, (i == 4) ? 1.0 : (i == 6) ? 0.0 : 0.5)) << i;

    // Forced: a channel already at the default is still replaced.
    const NodeHdr* before = scene.GetNodeAt(tables::kObjects, 0, 144);
    ResetLensCoefChannel(scene, 4, 0);
    EXPECT_NE(scene.GetNodeAt(tables::kObjects, 0, 144), before);

    // The kind and flag attributes below the channels are out of its reach.
    ResetLensCoefChannel(scene, -1, 0);
    ResetLensCoefChannel(scene, -2, 0);
    EXPECT_EQ(scene.GetI(tables::kObjects, 0, objectattr::kLensKind), 9);
    EXPECT_EQ(scene.GetNodeAt(tables::kObjects, 0, objectattr::kLensCoefFlags), nullptr);
    ResetLensCoefChannel(scene, 128, 0);
    EXPECT_EQ(Attributes(), 268);
}

// The channels made here are what the lens reader evaluates into a prepared record.
TEST_F(LensChannels, ChannelsFillAPreparedLens) {
    const int kind = 2;
    ForEachLensCoef(scene, kind, tables::kObjects, 0, 140, 0);
    KeyChannel c2(&scene, 0, 140);
    c2.SetKeyScalar(0, 0.0);
    c2.SetKeyScalar(10, 0.2);
    LensCoefChannelSetConst(1, scene, 0.05, tables::kObjects, 0, 146);  // HCTR

    AdvLensChannels channels;
    channels.Init(&scene, kind, 0);
    LensRec lens(LensParams{}, 1.5);
    lens.params.quadratic = 0.7;
    channels.FillLens(10, lens);
    EXPECT_EQ(lens.params.kind, kind);
    EXPECT_EQ(lens.params.coef[0], 0.2);
    EXPECT_EQ(lens.params.coef[6], 0.05);
    EXPECT_EQ(lens.params.quadratic, 0.7);  // nothing else of the lens changes
    lens.Prepare();
    EXPECT_EQ(lens.notClassic, 1);
    EXPECT_EQ(lens.identity, 0);
    EXPECT_TRUE(lens.HasDistortion());
}

}  // namespace
