// The parts of JpegDecodeMemory that its two halves share: the blocks it keeps, the state of
// the decoder it serves, and the virtual arrays (jpeg_virtual_arrays.cpp). Internal to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ops/photos/jpeg_memory.h"
#include "ops/photos/scratch_file.h"
#include "ops/photos/scratch_space.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

// The library leaves these to the memory manager; a decoder only passes pointers to them.
// `rows` are the rows held in memory: all of them, or a window of `rows_in_mem` from
// `window_start` over the array in the temporary file.
struct jvirt_sarray_control {
    JSAMPARRAY rows;
    JDIMENSION rows_in_array;
    JDIMENSION samples_per_row;
    JDIMENSION max_access;
    JDIMENSION first_undefined_row;
    boolean pre_zero;
    jvirt_sarray_control* next;
    std::size_t stride;      // bytes from one row to the next, in memory and in the file
    std::size_t used_bytes;  // of each row
    JDIMENSION rows_in_mem;
    JDIMENSION window_start;
    bool dirty;  // the window holds rows the file does not have yet
    std::uint64_t file_offset;
};

struct jvirt_barray_control {
    JBLOCKARRAY rows;
    JDIMENSION rows_in_array;
    JDIMENSION blocks_per_row;
    JDIMENSION max_access;
    JDIMENSION first_undefined_row;
    boolean pre_zero;
    jvirt_barray_control* next;
    std::size_t stride;
    std::size_t used_bytes;
    JDIMENSION rows_in_mem;
    JDIMENSION window_start;
    bool dirty;
    std::uint64_t file_offset;
};

namespace kev::ops::photos::jpeg_memory_detail {

// One request above this is refused, as the library's own manager does.
inline constexpr std::size_t MAX_REQUEST = 1'000'000'000;
// The temporary file never grows past this: the coefficients of the largest picture the
// pixel limit lets through (2 bytes a sample, 1 GiB), with room for the blocks' padding.
inline constexpr std::uint64_t MAX_STORE = 1152u << 20;

struct Block {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
    std::uint64_t decode = 0;  // the decode that last gave it back
};

struct Pool {
    std::vector<Block> small;  // the last one is being filled
    std::size_t small_used = 0;
    std::vector<Block> large;
};

struct ManagerState {
    JpegDecodeMemory::Impl* owner = nullptr;
    jpeg_memory_mgr* library = nullptr;  // made by jpeg_create_*, holds what it allocated
    Pool pools[JPOOL_NUMPOOLS];
    jvirt_sarray_control* sarrays = nullptr;
    jvirt_barray_control* barrays = nullptr;
    std::size_t in_use = 0;
    ScratchFile store;  // open while an image's arrays are held in it
    std::uint64_t store_bytes = 0;
    ScratchSpace* store_space = nullptr;  // where the open store's room was reserved
    std::uint64_t store_reserved = 0;
};

// What the library holds: its own part first, so that its pointer leads back here.
struct Manager {
    jpeg_memory_mgr pub;
    ManagerState* state;
};

ManagerState& manager_of(j_common_ptr cinfo);
void* alloc_small(j_common_ptr cinfo, int pool_id, size_t size);
// Rows of `row_bytes` in one block, with their pointers in the small pool.
void* alloc_rows(j_common_ptr cinfo, int pool_id, std::size_t row_bytes, JDIMENSION count);
// Closes the store and gives its room back.
void close_store(ManagerState& m) noexcept;

// The virtual arrays, held whole in memory or windowed over the temporary file.
jvirt_sarray_ptr request_virt_sarray(j_common_ptr cinfo, int pool_id, boolean pre_zero,
                                     JDIMENSION samples, JDIMENSION count, JDIMENSION max_access);
jvirt_barray_ptr request_virt_barray(j_common_ptr cinfo, int pool_id, boolean pre_zero,
                                     JDIMENSION blocks, JDIMENSION count, JDIMENSION max_access);
void realize_virt_arrays(j_common_ptr cinfo);
JSAMPARRAY access_virt_sarray(j_common_ptr cinfo, jvirt_sarray_ptr a, JDIMENSION start,
                              JDIMENSION count, boolean writable);
JBLOCKARRAY access_virt_barray(j_common_ptr cinfo, jvirt_barray_ptr a, JDIMENSION start,
                               JDIMENSION count, boolean writable);

}  // namespace kev::ops::photos::jpeg_memory_detail

namespace kev::ops::photos {

struct JpegDecodeMemory::Impl {
    JpegArrayLimits limits;
    ScratchSpace own_space;  // when the limits name no shared one
    std::uint64_t last_store_bytes = 0;
    std::vector<jpeg_memory_detail::Block> kept;
    std::size_t kept_bytes = 0;
    jpeg_memory_detail::Manager manager{};
    jpeg_memory_detail::ManagerState state;
    bool attached = false;
    std::uint64_t decodes = 0;      // decoders attached so far
    std::size_t largest_taken = 0;  // by the decoder attached now

    ~Impl();
    ScratchSpace& space() { return limits.space ? *limits.space : own_space; }
    jpeg_memory_detail::Block take(std::size_t need);
    void give_back(jpeg_memory_detail::Block b);
    void drop_unused();
};

}  // namespace kev::ops::photos
