#include "ops/layouts/job_runner.h"

#include <thread>

#include <fmt/format.h>

#include "api/api_client.h"
#include "ops/layouts/event_stream.h"
#include "ops/layouts/job_events.h"
#include "ops/layouts/job_reply.h"
#include "ops/layouts/result_files.h"
#include "ops/layouts/result_names.h"
#include "ops/layouts/subscriber_token.h"
#include "platform/operation_lock.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::layouts {

namespace {

constexpr const char* NO_KEY_TEXT =
    "Не задан ключ подписки на события задач: укажите hub_subscriber_key в kevrolin.json.";
constexpr const char* NO_ANSWER_TEXT = "Сервер событий не ответил.";

Result<std::string, std::string> marked(const std::string& text) {
    return fail(fmt::format("{} {}", JOB_RETRY_MARK, text));
}

// The hub refuses a token signed with a key other than its own: the status alone would not
// tell the studio which setting is wrong.
std::string hub_refusal_text(std::uint16_t status) {
    if (status == 401 || status == 403) {
        return fmt::format(
            "Mercure HTTP {}: сервер событий не принял ключ подписи — проверьте "
            "hub_subscriber_key в kevrolin.json (ключ даёт сервис)",
            status);
    }
    return fmt::format("Mercure HTTP {}", status);
}

bool is_marked(const Result<std::string, std::string>& outcome) {
    return !outcome && outcome.error().starts_with(JOB_RETRY_MARK);
}

}  // namespace

JobServer JobServer::from_config(const api::Config& config) {
    JobServer server{config.primary_base,       config.album_jobs_topic, config.vin_jobs_topic,
                     config.hub_subscriber_key, config.ca_file,          std::nullopt};
    if (auto addresses = api::check_service_addresses(config); !addresses)
        server.refusal = addresses.error().top();
    return server;
}

JobServer JobServer::of_client(const api::ApiClient& client) {
    // A template job reads this without the client lock, while a sign-in may reread the file.
    auto settings = client.settings_copy();
    JobServer server = from_config(settings.config);
    if (settings.refusal)
        server.refusal = std::move(settings.refusal);
    else if (api::is_placeholder_address(server.primary_base))
        server.refusal =
            api::addresses_not_set_text(client.token_path().parent_path(), server.primary_base);
    return server;
}

const JobKindInfo& job_kind_info(JobKind kind) {
    static constexpr JobKindInfo VIGNETTES{"jobsvin", true, "Макет виньеток собран",
                                           "Сборка виньеток"};
    static constexpr JobKindInfo TEACHERS{"jobsotrvin", true, "Макет учительских разворотов собран",
                                          "Сборка учительских разворотов"};
    static constexpr JobKindInfo ALBUMS{"jobs", false, "Макеты альбомов собраны",
                                        "Сборка альбомов"};
    static constexpr JobKindInfo VIN_TEMPLATE{"jobsmkvintmpl", false, "Шаблон сохранён",
                                              "Шаблон виньетки"};
    static constexpr JobKindInfo ALBUM_TEMPLATE{"jobsmkalbtmpl", false, "Шаблон сохранён",
                                                "Шаблон альбома"};
    switch (kind) {
        case JobKind::VignetteBuild:
            return VIGNETTES;
        case JobKind::TeacherSpreadBuild:
            return TEACHERS;
        case JobKind::AlbumBuild:
            return ALBUMS;
        case JobKind::VinTemplate:
            return VIN_TEMPLATE;
        case JobKind::AlbumTemplate:
            break;
    }
    return ALBUM_TEMPLATE;
}

Result<std::string, std::string> await_job_result(const http::Client& client,
                                                  const std::string& hub_url,
                                                  const std::string& subscriber_token,
                                                  std::chrono::milliseconds idle_timeout,
                                                  const OpSender& sender, const OrderPlace& place,
                                                  const std::string& label) {
    http::Request request;
    request.method = "GET";
    request.url = hub_url;
    request.headers = {{"Accept", "text/event-stream"},
                       {"Authorization", "Bearer " + subscriber_token}};
    request.timeout = std::chrono::milliseconds(0);  // a job may run for hours
    request.idle_timeout = idle_timeout;

    EventStreamParser parser;
    JobEventSink events(place, sender, label);
    std::optional<Result<std::string, std::string>> ended;  // by an event or a limit
    http::StreamHandlers handlers;
    handlers.on_head = [](std::uint16_t status, const http::Headers&) {
        return status >= 200 && status <= 299;
    };
    handlers.on_data = [&](std::string_view chunk) {
        if (parser.feed(chunk, events) == EventStreamParser::Fed::More)
            return true;
        // Stopped by an event, or past a limit (of the parser's own for a long line).
        ended = events.outcome() ? *events.outcome() : fail(event_too_large_text());
        return false;
    };

    auto response = client.send_streamed(request, handlers);
    if (!response)
        return marked(response.error().description);
    if (response->status < 200 || response->status > 299)
        return fail(hub_refusal_text(response->status));
    if (ended)
        return *ended;
    if (response->body_error)
        return fail(fmt::format("SSE обрыв: {}", *response->body_error));
    return marked("поток закрыт");
}

