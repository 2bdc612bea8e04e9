// Loading a scene into the effect through the test host and the built module: a scene the
// core wrote fills the controls in one edit block, keyed where the lens varies; edits that
// must not load do not; every failure is one error message with its text unchanged.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/strbuf.h"
#include "lens/lenskind.h"
#include "ofxImageEffect.h"
#include "ofxMessage.h"
#include "plugin/coefparams.h"
#include "plugin/lensdistortion.h"
#include "plugin/lensstate.h"
#include "plugin/paramtable.h"
#include "scene/nodetree/nodetab.h"
#include "scene/quai.h"
#include "scenefile/scenefile.h"
#include "tests/support/lensscene.h"
#include "tests/support/qvsbytes.h"
#include "tests/support/userfolder.h"
#include "tools/ofxhost/ofxhost.h"

namespace {

// One line per fault, so that comparing the result with an empty string prints what the host
// objected to when a test fails.
std::string FaultText(const ofxhost::Host& host) {
    std::string out;
    for (const auto& f : host.Faults()) out += ofxhost::ToString(f) + "\n";
    return out;
}

// What the core itself reads from the file: the lens of the first shot's camera per frame.
std::vector<LensSetting> CoreLenses(const std::string& path, int first, int last) {
    QuaI scene;
    // An EXPECT rather than an ASSERT, because a googletest ASSERT returns without a value and
    // cannot stand in a function that returns one.
    EXPECT_EQ(ReadSceneFile(scene, path.c_str()), 0);
    int cam = -1;
    scene.FindShotCamera(cam, 0);
    std::vector<LensSetting> lenses;
    // Both ends are included: frames 10 to 12 give three lenses, and element i is the lens of
    // frame first + i.
    for (int f = first; f <= last; ++f) {
        LensParams p;
        scene.GetLensParams(cam, f, p);
        // The squeeze is asked of the shot, not of the camera's lens at a frame, so it is added to
        // the parameters before they become a setting.
        p.squeeze = scene.GetSqueeze(0);
        lenses.push_back(LensSettingFromParams(p));
    }
    return lenses;
}

// Loads run through the host's own actions: a test sets a control as a user would, then reads the
// controls, edit blocks, messages and faults the host recorded. The expected lens comes from
// CoreLenses, which reads the same file without the plug-in.
class SceneLoadTest : public UserFolderTest {
protected:
    void SetUp() override {
        UserFolderTest::SetUp();
        // The progress version is fixed before the plug-in is loaded and can see the host. A
        // derived fixture changes progressVersion in its constructor, which runs before SetUp.
        host.SetProgressVersion(progressVersion);
        plugin = host.LoadPlugin(QUARVELIN_PLUGIN_BINARY);
        ASSERT_EQ(plugin.DescribeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
        instance = plugin.CreateInstance(kOfxImageEffectContextFilter);
        ASSERT_TRUE(instance);
    }
    void TearDown() override {
        instance.reset();
        UserFolderTest::TearDown();
    }

    std::string Scene(const std::string& name, const lensscene::Spec& spec) {
        const std::string path = (dir / name).string();
        lensscene::Write(path, spec);
        return path;
    }
    std::vector<double> Value(const std::string& name) const { return instance->GetParam(name).Value(); }
    size_t KeyCount(const std::string& name) const { return instance->GetParam(name).Keys().size(); }
    // Each message must be an error with an empty id, so an empty result means that the host got
    // no message of any kind. Messages pile up until ClearMessages, which a test that counts them
    // for each step has to call.
    std::vector<std::string> ErrorTexts() const {
        std::vector<std::string> texts;
        for (const ofxhost::Message& m : host.Messages()) {
            EXPECT_EQ(m.type, kOfxMessageError);
            EXPECT_EQ(m.id, "");
            texts.push_back(m.text);
        }
        return texts;
    }

    lensscene::WriterPrefs prefs;
    int progressVersion = 2;  // the progress suite the host offers
    ofxhost::Host host;
    ofxhost::Plugin plugin;
    std::unique_ptr<ofxhost::Instance> instance;
};

TEST_F(SceneLoadTest, AnimatedLensFillsTheControlsInOneEditBlock) {
    lensscene::Spec spec;
    spec.kind = 2;  // Radial4
    spec.animated = true;
    spec.squeeze = 1.25;
    const std::string path = Scene("animated.qvs", spec);
    // Keys left from before are deleted first.
    instance->GetParam("r4C2").SetKey(3.0, {9.0});

    ASSERT_EQ(instance->UserSetText("sceneFile", path), kOfxStatOK);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
    const std::vector<ofxhost::EditBlock> blocks = instance->EditBlocks();
    // The whole load sits in one edit block, which a host can offer as a single undo step. The
    // block must also have been ended, or later edits would fall into it.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].label, "Load Quarvelin Scene");
    EXPECT_TRUE(blocks[0].ended);

    EXPECT_EQ(Value("lensModel"), std::vector<double>{double(ModelValue::Radial4)});
    EXPECT_EQ(Value("workflow"), std::vector<double>{0});
    EXPECT_EQ(Value("distortedSize"), (std::vector<double>{1920, 1080}));
    EXPECT_EQ(Value("undistortedSize"), (std::vector<double>{1920, 1080}));
    EXPECT_EQ(Value("paddedSize"), (std::vector<double>{0, 0}));
    EXPECT_EQ(Value("zoomFactor"), std::vector<double>{1.0});
    EXPECT_EQ(Value("anamorphicSqueeze"), std::vector<double>{1.25});
    // The squeeze is one value for the shot, so it gets no keys even when the lens is animated.
    EXPECT_EQ(KeyCount("anamorphicSqueeze"), 0u);

    const std::vector<LensSetting> lenses = CoreLenses(path, 10, 12);
    int varying = 0;
    for (const CoefficientEntry& e : CoefficientEntriesOfGroup(CoefficientGroupOfModel(ModelValue::Radial4))) {
        SCOPED_TRACE(e.name);
        ofxhost::Param p = instance->GetParam(e.name);
        // Comparing the first two frames is enough to tell a varying coefficient, since the
        // animated scene changes its value from frame 10 to frame 11. Only such a coefficient may
        // have keys; the others must hold frame 10's value as a plain one.
        const bool varies = lenses[0].Get(e.id) != lenses[1].Get(e.id);
        if (varies && e.animates) {
            ++varying;
            const auto keys = p.Keys();
            ASSERT_EQ(keys.size(), 3u);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(keys[i].first, 10.0 + i);
                EXPECT_EQ(keys[i].second, std::vector<double>{*lenses[i].Get(e.id)});
            }
        } else {
            EXPECT_EQ(p.Keys().size(), 0u);
            EXPECT_EQ(p.Value(), std::vector<double>{*lenses[0].Get(e.id)});
        }
    }
    // Exactly one coefficient of this scene is animated. Without this count the test would also
    // pass if the branch that checks the keys were not entered.
    EXPECT_EQ(varying, 1);
    const auto [cx, cy] = lenses[0].Centre();
    EXPECT_EQ(Value("lensCentre"), (std::vector<double>{cx, cy}));
    // The upper end of the shot control is the number of shots in the scene, here one.
    EXPECT_EQ(instance->GetParam("shot").Properties().GetInt(kOfxParamPropMax), 1);
    EXPECT_TRUE(host.ProgressCalls().empty());  // too short to report
    EXPECT_EQ(FaultText(host), "");
}

TEST_F(SceneLoadTest, EveryLensKindLoadsItsModelAndCoefficients) {
    // One instance loads all twelve kinds in turn, so each load also has to replace the model that
    // the one before it left.
    for (int kind = 1; kind <= 12; ++kind) {
        SCOPED_TRACE(kind);
        lensscene::Spec spec;
        spec.kind = kind;
        const std::string path = Scene("kind" + std::to_string(kind) + ".qvs", spec);
        ASSERT_EQ(instance->UserSetText("sceneFile", path), kOfxStatOK);
        // A kind without a model of its own loads as the classic model, and the same fallback
        // picks the coefficient group checked below.
        const ModelValue model = ModelOfKind(kind).value_or(ModelValue::Classic);
        EXPECT_EQ(Value("lensModel"), std::vector<double>{double(model)});
        // The scene is not animated, so the lens of frame 10 stands for the whole shot.
        const LensSetting lens = CoreLenses(path, 10, 10)[0];
        for (const CoefficientEntry& e : CoefficientEntriesOfGroup(CoefficientGroupOfModel(model))) {
            EXPECT_EQ(Value(e.name), std::vector<double>{*lens.Get(e.id)}) << e.name;
            EXPECT_EQ(KeyCount(e.name), 0u) << e.name;
        }
    }
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
    EXPECT_EQ(FaultText(host), "");
}

TEST_F(SceneLoadTest, OnlyUserEditsOfANewShotLoad) {
    lensscene::Spec spec;
    spec.shots = 3;
    const std::string path = Scene("three.qvs", spec);
    // SetText only changes the stored text. The effect hears of it through SendChanged, and the
    // reason given there decides whether a load follows.
    instance->GetParam("sceneFile").SetText(path);
    // A change the host or the plug-in made, and a time change, load nothing.
    ASSERT_EQ(instance->SendChanged("sceneFile", kOfxChangePluginEdited), kOfxStatOK);
    ASSERT_EQ(instance->SendChanged("sceneFile", kOfxChangeTime), kOfxStatOK);
    EXPECT_EQ(instance->EditBlocks().size(), 0u);

    // The shot control counts from 1, so 3 is the last of the three shots. The load takes the
    // scene from the path already in sceneFile.
    ASSERT_EQ(instance->UserSetValue("shot", {3}), kOfxStatOK);
    ASSERT_EQ(instance->EditBlocks().size(), 1u);
    EXPECT_EQ(Value("shot"), std::vector<double>{3});
    EXPECT_EQ(instance->GetParam("shot").Properties().GetInt(kOfxParamPropMax), 3);
    EXPECT_EQ(instance->GetParam("shot").Properties().GetInt(kOfxParamPropEnabled), 1);
    // Re-entering the loaded shot reads nothing.
    ASSERT_EQ(instance->UserSetValue("shot", {3}), kOfxStatOK);
    EXPECT_EQ(instance->EditBlocks().size(), 1u);
    // A user edit of the scene file always loads the first shot.
    ASSERT_EQ(instance->UserSetText("sceneFile", path), kOfxStatOK);
    EXPECT_EQ(instance->EditBlocks().size(), 2u);
    // The control stood at 3, so the load itself must have put it back to 1.
    EXPECT_EQ(Value("shot"), std::vector<double>{1});
    // An empty path: one disabled shot, no message, controls kept.
    ASSERT_EQ(instance->UserSetText("sceneFile", ""), kOfxStatOK);
    EXPECT_EQ(instance->GetParam("shot").Properties().GetInt(kOfxParamPropMax), 1);
    EXPECT_EQ(instance->GetParam("shot").Properties().GetInt(kOfxParamPropEnabled), 0);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
    EXPECT_EQ(FaultText(host), "");
}

TEST_F(SceneLoadTest, EveryFailureIsOneErrorMessageWithItsText) {
    lensscene::Spec none;
    none.shots = 0;
    const std::string empty = Scene("noshots.qvs", none);
    const std::string good = Scene("good.qvs", lensscene::Spec{});
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        // The good scene's bytes are read whole, so the damaged files below differ from a loadable
        // one only by the damage done to them.
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto writeBytes = [&](const std::string& name, const std::string& data) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << data;
        return path;
    };
    const std::string garbage = writeBytes("garbage.qvs", "not a scene at all");
    const std::string truncated = writeBytes("truncated.qvs", bytes.substr(0, bytes.size() / 2));
    std::string flipped = bytes;
    // A gzip file ends in a 4-byte CRC and a 4-byte length, so the sixth byte from the end is the
    // third byte of the CRC. The compressed data stays intact, and only the check at the end can
    // tell.
    flipped[flipped.size() - 6] ^= 0x55;  // the gzip trailer's check no longer matches
    const std::string badCrc = writeBytes("badcrc.qvs", flipped);
    // The percent signs would be replaced or garbled if the path were used as a format string on
    // its way to the message. The expected text holds them unchanged.
    const std::string missing = (dir / "100%s %d missing.qvs").string();
    lensscene::Spec huge;
    huge.animated = true;
    huge.last = 2000000000;  // keys at 10 to 12 of a shot that claims two billion frames
    const std::string tooLong = Scene("toolong.qvs", huge);

