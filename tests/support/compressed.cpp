// Test support: compressed bytes made with the libraries themselves.
#include "support/compressed.h"

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>

#include <cstdlib>

// One gzip member.
std::string gzip_bytes(const std::string& text) {
  // Sized for text that does not shrink: 1000 bytes of text get 2524 bytes of room, and an empty
  // text still gets 1024 for the header and trailer.
  std::string out(text.size() + text.size() / 2 + 1024, '\0');
  isal_zstream stream;
  // Sets the defaults, so it must come before the fields below or it would undo them.
  isal_deflate_stateless_init(&stream);
  stream.gzip_flag = IGZIP_GZIP;
  stream.end_of_stream = 1;
  stream.flush = NO_FLUSH;
  stream.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uint32_t>(text.size());
  stream.next_out = reinterpret_cast<uint8_t*>(out.data());
  stream.avail_out = static_cast<uint32_t>(out.size());
  if (isal_deflate_stateless(&stream) != COMP_OK) std::abort();
  // Cuts the unused tail, whose zero bytes would otherwise follow the gzip member.
  out.resize(stream.total_out);
  return out;
}

std::string xz_bytes(const std::string& text) {
  std::string out(text.size() + text.size() / 2 + 1024, '\0');
  size_t used = 0;
  // Preset 1; `used` is the write position, so it must start at 0, and it ends as the compressed
  // size.
  if (lzma_easy_buffer_encode(
          1, LZMA_CHECK_CRC64, nullptr,
          reinterpret_cast<const uint8_t*>(text.data()), text.size(),
          reinterpret_cast<uint8_t*>(out.data()), &used, out.size()) != LZMA_OK)
    std::abort();
  out.resize(used);
  return out;
}

// With the checksum the command-line tool writes by default.
std::string zstd_bytes(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // The one-call ZSTD_compress2 below picks this up from the context.
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  size_t used =
      ZSTD_compress2(context, out.data(), out.size(), text.data(), text.size());
  // `used` holds either a size or an error code, so the context can go before the check.
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(used)) std::abort();
  out.resize(used);
  return out;
}

// Blocks of 100 kB, so that a few hundred kB make several.
std::string bzip2_bytes(const std::string& text) {
  std::string out(text.size() + text.size() / 2 + 1024, '\0');
  // Passed in as the capacity, handed back as the bytes written.
  unsigned used = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(
          out.data(), &used, const_cast<char*>(text.data()),
          static_cast<unsigned>(text.size()), 1, 0, 0) != BZ_OK)
    std::abort();
  out.resize(used);
  return out;
}

// The header's extern declaration gives this const array external linkage; a fifth format needs
// the 4 changed in both places.
const Format FORMATS[4] = {{"gzip", gzip_bytes},
                           {"xz", xz_bytes},
                           {"zstd", zstd_bytes},
                           {"bzip2", bzip2_bytes}};
