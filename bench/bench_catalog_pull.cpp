// The catalog pull on a made-up catalog whose photos are all present (nothing to download):
// cities × 20 schools × 30 teachers × 3 photos, timed on one processor for the catalog and
// for one twice its size. Run by hand: build/dev/bench/bench_catalog_pull [cities] [rounds] [keep]
// where keep is a folder that keeps the made-up trees between runs (made on the first run).
// build/dev/bench/bench_catalog_pull --wide [n] [rounds]: n, 2n and 4n cities of one school,
// teacher and photo each, then one school of n, 2n and 4n teachers, pulled into an empty folder.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/api_client.h"
#include "ops/catalog/catalog_tree.h"
#include "ops/catalog/pull.h"

namespace fs = std::filesystem;
using namespace kev::ops::catalog;

namespace {

// One city therefore holds 20 × 30 × 3 = 1800 photos, and the default 50 cities hold 90,000.
constexpr int SCHOOLS = 20, TEACHERS = 30, PHOTOS = 3;

// The local tree as an earlier pull would have left it (written unless write is false), and the
// service's matching catalog.
ServerCatalog make_catalog(const fs::path& root, int cities, bool write) {
    // The server's catalog and the local records are filled in the same loops from the same ids,
    // names and hashes, so the pull finds nothing to add. With write false only the returned
    // catalog matters, and the tree on disk is left alone.
    ServerCatalog server;
    Journal journal;
    std::uint64_t next_photo = 1;
    for (int c = 0; c < cities; ++c) {
        // Ids are nested in decimal: city 1003, its school 7 and teacher 12 give 100307 and
        // 10030712. This stays unique while schools and teachers number at most 100 each.
        const std::uint64_t id_city = 1000 + c;
        const std::string city_name = fmt::format("Город {}", c);
        journal.cities.push_back(CityDir{city_name, id_city, new_local_ref(), city_name});
        ServerCity sc{id_city, city_name, {}};
        for (int s = 0; s < SCHOOLS; ++s) {
            const std::uint64_t id_org = id_city * 100 + s;
            const std::string school_name = fmt::format("Школа №{}", s);
            const fs::path school = root / city_name / school_name;
            Manifest m{1, new_local_ref(), id_city, id_org, school_name, {}};
            ServerOrg so{id_org, school_name, {}};
            for (int t = 0; t < TEACHERS; ++t) {
                const std::uint64_t id_sotr = id_org * 100 + t;
                const std::string fio = fmt::format("Учитель {} Имя Отчество", t);
                if (write)
                    fs::create_directories(school / fio);
                TeacherRec tr{new_local_ref(), id_sotr, fio, fio, {}};
                ServerTeacher st{id_sotr, fio, {}};
                for (int p = 0; p < PHOTOS; ++p) {
                    // Photo ids run on through the whole catalog, since they are the journal's
                    // keys and would overwrite each other if they restarted for each teacher.
                    const std::uint64_t id = next_photo++;
                    const std::string file = fmt::format("{}.webp", id);
                    if (write)
                        std::ofstream(school / fio / file) << "x";
                    // The hash is the id in hexadecimal padded to 32 digits, so 255 ends in ff
                    // after 30 zeros. It is unique to the photo but is not the hash of the
                    // one-byte file.
                    const std::string md5 = fmt::format("{:032x}", id);
                    tr.photos.push_back(PhotoRec{id, file, md5, 800, 1000, "preview_only", "synced",
                                                 std::string(64, 'a'), std::string(16, 'b'),
                                                 std::string(64, 'c'), ""});
                    st.photos.push_back(ServerPhoto{id, md5, std::string(64, 'a'), 800, 1000,
                                                    fmt::format("/cat/{}.webp", id), false});
                    // The path is stored as built from root, so a kept tree that is moved would
                    // have journal entries pointing to its old place.
                    journal.photos[std::to_string(id)] =
                        JournalPhoto{md5,
                                     std::string(64, 'a'),
                                     std::string(16, 'b'),
                                     std::string(64, 'c'),
                                     800,
                                     1000,
                                     id_city,
                                     id_org,
                                     id_sotr,
                                     (school / fio / file).string()};
                }
                m.teachers.push_back(std::move(tr));
                so.teachers.push_back(std::move(st));
            }
            // A tree missing some of its records would give figures for a different job, so the
            // run stops here.
            if (write && !write_manifest(school, m))
                std::abort();
            sc.orgs.push_back(std::move(so));
        }
        server.cities.push_back(std::move(sc));
    }
    if (write && !write_catalog_journal(root, journal))
        std::abort();
    return server;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Timing {
    double load = 0, pull = 0;
};

// Load covers reading the journal and finding the school folders; pull covers the whole
// apply_server_catalog call. The two are timed one after the other and are not parts of one
// figure.
Timing run_once(const kev::api::ApiClient& client, const fs::path& root,
                const ServerCatalog& server) {
    Timing t;
    auto t0 = std::chrono::steady_clock::now();
    const Journal j = read_catalog_journal(root);
    const auto folders = find_catalog_org_folders(root);
    t.load = seconds_since(t0);
    // An empty journal or folder list means the tree was not found, and the times would describe
    // no work.
    if (j.photos.empty() || folders.empty())
        std::abort();

    auto channel = kev::ops::make_op_channel();
    t0 = std::chrono::steady_clock::now();
    auto result = apply_server_catalog(client, root, server, true, channel.sender);
    t.pull = seconds_since(t0);
    // The summary must report zero cities, schools, teachers, photos and downloads; anything else
    // means the tree and the catalog did not match. The text is compared exactly, so rewording the
    // pull's summary means changing it here too.
    if (!result || *result != "городов +0, школ +0, учителей +0, фото +0 (скачано превью 0)") {
        std::fprintf(stderr, "unexpected: %s\n", result ? result->c_str() : result.error().c_str());
        std::abort();
    }
    return t;
}

// An even count takes the upper of the middle two: 1, 2, 3 and 4 give 3. The vector must not be
// empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Many cities of one school, teacher and photo each, or one school of many teachers, restored
// into an empty folder (no preview to fetch): the time of each size and of twice and four
// times as many.
int run_wide(int n, int rounds) {
    // The process id keeps runs started side by side out of each other's folders.
    const fs::path base = fs::temp_directory_path() / fmt::format("kev-bench-wide-{}", getpid());
    fs::create_directories(base);
    auto client = kev::api::ApiClient::create(base);
    std::printf("shape                     count   pull (s)   per item (us)\n");
    for (const bool cities : {true, false}) {
        for (const int count : {n, n * 2, n * 4}) {
            ServerCatalog server;
            if (cities) {
                for (int c = 0; c < count; ++c) {
                    // One id serves the city, school, teacher and photo alike, which keeps each of
                    // them distinct from its own kind in the other cities.
                    const std::uint64_t id = 1000 + c;
                    // The photo has no hashes and no preview path, so the time is that of creating
                    // folders and records, not of fetching.
                    ServerPhoto photo{id, "", "", 1, 1, std::nullopt, false};
                    ServerTeacher t{id, fmt::format("Учитель {}", c), {photo}};
                    ServerOrg o{id, "Школа", {t}};
                    server.cities.push_back(ServerCity{id, fmt::format("Город {}", c), {o}});
                }
            } else {
                ServerOrg o{1, "Школа", {}};
                for (int t = 0; t < count; ++t) {
                    const std::uint64_t id = 1000 + t;
                    ServerPhoto photo{id, "", "", 1, 1, std::nullopt, false};
                    o.teachers.push_back(
                        ServerTeacher{id, fmt::format("Учитель {} Имя", t), {photo}});
                }
                server.cities.push_back(ServerCity{1, "Город", {o}});
            }
            std::vector<double> pulls;
            for (int r = 0; r < rounds; ++r) {
                const fs::path root = base / "cat";
                // Each round has to restore everything again, so the previous round's tree goes
                // first. The sync after it writes the removal out before the clock starts.
                fs::remove_all(root);
                fs::create_directories(root);
                ::sync();
                auto channel = kev::ops::make_op_channel();
                const auto t0 = std::chrono::steady_clock::now();
                auto result = apply_server_catalog(*client, root, server, true, channel.sender);
                pulls.push_back(seconds_since(t0));
                if (!result)
                    return std::fprintf(stderr, "%s\n", result.error().c_str()), 1;
            }
            // 0.25 s for 1000 items is 250 us each. If that figure holds at two and four times the
            // count, the cost grows in proportion.
            std::printf("%-24s %6d   %8.3f   %13.1f\n",
                        cities ? "cities × 1 × 1 × 1" : "1 school × teachers × 1", count,
                        median(pulls), median(pulls) / count * 1e6);
            std::fflush(stdout);
        }
    }
    fs::remove_all(base);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked first, because the plain form would read the same argument as a number of cities.
    if (argc > 1 && std::string(argv[1]) == "--wide")
        return run_wide(argc > 2 ? std::atoi(argv[2]) : 1000, argc > 3 ? std::atoi(argv[3]) : 3);
    const int cities = argc > 1 ? std::atoi(argv[1]) : 50;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    // Setting the variable to any value pins the process, even 0 or nothing.
    if (std::getenv("KEV_BENCH_PIN") != nullptr)
        sched_setaffinity(0, sizeof one, &one);

    const bool keep = argc > 3;
    const fs::path base =
        keep ? fs::path(argv[3])
             : fs::temp_directory_path() / fmt::format("kev-bench-catalog-{}", getpid());
    fs::create_directories(base);
    auto client = kev::api::ApiClient::create(base);
    std::printf("cities  photos   tree load (s)   load + merge pull (s)   per photo (us)\n");
    for (const int n : {cities, cities * 2}) {
        // Each size has a folder and a marker of its own, so a kept folder can hold trees for
        // several city counts.
        const fs::path root = base / fmt::format("cat-{}", n);
        const fs::path made = base / fmt::format("cat-{}.made", n);
        // The marker is written only after make_catalog has returned, so a tree whose making was
        // interrupted is written again and not reused.
        const bool reuse = keep && fs::exists(made);
        // The service's side is built on every run, as it is not stored; its ids and names depend
        // only on the counts, so it matches a tree kept from an earlier run.
        const ServerCatalog server = make_catalog(root, n, !reuse);
        if (keep && !reuse)
            std::ofstream(made) << "";
        ::sync();  // the made-up tree is on disk before the clock starts, as a studio's would be
        std::vector<double> loads, pulls;
        for (int r = 0; r < rounds; ++r) {
            const Timing t = run_once(*client, root, server);
            loads.push_back(t.load);
            pulls.push_back(t.pull);
        }
        // With 90,000 photos a pull of 1.8 s comes to 20 us a photo; comparing this figure between
        // the two sizes shows whether the cost stays in proportion.
        const double photos = double(n) * SCHOOLS * TEACHERS * PHOTOS;
        std::printf("%6d  %6.0f   %13.3f   %21.3f   %14.1f\n", n, photos, median(loads),
                    median(pulls), median(pulls) / photos * 1e6);
        std::fflush(stdout);
    }
    // A folder given by the caller is left in place for the next run; only the temporary one is
    // removed.
    if (!keep) {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    return 0;
}
