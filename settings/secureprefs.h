#pragma once
// The seal of the Secure preference group: the eight permissions (ids 522-529) are bound to
// this machine by a salted MD5 digest kept as the base64 signature text (id 530). Any
// permission changed by another route breaks the seal, and every permission then reads 0.
// This is tamper evidence only: anyone who can read the program and the machine id can
// compute a valid seal.

#include <array>
#include <cstdint>
#include <vector>

#include "base/strbuf.h"

class Prefs;

using SecureSalt = std::array<uint8_t, 16>;

// The working record of one seal: the slots and signature of one preference store.
class SecurePrefs {
public:
    static constexpr int kSlots = 8;

    // Over the process-wide preferences, with zeroed slots and nothing loaded.
    SecurePrefs();
    // Loads the slots and the signature from prefs.
    explicit SecurePrefs(Prefs& prefs);

    // Reads the eight permissions (unchecked) and the signature.
    void Load(Prefs& prefs);
    // 1 when the signature matches the slots on this machine, else 0.
    int32_t Verify() const;
    // Signs the slots with a fresh salt, then writes the slots and the signature.
    void StoreSigned();
    // The concatenated token of each slot's value ("<%d>" for a value outside its list).
    void SlotText(StrBuf& out) const;
    // "<machine id>:<version text>:<number>".
    void FixedText(StrBuf& out) const;
    void ZeroSlots();

    Prefs* prefs = nullptr;
    StrBuf signature;
    int32_t slots[kSlots] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// data[0], salt[0], data[1], salt[1] ... for the first min(length, 16) bytes, then the rest
// of the data, or the rest of the salt when the data is shorter than 16 bytes.
std::vector<uint8_t> Interleave(const uint8_t* data, size_t length, const SecureSalt& salt);
// Base64 of Interleave(MD5(Interleave(first + second, salt)), salt): 44 characters.
void SignText(StrBuf& out, const char* first, const char* second, const SecureSalt& salt);
// 1 when the signature decodes to exactly 32 bytes, the salt being the odd ones; else 0 with
// a zero salt.
int32_t DecodeSalt(const char* signature, SecureSalt& salt);
// 16 bytes from the system's random source: four 32-bit draws in draw order, little-endian.
SecureSalt DrawSalt();

// A stable identifier of this machine (a hash of the system's machine id).
int64_t MachineId();
// Replaces the machine id (null restores the real one); for tests.
void SetMachineIdForTesting(const int64_t* id);

// The seal's integrity constants live in the configuration store (section "secp"): keys
// "tok0".."tok7" the token lists of the slots ("|" between distinct tokens of one length, two
// to five characters, no "<"; three tokens for slots 0 and 6, two for the others), "vers"
// the four-character version text, "fnum" the two-digit number. Absent or malformed entries
// take the built-in values, which must never change, or existing seals stop verifying.
inline constexpr const char* kSecureConfigSection = "secp";