    struct Case {
        std::string path, text;
    };
    // The cases cover each stage of a load: no file at the path (a folder counts as none), a file
    // that does not read as a scene, a scene without shots, and a shot too long to load.
    const Case cases[] = {
        {missing, "There is no file at\n\n" + missing}, {dir.string(), "There is no file at\n\n" + dir.string()},
        {garbage, "could not read scene " + garbage},   {truncated, "could not read scene " + truncated},
        {badCrc, "could not read scene " + badCrc},     {empty, "This scene contains no shots."},
        {tooLong, "Failed to read QVS:\n\n" + tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared for each case, so that the comparison below proves one message per failure and
        // not just one in all.
        host.ClearMessages();
        ASSERT_EQ(instance->UserSetText("sceneFile", c.path), kOfxStatOK);
        EXPECT_EQ(ErrorTexts(), std::vector<std::string>{c.text});
        // A load that fails must still end any edit block it began, or the host would go on
        // collecting edits into it.
        EXPECT_EQ(instance->OpenEditBlocks(), 0);
    }
    // The core is left usable.
    host.ClearMessages();
    // The same instance loads a sound scene after seven failures, so none of them may leave state
    // behind that blocks the next read.
    ASSERT_EQ(instance->UserSetText("sceneFile", good), kOfxStatOK);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
    EXPECT_EQ(FaultText(host), "");
}

// Every control's value, text and keys but the scene path the user typed.
std::string Controls(const ofxhost::Instance& instance) {
    // A textual snapshot that two moments can be compared by: any control whose value, text or key
    // times and values changed makes the strings differ, and a failed comparison prints both.
    std::string out;
    for (const std::string& name : instance.ParamNames()) {
        // The path is left out because the user's edit changes it even when the load is refused.
        if (name == "sceneFile") continue;
        const ofxhost::Param p = instance.GetParam(name);
        out += name + " " + p.Text();
        for (double v : p.Value()) out += " " + std::to_string(v);
        for (const auto& [time, value] : p.Keys()) {
            out += " @" + std::to_string(time);
            for (double v : value) out += " " + std::to_string(v);
        }
        out += "\n";
    }
    return out;
}

// A host without keyframes cannot hold a lens that changes over the shot: the load finds out
// before it writes anything, so every control stays as it was, and the user reads why in one
// message. A lens that does not change needs no keys and loads there as plain values.
TEST_F(SceneLoadTest, AHostWithoutKeysLoadsAFixedLensAndRefusesAKeyedOneWhole) {
    lensscene::Spec fixed;
    fixed.kind = 2;  // Radial4
    const std::string fixedPath = Scene("fixed.qvs", fixed);
    lensscene::Spec keyed = fixed;
    keyed.animated = true;
    keyed.width = 1280;  // a size and padding change would move the output's geometry
    keyed.height = 720;
    keyed.padding[0] = keyed.padding[2] = 0.1;
    const std::string keyedPath = Scene("keyed.qvs", keyed);
    host.SetKeyframes(false);

    ASSERT_EQ(instance->UserSetText("sceneFile", fixedPath), kOfxStatOK);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
    // The r4C2 control holds coefficient 0 of the radial 4th-order lens, the one that the keyed
    // scene animates.
    EXPECT_EQ(Value("r4C2"), std::vector<double>{lensscene::CoefAt(fixed, 0, fixed.first)});
    // Taken after the fixed lens is loaded. The keyed scene differs from it in size and padding as
    // well as in its lens, so a load that wrote the geometry before finding out about the keys
    // would show in the comparison.
    const std::string before = Controls(*instance);

    const std::string refusal =
        "This host cannot key parameters, and the lens of this shot changes from frame to frame, so it cannot be "
        "loaded here. The controls were left as they were.";
    // The second attempt re-enters shot 1. Re-entering a loaded shot reads nothing, so a repeated
    // refusal proves that the first attempt did not record the shot as loaded.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        host.ClearMessages();
        // The second time through the shot control: nothing was loaded, so it loads again.
        ASSERT_EQ(attempt == 0 ? instance->UserSetText("sceneFile", keyedPath) : instance->UserSetValue("shot", {1}),
                  kOfxStatOK);
        EXPECT_EQ(ErrorTexts(), std::vector<std::string>{refusal});
        EXPECT_EQ(Controls(*instance), before);
        EXPECT_EQ(instance->OpenEditBlocks(), 0);
    }
    host.SetKeyframes(true);
    host.ClearMessages();
    ASSERT_EQ(instance->UserSetText("sceneFile", keyedPath), kOfxStatOK);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
    EXPECT_EQ(KeyCount("r4C2"), 3u);
    // With keyframes back on, the same scene does change the snapshot, which shows that the equal
    // snapshots above were not equal for want of a difference.
    EXPECT_NE(Controls(*instance), before);
    EXPECT_EQ(FaultText(host), "");
}

