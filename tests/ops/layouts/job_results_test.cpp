// A result streamed in pieces: its files take their names only when the event says done, and a
// stream that fails, breaks off or carries no JSON object leaves none of them behind.
#include "layouts_support.h"
#include "ops/layouts/job_runner.h"

namespace kev::ops::layouts::test {
namespace {

using standin::StreamStep;
using namespace std::chrono_literals;

// Lists the whole folder, so a test compares the exact set of names: a stray temporary file fails
// it as surely as a missing result.
class StreamedResults : public JobServerFixture {
  protected:
    // The files left in album/albumlayouts, temporary ones included.
    std::vector<std::string> left() const {
        std::vector<std::string> out;
        // With the error code a folder that does not exist lists as empty; the throwing form would
        // fail the cases that expect no files.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(layouts(), ec))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(StreamedResults, FilesTakeTheirNamesOnlyWhenTheEventSaysDone) {
    std::string value = standin::result_value(std::string(300000, 'q') + "/end");
    std::string escaped;  // some encoders write "/" as "\/"
    for (char c : value)
        escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    // Opens the file's string and leaves it open. The cases that close it put the status behind
    // the result, so the content has arrived before its fate is known.
    const std::string head = R"(data: {"result":{"a.sla":")";
    const std::string mid = escaped.substr(0, escaped.size() / 2);
    const std::string tail = escaped.substr(escaped.size() / 2);
    struct Case {
        const char* what;
        standin::StreamScript stream;
        bool ok;
        std::vector<std::string> left;
    };
    // In the last case the first payload lacks its final brace, so the "done" inside it does not
    // count and the failed event after it decides.
    const Case cases[] = {
        {"done after the result, split across reads",
         {StreamStep::send(head + mid), StreamStep::pause_for(20ms),
          StreamStep::send(tail + R"("},"status":"done"})" + "\n\n")},
         true,
         {"a.sla"}},
        {"failed with a result",
         {StreamStep::send(head + escaped + R"("},"status":"failed"})" + "\n\n")},
         false,
         {}},
        {"cut in the middle of a result",
         {StreamStep::send(head + mid), StreamStep::cut()},
         false,
         {}},
        {"a result in an event that is no JSON object",
         {StreamStep::send(head + escaped + R"("}, "status":"done")" + "\n\n"),
          ev(R"({"status":"failed"})")},
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the a.sla written by the first case would still be listed in the later
        // ones.
        std::filesystem::remove_all(layouts());
        hub.streams({c.stream});
        const Sent sent = run(JobKind::AlbumBuild, {{"job", "makealbums"}});
        EXPECT_EQ(sent.ok(), c.ok) << sent.text();
        EXPECT_EQ(left(), c.left);
        if (c.ok) {
            // Equal content means the two halves were joined and each "\/" in the value was read
            // as "/".
            EXPECT_EQ(read_bytes(layouts() / "a.sla"), std::string(300000, 'q') + "/end");
            EXPECT_EQ(sent.text(),
                      "Макеты альбомов собраны: a.sla.\nФайлы лежат в album\\albumlayouts.");
        }
    }
}

}  // namespace
}  // namespace kev::ops::layouts::test
