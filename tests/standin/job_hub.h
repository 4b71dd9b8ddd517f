// The service's job server and its event hub on the primary stand-in server: the job
// endpoints record the body and answer with a job id; the hub checks the subscriber token
// (HS256 with the configured key, claims exactly {"mercure":{"subscribe":["<topic>"]}}) and
// streams scripted server-sent events, one script per subscription.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/standin.h"

namespace kev::standin {

// A point where streams wait until the test opens it (or the server stops): a test can then
// act while a run is halfway through its event.
class StreamGate {
  public:
    void open();
    // Waits until the gate is open; false when the server stopped first.
    bool pass(StreamWriter& out) const;

  private:
    mutable std::mutex mutex_;
    bool open_ = false;
};

// One step of an event stream as the hub sends it.
struct StreamStep {
    enum class Kind { Bytes, Pause, Stall, Cut, Gate };
    Kind kind = Kind::Bytes;
    std::string bytes;
    std::chrono::milliseconds pause{0};
    std::shared_ptr<const StreamGate> gate;

    static StreamStep send(std::string bytes);
    // "data: {compact JSON}\n\n"
    static StreamStep event(const nlohmann::json& data);
    static StreamStep pause_for(std::chrono::milliseconds pause);
    // Silence until the server stops.
    static StreamStep stall();
    // The connection closes without the stream's proper end.
    static StreamStep cut();
    // Nothing more until the gate opens.
    static StreamStep wait_for(std::shared_ptr<const StreamGate> gate);
};
using StreamScript = std::vector<StreamStep>;

// A job event {"status":"done","result":{name: base64 of the gzip of content}}.
nlohmann::json done_event(const std::map<std::string, std::string>& files);
// The standard base64 of the gzip-compressed content.
std::string result_value(std::string_view content);
// The subscriber token the hub expects for the topic.
std::string expected_subscriber_token(std::string_view topic, std::string_view key);

inline const std::vector<std::string> JOB_ENDPOINTS = {"jobsvin", "jobsotrvin", "jobs",
                                                       "jobsmkvintmpl", "jobsmkalbtmpl"};

class JobHub {
  public:
    // Routes POST /api/{endpoint} for every job endpoint and GET /.well-known/mercure.
    JobHub(Server& primary, std::string subscriber_key);

    // The reply to every job POST; at first 201 {"id":17}.
    void job_reply(Reply reply);
    // The scripts of the coming subscriptions, in order; the last one serves every later
    // subscription too. At first: a stream that ends at once.
    void streams(std::vector<StreamScript> scripts);

    // POSTs to the job endpoints, and the hub's subscriptions (with a valid token or not).
    std::vector<RecordedRequest> job_posts() const;
    std::vector<RecordedRequest> subscriptions() const;

    struct State;

  private:
    Server& primary_;
    std::shared_ptr<State> state_;
};

// From a scenario's "jobs" member: {"subscriber_key": text, "job_reply": a reply object as in
// routes, "streams": [[step, …], …]} with steps {"event": value}, {"done_files": {name:
// content}}, {"raw": text}, {"pause_ms": n}, {"stall": true}, {"cut": true}. The routes stay
// on the server. Returns an error text, or nothing.
std::optional<std::string> apply_job_hub_scenario(Server& primary, const nlohmann::json& jobs);

}  // namespace kev::standin
