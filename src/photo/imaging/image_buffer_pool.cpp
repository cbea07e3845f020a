#include "photo/imaging/image_buffer_pool.h"

#include <sys/mman.h>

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

std::mutex g_mutex;
Block g_idle;

void give_back(void *info)
{
    auto *block = static_cast<Block *>(info);
    Block old;
    if (block->size <= max_kept) {
        // Reused without faults while the kernel leaves it alone.
        madvise(block->data, block->size, MADV_FREE);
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

Block take(std::size_t size)
{
    Block idle;
    {
        const std::lock_guard lock(g_mutex);
        std::swap(idle, g_idle);
    }
    if (idle.data && idle.size == size)
        return idle;
    // A block of another size would only add to the peak.
    if (idle.data)
        munmap(idle.data, idle.size);
    void *data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        return {};
    return {data, size};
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
