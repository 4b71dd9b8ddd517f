// The blocks a JpegDecodeMemory keeps between decodes and the pools a decoder takes them
// into; the virtual arrays are in jpeg_virtual_arrays.cpp.
#include "ops/photos/jpeg_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <vector>

#include "ops/photos/huge_pages.h"
#include "ops/photos/jpeg_memory_state.h"

// clang-format off
#include <jerror.h>
// clang-format on

namespace kev::ops::photos {

using namespace jpeg_memory_detail;

namespace {

// The library's SIMD code wants 32-byte alignment and may read or write up to the next
// 64 bytes past the end of a sample row.
constexpr std::size_t ALIGN = 64;
constexpr std::size_t SMALL_CHUNK = 64 * 1024;
// Blocks kept for the next decode beyond this are given back at once: enough for the
// coefficients of a 60 MP progressive photo, while one odd giant file does not stay
// resident in every worker until the run ends.
constexpr std::size_t MAX_KEPT = 256u << 20;

std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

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

static_assert(std::is_standard_layout_v<Manager>);

}  // namespace

JpegDecodeMemory::Impl::~Impl() {
    for (Block b : kept)
        delete_block(b);
}

// The smallest kept block that fits without wasting more than half of it, or a new one.
Block JpegDecodeMemory::Impl::take(std::size_t need) {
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

void JpegDecodeMemory::Impl::give_back(Block b) {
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
void JpegDecodeMemory::Impl::drop_unused() {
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

namespace jpeg_memory_detail {

ManagerState& manager_of(j_common_ptr cinfo) {
    return *reinterpret_cast<Manager*>(cinfo->mem)->state;
}

}  // namespace jpeg_memory_detail

namespace {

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

void* alloc_large(j_common_ptr cinfo, int pool_id, size_t size) {
    if (size > MAX_REQUEST)
        out_of_memory(cinfo, 4);
    Pool& p = pool_of(cinfo, pool_id);
    return take_into(cinfo, p.large, round_up(std::max<size_t>(size, 1), ALIGN)).data;
}

template <class Row>
Row* rows_of(j_common_ptr cinfo, int pool_id, std::size_t row_bytes, JDIMENSION count) {
    return static_cast<Row*>(alloc_rows(cinfo, pool_id, row_bytes, count));
}

JSAMPARRAY alloc_sarray(j_common_ptr cinfo, int pool_id, JDIMENSION samples, JDIMENSION count) {
    // Upsampling by 2 may run on to the next multiple of 64 samples.
    return rows_of<JSAMPROW>(cinfo, pool_id, round_up(samples, 2 * 32), count);
}

JBLOCKARRAY alloc_barray(j_common_ptr cinfo, int pool_id, JDIMENSION blocks, JDIMENSION count) {
    return rows_of<JBLOCKROW>(cinfo, pool_id, std::size_t{blocks} * sizeof(JBLOCK), count);
}

void free_pool(j_common_ptr cinfo, int pool_id) {
    ManagerState& m = manager_of(cinfo);
    Pool& p = pool_of(cinfo, pool_id);
    if (pool_id == JPOOL_IMAGE) {
        m.sarrays = nullptr;
        m.barrays = nullptr;
        close_store(m);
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

namespace jpeg_memory_detail {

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

void* alloc_rows(j_common_ptr cinfo, int pool_id, std::size_t row_bytes, JDIMENSION count) {
    if (row_bytes == 0 || count > MAX_REQUEST / row_bytes)
        ERREXIT(cinfo, JERR_WIDTH_OVERFLOW);
    auto* rows = static_cast<std::uint8_t**>(alloc_small(cinfo, pool_id, sizeof(void*) * count));
    auto* space = static_cast<std::uint8_t*>(alloc_large(cinfo, pool_id, row_bytes * count));
    for (JDIMENSION i = 0; i < count; ++i)
        rows[i] = space + row_bytes * i;
    return rows;
}

void close_store(ManagerState& m) noexcept {
    m.store.close();
    m.store_bytes = 0;
    if (m.store_space)
        m.store_space->release(m.store_reserved);
    m.store_space = nullptr;
    m.store_reserved = 0;
}

}  // namespace jpeg_memory_detail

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

void JpegDecodeMemory::use_scratch_space(ScratchSpace* space) {
    if (impl_)
        impl_->limits.space = space;
}

std::size_t JpegDecodeMemory::kept_bytes() const {
    return impl_ ? impl_->kept_bytes : 0;
}

std::uint64_t JpegDecodeMemory::last_store_bytes() const {
    return impl_ ? impl_->last_store_bytes : 0;
}

}  // namespace kev::ops::photos
