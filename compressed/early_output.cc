// A created compressed grid's output as it is written: chunk after chunk,
// taken by the close or, before it, by the early encoder as the host says
// rows are written (grid9::RowsWritten).
#include <algorithm>
#include <memory>
#include <new>

#include "compressed/compressed_impl.h"
#include "grid9/header.h"
#include "grid9/rows.h"
#include "grid9/threads.h"
#include "platform/diagnostics.h"

namespace grid9 {

namespace {

// Threads that encode chunks while the host writes the rest: a third of the
// encoding threads, at most three (the host's own threads write the cells).
int EarlyThreads() { return std::clamp(EncodingThreads() / 3, 1, 3); }

}  // namespace

bool CompressedMemFileGrid::Impl::StartOutput(std::size_t room, bool threaded) {
  try {
    outputFlush.reset(new EarlyFlush);
    outputWriter.reset(new detail::OutputWriter(outputFile, dataAt, outputFlush.get(), path));
  } catch (const std::bad_alloc&) {
    return detail::Fail(StatusCode::kNoMemory, "out of memory to encode %s", path);
  }
  return outputWriter->Start(room, threaded);
}

bool CompressedMemFileGrid::Impl::TakeChunk(std::uint16_t chunk, const unsigned char* words, std::int64_t length) {
  GridIndex index(outputHead.data() + indexAt);
  const std::uint64_t chunkEnd = dataAt + 4 * (outputWords + static_cast<std::uint64_t>(length));
  if (chunkEnd > static_cast<std::uint64_t>(kMaxGridFileBytes)) {
    return detail::Fail(
        StatusCode::kTooLarge,
        "the encoded cells of %s pass %lld bytes, what a grid file holds, at chunk %u of %u (%llu bytes so far)", path,
        static_cast<long long>(kMaxGridFileBytes), static_cast<unsigned>(chunk),
        static_cast<unsigned>(index.NumChunks()), static_cast<unsigned long long>(chunkEnd));
  }
  index.SetEntry(chunk, static_cast<std::int32_t>(outputWords), static_cast<std::int32_t>(length));
  outputWords += static_cast<std::uint64_t>(length);
  return outputWriter->Append(words, 4 * static_cast<std::size_t>(length));
}

void CompressedMemFileGrid::Impl::StopOutput() {
  // The encoder writes through the writer, which asks the flush for syncs.
  std::unique_ptr<detail::EarlyEncoder> encoder;
  {
    std::lock_guard<std::mutex> hold(bandsLock);
    encoder = std::move(earlyEncoder);
  }
  encoder.reset();
  outputWriter.reset();
  outputFlush.reset();
}

void CompressedMemFileGrid::Impl::RowsWritten(CompressedMemFileGrid& g, std::int32_t first, std::int32_t last) {
  Impl* m = g.impl.get();
  if (m == nullptr || g.hasInput || g.mode != ReadWrite || !g.isOpen || g.cacheData == nullptr ||
      m->outputHead.empty() || EncodingThreads() <= 1) {
    return;
  }
  detail::EarlyEncoder* encoder = nullptr;
  {
    std::lock_guard<std::mutex> hold(m->bandsLock);
    if (!m->earlyTried) {
      m->earlyTried = true;
      const GridIndex index(m->outputHead.data() + m->indexAt);
      const std::size_t room = 8 * static_cast<std::size_t>(index.RowsPerChunk()) * static_cast<std::size_t>(g.header.size.x);
      std::unique_ptr<detail::EarlyEncoder> made;
      try {
        made.reset(new detail::EarlyEncoder(
            index.NumChunks(), index.RowsPerChunk(), g.header.size.y, room, EarlyThreads(),
            [&g](int c, unsigned char* out) { return g.CompressChunk(static_cast<std::int16_t>(c), out, nullptr); },
            [m](int c, const unsigned char* words, std::int64_t count) {
              return m->TakeChunk(static_cast<std::uint16_t>(c), words, count);
            }));
      } catch (const std::bad_alloc&) {
      }
      // Without its output, or its threads, nothing is encoded early, and
      // the close starts the output afresh.
      if (made != nullptr && m->StartOutput(room, true) && made->Start()) {
        m->earlyEncoder = std::move(made);
      } else {
        m->outputWriter.reset();
        m->outputFlush.reset();
      }
    }
    encoder = m->earlyEncoder.get();
  }
  if (encoder != nullptr) encoder->RowsWritten(first, last);
}

void RowsWritten(WriteGrid& grid, std::int32_t first, std::int32_t last) {
  if (auto* compressed = dynamic_cast<CompressedMemFileGrid*>(&grid)) {
    CompressedMemFileGrid::Impl::RowsWritten(*compressed, first, last);
  }
}

}  // namespace grid9
