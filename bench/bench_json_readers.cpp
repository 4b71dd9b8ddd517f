// The project's JSON readers side by side with the maintained libraries Debian packages for
// the same work (the JSON library's event parser, RapidJSON's reader, simdjson), on the 20.7 MB
// getcat reply, on school manifests and on a 65 MB job reply, each timed on one processor:
//   build/dev/bench/bench_json_readers [cities] [rounds]
// Each reader runs over the same text in memory; the streaming ones are fed in pieces of 64 KiB
// through a stream buffer, as the transfer feeds the restore. "events" counts every value and
// key (the bare reading), "records" fills the catalog's own records (the work the program does).
// RapidJSON checks UTF-8 (kParseValidateEncodingFlag), as the project's readers and simdjson do.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "catalog_reply.h"
#include "ops/catalog/getcat_reader.h"
#include "ops/catalog/manifest.h"
#include "ops/layouts/job_reply.h"
#include "util/json/event_reader.h"
#include "util/json/reference_reader.h"
#include "util/json/text_streambuf.h"

namespace {

using kev::ops::catalog::Manifest;

// What every reader reports: the number of values and keys, and the bytes of their texts.
struct Count {
    // An object or array counts once, at its start, so {"a":[1,2]} gives 5 events (object, key,
    // array, two numbers) and 1 text byte, for the key.
    std::size_t events = 0;
    std::size_t text_bytes = 0;
    bool operator==(const Count&) const = default;
};

// The project's streaming reader and the JSON library's event parser share this handler form.
struct CountingHandler {
    Count c;
    // The comma discards the new count and returns true, which tells the parser to go on; false
    // would stop it.
    bool null() { return ++c.events, true; }
    bool boolean(bool) { return ++c.events, true; }
    bool number_integer(std::int64_t) { return ++c.events, true; }
    bool number_unsigned(std::uint64_t) { return ++c.events, true; }
    bool number_float(double, const std::string&) { return ++c.events, true; }
    bool string(std::string& s) { return c.text_bytes += s.size(), ++c.events, true; }
    bool binary(nlohmann::json::binary_t&) { return ++c.events, true; }
    bool key(std::string& s) { return c.text_bytes += s.size(), ++c.events, true; }
    bool start_object(std::size_t) { return ++c.events, true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return ++c.events, true; }
    bool end_array() { return true; }
    // Called by the JSON library on bad input. False ends the parse, and the count keeps what was
    // read up to there.
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) {
        return false;
    }
    // The JSON library's event interface has no such member; it is part of the form the project's
    // reader asks for.
    void syntax_error(std::size_t, const char*) {}
};

// The base class sends the events this struct does not define itself (null, booleans and the
// number kinds) to Default, so each scalar other than a string is counted there.
struct RapidCounting : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidCounting> {
    Count c;
    bool Default() { return ++c.events, true; }
    // n is the length in bytes without a terminator, so it adds up like s.size() in
    // CountingHandler.
    bool String(const char*, rapidjson::SizeType n, bool) {
        return c.text_bytes += n, ++c.events, true;
    }
    bool Key(const char*, rapidjson::SizeType n, bool) {
        return c.text_bytes += n, ++c.events, true;
    }
    bool StartObject() { return ++c.events, true; }
    bool EndObject(rapidjson::SizeType) { return true; }
    bool StartArray() { return ++c.events, true; }
    bool EndArray(rapidjson::SizeType) { return true; }
};

