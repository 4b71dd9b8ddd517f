/*
 * Plays the job server and the event hub for tests. The routes registered by JobHub share one
 * State under a mutex: a job POST gets the current reply, and a subscription with the right token
 * takes the next script, which run_script then plays step by step into the response. The result
 * helpers pack file contents as gzip in base64, the form in which a finished job's event carries
 * them. A scenario in JSON can set up the same hub, whose state then lives on in the server's
 * routes.
 */
#include "standin/job_hub.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "standin/scenario.h"

namespace kev::standin {

namespace {

// The url flag changes two characters of the alphabet and also leaves out the padding, as a JWT
// requires. The single byte "M" gives "TQ==" in the standard form and "TQ" in the other.
std::string base64(std::string_view bytes, bool url) {
    static constexpr char STD[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr char URL[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const char* alphabet = url ? URL : STD;
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to unsigned char keep bytes from 0x80 up from being sign-extended and spoiling
        // the neighbouring bits.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left over gives two characters and two bytes give three; the missing low bits are
    // zero.
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2)
            out += alphabet[(v >> 6) & 63];
        if (!url)
            out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

std::string gzip(std::string_view data) {
    z_stream s{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer in place of
    // its own.
    if (deflateInit2(&s, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("stand-in: deflateInit2");
    // The buffer holds the worst case from the start, because deflate is called just once with
    // Z_FINISH and has to end the stream in that call.
    std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + 32, '\0');
    // zlib's input pointer is not const by default, but deflate only reads through it.
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    // Tested after deflateEnd so that the compressor's memory is released before the throw as
    // well.
    if (rc != Z_STREAM_END)
        throw std::runtime_error("stand-in: deflate");
    return out;
}

}  // namespace

StreamStep StreamStep::send(std::string bytes) {
    StreamStep s;
    s.bytes = std::move(bytes);
    return s;
}
// The blank line ends a server-sent event. dump() without an indent escapes line breaks inside
// texts, so the value always fits in one data line.
StreamStep StreamStep::event(const nlohmann::json& data) {
    return send("data: " + data.dump() + "\n\n");
}
StreamStep StreamStep::pause_for(std::chrono::milliseconds pause) {
    StreamStep s;
    s.kind = Kind::Pause;
    s.pause = pause;
    return s;
}
StreamStep StreamStep::stall() {
    StreamStep s;
    s.kind = Kind::Stall;
    return s;
}
StreamStep StreamStep::cut() {
    StreamStep s;
    s.kind = Kind::Cut;
    return s;
}
StreamStep StreamStep::wait_for(std::shared_ptr<const StreamGate> gate) {
    StreamStep s;
    s.kind = Kind::Gate;
    s.gate = std::move(gate);
    return s;
}

// Nothing closes the gate again, so streams that reach it later go straight through.
void StreamGate::open() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
}

// Polls every 10 ms. The lock is released before each wait, or open() could not get in, and the
// wait goes through the writer so that a stopping server ends it.
bool StreamGate::pass(StreamWriter& out) const {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (open_)
                return true;
        }
        if (!out.wait(std::chrono::milliseconds(10)))
            return false;
    }
}

std::string result_value(std::string_view content) {
    return base64(gzip(content), false);
}

nlohmann::json done_event(const std::map<std::string, std::string>& files) {
    nlohmann::json result = nlohmann::json::object();
    for (const auto& [name, content] : files)
        result[name] = result_value(content);
    // Each inner pair starts with a text, so the JSON library builds an object here and not a list
    // of lists.
    return {{"status", "done"}, {"result", std::move(result)}};
}

// Builds the complete HS256 token, which the hub then compares as text. A client must therefore
// produce the same bytes: the same member order, no spaces in the JSON, and unpadded base64 in all
// three parts.
std::string expected_subscriber_token(std::string_view topic, std::string_view key) {
    // json::array states outright that the single topic is a list of one.
    const nlohmann::json claims{{"mercure", {{"subscribe", nlohmann::json::array({topic})}}}};
    const std::string input =
        base64(R"({"alg":"HS256","typ":"JWT"})", true) + "." + base64(claims.dump(), true);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &mac_len);
    // The signature is encoded from its raw bytes, with the length HMAC reported, 32 for SHA-256,
    // and not from the whole buffer.
    return input + "." +
           base64(std::string_view(reinterpret_cast<const char*>(mac), mac_len), true);
}

// Shared by the hub object and the route handlers, which may run while a test changes the replies,
// so the mutex is held for each access to the reply, the scripts and the counter. The list of
// scripts must never be empty.
struct JobHub::State {
    std::mutex mutex;
    std::string key;
    Reply job_reply = Reply::json(R"({"id":17})", 201);
    // Shared, not copied, with each subscription: a script may hold a whole event of 100 MB,
    // and copying it delayed the first byte by tens of milliseconds.
    std::vector<std::shared_ptr<const StreamScript>> scripts{
        std::make_shared<const StreamScript>()};
    std::size_t next_script = 0;

