#pragma once
// The library face's error report (a code and a text) and the guard that gives the calling
// thread a UTF-8 character-type locale while the core reads a scene. Only the calling thread
// is switched (uselocale): the host's other threads keep their locale.

#include <functional>
#include <string>

#include <locale.h>

namespace QuarvelinLib {

enum class ErrorCode : int {
    LocaleQuery = 2,  // reading the current locale failed
    LocaleSet = 3,    // setting the locale to UTF-8 or restoring it failed
    SceneRead = 4,    // reading the scene failed
};

using ErrorCallback = std::function<void(ErrorCode, const std::string&)>;

// The name of every category of the locale joined as the C library names a mixed locale
// ("LC_CTYPE=...;LC_NUMERIC=...;..."), or the one name when they agree; empty on failure.
std::string LocaleName(locale_t locale);
// The name of the locale's LC_CTYPE category; empty on failure.
std::string CtypeName(locale_t locale);
// Whether a locale name stands for UTF-8: longer than three characters, holding ".utf"
// once lower-cased and ending in 8.
bool IsUtf8LocaleName(const std::string& name);

class LocaleGuard {
public:
    // Reports code 2 when the current locale cannot be read (and changes nothing), code 3
    // when LC_CTYPE cannot be made UTF-8 (the guard is made all the same).
    explicit LocaleGuard(ErrorCallback callback);
    // Restores the thread's locale; reports code 3 when it is not back as it was. Never throws.
    ~LocaleGuard();
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

    // The UTF-8 locale the guard asks for; tests name one that does not exist.
    static void SetUtf8LocaleForTesting(const char* name);

private:
    void Report(ErrorCode code, const std::string& text) const;

    ErrorCallback callback_;
    std::string savedLocale_;
    std::string savedCtype_;
    locale_t previous_ = nullptr;  // the thread's locale before the guard
    locale_t utf8_ = nullptr;      // the locale the guard installed, owned
};

}  // namespace QuarvelinLib
