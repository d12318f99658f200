/*
 * Gives the poster its two kinds of count grid, each held in memory mapped straight from the
 * system instead of a vector. The constructors work out the byte count in size_t and map it, so
 * the cells start at nought without a clearing pass, and the destructors unmap with the same
 * length. A mapping that fails throws bad_alloc.
 */
#include "poster/PosterEngine.h"

#include <new>
#include <sys/mman.h>

namespace {

// Anonymous pages come zeroed and cost nothing until touched; huge pages spare the page tables a
// miss on every landing in a big grid.
void* MapZeroedPages(std::size_t bytes)
{
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    madvise(memory, bytes, MADV_HUGEPAGE);
    return memory;
}

} // namespace

PosterGrid::PosterGrid(int size)
    : size_(size)
    , bytes_(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * sizeof(std::uint32_t))
    , cells_(static_cast<std::uint32_t*>(MapZeroedPages(bytes_)))
{
}

PosterGrid::~PosterGrid()
{
    munmap(cells_, bytes_);
}

PosterColourGrid::PosterColourGrid(int size)
    : size_(size)
    , cells_(static_cast<std::size_t>(size) * static_cast<std::size_t>(size))
    , counts_(static_cast<PosterColourCount*>(MapZeroedPages(cells_ * sizeof(PosterColourCount))))
    , carries_(nullptr)
{
    // The destructor does not run for an object whose constructor throws, so the first mapping has
    // to be given back here when the second fails.
    try {
        carries_ = static_cast<PosterColourCarry*>(MapZeroedPages(cells_ * sizeof(PosterColourCarry)));
    } catch (...) {
        munmap(counts_, cells_ * sizeof(PosterColourCount));
        throw;
    }
}

PosterColourGrid::~PosterColourGrid()
{
    munmap(counts_, cells_ * sizeof(PosterColourCount));
    munmap(carries_, cells_ * sizeof(PosterColourCarry));
}
