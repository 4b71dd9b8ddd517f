#include "ops/catalog/restore.h"

#include <system_error>

#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/pull.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

namespace {

// Failures are ignored: a file that stays simply is read again by the pull.
void move_aside(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return;
    fs::path backup = file;
    backup += ".bak";
    fs::rename(file, backup, ec);
}

}  // namespace

CatalogText restore_catalog(const api::ApiClient& client, const fs::path& root, bool merge,
                            const OpSender& sender) {
    auto server = fetch_server_catalog(client);
    if (!server)
        return fail(std::move(server).error());
    if (!merge) {
        move_aside(root / JOURNAL_FILE);
        for (const CatalogOrgFolder& school : find_catalog_org_folders(root))
            move_aside(school.org_dir / MANIFEST_FILE);
    }
    return apply_server_catalog(client, root, *server, merge, sender);
}

}  // namespace kev::ops::catalog
