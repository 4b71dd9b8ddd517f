// The resume of an order whose earlier session left N done jobs (300 by default), against a
// stand-in retouching service: their results either all gone (404 at every ask: the rechecks
// wait out the program's whole budget, once, whatever N) or all there (placed). One resume a
// process, with the program's own waits; time the whole process, the two kinds alternated.
//
//   bench_retouch_expired expired [N]
//   bench_retouch_expired placed [N]
#include <stdlib.h>

#include <cstdlib>
#include <variant>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "ops/engine/op_message.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/resume.h"
#include "standin/retouch_service.h"
#include "standin/standin.h"
#include "util/file_io.h"

namespace fs = std::filesystem;
using nlohmann::json;

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    if (kind != "expired" && kind != "placed") {
        std::fprintf(stderr, "usage: bench_retouch_expired expired|placed [N]\n");
        return 2;
    }
    const int frames = argc > 2 ? std::stoi(argv[2]) : 300;
    char tmpl[] = "/tmp/kev-bench-expired-XXXXXX";
    if (!mkdtemp(tmpl)) {
        return 1;
    }
    const fs::path base = tmpl;
    int rc = 0;
    {
        kev::standin::ServiceStandin svc;
        kev::standin::RetouchService retouch;
        svc.write_config(base, {{"retouch_base", retouch.base()}});
        auto config = kev::api::load_config(base);
        if (!config) {
            return 1;
        }
        auto client = kev::api::ApiClient::create(base, *config);
        client->set_token("bench");

        const kev::ops::ActiveOrder order{base / "order", 77};
        const fs::path jpg = order.folder / "album" / "jpg";
        const fs::path bak = order.folder / "album" / "jpg.bak";
        fs::create_directories(jpg);
        fs::create_directories(bak);
        json items = json::object();
        for (int i = 0; i < frames; ++i) {
            const std::string name = fmt::format("IMG_{:04}.jpg", i);
            // JPEG start and end markers around filler: enough to look like a JPEG at both ends,
            // but not a decodable picture. The name inside makes the frames differ, and
            // IMG_0000.jpg comes to 200,018 bytes.
            const std::string bytes =
                "\xFF\xD8\xFF\xE0" + name + std::string(200000, 'x') + "\xFF\xD9";
            (void)kev::fileio::write_file_atomic(bak / name, bytes);
            const std::string id = fmt::format("77/{}#job{}", name, i);
            retouch.add_done_job(id, bytes);
            items[id] = json{{"album_id", 77},
                             {"name", name},
                             {"bak", (bak / name).string()},
                             {"dst", jpg.string()}};
        }
        kev::ops::retouch::save_pending_retouch(kev::ops::retouch::order_store_dir(base, 77),
                                                items);
        retouch.expire_results(kind == "expired");

        auto ch = kev::ops::make_op_channel();
        // The clock covers the resume alone, not the writing of frames or the later draining of
        // messages.
        const auto start = std::chrono::steady_clock::now();
        const auto counts =
            kev::ops::retouch::resume_pending_retouch(*client, base, order, ch.sender, {});
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The sender is let go before draining, as the loop below runs until recv() yields
        // nothing.
        ch.sender.reset();
        int lines = 0;
        while (auto m = ch.receiver.recv()) {
            // The count takes in messages of all kinds, but just the log texts are printed: those
            // among the first three messages, or all of them when KEV_BENCH_LINES is set.
            if (++lines <= 3 || std::getenv("KEV_BENCH_LINES") != nullptr) {
                if (const auto* log = std::get_if<kev::ops::LogMsg>(&*m)) {
                    std::printf("  %s\n", log->text.c_str());
                }
            }
        }
        std::printf(
            "%s: %d frames, downloaded %llu, %d status requests, %d fetches, %.2f s, "
            "%d lines\n",
            kind.c_str(), frames, static_cast<unsigned long long>(counts.downloaded),
            retouch.status_requests(), retouch.result_fetches(), secs, lines);
        // With 300 frames, expired must download 0 and placed exactly 300.
        const bool expected = kind == "expired"
                                  ? counts.downloaded == 0
                                  : counts.downloaded == static_cast<unsigned>(frames);
        rc = expected ? 0 : 3;
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    return rc;
}