TEST_F(SceneLoadTest, DamagedCameraRowsLoadTheirDefaults) {
    lensscene::Spec ring;
    ring.shots = 3;
    ring.cyclicParents = true;
    ring.animated = true;
    // The ring scene asks for an animated lens, yet no key may appear, because the lens is reached
    // only through a shot's camera.
    ASSERT_EQ(instance->UserSetText("sceneFile", Scene("ring.qvs", ring)), kOfxStatOK);
    // No row is its own parent, so no shot has a camera: the classic model, nothing keyed.
    EXPECT_EQ(Value("lensModel"), std::vector<double>{double(ModelValue::Classic)});
    EXPECT_EQ(KeyCount("lensCentre"), 0u);

    lensscene::Spec bare;
    bare.kind = 5;
    // Kind 5 is asked for but its attributes are left out of the file, so the loader has to fill
    // in the defaults of a lens it cannot find.
    bare.dropLensAttributes = true;
    ASSERT_EQ(instance->UserSetText("sceneFile", Scene("bare.qvs", bare)), kOfxStatOK);
    // No lens kind stored: the classic model with its defaults.
    EXPECT_EQ(Value("lensModel"), std::vector<double>{double(ModelValue::Classic)});
    const LensSetting classic = DefaultLensSetting(ModelValue::Classic);
    for (const CoefficientEntry& e : CoefficientEntriesOfGroup(CoefficientGroupOfModel(ModelValue::Classic)))
        EXPECT_EQ(Value(e.name), std::vector<double>{*classic.Get(e.id)}) << e.name;
    EXPECT_EQ(Value("lensCentre"), (std::vector<double>{0, 0}));
    EXPECT_EQ(Value("anamorphicSqueeze"), std::vector<double>{1.0});
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
    EXPECT_EQ(FaultText(host), "");
}

