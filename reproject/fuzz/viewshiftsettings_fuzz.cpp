// The view shifter's settings text under libFuzzer: any bytes parse into a record, and the
// record's own text reads back into a record that writes the same text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "reproject/viewshiftsettings.h"

void FuzzInputFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ViewShiftSettings record;
    record.Parse(text.c_str());
    StrBuf once;
    record.Format(once);
    ViewShiftSettings again;
    again.Parse(once.CStr());
    StrBuf twice;
    again.Format(twice);
    if (std::strcmp(once.CStr(), twice.CStr()) != 0) {
        std::fprintf(stderr, "settings text changed on reading back:\n%s\n%s\n", once.CStr(), twice.CStr());
        std::abort();
    }
}
