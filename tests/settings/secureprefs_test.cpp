/*
 * Tests the signature that guards a run of permission preferences: how it is built, what stops it
 * matching, and what reads and writes do then. The signature covers the permission values as text
 * plus a fixed text that starts with the machine id, mixed with a salt that can be decoded back
 * out of the signature. A test that changes permissions first calls Reset, because SetSecureInt
 * only writes over a seal that already verifies. It then changes or tampers with values and
 * compares Verify, the guarded reads and the unchecked reads.
 */
#include "settings/secureprefs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scene/quai.h"
#include "settings/config.h"
#include "settings/prefs.h"
#include "settings/presetstore.h"
#include "tests/support/prefsfixture.h"

namespace {

constexpr int64_t kMachine = 1234567890123;

// Gives the bytes 00, 11, 22 up to ff (15 * 17 = 255 still fits a byte), so salt bytes are easy to
// spot in the expected hex.
SecureSalt CountingSalt() {
    SecureSalt salt{};
    for (int i = 0; i < 16; ++i) salt[size_t(i)] = uint8_t(i * 17);
    return salt;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Interleaving, signing and salt decoding; the golden signatures were computed outside the
// program from the construction itself (MD5 and base64 of the interleaved bytes).
TEST(SecureSeal, SigningPrimitives) {
    const SecureSalt salt = CountingSalt();
    // Data and salt bytes alternate, data first, until one side runs out; the rest of the longer
    // side follows. "abc" gives 61 00 62 11 63 22 and then the salt from 33 on, while 19
    // characters use up the salt and end in 58 59 5a.
    const struct {
        const char* data;
        const char* hex;
    } interleaved[] = {
        {"", "00112233445566778899aabbccddeeff"},
        {"abc", "61006211632233445566778899aabbccddeeff"},
        {"0123456789abcdefXYZ", "300031113222333334443555366637773888399961aa62bb63cc64dd65ee66ff58595a"},
    };
    for (const auto& c : interleaved) {
        const std::string d = c.data;
        EXPECT_EQ(Hex(Interleave(reinterpret_cast<const uint8_t*>(d.data()), d.size(), salt)), c.hex) << d;
    }

    // The second row covers a negative machine id and a slot value outside its list, written as
    // <7>.
    const struct {
        const char* slots;
        const char* fixed;
        const char* signature;
    } signs[] = {
        {"RCnotw-nts-npw-nps-nxw-nsy0ht-n", "1234567890123:SP01:47", "YwBCEW0i0DNhRKVV4mZld72Ib5lNqoy7C8yE3V/ue/8="},
        {"RCoktw-nts-npw-yps-nxw-n<7>ht-n", "-42:SP01:47", "2wC3EaAieTOjRB1VW2bddxuIKpnvqqS7Lsya3Rfubv8="},
    };
    for (const auto& c : signs) {
        StrBuf out;
        SignText(out, c.slots, c.fixed, salt);
        EXPECT_STREQ(out.CStr(), c.signature);
        // The salt takes every second byte of the decoded signature: "YwBCEW0i" decodes to 63 00
        // 42 11 6d 22, which holds the salt bytes 00, 11 and 22.
        SecureSalt back;
        ASSERT_EQ(DecodeSalt(c.signature, back), 1);
        EXPECT_EQ(back, salt);
    }

    // Anything but 32 decoded bytes gives no salt.
    const char* const bad[] = {
        "",
        "YwBCEW0i0DNhRKVV4mZld72Ib5lNqoy7C8yE3V/ue/8",       // 43 characters
        "YwBCEW0i0DNhRKVV4mZld72I=b5lNqoy7C8yE3V/ue/8",      // "=" in the middle
        "YwBCEW0i0DNhRKVV4mZld72Ib5lNqoy7C8yE3V/ue/8=AAAA",  // 35 bytes
        "YwBCEW0i0DNhRKVV4mZld72Ib5lN",                      // 21 bytes
        "YwBCEW0i0DNhRKVV4mZld72Ib5lNqoy7C8yE3V/ue/8*",
    };
    for (const char* text : bad) {
        // Starts from a non-zero salt, so the zero check below proves that a failed decode clears
        // its output rather than leaving it alone.
        SecureSalt out = salt;
        EXPECT_EQ(DecodeSalt(text, out), 0) << text;
        EXPECT_EQ(out, SecureSalt{}) << text;
    }
    SecureSalt out = salt;
    EXPECT_EQ(DecodeSalt(nullptr, out), 0);
    // Two draws must differ, or sealing the same values twice would give the same signature.
    EXPECT_NE(DrawSalt(), DrawSalt());
}

// The preferences over an empty user source, with a fixed machine id.
struct SecurePrefsTest : prefsfixture::UserPrefsTest {
    void SetUp() override {
        UserPrefsTest::SetUp();
        SetMachineIdForTesting(&kMachine);
    }
    // Undoes the global state a test may have set: machine id, current scene and configured
    // constants would otherwise reach the next test. The base fixture is torn down last.
    void TearDown() override {
        SetMachineIdForTesting(nullptr);
        SetCurrentScene(nullptr);
        ConfigRemoveSection(FourCCFromText(kSecureConfigSection));
        UserPrefsTest::TearDown();
    }

    // The permission reset: zeros and an empty signature, then a fresh seal.
    void Reset() {
        // Uses the unchecked setter because SetSecureInt refuses to write while the seal is
        // broken, which is the state a reset has to repair. The zeros go in before StoreSigned so
        // that the new signature matches them.
        Prefs::BeginChange();
        for (int id = kFirstSecurePref; id <= kLastSecurePermission; ++id) prefs->SetIntUnchecked(0, id);
        prefs->SetString("", kSecureSignaturePref);
        SecurePrefs(*prefs).StoreSigned();
        prefs->EndChange("Reset Preferences");
    }
    void SetSecure(int value, int id) {
        Prefs::BeginChange();
        prefs->SetSecureInt(value, id);
        prefs->EndChange("Secure");
    }
    std::string Signature() {
        StrBuf text;
        prefs->GetString(text, kSecureSignaturePref);
        return text.CStr();
    }
    // Replaces only the signature text and does not sign again, so the permissions keep their
    // stored values.
    void SetSignature(const std::string& text) {
        Prefs::BeginChange();
        prefs->SetString(text.c_str(), kSecureSignaturePref);
        prefs->EndChange("Edit");
    }
    // Reads through the guarded GetInt, so a broken seal shows as zeros whatever is stored. Index
    // 0 is preference 522 and index 7 is 529.
    std::vector<int> Permissions() {
        std::vector<int> out;
        for (int id = kFirstSecurePref; id <= kLastSecurePermission; ++id) out.push_back(prefs->GetInt(id));
        return out;
    }
};

// The parentheses matter: this is eight zeros, whereas braces would make a list of the two numbers
// 8 and 0.
const std::vector<int> kAllZero(8, 0);

TEST_F(SecurePrefsTest, SlotAndFixedTexts) {
    SecurePrefs seal(*prefs);
    StrBuf text;
    seal.SlotText(text);
    EXPECT_STREQ(text.CStr(), "RCnotw-nts-npw-nps-nxw-nsy0ht-n");
    // Each value picks a word from its slot's list: 2 in slot 0 turns "no" into "ok", and 1 in
    // slot 1 turns "tw-n" into "tw-y". Values outside the list, here 7 and -1, are written as
    // numbers in angle brackets in place of the word.
    const int32_t values[8] = {2, 1, 0, 1, 0, 1, 7, -1};
    for (int i = 0; i < 8; ++i) seal.slots[i] = values[i];
    seal.SlotText(text);
    EXPECT_STREQ(text.CStr(), "RCoktw-yts-npw-yps-nxw-y<7><-1>");
    seal.FixedText(text);
    EXPECT_STREQ(text.CStr(), "1234567890123:SP01:47");
    seal.ZeroSlots();
    seal.SlotText(text);
    EXPECT_STREQ(text.CStr(), "RCnotw-nts-npw-nps-nxw-nsy0ht-n");
}

TEST_F(SecurePrefsTest, ResetSealsZerosAndSetSecureIntKeepsTheSeal) {
    EXPECT_EQ(SecurePrefs(*prefs).Verify(), 0);  // nothing signed yet
    Reset();
    EXPECT_EQ(SecurePrefs(*prefs).Verify(), 1);
    EXPECT_EQ(Permissions(), kAllZero);
    const std::string first = Signature();
    // 32 bytes, digest and salt together, take 44 base64 characters including one "=" of padding.
    EXPECT_EQ(first.size(), 44u);

    SetSecure(1, 525);
    EXPECT_EQ(Permissions(), (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 0}));
    const std::string second = Signature();
    EXPECT_EQ(second.size(), 44u);
    EXPECT_NE(second, first);
    SetSecure(1, 525);  // the same values get a new salt
    EXPECT_NE(Signature(), second);
    EXPECT_EQ(prefs->GetInt(525), 1);

    SetSecure(2, 528);
    SetSecure(7, 522);  // outside its list: still signs and verifies
    EXPECT_EQ(Permissions(), (std::vector<int>{7, 0, 0, 1, 0, 0, 2, 0}));
    EXPECT_EQ(SecurePrefs(*prefs).Verify(), 1);

    // Another source's seal is its own: the scene source was never reset.
    Prefs scene(3);
    EXPECT_EQ(scene.GetInt(525), 0);
}

// Any route but SetSecureInt breaks the seal: every permission then reads 0, SetSecureInt
// changes nothing, and only a reset brings the permissions back.
TEST_F(SecurePrefsTest, TamperingReadsZero) {
    const int64_t otherMachine = kMachine + 1;
    const struct {
        const char* what;
        std::function<void(SecurePrefsTest&, const std::string& sig)> apply;
    } cases[] = {
        {"one changed character",
         [](SecurePrefsTest& t, const std::string& sig) {
             std::string s = sig;
             // Picks a letter that differs from the one present, so the text always changes. It
             // stays well-formed base64 of 32 bytes, so the mismatch has to be found by comparing,
             // not by a failed decode.
             s[10] = s[10] == 'A' ? 'B' : 'A';
             t.SetSignature(s);
         }},
        {"43 characters", [](SecurePrefsTest& t, const std::string& sig) { t.SetSignature(sig.substr(0, 43)); }},
        {"= in the middle",
         [](SecurePrefsTest& t, const std::string& sig) {
             std::string s = sig;
             s[20] = '=';
             t.SetSignature(s);
         }},
        {"empty signature", [](SecurePrefsTest& t, const std::string&) { t.SetSignature(""); }},
        {"signature as a number",
         [](SecurePrefsTest& t, const std::string&) {
             Prefs::BeginChange();
             t.prefs->SetDouble(1.0, kSecureSignaturePref);
             t.prefs->EndChange("Edit");
         }},
        {"SetDouble on a permission",
         [](SecurePrefsTest& t, const std::string&) {
             Prefs::BeginChange();
             t.prefs->SetDouble(1.0, 522);
             t.prefs->EndChange("Edit");
         }},
        {"value edited in the tree",
         [](SecurePrefsTest& t, const std::string&) {
             // Edits the stored node directly, going around the preference setters; undo recording
             // is off only for this one write.
             WFPreset* g = t.prefs->GroupNode(524);
             t.store->SuppressUndo();
             g->SetValue(WFPValue::MakeDouble("Can AIs start Tessorn scripts?", 1.0));
             t.store->ResumeUndo();
         }},
        {"another machine", [&](SecurePrefsTest&, const std::string&) { SetMachineIdForTesting(&otherMachine); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Pins the machine id again for each case, since a case may have replaced it.
        SetMachineIdForTesting(&kMachine);
        Reset();
        SetSecure(1, 525);
        SetSecure(2, 522);
        // Non-zero values must be in place first, or the all-zero check after tampering would
        // prove nothing.
        ASSERT_EQ(Permissions(), (std::vector<int>{2, 0, 0, 1, 0, 0, 0, 0}));
        c.apply(*this, Signature());
        EXPECT_EQ(SecurePrefs(*prefs).Verify(), 0);
        EXPECT_EQ(Permissions(), kAllZero);
        const std::string before = Signature();
        SetSecure(1, 523);
        // GetInt would return 0 under a broken seal even if the write had gone through; only the
        // unchecked read shows that nothing was stored. The unchanged signature shows that nothing
        // was signed again.
        EXPECT_EQ(prefs->GetIntUnchecked(523), 0);
        EXPECT_EQ(Signature(), before);
        Reset();
        // In the machine case this reset runs under the other id, so a new seal binds to whichever
        // machine id is current.
        EXPECT_EQ(SecurePrefs(*prefs).Verify(), 1);
        EXPECT_EQ(Permissions(), kAllZero);
    }
}

TEST_F(SecurePrefsTest, AssistantCannotChangeAPermission) {
    Reset();
    const std::string sealed = Signature();
    QuaI scene;
    // With this flag set on the current scene, SetSecureInt stores nothing, leaves the signature
    // alone and logs an error. Once it is cleared, the same call succeeds on the same seal.
    scene.assistantActing = 1;
    SetCurrentScene(&scene);
    SetSecure(1, 526);
    EXPECT_EQ(prefs->GetIntUnchecked(526), 0);
    EXPECT_EQ(Signature(), sealed);
    const std::string log = Log();
    EXPECT_NE(log.find("[ERROR] AI attempting to change a secure preference, blocked.\n"), std::string::npos) << log;
    scene.assistantActing = 0;
    SetSecure(1, 526);
    EXPECT_EQ(prefs->GetInt(526), 1);
    // The scene is a local object, so it must stop being the current one before it goes out of
    // scope.
    SetCurrentScene(nullptr);
}

// The seal's constants are configuration settings: well-formed ones replace the built-in
// values (so seals made before no longer verify), malformed ones are ignored.
TEST_F(SecurePrefsTest, ConstantsComeFromTheConfiguration) {
    const uint32_t section = FourCCFromText(kSecureConfigSection);
    // Rejected here are a wrong number of options, options of one or six characters, empty or
    // repeated ones, one that begins another, and ones starting with "<", which also opens an
    // out-of-list number. A version of three or five characters fails, as do the numbers 9, 100
    // and 47.5.
    const struct {
        const char* key;
        const char* text;  // null: a number
        double number;
        bool takes;
    } cases[] = {
        {"tok0", "AA|BB|CC", 0, true},   {"tok3", "no|ys", 0, true},   {"vers", "SP02", 0, true},
        {"fnum", nullptr, 48, true},     {"tok0", "AA|BB", 0, false},  {"tok0", "AA|BB|CC|DD", 0, false},
        {"tok1", "abcdef|xy", 0, false}, {"tok1", "x|yy", 0, false},   {"tok2", "ab|", 0, false},
        {"tok2", "xy|xy", 0, false},     {"tok2", "ab|abc", 0, false}, {"tok2", "<a|<b", 0, false},
        {"vers", "SP2", 0, false},       {"vers", "SP002", 0, false},  {"fnum", nullptr, 100, false},
        {"fnum", nullptr, 47.5, false},  {"fnum", nullptr, 9, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << (c.text ? c.text : "") << " " << c.number);
        // The seal is first made with the built-in constants and the setting is changed only
        // afterwards, so Verify shows whether the setting took effect.
        ConfigRemoveSection(section);
        Reset();
        SetSecure(1, 527);
        if (c.text)
            ConfigSetString(section, FourCCFromText(c.key), c.text);
        else
            ConfigSetDouble(section, FourCCFromText(c.key), c.number);
        EXPECT_EQ(SecurePrefs(*prefs).Verify(), c.takes ? 0 : 1);
        EXPECT_EQ(prefs->GetInt(527), c.takes ? 0 : 1);
        // A seal made under the configured constants verifies under them.
        Reset();
        SetSecure(1, 527);
        EXPECT_EQ(prefs->GetInt(527), 1);
    }
    ConfigRemoveSection(section);
    ConfigSetString(section, FourCCFromText("tok6"), "s0|s1|s2");
    SecurePrefs seal(*prefs);
    // The loop leaves 527 stored as 1; zeroing the slots keeps that out of the expected text,
    // where only slot 6 differs and shows its third word, "s2".
    seal.ZeroSlots();
    seal.slots[6] = 2;
    StrBuf text;
    seal.SlotText(text);
    EXPECT_STREQ(text.CStr(), "RCnotw-nts-npw-nps-nxw-ns2ht-n");
}

}  // namespace
