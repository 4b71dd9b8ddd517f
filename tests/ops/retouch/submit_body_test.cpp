// The hand-built multipart body of a submission, read piece by piece as the client sends it.
#include <gtest/gtest.h>

#include <fstream>

#include "ops/retouch/submit_body.h"
#include "support/temp_dir.h"

namespace kev::ops::retouch {
namespace {

// Drains the source in reads of at most `piece` bytes. A count of zero is the normal end; a read
// that gives no count appends "<failed>" to what came before, so a broken body can't pass for a
// short one.
std::string read_all(http::BodySource& source, std::size_t piece) {
    std::string out;
    std::string buffer(piece, '\0');
    for (;;) {
        auto n = source.read(buffer.data(), buffer.size());
        if (!n) {
            return out + "<failed>";
        }
        if (*n == 0) {
            return out;
        }
        out.append(buffer.data(), *n);
    }
}

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// the bytes are written out before the next line runs.
void write(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(RetouchSubmitBody, MetaFirstThenFilesWithEscapedNamesAndNoContentType) {
    kev::testing::TempDir dir;
    write(dir.path() / "a.jpg", "AAAA");
    write(dir.path() / "b.jpg", std::string(10000, 'B'));
    auto body = build_submit_body(
        R"({"ids":[]})", {{"a\"q\\.jpg", dir.path() / "a.jpg"}, {"Кадр.jpg", dir.path() / "b.jpg"}},
        "BOUND");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->content_type, "multipart/form-data; boundary=BOUND");
    const std::string expected =
        "--BOUND\r\nContent-Disposition: form-data; name=\"meta\"\r\n\r\n{\"ids\":[]}\r\n"
        "--BOUND\r\nContent-Disposition: form-data; name=\"file[]\"; "
        "filename=\"a\\\"q\\\\.jpg\"\r\n\r\n"
        "AAAA\r\n"
        "--BOUND\r\nContent-Disposition: form-data; name=\"file[]\"; "
        "filename=\"Кадр.jpg\"\r\n\r\n" +
        std::string(10000, 'B') + "\r\n--BOUND--\r\n";
    // Both sides count bytes, not characters: each Cyrillic letter of the second name is two bytes
    // in UTF-8.
    EXPECT_EQ(body->source->size, expected.size());
    // Small pieces cross every segment edge.
    EXPECT_EQ(read_all(*body->source, 7), expected);
}

TEST(RetouchSubmitBody, AFileThatShrinksOrVanishesFailsTheBody) {
    kev::testing::TempDir dir;
    write(dir.path() / "a.jpg", "AAAAAAAA");
    EXPECT_FALSE(build_submit_body("{}", {{"x.jpg", dir.path() / "none.jpg"}}, "B"));
    // The build succeeds while the file has 8 bytes. Cutting it to 2 afterwards must surface as a
    // failed read, because the size was settled at build time.
    auto body = build_submit_body("{}", {{"a.jpg", dir.path() / "a.jpg"}}, "B");
    ASSERT_TRUE(body);
    write(dir.path() / "a.jpg", "AA");
    EXPECT_NE(read_all(*body->source, 64).find("<failed>"), std::string::npos);
}

}  // namespace
}  // namespace kev::ops::retouch
