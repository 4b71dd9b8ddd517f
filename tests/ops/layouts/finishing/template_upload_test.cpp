// The template upload: one multipart part "sla" with the file's bytes, the note of the reply,
// the failover to the reserve server and the error texts.
#include "ops/layouts/template_upload.h"

#include <gtest/gtest.h>

#include "files_test_support.h"
#include "standin/finishing_routes.h"

namespace kev::ops::layouts {
namespace {

namespace fs = std::filesystem;
using ops::test::run_op;
using ops::test::Sent;
using ops::test::write_bytes;

// The base fixture supplies the client, the order and the two test servers. The sla path is only
// named here: each test writes the file itself before uploading it.
class TemplateUpload : public ops::test::ServiceFixture {
  protected:
    Sent upload(const fs::path& file) {
        return run_op([&](const OpSender& s) {
            op_task_upload_template(*client, file, ActiveOrder{order, ALBUM}, s);
        });
    }
    fs::path sla = base.path() / "albumlayouts" / "template.sla";
};

TEST_F(TemplateUpload, SendsTheFileAsTheOnePartSla) {
    // The length is given because the bytes hold a NUL: 32 for the opening tag, one each for NUL
    // and 0xFF, and 4 for the closing tag make 38. Those two bytes would show any text conversion
    // on the way.
    const std::string bytes = std::string("<SCRIBUSUTF8NEW Version=\"1.5.8\">\0\xFF</x>", 38);
    write_bytes(sla, bytes);
    standin::accept_templates(services.primary, ALBUM);
    const Sent sent = upload(sla);
    ASSERT_EQ(sent.messages.size(), 1u);
    EXPECT_TRUE(sent.ok());
    EXPECT_EQ(sent.text(), "Шаблон template.sla загружен в заказ 5 (шаблон принят).");
    const auto got = services.primary.requests_to("/api/5/uploadtemplate");
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].parts.size(), 1u);
    EXPECT_EQ(got[0].parts[0].name, "sla");
    EXPECT_EQ(got[0].parts[0].file_name, "template.sla");
    EXPECT_EQ(got[0].parts[0].content_type, "application/octet-stream");
    EXPECT_EQ(got[0].parts[0].content, bytes);
    EXPECT_EQ(got[0].header("authorization"), "Bearer tok-5");
}

TEST_F(TemplateUpload, OnlyAStringNoteIsShown) {
    write_bytes(sla, "");  // an empty template goes as an empty part
    // Only a string under note in a JSON object is shown. A number, a missing note, an array and a
    // plain-text reply still leave the upload a success, with the note "ok".
    const std::vector<std::pair<standin::Reply, std::string>> cases = {
        {standin::Reply::json(R"({"note":"заменён"})"), "заменён"},
        {standin::Reply::json(R"({"note":7})"), "ok"},
        {standin::Reply::json(R"({"status":"done"})"), "ok"},
        {standin::Reply::json(R"(["note"])"), "ok"},
        {standin::Reply::text("fine"), "ok"},
    };
    for (const auto& [reply, note] : cases) {
        standin::accept_templates(services.primary, ALBUM, reply);
        const Sent sent = upload(sla);
        EXPECT_EQ(sent.text(), "Шаблон template.sla загружен в заказ 5 (" + note + ").");
    }
    // Covers all five uploads above; at(0) throws if an empty file had been sent without a part.
    for (const auto& r : services.primary.requests_to("/api/5/uploadtemplate"))
        EXPECT_EQ(r.parts.at(0).content, "");
}

TEST_F(TemplateUpload, GoesToTheReserveServerWhileThePrimaryIsDown) {
    write_bytes(sla, "sla");
    standin::accept_templates(services.reserve, ALBUM);
    // Stopped before the upload, so the client has to meet the dead server and switch by itself.
    // The switch is reported as a notice, not in the reply text.
    services.primary.stop();
    const Sent sent = upload(sla);
    EXPECT_EQ(sent.text(), "Шаблон template.sla загружен в заказ 5 (шаблон принят).");
    EXPECT_EQ(services.reserve.requests_to("/api/5/uploadtemplate").size(), 1u);
    EXPECT_EQ(client->take_notices(),
              (std::vector<std::string>{"srv2 недоступен, работаю через резервный канал srv3"}));
}

TEST_F(TemplateUpload, FailuresNameTheirCause) {
    Sent sent = upload(base.path() / "missing.sla");
    // Only the start is compared, as the rest is the cause of the failed read.
    EXPECT_EQ(sent.text().rfind("Не удалось прочитать файл: ", 0), 0u) << sent.text();
    EXPECT_FALSE(sent.ok());
    // The file is read before any server is contacted.
    EXPECT_TRUE(services.primary.requests().empty());

    write_bytes(sla, "sla");
    // A 422 passes on the server's own error text, while a 401 gives a fixed text about the
    // session.
    const std::vector<std::pair<standin::Reply, std::string>> cases = {
        {standin::Reply::json(R"({"error":"шаблон не подходит"})", 422),
         "Загрузка шаблона: сервер ответил 422: шаблон не подходит"},
        {standin::Reply::json("{}", 401), "Загрузка шаблона: сессия истекла — нужно войти заново"},
    };
    for (const auto& [reply, text] : cases) {
        standin::accept_templates(services.primary, ALBUM, reply);
        EXPECT_EQ(upload(sla).text(), text);
    }
    // Both have to be down, as the reserve would otherwise take the upload.
    services.primary.stop();
    services.reserve.stop();
    EXPECT_EQ(upload(sla).text(), "Загрузка шаблона: нет связи с сервером");
}

}  // namespace
}  // namespace kev::ops::layouts
