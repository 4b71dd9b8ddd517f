#include "ops/photos/jpeg_memory.h"

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "ops/photos/huge_pages.h"
#include "ops/photos/scratch_file.h"

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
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

namespace kev::ops::photos {

namespace {

// The library's SIMD code wants 32-byte alignment and may read or write up to the next
// 64 bytes past the end of a sample row.
constexpr std::size_t ALIGN = 64;
constexpr std::size_t SMALL_CHUNK = 64 * 1024;
// One request above this is refused, as the library's own manager does.
constexpr std::size_t MAX_REQUEST = 1'000'000'000;
// Blocks kept for the next decode beyond this are given back at once: enough for the
// coefficients of a 60 MP progressive photo, while one odd giant file does not stay
// resident in every worker until the run ends.
constexpr std::size_t MAX_KEPT = 256u << 20;
// The temporary file never grows past this: the coefficients of the largest picture the
// pixel limit lets through (2 bytes a sample, 1 GiB), with room for the blocks' padding.
constexpr std::uint64_t MAX_STORE = 1152u << 20;

std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

struct Block {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
    std::uint64_t decode = 0;  // the decode that last gave it back
};

// Large blocks (coefficient arrays, windows) start on huge-page boundaries and ask the system
// for huge pages: a few hundred page faults and TLB entries for an 18 MP photo's 72 MB of
// coefficients instead of 18,000. They are made an eighth larger than asked, so that the next
// photo of a shoot, a little larger than this one, is served by the same blocks; pages that
// are never touched are never resident.
constexpr std::size_t LARGE_BLOCK = 4u << 20;

std::size_t alignment_of(std::size_t capacity) {
    return capacity >= LARGE_BLOCK ? HUGE_PAGE : ALIGN;
}

Block new_block(std::size_t need) {
    const std::size_t capacity = need >= LARGE_BLOCK ? round_up(need + need / 8, HUGE_PAGE) : need;
    void* p = ::operator new (capacity, std::align_val_t{alignment_of(capacity)}, std::nothrow);
    if (p && capacity >= LARGE_BLOCK)
        advise_huge_pages(p, capacity);
    return {static_cast<std::uint8_t*>(p), p ? capacity : 0};
}

void delete_block(Block b) {
    if (b.data)
        ::operator delete (b.data, std::align_val_t{alignment_of(b.capacity)});
}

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
};

// What the library holds: its own part first, so that its pointer leads back here.
struct Manager {
    jpeg_memory_mgr pub;
    ManagerState* state;
};
static_assert(std::is_standard_layout_v<Manager>);

}  // namespace

struct JpegDecodeMemory::Impl {
    JpegArrayLimits limits;
    std::uint64_t last_store_bytes = 0;
    std::vector<Block> kept;
    std::size_t kept_bytes = 0;
    Manager manager{};
    ManagerState state;
    bool attached = false;
    std::uint64_t decodes = 0;      // decoders attached so far
    std::size_t largest_taken = 0;  // by the decoder attached now

    ~Impl() {
        for (Block b : kept)
            delete_block(b);
    }

    // The smallest kept block that fits without wasting more than half of it, or a new one.
    Block take(std::size_t need) {
        std::size_t best = kept.size();
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const std::size_t c = kept[i].capacity;
            if (c >= need && c / 2 <= need && (best == kept.size() || c < kept[best].capacity))
                best = i;
        }
        if (best == kept.size()) {
            const Block b = new_block(need);
            largest_taken = std::max(largest_taken, b.capacity);
            return b;
        }
        const Block b = kept[best];
        largest_taken = std::max(largest_taken, b.capacity);
        kept[best] = kept.back();
        kept.pop_back();
        kept_bytes -= b.capacity;
        return b;
    }

    void give_back(Block b) {
        if (kept_bytes + b.capacity > MAX_KEPT) {
            delete_block(b);
            return;
        }
        try {
            b.decode = decodes;
            kept.push_back(b);
            kept_bytes += b.capacity;
        } catch (...) {
            delete_block(b);
        }
    }

    // A block that the decode just ended found no use for and that is smaller than one it
    // did use is too small for photos of this size: photos growing in size would otherwise
    // pile up one stale set of coefficient blocks after another. Larger unused blocks stay
    // (a RAW file's small preview decoded after its large one must not drop the large set).
    void drop_unused() {
        std::size_t keep = 0;
        for (Block b : kept) {
            if (b.decode == decodes || b.capacity >= largest_taken) {
                kept[keep++] = b;
            } else {
                kept_bytes -= b.capacity;
                delete_block(b);
            }
        }
        kept.resize(keep);
    }
};

namespace {

ManagerState& manager_of(j_common_ptr cinfo) {
    return *reinterpret_cast<Manager*>(cinfo->mem)->state;
}

[[noreturn]] void out_of_memory(j_common_ptr cinfo, int which) {
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, which);
    std::abort();  // error_exit does not return
}

