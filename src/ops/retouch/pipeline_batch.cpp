#include "ops/retouch/pipeline_batch.h"

#include <fmt/format.h>

#include "ops/retouch/path_text.h"
#include "ops/retouch/pending_store.h"
#include "ops/retouch/protocol.h"

namespace kev::ops::retouch::detail {

void PendingBatch::put(const std::string& id, json item) {
    erased_.erase(id);
    out_.erase(id);
    put_[id] = std::move(item);
}

void PendingBatch::set_out(const std::string& id, const std::string& out) {
    out_[id] = out;
}

void PendingBatch::erase(const std::string& id) {
    put_.erase(id);
    out_.erase(id);
    erased_.insert(id);
}

void PendingBatch::flush(const RunContext& c) {
    if (put_.empty() && out_.empty() && erased_.empty()) {
        return;
    }
    bool wrote = false;
    update_pending_retouch(c.base_dir, [&](std::optional<json> items) -> std::optional<json> {
        if (!items && put_.empty()) {
            return std::nullopt;  // no store: no "out" to record, nothing to remove
        }
        json next = items.value_or(json::object());
        bool changed = false;
        for (const auto& id : erased_) {
            changed = next.erase(id) > 0 || changed;
        }
        for (auto& [id, item] : put_) {
            next[id] = std::move(item);
            changed = true;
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
        if (!changed) {
            return std::nullopt;
        }
        wrote = true;
        return next;
    });
    if (wrote && c.timings.stats) {
        c.timings.stats->store_writes.fetch_add(1);
    }
    put_.clear();
    out_.clear();
    erased_.clear();
}

void take_handover(RunContext& c, PendingBatch& batch, Handover h) {
    if (h.frames.empty()) {
        return;
    }
    for (const auto& f : h.frames) {
        c.state.tracked[f.imagehash] = RetouchJobRef{f.name, f.dst_dir, f.bak};
        batch.put(f.imagehash, json{{"album_id", c.order.album_id},
                                    {"name", f.name},
                                    {"bak", f.bak ? path_text(*f.bak) : std::string()},
                                    {"dst", path_text(f.dst_dir)}});
    }
    c.sender.log(fmt::format("Пакет {} из {} принят сервером ({} {}).", h.packet_index + 1,
                             c.packets.size(), h.frames.size(), frames_word(h.frames.size())));
}

void give_up_tracked(RunContext& c, PendingBatch& batch) {
    for (const auto& [id, job] : c.state.tracked) {
        ++c.state.errors;
        batch.erase(id);
        if (job.bak) {
            restore_from_reserve(job.name, *job.bak, job.dst_dir, c.sender, false);
        }
    }
    c.state.tracked.clear();
}

}  // namespace kev::ops::retouch::detail
