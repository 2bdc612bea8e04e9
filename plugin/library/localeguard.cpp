/*
 * Switches the calling thread to a UTF-8 character type for the life of a guard and checks the
 * result by locale name. The constructor records the names of the current locale, installs a
 * modified copy and reports a failure through the callback; the destructor puts the old handle
 * back and compares names again. A guard must therefore end on the thread that made it.
 */
#include "plugin/library/localeguard.h"

#include <langinfo.h>

#include <atomic>
#include <cctype>

namespace QuarvelinLib {

namespace {

std::atomic<const char*> gUtf8Locale{"C.UTF-8"};

struct Category {
    int category;
    const char* name;
};
// The order here is the order of the parts in a joined name.
constexpr Category kCategories[] = {
    {LC_CTYPE, "LC_CTYPE"},     {LC_NUMERIC, "LC_NUMERIC"},   {LC_TIME, "LC_TIME"},
    {LC_COLLATE, "LC_COLLATE"}, {LC_MONETARY, "LC_MONETARY"}, {LC_MESSAGES, "LC_MESSAGES"},
};

std::string CategoryName(locale_t locale, int category) {
    if (locale == nullptr) return {};
    // The global locale has no handle of its own to query; take a copy of it.
    locale_t query = locale;
    bool owned = false;
    if (locale == LC_GLOBAL_LOCALE) {
        query = duplocale(LC_GLOBAL_LOCALE);
        if (query == nullptr) return {};
        owned = true;
    }
    const char* name = nl_langinfo_l(_NL_LOCALE_NAME(category), query);
    // The text belongs to the locale object, so it is copied before the duplicate is freed.
    std::string text = name ? name : "";
    if (owned) freelocale(query);
    return text;
}

}  // namespace

// If all six categories are "C" the result is "C"; with only LC_CTYPE changed it is
// "LC_CTYPE=C.UTF-8;LC_NUMERIC=C;..." and so on.
std::string LocaleName(locale_t locale) {
    std::string first = CategoryName(locale, kCategories[0].category);
    if (first.empty()) return {};
    bool same = true;
    std::string joined;
    for (const Category& c : kCategories) {
        std::string name = CategoryName(locale, c.category);
        if (name.empty()) return {};
        if (name != first) same = false;
        if (!joined.empty()) joined += ';';
        joined += std::string(c.name) + "=" + name;
    }
    return same ? first : joined;
}

std::string CtypeName(locale_t locale) { return CategoryName(locale, LC_CTYPE); }

// "en_US.UTF-8" and "C.utf8" both pass; "C" fails on its length.
bool IsUtf8LocaleName(const std::string& name) {
    std::string lower;
    for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
    return lower.size() > 3 && lower.find(".utf") != std::string::npos && lower.back() == '8';
}

LocaleGuard::LocaleGuard(ErrorCallback callback) : callback_(std::move(callback)) {
    previous_ = uselocale(nullptr);
    savedLocale_ = LocaleName(previous_);
    savedCtype_ = CtypeName(previous_);
    if (savedLocale_.empty() || savedCtype_.empty()) {
        Report(ErrorCode::LocaleQuery, "Failed to get the current locale");
        return;
    }
    // Only LC_CTYPE is replaced in the copy, so number and date formats stay the host's. On
    // success newlocale takes over the copy, and utf8_ is then the one handle to free.
    locale_t base = duplocale(previous_);
    if (base != nullptr) {
        utf8_ = newlocale(LC_CTYPE_MASK, gUtf8Locale.load(), base);
        if (utf8_ == nullptr) freelocale(base);  // newlocale leaves the base alone on failure
    }
    if (utf8_ != nullptr) uselocale(utf8_);
    // Asked of the thread even when no new locale was made: a host already on UTF-8 passes without
    // a report.
    const std::string now = CtypeName(uselocale(nullptr));
    if (!IsUtf8LocaleName(now))
        Report(ErrorCode::LocaleSet, "Failed to set the locale LC_CTYPE to UTF-8. Active locale LC_CTYPE is: " + now);
}

LocaleGuard::~LocaleGuard() {
    try {
        // Mirrors the constructor's early return, where nothing was switched.
        if (savedLocale_.empty() || savedCtype_.empty()) return;
        // Switch back first: a locale must not be freed while a thread still uses it.
        uselocale(previous_);
        if (utf8_ != nullptr) freelocale(utf8_);
        utf8_ = nullptr;
        if (LocaleName(uselocale(nullptr)) != savedLocale_)
            Report(ErrorCode::LocaleSet, "Failed to restore the locale to " + savedLocale_);
    } catch (...) {
    }
}

// Only the pointer is kept, so the name must outlive every guard made after this call.
void LocaleGuard::SetUtf8LocaleForTesting(const char* name) { gUtf8Locale.store(name ? name : "C.UTF-8"); }

void LocaleGuard::Report(ErrorCode code, const std::string& text) const {
    if (callback_) callback_(code, text);
}

}  // namespace QuarvelinLib
