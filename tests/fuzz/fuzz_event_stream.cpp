// The job event stream's framing and the runner's own handling of its events. The first five
// bytes choose how the rest is cut into reads (and whether it is repeated, for lines past the
// limits); the stream fed whole and fed in those reads must give the same payloads, the same
// progress and the same end, and no payload may hold an LF (a CR only inside an open JSON value).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ops/engine/op_message.h"
#include "ops/layouts/event_stream.h"
#include "ops/layouts/job_events.h"

namespace fs = std::filesystem;
using namespace kev::ops;
using namespace kev::ops::layouts;

namespace {

constexpr std::size_t LIMIT = 4096;  // small, so that fuzzed lines reach it

void remove_order_folder();

const fs::path& order_folder() {
    static const fs::path folder = [] {
        std::string tmpl = (fs::temp_directory_path() / "kev-fuzz-events-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        return fs::path(tmpl);
    }();
    // Each run, the seed replay in the ordinary tests included, takes its folder with it;
    // registered after the folder is made, so it runs before the path is destroyed.
    static const bool removed_at_exit = std::atexit(remove_order_folder) == 0;
    (void)removed_at_exit;
    return folder;
}

void remove_order_folder() {
    std::error_code ec;
    fs::remove_all(order_folder(), ec);
}

struct Outcome {
    EventStreamParser::Fed collected_fed = EventStreamParser::Fed::More;
    std::vector<std::string> payloads;
    EventStreamParser::Fed sink_fed = EventStreamParser::Fed::More;
    std::vector<std::uint64_t> progress;
    std::string end;  // "ok:" or "error:" and the text, or nothing
    bool operator==(const Outcome&) const = default;
};

Outcome run(const std::vector<std::string_view>& reads) {
    Outcome out;
    std::error_code ec;
    fs::remove_all(order_folder() / "album", ec);  // each run starts from an empty order
    EventStreamParser collecting(LIMIT);
    for (auto read : reads) {
        out.collected_fed = collecting.feed(read, [&](std::string& payload) {
            out.payloads.push_back(payload);
            return true;
        });
        if (out.collected_fed != EventStreamParser::Fed::More)
            break;
    }

    auto [sender, receiver] = make_op_channel();
    {
        ResultLimits limits;
        limits.file_bytes = 1 << 16;
        limits.event_bytes = 1 << 18;
        limits.entries = 8;
        JobEventSink sink(order_folder(), sender, "Готово", limits, LIMIT);
        EventStreamParser parser(LIMIT);
        for (auto read : reads) {
            out.sink_fed = parser.feed(read, sink);
            if (out.sink_fed != EventStreamParser::Fed::More)
                break;
        }
        if (const auto& o = sink.outcome())
            out.end = *o ? "ok:" + o->value() : "error:" + o->error();
    }
    sender.reset();
    while (auto m = receiver.recv()) {
        if (const auto* p = std::get_if<ProgressMsg>(&*m))
            out.progress.push_back(p->done);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5)
        return 0;
    std::uint32_t state = (std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
                           std::uint32_t{data[2]} << 8 | data[3]) |
                          1u;
    const std::uint8_t repeat = data[4];
    std::string stream(reinterpret_cast<const char*>(data + 5), size - 5);
    // Repeated, a short input makes lines and events past the limits.
    if (repeat & 0x80) {
        const std::string once = stream;
        for (int i = 0; i < (repeat & 0x3F); ++i)
            stream += once;
    }
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::vector<std::string_view> reads;
    const std::string_view all(stream);
    for (std::size_t at = 0; at < all.size();) {
        std::size_t n = 0;
        switch (next() % 5) {
            case 0:
                n = 0;  // an empty read
                break;
            case 1:
                n = 1;
                break;
            case 2:
                n = 1 + next() % 16;
                break;
            case 3:
                n = 1 + next() % 512;
                break;
            default:
                n = 1 + next() % 8192;
        }
        n = std::min(n, all.size() - at);
        reads.push_back(all.substr(at, n));
        at += n;
    }
    const Outcome whole = run({all});
    for (const auto& p : whole.payloads) {
        if (p.find('\n') != std::string::npos)
            __builtin_trap();  // a payload is one line
    }
    if (!(run(reads) == whole))
        __builtin_trap();  // the reads changed what the stream says
    return 0;
}
