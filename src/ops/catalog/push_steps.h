// The two halves of one push and what they share. Internal to the catalog library.
#pragma once

#include <filesystem>
#include <optional>

#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/push.h"

namespace kev::ops::catalog::push_detail {

struct PushRun {
    const api::ApiClient& client;
    const std::filesystem::path& root;
    std::optional<std::uint64_t> album_id;
    const OpSender& sender;
    Journal journal;
    PushSummary summary;
};

// The walk and cattree_batch; an error ends the push before the photos.
TextStatus push_tree_rows(PushRun& run);
// The duplicate check, the upload and the final journal write; the push's result text.
CatalogText push_photos(PushRun& run);

// A folder or a regular file itself, links not followed; false when it cannot be examined.
bool plain_folder(const std::filesystem::path& path);
bool plain_file(const std::filesystem::path& path);
// The folder a teacher record names: its dir when that is a usable name, else its fio.
std::filesystem::path teacher_folder_of(const std::filesystem::path& school, const TeacherRec& t);
// An integer above 0, else nothing.
std::optional<std::uint64_t> positive_id(const nlohmann::json& value);

}  // namespace kev::ops::catalog::push_detail