// RapidJSON's events handed on to a handler of the JSON library's form (the second reader of
// the record tests), so that RapidJSON fills the same records.
template <class H>
struct RapidToLibrary : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidToLibrary<H>> {
    // Keeps a reference, so the handler must outlive the adapter.
    explicit RapidToLibrary(H& handler) : h(handler) {}
    H& h;
    // The target handler takes a std::string by reference, while RapidJSON gives a pointer and a
    // length. One buffer serves all texts, so its capacity can be reused.
    std::string s;
    bool Null() { return h.null(); }
    bool Bool(bool b) { return h.boolean(b); }
    // The sign is tested before the cast: -5 goes on as the integer -5 and 7 as the unsigned 7,
    // the split the JSON library makes itself. Cast without the test, -1 would become
    // 18446744073709551615.
    bool Int(int i) { return i < 0 ? h.number_integer(i) : h.number_unsigned(std::uint64_t(i)); }
    bool Uint(unsigned u) { return h.number_unsigned(u); }
    bool Int64(std::int64_t i) {
        return i < 0 ? h.number_integer(i) : h.number_unsigned(std::uint64_t(i));
    }
    bool Uint64(std::uint64_t u) { return h.number_unsigned(u); }
    bool Double(double d) { return h.number_float(d, s); }
    bool String(const char* p, rapidjson::SizeType n, bool) {
        // Assigning replaces the whole buffer, so it does not matter what the handler did with the
        // previous text. Taking n bytes also keeps an escaped zero character inside a text.
        s.assign(p, n);
        return h.string(s);
    }
    bool Key(const char* p, rapidjson::SizeType n, bool) {
        s.assign(p, n);
        return h.key(s);
    }
    // The largest size_t is the JSON library's mark for an unknown size: RapidJSON tells the
    // number of members only at the end of the object, where the adapter drops it.
    bool StartObject() { return h.start_object(std::size_t(-1)); }
    bool EndObject(rapidjson::SizeType) { return h.end_object(); }
    bool StartArray() { return h.start_array(std::size_t(-1)); }
    bool EndArray(rapidjson::SizeType) { return h.end_array(); }
};

constexpr unsigned RAPID_FLAGS = rapidjson::kParseValidateEncodingFlag;

// RapidJSON's input stream over a stream buffer, refilled 64 KiB at a time.
class RapidPieces {
  public:
    using Ch = char;
    // Loads the first piece at once, because the parser may call Peek before it takes anything.
    explicit RapidPieces(std::streambuf& in) : in_(in), buf_(64 * 1024) { fill(); }
    // RapidJSON reads a zero character as the end of the input. Peek is const and cannot refill,
    // so it relies on Take and the constructor: p_ equals end_ only once the source has nothing
    // more to give.
    Ch Peek() const { return p_ == end_ ? '\0' : *p_; }
    Ch Take() {
        if (p_ == end_)
            return '\0';
        // The character is copied out before the refill, since fill overwrites the buffer it came
        // from. Refilling right after the last character of a piece, not at the next call, keeps
        // Peek correct across the border between pieces.
        const Ch c = *p_++;
        if (p_ == end_)
            fill();
        return c;
    }
    std::size_t Tell() const { return before_ + std::size_t(p_ - buf_.data()); }
    // The four write members belong to RapidJSON's stream form and matter only for parsing in
    // place, which RAPID_FLAGS does not ask for.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

  private:
    void fill() {
        before_ += std::size_t(end_ - buf_.data());
        // sgetn may return fewer bytes than asked for near the end of the source, and 0 once it is
        // used up; p_ and end_ are then equal.
        const auto n = in_.sgetn(buf_.data(), std::streamsize(buf_.size()));
        p_ = buf_.data();
        // A negative result is taken as 0. Otherwise end_ would lie before p_, and the equality
        // tests in Peek and Take would miss the end.
        end_ = p_ + std::max<std::streamsize>(n, 0);
    }
    std::streambuf& in_;
    std::vector<char> buf_;
    // p_ and end_ point into this object's own buf_, so a copy of the stream would go on reading
    // the original's buffer. Hand it on by reference, as Parse takes it.
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    std::size_t before_ = 0;
};

// Recurses once per nesting level and counts by the rules of CountingHandler, so that the totals
// of the event rows can be compared.
void walk(simdjson::dom::element e, Count& c) {
    ++c.events;
    switch (e.type()) {
        case simdjson::dom::element_type::ARRAY:
            for (simdjson::dom::element v : simdjson::dom::array(e))
                walk(v, c);
            break;
        case simdjson::dom::element_type::OBJECT:
            for (auto field : simdjson::dom::object(e)) {
                // This is the key's own event; the value is counted by the call to walk below.
                ++c.events;
                c.text_bytes += field.key.size();
                walk(field.value, c);
            }
            break;
        case simdjson::dom::element_type::STRING:
            c.text_bytes += std::string_view(e).size();
            break;
        // Numbers, booleans and null have no text and were counted on entry.
        default:
            break;
    }
}

