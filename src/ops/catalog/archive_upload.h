// The photo step of the archive import: fingerprints and previews of the teacher folders'
// photos, the import's own duplicate rule, and the upload in batches of two. A duplicate is
// never uploaded; its file is deleted only when the copy that stays is a file of the archive at
// least as large in both sides, else it stays and is logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ops/catalog/archive_import.h"
#include "ops/engine/op_message.h"
#include "util/result.h"

namespace kev::ops::catalog {

inline constexpr std::size_t ARCHIVE_BATCH_PHOTOS = 2;

struct PendingTeacherPhoto {
    std::filesystem::path path;
    nlohmann::json record;  // its TeacherPhotoUpload object
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

struct UploadTally {
    std::uint64_t uploaded = 0;
    // Batches whose reply was missing or did not answer photo for photo: nothing of them is
    // renamed or counted as sent.
    std::uint64_t unconfirmed_batches = 0;
    std::uint64_t unconfirmed_photos = 0;
};

// POSTs the batch to upload_teacher_photos, renames each confirmed file after its ids (never
// over an existing file), adds it to server_photos and counts it; empties the batch. False
// when the request failed (logged as "Пакет учителей не загружен: {}").
bool post_teacher_photos(const api::ApiClient& client, std::vector<PendingTeacherPhoto>& batch,
                         std::vector<ServerTeacherPhoto>& server_photos, const OpSender& sender,
                         UploadTally& tally);

// Everything the first steps of the import hand to the photo step.
struct ArchivePhotoRun {
    const api::ApiClient& client;
    const std::filesystem::path& archive;
    const OpSender& sender;
    const std::vector<ArchiveSchool>& schools;
    const SchoolServerIds& school_ids;
    std::vector<ServerTeacherPhoto>& server_photos;
    std::uint64_t teachers = 0;
    std::uint64_t& done;
    std::uint64_t total = 0;
};

// The photo step and the final text: success, or the error that ended the run.
Result<std::string, std::string> upload_archive_photos(ArchivePhotoRun run);

}  // namespace kev::ops::catalog
