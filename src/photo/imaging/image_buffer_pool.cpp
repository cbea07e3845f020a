#include "photo/imaging/image_buffer_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <utility>

namespace tessavo {

namespace {

struct Block
{
    void *data = nullptr;
    std::size_t size = 0;
};

// Blocks above this stay out of the pool: keeping a huge photo's pages
// around would cost more than faulting them in again.
constexpr std::size_t max_kept = std::size_t(256) << 20;
constexpr std::size_t huge_page = std::size_t(2) << 20;

std::mutex g_mutex;
Block g_idle;

void give_back(void *info)
{
    auto *block = static_cast<Block *>(info);
    Block old;
    if (block->size <= max_kept) {
        // Kept as it is. Marked freeable (MADV_FREE), every page would be
        // made clean, and the first write to each on the next reuse cost a
        // trap: more than the whole decode on a virtual machine.
        const std::lock_guard lock(g_mutex);
        old = g_idle;
        g_idle = *block;
    } else {
        old = *block;
    }
    delete block;
    if (old.data)
        munmap(old.data, old.size);
}

// Photos take whole huge pages; a small image is not worth one.
std::size_t block_size(std::size_t size)
{
    return size < huge_page ? size : (size + huge_page - 1) & ~(huge_page - 1);
}

// A new block; a large one on a huge-page boundary, so that all of it can be
// backed by huge pages: the unaligned head and tail of a larger mapping go back.
Block map_block(std::size_t size)
{
    const std::size_t rounded = block_size(size);
    if (rounded < huge_page) {
        void *data
            = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return data == MAP_FAILED ? Block {} : Block {data, rounded};
    }
    void *mapped = mmap(
        nullptr, rounded + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return {};
    // Huge pages from the first boundary on; the pieces before and after go.
    auto *base = static_cast<char *>(mapped);
    const std::size_t head
        = (huge_page - reinterpret_cast<std::uintptr_t>(base) % huge_page) % huge_page;
    char *data = base + head;
    if (head > 0)
        munmap(base, head);
    munmap(data + rounded, huge_page - head);
    // A hint only: without huge pages the block works as well, more slowly.
    madvise(data, rounded, MADV_HUGEPAGE);
    return {data, rounded};
}

Block take(std::size_t size)
{
    Block idle;
    {
        const std::lock_guard lock(g_mutex);
        std::swap(idle, g_idle);
    }
    if (idle.data && idle.size == block_size(size))
        return idle;
    // A block of another size would only add to the peak.
    if (idle.data)
        munmap(idle.data, idle.size);
    return map_block(size);
}

} // namespace

QImage pooled_image(QSize size, QImage::Format format)
{
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    if (size.isEmpty() || depth % 8 != 0)
        return {};
    // QImage wants 32-bit aligned lines.
    const qsizetype bytes_per_line = (qsizetype(size.width()) * (depth / 8) + 3) & ~qsizetype(3);
    const std::size_t bytes = std::size_t(bytes_per_line) * std::size_t(size.height());
    const Block block = take(bytes);
    if (!block.data)
        return {};
    auto *info = new Block(block);
    QImage image(static_cast<uchar *>(block.data), size.width(), size.height(), bytes_per_line,
        format, give_back, info);
    if (image.isNull())
        give_back(info);
    return image;
}

} // namespace tessavo
