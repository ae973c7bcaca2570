/*
 * Gathers appended bytes in one buffer and, once it holds kWriteBytes, has them written at the
 * next file offset, by a second thread when there is one and by the caller otherwise. With the
 * thread, two buffers trade places: one batch is written while the next fills, and a caller that
 * gets ahead waits. A failure on the thread surfaces at a later hand-over or in Finish. Start must
 * come before the first Append, and Finish last, since it writes the remainder and ends the
 * thread.
 */
#include "compressed/output_writer.h"

#include <algorithm>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "platform/diagnostics.h"

namespace grid9 {
namespace detail {

OutputWriter::OutputWriter(FileHandle f, std::uint64_t start, EarlyFlush* early, const char* p)
    : file(f), path(p), next(start) {
  stretch.flush = early;
}

// A batch already handed over is still written, because Run ends only when it finds no batch
// waiting. Bytes left in `filling` are dropped.
OutputWriter::~OutputWriter() {
  if (!writer.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(lock);
    stop = true;
  }
  changed.notify_all();
  writer.join();
}

bool OutputWriter::Start(std::size_t room, bool threaded) {
  try {
    filling.reserve(kWriteBytes + room);
    if (threaded) writing.reserve(kWriteBytes + room);
  } catch (const std::bad_alloc&) {
    return Fail(StatusCode::kNoMemory, "out of memory to encode %s", path);
  }
  if (!threaded) return true;
  try {
    writer = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // Written on the calling thread instead.
  }
  return true;
}

bool OutputWriter::Append(const unsigned char* bytes, std::size_t length) {
  if (broken) return Failed();
  filling.insert(filling.end(), bytes, bytes + length);  // within the reserved room
  return filling.size() < kWriteBytes || HandOver();
}

bool OutputWriter::Write(const std::vector<unsigned char>& bytes, std::uint64_t at, Status* why) {
  const Status done = WriteFileRange(file, at, bytes.data(), bytes.size());
  if (!done.ok()) {
    *why = done;
    return false;
  }
  NoteWritten(file, &stretch, at, bytes.size());
  return true;
}

bool OutputWriter::HandOver() {
  if (broken) return Failed();
  if (filling.empty()) return true;
  const std::uint64_t at = next;
  next += filling.size();
  if (!writer.joinable()) {
    Status why;
    if (!Write(filling, at, &why)) {
      failure = why;
      return Failed();
    }
    filling.clear();
    return true;
  }
  std::unique_lock<std::mutex> held(lock);
  // Until the last batch is done, `writing` belongs to the thread and the outcome of its write is
  // unknown.
  changed.wait(held, [this] { return !busy; });
  if (!failure.ok()) return Failed();
  std::swap(filling, writing);
  writingAt = at;
  busy = true;
  held.unlock();
  changed.notify_all();
  filling.clear();
  return true;
}

void OutputWriter::Run() {
  std::unique_lock<std::mutex> held(lock);
  for (;;) {
    changed.wait(held, [this] { return busy || stop; });
    if (!busy) return;
    held.unlock();
    // Only this thread touches `writing` and the stretch while busy.
    Status why;
    const bool ok = Write(writing, writingAt, &why);
    held.lock();
    if (!ok) failure = why;
    writing.clear();
    busy = false;
    changed.notify_all();
  }
}

void OutputWriter::Rewind(std::uint64_t at) {
  if (writer.joinable()) {
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [this] { return !busy; });
  }
  if (at >= next) {
    // With next = 1000 and 300 bytes in `filling`, at = 1100 keeps the first 100. The minimum
    // stops an `at` past the end from padding the buffer with zeros.
    filling.resize(std::min<std::uint64_t>(filling.size(), at - next));
  } else {
    filling.clear();
    next = at;
  }
}

bool OutputWriter::Finish() {
  if (!HandOver()) return false;
  if (writer.joinable()) {
    {
      std::unique_lock<std::mutex> held(lock);
      changed.wait(held, [this] { return !busy; });
      stop = true;
    }
    changed.notify_all();
    writer.join();
    // The join has ended the thread, so `failure` is read without the lock.
    if (!failure.ok()) return Failed();
  }
  FinishWritten(file, &stretch);
  return true;
}

bool OutputWriter::Failed() {
  broken = true;
  return Fail(failure, (std::string("cannot write the output file of ") + path).c_str());
}

}  // namespace detail
}  // namespace grid9
