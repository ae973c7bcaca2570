// Chunks of a created compressed grid encoded over threads while the
// calling thread writes them out, in chunk order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace grid9 {
namespace detail {

// Encodes chunks [0, count) over up to `threads` threads, the calling
// thread among them, and hands each chunk's words to take(chunk, words,
// wordCount) on the calling thread in chunk order, as soon as the chunk is
// encoded. encode(chunk, out) writes the chunk's words into out, which has
// `room` bytes, and returns how many words it wrote; it is called on any
// of the threads, for different chunks at once. Chunks are encoded at most
// a few per thread ahead of the one taken next, so memory stays bounded.
// False at the first take that returns false, and false with *outOfMemory
// set when there was no memory for the chunks' room.
bool EncodeInOrder(int count, int threads, std::size_t room,
                   const std::function<std::int64_t(int chunk, unsigned char* out)>& encode,
                   const std::function<bool(int chunk, const unsigned char* words, std::int64_t wordCount)>& take,
                   bool* outOfMemory);

}  // namespace detail
}  // namespace grid9
