// Compressed input: each format read whole through the spool, members and
// frames one after the other, damage reported where it is met with the
// text before it kept, pipes, and bytes that only look like a header.
#include "input/decompress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "input/input.h"
#include "state/state.h"
#include "support/compressed.h"
#include "support/fixture.h"

using namespace std::string_literals;

namespace {

// A log of `lines` lines that do not repeat too plainly.
std::string log_text(int lines) {
  std::string text;
  unsigned seed = 12345;
  for (int i = 1; i <= lines; i++) {
    seed = seed * 1103515245 + 12345;
    text += "2026-12-25 01:" + std::to_string(i % 60) + " host app[" +
            std::to_string(seed % 9973) + "]: request " + std::to_string(i) +
            " took " + std::to_string(seed % 977) + " ms\n";
  }
  return text;
}

// What is viewed through input_attach(fd), read to its end, and the
// problem the decompression met.
struct Viewed {
  bool spooled = false;
  std::string text;
  std::string problem;
};

Viewed view_whole(int fd) {
  Viewed viewed;
  int view = input_attach(fd);
  EXPECT_GE(view, 0);
  viewed.spooled = input_is_spooled(view);
  char buffer[65536];
  for (int64_t at = 0;;) {
    input_seek(view, at);
    ssize_t got = input_read(view, buffer, sizeof buffer);
    if (got > 0) {
      viewed.text.append(buffer, static_cast<size_t>(got));
      at += got;
      continue;
    }
    int pipe = input_pending(view);
    if (pipe < 0) break;
    pollfd ready{pipe, POLLIN, 0};
    poll(&ready, 1, 1000);
  }
  viewed.problem = decompress_status().problem;
  input_detach(view);
  return viewed;
}

Viewed view_file_bytes(const TempDir& dir, const std::string& bytes) {
  std::string path = dir.write("input", bytes);
  int fd = ::open(path.c_str(), O_RDONLY);
  Viewed viewed = view_whole(fd);
  close(fd);
  return viewed;
}

// `bytes` given on a pipe, in two writes with a pause after `first`
// bytes, as a slow writer gives them.
Viewed view_pipe_bytes(const std::string& bytes, size_t first) {
  int ends[2];
  EXPECT_EQ(0, pipe(ends));
  std::thread writer([&] {
    first = std::min(first, bytes.size());
    EXPECT_EQ(static_cast<ssize_t>(first), write(ends[1], bytes.data(), first));
    usleep(20000);
    size_t rest = bytes.size() - first;
    EXPECT_EQ(static_cast<ssize_t>(rest),
              write(ends[1], bytes.data() + first, rest));
    close(ends[1]);
  });
  Viewed viewed = view_whole(ends[0]);
  writer.join();
  close(ends[0]);
  return viewed;
}

// How many leading bytes two strings share.
size_t common_prefix(const std::string& a, const std::string& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) n++;
  return n;
}

class DecompressTest : public ::testing::Test {
 protected:
  void SetUp() override { decompress_mode = 1; }
  void TearDown() override { decompress_mode = 1; }
  TempDir dir_;
};

// Whole, as members one after the other, and empty: exactly the text.
TEST_F(DecompressTest, EachFormatReadsWhole) {
  const std::string text = log_text(6000), more = log_text(50);
  for (const Format& format : FORMATS) {
    const struct {
      const char* what;
      std::string bytes, text;
    } cases[] = {
        {"whole", format.compress(text), text},
        {"members", format.compress(text) + format.compress(more), text + more},
        {"empty", format.compress(""), ""},
        {"empty member between",
         format.compress(more) + format.compress("") + format.compress(more),
         more + more},
    };
    for (const auto& c : cases) {
      Viewed viewed = view_file_bytes(dir_, c.bytes);
      EXPECT_TRUE(viewed.spooled) << format.name << " " << c.what;
      EXPECT_TRUE(viewed.text == c.text)
          << format.name << " " << c.what << ": " << viewed.text.size()
          << " bytes of " << c.text.size();
      EXPECT_EQ("", viewed.problem) << format.name << " " << c.what;
    }
  }
}

// A stream cut short or with a byte changed in its middle: a message that
// says where, and the text before the damage kept.
TEST_F(DecompressTest, DamageIsReportedWithTheTextBeforeIt) {
  const std::string text = log_text(6000);
  for (const Format& format : FORMATS) {
    std::string whole = format.compress(text);
    std::string cut = whole.substr(0, whole.size() * 3 / 4);
    std::string changed = whole;
    changed[whole.size() / 2] ^= 0x55;
    const struct {
      const char* what;
      std::string bytes;
      const char* says;
    } cases[] = {{"truncated", cut, "ends early at compressed byte "},
                 {"corrupt byte", changed, " at compressed byte "}};
    for (const auto& c : cases) {
      Viewed viewed = view_file_bytes(dir_, c.bytes);
      std::string row =
          std::string(format.name) + " " + c.what + ": " + viewed.problem;
      EXPECT_NE(std::string::npos, viewed.problem.find(format.name)) << row;
      EXPECT_NE(std::string::npos, viewed.problem.find(c.says)) << row;
      // The text of the first third of the compressed bytes at least (a
      // bzip2 block is 100 kB of text).
      EXPECT_GE(common_prefix(viewed.text, text), text.size() / 4) << row;
      EXPECT_LT(viewed.text.size(), text.size() + 1) << row;
    }
  }
}

