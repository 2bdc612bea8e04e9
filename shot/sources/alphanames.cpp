/*
 * Finds the separate alpha file that belongs to each frame and copies such a file into a frame's
 * mask. The AlphaSeq constructor turns the image name, and an alpha name or the suffix preference,
 * into a model name with a place for the number, and sets kind only after Scan has found matching
 * files. AlphaFileName then puts a frame's number into that model and falls back on the highest
 * number Scan saw. LoadSeparateAlpha does not use that state; it opens its file through the
 * installed opener.
 */
#include "shot/sources/alphanames.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/fileutil.h"
#include "image/imgbuffer.h"
#include "platform/filemapping.h"
#include "settings/prefs.h"

namespace {

constexpr int kAlphaSuffixPref = 234;

std::atomic<ImageFileOpener> imageFileOpener{nullptr};

bool IsDigitChar(int c) { return c >= '0' && c <= '9'; }

StrBuf Text(const char* s) { return StrBuf(s ? s : "", s ? int(std::strlen(s)) : 0); }

StrBuf Sub(const StrBuf& s, int start, int count) {
    StrBuf out;
    out.AssignSub(s, start, count);
    return out;
}

StrBuf Concat3(const StrBuf& a, const StrBuf& b, const StrBuf& c) {
    StrBuf out(a);
    out.Append(b);
    out.Append(c);
    return out;
}

// The leading decimal digits of text as an int, saturated at INT_MAX.
int64_t LeadingValue(const char* text, int n, int& count) {
    int64_t value = 0;
    count = 0;
    while (count < n && IsDigitChar(text[count])) {
        value = value * 10 + (text[count] - '0');
        // Saturating at each step keeps the product far inside 64 bits, while count still covers
        // the whole run: 99999999999 gives 2147483647 with a count of 11.
        if (value > INT_MAX) value = INT_MAX;
        ++count;
    }
    return value;
}

// The last run of at least four digits, found from the end; false when there is none.
bool LastNumber(const StrBuf& text, int& pos, int& len) {
    const char* t = text.CStr();
    int i = text.Length() - 1;
    while (i >= 0) {
        if (!IsDigitChar(t[i])) {
            --i;
            continue;
        }
        const int end = i + 1;
        while (i >= 0 && IsDigitChar(t[i])) --i;
        // Shorter runs are passed over: in "shot_0012_v3.png" the 3 is skipped and 0012 gives pos
        // 5 and len 4.
        if (end - (i + 1) >= 4) {
            pos = i + 1;
            len = end - pos;
            return true;
        }
    }
    return false;
}

// An empty preference gives an empty suffix, and the constructor then finds no alpha files unless
// an alpha name was given.
StrBuf AlphaSuffix() {
    StrBuf suffix;
    if (Prefs* prefs = GetPrefsUnchecked())
        prefs->GetString(suffix, kAlphaSuffixPref);
    else
        suffix.AssignC("_alpha.png");
    return suffix;
}

// A file-name pattern that matches the text literally (fnmatch's own specials escaped).
std::string Literal(const StrBuf& text) {
    std::string out;
    for (int i = 0; i < text.Length(); ++i) {
        const char c = text.CStr()[i];
        if (c == '[' || c == ']' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

bool Exists(const StrBuf& path) { return path.Length() > 0 && FileExists(path.CStr()); }

}  // namespace

int AlphaKindForLetter(char letter) {
    if (letter == 'i') return 1;
    if (letter == 'n') return 2;
    return 3;
}

AlphaSeq::AlphaSeq(const char* imageName, int requestedKind, const char* alphaName) {
    const StrBuf image = Text(imageName);
    const StrBuf alpha = Text(alphaName);
    explicitName = alpha.Length() > 0 ? 1 : 0;
    // Each early return in this constructor leaves kind at 0, for which AlphaFileName gives an
    // empty name.
    if (image.Length() == 0 && alpha.Length() == 0) return;
    StrBuf drive, folder, name, extension;
    image.SplitPath(&drive, &folder, &name, &extension);
    StrBuf suffixName, suffixExt;
    const StrBuf suffix = AlphaSuffix();
    suffix.SplitPath(nullptr, nullptr, &suffixName, &suffixExt);

    if (requestedKind == 1) {
        if (explicitName) {
            if (!Exists(alpha)) return;
            StrBuf aDrive, aFolder, aName;
            alpha.SplitPath(&aDrive, &aFolder, &aName, &ext);
            const int start = aName.TrailingDigitsStart();
            // A name without a trailing number has nothing that could vary from frame to frame.
            if (start >= aName.Length()) return;
            digits = aName.Length() - start;
            const StrBuf stem = Sub(aName, 0, start);
            base.MakePath(&aDrive, &aFolder, &stem, nullptr);
        } else {
            if (suffix.Length() == 0) return;
            ext = suffixExt.Length() > 0 ? suffixExt : extension;
            const int start = name.TrailingDigitsStart();
            if (start >= name.Length()) return;
            StrBuf stem = Sub(name, 0, start);
            // A dot before the number stays before it: "shot.0001" with the suffix "_alpha.png"
            // gives the stem "shot_alpha." and so files like "shot_alpha.0001.png".
            if (stem.Length() > 0 && stem.EndsWith(".")) {
                stem.SetLength(stem.Length() - 1);
                stem.Append(suffixName);
                stem.AppendChar('.');
            } else {
                stem.Append(suffixName);
            }
            base.MakePath(&drive, &folder, &stem, nullptr);
        }
        if (Scan(1)) kind = 1;
    } else if (requestedKind == 2) {
        int pos, len;
        if (!LastNumber(image, pos, len)) return;
        // These places are in the image path, and AlphaFileName cuts the same places out of each
        // frame's file name, so the names must agree in length up to the number.
        numPos = pos;
        numLen = len;
        if (explicitName) {
            // The given file itself is the model; first and digits mark the part of it that is
            // replaced for each frame.
            base = alpha;
            if (Exists(alpha) && LastNumber(alpha, pos, len)) {
                first = pos;
                digits = len;
                if (Scan(2)) kind = 2;
            }
            // A given alpha name that fails does not fall through to the names made from the
            // suffix.
            return;
        }
        if (suffix.Length() == 0) return;
        const StrBuf e = suffixExt.Length() > 0 ? suffixExt : StrBuf("png", 3);
        StrBuf stem = name;
        stem.Append(suffixName);
        base.MakePath(&drive, &folder, &stem, &e);
        // The first form leaves the number where it is: "a_0007.png" looks for "a_0007_alpha.png".
        if (LastNumber(base, pos, len)) {
            first = pos;
            digits = len;
            if (Scan(2)) {
                kind = 2;
                return;
            }
        }
        // The second form moves the number behind the suffix.
        const StrBuf before = Sub(image, 0, numPos);
        const StrBuf number = Sub(image, numPos, numLen);
        StrBuf after = Sub(image, numPos + numLen, image.Length());
        if (const int dot = after.FindLast('.'); dot >= 0) after.SetLength(dot);
        StrBuf separator, core = suffixName;
        // The suffix's leading separator goes between its word and the number, so "a_0007.png"
        // with "_alpha" becomes "a_alpha_0007.png". The length is tested first because strchr also
        // finds the terminating zero of an empty name.
        if (suffixName.Length() > 0 && std::strchr(" -._", suffixName.CStr()[0])) {
            separator.AssignN(suffixName.CStr(), 1);
            core = Sub(suffixName, 1, suffixName.Length());
        }
        base = Concat3(before, core, after);
        base.Append(separator);
        base.Append(number);
        if (e.Length() > 0 && e.CStr()[0] != '.') base.AppendChar('.');
        base.Append(e);
        if (LastNumber(base, pos, len)) {
            first = pos;
            digits = len;
            if (Scan(2)) kind = 2;
        }
    } else if (requestedKind == 3) {
        if (explicitName) {
            if (!Exists(alpha)) return;
            StrBuf aDrive, aFolder, aName;
            alpha.SplitPath(&aDrive, &aFolder, &aName, &ext);
            const int start = aName.TrailingDigitsStart();
            if (start >= aName.Length()) return;
            int count = 0;
            digits = aName.Length() - start;
            // The given file belongs to frame 0: "matte0101.png" sets first to 101 and digits to
            // 4, so frame 5 is "matte0106.png".
            first = int32_t(LeadingValue(aName.CStr() + start, digits, count));
            const StrBuf stem = Sub(aName, 0, start);
            base.MakePath(&aDrive, &aFolder, &stem, nullptr);
        } else {
            if (suffix.Length() == 0) return;
            ext = suffixExt;
            StrBuf stem = name;
            stem.Append(suffixName);
            base.MakePath(&drive, &folder, &stem, nullptr);
            bool found = false;
            // Tries 0, 1, 00, 01 and so on up to six digits; the first file that exists fixes both
            // the number of frame 0 and the padding.
            for (int width = 1; width <= 6 && !found; ++width) {
                for (int number = 0; number <= 1 && !found; ++number) {
                    StrBuf candidate;
                    candidate.Format("%s%0*d%s", base.CStr(), width, number, ext.CStr());
                    if (Exists(candidate)) {
                        first = number;
                        digits = width;
                        found = true;
                    }
                }
            }
            if (!found) return;
        }
        if (Scan(3)) kind = 3;
    }
}

bool AlphaSeq::Scan(int scanKind) {
    StrBuf pattern;
    if (scanKind == 2) {
        // Kind 2 cuts the number out of base, so first and digits must be set before the call.
        if (first < 0 || digits < 0) return false;
        pattern = Sub(base, 0, first);
        pattern.AppendChar('*');
        pattern.Append(Sub(base, first + digits, base.Length()));
    } else {
        pattern = base;
        pattern.AppendChar('*');
        pattern.Append(ext);
    }
    StrBuf drive, folder, name, extension;
    pattern.SplitPath(&drive, &folder, &name, &extension);
    StrBuf leaf = name;
    leaf.Append(extension);
    StrBuf where;
    where.MakePath(&drive, &folder, nullptr, nullptr);
    const int star = leaf.Find('*');
    // The star is missing from the leaf when the number stood in a folder name, and only one
    // folder can be listed.
    if (star < 0) return false;
    const StrBuf prefix = Sub(leaf, 0, star);
    const StrBuf postfix = Sub(leaf, star + 1, leaf.Length());

    const std::vector<FoundFile> files = FindFiles(where.CStr(), (Literal(prefix) + "*" + Literal(postfix)).c_str());
    if (files.empty()) return false;
    highest = 0;
    highestText.Clear();
    for (const FoundFile& file : files) {
        // The length of the part that the star stands for; the number is read from its start.
        const int middle = int(file.name.size()) - prefix.Length() - postfix.Length();
        if (middle < 0) continue;
        int count = 0;
        const int64_t value = LeadingValue(file.name.c_str() + prefix.Length(), middle, count);
        if (value > highest) {
            highest = int32_t(value);
            // The digits are kept as spelled, so the fallback name has the padding of the real
            // file.
            highestText.AssignN(file.name.c_str() + prefix.Length(), count);
        }
    }
    return true;
}

StrBuf AlphaSeq::AlphaFileName(int frame, const char* frameFileName) const {
    StrBuf candidate;
    StrBuf fallback;
    if (kind == 1) {
        candidate = Concat3(base, FrameDigitsOf(Text(frameFileName)), ext);
        fallback = Concat3(base, highestText, ext);
    } else if (kind == 2) {
        const StrBuf file = Text(frameFileName);
        const StrBuf head = Sub(base, 0, first);
        const StrBuf tail = Sub(base, first + digits, base.Length());
        // A frame name too short to reach numPos gives no digits, and the fallback is then the
        // likely match.
        candidate = Concat3(head, numPos < file.Length() ? Sub(file, numPos, numLen) : StrBuf(), tail);
        fallback = Concat3(head, highestText, tail);
    } else if (kind == 3) {
        // Added in 64 bits, since first may already be as large as INT_MAX.
        const long long number = (long long)frame + first;
        candidate.Format("%s%0*lld%s", base.CStr(), digits, number, ext.CStr());
        fallback = Concat3(base, highestText, ext);
    } else {
        return StrBuf();
    }
    if (Exists(candidate)) return candidate;
    if (Exists(fallback)) return fallback;
    return StrBuf();
}

bool LoadSeparateAlpha(const char* alphaFileName, ImgBuffer* frame) {
    if (!frame) return false;
    ImgBuffer* alpha = OpenImageFile(alphaFileName);
    if (!alpha) return false;
    const int w = frame->Width(), h = frame->Height();
    // The size is checked before AllocMask, so that a refused image leaves the frame as it was.
    if (alpha->Width() != w || alpha->Height() != h) {
        alpha->Release();
        return false;
    }
    frame->AllocMask(1);
    std::vector<uint8_t> row(size_t(3) * size_t(w > 0 ? w : 1));
    std::vector<uint8_t> mask(size_t(w > 0 ? w : 1));
    // One pixel is read to learn whether the image gives grey rows; the answer then holds for the
    // whole image.
    const bool grey = w > 0 && h > 0 && alpha->ReadGreyRow8(0, 0, 1, row.data()) != 0;
    for (int y = 0; y < h; ++y) {
        if (grey) {
            alpha->ReadGreyRow8(0, y, w, mask.data());
        } else {
            alpha->ReadRow8(0, y, w, row.data());
            // Three bytes make a pixel, so 3x + 1 is the green one.
            for (int x = 0; x < w; ++x) mask[size_t(x)] = row[size_t(3) * size_t(x) + 1];
        }
        frame->WriteMaskRow(0, y, w, mask.data());
    }
    alpha->Release();
    return true;
}

ImgBuffer* OpenImageFile(const char* fileName) {
    // Loaded once, so that the null test and the call see the same opener even if another thread
    // installs a new one in between.
    const ImageFileOpener opener = imageFileOpener.load();
    return opener && fileName ? opener(fileName) : nullptr;
}

void SetImageFileOpener(ImageFileOpener opener) { imageFileOpener.store(opener); }
