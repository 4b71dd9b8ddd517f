#include "platform/child_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string_view>

namespace kev::platform {

namespace {

// The name the environment gives to the character-set category, as setlocale would pick it.
std::string environment_ctype() {
    for (const char* key : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(key);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

// "ru_RU.KOI8-R@euro" gives "ru_RU.UTF-8"; C, POSIX and an empty name give nothing.
std::string same_language_utf8(const std::string& name) {
    const std::string base = name.substr(0, name.find_first_of(".@"));
    if (base.empty() || base == "C" || base == "POSIX")
        return {};
    return base + ".UTF-8";
}

}  // namespace

bool loads_as_utf8(const std::string& name) {
    locale_t loc = ::newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return false;
    const std::string_view codeset = ::nl_langinfo_l(CODESET, loc);
    const bool utf8 = codeset == "UTF-8";
    ::freelocale(loc);
    return utf8;
}

std::vector<std::pair<std::string, std::string>> utf8_locale_env() {
    // The empty name loads every category the way the child's own setlocale(LC_ALL, "") will:
    // one category naming a missing locale fails it whole.
    if (loads_as_utf8(""))
        return {};
    for (const std::string& candidate : {same_language_utf8(environment_ctype()),
                                         std::string("C.UTF-8"), std::string("en_US.UTF-8")}) {
        if (!candidate.empty() && loads_as_utf8(candidate))
            return {{"LC_ALL", candidate}};
    }
    return {};
}

}  // namespace kev::platform
