/*
 * Checks the text form of the view shift settings in both directions. Format writes each item as a
 * dollar sign, the value, a semicolon and then the item's letter; Parse holds the latest value and
 * gives it to the letters that follow. A filled sample goes through Format and back, under a
 * locale that writes decimal commas. Further cases cover texts that cannot be stored and input
 * that is cut short or malformed, where fields without a usable item must keep what they held
 * before.
 */
#include "reproject/viewshiftsettings.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/commalocale.h"

namespace {

// The viewing camera's id needs more than 32 bits, so a narrowing anywhere would show. Two items
// stay unset and print as 0, under l and s.
ViewShiftSettings Sample() {
    ViewShiftSettings s;
    s.viewingCamera = 0x123456789abLL;
    s.outputFrames[0] = 3;
    s.outputFrames[1] = -4;
    s.outputType = 2;
    s.textureWidth = 1024;
    s.textureHeight = 512;
    s.edgeAntialias = 1;
    s.interpolation = 3;
    s.clipUvMaps = 1;
    s.sourceCamera = -7;
    s.timingT = 5;
    s.timingL = 6;
    s.sourceFrames[0] = 10;
    s.sourceFrames[1] = 20;
    s.timingA = 2.75;
    s.timingD = 0.125;
    s.useSourceSplines = 1;
    s.useGarbageSplines = 1;
    s.removalMeshes.AssignC("Wall,Door");
    s.ignoreMeshes.AssignC("");
    s.callerInt = 9;
    s.pullIn = 1.5;
    s.pushOut = 1000000;
    return s;
}

TEST(ViewShiftSettings, FormatsEveryItemInLetterOrderLocaleFree) {
    // With a decimal comma 2.75 would become 2,75, which reads like a pair of numbers.
    CommaLocale comma;
    StrBuf text;
    Sample().Format(text);
    // A value belongs to the letter after it: "$1;a" is edgeAntialias, and the "$-7" that follows
    // goes to C. An empty text still gets its item, "$;I".
    EXPECT_STREQ(text.CStr(),
                 "$2.75;A$1;a$-7;C$1250999896491;c$9;D$0.125;d$10,20;F$3,-4;f$1;g$512;h$3;i$;I$0;l$6;L$2;o$1.5;p"
                 "$1e+06;P$Wall,Door;r$1;S$0;s$5;t$1024;w$1;x");
}

TEST(ViewShiftSettings, RoundTripKeepsWhatTheFormatPrinted) {
    CommaLocale comma;
    const ViewShiftSettings in = Sample();
    StrBuf text;
    in.Format(text);
    ViewShiftSettings out;
    out.Parse(text.CStr());
    EXPECT_EQ(out.viewingCamera, in.viewingCamera);
    EXPECT_EQ(out.sourceCamera, -7);
    EXPECT_EQ(out.outputFrames[1], -4);
    EXPECT_EQ(out.sourceFrames[0], 10);
    EXPECT_EQ(out.textureWidth, 1024);
    EXPECT_EQ(out.interpolation, 3);
    EXPECT_EQ(out.timingA, 2.75);  // A is read as the real it was written as
    EXPECT_EQ(out.timingD, 0.125);
    EXPECT_EQ(out.pullIn, 1.5);
    EXPECT_EQ(out.pushOut, 1000000.0);
    EXPECT_STREQ(out.removalMeshes.CStr(), "Wall,Door");
    EXPECT_STREQ(out.ignoreMeshes.CStr(), "");
    EXPECT_EQ(out.callerInt, 9);

    // Six significant digits, and a large A read back through its exponent form whole.
    ViewShiftSettings big;
    big.timingA = 1000000;
    big.timingD = 1.0 / 3.0;
    StrBuf t2;
    big.Format(t2);
    ViewShiftSettings back;
    back.Parse(t2.CStr());
    EXPECT_EQ(back.timingA, 1000000.0);
    // The third was cut to six digits when written, so what returns is the double nearest to
    // 0.333333 and not the original.
    EXPECT_EQ(back.timingD, 0.333333);
}

TEST(ViewShiftSettings, TextWithSeparatorIsLeftOutAndKept) {
    // A ';' anywhere, the first character too, leaves the item out.
    for (const char* removal : {"a;b", ";a", "a;"}) {
        ViewShiftSettings s;
        // Written as it stands, "a;b" would end at its own semicolon and b would be read as an
        // item letter.
        s.removalMeshes.AssignC(removal);
        StrBuf text;
        s.Format(text);
        EXPECT_EQ(std::string(text.CStr()).find(";r"), std::string::npos) << removal;
        // The neighbouring empty text must still be there, so only the offending item is left out.
        EXPECT_NE(std::string(text.CStr()).find("$;I"), std::string::npos) << removal;
        ViewShiftSettings back;
        // With no r in the text, Parse must not touch the field; a cleared one would show here.
        back.removalMeshes.AssignC("kept");
        back.Parse(text.CStr());
        EXPECT_STREQ(back.removalMeshes.CStr(), "kept") << removal;
    }
}

TEST(ViewShiftSettings, LenientParse) {
    const struct {
        const char* text;
        int outputType, antialias, clip, pair0, pair1;
        const char* removal;
    } cases[] = {
        {"$12;o", 12, 7, 7, 4, 5, "old"},
        {"$3;ax", 7, 3, 3, 4, 5, "old"},  // a letter after an item applies its value again
        {"$5;", 7, 7, 7, 4, 5, "old"},    // no letter: nothing changes
        {"$5", 7, 7, 7, 4, 5, "old"},     // no ';': the item is dropped
        {"o", 0, 7, 7, 4, 5, "old"},      // before any item: the empty value
        {"f", 7, 7, 7, 4, 5, "old"},      // a pair keeps its values
        {"r", 7, 7, 7, 4, 5, ""},         // a text becomes empty
        {"$9,-2;f?$1;o", 1, 7, 7, 9, -2, "old"},
        {"$8;f", 7, 7, 7, 8, 5, "old"},  // half a pair
        {"$99999999999;o", 2147483647, 7, 7, 4, 5, "old"},
    };
    for (const auto& k : cases) {
        ViewShiftSettings s;
        // The starting values differ from what the texts carry, so an untouched field can be told
        // from one that was set. In "$3;ax" the 3 goes to a and again to x, while outputType stays
        // 7.
        s.outputType = s.edgeAntialias = s.clipUvMaps = 7;
        s.outputFrames[0] = 4;
        s.outputFrames[1] = 5;
        s.removalMeshes.AssignC("old");
        s.Parse(k.text);
        EXPECT_EQ(s.outputType, k.outputType) << k.text;
        EXPECT_EQ(s.edgeAntialias, k.antialias) << k.text;
        EXPECT_EQ(s.clipUvMaps, k.clip) << k.text;
        EXPECT_EQ(s.outputFrames[0], k.pair0) << k.text;
        EXPECT_EQ(s.outputFrames[1], k.pair1) << k.text;
        EXPECT_STREQ(s.removalMeshes.CStr(), k.removal) << k.text;
    }
}

}  // namespace
