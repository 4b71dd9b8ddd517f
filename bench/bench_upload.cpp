// The photo upload of 240 prepared photos (about 185 MB) to a stand-in file server on loopback,
// against the floor for the same work: each file read, put into base64, and the same chunks
// posted with the plain HTTP client. The stand-in counts the bytes it receives and drops them,
// the same for both.
//
//   bench_upload [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "api/api_client.h"
#include "ops/files/upload.h"
#include "standin/photo_store.h"
#include "standin/standin.h"
#include "util/base64.h"
#include "util/file_io.h"

namespace {

namespace fs = std::filesystem;

constexpr int PHOTOS = 240;
constexpr std::size_t PHOTO_BYTES = 770'000;  // a prepared WebP of a 24 MP frame
constexpr std::uint64_t ALBUM = 5;

// The order folder with its photos, the stand-in services and a signed-in client, made once.
struct Setup {
    Setup() {
        base = fs::temp_directory_path() / fmt::format("kev-bench-upload-{}", ::getpid());
        fs::remove_all(base);
        order = base / "order";
        const fs::path photos = order / "capturedphotos" / "Выпуск" / "to_site" / "photos";
        fs::create_directories(photos);
        std::mt19937_64 rng(7);
        for (int i = 0; i < PHOTOS; ++i) {
            std::string bytes(PHOTO_BYTES, '\0');
            for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
                const std::uint64_t v = rng();
                std::memcpy(bytes.data() + at, &v, 8);
            }
            const fs::path file = photos / fmt::format("IMG_{:04}.webp", i);
            (void)kev::fileio::write_file_atomic(file, bytes);
            files.push_back(file);
        }
        services.write_config(base);
        store.count_only(true);  // nothing is kept, so every round sends everything
        client = kev::api::ApiClient::create(base);
        client->set_token("tok-bench");
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    fs::path base;
    fs::path order;
    std::vector<fs::path> files;
    kev::standin::ServiceStandin services;
    kev::standin::PhotoStore store{services, ALBUM};
    std::unique_ptr<kev::api::ApiClient> client;
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_UploadPhotos(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        auto channel = kev::ops::make_op_channel();
        kev::ops::files::upload_photos(*s.client, {s.order, ALBUM}, channel.sender);
        channel.sender.reset();
        bool ok = false;
        while (auto m = channel.receiver.try_recv())
            ok = std::holds_alternative<kev::ops::DoneOk>(*m);
        if (!ok)
            state.SkipWithError("the upload failed");
    }
    state.SetBytesProcessed(state.iterations() * PHOTOS * static_cast<std::int64_t>(PHOTO_BYTES));
}
BENCHMARK(BM_UploadPhotos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same chunks (closed at 50 photos or 5,500,000 raw bytes) as base64 text, posted as they
// fill.
void BM_PlainBase64Post(benchmark::State& state) {
    Setup& s = setup();
    const std::string url = s.services.primary_base() + fmt::format("/{}/ptoserver", ALBUM);
    for (auto _ : state) {
        kev::http::Request request;
        request.method = "POST";
        request.url = url;
        request.headers = {{"Content-Type", "application/json"}};
        std::uint64_t raw = 0;
        std::size_t count = 0;
        auto post = [&] {
            request.body += ']';
            if (!s.client->http().send(request))
                state.SkipWithError("the POST failed");
            request.body.clear();
            raw = 0;
            count = 0;
        };
        for (const auto& file : s.files) {
            auto bytes = kev::fileio::read_file(file);
            request.body += count == 0 ? "[\"" : ",\"";
            kev::base64::encode_append(request.body, *bytes);
            request.body += '"';
            raw += bytes->size();
            if (++count >= 50 || raw >= 5'500'000)
                post();
        }
        if (count > 0)
            post();
    }
    state.SetBytesProcessed(state.iterations() * PHOTOS * static_cast<std::int64_t>(PHOTO_BYTES));
}
BENCHMARK(BM_PlainBase64Post)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
