/*
 * Checks how a client follows a layout job: signing the subscription, forming the hub's address,
 * cutting the received bytes into event payloads and reading those payloads. EventStreamParser
 * keeps its state between reads and hands payloads to a callback; summarise_job_event and
 * for_each_result_entry then work on one payload each. Most tests are tables of input and expected
 * outcome, with the case text shown on failure.
 */
#include "ops/layouts/event_stream.h"

#include <gtest/gtest.h>

#include "ops/layouts/job_event.h"
#include "ops/layouts/subscriber_token.h"

namespace kev::ops::layouts {
namespace {

// Compares the whole token, so another order or spacing of the JSON inside, or padding in the
// base64url parts, fails as surely as a wrong signature.
TEST(SubscriberToken, MatchesTheHubsGoldenToken) {
    EXPECT_EQ(mercure_subscriber_token("https://jobs.test/album/17",
                                       "0123456789abcdefghijklmnopqrstuvwxyzABCDEFG"),
              "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
              "eyJtZXJjdXJlIjp7InN1YnNjcmliZSI6WyJodHRwczovL2pvYnMudGVzdC9hbGJ1bS8xNyJdfX0."
              "Fs4-hmA4YDbm95S3ndcyCMUt9BvztYLg9nYrvoz2vPQ");
}

// Whatever path follows the host is dropped, with or without a trailing slash, while scheme and
// port are kept. In the topic only ASCII letters and digits stay as they are: even '.', '-' and
// '_' become %2E, %2D and %5F. "Я" is two bytes in UTF-8 and so gives %D0%AF.
TEST(HubUrl, OriginOfThePrimaryBaseAndTheTopicEncodedByteByByte) {
    struct Case {
        const char* base;
        const char* topic;
        const char* url;
    };
    const Case cases[] = {
        {"https://srv2.example/api", "a/b.c-1",
         "https://srv2.example/.well-known/mercure?topic=a%2Fb%2Ec%2D1"},
        {"http://127.0.0.1:8080/api/", "https://jobs.test/album/17",
         "http://127.0.0.1:8080/.well-known/mercure?topic="
         "https%3A%2F%2Fjobs%2Etest%2Falbum%2F17"},
        {"https://srv2.example", "Я_1",
         "https://srv2.example/.well-known/mercure?topic=%D0%AF%5F1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(job_hub_url(c.base, c.topic), c.url) << c.topic;
}

// Feeds the pieces one after another and returns the payloads handed over.
std::vector<std::string> events_of(const std::vector<std::string>& pieces,
                                   EventStreamParser::Fed* last = nullptr,
                                   std::size_t limit = EVENT_BUFFER_LIMIT) {
    // One parser serves all the pieces, so a line or event begun in one piece can end in the next.
    EventStreamParser parser(limit);
    std::vector<std::string> events;
    EventStreamParser::Fed fed = EventStreamParser::Fed::More;
    for (const auto& piece : pieces) {
        fed = parser.feed(piece, [&](std::string& data) {
            events.push_back(data);
            return true;
        });
        // Anything but More ends the feeding, as a real reader would stop, and that result is what
        // the caller gets through last.
        if (fed != EventStreamParser::Fed::More)
            break;
    }
    if (last)
        *last = fed;
    return events;
}

// Payloads are handed over at the blank line that closes an event, so "data: 1\n" alone yields
// nothing. Two departures from the usual event stream rules are fixed here: several data lines are
// separate payloads and are not joined, and a lone CR does not always end a line.
TEST(EventStreamParser, FramesEventsAsTheProtocolSays) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"one event", {"data: {\"a\":1}\n\n"}, {"{\"a\":1}"}},
        {"no space after the colon", {"data:{\"a\":1}\n\n"}, {"{\"a\":1}"}},
        {"only one leading space is dropped", {"data:  x\n\n"}, {" x"}},
        {"two events in one read", {"data: 1\n\ndata: 2\n\n"}, {"1", "2"}},
        {"split inside the data", {"data: {\"pro", "gress\":5}\n", "\n"}, {"{\"progress\":5}"}},
        {"split between the two line ends", {"data: 1\n", "\n"}, {"1"}},
        {"CR LF line ends", {"data: 1\r\n\r\ndata: 2\r\n\r\n"}, {"1", "2"}},
        {"CR LF split between reads", {"data: 1\r", "\n\r", "\n"}, {"1"}},
        {"CR alone ends lines", {"data: 1\r\rdata: 2\r\r"}, {"1", "2"}},
        {"CR, LF and CR LF mixed in one read",
         {"data: 1\r\rdata: 2\n\ndata: 3\r\n\r\ndata: 4\r\ndata: 5\n\r\n"},
         {"1", "2", "3", "4", "5"}},
        {"each data line is a payload of its own",
         {"data: {\"status\":\ndata: \"done\"}\n\n"},
         {"{\"status\":", "\"done\"}"}},
        {"comments, keep-alives and other fields are ignored",
         {": keep-alive\n\n:\n\nevent: job\nid: 7\nretry: 3000\ndata: 1\n\n"},
         {"1"}},
        {"a data field without a colon is an empty payload", {"data\ndata: x\n\n"}, {"", "x"}},
        {"empty values", {"data:\n\ndata: \n\ndata\n\n"}, {"", "", ""}},
        {"an event without data is not handed over", {"id: 1\n\n\n\n"}, {}},
        {"an unfinished event is kept back", {"data: 1\n"}, {}},
        {"a byte-order mark at the start is dropped",
         {"\xEF\xBB\xBF"
          "data: 1\n\n"},
         {"1"}},
        {"field names are case-sensitive", {"Data: 1\n\n"}, {}},
        {"a CR inside an open JSON value belongs to it",
         {"data: {\"a\":\r[1,\r2]}\r\rdata: \"x\ry\"\n\n"},
         {"{\"a\":\r[1,\r2]}", "\"x\ry\""}},
        {"a CR after a closed value or in a text's escape still ends the line",
         {"data: {\"a\":\"\\\"}\"}\r\rdata: {\"b\":\"\\\\\"}\r\r"},
         {"{\"a\":\"\\\"}\"}", "{\"b\":\"\\\\\"}"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(events_of(c.pieces), c.events) << c.what;

    // Byte by byte gives the same as all at once.
    const std::string stream = ": hi\r\ndata: {\"a\":\r\ndata: 1}\r\n\r\ndata: 2\n\n";
    std::vector<std::string> bytes;
    // One byte per read puts a boundary at every possible place, also between the CR and LF that
    // come while the object is open, where a CR alone would have belonged to the value.
    for (char ch : stream)
        bytes.emplace_back(1, ch);
    EXPECT_EQ(events_of(bytes), events_of({stream}));
}

TEST(EventStreamParser, StopsWhenAskedAndAtTheLimit) {
    EventStreamParser parser;
    int seen = 0;
    // Returning false must take effect at once: the second event is already complete in the same
    // read but may not be handed over.
    const auto fed = parser.feed("data: 1\n\ndata: 2\n\n", [&](std::string&) {
        ++seen;
        return false;
    });
    EXPECT_EQ(fed, EventStreamParser::Fed::Stopped);
    EXPECT_EQ(seen, 1);

    EventStreamParser::Fed last{};
    // One long line, and many data lines of one event, outgrow the limit alike.
    EXPECT_TRUE(events_of({"data: " + std::string(40, 'x')}, &last, 32).empty());
    EXPECT_EQ(last, EventStreamParser::Fed::TooLarge);
    // Each line is at most 14 bytes and fits under 32, but together they hold 4 x 8 + 1 = 33 bytes
    // of data. The limit thus covers the data gathered for an event, and none of it is handed
    // over.
    EXPECT_TRUE(events_of({"data: 12345678\n", "data: 12345678\n", "data: 12345678\n",
                           "data: 12345678\n", "data: 1\n\n"},
                          &last, 32)
                    .empty());
    EXPECT_EQ(last, EventStreamParser::Fed::TooLarge);
    // A field name past the limit is refused whether it comes whole or in pieces.
    const std::string long_name = std::string(40, 'x') + ": 1\n\ndata: 2\n\n";
    EXPECT_TRUE(events_of({long_name}, &last, 32).empty());
    EXPECT_EQ(last, EventStreamParser::Fed::TooLarge);
    // The first 35 bytes are already over 32 with no colon seen, so the refusal cannot wait for
    // the end of the line.
    EXPECT_TRUE(events_of({long_name.substr(0, 35), long_name.substr(35)}, &last, 32).empty());
    EXPECT_EQ(last, EventStreamParser::Fed::TooLarge);
    // Events under the limit pass, however many there are.
    EXPECT_EQ(events_of({"data: 1234\n\ndata: 1234\n\ndata: 1234\n\n"}, &last, 32).size(), 3u);
    EXPECT_EQ(last, EventStreamParser::Fed::More);
}

// A field of the wrong type is treated as absent and does not spoil the others. Progress loses its
// fraction (45.7 gives 45), negatives become 0 and numbers too big for 64 bits become UINT64_MAX,
// but 130 is passed on uncapped. A status nested in result is not taken for the job's own. Bytes
// that are not valid UTF-8 are replaced one by one, so CE F8 gives two U+FFFD.
TEST(JobEvent, ProgressStatusAndErrorAreReadLeniently) {
    struct Case {
        const char* payload;
        std::optional<std::uint64_t> progress;
        std::optional<std::string> status;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {R"({"progress":45.7})", 45, {}, {}},
        {R"({"progress":-3})", 0, {}, {}},
        {R"({"progress":-0.5})", 0, {}, {}},
        {R"({"progress":130})", 130, {}, {}},
        {R"({"progress":1e30})", UINT64_MAX, {}, {}},
        {R"({"progress":18446744073709551615})", UINT64_MAX, {}, {}},
        {R"({"progress":"50"})", {}, {}, {}},
        {R"({"progress":[50],"status":{"a":"done"}})", {}, {}, {}},
        {R"({"status":"failed","error":"нет шаблона"})", {}, "failed", "нет шаблона"},
        {R"({"status":"failed","error":5})", {}, "failed", {}},
        {R"({"result":{"status":"done"},"status":"running"})", {}, "running", {}},
        {"{\"progress\":100,\"status\":\"done\"} \r\n", 100, "done", {}},
        {"\xC2\xA0\f\v{\"progress\":2}\v\xC2\xA0\f", 2, {}, {}},
        {"{\"status\":\"failed\",\"error\":\"\xCE\xF8 1\"}",
         {},
         "failed",
         "\xEF\xBF\xBD\xEF\xBF\xBD 1"},
    };
    for (const auto& c : cases) {
        const auto event = summarise_job_event(c.payload);
        // An ASSERT, because the fields are read through event right after.
        ASSERT_TRUE(event) << c.payload;
        EXPECT_EQ(event->progress, c.progress) << c.payload;
        EXPECT_EQ(event->status, c.status) << c.payload;
        EXPECT_EQ(event->error, c.error) << c.payload;
    }
    // Only an object counts as an event. Valid JSON of another kind, an empty payload, an
    // unfinished object and text after the closing brace all give no value.
    for (const char* not_an_object : {"", "[1]", "5", "\"done\"", "{\"a\":1} x", "{", "null"})
        EXPECT_FALSE(summarise_job_event(not_an_object)) << not_an_object;
}

// Hubs that pad a line with NUL bytes or start it with a byte order mark are still heard.
TEST(JobEvent, ANulEndsThePayloadAndAByteOrderMarkAtItsStartIsPassedOver) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the embedded NULs, since a plain C string would already end at the first
    // one. The x after them shows that everything from the first NUL on is ignored, not just
    // trailing NULs.
    const auto padded = "{\"status\":\"done\",\"result\":{\"a.sla\":\"YQ==\"}}\0\0x"sv;
    const auto marked = "\xEF\xBB\xBF{\"status\":\"done\",\"result\":{\"a.sla\":\"YQ==\"}}"sv;
    for (const auto payload : {padded, marked}) {
        const auto event = summarise_job_event(payload);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->status, "done");
        std::vector<std::string> names;
        // The result reader gets the same raw payload as the summary, so it has to cope with the
        // padding and the mark by itself.
        for_each_result_entry(payload,
                              [&](const std::string& name, const std::optional<std::string>&) {
                                  names.push_back(name);
                              });
        EXPECT_EQ(names, std::vector<std::string>{"a.sla"});
    }
    // A NUL inside the value, or a mark that is not whole, still breaks the payload.
    for (const auto broken :
         {"{\"status\":\"do\0ne\"}"sv, "{\"status\":\0\"done\"}"sv,
          "\xEF\xBB{\"status\":\"done\"}"sv, "\xEF\xBB\xBF"sv, "\xEF\xBB\xBF\xEF\xBB\xBF{}"sv})
        EXPECT_FALSE(summarise_job_event(broken));
}

// b.sla comes before a.sla, so entries follow the text and are not sorted. Values that are not
// strings are still reported by name, with nullopt, and the walk goes on to "z" after them.
// Neither the inside of "o" nor the object "x" beside result yields entries.
TEST(JobEvent, ResultEntriesComeOneByOneInTheOrderWritten) {
    std::vector<std::pair<std::string, std::optional<std::string>>> seen;
    for_each_result_entry(
        R"({"status":"done","result":{"b.sla":"Yg==","a.sla":"YQ==","n":5,"o":{"x":"y"},"z":"Wg=="},"x":{"q":"r"}})",
        [&](const std::string& name, const std::optional<std::string>& value) {
            seen.emplace_back(name, value);
        });
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
        {"b.sla", "Yg=="},
        {"a.sla", "YQ=="},
        {"n", std::nullopt},
        {"o", std::nullopt},
        {"z", "Wg=="}};
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace kev::ops::layouts