TEST_F(SceneLoadTest, StoredAndDeflatedFilesLoadTheSameLens) {
    lensscene::Spec spec;
    spec.kind = 7;
    spec.animated = true;
    const std::string written = Scene("written.qvs", spec);
    const qvsbytes::Bytes records = qvsbytes::Gunzip(written);
    const std::string stored = (dir / "stored.qvs").string(), deflated = (dir / "deflated.qvs").string();
    // The unpacked records are packed again without compression (level 0) and at the strongest
    // level (9). The records are the same in both files, so the controls must not depend on how
    // they were stored.
    qvsbytes::WriteGzip(stored, records, "wb0");
    qvsbytes::WriteGzip(deflated, records, "wb9");
    auto controls = [&] {
        std::vector<std::vector<double>> values;
        std::vector<size_t> keys;
        for (const std::string& name : instance->ParamNames()) {
            const std::string type = instance->GetParam(name).Type();
            // Groups, pages and push buttons hold no numeric value, and strings are skipped
            // because the scene path differs between the files being compared.
            if (type == kOfxParamTypeGroup || type == kOfxParamTypePage || type == kOfxParamTypePushButton ||
                type == kOfxParamTypeString)
                continue;
            values.push_back(Value(name));
            keys.push_back(KeyCount(name));
        }
        return std::make_pair(values, keys);
    };
    lensscene::Spec otherSpec;
    otherSpec.kind = 3;
    otherSpec.animated = true;
    const std::string other = Scene("other.qvs", otherSpec);
    ASSERT_EQ(instance->UserSetText("sceneFile", written), kOfxStatOK);
    const auto expected = controls();
    for (const std::string& path : {stored, deflated}) {
        // Another scene is loaded before each file, and the controls must differ after it.
        // Otherwise values left by the previous load could pass for those of the file under test.
        ASSERT_EQ(instance->UserSetText("sceneFile", other), kOfxStatOK);
        ASSERT_NE(controls(), expected);
        ASSERT_EQ(instance->UserSetText("sceneFile", path), kOfxStatOK);
        EXPECT_EQ(controls(), expected) << path;
    }
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
}

