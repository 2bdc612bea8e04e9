// The phase clipboard: the exact file for two connected phases, paste into the same scene (new
// names and ids, the group centred on the paste point, numbers to six digits), the clipboard
// text hook, locale-free numbers, CRLF files, and hostile files refused piece by piece.
#include "phases/phaseclipboard.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "phases/phasefactory.h"
#include "phases/phasenodes.h"
#include "scene/keychannel.h"
#include "scene/quai.h"
#include "scene/tables.h"
#include "tests/support/commalocale.h"
#include "tests/support/trackerscene.h"

namespace {

// The graph the tests start from: first, of kind 5 with a keyed parameter, feeds input 0 of
// second, which is of kind 38, the root, and holds one tracker in its set. Golden() spells the
// same graph out as text, so a value changed in SetUp must be changed there too. Tests either copy
// the graph and paste it through the text hook, or Write() a file and give Path() to
// PhaseClipPaste. Pasted nodes follow the existing rows, so PhaseNodeCount taken before a paste is
// the first new row.
struct ClipboardTest : trackerscene::TrackerSceneTest {
    void SetUp() override {
        TrackerSceneTest::SetUp();
        // A paste reports what it refuses through this sink, and the tests count those lines. The
        // lambda holds this, so it is only valid while the fixture lives.
        scene.solverLogSink = [this](const char* line) { log.emplace_back(line); };
        tracker = NewTracker();
        first = NewPhaseNode(scene, 5);
        second = NewPhaseNode(scene, 38);
        // The scene stores a connection as the source's id, while the file stores the source's
        // place, so this one is written as iphase 1, source 0.
        SetInput(scene, second, 0, GetPhaseId(scene, first));
        SetPhaseNote(scene, first, "a <note> & more");
        // The middle of the two positions is (2.51, 2.25), taken as (2.5, 2.25). The file holds
        // offsets from it: 1.02 - 2.5 = -1.48 and 4.0 - 2.5 = 1.5 in x, -0.25 and 0.25 in y. The
        // sizes do not shift it.
        const double p0[2] = {1.02, 2.0}, p1[2] = {4.0, 2.5}, size[2] = {3.0, 1.5};
        SetPhasePos(scene, first, p0);
        SetPhasePos(scene, second, p1);
        SetPhaseSize(scene, second, size);
        SetPhaseColor(scene, second, 255);
        auto a = Make(first);
        // Keying the parameter puts 0.5 at frame 0, and the next call adds frame 10, so the file
        // gets two Key elements in frame order.
        a->SetParamKeyed(0, 0.5);
        a->SetParamKey(0, 10, 0.1234567);
        auto b = Make(second);
        b->SetParamInt(0, 7);
        b->SetParamDouble(1, 0.1234567);
        b->TrackerSetPut(tracker, true);
        SetRootPhase(scene, second);
        SetPhaseSelected(scene, first, true);
        SetPhaseSelected(scene, second, true);
    }
    void TearDown() override {
        // The hook takes no scene, so its text is not tied to this fixture. Clearing it keeps one
        // test's text out of the next.
        SetClipboardTextForTesting(nullptr);
        TrackerSceneTest::TearDown();
    }
    std::unique_ptr<Phase> Make(int row) { return std::unique_ptr<Phase>(MakePhaseForNode(scene, row)); }
    std::string Path() { return (dir / "hostile.xml").string(); }
    // Binary mode keeps line ends exactly as given, which the CRLF test needs. The temporary
    // stream closes at the end of the statement, so the file is complete before a paste reads it.
    void Write(const std::string& text) { std::ofstream(Path(), std::ios::binary) << text; }
    // The tracker's name and uid are read from the scene, and the rest is fixed text. An
    // unconnected input is written as source -1, and a keyed parameter carries Key children
    // instead of an ival or dval.
    std::string Golden() {
        const std::string id = std::to_string(scene.Trackers().GetUid(tracker));
        return "<PhaseClipboard>\n"
               "  <Phase phno=\"0\" kind=\"5\" kname=\"Select 0 Trackers\" name=\"Phase1\" note=\"a &lt;note&gt; "
               "&amp; more\" isRoot=\"0\" px=\"-1.48\" py=\"-0.25\" sx=\"2\" sy=\"1\" color=\"8487555\">\n"
               "    <Param pno=\"0\" type=\"2\" name=\"Param0\">\n"
               "      <Key kno=\"0\" frame=\"0\" value=\"0.5\" keyt=\"0\"/>\n"
               "      <Key kno=\"1\" frame=\"10\" value=\"0.123457\" keyt=\"0\"/>\n"
               "    </Param>\n"
               "  </Phase>\n"
               "  <Phase phno=\"1\" kind=\"38\" kname=\"Camera Height\" name=\"Phase2\" note=\"\" isRoot=\"1\" "
               "px=\"1.5\" py=\"0.25\" sx=\"3\" sy=\"1.5\" color=\"255\">\n"
               "    <Param pno=\"0\" type=\"3\" name=\"frame\" ival=\"7\"/>\n"
               "    <Param pno=\"1\" type=\"4\" name=\"height\" dval=\"0.123457\"/>\n"
               "    <TrkSelection>\n"
               "      <Selected name=\"" +
               Name(tracker) + "\" idval=\"" + id +
               "\"/>\n"
               "    </TrkSelection>\n"
               "  </Phase>\n"
               "  <Connections>\n"
               "    <Connect iphase=\"0\" input=\"0\" source=\"-1\"/>\n"
               "    <Connect iphase=\"1\" input=\"0\" source=\"0\"/>\n"
               "  </Connections>\n"
               "</PhaseClipboard>\n";
    }
    std::vector<std::string> log;
    int tracker = -1, first = -1, second = -1;
};

TEST_F(ClipboardTest, CopyWritesTheExactFile) {
    const auto text = CopyPhasesToClipboard(scene);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, Golden());
    // A copy also leaves its text in phaseclip.xml, which must match the returned string exactly.
    EXPECT_EQ(ReadClipFile((dir / "phaseclip.xml").string().c_str()), text);
    // The first copy was made before the switch, so a decimal comma in the second would show as a
    // difference. Without the locale the comparison would prove nothing, hence the assert on ok().
    CommaLocale comma;
    ASSERT_TRUE(comma.ok());
    EXPECT_EQ(CopyPhasesToClipboard(scene), text) << "numbers ignore the host's locale";
}

