// The decoder's virtual arrays (a progressive photo's coefficients): held whole in memory
// when they fit, otherwise in a temporary file with a window of rows over each in memory.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ops/photos/jpeg_memory_state.h"

// clang-format off
#include <jerror.h>
// clang-format on

namespace kev::ops::photos::jpeg_memory_detail {

namespace {

std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

// A control block for an array that realize_virt_arrays allocates later. Only a window of
// it may have to fit in memory, so the whole is bounded by the temporary file's limit.
template <class Array>
Array* request_virt(j_common_ptr cinfo, int pool_id, boolean pre_zero, JDIMENSION width,
                    JDIMENSION count, JDIMENSION max_access, std::size_t stride,
                    std::size_t used_bytes, Array*& list) {
    if (pool_id != JPOOL_IMAGE)
        ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool_id);
    if (count == 0 || max_access == 0 || stride == 0 || stride > MAX_REQUEST ||
        count > MAX_STORE / stride)
        ERREXIT(cinfo, JERR_WIDTH_OVERFLOW);
    auto* a = static_cast<Array*>(alloc_small(cinfo, pool_id, sizeof(Array)));
    *a = Array{};
    a->rows_in_array = count;
    a->max_access = std::min(max_access, count);
    a->pre_zero = pre_zero;
    a->next = list;
    a->stride = stride;
    a->used_bytes = used_bytes;
    if constexpr (std::is_same_v<Array, jvirt_sarray_control>) {
        a->samples_per_row = width;
    } else {
        a->blocks_per_row = width;
    }
    list = a;
    return a;
}

template <class F>
void each_array(ManagerState& m, F f) {
    for (auto* a = m.sarrays; a; a = a->next)
        f(*a);
    for (auto* a = m.barrays; a; a = a->next)
        f(*a);
}

template <class Array>
void allocate_rows(j_common_ptr cinfo, Array& a, JDIMENSION rows) {
    a.rows = static_cast<decltype(a.rows)>(alloc_rows(cinfo, JPOOL_IMAGE, a.stride, rows));
    a.rows_in_mem = rows;
    a.window_start = 0;
    a.dirty = false;
}

[[noreturn]] void store_failed(j_common_ptr cinfo, int code, int err) {
    cinfo->err->msg_parm.i[0] = err;
    ERREXIT(cinfo, code);
    std::abort();  // error_exit does not return
}

void allocate_whole(j_common_ptr cinfo, ManagerState& m) {
    each_array(m, [&](auto& a) {
        if (!a.rows)
            allocate_rows(cinfo, a, a.rows_in_array);
    });
}

// The temporary file for `bytes`, with its room reserved: in the first folder that has it;
// failing that in memory, when the decoder's memory limit holds the arrays whole (false is
// returned); failing that once the other decoders of the space give room back.
bool open_store(j_common_ptr cinfo, ManagerState& m, std::uint64_t bytes, bool memory_holds) {
    ScratchSpace& space = m.owner->space();
    const auto& folder = m.owner->limits.folder;
    int err = space.open(m.store, bytes, false, folder);
    if (err != 0 && memory_holds)
        return false;
    if (err != 0)
        err = space.open(m.store, bytes, true, folder);
    if (err != 0)
        store_failed(cinfo, JERR_TFILE_CREATE, err);
    m.store_space = &space;
    m.store_reserved = bytes;
    return true;
}

}  // namespace

jvirt_sarray_ptr request_virt_sarray(j_common_ptr cinfo, int pool_id, boolean pre_zero,
                                     JDIMENSION samples, JDIMENSION count, JDIMENSION max_access) {
    return request_virt(cinfo, pool_id, pre_zero, samples, count, max_access,
                        round_up(samples, 2 * 32), samples, manager_of(cinfo).sarrays);
}

jvirt_barray_ptr request_virt_barray(j_common_ptr cinfo, int pool_id, boolean pre_zero,
                                     JDIMENSION blocks, JDIMENSION count, JDIMENSION max_access) {
    const std::size_t row = std::size_t{blocks} * sizeof(JBLOCK);
    return request_virt(cinfo, pool_id, pre_zero, blocks, count, max_access, row, row,
                        manager_of(cinfo).barrays);
}

