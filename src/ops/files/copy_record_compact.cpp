// The record's compaction: for each target its latest line and those of the size the file has
// now, each repeat of a later line dropped. A target away for the moment (out for retouch in
// album/jpg.bak, or gone by hand) is taken to hold what its latest line notes: its lines are
// what tells a reshoot from the studio's work once the frame is back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "ops/files/copy_record.h"
#include "ops/files/copy_record_lines.h"
#include "util/file_io.h"

namespace kev::ops::files {

namespace fs = std::filesystem;

namespace {

// Whether relative names a plain file below the order folder open at root (its path when
// the folder would not open), and its status.
bool plain_file_at(int root, const fs::path& folder, const std::string& relative, struct stat& st) {
    if (relative.empty())
        return false;
    // An absolute name is looked at where it says, as the joined path would be.
    const int looked = root >= 0 ? ::fstatat(root, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                                 : ::lstat((folder / relative).c_str(), &st);
    return looked == 0 && S_ISREG(st.st_mode);
}

std::uint64_t slot_hash(std::uint64_t sha_key, std::uint32_t target) {
    std::uint64_t h = sha_key ^ (static_cast<std::uint64_t>(target) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 31;
    return h * 0xBF58476D1CE4E5B9ull;
}

}  // namespace

void CopyRecord::watch_line(CompactionSigns& signs, std::uint32_t index,
                            const std::string& target) const {
    const Line& n = lines_[index];
    if (n.target == signs.size_now.size()) {
        struct stat st {};
        const bool there =
            plain_file_at((signs.root ? signs.root->descriptor() : -1), real_root_, target, st);
        // -1: no plain file there; its lines then count as of another size, so a target with
        // more than its latest line is looked at again.
        signs.size_now.push_back(there ? static_cast<std::int64_t>(st.st_size) : -1);
        signs.other_size.push_back(0);
    }
    if (signs.seen)
        return;
    if (static_cast<std::int64_t>(n.size) != signs.size_now[n.target]) {
        ++signs.other_size[n.target];
        return;
    }
    if (signs.filled * 2 >= signs.slots.size()) {
        // Twice as many places, each line put in again.
        std::vector<std::uint32_t> old(std::max<std::size_t>(signs.slots.size() * 2, 1024), 0);
        old.swap(signs.slots);
        const std::size_t mask = signs.slots.size() - 1;
        for (const std::uint32_t kept : old) {
            if (kept == 0)
                continue;
            const Line& k = lines_[kept - 1];
            std::size_t at = slot_hash(k.sha_key, k.target) & mask;
            while (signs.slots[at] != 0)
                at = (at + 1) & mask;
            signs.slots[at] = kept;
        }
    }
    const std::size_t mask = signs.slots.size() - 1;
    for (std::size_t at = slot_hash(n.sha_key, n.target) & mask;; at = (at + 1) & mask) {
        std::uint32_t& slot = signs.slots[at];
        if (slot == 0) {
            slot = index + 1;
            ++signs.filled;
            return;
        }
        const Line& o = lines_[slot - 1];
        if (o.target != n.target || o.sha_key != n.sha_key)
            continue;
        // The line noted before the file took its name, then the one after: alone no reason
        // to rewrite. Anything else of the same bytes is for the compaction to look at.
        const bool placed_since = o.size == n.size && o.source == n.source && !o.placed &&
                                  n.placed && o.target_ino == n.target_ino;
        if (!placed_since)
            signs.seen = true;
        slot = index + 1;
        return;
    }
}

bool CopyRecord::may_drop(const CompactionSigns& signs) const {
    if (signs.seen)
        return true;
    for (const auto& [target, entries] : by_target_) {
        if (entries.id >= signs.size_now.size())
            return true;
        const bool latest_other =
            static_cast<std::int64_t>(lines_[entries.latest].size) != signs.size_now[entries.id];
        if (signs.other_size[entries.id] > (latest_other ? 1u : 0u))
            return true;
    }
    return false;
}

bool CopyRecord::compact_read(std::size_t lines, CompactionSigns& signs) const {
    // The usual record holds nothing to drop, which its read has shown already.
    if (lines > 0 && !may_drop(signs))
        return true;
    const int root = (signs.root ? signs.root->descriptor() : -1);
    std::vector<const ByTarget::value_type*> targets;
    targets.reserve(by_target_.size());
    for (const auto& entry : by_target_)
        targets.push_back(&entry);
    std::sort(targets.begin(), targets.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    // What becomes of a line. DropIfSame: it seems repeated by the line after the file took its
    // name, which alone is no reason to rewrite the record.
    enum class Fate : std::uint8_t { Keep, Drop, DropIfSame };
    std::vector<const Line*> entries;
    std::vector<std::size_t> considered;
    std::vector<std::pair<std::uint64_t, std::size_t>> by_key;
    std::vector<std::uint8_t> fate;
    std::vector<const Line*> partner;
    // Lines dropped for a reason of their own. The line a copy notes before its file takes
    // the target's name goes once the line after it says where the file is, but alone it is
    // no reason to rewrite the record: a repeated copy leaves the file as it found it.
    std::size_t dropped = 0;
    // Among lines of one key, sorted by what else they note, a line that the next repeats goes.
    const auto mark_repeats = [&](std::size_t g, std::size_t h) {
        std::sort(by_key.begin() + static_cast<std::ptrdiff_t>(g),
                  by_key.begin() + static_cast<std::ptrdiff_t>(h),
                  [&](const auto& a, const auto& b) {
                      const Line& x = *entries[a.second];
                      const Line& y = *entries[b.second];
                      if (x.size != y.size)
                          return x.size < y.size;
                      if (x.source != y.source) {
                          if (const int order = source_of(x).compare(source_of(y)); order != 0)
                              return order < 0;
                      }
                      return a.second < b.second;
                  });
        for (std::size_t k = g; k + 1 < h; ++k) {
            const std::size_t earlier = by_key[k].second;
            const Line& o = *entries[earlier];
            const Line& c = *entries[by_key[k + 1].second];
            if (o.size != c.size || (o.source != c.source && source_of(o) != source_of(c)))
                continue;
            const bool placed_since = !o.placed && c.placed && o.target_ino == c.target_ino;
            if (!placed_since) {
                // Dropping it is a reason to rewrite: the two are read back to be sure.
                if (same_copy(o, c)) {
                    fate[earlier] = static_cast<std::uint8_t>(Fate::Drop);
                    ++dropped;
                }
            } else {
                fate[earlier] = static_cast<std::uint8_t>(Fate::DropIfSame);
                partner[earlier] = &c;
            }
        }
    };
    // Each target's lines side by side, in the order they came: looked at target after
    // target, they are then fetched from memory together, not one link after the other.
    std::vector<std::uint32_t> start(by_target_.size() + 1, 0);
    for (const auto* target : targets)
        start[target->second.id + 1] = target->second.count;
    for (std::size_t id = 1; id < start.size(); ++id)
        start[id] += start[id - 1];
    std::vector<std::uint32_t> order(lines_.size());
    {
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (std::uint32_t i = 0; i < lines_.size(); ++i)
            order[next[lines_[i].target]++] = i;
    }
    // Walks the targets in their order, giving each line that may stay to take (with its fate
    // and, for DropIfSame, the later line it seems to repeat); counts what goes for its own
    // reason in dropped.
    const auto walk = [&](auto&& take) {
        dropped = 0;
        for (const auto* target : targets) {
            entries.clear();
            const std::uint32_t id = target->second.id;
            for (std::uint32_t k = start[id]; k < start[id + 1]; ++k)
                entries.push_back(&lines_[order[k]]);
            struct stat st {};
            const std::uint64_t size_now = plain_file_at(root, real_root_, target->first, st)
                                               ? static_cast<std::uint64_t>(st.st_size)
                                               : entries.back()->size;
            // The lines that may stay: the latest and those of the size the file has now.
            considered.clear();
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (i + 1 != entries.size() && entries[i]->size != size_now)
                    ++dropped;
                else
                    considered.push_back(i);
            }
            // A line goes when a later one repeats it. The lines sorted by their hash's key put
            // each repeat beside the line it repeats, so a long history is not compared pair by
            // pair; only lines of one key (the same bytes, mostly) are compared further.
            by_key.clear();
            for (const std::size_t i : considered)
                by_key.emplace_back(entries[i]->sha_key, i);
            std::sort(by_key.begin(), by_key.end());
            fate.assign(entries.size(), static_cast<std::uint8_t>(Fate::Keep));
            partner.assign(entries.size(), nullptr);
            for (std::size_t g = 0; g < by_key.size();) {
                std::size_t h = g + 1;
                while (h < by_key.size() && by_key[h].first == by_key[g].first)
                    ++h;
                if (h - g > 1)
                    mark_repeats(g, h);
                g = h;
            }
            for (const std::size_t i : considered)
                if (const auto f = static_cast<Fate>(fate[i]); f != Fate::Drop)
                    take(target->first, *entries[i], f, partner[i]);
        }
    };
    std::size_t left = 0;
    walk([&](const std::string&, const Line&, Fate f, const Line*) {
        if (f == Fate::Keep)
            ++left;
    });
    // Nothing to drop: the file stays as it is, unwritten.
    if ((left == lines || dropped == 0) && left > 0)
        return true;
    std::string text;
    bool whole = true;
    walk([&](const std::string& target, const Line& line, Fate f, const Line* repeated_by) {
        if (!whole || (f == Fate::DropIfSame && same_copy(line, *repeated_by)))
            return;
        const auto full = full_of(line);
        // A line that no longer reads back is not dropped by a rewrite: the file stays.
        if (!full) {
            whole = false;
            return;
        }
        text += record_line(target, *full);
    });
    if (!whole)
        return false;
    if (text.empty()) {
        std::error_code ec;
        fs::remove(*file_, ec);
        return !ec;
    }
    return fileio::write_file_atomic(*file_, text).ok();
}

void compact_copy_record(const fs::path& order_folder) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(fs::absolute(order_folder, ec), ec);
    (void)CopyRecord(ec ? order_folder : real, COPY_RECORD_BASE_LIMIT, true);
}

}  // namespace kev::ops::files
