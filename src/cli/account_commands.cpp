/*
 * Runs the account and order commands, each turning the command's arguments into one text to print
 * or an error. They share the client in the context, which holds the session token and makes every
 * request, and some also read or write album.info in an order folder. Required arguments are
 * indexed without a size check, so their count must be settled before a command is called; only
 * the optional ones, the page number and the request body, are tested here. Apart from the token,
 * commands pass nothing to each other in memory.
 */
#include "cli/account_commands.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/records.h"
#include "api/state_files.h"
#include "cli/cli_active_order.h"
#include "cli/cli_help.h"
#include "cli/order_id.h"
#include "cli/password_input.h"
#include "cli/text_columns.h"
#include "platform/protect.h"
#include "util/file_io.h"

namespace kev::cli {

namespace {

// Typing the password as "-" reads it from standard input, so that it shows neither on the
// screen nor in the process list or the shell history.
constexpr std::string_view PASSWORD_FROM_INPUT = "-";

// A remainder below 11 still counts as paid: 10 gives the open wording, 11 the closed one, and a
// negative remainder is open too.
const char* access_word(std::int64_t pay_need, const char* open, const char* closed) {
    return pay_need < 11 ? open : closed;
}

// Codes that are errno values get the same wording as the file helpers' errors; a code of another
// category has its own numbering, so its own message is used.
Error filesystem_error(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return Error(fileio::errno_text(ec.value()));
    }
    return Error(ec.message());
}

// An order folder from status' search, the first that holds a usable album.info.
std::optional<api::Album> find_status_album(const std::filesystem::path& base_dir) {
    // A stored folder whose album.info does not read is passed over without a word, so the order
    // reported may come from base_dir or the current directory instead.
    if (auto active = api::settings_get(base_dir, "active_dir")) {
        if (auto album = api::read_album_info(*active))
            return std::move(album).value();
    }
    if (auto album = api::read_album_info(base_dir))
        return std::move(album).value();
    if (auto album = api::read_album_info("."))
        return std::move(album).value();
    return std::nullopt;
}

std::string status_rights_line(const api::Tariff& t) {
    // Only a free tariff that is not a demo drops the sums. The default Tariff (isfree 0, isdemo
    // 1) takes the long form below.
    if (t.isfree == 1 && t.isdemo != 1) {
        return fmt::format("Права: тариф «{}», {}", t.title,
                           access_word(t.pay_need, "доступ ОТКРЫТ", "доступ ЗАКРЫТ"));
    }
    return fmt::format("Права: тариф «{}», к оплате {}, оплачено {}, остаток {} → {}", t.title,
                       t.ua_pay_sum, t.pay_sum, t.pay_need,
                       access_word(t.pay_need, "доступ ОТКРЫТ", "доступ ЗАКРЫТ (нужна оплата)"));
}

// A missing or unusable page number means page 1, not an error. The UINT32_MAX bound given to the
// parser is what makes the narrowing cast lossless.
std::uint32_t albums_page(const CommandContext& ctx) {
    std::uint64_t page = 1;
    if (ctx.args.size() < 2 || !parse_unsigned(ctx.args[1], UINT32_MAX, page))
        return 1;
    return static_cast<std::uint32_t>(page);
}

bool is_absolute_url(const std::string& path) {
    return path.rfind("http", 0) == 0;
}

}  // namespace

CliResult cmd_login(CommandContext& ctx) {
    const std::string& login = ctx.args[1];
    std::string password = ctx.args[2];
    // The typed line is not compared with "-" again, so a password that really is a single dash
    // can still be entered at the prompt.
    if (password == PASSWORD_FROM_INPUT) {
        auto typed = read_secret_line("Пароль: ");
        if (!typed)
            return fail(std::move(typed).error());
        password = std::move(typed).value();
    }
    auto signed_in = ctx.client->login(login, password);
    if (!signed_in)
        return fail(Error(std::move(signed_in).error()));
    // The last login name is a convenience only; a failure to keep it changes nothing.
    const auto name_file = ctx.client->token_path().parent_path() / "login.name";
    (void)fileio::write_file_atomic(name_file, login);
    return std::string("Вход выполнен, токен сохранён.");
}

CliResult cmd_logout(CommandContext& ctx) {
    std::error_code ignored;
    // A file that is already gone is no error for remove, so logging out twice gives the same
    // answer.
    std::filesystem::remove(ctx.client->token_path(), ignored);
    ctx.client->clear_token();
    return std::string("Токен удалён.");
}

// Every outcome is returned as text, failures included: a check that fails ends the report early
// but keeps the lines gathered before it.
CliResult cmd_status(CommandContext& ctx) {
    if (!ctx.client->token()) {
        // A saved token the key file will not unlock is no missing session: signing in again
        // would be refused the same way, and the fix is the key file's.
        std::error_code ec;
        if (std::filesystem::exists(ctx.client->token_path(), ec)) {
            if (auto protection = platform::check_protection(); !protection)
                return fmt::format("Сохранённый токен не прочитан: {}.", protection.error().full());
        }
        return std::string("Токена нет — нужно войти (login).");
    }
    std::string out = "Токен: есть\n";
    auto album = find_status_album(ctx.base_dir);
    if (!album) {
        // The state of setup.dat is looked into only when none of the folders gave an order; it
        // then explains why, in place of the plain "not found" line.
        if (auto refusal = setup_dat_refusal(ctx.base_dir))
            return out + fmt::format("Активного заказа нет: {}.\n", *refusal);
        return out + "Активного заказа нет (album.info не найден).\n";
    }
    out +=
        fmt::format("Активный заказ: ID {} · {}\n  {}\n", album->id, album->title, album->org_name);

    auto owned = ctx.client->is_user_album(album->id);
    if (!owned)
        return out + fmt::format("Проверка владельца не удалась: {}\n", owned.error().top());
    // Two different answers: an empty result above means the question could not be asked, while
    // false here is the service's own "no".
    if (!*owned)
        return out + "Альбом НЕ принадлежит этой учётке!\n";

    auto rights = ctx.client->get_rights(album->id);
    if (!rights)
        return out + fmt::format("Права не получены: {}\n", rights.error().top());
    return out + status_rights_line(*rights) + "\n";
}

