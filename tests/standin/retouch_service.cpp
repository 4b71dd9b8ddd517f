/*
 * Simulates a retouching service over HTTP with scripted jobs and faults. submit turns each
 * accepted file into a job holding a ready-made result; status moves the job one step along its
 * script per request and, at "done", publishes the result under a new path; result serves that
 * path unless a fault applies. The maps filled by one step are read by the next, all under one
 * mutex because handlers and test code touch them from different threads. Scripts and the result
 * maker act on jobs made after they are set, while most fault settings act on the next request.
 */
#include "standin/retouch_service.h"

#include <algorithm>

#include <sstream>

#include "support/images.h"

namespace kev::standin {

using nlohmann::json;

namespace {

// Keeps empty items between commas but not after the last one: "a,,b" gives "a", "" and "b", while
// "a," gives only "a". An empty value gives no ids.
std::vector<std::string> split_ids(const std::string& value) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : value) {
        if (c == ',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) {
        out.push_back(cur);
    }
    return out;
}

}  // namespace

// The handlers capture this, so the object must stay where it was built. Listening starts last,
// once the routes are in place.
RetouchService::RetouchService() {
    server.route("POST", "/retouch/submit", [this](const RecordedRequest& r) { return submit(r); });
    server.route("GET", "/retouch/status", [this](const RecordedRequest& r) { return status(r); });
    server.route("GET", "/retouch/capacity", [this](const RecordedRequest&) {
        std::lock_guard<std::mutex> guard(mutex_);
        return Reply::json(capacity_);
    });
    server.route("GET", "/health", [this](const RecordedRequest&) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (session_refused()) {
            return Reply::json(R"({"error":"unauthorized"})", 401);
        }
        return Reply::json(json{{"available_bytes", available_bytes_}}.dump());
    });
    server.route_prefix("GET", "/results/", [this](const RecordedRequest& r) { return result(r); });
    server.start();
}

// A JPEG comment segment stores its length in two bytes, and that length includes the two bytes
// themselves, so one segment carries at most 65535 - 2 = 65533 bytes. A comment of 70000 bytes
// becomes pieces of 65533 and 4467, with lengths 65535 and 4469. The segments go right after the
// two-byte start marker.
std::string tiny_jpeg_with_comment(const std::string& comment) {
    // A real picture, so that readers of the result decode it; the comment rides in front.
    static const std::string base = kev::testing::tiny_jpeg(16, 16);
    std::string segments;
    for (std::size_t at = 0; at < comment.size(); at += 65533) {
        const std::string piece = comment.substr(at, 65533);
        const std::size_t len = piece.size() + 2;
        segments += std::string("\xFF\xFE", 2);
        segments += static_cast<char>(len >> 8);
        segments += static_cast<char>(len & 0xFF);
        segments += piece;
    }
    return base.substr(0, 2) + segments + base.substr(2);
}

// A small progressive grey JPEG whose header claims width × height: what a decoder of many
// scans sizes its buffers by.
std::string progressive_jpeg_claiming(unsigned width, unsigned height) {
    std::string bytes = kev::testing::tiny_progressive_jpeg(16, 16);
    const auto sof = bytes.find("\xFF\xC2");
    // After the two marker bytes come a two-byte length and one byte of precision, so the height
    // sits at offset 5 and the width at 7, high byte first: a height of 40000 is written as 9C 40.
    // Only the low 16 bits fit, so 65536 would be written as 0.
    if (sof != std::string::npos) {
        bytes[sof + 5] = static_cast<char>(height >> 8);
        bytes[sof + 6] = static_cast<char>(height & 0xFF);
        bytes[sof + 7] = static_cast<char>(width >> 8);
        bytes[sof + 8] = static_cast<char>(width & 0xFF);
    }
    return bytes;
}

std::string RetouchService::result_of(const std::string& original_bytes) {
    return tiny_jpeg_with_comment("RETOUCHED:" + original_bytes);
}

