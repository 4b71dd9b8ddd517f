#include "ops/catalog/catalog_operations.h"

#include <iterator>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "ops/catalog/catalog_names.h"
#include "ops/catalog/push.h"
#include "ops/catalog/refill.h"
#include "ops/catalog/restore.h"
#include "ops/engine/order_lock.h"
#include "platform/operation_lock.h"
#include "util/text.h"

namespace kev::ops::catalog {

namespace fs = std::filesystem;

std::string catalog_busy_text(std::string_view holder) {
    const std::string name = text::escape_controls(text::utf8_lossy(holder));
    if (name.empty())
        return "каталог учителей занят другой операцией — дождитесь её окончания и запустите "
               "снова";
    return fmt::format(
        "каталог учителей занят: уже идёт операция «{}» — дождитесь её окончания и запустите "
        "снова",
        name);
}

namespace {

// The outermost folder of path that does not exist yet; empty when path exists.
fs::path first_missing(const fs::path& path) {
    fs::path missing;
    std::error_code ec;
    for (fs::path p = path; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing = p;
        if (p == p.parent_path())
            break;
    }
    return missing;
}

// A catalog folder made only to hold the lock file goes again, with the folders made for it,
// when the operation left nothing else there: a run that failed leaves the disk as it found it.
void unmake(const fs::path& catalog, const fs::path& made) {
    std::error_code ec;
    fs::directory_iterator it(catalog, ec);
    if (ec || it == fs::directory_iterator() || it->path().filename() != CATALOG_LOCK_FILE ||
        std::next(it) != fs::directory_iterator())
        return;
    fs::remove(catalog / CATALOG_LOCK_FILE, ec);
    for (fs::path p = catalog; !ec; p = p.parent_path()) {
        if (!fs::remove(p, ec) || p == made)  // only empty folders go
            break;
    }
}

// One catalog operation at a time on a catalog folder, whichever process runs it: two at once
// would send the same photos twice and write the journal through one temporary name.
template <class Op>
CatalogResult one_at_a_time(const fs::path& catalog, std::string_view label, Op op) {
    const fs::path made = first_missing(catalog);
    std::error_code ec;
    fs::create_directories(catalog, ec);  // the lock file lives in it; a failure shows below
    const auto lock = platform::OperationLock::try_take(catalog / CATALOG_LOCK_FILE, label);
    if (lock.busy())
        return fail(catalog_busy_text(lock.holder()));
    // With the lock held no other catalog run writes here: a temporary file at the root (the
    // journal's backup copy of «Поверх», on its way to its name) is what a killed run left.
    // Those below are the listings' to clear.
    if (lock.held())
        ops::remove_stray_temporaries(catalog);
    // A folder that takes no lock file takes no catalog file either: the operation itself
    // stops at its first write and says why.
    auto result = op();
    if (!made.empty() && lock.held())
        unmake(catalog, made);
    return result;
}

}  // namespace

CatalogResult run_restore_catalog(api::ApiClient& client, const fs::path& catalog, bool merge,
                                  const OpSender& sender) {
    return one_at_a_time(catalog, RESTORE_CATALOG_LABEL,
                         [&] { return restore_catalog(client, catalog, merge, sender); });
}

CatalogResult run_sync_catalog(api::ApiClient& client, const fs::path& catalog,
                               std::optional<std::uint64_t> album_id, const OpSender& sender) {
    return one_at_a_time(catalog, SYNC_CATALOG_LABEL,
                         [&] { return sync_catalog(client, catalog, album_id, sender); });
}

CatalogResult run_refill_catalog(api::ApiClient& client, const fs::path& catalog,
                                 const api::Album& album, const fs::path& order_folder,
                                 const OpSender& sender) {
    return one_at_a_time(catalog, REFILL_CATALOG_LABEL, [&] {
        return refill_catalog_from_order(client, catalog, album, order_folder, sender);
    });
}

}  // namespace kev::ops::catalog