Pool& pool_of(j_common_ptr cinfo, int pool_id) {
    if (pool_id < 0 || pool_id >= JPOOL_NUMPOOLS)
        ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool_id);
    return manager_of(cinfo).pools[pool_id];
}

// A block of at least `need` bytes, listed in `list` until its pool is freed. No exception
// may reach the library: a failure leaves through its error exit.
Block take_into(j_common_ptr cinfo, std::vector<Block>& list, std::size_t need) {
    ManagerState& m = manager_of(cinfo);
    const Block b = m.owner->take(need);
    if (!b.data)
        out_of_memory(cinfo, 2);
    bool listed = false;
    try {
        list.push_back(b);
        listed = true;
    } catch (...) {
    }
    if (!listed) {
        m.owner->give_back(b);
        out_of_memory(cinfo, 3);
    }
    m.in_use += b.capacity;
    return b;
}

void* alloc_small(j_common_ptr cinfo, int pool_id, size_t size) {
    if (size > MAX_REQUEST)
        out_of_memory(cinfo, 1);
    Pool& p = pool_of(cinfo, pool_id);
    size = round_up(std::max<size_t>(size, 1), ALIGN);
    if (p.small.empty() || p.small.back().capacity - p.small_used < size) {
        take_into(cinfo, p.small, std::max(size, SMALL_CHUNK));
        p.small_used = 0;
    }
    void* out = p.small.back().data + p.small_used;
    p.small_used += size;
    return out;
}

void* alloc_large(j_common_ptr cinfo, int pool_id, size_t size) {
    if (size > MAX_REQUEST)
        out_of_memory(cinfo, 4);
    Pool& p = pool_of(cinfo, pool_id);
    return take_into(cinfo, p.large, round_up(std::max<size_t>(size, 1), ALIGN)).data;
}

// Rows of `row_bytes` in one block, with their pointers in the small pool.
template <class Row>
Row* alloc_rows(j_common_ptr cinfo, int pool_id, std::size_t row_bytes, JDIMENSION count) {
    if (row_bytes == 0 || count > MAX_REQUEST / row_bytes)
        ERREXIT(cinfo, JERR_WIDTH_OVERFLOW);
    auto* rows = static_cast<Row*>(alloc_small(cinfo, pool_id, sizeof(Row) * count));
    auto* space = static_cast<std::uint8_t*>(alloc_large(cinfo, pool_id, row_bytes * count));
    for (JDIMENSION i = 0; i < count; ++i)
        rows[i] = reinterpret_cast<Row>(space + row_bytes * i);
    return rows;
}

JSAMPARRAY alloc_sarray(j_common_ptr cinfo, int pool_id, JDIMENSION samples, JDIMENSION count) {
    // Upsampling by 2 may run on to the next multiple of 64 samples.
    return alloc_rows<JSAMPROW>(cinfo, pool_id, round_up(samples, 2 * 32), count);
}

JBLOCKARRAY alloc_barray(j_common_ptr cinfo, int pool_id, JDIMENSION blocks, JDIMENSION count) {
    return alloc_rows<JBLOCKROW>(cinfo, pool_id, std::size_t{blocks} * sizeof(JBLOCK), count);
}

// A control block for an array that realize_virt_arrays allocates later.
template <class Array>
Array* request_virt(j_common_ptr cinfo, int pool_id, boolean pre_zero, JDIMENSION width,
                    JDIMENSION count, JDIMENSION max_access, std::size_t stride,
                    std::size_t used_bytes, Array*& list) {
    if (pool_id != JPOOL_IMAGE)
        ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool_id);
    if (count == 0 || max_access == 0 || stride == 0 || count > MAX_REQUEST / stride)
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

template <class F>
void each_array(ManagerState& m, F f) {
    for (auto* a = m.sarrays; a; a = a->next)
        f(*a);
    for (auto* a = m.barrays; a; a = a->next)
        f(*a);
}

template <class Array>
void allocate_rows(j_common_ptr cinfo, Array& a, JDIMENSION rows) {
    auto* rows_of =
        alloc_rows<std::remove_pointer_t<decltype(a.rows)>>(cinfo, JPOOL_IMAGE, a.stride, rows);
    a.rows = rows_of;
    a.rows_in_mem = rows;
    a.window_start = 0;
    a.dirty = false;
}

[[noreturn]] void store_failed(j_common_ptr cinfo, int code, int err) {
    cinfo->err->msg_parm.i[0] = err;
    ERREXIT(cinfo, code);
    std::abort();  // error_exit does not return
}