void RetouchService::set_default_script(std::vector<std::string> states) {
    std::lock_guard<std::mutex> guard(mutex_);
    // submit copies the script into the job, so jobs already made keep their old one.
    default_script_ = std::move(states);
}
void RetouchService::set_script(const std::string& id, std::vector<std::string> states) {
    std::lock_guard<std::mutex> guard(mutex_);
    scripts_[id] = std::move(states);
}
void RetouchService::reject_name(const std::string& file_name, const std::string& reason) {
    std::lock_guard<std::mutex> guard(mutex_);
    rejections_[file_name] = reason;
}
void RetouchService::storage_full_for(int n) {
    std::lock_guard<std::mutex> guard(mutex_);
    storage_full_left_ = n;
}
void RetouchService::forget_jobs(bool forget) {
    std::lock_guard<std::mutex> guard(mutex_);
    forget_ = forget;
}
void RetouchService::set_eta(double eta_sec) {
    std::lock_guard<std::mutex> guard(mutex_);
    eta_ = eta_sec;
}
void RetouchService::set_error_text(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    error_text_ = text;
}
void RetouchService::expire_results(bool expire) {
    std::lock_guard<std::mutex> guard(mutex_);
    expire_ = expire;
}
void RetouchService::expire_next_results(int n) {
    std::lock_guard<std::mutex> guard(mutex_);
    expire_left_ = n;
}
void RetouchService::fail_next_results(std::vector<int> statuses) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Replaces whatever is left of an earlier list rather than adding to it.
    result_faults_ = std::move(statuses);
}
void RetouchService::lag_results(int fetches) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The limit is compared with the fetches counted for a job since its first, even those made
    // while the lag was 0, so set it before the result is first fetched.
    result_lag_ = fetches;
}
void RetouchService::lag_results_by(std::chrono::milliseconds lag) {
    std::lock_guard<std::mutex> guard(mutex_);
    lag_by_ = lag;
}
void RetouchService::lose_first_results(bool lose) {
    std::lock_guard<std::mutex> guard(mutex_);
    lose_first_ = lose;
}
int RetouchService::status_requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return status_requests_;
}
int RetouchService::result_fetches() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return result_fetches_;
}
void RetouchService::refuse_submissions(int n, Reply reply) {
    std::lock_guard<std::mutex> guard(mutex_);
    refuse_left_ = n;
    refuse_reply_ = std::move(reply);
}
void RetouchService::keep_bytes(bool keep) {
    std::lock_guard<std::mutex> guard(mutex_);
    keep_bytes_ = keep;
}
void RetouchService::set_available_bytes(std::uint64_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    available_bytes_ = bytes;
}
void RetouchService::set_capacity(const std::string& body) {
    std::lock_guard<std::mutex> guard(mutex_);
    capacity_ = body;
}

std::vector<RetouchSubmission> RetouchService::submissions() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return submissions_;
}

void RetouchService::add_done_job(const std::string& id, const std::string& original_bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    Job job;
    job.script = {"done"};
    // Uses result_of even when a result maker is set, unlike add_job.
    job.result = result_of(original_bytes);
    jobs_[id] = std::move(job);
}

void RetouchService::add_job(const std::string& id, std::vector<std::string> states,
                             const std::string& original_bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    Job job;
    job.script = std::move(states);
    job.result = result_maker_ ? result_maker_(original_bytes) : result_of(original_bytes);
    jobs_[id] = std::move(job);
}

