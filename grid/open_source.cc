// The entry point of grids read from a source of bytes.
#include <memory>
#include <new>

#include "grid9/source.h"
#include "platform/diagnostics.h"
#include "source/source_grid.h"

namespace grid9 {

ReadGrid* OpenGridSource(ByteSource* source, const SourceOpenOptions* options) {
  // Ownership is taken first, so the source is freed when opening fails too and the caller must
  // never delete it.
  std::unique_ptr<ByteSource> owned(source);
  if (owned == nullptr) {
    detail::Fail(StatusCode::kInvalidArgument, "no source given");
    return nullptr;
  }
  const std::size_t bound = options != nullptr ? options->cacheBytes : kDefaultSourceCacheBytes;
  // Running out of memory becomes a null result with a recorded reason; other exceptions pass
  // through.
  try {
    return OpenSourceGrid(std::move(owned), bound);
  } catch (const std::bad_alloc&) {
    detail::Fail(StatusCode::kNoMemory, "out of memory opening a grid from a source");
    return nullptr;
  }
}

}  // namespace grid9