namespace {

// The run from the job's POST to its outcome, which the caller sends as the Done.
Result<std::string, std::string> run_job(const JobServer& server, const JobKindInfo& info,
                                         nlohmann::json body, const OrderPlace& place,
                                         const OpSender& sender,
                                         const std::optional<std::string>& token,
                                         const JobRunProfile& profile) {
    if (server.refusal)
        return fail(*server.refusal);
    if (server.subscriber_key.empty())
        return fail(std::string(NO_KEY_TEXT));
    http::ClientOptions options;
    options.timeout = profile.http_timeout;
    options.ca_file = server.ca_file;
    auto client = http::Client::create(options);
    if (!client) {
        return fail(fmt::format("Не удалось создать HTTP-клиент: {}",
                                api::user_error_text_of_message(client.error())));
    }

    http::Request post;
    post.method = "POST";
    post.url = server.primary_base + "/" + info.endpoint;
    post.headers.push_back({"Content-Type", "application/json"});
    if (token)
        post.headers.push_back({"Authorization", "Bearer " + *token});
    post.body = kev::json::dump_compact(body);
    body = nullptr;  // the text is all that is needed from here on
    auto sent = client->send(post);
    post.body.clear();
    post.body.shrink_to_fit();
    if (!sent) {
        return fail(fmt::format(fmt::runtime(profile.send_failed_text),
                                api::user_error_text_of_http_error(sent.error())));
    }
    // The reply is read for its id alone, and let go before the job is followed for hours.
    const auto id = [&]() -> Result<std::string, std::string> {
        const http::Response reply = std::move(sent).value();
        // A reply cut short by the transfer is no reply at all.
        const std::string_view text = reply.body_error ? std::string_view() : reply.body;
        if (reply.status < 200 || reply.status > 202) {
            return fail(fmt::format("Задача не создана (HTTP {}): {}", reply.status,
                                    shown_job_reply(text)));
        }
        auto taken = job_id_in_reply(text);
        if (!taken)
            return fail(fmt::format("Нет id задачи в ответе: {}", shown_job_reply(text)));
        return std::move(*taken);
    }();
    if (!id)
        return fail(id.error());
    sender.log(fmt::format(fmt::runtime(profile.waiting_text), *id));

    const std::string& prefix = info.vin_topic ? server.vin_jobs_topic : server.album_jobs_topic;
    const std::string topic = prefix + "/" + *id;
    const std::string subscriber = mercure_subscriber_token(topic, server.subscriber_key);
    const std::string hub = job_hub_url(server.primary_base, topic);
    for (int attempt = 1;; ++attempt) {
        auto outcome = await_job_result(*client, hub, subscriber, profile.http_timeout, sender,
                                        place, info.label);
        if (!is_marked(outcome))
            return outcome;
        if (attempt == JOB_EVENT_ATTEMPTS)
            break;
        std::this_thread::sleep_for(profile.retry_pause);
    }
    if (profile.pause_after_last_attempt)
        std::this_thread::sleep_for(profile.retry_pause);
    return fail(std::string(NO_ANSWER_TEXT));
}

}  // namespace

std::string layout_job_busy_text(const std::string& holder) {
    if (holder.empty())
        return "По этому заказу уже выполняется другая задача вёрстки — дождитесь её окончания.";
    return fmt::format("По этому заказу уже выполняется задача «{}» — дождитесь её окончания.",
                       text::utf8_lossy(holder));
}

void run_server_job(const JobServer& server, JobKind kind, nlohmann::json body,
                    const std::filesystem::path& order_folder, const OpSender& sender,
                    const std::optional<std::string>& token, const JobRunProfile& profile,
                    const std::string& start_line) {
    const JobKindInfo& info = job_kind_info(kind);
    const OrderPlace place(order_folder);  // the job runs for minutes: the order may go
    auto outcome = [&]() -> Result<std::string, std::string> {
        // One job at a time per order, across processes (the desktop and the command line):
        // the files a running job is receiving have the temporary names that the clean-up
        // below removes.
        const auto lock =
            platform::OperationLock::try_take(order_folder / LAYOUT_JOB_LOCK_FILE, info.name);
        if (lock.busy())
            return fail(layout_job_busy_text(lock.holder()));
        if (!start_line.empty())
            sender.log(start_line);
        // What a run that was killed left half written is of no use to any later run. Without
        // the lock (an order folder that takes no files) nothing is removed.
        if (lock.held())
            remove_leftover_result_files(order_folder);
        return run_job(server, info, std::move(body), place, sender, token, profile);
    }();
    // The lock is let go before the Done: a command queued behind this one finds the order free.
    if (outcome)
        sender.done_ok(std::move(outcome).value());
    else
        sender.done_err(std::move(outcome).error());
}

}  // namespace kev::ops::layouts