TEST_F(ClipboardTest, NumbersAreWrittenToSixDigits) {
    // Whole numbers take a shorter way out than the others; both must give "%lg"'s digits.
    const struct {
        // The values sit on both sides of the points where the format changes: 999999 still fits
        // six digits while 1e6 takes an exponent, and 1e-5 is small enough to need one. Negative
        // zero keeps its sign, and 123456.5 is an exact tie that goes to the even 123456.
        double value;
        const char* text;
    } cases[] = {{0.0, "0"},           {-0.0, "-0"},
                 {7.0, "7"},           {-42.0, "-42"},
                 {999999.0, "999999"}, {-999999.0, "-999999"},
                 {1e6, "1e+06"},       {1234567.0, "1.23457e+06"},
                 {2.5, "2.5"},         {0.1234567, "0.123457"},
                 {1e-5, "1e-05"},      {123456.5, "123456"}};
    auto b = Make(second);
    for (const auto& c : cases) {
        b->SetParamDouble(1, c.value);
        const auto text = CopyPhasesToClipboard(scene);
        ASSERT_TRUE(text);
        // The quotes on both sides make this a match of the whole number, so "7" cannot pass on a
        // longer value that merely starts with it.
        EXPECT_NE(text->find(std::string("dval=\"") + c.text + "\""), std::string::npos) << c.value;
    }
}