// Every key and value of a simdjson document, counted in their order: the work a record
// reader on it has to do at least.
Count simdjson_count(simdjson::dom::parser& parser, const simdjson::padded_string& text) {
    Count c;
    simdjson::dom::element doc;
    // On a failed parse the count stays at zero. The document lives in the parser's buffers, so it
    // has to be walked before the same parser reads another text.
    if (parser.parse(text).get(doc) != simdjson::SUCCESS)
        return c;
    walk(doc, c);
    return c;
}

double seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes its own copy, so sorting leaves the order of the rounds in the caller's vector alone.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // For an even number this is the upper of the two middle values: with 4 times, the third
    // smallest. v must not be empty.
    return v[v.size() / 2];
}

// One line of a results table. run does one complete pass over the input, times gains one entry
// per round, and count is that of the latest round.
struct Row {
    Row(std::string n, std::function<Count()> r) : name(std::move(n)), run(std::move(r)) {}
    std::string name;
    std::function<Count()> run;
    std::vector<double> times;
    Count count;
};

void measure(const char* title, std::size_t bytes, std::vector<Row>& rows, int rounds) {
    for (int r = 0; r < rounds; ++r) {
        for (Row& row : rows) {  // alternating, so that a slow moment of the host hits each
            Count c;
            // Whatever run sets up, such as stream buffers, handlers and parser objects, is part
            // of the measured time; storing the count is not.
            row.times.push_back(seconds_of([&] { c = row.run(); }));
            row.count = c;
        }
    }
    std::printf("\n%s (%.1f MB, median of %d rounds)\n", title, double(bytes) / 1e6, rounds);
    // The first row is the yardstick for the "x" column, so the order of the rows matters: with a
    // first median of 100 ms, a row of 200 ms shows 2.00 x, which means slower.
    const double base = median(rows.front().times);
    for (const Row& row : rows) {
        const double t = median(row.times);
        // MB means a million bytes here: 20 MB in 0.1 s prints as 200 MB/s.
        std::printf("  %-52s %8.1f ms  %7.0f MB/s  %5.2f x  (%zu events, %zu text bytes)\n",
                    row.name.c_str(), t * 1e3, double(bytes) / t / 1e6, t / base, row.count.events,
                    row.count.text_bytes);
    }
}

