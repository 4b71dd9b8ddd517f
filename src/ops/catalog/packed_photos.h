// Journal photo entries packed into a few large blocks: a large catalog's pull makes one for each
// of tens of thousands of photos, and as records of their own (ten strings and a map node each)
// they took several times the size of the catalog reply. Lower-case hex texts are kept as their
// bytes, the folder part of each path once for a run of entries. Internal to the catalog library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ops/catalog/journal.h"

namespace kev::ops::catalog {

// An entry as it is added: file is folder followed by file_rest.
struct PhotoEntryView {
    std::string_view md5;
    std::string_view ihash;
    std::string_view ph64;
    std::string_view dhash;
    std::uint64_t w = 0;
    std::uint64_t h = 0;
    std::uint64_t city_id = 0;
    std::uint64_t org_id = 0;
    std::uint64_t sotr_id = 0;
    std::string_view folder;
    std::string_view file_rest;
};

class PackedPhotos {
  public:
    // The entry of a photo id; a later one for the same id replaces it (see settle).
    void add(std::uint64_t id, const PhotoEntryView& entry);

    // Puts the entries in the order of their keys' text (the journal's order), the last one
    // added for each id only. Needed before size, id and unpack.
    void settle();
    std::size_t size() const { return slots_.size(); }
    std::uint64_t id(std::size_t i) const { return slots_[i].id; }
    // Entry i into out (its strings' storage reused).
    void unpack(std::size_t i, JournalPhoto& out) const;

  private:
    struct Slot {
        std::uint64_t id;
        std::uint32_t block;
        std::uint32_t offset;
    };
    std::vector<std::string> blocks_;
    std::vector<Slot> slots_;
    std::vector<std::string> folders_;
};

// Whether the decimal text of a is before that of b in byte order.
bool decimal_text_less(std::uint64_t a, std::uint64_t b);

}  // namespace kev::ops::catalog
