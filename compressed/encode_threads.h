// Chunks of a created compressed grid encoded over threads, a batch at a
// time; the caller writes each batch out in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace grid9 {
namespace detail {

// Encodes chunks [first, last) over up to `threads` threads (the calling
// thread among them): encode(chunk, out) writes the chunk's words into out,
// which has `room` bytes, and returns how many words it wrote. Chunk i's
// words end up in words[i - first]. False when memory ran out.
bool EncodeBatch(int first, int last, int threads, std::size_t room,
                 const std::function<std::int64_t(int chunk, unsigned char* out)>& encode,
                 std::vector<std::vector<unsigned char>>& words);

}  // namespace detail
}  // namespace grid9