TEST_F(ClipboardTest, PasteIntoTheSameSceneMakesNewNodes) {
    const auto text = CopyPhasesToClipboard(scene);
    ASSERT_TRUE(text);
    SetClipboardTextForTesting(text->c_str());
    const int before = PhaseNodeCount(scene);
    const double at[2] = {10.0, 20.0};
    ASSERT_TRUE(PastePhasesFromClipboard(scene, at));
    ASSERT_EQ(PhaseNodeCount(scene), before + 2);
    // New rows are appended in file order, so a is the copy of first and b the copy of second.
    const int a = before, b = before + 1;
    StrBuf s;
    GetPhaseName(scene, a, s);
    EXPECT_STREQ(s.CStr(), "Phase3") << "the copied names are taken";
    GetPhaseNote(scene, a, s);
    EXPECT_STREQ(s.CStr(), "a <note> & more");
    EXPECT_EQ(GetPhaseInputId(scene, b, 0), GetPhaseId(scene, a)) << "the new connection names the new node";
    // The file marks the copy of second with isRoot="1", but that does not displace a root the
    // scene already has.
    EXPECT_EQ(GetRootPhase(scene), second) << "the existing root stays";
    double pos[2], size[2];
    GetPhasePos(scene, a, pos);
    EXPECT_NEAR(pos[0], 8.52, 1e-12);  // the centre (2.51, 2.25), rounded to (2.5, 2.25), lands on it
    EXPECT_DOUBLE_EQ(pos[1], 19.75);
    GetPhaseSize(scene, b, size);
    EXPECT_EQ(size[0], 3.0);
    EXPECT_EQ(GetPhaseColor(scene, b), 255);
    // The two originals were selected before the paste, so a count of two with both copies
    // selected means the originals were deselected.
    EXPECT_EQ(SelectedPhaseCount(scene), 2);
    EXPECT_TRUE(IsPhaseSelected(scene, a) && IsPhaseSelected(scene, b));
    auto pa = Make(a), pb = Make(b);
    EXPECT_EQ(pb->GetParamInt(0), 7);
    // The source held 0.1234567, but the paste sees only the six digits in the file, so the result
    // equals the rounded literal exactly.
    EXPECT_EQ(pb->GetParamDouble(1), 0.123457);
    EXPECT_TRUE(pb->TrackerSetContains(tracker));
    ASSERT_EQ(scene.Count(tables::kPhases, a, phaseattr::kParam0), 2);
    GenKey k{};
    // Reads the second key straight from the table, to check the stored frame and values rather
    // than an interpolated answer. The file gives one value per key, and value[1] must be zero.
    scene.GetRaw(&k, int(sizeof k), tables::kPhases, a, phaseattr::kParam0, 1);
    EXPECT_EQ(k.frame, 10);
    EXPECT_EQ(k.value[0], 0.123457);
    EXPECT_EQ(k.value[1], 0.0);
    EXPECT_EQ(pa->GetParamAtFrame(0, 0), 0.5);

    SetClipboardTextForTesting(nullptr);
    EXPECT_FALSE(PastePhasesFromClipboard(scene, at)) << "no clipboard text";
    EXPECT_EQ(PhaseNodeCount(scene), before + 2);
}

TEST_F(ClipboardTest, CrlfFilesRead) {
    std::string text = Golden(), crlf;
    // Both branches build a std::string so that the conditional has one type; each line feed grows
    // into two characters.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Write(crlf);
    const int before = PhaseNodeCount(scene);
    const double at[2] = {0.0, 0.0};
    ASSERT_TRUE(PhaseClipPaste(scene, Path().c_str(), at));
    ASSERT_EQ(PhaseNodeCount(scene), before + 2);
    EXPECT_EQ(Make(before + 1)->GetParamInt(0), 7);
    EXPECT_EQ(GetPhaseInputId(scene, before + 1, 0), GetPhaseId(scene, before));
}

TEST_F(ClipboardTest, FilesThatAreNotClipboardsChangeNothing) {
    const double at[2] = {0.0, 0.0};
    const int before = PhaseNodeCount(scene);
    EXPECT_FALSE(PhaseClipPaste(scene, (dir / "missing.xml").string().c_str(), at));
    // The first text is well formed and holds a usable phase, so only its root element can rule it
    // out. The second has the right root but breaks off inside a tag, and the third has no markup.
    for (const char* text : {"<Other><Phase kind=\"38\"/></Other>", "<PhaseClipboard><Phase", "not xml"}) {
        Write(text);
        EXPECT_FALSE(PhaseClipPaste(scene, Path().c_str(), at)) << text;
    }
    EXPECT_EQ(PhaseNodeCount(scene), before);
    // The selection of the originals survives, so a refused file must be turned down before the
    // paste deselects anything.
    EXPECT_EQ(SelectedPhaseCount(scene), 2);
}

