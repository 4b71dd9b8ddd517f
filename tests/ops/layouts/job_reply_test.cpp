#include "ops/layouts/job_reply.h"

#include <gtest/gtest.h>

#include "ops/layouts/utf8_cut.h"
#include "util/json.h"

namespace kev::ops::layouts::test {
namespace {

// A reply well past the size that is parsed whole: many small members, as a job server's
// echo of a large body would be.
std::string long_reply(const std::string& before, const std::string& after,
                       std::size_t files = 20000) {
    std::string text = "{" + before + "\"files\":[";
    for (std::size_t i = 0; i < files; ++i) {
        text += i ? "," : "";
        text +=
            R"({"name":"Иванов \"Ваня\"\t)" + std::to_string(i) + R"(.jpg","w":1.5e3,"x":null})";
    }
    return text + "]" + after + "}";
}

TEST(JobReply, TheIdIsFoundAnywhereAtTheTopOfALongReply) {
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"at the start", long_reply(R"("id":"a7",)", ""), "a7"},
        {"at the end", long_reply("", R"(,"id":17)"), "17"},
        {"the last of two", long_reply(R"("id":1,)", R"(,"id":2)"), "2"},
        {"only inside the members", long_reply(R"("x":{"id":5},)", ""), std::nullopt},
        {"none", long_reply("", ""), std::nullopt},
        {"broken after the id", long_reply(R"("id":17,)", "").substr(0, 500000), std::nullopt},
        {"trailing text after the id", long_reply(R"("id":17,)", "") + "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(job_id_in_reply(c.body), c.id);
    }
}

// A long reply is written without its document, in its own order; with its keys already in
// order that is exactly the start of the whole document's compact text.
TEST(JobReply, ALongReplyIsShownAsTheStartOfItsCompactText) {
    const std::string pretty_at_end = "{\n  \"files\": [ {\"name\": \"" + std::string(3000, 'a') +
                                      "\"} ],\n  \"id\": " + std::string(70000, ' ') + "1.5 \n}";
    for (const std::string& body :
         {long_reply("", R"(,"id":1.5)"), long_reply(R"("a":[[],{},true,-3],)", ""), pretty_at_end,
          "[" + std::string(70000, ' ') + "\"Ж\\u0001\\ud83d\\ude00" + std::string(2000, 'b') +
              "\"]"}) {
        const std::string compact = json::dump_compact(*json::parse(body));
        EXPECT_EQ(shown_job_reply(body), first_chars(compact, JOB_REPLY_SHOWN_CHARS) + "…");
    }
}

TEST(JobReply, TheShownReplyIsShortOrTheEmptyObject) {
    struct Case {
        std::string body;
        std::string shown;
    };
    const Case cases[] = {
        {R"({"state":"queued","id":1.5})", R"({"id":1.5,"state":"queued"})"},
        {"no json", "{}"},
        {"", "{}"},
        {"<html>" + std::string(100000, 'x') + "</html>", "{}"},
        {long_reply("", "").substr(0, 300000), "{}"},
        {"\xEF\xBB\xBF" + long_reply("", ""), "{}"},
        {"[\"" + std::string(400, 'z') + "\"]", "[\"" + std::string(298, 'z') + "…"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown_job_reply(c.body), c.shown) << c.body.substr(0, 60);
}

}  // namespace
}  // namespace kev::ops::layouts::test
