// What the readers of one done event hold between its data lines and its commit: shared by
// the reading of the result texts (result_files.cpp) and the naming of their files
// (result_commit.cpp). Not for use outside the result files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ops/layouts/result_files.h"
#include "ops/layouts/result_unpack.h"

namespace kev::ops::layouts {

struct ResultEntry {
    std::string name;  // as received
    std::string file;  // "/" form
    std::optional<std::string> refused;
    std::unique_ptr<ResultEntryWriter> writer;
};

struct ResultBatch::State {
    std::filesystem::path order_folder;
    std::filesystem::path folder;  // album/albumlayouts
    ResultLimits limits;
    std::size_t entries = 0;
    bool too_many = false;
    bool folder_made = false;
    std::optional<std::uint64_t> free_space;  // when it, not the event's limit, is the bound
    std::unique_ptr<UnpackPool> pool;

    void make_folder();
    UnpackPool& writing_pool();
    bool count_entry();
    bool refused() const { return too_many || (pool && pool->disk_exceeded()); }
};

// Why the batch refuses its event, or nothing.
std::optional<std::string> refusal_of(const ResultBatch::State& batch);

struct EventDataReader::State {
    ResultBatch::State* batch = nullptr;
    std::size_t rest_limit = 0;
    std::string rest;

    // Where the reader is in the JSON text.
    std::vector<char> stack;  // '{' or '['
    bool expect_key = false;
    bool in_string = false;
    bool escape = false;
    enum class Role { Plain, TopKey, EntryKey, EntryValue } role = Role::Plain;
    std::string key_raw;
    std::string top_key;     // the member of the top object being read
    bool in_result = false;  // inside the top object's "result" object
    std::string entry_name;  // the member of "result" being read
    bool entry_value_next = false;
    std::string unicode;  // the hex digits of a \u escape in a result text
    bool in_unicode = false;

    std::vector<ResultEntry> entries;
    ResultEntry* current = nullptr;
    // Declared after the entries: its workers stop before the entries go.
    std::unique_ptr<ResultBatch> own_batch;

    std::size_t depth() const { return stack.size(); }

    bool begin_entry_value();
    void end_entry_value();
    void value_char(char c) {
        if (current && current->writer)
            current->writer->append(c);
    }
    bool refuse_non_text();

    bool feed(std::string_view bytes);
};

}  // namespace kev::ops::layouts
