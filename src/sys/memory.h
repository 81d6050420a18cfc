#pragma once

namespace kivo_desktop::sys {

// Keeps freed piece buffers (up to 32 MiB each) in the heap for the next call instead of
// mapping fresh pages for every piece: page faults dominated bulk reads and writes.
void keep_piece_buffers();

}  // namespace kivo_desktop::sys
