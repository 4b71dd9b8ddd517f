// The locale an outside program is started under. A program that takes its locale from the
// environment falls back to plain ASCII when the environment names a locale that is not
// installed (a Russian LANG on a machine that has only C.UTF-8 generated): Scribus' Python then
// reads every Cyrillic path as undecodable bytes, and the export script fails on them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kev::platform {

// What to set in a child's environment so that it runs under a UTF-8 locale installed here:
// nothing when this process's own locale variables already load as one; otherwise LC_ALL
// with the first installed of the same language's UTF-8 locale, C.UTF-8 and en_US.UTF-8.
// Nothing either when none of them is installed.
std::vector<std::pair<std::string, std::string>> utf8_locale_env();

// Whether a locale of that name (the empty name: the one the environment asks for) loads here
// with the UTF-8 character set.
bool loads_as_utf8(const std::string& name);

}  // namespace kev::platform
