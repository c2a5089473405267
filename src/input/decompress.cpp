// Compressed input, decompressed by a thread: ISA-L's inflate for gzip
// (several times faster than zlib's), liblzma for xz, libzstd for zstd and
// libbz2 for bzip2. The text goes to the spool through a ring of slots and
// an eventfd that counts the full ones, which the spool polls as it polls a
// pipe: it takes the text in as it takes in any pipe, as the view needs it,
// into the same temporary file, with the same reports when that file fails,
// and the thread waits while nobody takes. The spool copies straight out of
// a slot, so the text is copied once, into the temporary file.
#include "input/decompress.h"

#include <bzlib.h>
#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Compressed bytes read at a time, and the text a slot of the ring holds.
constexpr size_t COMPRESSED_CHUNK_BYTES = size_t{1} << 20;
constexpr size_t TEXT_CHUNK_BYTES = size_t{256} << 10;
// Slots of the ring: 2 MB of text on its way at most.
constexpr int TEXT_SLOTS = 8;
// Compressed bytes given to libzstd per call.
constexpr size_t ZSTD_SLICE_BYTES = size_t{16} << 10;
// How long a pipe whose first bytes begin a header is waited on for the
// rest of it: a writer sends a header in one piece.
constexpr int HEAD_WAIT_MS = 200;

const unsigned char GZIP_MAGIC[] = {0x1f, 0x8b, 0x08};
const unsigned char XZ_MAGIC[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
const unsigned char ZSTD_MAGIC[] = {0x28, 0xb5, 0x2f, 0xfd};
const unsigned char BZIP2_MAGIC[] = {'B', 'Z', 'h'};
const unsigned char BZIP2_BLOCK[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
const unsigned char BZIP2_END[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};

// Whether the `count` bytes of `head` agree with `want` as far as both go.
bool agrees(const unsigned char* head, size_t count, const unsigned char* want,
            size_t length, size_t at = 0) {
  for (size_t i = 0; i < length && at + i < count; i++)
    if (head[at + i] != want[i]) return false;
  return true;
}

// Per format: whether `head` agrees with its header as far as it goes.
// The bits after each magic that a sound stream has: gzip's reserved flag
// bits clear; xz's stream flags a known check; zstd's reserved bit clear;
// bzip2 a block size digit and the magic of a block or of the end.
bool gzip_prefix(const unsigned char* h, size_t n) {
  return agrees(h, n, GZIP_MAGIC, 3) && (n < 4 || (h[3] & 0xe0) == 0);
}
bool xz_prefix(const unsigned char* h, size_t n) {
  return agrees(h, n, XZ_MAGIC, 6) && (n < 7 || h[6] == 0) &&
         (n < 8 || h[7] == 0x00 || h[7] == 0x01 || h[7] == 0x04 ||
          h[7] == 0x0a);
}
bool zstd_prefix(const unsigned char* h, size_t n) {
  return agrees(h, n, ZSTD_MAGIC, 4) && (n < 5 || (h[4] & 0x08) == 0);
}
bool bzip2_prefix(const unsigned char* h, size_t n) {
  return agrees(h, n, BZIP2_MAGIC, 3) &&
         (n < 4 || (h[3] >= '1' && h[3] <= '9')) &&
         (agrees(h, n, BZIP2_BLOCK, 6, 4) || agrees(h, n, BZIP2_END, 6, 4));
}

struct FormatHead {
  Compression format;
  size_t length;  // bytes of the header checked
  bool (*prefix)(const unsigned char*, size_t);
};
const FormatHead FORMAT_HEADS[] = {
    {Compression::kGzip, 4, gzip_prefix},
    {Compression::kXz, 8, xz_prefix},
    {Compression::kZstd, 5, zstd_prefix},
    {Compression::kBzip2, 10, bzip2_prefix},
};

// The compressed bytes, read in large pieces from a file or a pipe.
class Compressed {
 public:
  Compressed(int fd, bool file, int stop, std::string head,
             std::atomic<int64_t>* taken)
      : fd_(fd), file_(file), stop_(stop), taken_(taken) {
    buffer_.assign(head.begin(), head.end());
    buffer_.resize(std::max(buffer_.size(), COMPRESSED_CHUNK_BYTES));
    end_ = head.size();
    crc_ = crc32_gzip_refl(0, buffer_.data(), end_);
    read_at_ = static_cast<int64_t>(head.size());
  }
  const unsigned char* data() const { return buffer_.data() + begin_; }
  size_t size() const { return end_ - begin_; }
  // Bytes given to the decoder so far: where a fault is met.
  int64_t offset() const { return offset_; }
  const std::string& error() const { return error_; }
  // CRC-32 of the compressed bytes read so far: what the text comes from.
  uint32_t crc() const { return crc_; }
  bool stopped() const { return stopped_; }
  void consume(size_t count) {
    begin_ += count;
    offset_ += static_cast<int64_t>(count);
    taken_->store(offset_, std::memory_order_relaxed);
  }
  // Reads more when every byte has been taken; false at the end.
  bool fill() {
    if (size() > 0) return true;
    begin_ = end_ = 0;
    return read_more();
  }
  // At least `count` bytes unread where the input has them; how many.
  size_t peek(size_t count) {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), data(), size());
      end_ -= begin_;
      begin_ = 0;
    }
    while (size() < count && read_more()) {
    }
    return size();
  }

 private:
  // Appends one read's worth after end_; false at the end or on an error.
  bool read_more() {
    if (!file_ && !wait_for_bytes()) return false;
    ssize_t got;
    do {
      got = file_ ? ::pread(fd_, buffer_.data() + end_, buffer_.size() - end_,
                            static_cast<off_t>(read_at_))
                  : ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) error_ = std::strerror(errno);
    if (got <= 0) return false;
    crc_ = crc32_gzip_refl(crc_, buffer_.data() + end_,
                           static_cast<uint64_t>(got));
    end_ += static_cast<size_t>(got);
    read_at_ += got;
    return true;
  }
  // A pipe is waited on together with the request to stop.
  bool wait_for_bytes() {
    pollfd ready[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    while (poll(ready, 2, -1) < 0)
      if (errno != EINTR) return false;
    stopped_ = ready[1].revents != 0;
    return !stopped_;
  }

  int fd_;
  bool file_;
  int stop_;
  std::atomic<int64_t>* taken_;
  std::vector<unsigned char> buffer_;
  size_t begin_ = 0, end_ = 0;
  int64_t offset_ = 0, read_at_ = 0;
  std::string error_;
  bool stopped_ = false;
  uint32_t crc_ = 0;
};

