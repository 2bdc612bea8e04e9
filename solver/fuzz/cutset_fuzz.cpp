// The block-size table's part of the fuzz harness (tools/fuzz): every input is the text of the
// cutset preference, parsed into a solve context and used to choose the blocking.
#include <fstream>
#include <iterator>
#include <string>

#include "solver/cranker.h"
#include "solver/cutset.h"

void FuzzInputFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Cranker c(nullptr, nullptr);
    c.options.cutset.clear();
    ParseCutsetText(c.options, text);
    c.normal.nblk = 1;
    c.normal.blkSize.assign(1, 6);
    for (int points : {0, 170, 180, 100000}) {
        c.normal.colL = 3 * points;
        ChooseReduceBlock(c.normal, c.options);
    }
}