CliResult cmd_albums(CommandContext& ctx) {
    const std::uint32_t page = albums_page(ctx);
    auto list = ctx.client->albums(page);
    if (!list)
        return fail(std::move(list).error());
    std::string out = fmt::format("Заказы (страница {}):\n", page);
    for (const auto& a : *list) {
        // Titles and names are cut to the column first and then padded, which keeps the columns
        // aligned. The id is only padded, so one of seven digits or more shifts its row.
        out += fmt::format("{:>6}  {}  {}  {}\n", a.id, pad_right(fit_column(a.title, 48), 48),
                           pad_right(fit_column(a.org_name, 24), 24), a.status);
    }
    return out;
}

CliResult cmd_init(CommandContext& ctx) {
    auto id = parse_order_id(ctx.args[1]);
    if (!id)
        return fail(std::move(id).error());
    const std::string& folder_text = ctx.args[2];

    std::optional<api::Album> found;
    // The order is searched for page by page, until it is found, a page comes back empty or
    // MAX_ORDER_PAGES is reached. A page that fails to load ends the command before anything is
    // written to disk.
    for (std::uint32_t page = 1; page <= MAX_ORDER_PAGES && !found; ++page) {
        auto list = ctx.client->albums(page);
        if (!list)
            return fail(std::move(list).error());
        if (list->empty())
            break;
        for (auto& a : *list) {
            if (a.id == *id) {
                found = std::move(a);
                break;
            }
        }
    }
    if (!found) {
        return fail(
            Error(fmt::format("Заказ ID {} не найден в списке — проверьте ID или страницу", *id)));
    }

    const std::filesystem::path folder = folder_text;
    // album.info goes first, so a failure in the loop below leaves it in place with some folders
    // lacking.
    if (auto written = api::write_album_info(folder, *found); !written) {
        return fail(std::move(written).error());
    }
    for (const auto& sub : {folder / "capturedphotos" / "Demo" / "jpg",
                            folder / "capturedphotos" / "Demo" / "cr3", folder / "album"}) {
        std::error_code ec;
        // Creates missing parents as well, and a directory that already exists is no error, so
        // init can be repeated on the same folder.
        std::filesystem::create_directories(sub, ec);
        if (ec)
            return fail(filesystem_error(ec));
    }
    return fmt::format(
        "Инициализировано: ID {} «{}»\nКаталог: {}\nСозданы: capturedphotos/Demo/{{jpg,cr3}}, "
        "album",
        found->id, found->title, folder_text);
}

// Stores nothing: it reads the folder's album.info, checks owner and rights with the service and
// shows the result.
CliResult cmd_activate(CommandContext& ctx) {
    auto album = api::read_album_info(ctx.args[1]);
    if (!album)
        return fail(std::move(album).error());
    const api::Album& a = *album;

    auto owned = ctx.client->is_user_album(a.id);
    if (!owned)
        return fail(std::move(owned).error());
    if (!*owned) {
        return fail(Error(
            fmt::format("Альбом {} не принадлежит этой учётке — выберите другой каталог", a.id)));
    }
    auto rights = ctx.client->get_rights(a.id);
    if (!rights)
        return fail(std::move(rights).error());
    const api::Tariff& t = *rights;

    std::string line =
        fmt::format("Активен альбом ID {} «{}» ({}), макет «{}», статус «{}»\nТариф: {}", a.id,
                    a.title, a.org_name, a.album_title, a.status, t.title);
    // The exact opposite of the free, non-demo test in status_rights_line: isfree 1 with isdemo 0
    // skips the sums, any other pair prints them.
    if (t.isfree != 1 || t.isdemo == 1) {
        return fmt::format("{}\nВсего {}\tОплачено {}\tОстаток {} → {}", line, t.ua_pay_sum,
                           t.pay_sum, t.pay_need,
                           access_word(t.pay_need, "доступ открыт", "доступ закрыт до оплаты"));
    }
    return line + "\nДоступ открыт";
}

CliResult cmd_api(CommandContext& ctx) {
    const std::string& method = ctx.args[1];
    const std::string& path = ctx.args[2];
    // Stays absent without a fourth argument, which keeps "no body" distinct from an empty one.
    std::optional<std::string> body;
    if (ctx.args.size() >= 4)
        body = ctx.args[3];
    // A URL typed on the command line may point anywhere; the session token goes only to the
    // service's own addresses.
    if (is_absolute_url(path) && !ctx.client->is_own_url(path))
        ctx.client->clear_token();
    auto reply = ctx.client->request(method, path, body);
    if (!reply)
        return fail(std::move(reply).error());
    return reply->dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

CliResult cmd_codes(CommandContext&) {
    std::string out;
    for (std::size_t i = 0; i < FRAME_CODES.size(); ++i) {
        // The newline goes before each code but the first, so the text does not end with one.
        if (i)
            out += '\n';
        out += FRAME_CODES[i];
    }
    return out;
}

}  // namespace kev::cli