// The arrays are held whole in memory when they fit both the bound for that and the
// decoder's memory limit. Otherwise each is held in the temporary file, with a window of
// rows in memory (as many multiples of its largest access as the window memory allows, the
// same for all); the decode fails as too large only when even the smallest windows would
// pass the decoder's memory limit, or the file its own bound.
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
    if (need <= std::min<std::uint64_t>(room, limits.whole)) {
        each_array(m, [&](auto& a) {
            if (!a.rows)
                allocate_rows(cinfo, a, a.rows_in_array);
        });
        return;
    }
    if (least > room || m.store_bytes + need > MAX_STORE)
        ERREXIT(cinfo, JERR_NO_BACKING_STORE);
    const std::uint64_t window = std::min<std::uint64_t>(room, limits.window);
    const std::uint64_t multiple = std::max<std::uint64_t>(1, window / least);
    bool windowed = false;
    each_array(m, [&](auto& a) {
        if (a.rows)
            return;
        const std::uint64_t rows =
            std::min<std::uint64_t>(a.rows_in_array, a.max_access * multiple);
        allocate_rows(cinfo, a, static_cast<JDIMENSION>(rows));
        a.file_offset = m.store_bytes;
        m.store_bytes += std::uint64_t{a.rows_in_array} * a.stride;
        windowed = windowed || rows < a.rows_in_array;
    });
    m.owner->last_store_bytes = m.store_bytes;
    if (windowed && !m.store.is_open()) {
        if (const int err = m.store.open(limits.folder); err != 0)
            store_failed(cinfo, JERR_TFILE_CREATE, err);
    }
}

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

JSAMPARRAY access_virt_sarray(j_common_ptr cinfo, jvirt_sarray_ptr a, JDIMENSION start,
                              JDIMENSION count, boolean writable) {
    return access_rows(cinfo, a, start, count, writable);
}

JBLOCKARRAY access_virt_barray(j_common_ptr cinfo, jvirt_barray_ptr a, JDIMENSION start,
                               JDIMENSION count, boolean writable) {
    return access_rows(cinfo, a, start, count, writable);
}

void free_pool(j_common_ptr cinfo, int pool_id) {
    ManagerState& m = manager_of(cinfo);
    Pool& p = pool_of(cinfo, pool_id);
    if (pool_id == JPOOL_IMAGE) {
        m.sarrays = nullptr;
        m.barrays = nullptr;
        m.store.close();
        m.store_bytes = 0;
    }
    for (Block b : p.large) {
        m.in_use -= b.capacity;
        m.owner->give_back(b);
    }
    for (Block b : p.small) {
        m.in_use -= b.capacity;
        m.owner->give_back(b);
    }
    p.large.clear();
    p.small.clear();
    p.small_used = 0;
}

void self_destruct(j_common_ptr cinfo) {
    ManagerState& m = manager_of(cinfo);
    free_pool(cinfo, JPOOL_IMAGE);
    free_pool(cinfo, JPOOL_PERMANENT);
    JpegDecodeMemory::Impl* owner = m.owner;
    owner->drop_unused();
    // The library's manager frees what jpeg_create_* allocated and clears cinfo->mem.
    cinfo->mem = m.library;
    m.library = nullptr;
    owner->attached = false;
    if (cinfo->mem)
        cinfo->mem->self_destruct(cinfo);
}

}  // namespace

JpegDecodeMemory::JpegDecodeMemory() : JpegDecodeMemory(JpegArrayLimits{}) {}
JpegDecodeMemory::JpegDecodeMemory(JpegArrayLimits limits) : impl_(std::make_unique<Impl>()) {
    impl_->limits = std::move(limits);
}
JpegDecodeMemory::~JpegDecodeMemory() = default;
JpegDecodeMemory::JpegDecodeMemory(JpegDecodeMemory&&) noexcept = default;
JpegDecodeMemory& JpegDecodeMemory::operator=(JpegDecodeMemory&&) noexcept = default;

bool JpegDecodeMemory::attach(jpeg_common_struct* cinfo) {
    if (!impl_ || impl_->attached || !cinfo->mem)
        return false;
    ManagerState& m = impl_->state;
    for (Pool& p : m.pools) {
        p.small.reserve(16);
        p.large.reserve(16);
    }
    ++impl_->decodes;
    impl_->largest_taken = 0;
    impl_->last_store_bytes = 0;
    m.owner = impl_.get();
    m.library = cinfo->mem;
    m.sarrays = nullptr;
    m.barrays = nullptr;
    m.in_use = 0;
    jpeg_memory_mgr& pub = impl_->manager.pub;
    pub = *cinfo->mem;  // the limits as the library set them
    pub.alloc_small = alloc_small;
    pub.alloc_large = alloc_large;
    pub.alloc_sarray = alloc_sarray;
    pub.alloc_barray = alloc_barray;
    pub.request_virt_sarray = request_virt_sarray;
    pub.request_virt_barray = request_virt_barray;
    pub.realize_virt_arrays = realize_virt_arrays;
    pub.access_virt_sarray = access_virt_sarray;
    pub.access_virt_barray = access_virt_barray;
    pub.free_pool = free_pool;
    pub.self_destruct = self_destruct;
    impl_->manager.state = &m;
    impl_->attached = true;
    cinfo->mem = &pub;
    return true;
}

std::size_t JpegDecodeMemory::kept_bytes() const {
    return impl_ ? impl_->kept_bytes : 0;
}

std::uint64_t JpegDecodeMemory::last_store_bytes() const {
    return impl_ ? impl_->last_store_bytes : 0;
}

}  // namespace kev::ops::photos
