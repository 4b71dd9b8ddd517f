/*
 * Sorts the JPG frames of an order's album/jpg folder into those to send, those already processed
 * and those it cannot tell, moves a frame into the reserve, and keeps the table of runs in flight.
 * The listing first filters files by name and size, then lets judge_frame decide on the rest.
 * RunningJobs guards one vector with one mutex: insert_if_absent claims an album, update reports
 * its progress and remove clears it.
 */
#include "ops/retouch/frames.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "ops/engine/file_safety.h"
#include "ops/files/frame_standing.h"
#include "util/json.h"
#include "util/text.h"

namespace kev::ops::retouch {

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

RetouchFrameList list_retouch_frames(const std::filesystem::path& order_folder) {
    RetouchFrameList out;
    const auto folder = order_folder / "album" / "jpg";
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        return out;
    }
    std::vector<NewFrame> kept;
    std::vector<std::pair<std::string, std::string>> left_out;  // name, why
    for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) {
            break;
        }
        const auto path = it->path();
        struct stat st {};
        // stat follows links, so a link to a JPG is taken like the file itself, while a dangling
        // one is skipped without a log line.
        if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
            continue;
        }
        const std::string name = path.filename().native();
        const std::string lower = text::ascii_lower(name);
        // Names such as a.retouched.jpg and a (2).retouched.jpg are what a result gets when it is
        // written beside a taken name, so they must not be sent as frames.
        if (!(ends_with(lower, ".jpg") || ends_with(lower, ".jpeg")) ||
            ends_with(lower, ".retouched.jpg")) {
            continue;
        }
        // A JPG the run cannot send is named with the reason: it would go to print plain.
        if (!kev::json::is_valid_utf8(name)) {
            left_out.emplace_back(name, "имя файла не читается как текст");
            continue;
        }
        struct stat again {};
        if (::stat(path.c_str(), &again) != 0) {
            continue;
        }
        if (again.st_size < 1) {
            left_out.emplace_back(name, "файл пуст");
            continue;
        }
        if (static_cast<std::uint64_t>(again.st_size) > RETOUCH_FRAME_MAX_BYTES) {
            left_out.emplace_back(name, "файл больше 64 МБ");
            continue;
        }
        if (name.find_first_of("\r\n") != std::string::npos) {
            left_out.emplace_back(name, "в имени файла перевод строки");
            continue;
        }
        kept.push_back({name, path});
    }
    // Directory order is arbitrary. Sorting here also puts processed_names and unsure_names in
    // byte order, since the loop below fills them from kept.
    std::sort(kept.begin(), kept.end(), [](const NewFrame& a, const NewFrame& b) {
        if (a.name != b.name) {
            return a.name < b.name;
        }
        return a.path.native() < b.path.native();
    });
    std::sort(left_out.begin(), left_out.end());
    for (const auto& [name, why] : left_out) {
        // Cleaned up after the sort, which thus compares the raw bytes. A line break in the name
        // becomes a space so that an entry stays one log line.
        std::string shown = text::utf8_lossy(name);
        std::replace_if(
            shown.begin(), shown.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        out.left_out_lines.push_back(
            fmt::format("Пропуск {}: {} — такой кадр нельзя отправить.", shown, why));
    }
    const files::FrameRecords records(order_folder);
    for (auto& f : kept) {
        // A file that holds exactly its reserve copy's bytes is the shot put back, by hand or
        // by a copy of the shoot, and a shot a copy wrote, or the studio's touch-up of one, is
        // a frame to send whatever stood under its name before; bytes the program placed and
        // the studio's touch-up of a processed frame are not sent again, nor is a file nothing
        // tells from the studio's work.
        const files::FrameVerdict v = files::judge_frame(records, f.name);
        // Unsure is taken out before processed() is asked, so such a frame is neither sent nor
        // listed as done.
        if (v.file == files::FrameFile::Unsure) {
            out.unsure_names.push_back(f.name);
        } else if (files::processed(v.file)) {
            out.processed_names.push_back(f.name);
        } else {
            out.new_frames.push_back(std::move(f));
        }
    }
    return out;
}

Result<std::optional<std::string>> move_new_frame_into_reserve(
    const NewFrame& frame, const std::filesystem::path& reserve_copy) {
    std::optional<std::string> line;
    // A reserve copy with equal bytes is left in place and yields no line. A different one has to
    // leave first, because the move below does not replace it.
    if (is_regular(reserve_copy) && !same_file_bytes(frame.path, reserve_copy)) {
        auto aside = set_aside(reserve_copy, replaced_folder_of(frame.path.parent_path()),
                               " (прежний снимок)");
        if (!aside) {
            return fail("прежний снимок из резерва не убран: " + aside.error().top());
        }
        line = fmt::format(
            "Кадр {}: прежний снимок из резерва сохранён как album\\{}; на ретушь "
            "уходит новый.",
            frame.name, *aside);
    }
    auto moved = move_into_reserve(frame.path, reserve_copy);
    if (!moved) {
        return fail(std::move(moved).error());
    }
    return line;
}

nlohmann::json retouch_params(const nlohmann::json& chain) {
    // The double braces make an object, not an array: nlohmann reads a list of pairs that start
    // with a string as keys and values.
    nlohmann::json params = {{"out_format", "jpg"}};
    if (chain.is_array() && !chain.empty()) {
        params["chain"] = chain;
    }
    return params;
}

bool RunningJobs::contains(std::uint64_t album_id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::any_of(jobs_.begin(), jobs_.end(),
                       [&](const RunningJob& j) { return j.album_id == album_id; });
}

void RunningJobs::remove(std::uint64_t album_id) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::erase_if(jobs_, [&](const RunningJob& j) { return j.album_id == album_id; });
}

// An album without an entry gets a new one, so an update that arrives after remove brings the run
// back into the list. phase is stored as a pointer, not copied, so the text has to outlive the
// entry, as a string literal does.
void RunningJobs::update(std::uint64_t album_id, const char* phase, std::optional<double> eta_sec,
                         std::uint64_t done, std::uint64_t total) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& j : jobs_) {
        if (j.album_id == album_id) {
            j.phase = phase;
            j.eta_sec = eta_sec;
            j.done = done;
            j.total = total;
            return;
        }
    }
    jobs_.push_back({eta_sec, phase, album_id, done, total});
}

// Search and append share one lock, so of two threads claiming the same album just one gets true.
bool RunningJobs::insert_if_absent(const RunningJob& job) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& j : jobs_) {
        if (j.album_id == job.album_id) {
            return false;
        }
    }
    jobs_.push_back(job);
    return true;
}

std::vector<RunningJob> RunningJobs::snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return jobs_;
}

}  // namespace kev::ops::retouch
