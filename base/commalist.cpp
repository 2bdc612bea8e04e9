/*
 * Tests membership by substring search; the added commas keep "AB" from matching inside "ABC".
 */
#include "base/commalist.h"

#include <string>

bool NameInCommaList(const char* name, const char* list) {
    if (!list || !*list || !name || !*name) return false;
    const std::string wrapped = "," + std::string(list) + ",";
    const std::string item = "," + std::string(name) + ",";
    return wrapped.find(item) != std::string::npos;
}
