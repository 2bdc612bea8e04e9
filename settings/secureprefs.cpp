/*
 * Protects a group of integer preferences with a salted signature, so that a value changed without
 * a new seal is noticed. The slot values become token text, which is joined with a text of machine
 * id, version and number, mixed with a salt, hashed and stored as Base64 in a string preference.
 * The salt travels inside the signature, so Verify can recompute the seal and compare.
 * SetSecureInt ties this together and depends on its order: load, verify, write, reload, sign. A
 * seal made under one machine id does not verify under another.
 */
#include "settings/secureprefs.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/fileutil.h"
#include "base/hash64.h"
#include "base/md5.h"
#include "settings/config.h"
#include "settings/log.h"
#include "settings/prefs.h"
#include "settings/scenelink.h"

namespace {

// The built-in integrity constants. Never change them: seals made with them would stop
// verifying.
const char* const kDefaultTokens[SecurePrefs::kSlots] = {
    "RCno|RClo|RCok", "tw-n|tw-y", "ts-n|ts-y", "pw-n|pw-y", "ps-n|ps-y", "xw-n|xw-y", "sy0|sy1|sy2", "ht-n|ht-y",
};
// Must agree with the built-in lists above. The valid values of a slot run from 0 to its count
// minus 1, each value being the index of its token.
const int kTokenCount[SecurePrefs::kSlots] = {3, 2, 2, 2, 2, 2, 3, 2};
constexpr const char* kDefaultVersionText = "SP01";
constexpr int kDefaultFixedNumber = 47;

constexpr uint32_t kSection = FourCCFromText(kSecureConfigSection);

std::optional<int64_t> gMachineIdOverride;

// The tokens of slot i: the configured list when it has the right number of distinct tokens
// of one length (two to five characters, no "<"), else the built-in one. Distinct tokens of
// one length keep the slot text unambiguous, so no two sets of values share a seal.
std::vector<std::string> SlotTokens(int i) {
    // Empty pieces are kept, so "a||b" gives three pieces and a stray bar fails the checks below
    // instead of vanishing.
    auto split = [](std::string_view text) {
        std::vector<std::string> tokens;
        size_t start = 0;
        for (;;) {
            const size_t bar = text.find('|', start);
            tokens.emplace_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
            if (bar == std::string_view::npos) break;
            start = bar + 1;
        }
        return tokens;
    };
    // The slot number is written as a single digit, so this key works for slots 0 to 9.
    const char key[5] = {'t', 'o', 'k', char('0' + i), 0};
    if (const char* configured = ConfigGetString(kSection, FourCCFromText(key))) {
        std::vector<std::string> tokens = split(configured);
        bool good = int(tokens.size()) == kTokenCount[i];
        for (size_t k = 0; good && k < tokens.size(); ++k) {
            const std::string& t = tokens[k];
            // The ban on "<" keeps tokens apart from the "<n>" form that SlotText writes for
            // values without a token.
            good = t.size() >= 2 && t.size() <= 5 && t.size() == tokens[0].size() && t.find('<') == std::string::npos;
            for (size_t j = 0; good && j < k; ++j) good = tokens[j] != t;
        }
        if (good) return tokens;
    }
    return split(kDefaultTokens[i]);
}

const char* VersionText() {
    const char* configured = ConfigGetString(kSection, FourCCFromText("vers"));
    return configured && std::strlen(configured) == 4 ? configured : kDefaultVersionText;
}

int FixedNumber() {
    if (ConfigHas(kSection, FourCCFromText("fnum"))) {
        const double n = ConfigGetDouble(kSection, FourCCFromText("fnum"));
        // The range test comes first, which turns away NaN and keeps the cast to int defined. The
        // last test turns away fractions: 47.5 falls back to the default.
        if (n >= 10 && n <= 99 && n == double(int(n))) return int(n);
    }
    return kDefaultFixedNumber;
}

// The first file with a non-blank id wins, and the host id is the last resort. Trailing line ends
// and spaces are cut before hashing, so the same id gives the same number with or without a final
// newline.
int64_t ReadMachineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::optional<std::string> text = ReadWholeFile(path);
        if (!text) continue;
        std::string id = *text;
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
        if (id.empty()) continue;
        Hash64 hash;
        hash.Update(id.data(), id.size());
        return int64_t(hash.Digest());
    }
    return int64_t(gethostid());
}

}  // namespace

// ---- Primitives

std::vector<uint8_t> Interleave(const uint8_t* data, size_t length, const SecureSalt& salt) {
    // Alternates data and salt over the first 16 bytes, then appends what is left of either. Three
    // data bytes give d0 s0 d1 s1 d2 s2 and then s3 to s15, 19 bytes in all; 20 data bytes give
    // 36. A 16-byte digest gives exactly 32 bytes with the salt at the odd positions, the layout
    // DecodeSalt reads.
    std::vector<uint8_t> out;
    out.reserve(length > 16 ? length + 16 : 32);
    const size_t both = length < 16 ? length : 16;
    for (size_t i = 0; i < both; ++i) {
        out.push_back(data[i]);
        out.push_back(salt[i]);
    }
    for (size_t i = 16; i < length; ++i) out.push_back(data[i]);
    for (size_t i = length; i < 16; ++i) out.push_back(salt[i]);
    return out;
}

