// Layout jobs on the service's job server: the job is posted to the primary file server, then
// followed on the event hub (server-sent events on the job's topic, with a subscriber token
// that the client signs itself) until it reports done or failed; a done job's result files are
// written into the order's album/albumlayouts. Reports through the operation's sender only: one
// Log line once the job exists, Progress(p, 100) per progress event, and exactly one Done.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/config.h"
#include "ops/engine/op_message.h"
#include "ops/engine/order_folder.h"
#include "util/http/http_client.h"
#include "util/result.h"

namespace kev::api {
class ApiClient;
}

namespace kev::ops::layouts {

// Where jobs go, from the configuration.
struct JobServer {
    std::string
        primary_base;  // the job URL is "{primary_base}/{endpoint}"; its origin serves the hub
    std::string album_jobs_topic;
    std::string vin_jobs_topic;
    std::string subscriber_key;  // signs the subscriber tokens; never logged
    std::string ca_file;         // extra trusted CA bundle, as for the service client
    // Set when primary_base would show the session token to others (api::check_service_addresses):
    // no job is sent then.
    std::optional<std::string> refusal;

    static JobServer from_config(const api::Config& config);
    // The same from the client's configuration; a kevrolin.json the client refused is the
    // refusal here too, rather than the defaults the client fell back to.
    static JobServer of_client(const api::ApiClient& client);
};

enum class JobKind {
    VignetteBuild,       // "jobsvin", vignette topics
    TeacherSpreadBuild,  // "jobsotrvin", vignette topics
    AlbumBuild,          // "jobs", album topics
    VinTemplate,         // "jobsmkvintmpl", album topics
    AlbumTemplate,       // "jobsmkalbtmpl", album topics
};

struct JobKindInfo {
    const char* endpoint;
    bool vin_topic;     // topic prefix: vin_jobs_topic, else album_jobs_topic
    const char* label;  // first words of the success text
    const char* name;   // how a second run on the order names this one
};

// In the order folder: held by the layout job running on the order, across processes.
inline constexpr const char* LAYOUT_JOB_LOCK_FILE = ".kev-layout-job.lock";
const JobKindInfo& job_kind_info(JobKind kind);

// The refusal of a run while another one holds the order's layout-job lock; holder is the
// name that one wrote into the lock file.
std::string layout_job_busy_text(const std::string& holder);

// How a run differs between the builds and the album template dialog.
struct JobRunProfile {
    // The job POST's whole-request limit, and the longest wait for any byte of the event
    // stream (the stream as a whole has none).
    std::chrono::milliseconds http_timeout;
    std::chrono::milliseconds retry_pause;  // before another stream attempt
    const char* send_failed_text;           // "{}" = the user's text of the failure
    const char* waiting_text;               // "{}" = the job id
    bool pause_after_last_attempt;
};

inline constexpr int JOB_HTTP_TIMEOUT_SECS = 3600;
inline constexpr int TEMPLATE_JOB_HTTP_TIMEOUT_SECS = 30;
inline constexpr int JOB_EVENT_ATTEMPTS = 3;
inline constexpr std::uint64_t JOB_PROGRESS_TOTAL = 100;

inline const JobRunProfile STANDARD_JOB_PROFILE{
    std::chrono::seconds(JOB_HTTP_TIMEOUT_SECS), std::chrono::milliseconds(700),
    "Сервер задач недоступен: {}", "Задача №{} на сервере, ожидание…", false};
inline const JobRunProfile TEMPLATE_JOB_PROFILE{
    std::chrono::seconds(TEMPLATE_JOB_HTTP_TIMEOUT_SECS), std::chrono::milliseconds(500),
    "Сервер генерации шаблонов недоступен: {}", "Задача №{} на сервере, ожидание генер…", true};

// Runs one job to its end and sends exactly one Done. token is the session token as the
// caller took it (no Authorization header without one). Without a subscriber key the run
// ends with an error before anything is sent. While another layout job runs on the order the
// run is refused at once, naming that job, and touches nothing. start_line, when not empty,
// is logged once the order is the run's: a refused run never says that work starts.
void run_server_job(const JobServer& server, JobKind kind, nlohmann::json body,
                    const std::filesystem::path& order_folder, const OpSender& sender,
                    const std::optional<std::string>& token,
                    const JobRunProfile& profile = STANDARD_JOB_PROFILE,
                    const std::string& start_line = {});

// The marker of an outcome after which another attempt is made; never shown to the user.
inline constexpr const char* JOB_RETRY_MARK = "__retry__";

// One attempt at following the job's event stream: sends Progress itself and returns the
// success text, or the error text (marked for another attempt where that makes sense). `place`:
// the order folder as the run found it, where the result files go.
Result<std::string, std::string> await_job_result(const http::Client& client,
                                                  const std::string& hub_url,
                                                  const std::string& subscriber_token,
                                                  std::chrono::milliseconds idle_timeout,
                                                  const OpSender& sender, const OrderPlace& place,
                                                  const std::string& label);

}  // namespace kev::ops::layouts
