/*
 * Turns the parsed JSON of a mount.json into a MountFields, one lookup per key, and separately
 * tests whether a name can stand as one folder. A missing or unusable value becomes an empty text
 * or 0 and no error is reported, so callers have to test the fields they need.
 */
#include "ops/layouts/mount_fields.h"

#include <limits>

namespace kev::ops::layouts {

namespace {

std::string text_field(const nlohmann::json& mount, const char* key) {
    const auto it = mount.find(key);
    if (it == mount.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number())
        return it->dump();
    return {};
}

std::uint64_t id_from_text(const std::string& text) {
    std::string_view digits(text);
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return 0;
    std::uint64_t value = 0;
    constexpr std::uint64_t MAX_U64 = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiply, so value cannot wrap: after 1844674407370955161 a final 5
        // still fits, while a 6 gives 0.
        if (value > (MAX_U64 - d) / 10)
            return 0;
        value = value * 10 + d;
    }
    return value;
}

std::uint64_t id_field(const nlohmann::json& mount, const char* key) {
    const auto it = mount.find(key);
    if (it == mount.end())
        return 0;
    // Asked before the signed case, since is_number_integer is also true for unsigned values and
    // those above the int64 range would be misread there.
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        return v < 0 ? 0 : static_cast<std::uint64_t>(v);
    }
    if (it->is_string())
        return id_from_text(it->get<std::string>());
    return 0;
}

}  // namespace

MountFields read_mount_fields(const nlohmann::json& mount) {
    MountFields f;
    if (!mount.is_object())
        return f;
    f.name_album = text_field(mount, "name_album");
    f.paper = text_field(mount, "paper");
    f.pages = text_field(mount, "pages");
    f.user_id = id_field(mount, "user_id");
    f.id_album = id_field(mount, "id_album");
    return f;
}

bool is_single_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length 3 keeps the NUL in the searched set; without it the literal would end at
    // the backslash.
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return false;
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    return !drive;
}

}  // namespace kev::ops::layouts