// The arrays are held whole in memory when they fit both the bound for that and the
// decoder's memory limit. Otherwise each is held in the temporary file, with a window of
// rows in memory (as many multiples of its largest access as the window memory allows, the
// same for all); when no folder has room for the file, they are held whole after all if the
// memory limit allows. The decode fails as too large only when even the smallest windows
// would pass the decoder's memory limit, or the file its own bound.
void realize_virt_arrays(j_common_ptr cinfo) {
    ManagerState& m = manager_of(cinfo);
    const JpegArrayLimits& limits = m.owner->limits;
    std::uint64_t need = 0;
    std::uint64_t least = 0;  // one largest access of every array
    each_array(m, [&](auto& a) {
        if (!a.rows) {
            need += std::uint64_t{a.rows_in_array} * a.stride;
            least += std::uint64_t{a.max_access} * a.stride;
        }
    });
    const long limit = cinfo->mem->max_memory_to_use;
    const std::uint64_t room = limit <= 0 ? UINT64_MAX
                                          : (static_cast<std::uint64_t>(limit) > m.in_use
                                                 ? static_cast<std::uint64_t>(limit) - m.in_use
                                                 : 0);
    // One request of the library's own manager is bounded too.
    const bool memory_holds = need <= room && need <= MAX_REQUEST;
    if (memory_holds && need <= limits.whole) {
        allocate_whole(cinfo, m);
        return;
    }
    if (least > room || m.store_bytes + need > MAX_STORE)
        ERREXIT(cinfo, JERR_NO_BACKING_STORE);
    const std::uint64_t window = std::min<std::uint64_t>(room, limits.window);
    const std::uint64_t multiple = std::max<std::uint64_t>(1, window / least);
    bool windowed = false;
    each_array(m, [&](auto& a) {
        if (!a.rows)
            windowed = windowed || a.max_access * multiple < a.rows_in_array;
    });
    if (windowed && !m.store.is_open() &&
        !open_store(cinfo, m, m.store_bytes + need, memory_holds)) {
        allocate_whole(cinfo, m);
        return;
    }
    each_array(m, [&](auto& a) {
        if (a.rows)
            return;
        const std::uint64_t rows =
            std::min<std::uint64_t>(a.rows_in_array, a.max_access * multiple);
        allocate_rows(cinfo, a, static_cast<JDIMENSION>(rows));
        a.file_offset = m.store_bytes;
        m.store_bytes += std::uint64_t{a.rows_in_array} * a.stride;
    });
    m.owner->last_store_bytes = m.store_bytes;
}

namespace {

// Writes or reads the defined rows of the window (rows past the last one written were never
// defined and are not kept).
template <class Array>
void transfer_window(j_common_ptr cinfo, Array& a, bool write) {
    const JDIMENSION start = a.window_start;
    if (a.first_undefined_row <= start)
        return;
    const JDIMENSION rows = std::min(a.rows_in_mem, a.first_undefined_row - start);
    const std::size_t bytes = std::size_t{rows} * a.stride;
    const std::uint64_t offset = a.file_offset + std::uint64_t{start} * a.stride;
    ScratchFile& store = manager_of(cinfo).store;
    const int err =
        write ? store.write_at(a.rows[0], bytes, offset) : store.read_at(a.rows[0], bytes, offset);
    if (err != 0)
        store_failed(cinfo, write ? JERR_TFILE_WRITE : JERR_TFILE_READ, err);
}

// Moves the window so that it holds [start, end): on from `start` when moving forward (the
// library sweeps each array top to bottom, pass after pass), ending at `end` when moving back.
template <class Array>
void move_window(j_common_ptr cinfo, Array& a, JDIMENSION start, JDIMENSION end) {
    if (a.dirty) {
        transfer_window(cinfo, a, true);
        a.dirty = false;
    }
    JDIMENSION first =
        start > a.window_start ? start : (end > a.rows_in_mem ? end - a.rows_in_mem : 0);
    first = std::min(first, a.rows_in_array - a.rows_in_mem);
    a.window_start = first;
    transfer_window(cinfo, a, false);
}

// The library's rules: rows are defined by writing them in order (or by pre-zeroing); a
// reader may look ahead of the last row written only when the array is pre-zeroed.
template <class Array>
auto access_rows(j_common_ptr cinfo, Array* a, JDIMENSION start, JDIMENSION count,
                 boolean writable) {
    const JDIMENSION end = start + count;
    if (end < start || end > a->rows_in_array || count > a->max_access || !a->rows)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    if (start < a->window_start || end > a->window_start + a->rows_in_mem)
        move_window(cinfo, *a, start, end);
    auto* window = a->rows + (start - a->window_start);  // row `start` first
    if (a->first_undefined_row < end) {
        JDIMENSION undefined = a->first_undefined_row;
        if (undefined < start) {
            if (writable)
                ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
            undefined = start;
        }
        if (writable)
            a->first_undefined_row = end;
        if (a->pre_zero) {
            for (JDIMENSION r = undefined; r < end; ++r)
                std::memset(window[r - start], 0, a->used_bytes);
        } else if (!writable) {
            ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
        }
    }
    if (writable)
        a->dirty = true;
    return window;
}

}  // namespace

JSAMPARRAY access_virt_sarray(j_common_ptr cinfo, jvirt_sarray_ptr a, JDIMENSION start,
                              JDIMENSION count, boolean writable) {
    return access_rows(cinfo, a, start, count, writable);
}

JBLOCKARRAY access_virt_barray(j_common_ptr cinfo, jvirt_barray_ptr a, JDIMENSION start,
                               JDIMENSION count, boolean writable) {
    return access_rows(cinfo, a, start, count, writable);
}

}  // namespace kev::ops::photos::jpeg_memory_detail