    std::shared_ptr<const StreamScript> take_script() {
        std::lock_guard<std::mutex> guard(mutex);
        // Holds the index at the last script: with two scripts, successive subscriptions get 0, 1,
        // 1 and so on. An empty list would make size() - 1 wrap round.
        const std::size_t at = std::min(next_script, scripts.size() - 1);
        ++next_script;
        return scripts[at];
    }
};

namespace {

// Gives true only when every step has been played, which is a proper end of the stream. A cut, a
// stall, or a write or wait that fails gives false and drops the steps that remain.
bool run_script(const StreamScript& script, StreamWriter& out) {
    for (const auto& step : script) {
        switch (step.kind) {
            case StreamStep::Kind::Bytes:
                if (!out.write(step.bytes))
                    return false;
                break;
            case StreamStep::Kind::Pause:
                if (!out.wait(step.pause))
                    return false;
                break;
            case StreamStep::Kind::Stall:
                // The hour is only the length of one wait; the loop goes on until the writer
                // reports the end.
                while (out.wait(std::chrono::hours(1))) {
                }
                return false;
            case StreamStep::Kind::Cut:
                return false;
            case StreamStep::Kind::Gate:
                if (!step.gate->pass(out))
                    return false;
                break;
        }
    }
    return true;
}

}  // namespace

JobHub::JobHub(Server& primary, std::string subscriber_key)
    : primary_(primary), state_(std::make_shared<State>()) {
    state_->key = std::move(subscriber_key);
    // The routes keep the state, so a hub set up from a scenario outlives this object.
    std::shared_ptr<State> shared = state_;
    for (const auto& endpoint : JOB_ENDPOINTS) {
        // The reply is copied out under the lock, so a later job_reply() affects the next POST and
        // not one already being answered.
        primary_.route("POST", "/api/" + endpoint, [state = shared](const RecordedRequest&) {
            std::lock_guard<std::mutex> guard(state->mutex);
            return state->job_reply;
        });
    }
    primary_.route("GET", "/.well-known/mercure", [state = shared](const RecordedRequest& r) {
        const auto topic = r.params.find("topic");
        // The key is copied so that the token can be computed without holding the lock.
        std::string key;
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            key = state->key;
        }
        // The test for a missing topic has to come first, because the second half reads the
        // topic's value.
        if (topic == r.params.end() ||
            r.header("authorization") != "Bearer " + expected_subscriber_token(topic->second, key))
            return Reply::text("Unauthorized", 401);
        Reply reply;
        reply.content_type = "text/event-stream";
        reply.headers.emplace("Cache-Control", "no-cache");
        // The script is taken once, as this capture is made and after the token check, so a
        // refused subscription uses none up. The shared pointer keeps it alive for a running
        // stream even if streams() replaces the list meanwhile.
        reply.stream = [script = state->take_script()](StreamWriter& out) {
            return run_script(*script, out);
        };
        return reply;
    });
}

void JobHub::job_reply(Reply reply) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->job_reply = std::move(reply);
}

void JobHub::streams(std::vector<StreamScript> scripts) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // One empty script stands in for an empty list, which keeps take_script valid and gives a
    // stream that ends at once.
    if (scripts.empty())
        scripts.emplace_back();
    state_->scripts.clear();
    for (auto& script : scripts)
        state_->scripts.push_back(std::make_shared<const StreamScript>(std::move(script)));
    // Counting starts again, so the next subscription gets the first of the new scripts.
    state_->next_script = 0;
}

// Goes through the server's whole log and keeps its order. The path must match in full, and as the
// endpoint names differ, no request is listed twice.
std::vector<RecordedRequest> JobHub::job_posts() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : primary_.requests()) {
        for (const auto& endpoint : JOB_ENDPOINTS) {
            if (r.method == "POST" && r.path == "/api/" + endpoint)
                out.push_back(r);
        }
    }
    return out;
}

std::vector<RecordedRequest> JobHub::subscriptions() const {
    return primary_.requests_to("/.well-known/mercure");
}

std::optional<std::string> apply_job_hub_scenario(Server& primary, const nlohmann::json& jobs) {
    if (!jobs.is_object())
        return "jobs: expected an object";
    const auto key = jobs.find("subscriber_key");
    if (key == jobs.end() || !key->is_string())
        return "jobs: subscriber_key must be a text";
    // The hub's state lives on in its routes.
    JobHub hub(primary, key->get<std::string>());
    if (const auto reply = jobs.find("job_reply"); reply != jobs.end()) {
        std::string error;
        auto parsed = reply_from_json(*reply, &error);
        if (!parsed)
            return "jobs.job_reply: " + error;
        hub.job_reply(*parsed);
    }
    // Without a "streams" member this stays empty, and the hub then serves a stream that ends at
    // once.
    std::vector<StreamScript> scripts;
    if (const auto streams = jobs.find("streams"); streams != jobs.end()) {
        if (!streams->is_array())
            return "jobs.streams: expected an array";
        for (const auto& stream : *streams) {
            if (!stream.is_array())
                return "jobs.streams: each stream is an array of steps";
            StreamScript script;
            for (const auto& step : stream) {
                // The first member that matches decides the step, so one with both "event" and
                // "raw" sends only the event. A pause of -5 or 2.5 is not an unsigned integer and
                // ends as an unknown step, and so does {"stall": false} with nothing else.
                if (step.contains("event"))
                    script.push_back(StreamStep::event(step["event"]));
                else if (step.contains("done_files") && step["done_files"].is_object())
                    script.push_back(StreamStep::event(
                        done_event(step["done_files"].get<std::map<std::string, std::string>>())));
                else if (step.contains("raw") && step["raw"].is_string())
                    script.push_back(StreamStep::send(step["raw"].get<std::string>()));
                else if (step.contains("pause_ms") && step["pause_ms"].is_number_unsigned())
                    script.push_back(StreamStep::pause_for(
                        std::chrono::milliseconds(step["pause_ms"].get<std::uint64_t>())));
                else if (step.value("stall", false))
                    script.push_back(StreamStep::stall());
                else if (step.value("cut", false))
                    script.push_back(StreamStep::cut());
                else
                    return "jobs.streams: unknown step " + step.dump();
            }
            scripts.push_back(std::move(script));
        }
    }
    // Reached only when every stream has been read without error, so a faulty scenario never
    // installs part of its scripts.
    hub.streams(std::move(scripts));
    return std::nullopt;
}

}  // namespace kev::standin