// A scene laid out by hand: a shot of frames 10 to 12 and its camera with a radial 4th-order
// lens, coefficient 0 keyed on all three frames, the others keyed once, in either byte order,
// with an old-size field-of-view list in a tracker table the loader never reads.
qvsbytes::Bytes HandWrittenLensScene(bool big, bool oldSizes) {
    // The builder needs this spec only for CoefAt, so that the hand-made keys carry the same
    // values as those the scene writer stores.
    const lensscene::Spec spec = [] {
        lensscene::Spec s;
        s.animated = true;
        return s;
    }();
    qvsbytes::Builder b(big);
    // An integer attribute is laid out as its type tag, its size of 4 bytes and the value.
    auto integer = [&](int v) { b.I32(DT_INT).I32(4).I32(v); };
    auto keys = [&](const std::vector<std::pair<int, double>>& k) {
        // A key takes 32 bytes: three doubles (24) and two 32-bit integers (8). The count that
        // follows leaves out the default element, which is written before the keys.
        b.I32(DT_LIS).I32(DT_GENKEY).I32(32).I32(int(k.size()));
        b.F64(0).F64(0).F64(0).I32(-1).I32(0);  // the list's default element
        for (const auto& [frame, value] : k) b.F64(value).F64(0).F64(0).I32(frame).I32(0);
    };
    b.I32(4);
    b.I32(DT_NOD).I32(0);  // scene record
    // Shots: one, attribute 2 the first frame, 3 the last.
    b.I32(DT_NOD).I32(1).I32(DT_NOD).I32(4);
    b.I32(DT_NUL).I32(DT_NUL);
    integer(10);
    integer(12);
    // Trackers: one with field-of-view keys.
    b.I32(DT_NOD).I32(1).I32(DT_NOD).I32(1);
    // A new field-of-view key is a double and two integers, 16 bytes; the old one lacks the second
    // integer and has 12. The size stated here has to match what the loop below writes, or a
    // reader would lose its place before the objects.
    b.I32(DT_LIS).I32(DT_FOVKEY).I32(oldSizes ? 12 : 16).I32(1);
    // Two elements are written for a count of one: the list's default element and then the key
    // itself.
    for (int i = 0; i < 2; ++i) {
        b.F64(0.8).I32(1);
        if (!oldSizes) b.I32(0);
    }
    // Objects: the camera, its own parent, of shot 0, lens kind 2 (138), coefficients from 140.
    b.I32(DT_NOD).I32(1).I32(DT_NOD).I32(148);
    b.I32(DT_NUL);
    integer(0);
    integer(0);
    for (int a = 3; a < 138; ++a) b.I32(DT_NUL);
    integer(2);
    b.I32(DT_NUL);
    for (int i = 0; i < 8; ++i) {
        std::vector<std::pair<int, double>> k;
        // Coefficient 0 gets frames 10, 11 and 12. For the other seven the upper end is 10, so
        // they get a single key.
        for (int f = 10; f <= (i == 0 ? 12 : 10); ++f) k.push_back({f, lensscene::CoefAt(spec, i, f)});
        keys(k);
    }
    return b.bytes;
}

