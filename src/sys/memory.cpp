#include "sys/memory.h"

#include <malloc.h>

namespace kivo_desktop::sys {

void keep_piece_buffers() {
  // Blocks below 64 MiB come from the heap; at most 128 MiB of free heap is kept.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

}  // namespace kivo_desktop::sys
