// A stand-in of the retouching service on 127.0.0.1: submissions recorded as received, jobs
// that move through scripted states, result files made from the submitted bytes, and the
// queue and health answers. Faults come from the underlying Server (stop(), or a route of
// its own added later, which wins).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/standin.h"

namespace kev::standin {

// A small real JPEG (16 × 16 grey) carrying the text in comment segments after its start.
std::string tiny_jpeg_with_comment(const std::string& comment);

// A small progressive grey JPEG whose header claims width × height: a decoder of many scans
// sizes its buffers by the header, so a few hundred bytes can ask for gigabytes.
std::string progressive_jpeg_claiming(unsigned width, unsigned height);

struct RetouchSubmission {
    nlohmann::json meta;  // null when the "meta" part did not parse
    std::string authorization;
    std::vector<FormPart> files;  // the "file[]" parts in order (content dropped when not kept)
};

class RetouchService {
  public:
    RetouchService();  // starts listening
    // The server is stopped first: its handlers use the members declared after it.
    ~RetouchService() { server.stop(); }
    Server server;

    std::string base() const { return server.url(); }

    // States a job reports on successive status requests; the last one stays. Default for
    // every accepted job: queued, processing, done.
    void set_default_script(std::vector<std::string> states);
    void set_script(const std::string& id, std::vector<std::string> states);
    // The reason every job whose file name is listed is rejected with.
    void reject_name(const std::string& file_name, const std::string& reason);
    // The next n submissions reject every frame with "storage_full".
    void storage_full_for(int n);
    // Accepted jobs no status request will know.
    void forget_jobs(bool forget);
    void set_eta(double eta_sec);
    void set_error_text(const std::string& text);
    // Results answer 404 (expired on the service).
    void expire_results(bool expire);
    // The next n result fetches answer 404, whatever job they are of.
    void expire_next_results(int n);
    // The next result fetches, whatever job they are of, answer these statuses in turn (404
    // as the service's JSON, any other as a plain-text error page); then the files again.
    void fail_next_results(std::vector<int> statuses);
    // Each job's result answers 404 to its first n fetches: a file server that lags behind
    // the status it reports.
    void lag_results(int fetches);
    // Each job's result answers 404 until `lag` after its status first said done: a file
    // server some time behind the status.
    void lag_results_by(std::chrono::milliseconds lag);
    // The first job of each submitted file's bytes loses its result for good (404); the jobs
    // of a later submission of the same bytes keep theirs.
    void lose_first_results(bool lose);
    // How many status requests and result fetches were answered.
    int status_requests() const;
    int result_fetches() const;
    // The next n submissions are refused before anything is taken (no job, no charge) and
    // answered with `reply`.
    void refuse_submissions(int n, Reply reply);
    // Keeps the submitted bytes (tests); the benchmark drops them.
    void keep_bytes(bool keep);
    void set_available_bytes(std::uint64_t bytes);
    void set_capacity(const std::string& body);
    // Runs before every status request is answered (outside the service's lock).
    void on_status(std::function<void()> hook);
    // The next `asks` status requests naming the job leave it out, as a service does that
    // registers a packet a while after taking it.
    void unseen_for(const std::string& id, int asks);
    // The next n submissions are taken (their jobs made, each frame charged) but answered
    // with `reply`, as a gateway in front of the service answers when the service is slow;
    // their jobs stay unlisted for the next `unseen` status requests naming them.
    void gateway_answers(int n, Reply reply, int unseen);
    // Once `accepted` submissions have been taken, every submit, status and health request
    // answers 401 (the session expired); a negative count lets every request through.
    void refuse_session_after(int accepted);
    // How many times each file name was submitted, and whether any submitted file was a
    // result of this service (a retouch sent to be retouched again).
    std::map<std::string, int> sends_by_name() const;
    // How many submitted files held exactly these bytes: each one a charge.
    int charges_of(const std::string& bytes) const;
    bool result_sent_back() const;

    std::vector<RetouchSubmission> submissions() const;
    // Marks a job done with a result made from bytes (for jobs of an earlier session).
    void add_done_job(const std::string& id, const std::string& original_bytes);
    // A job of an earlier session that reports `states` on successive status requests (the
    // last one stays); its result is made like a submission's.
    void add_job(const std::string& id, std::vector<std::string> states,
                 const std::string& original_bytes);

    // The result file for original bytes: a JPEG that holds them.
    static std::string result_of(const std::string& original_bytes);
    // Makes the result files of later submissions with `maker` in place of result_of (the demo
    // hands back visibly changed pictures).
    void set_result_maker(std::function<std::string(const std::string&)> maker);

  private:
    struct Job {
        std::vector<std::string> script;
        std::size_t step = 0;
        std::string result;
    };
    Reply submit(const RecordedRequest& r);
    Reply status(const RecordedRequest& r);
    Reply result(const RecordedRequest& r);

    mutable std::mutex mutex_;
    std::map<std::string, Job> jobs_;
    std::map<std::string, std::vector<std::string>> scripts_;
    std::vector<std::string> default_script_{"queued", "processing", "done"};
    std::map<std::string, std::string> rejections_;
    std::vector<RetouchSubmission> submissions_;
    int storage_full_left_ = 0;
    bool forget_ = false;
    bool expire_ = false;
    bool keep_bytes_ = true;
    std::optional<double> eta_;
    std::string error_text_ = "модель не справилась";
    std::uint64_t available_bytes_ = 1610612736;
    std::string capacity_ = R"({"queue_len":0,"running":false})";
    std::uint64_t next_result_ = 0;
    std::map<std::string, std::string> results_by_path_;
    std::map<std::string, std::string> job_by_path_;
    std::map<std::string, int> fetches_by_job_;
    std::vector<int> result_faults_;
    int result_lag_ = 0;
    std::chrono::milliseconds lag_by_{0};
    std::map<std::string, std::chrono::steady_clock::time_point> done_at_;
    bool lose_first_ = false;
    std::map<std::string, std::string> bytes_of_job_;
    std::map<std::string, std::string> first_job_of_bytes_;
    int status_requests_ = 0;
    int result_fetches_ = 0;
    int refuse_left_ = 0;
    Reply refuse_reply_;
    std::function<std::string(const std::string&)> result_maker_;
    std::function<void()> status_hook_;
    std::map<std::string, int> unseen_;
    int gateway_left_ = 0;
    int expire_left_ = 0;
    Reply gateway_reply_;
    int gateway_unseen_ = 0;
    int refuse_after_ = -1;
    int taken_ = 0;
    bool session_refused() const { return refuse_after_ >= 0 && taken_ >= refuse_after_; }
};

}  // namespace kev::standin
