// The commit of a done event's result files: the temporary files written while the event
// streamed in take their names, in name order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "ops/layouts/result_state.h"
#include "ops/photos/parallel_for.h"
#include "util/file_io.h"

namespace kev::ops::layouts {

namespace fs = std::filesystem;

namespace {

// Flushes the files, several at once (each flush waits for the disk); the errno of each
// failure, 0 for a flushed file.
std::vector<int> flush_files(const std::vector<const fs::path*>& paths) {
    std::vector<int> errors(paths.size(), 0);
    constexpr std::size_t MAX_FLUSHERS = 6;
    photos::parallel_for(MAX_FLUSHERS, paths.size(), [&](std::size_t i) {
        const int fd = ::open(paths[i]->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fdatasync(fd) != 0)
            errors[i] = errno;
        if (fd >= 0)
            ::close(fd);
    });
    return errors;
}

}  // namespace

Result<std::vector<std::string>, std::string> EventDataReader::commit(const OpSender& sender) {
    auto& entries = state_->entries;
    ResultBatch::State& batch = *state_->batch;
    batch.make_folder();
    if (state_->current)
        state_->end_entry_value();  // an unfinished text fails as base64 or gzip
    if (batch.pool)
        batch.pool->wait_idle();
    if (batch.refused()) {
        discard();
        return fail(*refusal_of(batch));
    }
    for (auto& e : entries) {
        if (!e.refused && e.writer) {
            if (auto why = e.writer->outcome()) {
                e.refused = *why;
                e.writer.reset();
            }
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ResultEntry& a, const ResultEntry& b) { return a.name < b.name; });
    // Of the entries that lead to one file, the last in name order is the one written.
    std::map<std::string_view, std::size_t> kept;  // file name → entry
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].refused && entries[i].writer)
            kept[entries[i].file] = i;
    }
    // A file that replaces an older version is flushed before its rename: after a power cut
    // the folder then holds the old file or the new one, never an empty one. A new name loses
    // nothing if its file is lost.
    std::vector<std::size_t> replacing;
    std::vector<const fs::path*> to_flush;
    for (const auto& [file, i] : kept) {
        struct stat st {};
        if (::lstat(entries[i].writer->target().c_str(), &st) == 0) {
            replacing.push_back(i);
            to_flush.push_back(&entries[i].writer->part());
        }
    }
    const auto flush_errors = flush_files(to_flush);
    for (std::size_t k = 0; k < replacing.size(); ++k) {
        if (flush_errors[k] != 0)
            entries[replacing[k]].refused =
                fmt::format("не записан: {}", fileio::errno_text(flush_errors[k]));
    }
    std::vector<std::string> names;
    names.reserve(kept.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ResultEntry& e = entries[i];
        if (!e.refused && e.writer && kept[e.file] == i) {
            if (::rename(e.writer->part().c_str(), e.writer->target().c_str()) != 0) {
                e.refused = fmt::format("не записан: {}", fileio::errno_text(errno));
            } else {
                e.writer->keep();
                names.push_back(e.file);
            }
        }
        if (e.refused)
            sender.log(fmt::format("Файл результата «{}» пропущен: {}.", e.name, *e.refused));
    }
    entries.clear();  // the entries not kept remove their files
    return names;
}

}  // namespace kev::ops::layouts