// Indices from the file address nothing they should not; what is refused is skipped alone.
TEST_F(ClipboardTest, HostileIndicesAreSkipped) {
    // Good entries stand after bad ones, as with pno 0 behind three refused parameters, to show
    // that reading goes on past a refusal. The two unknown kinds still use up places 2 and 3, so
    // source 2 names a phase that was never made.
    Write(
        "<PhaseClipboard>\n"
        "  <Phase kind=\"38\"><Param pno=\"-1\" type=\"3\" ival=\"5\"/><Param pno=\"100000\" type=\"3\" "
        "ival=\"5\"/>"
        "<Param pno=\"1\" type=\"3\" ival=\"9\"/><Param pno=\"0\" type=\"3\" ival=\"4\"/></Phase>\n"
        "  <Phase kind=\"5\"><Param pno=\"0\" type=\"2\"><Key kno=\"0\" frame=\"1\" value=\"2\"/>"
        "<Key kno=\"2147483647\" frame=\"3\" value=\"4\"/><Key kno=\"-5\" frame=\"3\" value=\"4\"/></Param></Phase>\n"
        "  <Phase kind=\"999\"/>\n"
        "  <Phase kind=\"-3\"/>\n"
        "  <Connections>\n"
        "    <Connect iphase=\"0\" input=\"2147483647\" source=\"1\"/>\n"
        "    <Connect iphase=\"0\" input=\"0\" source=\"1\"/>\n"
        "    <Connect iphase=\"1\" input=\"0\" source=\"0\"/>\n"
        "    <Connect iphase=\"1\" input=\"1\" source=\"2\"/>\n"
        "    <Connect iphase=\"-1\" input=\"0\" source=\"0\"/>\n"
        "    <Connect iphase=\"7\" input=\"0\" source=\"0\"/>\n"
        "  </Connections>\n"
        "</PhaseClipboard>\n");
    const int before = PhaseNodeCount(scene);
    const double at[2] = {0.0, 0.0};
    ASSERT_TRUE(PhaseClipPaste(scene, Path().c_str(), at));
    ASSERT_EQ(PhaseNodeCount(scene), before + 2) << "unknown kinds make no node";
    const int a = before, b = before + 1;
    auto pa = Make(a);
    EXPECT_EQ(pa->GetParamInt(0), 4);
    EXPECT_EQ(pa->GetParamDouble(1), 10.0) << "an int for the real height is refused; the default stays";
    // Parameter number 100000 must not have enlarged the list.
    EXPECT_EQ(pa->ParamCount(), 2);
    EXPECT_EQ(scene.Count(tables::kPhases, b, phaseattr::kParam0), 1) << "only the key in order";
    // Likewise input 2147483647 must not have grown the inputs; only input 0 is there.
    EXPECT_EQ(GetPhaseInputCount(scene, a), 1);
    EXPECT_EQ(GetPhaseInputId(scene, a, 0), GetPhaseId(scene, b));
    EXPECT_EQ(GetPhaseInputId(scene, b, 0), 0) << "the connection closing the loop is left out";
    EXPECT_EQ(GetPhaseInputId(scene, b, 1), 0) << "from an unknown kind: unconnected";
    EXPECT_FALSE(HasPhaseCycle(scene));
    EXPECT_GE(log.size(), 5u);
}

// A loop closed only through connections made earlier in the same paste is seen too.
TEST_F(ClipboardTest, ALoopThroughEarlierConnectionsIsLeftOut) {
    Write(
        "<PhaseClipboard>\n"
        "  <Phase kind=\"38\"/><Phase kind=\"38\"/><Phase kind=\"38\"/>\n"
        "  <Connections>\n"
        "    <Connect iphase=\"0\" input=\"0\" source=\"1\"/>\n"
        "    <Connect iphase=\"1\" input=\"0\" source=\"2\"/>\n"
        "    <Connect iphase=\"2\" input=\"0\" source=\"0\"/>\n"
        "  </Connections>\n"
        "</PhaseClipboard>\n");
    const int a = PhaseNodeCount(scene);
    const double at[2] = {0.0, 0.0};
    ASSERT_TRUE(PhaseClipPaste(scene, Path().c_str(), at));
    EXPECT_EQ(GetPhaseInputId(scene, a, 0), GetPhaseId(scene, a + 1));
    EXPECT_EQ(GetPhaseInputId(scene, a + 1, 0), GetPhaseId(scene, a + 2));
    // With 0 fed by 1 and 1 fed by 2, feeding 2 from 0 would close the ring, so only this last
    // link is dropped.
    EXPECT_EQ(GetPhaseInputId(scene, a + 2, 0), 0);
    EXPECT_FALSE(HasPhaseCycle(scene));
}