TEST_F(SceneLoadTest, HandWrittenScenesLoadTheLensOfTheWrittenOne) {
    lensscene::Spec spec;
    spec.animated = true;
    ASSERT_EQ(instance->UserSetText("sceneFile", Scene("written.qvs", spec)), kOfxStatOK);
    // Flattens the lens into comparable pairs: the model first, then for each coefficient its
    // value followed by the time and value of each key, together with the number of keys.
    auto lens = [&] {
        std::vector<std::pair<std::vector<double>, size_t>> out;
        out.push_back({Value("lensModel"), 0});
        for (const CoefficientEntry& e : CoefficientEntriesOfGroup(CoefficientGroupOfModel(ModelValue::Radial4))) {
            std::vector<double> values = Value(e.name);
            for (const auto& [t, v] : instance->GetParam(e.name).Keys()) {
                values.push_back(t);
                values.insert(values.end(), v.begin(), v.end());
            }
            out.push_back({values, KeyCount(e.name)});
        }
        return out;
    };
    const auto expected = lens();
    // Entry 0 is the model, so entry 1 is the first coefficient. Its three keys show that the
    // comparisons below cover an animated lens.
    ASSERT_EQ(expected[1].second, 3u);
    for (bool big : {false, true})
        for (bool old : {false, true})
            for (const char* mode : {"wb0", "wb9"}) {
                SCOPED_TRACE(std::string(big ? "big " : "little ") + (old ? "old " : "") + mode);
                instance->GetParam("lensModel").SetValue({0});
                const std::string path = (dir / "hand.qvs").string();
                qvsbytes::WriteGzip(path, HandWrittenLensScene(big, old), mode);
                // The path is the same in all eight rounds while the bytes behind it change. Each
                // user edit of the scene file must therefore read the file again.
                ASSERT_EQ(instance->UserSetText("sceneFile", path), kOfxStatOK);
                EXPECT_EQ(lens(), expected);
            }
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
}

TEST_F(SceneLoadTest, ShotGeometryFollowsTheWorkflowText) {
    lensscene::Spec spec;
    spec.workflow = "JSON:{\"workflow\":1}";
    spec.padding[0] = 0.1;
    spec.padding[1] = 0.05;
    spec.padding[2] = 0.1;
    spec.padding[3] = 0.05;
    ASSERT_EQ(instance->UserSetText("sceneFile", Scene("padded.qvs", spec)), kOfxStatOK);
    EXPECT_EQ(Value("workflow"), std::vector<double>{double(WorkflowValue::RemoveWF1)});
    // The paddings add fractions of the image size on each side: 1920 x (1 + 0.1 + 0.1) = 2304 and
    // 1080 x (1 + 0.05 + 0.05) = 1188.
    EXPECT_EQ(Value("paddedSize"), (std::vector<double>{2304, 1188}));
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
}

// A 1000 x 600 shot of image aspect 2 and lens scale 1.25, its lens centre keyed: pixel aspect
// 600 x 2 / 1000, the undistorted size scaled, and one centre key a frame.
TEST_F(SceneLoadTest, AspectLensScaleAndAKeyedCentreComeFromTheScene) {
    lensscene::Spec spec;
    spec.width = 1000;
    spec.height = 600;
    spec.aspect = 2.0;
    spec.lensScale = 1.25;
    spec.animated = true;
    spec.keyedCentre = true;
    const std::string path = Scene("geometry.qvs", spec);
    ASSERT_EQ(instance->UserSetText("sceneFile", path), kOfxStatOK);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
    EXPECT_EQ(Value("distortedSize"), (std::vector<double>{1000, 600}));
    EXPECT_EQ(Value("pixelAspect"), std::vector<double>{1.2});
    EXPECT_EQ(KeyCount("pixelAspect"), 0u);
    // The lens scale of 1.25 applies to both axes: 1000 becomes 1250 and 600 becomes 750. The
    // distorted size stays that of the image.
    EXPECT_EQ(Value("undistortedSize"), (std::vector<double>{1250, 750}));

    const std::vector<LensSetting> lenses = CoreLenses(path, 10, 12);
    ASSERT_EQ(lenses.size(), 3u);
    const auto keys = instance->GetParam("lensCentre").Keys();
    ASSERT_EQ(keys.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const auto [cx, cy] = lenses[size_t(i)].Centre();
        // Coefficient 6 is the horizontal centre of this lens. Comparing it with the given value
        // first makes sure that the keys below are not checked against a centre the core had
        // misread.
        EXPECT_DOUBLE_EQ(cx, lensscene::CoefAt(spec, 6, 10 + i)) << i;  // the scene holds what it was given
        EXPECT_EQ(keys[size_t(i)].first, 10.0 + i);
        EXPECT_EQ(keys[size_t(i)].second, (std::vector<double>{cx, cy})) << i;
    }
    // A centre that stood still would meet the checks above just as well, so the first and last
    // key have to differ.
    EXPECT_NE(keys[0].second, keys[2].second);
    EXPECT_EQ(FaultText(host), "");
}

