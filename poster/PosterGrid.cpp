#include "poster/PosterEngine.h"

#include <new>
#include <sys/mman.h>

PosterGrid::PosterGrid(int size)
    : size_(size)
    , bytes_(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * sizeof(std::uint32_t))
{
    // Anonymous pages come zeroed and cost nothing until touched; huge pages spare the page
    // tables a miss on every landing in a big grid.
    void* memory = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    madvise(memory, bytes_, MADV_HUGEPAGE);
    cells_ = static_cast<std::uint32_t*>(memory);
}

PosterGrid::~PosterGrid()
{
    munmap(cells_, bytes_);
}
