#include "ops/retouch/pipeline_batch.h"

#include <algorithm>

#include <fmt/format.h>

#include "ops/retouch/path_text.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/protocol.h"
#include "ops/retouch/resume.h"

namespace kev::ops::retouch::detail {

namespace {

void count_write(const RunContext& c) {
    if (c.timings.stats) {
        c.timings.stats->store_writes.fetch_add(1);
    }
}

}  // namespace

void PendingBatch::set_out(const std::string& id, const std::string& out) {
    out_[id] = out;
}

void PendingBatch::erase(const std::string& id) {
    out_.erase(id);
    failed_.erase(id);
    erased_.insert(id);
}

void PendingBatch::count_failed_fetch(const std::string& id) {
    failed_.insert(id);
}

void PendingBatch::flush(const RunContext& c) {
    if (out_.empty() && erased_.empty() && failed_.empty()) {
        return;
    }
    bool wrote = false;
    update_pending_retouch(c.base_dir, [&](std::optional<json> items) -> std::optional<json> {
        if (!items) {
            return std::nullopt;  // no store: no "out" to record, nothing to remove
        }
        json next = *items;
        bool changed = false;
        for (const auto& id : erased_) {
            changed = next.erase(id) > 0 || changed;
        }
        for (const auto& [id, out] : out_) {
            auto item = next.find(id);
            if (item == next.end() || !item->is_object()) {
                continue;
            }
            json& recorded = (*item)["out"];  // null when none was recorded yet
            if (recorded != out) {
                recorded = out;
                changed = true;
            }
        }
        for (const auto& id : failed_) {
            auto item = next.find(id);
            if (item == next.end() || !item->is_object()) {
                continue;
            }
            json& counted = (*item)[FETCH_FAILURES_KEY];  // null when none was counted yet
            counted = counted.is_number_unsigned() ? counted.get<std::uint64_t>() + 1 : 1u;
            changed = true;
        }
        if (!changed) {
            return std::nullopt;
        }
        wrote = true;
        return next;
    });
    if (wrote) {
        count_write(c);
    }
    out_.clear();
    erased_.clear();
    failed_.clear();
}

bool record_submitting(const RunContext& c, const std::vector<const RetouchFrame*>& frames) {
    const bool saved =
        update_pending_retouch(c.base_dir, [&](std::optional<json> items) -> std::optional<json> {
            json next = items.value_or(json::object());
            for (const auto* f : frames) {
                next[f->imagehash] = pending_item(c.order, *f, true);
            }
            return next;
        });
    count_write(c);
    return saved;
}

void record_accepted(const RunContext& c, const std::vector<const RetouchFrame*>& frames,
                     const std::vector<std::string>& accepted) {
    update_pending_retouch(c.base_dir, [&](std::optional<json> items) -> std::optional<json> {
        json next = items.value_or(json::object());
        for (const auto* f : frames) {
            if (std::find(accepted.begin(), accepted.end(), f->imagehash) != accepted.end()) {
                next[f->imagehash] = pending_item(c.order, *f, false);
            } else {
                next.erase(f->imagehash);
            }
        }
        return next;
    });
    count_write(c);
}

void take_handover(RunContext& c, Handover h) {
    if (h.frames.empty()) {
        return;
    }
    for (const auto& f : h.frames) {
        c.state.tracked[f.imagehash] = RetouchJobRef{f.name, f.dst_dir, f.bak};
    }
    c.sender.log(fmt::format("Пакет {} из {} принят сервером ({} {}).", h.packet_index + 1,
                             c.packets.size(), h.frames.size(), frames_word(h.frames.size())));
}

void give_up_tracked(RunContext& c) {
    for (const auto& [id, job] : c.state.tracked) {
        ++c.state.errors;
        put_back_original(c, id, job);
    }
    c.state.tracked.clear();
}

PutBack put_back_original(RunContext& c, const std::string& id, const RetouchJobRef& job) {
    if (!job.bak) {
        return PutBack::Restored;  // no reserve copy was made: nothing is away
    }
    const PutBack back = restore_from_reserve(job.name, *job.bak, job.dst_dir, c.sender, false, id);
    if (!original_is_back(back)) {
        ++c.state.not_returned;
    }
    return back;
}

}  // namespace kev::ops::retouch::detail