// Refusals for an expired session or by refuse_submissions come before anything is recorded. After
// them each file is checked for full storage, a rejected name and a known id, in that order, and
// the first match gives the reason.
Reply RetouchService::submit(const RecordedRequest& r) {
    RetouchSubmission s;
    s.authorization = r.header("authorization");
    for (const auto& p : r.parts) {
        if (p.name == "meta") {
            // With exceptions turned off, a bad document comes back as discarded and is stored as
            // null; its files are still handled.
            s.meta = json::parse(p.content, nullptr, false);
            if (s.meta.is_discarded()) {
                s.meta = nullptr;
            }
        } else if (p.name == "file[]") {
            s.files.push_back(p);
        }
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (session_refused()) {
        return Reply::json(R"({"error":"unauthorized"})", 401);
    }
    if (refuse_left_ > 0) {
        --refuse_left_;
        return refuse_reply_;
    }
    if (!keep_bytes_) {
        server.clear_requests();  // a benchmark's gigabytes must not pile up in the log
    }
    json accepted = json::array();
    json rejected = json::array();
    // Read once before the loop, so one count covers a whole submission however many files it has.
    const bool full = storage_full_left_ > 0;
    if (full) {
        --storage_full_left_;
    }
    const json ids = s.meta.is_object() ? s.meta.value("ids", json::array()) : json::array();
    for (std::size_t i = 0; i < s.files.size(); ++i) {
        // A file without a string id gets its position as id, so the first file of two submissions
        // without ids is "0" both times and the second is rejected as already queued.
        const std::string id =
            i < ids.size() && ids[i].is_string() ? ids[i].get<std::string>() : std::to_string(i);
        const auto& file = s.files[i];
        if (full) {
            rejected.push_back({{"id", id}, {"reason", "storage_full"}});
            continue;
        }
        if (auto it = rejections_.find(file.file_name); it != rejections_.end()) {
            rejected.push_back({{"id", id}, {"reason", it->second}});
            continue;
        }
        // Jobs are never removed from the map, so an id stays taken even after its job is done.
        if (jobs_.count(id) > 0) {
            rejected.push_back({{"id", id}, {"reason", "задание уже в очереди"}});
            continue;
        }
        Job job;
        auto script = scripts_.find(id);
        job.script = script != scripts_.end() ? script->second : default_script_;
        // With bytes dropped, all jobs share the one-byte original "x" and their results are made
        // from it.
        const std::string original = keep_bytes_ ? file.content : std::string("x");
        job.result = result_maker_ ? result_maker_(original) : result_of(original);
        jobs_[id] = std::move(job);
        bytes_of_job_[id] = original;
        // try_emplace keeps the first id for these bytes; lose_first_results relies on that to
        // spare the jobs of later submissions.
        first_job_of_bytes_.try_emplace(original, id);
        accepted.push_back(id);
    }
    // File names stay, so sends_by_name still counts these submissions, but charges_of can no
    // longer match their original bytes.
    if (!keep_bytes_) {
        for (auto& f : s.files) {
            f.content.clear();
        }
    }
    // Recorded and counted even when every file was rejected, so sends_by_name and charges_of
    // include rejected files.
    submissions_.push_back(std::move(s));
    ++taken_;
    // The jobs exist by now; only the answer is replaced, so the client does not learn from it
    // which ids were accepted.
    if (gateway_left_ > 0) {
        --gateway_left_;
        for (const auto& id : accepted) {
            unseen_[id.get<std::string>()] = gateway_unseen_;
        }
        return gateway_reply_;
    }
    return Reply::json(json{{"accepted", accepted}, {"rejected", rejected}}.dump());
}

void RetouchService::set_result_maker(std::function<std::string(const std::string&)> maker) {
    std::lock_guard<std::mutex> guard(mutex_);
    result_maker_ = std::move(maker);
}

void RetouchService::gateway_answers(int n, Reply reply, int unseen) {
    std::lock_guard<std::mutex> guard(mutex_);
    gateway_left_ = n;
    gateway_reply_ = std::move(reply);
    gateway_unseen_ = unseen;
}

void RetouchService::refuse_session_after(int accepted) {
    std::lock_guard<std::mutex> guard(mutex_);
    refuse_after_ = accepted;
    // Counting starts at this call: with accepted 2, two more submissions pass and the third gets
    // 401; with 0 the refusal is immediate. Result fetches and capacity requests do not check the
    // session.
    taken_ = 0;
}

void RetouchService::on_status(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    status_hook_ = std::move(hook);
}

void RetouchService::unseen_for(const std::string& id, int asks) {
    std::lock_guard<std::mutex> guard(mutex_);
    unseen_[id] = asks;
}

std::map<std::string, int> RetouchService::sends_by_name() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::map<std::string, int> sends;
    for (const auto& s : submissions_) {
        for (const auto& f : s.files) {
            ++sends[f.file_name];
        }
    }
    return sends;
}

int RetouchService::charges_of(const std::string& bytes) const {
    std::lock_guard<std::mutex> guard(mutex_);
    int charges = 0;
    for (const auto& s : submissions_) {
        for (const auto& f : s.files) {
            charges += f.content == bytes ? 1 : 0;
        }
    }
    return charges;
}

