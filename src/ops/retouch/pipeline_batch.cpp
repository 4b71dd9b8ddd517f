/*
 * The status loop gathers its changes in a PendingBatch, and flush turns them into one change of
 * c.book. The senders' records bypass the batch: record_submitting and record_accepted each change
 * the book at once. take_handover enters a packet's frames in c.state.tracked, give_up_tracked
 * empties it, and put_back_original brings one original back and counts those that stay away.
 */
#include "ops/retouch/pipeline_batch.h"

#include <algorithm>

#include <fmt/format.h>

#include "ops/engine/path_text.h"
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

// A job can end in the same round that noted its address, so the address and any counted failure
// are dropped here; otherwise flush would rewrite an item it also removes.
void PendingBatch::erase(const std::string& id) {
    out_.erase(id);
    failed_.erase(id);
    erased_.insert(id);
}

void PendingBatch::count_failed_fetch(const std::string& id) {
    // Being a set, it adds at most one failure per id to each flush.
    failed_.insert(id);
}

void PendingBatch::flush(RunContext& c) {
    if (out_.empty() && erased_.empty() && failed_.empty()) {
        return;
    }
    bool wrote = false;
    c.book.change([&](const json& items, StoreChanges& changes) {
        // No item: no "out" to record, nothing to remove.
        for (const auto& id : erased_) {
            if (items.contains(id)) {
                changes.erase.push_back(id);
            }
        }
        std::map<std::string, json> changed;
        // Copies an item on first use and hands out that same copy afterwards, so a job with both
        // a new address and a failed download in one round gets a single entry holding both
        // changes.
        auto item_of = [&](const std::string& id) -> json* {
            if (changed.count(id) > 0) {
                return &changed[id];
            }
            if (!items.contains(id) || !items.at(id).is_object()) {
                return nullptr;
            }
            changed[id] = items.at(id);
            return &changed[id];
        };
        for (const auto& [id, out] : out_) {
            // A done job that is still waited for can report the same address round after round;
            // skipping it avoids a needless write. Past this check item_of cannot return null.
            if (!items.contains(id) || !items.at(id).is_object() ||
                items.at(id).value("out", json()) == out) {
                continue;
            }
            (*item_of(id))["out"] = out;
        }
        for (const auto& id : failed_) {
            json* item = item_of(id);
            if (item == nullptr) {
                continue;
            }
            json& counted = (*item)[FETCH_FAILURES_KEY];  // null when none was counted yet
            // A stored 2 becomes 3; anything but an unsigned number starts at 1.
            counted = counted.is_number_unsigned() ? counted.get<std::uint64_t>() + 1 : 1u;
        }
        for (auto& [id, item] : changed) {
            changes.set.emplace_back(id, std::move(item));
        }
        wrote = !changes.empty();
    });
    if (wrote) {
        count_write(c);
    }
    out_.clear();
    erased_.clear();
    failed_.clear();
}

bool record_submitting(RunContext& c, const std::vector<const RetouchFrame*>& frames) {
    const bool saved = c.book.change([&](const json&, StoreChanges& changes) {
        for (const auto* f : frames) {
            changes.set.emplace_back(f->imagehash, pending_item(c.order, *f, true, c.wall_secs()));
        }
    });
    count_write(c);
    return saved;
}

void record_accepted(RunContext& c, const std::vector<const RetouchFrame*>& frames,
                     const std::vector<std::string>& accepted) {
    c.book.change([&](const json& items, StoreChanges& changes) {
        for (const auto* f : frames) {
            // With frames a, b and c and only a and c accepted, b leaves the store; an empty
            // accepted list removes the whole packet.
            if (std::find(accepted.begin(), accepted.end(), f->imagehash) != accepted.end()) {
                changes.set.emplace_back(f->imagehash, pending_item(c.order, *f, false));
            } else if (items.contains(f->imagehash)) {
                changes.erase.push_back(f->imagehash);
            }
        }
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
    // The map is cleared only after the loop, as erasing inside it would break the iteration. A
    // caller that reports the number of jobs must read it beforehand.
    for (const auto& [id, job] : c.state.tracked) {
        ++c.state.errors;
        put_back_original(c, id, job);
    }
    c.state.tracked.clear();
}

// Callers drop the pending entry only if the returned value counts as back, so Restored lets a job
// without a reserve copy leave the store.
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
