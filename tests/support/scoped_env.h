// Environment variables set (or removed) for one test and put back as they were at its end,
// and a locale for such a variable that is not installed.
#pragma once

#include <locale.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kev::testing {

class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    // An absent value removes the variable.
    void set(const std::string& key, const std::optional<std::string>& value) {
        const char* old = ::getenv(key.c_str());
        saved_.emplace_back(key, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(key.c_str(), value->c_str(), 1);
        else
            ::unsetenv(key.c_str());
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A UTF-8 locale name that this machine cannot load, as a studio's Russian LANG on a system
// that has only C.UTF-8 generated: ru_RU.UTF-8 where it is missing, else a made-up one.
inline std::string uninstalled_locale() {
    for (const char* name : {"ru_RU.UTF-8", "kv_XX.UTF-8"}) {
        locale_t loc = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
        if (loc == static_cast<locale_t>(nullptr))
            return name;
        ::freelocale(loc);
    }
    return "kv_XX.UTF-8";
}

}  // namespace kev::testing
