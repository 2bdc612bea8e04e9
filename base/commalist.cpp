#include "base/commalist.h"

#include <string>

bool NameInCommaList(const char* name, const char* list) {
    if (!list || !*list) return false;
    const std::string wrapped = "," + std::string(list) + ",";
    const std::string item = "," + std::string(name ? name : "") + ",";
    return wrapped.find(item) != std::string::npos;
}