bool RetouchService::result_sent_back() const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& s : submissions_) {
        for (const auto& f : s.files) {
            // result_of puts this mark at the start of the first comment segment, so splitting
            // long contents cannot cut it. Results of a custom maker are found only if they carry
            // it too.
            if (f.content.find("RETOUCHED:") != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

Reply RetouchService::status(const RecordedRequest& r) {
    std::function<void()> hook;
    {
        // The hook is copied under the lock and called without it, so it can call this object's
        // own methods; with the mutex held they would deadlock.
        std::lock_guard<std::mutex> guard(mutex_);
        hook = status_hook_;
    }
    if (hook) {
        hook();
    }
    std::lock_guard<std::mutex> guard(mutex_);
    ++status_requests_;
    if (session_refused()) {
        return Reply::json(R"({"error":"unauthorized"})", 401);
    }
    json items = json::object();
    auto param = r.params.find("ids");
    if (forget_ || param == r.params.end()) {
        return Reply::json(json{{"items", items}}.dump());
    }
    for (const auto& id : split_ids(param->second)) {
        auto it = jobs_.find(id);
        if (it == jobs_.end()) {
            continue;
        }
        // An unlisted ask uses up one count but not a script step, so the job starts from its
        // first state once it shows. Asks made before the job exists do not count.
        if (auto unseen = unseen_.find(id); unseen != unseen_.end() && unseen->second > 0) {
            --unseen->second;
            continue;
        }
        Job& job = it->second;
        // The index stops at the last state: with queued, processing, done, the third ask and all
        // later ones report done. An empty script stays queued.
        const std::string state =
            job.script.empty() ? "queued" : job.script[std::min(job.step, job.script.size() - 1)];
        ++job.step;
        json st = {{"state", state}};
        if (state == "done") {
            // Each "done" answer publishes a fresh path, and the earlier paths keep working.
            const std::string path = "/results/" + std::to_string(++next_result_) + ".jpg";
            results_by_path_[path] = job.result;
            job_by_path_[path] = id;
            // Keeps the time of the first "done", so asking again does not restart the delay of
            // lag_results_by.
            done_at_.try_emplace(id, std::chrono::steady_clock::now());
            st["out"] = path;
        } else if (state == "error") {
            st["error"] = error_text_;
        } else if (eta_) {
            st["eta_sec"] = *eta_;
        }
        items[id] = st;
    }
    return Reply::json(json{{"items", items}}.dump());
}

// The checks run in a fixed order: time lag, lost first result, queued status, fetch lag, expiry.
// A fetch stopped early does not use up the later counters, so a 404 from the time lag leaves the
// queued statuses untouched.
Reply RetouchService::result(const RecordedRequest& r) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++result_fetches_;
    auto it = results_by_path_.find(r.path);
    if (auto job = job_by_path_.find(r.path); job != job_by_path_.end()) {
        const std::string& id = job->second;
        const auto done = done_at_.find(id);
        if (done != done_at_.end() && std::chrono::steady_clock::now() < done->second + lag_by_) {
            return Reply::json(R"({"error":"not found"})", 404);
        }
        const auto bytes = bytes_of_job_.find(id);
        // submit fills both maps together, so at finds an entry for any id seen here. A job made
        // only by add_job or add_done_job has no recorded bytes and keeps its result.
        if (lose_first_ && bytes != bytes_of_job_.end() &&
            first_job_of_bytes_.at(bytes->second) == id) {
            return Reply::json(R"({"error":"expired"})", 404);
        }
    }
    if (!result_faults_.empty()) {
        const int status = result_faults_.front();
        result_faults_.erase(result_faults_.begin());
        return status == 404 ? Reply::json(R"({"error":"expired"})", 404)
                             : Reply::text("Internal Server Error", status);
    }
    // Counted per job, not per path, so a new path from another status request does not restart
    // the lag. With a lag of 2, fetches 1 and 2 fail and the third goes on.
    if (auto job = job_by_path_.find(r.path);
        job != job_by_path_.end() && ++fetches_by_job_[job->second] <= result_lag_) {
        return Reply::json(R"({"error":"not found"})", 404);
    }
    // An unknown path ends here as well and, like a fetch under expire_, uses up one of the
    // expire_left_ count; max keeps that from going below 0.
    if (expire_ || it == results_by_path_.end() || expire_left_ > 0) {
        expire_left_ = std::max(0, expire_left_ - 1);
        return Reply::json(R"({"error":"expired"})", 404);
    }
    return Reply::text(it->second, 200, "image/jpeg");
}

}  // namespace kev::standin
