#include "ops/catalog/restore.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/pull.h"
#include "platform/move_no_replace.h"
#include "util/file_io.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

namespace {

// Enough for a backup of every overwrite a studio could ever run.
constexpr unsigned MAX_BACKUPS = 10000;

struct SetAside {
    fs::path file;
    fs::path backup;
};

fs::path backup_name(const fs::path& file, unsigned n) {
    fs::path backup = file;
    backup += n == 1 ? std::string(".bak") : fmt::format(".{}.bak", n);
    return backup;
}

enum class Aside { Move, Copy };

// Nothing to do for a file that is not there; an error text when it cannot be set aside. A file
// copied aside stays where it is as well, for its replacement to land on it in one rename.
Result<std::optional<SetAside>, std::string> set_aside(const fs::path& file,
                                                       Aside how = Aside::Move) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return std::optional<SetAside>();
    const auto cannot = [&](const std::string& why) {
        return fail(fmt::format("отложить {}: {}", file.string(), why));
    };
    fs::path from = file;
    if (how == Aside::Copy) {
        from = file.parent_path() / fileio::temporary_name();
        if (auto copied = fileio::copy_file_replacing(file, from); !copied)
            return cannot(copied.error().full());
    }
    std::error_code err;
    for (unsigned n = 1; n <= MAX_BACKUPS; ++n) {
        const fs::path backup = backup_name(file, n);
        err = platform::move_no_replace(from, backup);
        if (!err)
            return std::optional<SetAside>(SetAside{file, backup});
        if (err != std::errc::file_exists)
            break;
    }
    if (how == Aside::Copy)
        fs::remove(from, ec);
    return cannot(fileio::os_error_text(err));
}

// Newest first, each over whatever the failed run left in its place.
void put_back(const std::vector<SetAside>& moved, const OpSender& sender) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        std::error_code ec;
        fs::rename(it->backup, it->file, ec);
        if (ec)
            sender.log(fmt::format("не удалось вернуть {} из {}: {}", it->file.string(),
                                   it->backup.string(), fileio::os_error_text(ec)));
    }
    if (!moved.empty())
        sender.log("прежние файлы каталога возвращены на место");
}

// What the service removed, from the root journal and the records about to be set aside, and the
// tree rows sent without an answer: the overwrite keeps them, or the studio's files of them
// would go up again as new.
JournalRootExtras extras_to_keep(const fs::path& root,
                                 const std::vector<CatalogOrgFolder>& schools) {
    Journal kept;
    JournalRootExtras extras = read_journal_extras(root);
    kept.removed_by_service = std::move(extras.removed_by_service);
    for (const CatalogOrgFolder& school : schools) {
        for (const TeacherRec& t : school.manifest.teachers) {
            for (const PhotoRec& p : t.photos) {
                if (p.state != STATE_REMOVED || p.photo_id == 0 || !t.sotr_id)
                    continue;
                const bool noted = kept.removed_photo(*t.sotr_id, p.md5, p.ihash) != nullptr;
                if (!noted)
                    kept.note_removal(ServiceRemoval{
                        p.photo_id, *t.sotr_id, school.manifest.org_id,
                        p.file.empty() ? std::string()
                                       : (teacher_folder(school.org_dir, t) / p.file).string(),
                        p.md5, p.ihash, t.fio});
            }
        }
    }
    return JournalRootExtras{std::move(kept.removed_by_service),
                             std::move(extras.unanswered_rows),
                             std::move(extras.unanswered_uploads),
                             {}};
}

}  // namespace

CatalogText restore_over(const fs::path& root, const OpSender& sender,
                         const std::function<CatalogText()>& pull) {
    const std::vector<CatalogOrgFolder> schools = find_catalog_org_folders(root);
    JournalRootExtras extras = extras_to_keep(root, schools);
    const bool carried = !extras.removed_by_service.empty() || !extras.unanswered_rows.empty() ||
                         !extras.unanswered_uploads.empty();
    std::vector<SetAside> moved;
    const auto give_up = [&](std::string error) -> CatalogText {
        put_back(moved, sender);
        return fail(std::move(error));
    };
    // What is carried lands before anything it was read from goes, so that a kill at any step
    // leaves it on disk: the root journal is copied to its backup name and replaced by the
    // carried one in a single rename, and only then do the records go.
    if (carried) {
        auto aside = set_aside(root / JOURNAL_FILE, Aside::Copy);
        if (!aside)
            return give_up(std::move(aside).error());
        if (*aside)
            moved.push_back(std::move(**aside));
        Journal journal;
        journal.removed_by_service = std::move(extras.removed_by_service);
        journal.unanswered_rows = std::move(extras.unanswered_rows);
        journal.unanswered_uploads = std::move(extras.unanswered_uploads);
        if (auto w = write_catalog_journal(root, journal); !w)
            return give_up(std::move(w).error());
    }
    std::vector<fs::path> files;
    if (!carried)
        files.push_back(root / JOURNAL_FILE);
    for (const CatalogOrgFolder& school : schools)
        files.push_back(school.org_dir / MANIFEST_FILE);
    for (const fs::path& file : files) {
        auto aside = set_aside(file);
        if (!aside)
            return give_up(std::move(aside).error());
        if (*aside)
            moved.push_back(std::move(**aside));
    }
    auto pulled = pull();
    if (!pulled)
        put_back(moved, sender);
    return pulled;
}

CatalogText restore_catalog(const api::ApiClient& client, const fs::path& root, bool merge,
                            const OpSender& sender) {
    // «Поверх» keeps what reads of them, and the file itself as a backup.
    if (merge) {
        if (auto unreadable = unreadable_memory_text(root))
            return fail(std::move(*unreadable));
    }
    auto server = fetch_server_catalog(client);
    if (!server)
        return fail(std::move(server).error());
    if (merge)
        return apply_server_catalog(client, root, std::move(*server), true, sender);
    return restore_over(root, sender, [&] {
        return apply_server_catalog(client, root, std::move(*server), false, sender);
    });
}

}  // namespace kev::ops::catalog