// The text on its way from the thread to the spool. The thread fills the
// slot after the full ones; the spool empties the first full one. `ready`
// counts the full slots, and one more once the thread has finished, always
// under the lock, so that a poll of it says what the slots hold.
struct TextRing {
  std::vector<unsigned char> slots[TEXT_SLOTS];
  size_t length[TEXT_SLOTS] = {};
  int first = 0;          // the slot the spool takes from
  size_t taken = 0;       // bytes of it taken
  int full = 0;           // slots filled and not yet emptied
  bool finished = false;  // the thread has filled its last slot
  bool closed = false;    // the spool has gone: the thread stops
  std::mutex lock;
  std::condition_variable emptied;
  int ready = -1;  // eventfd, a semaphore
};

void count_up(int ready) {
  uint64_t one = 1;
  while (::write(ready, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void count_down(int ready) {
  uint64_t one;
  while (::read(ready, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// The thread's side of the ring: decoders write into buffer() and hand
// over what they wrote with put(); false once the spool has gone.
class Text {
 public:
  Text(TextRing* ring, std::atomic<int64_t>* written)
      : ring_(ring), written_(written) {}
  unsigned char* buffer() { return ring_->slots[slot_].data(); }
  size_t capacity() const { return TEXT_CHUNK_BYTES; }
  bool put(size_t count) {
    std::unique_lock<std::mutex> hold(ring_->lock);
    if (ring_->closed) return false;
    if (count == 0) return true;
    ring_->length[slot_] = count;
    ring_->full++;
    count_up(ring_->ready);
    written_->fetch_add(static_cast<int64_t>(count));
    slot_ = (slot_ + 1) % TEXT_SLOTS;
    ring_->emptied.wait(
        hold, [this] { return ring_->closed || ring_->full < TEXT_SLOTS; });
    return !ring_->closed;
  }
  void finish() {
    std::lock_guard<std::mutex> hold(ring_->lock);
    ring_->finished = true;
    count_up(ring_->ready);
  }

 private:
  TextRing* ring_;
  std::atomic<int64_t>* written_;
  int slot_ = 0;  // always the slot after the full ones
};

std::string at_byte(const std::string& what, int64_t offset) {
  return what + " at compressed byte " + std::to_string(offset);
}

// After a member or stream ended: true when another begins. The end of
// the input ends it quietly, and so do zeros that pad it, as the tools
// take them; other bytes after it are reported.
bool next_member(Compressed& in, const unsigned char* magic, size_t length,
                 const char* name, std::string* problem) {
  size_t have = in.peek(length);
  if (have == 0) return false;
  if (have >= length && std::memcmp(in.data(), magic, length) == 0) return true;
  int64_t at = in.offset();
  for (;;) {
    const unsigned char* p = in.data();
    if (std::any_of(p, p + in.size(), [](unsigned char c) { return c; })) {
      *problem =
          at_byte(std::string("bytes that are not ") + name + " data", at);
      return false;
    }
    in.consume(in.size());
    if (!in.fill()) return false;
  }
}

void decode_gzip(Compressed& in, Text& out, std::string* problem) {
  auto state = std::make_unique<inflate_state>();
  for (;;) {
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_GZIP;
    bool full = false;
    while (state->block_state != ISAL_BLOCK_FINISH) {
      if (!full && !in.fill()) {
        *problem = at_byte("gzip data ends early", in.offset());
        return;
      }
      state->next_in = const_cast<unsigned char*>(in.data());
      state->avail_in = static_cast<uint32_t>(in.size());
      state->next_out = out.buffer();
      state->avail_out = static_cast<uint32_t>(out.capacity());
      int result = isal_inflate(state.get());
      in.consume(in.size() - state->avail_in);
      size_t made = out.capacity() - state->avail_out;
      if (!out.put(made)) return;
      if (result < 0) {
        *problem =
            at_byte(result == ISAL_INCORRECT_CHECKSUM ? "gzip checksum wrong"
                                                      : "gzip data corrupt",
                    in.offset());
        return;
      }
      full = state->avail_out == 0;
    }
    if (!next_member(in, GZIP_MAGIC, 2, "gzip", problem)) return;
  }
}

void decode_xz(Compressed& in, Text& out, std::string* problem) {
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_mt threads{};
  threads.flags = LZMA_CONCATENATED;
  threads.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  threads.memlimit_threading = lzma_physmem() / 4;
  threads.memlimit_stop = UINT64_MAX;
  if (lzma_stream_decoder_mt(&stream, &threads) != LZMA_OK &&
      lzma_stream_decoder(&stream, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
    *problem = "not enough memory to decompress xz data";
    return;
  }
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> owner(&stream, lzma_end);
  lzma_action action = LZMA_RUN;
  bool full = false;
  for (;;) {
    if (!full && action == LZMA_RUN && !in.fill()) action = LZMA_FINISH;
    stream.next_in = in.data();
    stream.avail_in = in.size();
    stream.next_out = out.buffer();
    stream.avail_out = out.capacity();
    lzma_ret result = lzma_code(&stream, action);
    in.consume(in.size() - stream.avail_in);
    if (!out.put(out.capacity() - stream.avail_out)) return;
    if (result == LZMA_STREAM_END) return;
    if (result == LZMA_BUF_ERROR && action == LZMA_FINISH) {
      *problem = at_byte("xz data ends early", in.offset());
      return;
    }
    if (result != LZMA_OK) {
      *problem =
          at_byte(result == LZMA_MEM_ERROR || result == LZMA_MEMLIMIT_ERROR
                      ? "not enough memory for the xz data"
                      : "xz data corrupt",
                  in.offset());
      return;
    }
    full = stream.avail_out == 0;
  }
}

void decode_zstd(Compressed& in, Text& out, std::string* problem) {
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(),
                                                             ZSTD_freeDCtx);
  if (!context) {
    *problem = "not enough memory to decompress zstd data";
    return;
  }
  size_t hint = 1;  // 0 once a frame is whole
  bool full = false;
  for (;;) {
    if (!full && !in.fill()) break;
    // In slices: the text of a call that meets an error is lost with it.
    ZSTD_inBuffer input{in.data(), std::min(in.size(), ZSTD_SLICE_BYTES), 0};
    ZSTD_outBuffer output{out.buffer(), out.capacity(), 0};
    hint = ZSTD_decompressStream(context.get(), &output, &input);
    in.consume(input.pos);
    if (!out.put(output.pos)) return;
    if (ZSTD_isError(hint)) {
      *problem = at_byte(
          std::string("zstd data corrupt (") + ZSTD_getErrorName(hint) + ")",
          in.offset());
      return;
    }
    full = output.pos == output.size;
  }
  if (hint != 0) *problem = at_byte("zstd data ends early", in.offset());
}

void decode_bzip2(Compressed& in, Text& out, std::string* problem) {
  for (;;) {
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
      *problem = "not enough memory to decompress bzip2 data";
      return;
    }
    std::unique_ptr<bz_stream, int (*)(bz_stream*)> owner(&stream,
                                                          BZ2_bzDecompressEnd);
    bool full = false;
    for (int result = BZ_OK; result != BZ_STREAM_END;) {
      if (!full && !in.fill()) {
        *problem = at_byte("bzip2 data ends early", in.offset());
        return;
      }
      stream.next_in =
          reinterpret_cast<char*>(const_cast<unsigned char*>(in.data()));
      stream.avail_in = static_cast<unsigned>(in.size());
      stream.next_out = reinterpret_cast<char*>(out.buffer());
      stream.avail_out = static_cast<unsigned>(out.capacity());
      result = BZ2_bzDecompress(&stream);
      in.consume(in.size() - stream.avail_in);
      if (!out.put(out.capacity() - stream.avail_out)) return;
      if (result != BZ_OK && result != BZ_STREAM_END) {
        *problem = at_byte(result == BZ_MEM_ERROR
                               ? "not enough memory for the bzip2 data"
                               : "bzip2 data corrupt",
                           in.offset());
        return;
      }
      full = stream.avail_out == 0;
    }
    if (!next_member(in, BZIP2_MAGIC, 3, "bzip2", problem)) return;
  }
}

// The running decompression: its thread, the ring its text goes through,
// and how far it has come.
struct Job {
  Compression format = Compression::kNone;
  int source = -1;
  bool from_file = false;
  TextRing ring;
  int stop_read = -1, stop_write = -1;  // a close asks a wait on a pipe to stop
  int64_t compressed_size = -1;
  std::atomic<int64_t> compressed_read{0};
  std::atomic<int64_t> text_written{0};
  uint32_t compressed_crc = 0;  // set before finished
  std::atomic<bool> finished{false};
  bool problem_taken = false;
  std::mutex problem_lock;
  std::string problem;
  std::thread thread;
};
Job* job = nullptr;

void close_if_open(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

void run(Job* running, std::string head) {
  Compressed in(running->source, running->from_file, running->stop_read,
                std::move(head), &running->compressed_read);
  Text out(&running->ring, &running->text_written);
  std::string problem;
  switch (running->format) {
    case Compression::kGzip:
      decode_gzip(in, out, &problem);
      break;
    case Compression::kXz:
      decode_xz(in, out, &problem);
      break;
    case Compression::kZstd:
      decode_zstd(in, out, &problem);
      break;
    case Compression::kBzip2:
      decode_bzip2(in, out, &problem);
      break;
    case Compression::kNone:
      break;
  }
  if (!in.error().empty())
    problem = at_byte("cannot read the compressed input (" + in.error() + ")",
                      in.offset());
  if (in.stopped()) problem.clear();
  {
    std::lock_guard<std::mutex> hold(running->problem_lock);
    running->problem = problem;
  }
  running->compressed_crc = in.crc();
  // Finished before the spool can meet the end of the text.
  running->finished = true;
  out.finish();
}

// Starts the thread that decompresses `source`; the eventfd of its text,
// or -1 when no descriptor, memory or thread can be had.
int start(Compression format, int source, bool from_file, std::string head) {
  decompress_end();
  auto running = std::make_unique<Job>();
  running->format = format;
  running->source = source;
  running->from_file = from_file;
  TextRing& ring = running->ring;
  int stop[2];
  ring.ready = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  if (ring.ready < 0) return -1;
  if (pipe2(stop, O_CLOEXEC) != 0) {
    close_if_open(&ring.ready);
    return -1;
  }
  running->stop_read = stop[0];
  running->stop_write = stop[1];
  struct stat info;
  if (from_file && fstat(source, &info) == 0)
    running->compressed_size = info.st_size;
  try {
    for (std::vector<unsigned char>& slot : ring.slots)
      slot.resize(TEXT_CHUNK_BYTES);
    running->thread = std::thread(run, running.get(), std::move(head));
  } catch (const std::exception&) {  // no memory, no thread
    for (int* fd : {&ring.ready, &running->stop_read, &running->stop_write})
      close_if_open(fd);
    return -1;
  }
  job = running.release();
  return job->ring.ready;
}

}  // namespace

Compression compression_of(const unsigned char* head, size_t count) {
  for (const FormatHead& format : FORMAT_HEADS)
    if (count >= format.length && format.prefix(head, count))
      return format.format;
  return Compression::kNone;
}

const char* compression_name(Compression format) {
  switch (format) {
    case Compression::kGzip:
      return "gzip";
    case Compression::kXz:
      return "xz";
    case Compression::kZstd:
      return "zstd";
    case Compression::kBzip2:
      return "bzip2";
    case Compression::kNone:
      break;
  }
  return "";
}

bool could_be_compressed(const unsigned char* head, size_t count) {
  for (const FormatHead& format : FORMAT_HEADS)
    if (format.prefix(head, std::min(count, format.length))) return true;
  return false;
}

int decompress_file(int fd) {
  unsigned char head[COMPRESSION_HEAD_BYTES];
  ssize_t got;
  do {
    got = ::pread(fd, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return -1;
  Compression format = compression_of(head, static_cast<size_t>(got));
  if (format == Compression::kNone) return -1;
  return start(format, fd, true, "");
}

int decompress_pipe_head(int pipe, unsigned char* buffer, ssize_t* got,
                         size_t capacity) {
  size_t have = static_cast<size_t>(*got);
  for (int waited = 0;
       have < COMPRESSION_HEAD_BYTES && have < capacity &&
       waited < HEAD_WAIT_MS && could_be_compressed(buffer, have);
       waited += 10) {
    pollfd ready{pipe, POLLIN, 0};
    if (poll(&ready, 1, 10) <= 0) continue;
    ssize_t more;
    do {
      more = ::read(pipe, buffer + have, capacity - have);
    } while (more < 0 && errno == EINTR);
    if (more <= 0) break;
    have += static_cast<size_t>(more);
  }
  *got = static_cast<ssize_t>(have);
  Compression format = compression_of(buffer, have);
  if (format == Compression::kNone) return -1;
  return start(format, pipe, false,
               std::string(reinterpret_cast<char*>(buffer), have));
}

void decompress_end() {
  if (!job) return;
  // Both ways the thread may wait are ended: its read of a pipe, by the
  // stop pipe, and its wait for an empty slot, by the ring's close.
  close_if_open(&job->stop_write);
  {
    std::lock_guard<std::mutex> hold(job->ring.lock);
    job->ring.closed = true;
  }
  job->ring.emptied.notify_all();
  job->thread.join();
  close_if_open(&job->stop_read);
  close_if_open(&job->ring.ready);
  delete job;
  job = nullptr;
}

bool decompress_feeds(int text) {
  return decompress_is_text(text) && job->from_file;
}

bool decompress_is_text(int fd) {
  return job && fd >= 0 && fd == job->ring.ready;
}

ssize_t decompress_text_peek(size_t most, const unsigned char** bytes) {
  if (!job) return -1;
  TextRing& ring = job->ring;
  std::lock_guard<std::mutex> hold(ring.lock);
  if (ring.full == 0) return ring.finished ? -1 : 0;
  *bytes = ring.slots[ring.first].data() + ring.taken;
  return static_cast<ssize_t>(
      std::min(most, ring.length[ring.first] - ring.taken));
}

void decompress_text_taken(size_t count) {
  TextRing& ring = job->ring;
  {
    std::lock_guard<std::mutex> hold(ring.lock);
    ring.taken += count;
    if (ring.taken < ring.length[ring.first]) return;
    ring.first = (ring.first + 1) % TEXT_SLOTS;
    ring.taken = 0;
    ring.full--;
    count_down(ring.ready);
  }
  ring.emptied.notify_one();
}

Decompression decompress_status() {
  Decompression status;
  if (!job) return status;
  // Finished first: once it is, the counts are final.
  status.finished = job->finished.load();
  status.format = job->format;
  status.from_file = job->from_file;
  status.source = job->source;
  status.text = job->ring.ready;
  status.text_written = job->text_written.load();
  status.compressed_read = job->compressed_read.load();
  status.compressed_size = job->compressed_size;
  if (status.finished) {
    status.compressed_crc = job->compressed_crc;
    std::lock_guard<std::mutex> hold(job->problem_lock);
    status.problem = job->problem;
  }
  return status;
}

int decompress_percent() {
  Decompression status = decompress_status();
  if (status.format == Compression::kNone || status.compressed_size <= 0)
    return -1;
  return static_cast<int>(std::min<int64_t>(
      100, status.compressed_read * 100 / status.compressed_size));
}

std::string decompress_take_problem() {
  if (!job || !job->finished || job->problem_taken) return "";
  job->problem_taken = true;
  std::lock_guard<std::mutex> hold(job->problem_lock);
  return job->problem;
}

bool decompress_text_whole(int64_t arrived) {
  Decompression status = decompress_status();
  return status.from_file && status.finished && status.problem.empty() &&
         arrived == status.text_written;
}