TEST_F(SceneLoadTest, TwoInstancesLoadAtOnceWhileAThirdRenders) {
    std::unique_ptr<ofxhost::Instance> second = plugin.CreateInstance(kOfxImageEffectContextFilter);
    std::unique_ptr<ofxhost::Instance> third = plugin.CreateInstance(kOfxImageEffectContextFilter);
    lensscene::Spec a, b;
    a.kind = 3;
    a.animated = true;
    b.kind = 9;
    const std::string pathA = Scene("a.qvs", a), pathB = Scene("b.qvs", b);
    auto source = std::make_shared<ofxhost::Image>(OfxRectI{0, 0, 64, 48}, kOfxBitDepthFloat, kOfxImageComponentRGBA);
    auto output = std::make_shared<ofxhost::Image>(OfxRectI{0, 0, 64, 48}, kOfxBitDepthFloat, kOfxImageComponentRGBA);
    third->GetClip("Source").SetImage(source);
    third->GetClip("Output").SetImage(output);
    third->GetParam("r4C2").SetValue({0.05});
    for (int round = 0; round < 3; ++round) {
        // Each status starts as a failure and is written by one thread only. The main thread reads
        // them after the joins, so they need no lock.
        OfxStatus sa = kOfxStatFailed, sb = kOfxStatFailed, sr = kOfxStatFailed;
        // The two scenes swap instances each round: kinds 3 and 9, then 9 and 3, then 3 and 9
        // again. Each load thus has to change its instance's model, and a mix-up between the two
        // loads would show as the wrong model.
        std::thread ta([&] { sa = instance->UserSetText("sceneFile", round % 2 ? pathB : pathA); });
        std::thread tb([&] { sb = second->UserSetText("sceneFile", round % 2 ? pathA : pathB); });
        std::thread tr([&] { sr = third->Render({}); });
        ta.join();
        tb.join();
        tr.join();
        EXPECT_EQ(sa, kOfxStatOK);
        EXPECT_EQ(sb, kOfxStatOK);
        EXPECT_EQ(sr, kOfxStatOK);
        EXPECT_EQ(Value("lensModel"), std::vector<double>{double(*ModelOfKind(round % 2 ? 9 : 3))});
        EXPECT_EQ(second->GetParam("lensModel").Value(), std::vector<double>{double(*ModelOfKind(round % 2 ? 3 : 9))});
    }
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
    // The extra instances are destroyed before the faults are read, so that faults in their
    // destruction count as well.
    second.reset();
    third.reset();
    EXPECT_EQ(FaultText(host), "");
}

}  // namespace

// A lens value that is not a number is refused by the reader with a message that names the
// shot and the coefficient, before it reaches the host's controls.
TEST_F(SceneLoadTest, NonFiniteLensValuesAreRefusedByName) {
    lensscene::Spec spec;
    spec.animated = true;
    const std::string path = Scene("nan.qvs", spec);
    std::string imageFile, coefName;
    {
        QuaI scene;
        ASSERT_EQ(ReadSceneFile(scene, path.c_str()), 0);
        int cam = -1;
        scene.FindShotCamera(cam, 0);
        ASSERT_GE(cam, 0);
        scene.SuspendUndo();
        // Coefficient 1 becomes not-a-number at frame 11 only, the middle of the shot, so looking
        // at the first frame alone would not find it. The edit is made with undo suspended.
        scene.SetLensCoefKey(cam, 1, 11, std::nan(""));
        scene.ResumeUndo();
        // The changed scene replaces the file at the same path, and the block's end destroys it
        // before the plug-in loads that file.
        ASSERT_TRUE(WriteSceneFile(scene, path.c_str()));
        StrBuf text;
        scene.GetImageFileName(text, 0);
        imageFile = text.CStr();
        coefName = LensKindCoefName(spec.kind, 1);
    }
    ASSERT_EQ(instance->UserSetText("sceneFile", path), kOfxStatOK);
    // The image name is set in brackets only when the shot has one. The shot itself is index 0 in
    // the core and "Shot 1" in the message.
    const std::string where = imageFile.empty() ? "" : " (" + imageFile + ")";
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"Shot 1" + where + ": the lens coefficient " + coefName +
                                                     " at frame 11 is not a finite number"});
    EXPECT_EQ(instance->OpenEditBlocks(), 0);
    EXPECT_EQ(FaultText(host), "");
}