// Each connection is checked against the graph as the paste has made it so far: a chain goes in
// whole, only the link that would close it is left out, and an input given again takes the
// later source even where the earlier one was refused. Sources are phase places, -1 none.
TEST_F(ClipboardTest, ConnectionsAreCheckedInFileOrder) {
    struct Case {
        const char* name;
        int phases;
        std::vector<std::array<int, 3>> links;  // iphase, input, source
        std::vector<std::vector<int>> inputs;   // each pasted phase's sources after the paste
        int refused;
    };
    // In the second case 1 from 0 is refused while 0 still reads 1; once 0 reads 2, the same link
    // is accepted. The diamond reaches phase 3 by two paths without a loop. In the last case the
    // refused link still leaves input 1 in place, unconnected, so two entries are expected.
    std::vector<Case> cases = {
        {"self", 1, {{0, 0, 0}}, {{-1}}, 1},
        {"two-way then replaced", 3, {{0, 0, 1}, {1, 0, 0}, {0, 0, 2}, {1, 0, 0}}, {{2}, {0}, {-1}}, 1},
        {"diamond", 4, {{0, 0, 1}, {0, 1, 2}, {1, 0, 3}, {2, 0, 3}}, {{1, 2}, {3}, {3}, {-1}}, 0},
        {"second input closes", 2, {{0, 0, 1}, {1, 1, 0}}, {{1}, {-1, -1}}, 1},
    };
    Case chain{"long chain, closed at the end", 40, {}, {}, 1};
    // Phase k + 1 reads phase k, which makes 39 links for 40 phases; the link added after the loop
    // feeds phase 0 from phase 39 and closes the ring.
    for (int k = 0; k + 1 < chain.phases; ++k) chain.links.push_back({k + 1, 0, k});
    chain.links.push_back({0, 0, chain.phases - 1});
    chain.inputs.push_back({-1});
    for (int k = 1; k < chain.phases; ++k) chain.inputs.push_back({k - 1});
    // The expected inputs are shared, because a refused closing link must leave the same graph as
    // one never given.
    Case open = chain;
    open.name = "long chain";
    open.links.pop_back();
    open.refused = 0;
    cases.push_back(open);
    cases.push_back(chain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "<PhaseClipboard>\n";
        for (int k = 0; k < c.phases; ++k) text += "  <Phase kind=\"38\"/>\n";
        text += "  <Connections>\n";
        for (const auto& l : c.links)
            text += "    <Connect iphase=\"" + std::to_string(l[0]) + "\" input=\"" + std::to_string(l[1]) +
                    "\" source=\"" + std::to_string(l[2]) + "\"/>\n";
        text += "  </Connections>\n</PhaseClipboard>\n";
        Write(text);
        // The cases share one scene and its nodes pile up, so the log is emptied and the base row
        // taken anew for each.
        log.clear();
        const int base = PhaseNodeCount(scene);
        const double at[2] = {0.0, 0.0};
        ASSERT_TRUE(PhaseClipPaste(scene, Path().c_str(), at));
        ASSERT_EQ(PhaseNodeCount(scene), base + c.phases);
        for (int k = 0; k < c.phases; ++k) {
            const std::vector<int>& want = c.inputs[size_t(k)];
            ASSERT_EQ(GetPhaseInputCount(scene, base + k), int(want.size())) << "phase " << k;
            for (size_t j = 0; j < want.size(); ++j)
                EXPECT_EQ(GetPhaseInputId(scene, base + k, int(j)), want[j] < 0 ? 0 : GetPhaseId(scene, base + want[j]))
                    << "phase " << k << " input " << j;
        }
        int refused = 0;
        // Only the loop refusals are counted, so other log lines cannot upset the number.
        for (const std::string& line : log) refused += line.find("close a loop") != std::string::npos;
        EXPECT_EQ(refused, c.refused);
        EXPECT_FALSE(HasPhaseCycle(scene));
    }
}

}  // namespace