// Bytes after the last member that are not another member are reported;
// zeros that pad a file are not.
TEST_F(DecompressTest, BytesAfterTheLastMember) {
  const std::string text = log_text(100);
  for (const Format& format : {FORMATS[0], FORMATS[3]}) {
    Viewed padded = view_file_bytes(dir_, format.compress(text) + "\0\0\0\0"s);
    EXPECT_EQ(text, padded.text) << format.name;
    EXPECT_EQ("", padded.problem) << format.name;
    Viewed trailing = view_file_bytes(dir_, format.compress(text) + "junk\n");
    EXPECT_EQ(text, trailing.text) << format.name;
    EXPECT_NE(std::string::npos, trailing.problem.find("not ")) << format.name;
  }
}

// A compressed stream on a pipe, its header in one piece or split.
TEST_F(DecompressTest, CompressedPipe) {
  const std::string text = log_text(300);
  for (const Format& format : FORMATS) {
    for (size_t first : {size_t{1}, size_t{3}, size_t{4096}}) {
      Viewed viewed = view_pipe_bytes(format.compress(text), first);
      EXPECT_TRUE(viewed.text == text)
          << format.name << " first write " << first << ": "
          << viewed.text.size() << " bytes";
      EXPECT_EQ("", viewed.problem) << format.name;
    }
  }
}

// What only begins like a header is viewed as it is, from a file or a
// pipe; so is every compressed file with -z0.
TEST_F(DecompressTest, LookalikesAreViewedAsTheyAre) {
  const std::string lookalikes[] = {
      "\x1f\x8b hello\n"s,
      "\x1f\x8b\x08\xff not gzip\n"s,
      "\xfd"
      "7zXZ\0 not xz\n"s,
      "(\xb5/\xfd\x08 not zstd\n"s,
      "BZh9 is a word here\n"s,
      "BZh91AY&S"s,
      "B"s,
      "\x1f"s,
  };
  for (const std::string& bytes : lookalikes) {
    Viewed file = view_file_bytes(dir_, bytes);
    EXPECT_FALSE(file.spooled) << bytes;
    EXPECT_EQ(bytes, file.text) << bytes;
    Viewed piped = view_pipe_bytes(bytes, 1);
    EXPECT_EQ(bytes, piped.text) << bytes;
  }
  decompress_mode = 0;
  for (const Format& format : FORMATS) {
    std::string bytes = format.compress("text\n");
    EXPECT_EQ(bytes, view_file_bytes(dir_, bytes).text) << format.name;
    EXPECT_EQ(bytes, view_pipe_bytes(bytes, 4096).text) << format.name;
  }
}

TEST(Compression, Heads) {
  const struct {
    std::string head;
    Compression format;
  } cases[] = {
      {"\x1f\x8b\x08\x00"s, Compression::kGzip},
      {"\x1f\x8b\x08\x20"s, Compression::kNone},
      {"\xfd"
       "7zXZ\0\0\x04"s,
       Compression::kXz},
      {"\xfd"
       "7zXZ\0\0\x02"s,
       Compression::kNone},
      {"(\xb5/\xfd\x20"s, Compression::kZstd},
      {"(\xb5/\xfd\x28"s, Compression::kNone},
      {"BZh91AY&SY"s, Compression::kBzip2},
      {"BZh9\x17rE8P\x90"s, Compression::kBzip2},
      {"BZh01AY&SY"s, Compression::kNone},
      {"BZh91AY&S"s, Compression::kNone},
  };
  for (const auto& c : cases) {
    const auto* head = reinterpret_cast<const unsigned char*>(c.head.data());
    EXPECT_EQ(c.format, compression_of(head, c.head.size())) << c.head;
  }
}

// Runs `command` through the shell; its standard output.
std::string output_of(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[65536];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    text.append(buffer, got);
  pclose(pipe);
  return text;
}

// The text viewed is what each format's own tool makes of the file, for
// files that tool wrote, also with bytes of every value in them.
TEST_F(DecompressTest, SameTextAsTheTools) {
  std::string text = log_text(20000);
  for (int c = 0; c < 256; c++) text += static_cast<char>(c);
  std::string plain = dir_.write("plain.log", text);
  for (const char* tool : {"gzip", "xz", "zstd", "bzip2"}) {
    if (std::system(
            ("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0) {
      ADD_FAILURE() << tool << " is not installed";
      continue;
    }
    std::string packed = plain + "." + tool;
    ASSERT_EQ(
        0,
        std::system(
            (std::string(tool) + " -q -c " + plain + " > " + packed).c_str()));
    std::string expected = output_of(std::string(tool) + " -dc " + packed);
    ASSERT_EQ(text, expected) << tool;
    int fd = ::open(packed.c_str(), O_RDONLY);
    Viewed viewed = view_whole(fd);
    close(fd);
    EXPECT_TRUE(viewed.text == expected) << tool;
    EXPECT_EQ("", viewed.problem) << tool;
  }
}

}  // namespace