// The salt is used twice: mixed into the message before hashing, then woven into the digest so
// that it can be recovered. Changing either step invalidates the stored seals.
void SignText(StrBuf& out, const char* first, const char* second, const SecureSalt& salt) {
    std::string joined = first ? first : "";
    joined += second ? second : "";
    const std::vector<uint8_t> message =
        Interleave(reinterpret_cast<const uint8_t*>(joined.data()), joined.size(), salt);
    const Md5Digest digest = Md5Of(message.data(), message.size());
    Base64Encode(Interleave(digest.data(), digest.size(), salt), out);
}

int32_t DecodeSalt(const char* signature, SecureSalt& salt) {
    salt.fill(0);
    std::vector<uint8_t> bytes;
    // A signature of another length cannot hold a whole digest and salt, so it answers 0 and
    // leaves the salt all zeros.
    if (!Base64Decode(signature, bytes) || bytes.size() != 32) return 0;
    for (size_t i = 0; i < 16; ++i) salt[i] = bytes[2 * i + 1];
    return 1;
}

SecureSalt DrawSalt() {
    SecureSalt salt{};
    std::random_device fallback;
    for (int k = 0; k < 4; ++k) {
        uint32_t draw = 0;
        // A failed or short read falls back to the random device for this draw alone.
        if (getrandom(&draw, sizeof draw, 0) != ssize_t(sizeof draw)) draw = fallback();
        for (int b = 0; b < 4; ++b) salt[size_t(4 * k + b)] = uint8_t(draw >> (8 * b));
    }
    return salt;
}

// The id is read once and kept for the life of the process. The override is looked at first, so a
// test can set or drop it even after the real id was read.
int64_t MachineId() {
    if (gMachineIdOverride) return *gMachineIdOverride;
    static const int64_t id = ReadMachineId();
    return id;
}

void SetMachineIdForTesting(const int64_t* id) {
    if (id)
        gMachineIdOverride = *id;
    else
        gMachineIdOverride.reset();
}

// ---- The record

SecurePrefs::SecurePrefs() : prefs(&GetPrefs()) {}

SecurePrefs::SecurePrefs(Prefs& p) { Load(p); }

// Keeps a pointer to p, which StoreSigned writes back to, so p must outlive the record or be
// replaced by another Load.
void SecurePrefs::Load(Prefs& p) {
    prefs = &p;
    for (int i = 0; i < kSlots; ++i) slots[i] = p.GetIntUnchecked(kFirstSecurePref + i);
    p.GetString(signature, kSecureSignaturePref);
}

void SecurePrefs::ZeroSlots() {
    for (int32_t& s : slots) s = 0;
}

void SecurePrefs::SlotText(StrBuf& out) const {
    out.Clear();
    for (int i = 0; i < kSlots; ++i) {
        const std::vector<std::string> tokens = SlotTokens(i);
        // A value without a token is written as its number, so the seal still covers it: with the
        // built-in lists, slot 0 gives "RCno" for 0 and "<7>" for 7.
        if (slots[i] >= 0 && size_t(slots[i]) < tokens.size())
            out.AppendC(tokens[size_t(slots[i])].c_str());
        else
            out.AppendFormat("<%d>", slots[i]);
    }
}

void SecurePrefs::FixedText(StrBuf& out) const {
    out.Format("%lld:%s:%d", static_cast<long long>(MachineId()), VersionText(), FixedNumber());
}

int32_t SecurePrefs::Verify() const {
    StrBuf slotText, fixedText, expected;
    SlotText(slotText);
    FixedText(fixedText);
    SecureSalt salt;
    if (!DecodeSalt(signature.CStr(), salt)) return 0;
    SignText(expected, slotText.CStr(), fixedText.CStr(), salt);
    // The encoded texts are compared, so a signature must match character for character and not
    // just decode to the same bytes.
    return std::strcmp(expected.CStr(), signature.CStr()) == 0 ? 1 : 0;
}

// Signs with a fresh salt, so sealing the same values again normally gives a different signature.
// All slots are written along with it, because one seal covers them together.
void SecurePrefs::StoreSigned() {
    if (!prefs) return;
    StrBuf slotText, fixedText;
    SlotText(slotText);
    FixedText(fixedText);
    SignText(signature, slotText.CStr(), fixedText.CStr(), DrawSalt());
    for (int i = 0; i < kSlots; ++i) prefs->SetIntUnchecked(slots[i], kFirstSecurePref + i);
    prefs->SetString(signature.CStr(), kSecureSignaturePref);
}

// ---- The one sealed setter

void Prefs::SetSecureInt(int value, int id) {
    if (id < kFirstSecurePref || id > kLastSecurePermission) return;
    SecurePrefs seal(*this);
    const SceneLink* scene = GetSceneLink();
    if (scene && scene->assistantActing()) {
        if (Loggia* log = GetLoggiaUnchecked()) log->Error("AI attempting to change a secure preference, blocked.");
        return;
    }
    // Checked against the old values before anything is written. Signing without this check would
    // give a valid seal to values that were changed elsewhere.
    if (!seal.Verify()) return;
    SetIntUnchecked(value, id);
    // Loaded again so that the new signature covers the value just written; the record still holds
    // the old one.
    seal.Load(*this);
    seal.StoreSigned();
}