Manifest school_manifest(std::uint64_t first_photo) {
    using namespace kev::ops::catalog;
    Manifest m{1, "ref-school", 1000, 100000, "Школа №1", {}};
    // Runs on across the teachers and is not reset, so photo ids are unique within a manifest.
    std::uint64_t id = first_photo;
    for (int t = 0; t < kev::bench::TEACHERS; ++t) {
        // Cyrillic letters take two bytes each in UTF-8, so the names give the readers' encoding
        // checks more than plain ASCII to work on.
        const std::string fio = fmt::format("Учитель {} Имя Отчество", t);
        TeacherRec tr{fmt::format("ref-t{}", t), 10000000 + std::uint64_t(t), fio, fio, {}};
        for (int p = 0; p < kev::bench::PHOTOS; ++p, ++id)
            tr.photos.push_back(PhotoRec{id, fmt::format("{}.webp", id), fmt::format("{:032x}", id),
                                         800, 1000, "preview_only", "synced", std::string(64, 'a'),
                                         std::string(16, 'b'), std::string(64, 'c'), ""});
        m.teachers.push_back(std::move(tr));
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const int cities = argc > 1 ? std::atoi(argv[1]) : 50;
    // Must be at least 1, since measure takes the median of the times and an empty list has none.
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // One processor (KEV_BENCH_CPU, default 2), so that every reader runs alike.
    cpu_set_t cpu;
    CPU_ZERO(&cpu);
    CPU_SET(std::atoi(std::getenv("KEV_BENCH_CPU") ? std::getenv("KEV_BENCH_CPU") : "2"), &cpu);
    // Process id 0 means the calling thread.
    sched_setaffinity(0, sizeof cpu, &cpu);

    // The getcat reply.
    const std::string reply = kev::bench::catalog_reply_text(cities);
    // simdjson needs readable spare bytes after the text. The padded copy is made here, outside
    // the timing, so its row shows the parse and the walk alone.
    const simdjson::padded_string padded_reply(reply);
    // Shared by the simdjson rows of all three tables, so the buffers grown for one text are
    // reused for later ones.
    simdjson::dom::parser parser;
    std::vector<Row> getcat = {
        {"project: streaming reader, records",
         [&] {
             kev::json::TextStreamBuf buf(reply);
             std::istream in(&buf);
             const auto read = kev::ops::catalog::read_getcat_reply(in);
             // The record rows report how many cities were read in the events column and no text
             // bytes, so their counts do not compare with those of the event rows.
             return Count{read.catalog.cities.size(), 0};
         }},
        {"project: streaming reader, events",
         [&] {
             // Reading uses up a stream buffer, so each round starts with a new one over the same
             // text.
             kev::json::TextStreamBuf buf(reply);
             CountingHandler h;
             kev::json::JsonEventReader<CountingHandler>(buf, h).run();
             return h.c;
         }},
        {"JSON library (nlohmann): event parser, records",
         [&] {
             const auto read = kev::ops::catalog::read_getcat_reply_with_library(reply);
             return Count{read.catalog.cities.size(), 0};
         }},
        {"JSON library (nlohmann): event parser, events",
         [&] {
             CountingHandler h;
             // The final true asks for strict reading: anything but white space after the top
             // value is an error.
             nlohmann::json::sax_parse(reply.begin(), reply.end(), &h,
                                       nlohmann::json::input_format_t::json, true);
             return h.c;
         }},
        {"RapidJSON: reader from a stream, events",
         [&] {
             kev::json::TextStreamBuf buf(reply);
             RapidPieces stream(buf);
             RapidCounting h;
             rapidjson::Reader reader;
             reader.Parse<RAPID_FLAGS>(stream, h);
             return h.c;
         }},
        {"RapidJSON: reader from memory, events",
         [&] {
             // The stream is given its length and does not look for a terminating zero.
             rapidjson::MemoryStream stream(reply.data(), reply.size());
             RapidCounting h;
             rapidjson::Reader reader;
             reader.Parse<RAPID_FLAGS>(stream, h);
             return h.c;
         }},
        {"simdjson: whole document in memory, events",
         [&] { return simdjson_count(parser, padded_reply); }},
    };
    measure("getcat reply", reply.size(), getcat, rounds);

    // School manifests: 1,000 of 30 teachers × 3 photos, as one pull reads them.
    std::vector<std::string> manifests;
    std::size_t manifest_bytes = 0;
    for (int i = 0; i < 1000; ++i) {
        // With 90 photos per manifest the id ranges follow on without overlap: 1 to 90, then 91 to
        // 180.
        manifests.push_back(kev::ops::catalog::encode_manifest(school_manifest(1 + i * 90)));
        manifest_bytes += manifests.back().size();
    }
    std::vector<simdjson::padded_string> padded;
    for (const std::string& m : manifests)
        padded.emplace_back(m);
    // Runs one reader over all the manifests and adds up its counts, so one timed pass covers the
    // whole set.
    const auto each = [&](auto read) {
        Count c;
        for (const std::string& m : manifests) {
            const Count file = read(m);
            c.events += file.events;
            c.text_bytes += file.text_bytes;
        }
        return c;
    };
    const auto teachers = [](const std::optional<Manifest>& m) {
        // A manifest that fails to decode adds 0. If all 1,000 are read, the row shows 30,000.
        return Count{m ? m->teachers.size() : 0, 0};
    };
    std::vector<Row> school = {
        {"project: strict record reader, records",
         [&] {
             return each([&](const std::string& m) {
                 return teachers(kev::ops::catalog::decode_manifest(m));
             });
         }},
        {"JSON library (nlohmann): event parser, records",
         [&] {
             return each([&](const std::string& m) {
                 return teachers(kev::json::reference_reader::decode<Manifest>(m));
             });
         }},
        {"JSON library (nlohmann): event parser, events",
         [&] {
             return each([&](const std::string& m) {
                 CountingHandler h;
                 nlohmann::json::sax_parse(m.begin(), m.end(), &h,
                                           nlohmann::json::input_format_t::json, true);
                 return h.c;
             });
         }},
        {"RapidJSON: reader from memory, records",
         [&] {
             return each([&](const std::string& m) {
                 Manifest out{};
                 // The handler fills out through its root frame, so out is declared first and
                 // outlives it.
                 kev::json::reference_reader::Handler h(
                     std::make_unique<kev::json::reference_reader::RootFrame<Manifest>>(out));
                 RapidToLibrary<kev::json::reference_reader::Handler> adapter(h);
                 rapidjson::MemoryStream stream(m.data(), m.size());
                 rapidjson::Reader reader;
                 // A parse that fails midway can leave out partly filled, hence 0 teachers in that
                 // case. A handler that returns false also ends the parse with an error.
                 const bool ok = !reader.Parse<RAPID_FLAGS>(stream, adapter).IsError();
                 return Count{ok ? out.teachers.size() : 0, 0};
             });
         }},
        {"RapidJSON: reader from memory, events",
         [&] {
             return each([&](const std::string& m) {
                 rapidjson::MemoryStream stream(m.data(), m.size());
                 RapidCounting h;
                 rapidjson::Reader reader;
                 reader.Parse<RAPID_FLAGS>(stream, h);
                 return h.c;
             });
         }},
        {"simdjson: document, events",
         [&] {
             Count c;
             // Goes over the padded copies, which each does not cover, and counts each document
             // before the parser takes the next.
             for (const auto& m : padded) {
                 const Count file = simdjson_count(parser, m);
                 c.events += file.events;
                 c.text_bytes += file.text_bytes;
             }
             return c;
         }},
    };
    measure("1,000 school manifests", manifest_bytes, school, rounds);

    // A job reply of 65 MB, as bench_layout_jobs --reply-mb 65 serves it: the job id and the
    // shown text are all the run takes from it.
    std::string job = "{\"files\":[";
    // Each entry is 42 bytes plus a comma, so about 1.5 million are needed. The size is checked
    // before each entry, so the text ends slightly above 65 MB. The file numbers start again after
    // 99999, which keeps the entries equally long.
    for (int i = 0; job.size() < 65'000'000; ++i)
        job += fmt::format("{}{{\"name\":\"IMG_{:05}.jpg\",\"w\":3000,\"h\":2000}}", i ? "," : "",
                           i % 100000);
    // The id comes after the whole array, so a reader that goes from front to back has to pass all
    // the files before it finds it.
    job += "],\"id\":17}";
    const simdjson::padded_string padded_job(job);
    std::vector<Row> reply_rows = {
        {"program: job id and shown text (streaming reader)",
         [&] {
             // The id and the shown text are two separate calls on the same reply, and the row
             // times both together.
             const auto id = kev::ops::layouts::job_id_in_reply(job);
             const std::string shown = kev::ops::layouts::shown_job_reply(job);
             // Here the events column holds the length of the id, or 0 if none was found, and the
             // text bytes are those of the shown text.
             return Count{id ? id->size() : 0, shown.size()};
         }},
        {"project: streaming reader, events",
         [&] {
             kev::json::TextStreamBuf buf(job);
             CountingHandler h;
             kev::json::JsonEventReader<CountingHandler>(buf, h).run();
             return h.c;
         }},
        {"JSON library (nlohmann): event parser, events",
         [&] {
             CountingHandler h;
             nlohmann::json::sax_parse(job.begin(), job.end(), &h,
                                       nlohmann::json::input_format_t::json, true);
             return h.c;
         }},
        {"RapidJSON: reader from memory, events",
         [&] {
             rapidjson::MemoryStream stream(job.data(), job.size());
             RapidCounting h;
             rapidjson::Reader reader;
             reader.Parse<RAPID_FLAGS>(stream, h);
             return h.c;
         }},
        {"simdjson: whole document in memory, events",
         [&] { return simdjson_count(parser, padded_job); }},
    };
    measure("job reply", job.size(), reply_rows, rounds);
    return 0;
}
