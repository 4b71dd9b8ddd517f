// A signed-in desktop over the stand-in service with the command, order and update areas
// installed; folder questions answered from a script, the update location on the stand-in.
#pragma once

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QQuickWindow>

#include "api/records.h"
#include "desktop/desk.h"
#include "ops/registry/operations.h"
#include "shell/shell_fixture.h"

namespace kev::desktop::testing {

// The program's operation table with the three teachers' catalog rows left without a body.
inline const ops::OpRegistry& catalog_unbuilt_operations() {
    static const std::vector<ops::OpRow> rows = [] {
        const auto own = ops::operations().rows();
        std::vector<ops::OpRow> out(own.begin(), own.end());
        for (ops::OpRow& row : out) {
            if (row.word == "catalogrestore" || row.word == "catalogsync" ||
                row.word == "catalogrefill")
                row = ops::OpRow{.word = row.word,
                                 .front = row.front,
                                 .cli_command = row.cli_command,
                                 .in_order_folder = row.in_order_folder};
        }
        return out;
    }();
    static const ops::OpRegistry registry{rows};
    return registry;
}

class DeskFixture : public ShellFixture {
  protected:
    void SetUp() override {
        ShellFixture::SetUp();
        service.site.route("POST", "/api/checktoken", standin::Reply::json(R"({"res":1})"));
        service.site.route("GET", "/upd/version.txt", standin::Reply::text("2.1.1"));
    }

    // Starts signed in (or not), with the areas installed.
    shell::ShellPtr start_desk(bool signed_in = true) {
        if (signed_in)
            write_token();
        start([this](shell::ShellContext& c) {
            DeskOptions options = default_desk_options();
            options.pickers.folder = [this](QWindow*, const std::string& title,
                                            const std::filesystem::path& start) {
                picker_titles.push_back(title);
                picker_starts.push_back(start);
                std::optional<std::filesystem::path> answer;
                if (!picker_answers.empty()) {
                    answer = picker_answers.front();
                    picker_answers.pop_front();
                }
                return answer;
            };
            options.update_source = {service.site.url() + "/upd", ""};
            options.deferred_poll_ms = 20;
            options.operations = operations;
            if (adjust_desk)
                adjust_desk(options);
            desk = install_desk(c, options);
        });
        main().window()->show();
        return ctx;
    }

    // An order folder with album.info, owned by the account, with a tariff.
    std::filesystem::path make_order(
        std::uint64_t id, const std::string& title,
        const std::string& rights_json =
            R"({"title":"Базовый","isfree":1,"isdemo":0,"retouch_access":1,"uch_cat":1,"uch_make":1})") {
        const std::filesystem::path folder = base / ("order-" + std::to_string(id));
        api::Album album;
        album.id = id;
        album.title = title;
        album.org_name = "Школа 5";
        album.album_title = "Классика";
        album.status = "В работе";
        album.id_status = 1;
        EXPECT_TRUE(api::write_album_info(folder, album).ok());
        own(id, rights_json);
        return folder;
    }
    void own(std::uint64_t id, const std::string& rights_json) {
        service.site.route("GET", "/api/" + std::to_string(id) + "/isuseralbum",
                           standin::Reply::json(R"({"res":1})"));
        service.site.route("GET", "/api/" + std::to_string(id) + "/getrights",
                           standin::Reply::json(R"({"data":)" + rights_json + "}"));
    }

    bool log_has(const std::string& line) const {
        for (const auto& l : log_lines()) {
            if (l == line)
                return true;
        }
        return false;
    }
    bool wait_log(const std::string& line, int ms = 4000) {
        return wait_for([&] { return log_has(line); }, ms);
    }

    // The command list's row of a command id (-1 when absent).
    int row_of(std::string_view id) const {
        for (int i = 0; i < ctx->command_model->size(); ++i) {
            if (ctx->command_model->row(i)->id == id)
                return i;
        }
        return -1;
    }

    // The newest kept window that is still alive.
    QQuickWindow* last_window() const {
        for (auto it = ctx->kept_windows.rbegin(); it != ctx->kept_windows.rend(); ++it) {
            if (*it)
                return qobject_cast<QQuickWindow*>(it->data());
        }
        return nullptr;
    }

    shell::DeskPtr desk;
    // The operations the commands start; by default the program's own with the teachers'
    // catalog rows unbuilt, so that their commands stay unfinished.
    const ops::OpRegistry* operations = &catalog_unbuilt_operations();
    std::function<void(DeskOptions&)> adjust_desk;  // last changes before the desk is installed
    std::vector<std::string> picker_titles;
    std::vector<std::filesystem::path> picker_starts;  // where each picker opened
    std::deque<std::optional<std::filesystem::path>> picker_answers;
};

}  // namespace kev::desktop::testing