// A long animated lens: the host hears how many frames the load reads and keys before the
// first key is written, then a rising fraction; the keys stay exact.
class LongLoadTest : public SceneLoadTest, public ::testing::WithParamInterface<int> {
protected:
    // The parameter is the version of the progress suite, and 0 is the case in which the host
    // hears nothing. It has to be set here, before SetUp passes it to the host.
    LongLoadTest() { progressVersion = GetParam(); }
    std::string LongScene() {
        lensscene::Spec spec;
        spec.kind = 2;
        spec.animated = true;
        spec.first = 1;
        // Starting at frame 1, the shot has exactly kReportedLoadFrames frames, the number the
        // expected message prints as 5,000. A load of that length must already be reported.
        spec.last = int(kReportedLoadFrames);
        return Scene("long.qvs", spec);
    }
};

TEST_P(LongLoadTest, SaysHowLongFirstAndKeysExactly) {
    const std::string path = LongScene();
    ASSERT_EQ(instance->UserSetText("sceneFile", path), kOfxStatOK);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});

    const std::vector<ofxhost::ProgressCall> calls = host.ProgressCalls();
    if (GetParam() == 0) {
        // Without progress calls the load must still work, so the keys are checked below for this
        // version too.
        EXPECT_TRUE(calls.empty());
    } else {
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls.front().call, "progressStart");
        EXPECT_EQ(calls.front().text, "Loading the lens of 5,000 frames");
        EXPECT_EQ(calls.front().id, GetParam() == 2 ? "LoadLens" : "");
        EXPECT_EQ(calls.back().call, "progressEnd");
        double last = 0;
        // The first and the last call are the start and the end. All between them must be updates
        // that do not fall back, and the final one must reach exactly 1.
        for (size_t i = 1; i + 1 < calls.size(); ++i) {
            EXPECT_EQ(calls[i].call, "progressUpdate");
            EXPECT_GE(calls[i].progress, last);
            last = calls[i].progress;
        }
        EXPECT_EQ(last, 1.0);
    }

    const std::vector<LensSetting> lenses = CoreLenses(path, 1, int(kReportedLoadFrames));
    for (const CoefficientEntry& e : CoefficientEntriesOfGroup(CoefficientGroupOfModel(ModelValue::Radial4))) {
        // Coefficients that do not vary have no keys to check. As in the short scene, the first
        // two frames tell which ones do.
        if (!e.animates || lenses[0].Get(e.id) == lenses[1].Get(e.id)) continue;
        const auto keys = instance->GetParam(e.name).Keys();
        ASSERT_EQ(keys.size(), lenses.size()) << e.name;
        for (size_t i = 0; i < keys.size(); ++i) {
            // Times and values are compared exactly for each frame, key i belonging to frame 1 +
            // i. ASSERT stops at the first difference instead of reporting thousands.
            ASSERT_EQ(keys[i].first, 1.0 + double(i));
            ASSERT_EQ(keys[i].second, std::vector<double>{*lenses[i].Get(e.id)}) << e.name << " at " << i;
        }
    }
    EXPECT_EQ(FaultText(host), "");
}

using StoppedLoadTest = LongLoadTest;

TEST_P(StoppedLoadTest, StoppedByTheUserChangesNothing) {
    const std::string path = LongScene();
    // A completed load would delete this key, so finding it afterwards, alone and at its old time,
    // shows that the stop came before anything was written.
    instance->GetParam("r4C2").SetKey(3.0, {9.0});
    host.SetCancelProgressAfter(0);  // the first report answers "stop"
    ASSERT_EQ(instance->UserSetText("sceneFile", path), kOfxStatOK);

    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{});
    const auto keys = instance->GetParam("r4C2").Keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].first, 3.0);
    const std::vector<ofxhost::ProgressCall> calls = host.ProgressCalls();
    // Start, one update and end: the answer to the first update stops the load, and the progress
    // that was started is still closed.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].call, "progressUpdate");
    EXPECT_LT(calls[1].progress, 0.1);
    EXPECT_EQ(calls[2].call, "progressEnd");
    EXPECT_EQ(FaultText(host), "");
}

INSTANTIATE_TEST_SUITE_P(ProgressSuites, LongLoadTest, ::testing::Values(2, 1, 0));
// Version 0 is left out here because a host that gets no progress calls has no way to answer
// "stop". The alias gives this test a suite name, and so a parameter list, of its own.
INSTANTIATE_TEST_SUITE_P(ProgressSuites, StoppedLoadTest, ::testing::Values(2, 1));

TEST(LoadMessage, GroupsThousands) {
    EXPECT_EQ(LoadMessage(5000), "Loading the lens of 5,000 frames");
    EXPECT_EQ(LoadMessage(999999), "Loading the lens of 999,999 frames");
    // The cases stand on both sides of each new separator: 999 has none, 999,999 has one and
    // 1,000,000 has two.
    EXPECT_EQ(LoadMessage(1000000), "Loading the lens of 1,000,000 frames");
    EXPECT_EQ(LoadMessage(999), "Loading the lens of 999 frames");
}
