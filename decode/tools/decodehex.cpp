// decodehex: decodes frames given as hex lines and prints their display lines.
//
// Each input line is "<protocol code> <hex bytes>"; '#' starts a comment and
// blank lines are skipped. Options: -e (EBCDIC channel), -a
// (asynchronous channel), -h TEXT (header text before each frame). The lines
// of each frame are followed by an empty line.
//
// The input is read and the output written in large blocks: a frame costs
// its decode and little else. What has been read is printed before the next
// read waits, so lines typed at a terminal are answered at once.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decode/testing/decode_text.h"
#include "win32/usage.h"

namespace {

constexpr size_t kBlock = 1 << 16;

// Writes everything, across short writes and interruptions.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Standard output, gathered in blocks.
class Output {
 public:
  Output() : text_(new char[kRoom]) {}
  // A line (a display line: shorter than DR_MAX_WIDTH) and its newline.
  void PutLine(const char* text, size_t size) {
    if (used_ + size + 1 > kRoom && !Flush()) return;
    std::memcpy(text_.get() + used_, text, size);
    used_ += size;
    text_[used_++] = '\n';
  }
  // Lines, each followed by a newline. The texts of lines that follow each
  // other, each after the last one's terminator, are copied in one go.
  void PutLines(const LineEntry* lines, WORD count) {
    for (WORD i = 0; i < count;) {
      const char* const begin = lines[i].text;
      const char* end = begin + lines[i].length + 1;
      WORD j = i + 1;
      for (; j < count && lines[j].text == end && static_cast<size_t>(end - begin) + lines[j].length + 1 <= kRoom;
           ++j)
        end += lines[j].length + 1;
      const size_t size = static_cast<size_t>(end - begin);
      if (used_ + size > kRoom && !Flush()) return;
      char* out = text_.get() + used_;
      std::memcpy(out, begin, size);
      for (; i < j; ++i) {
        out += lines[i].length;
        *out++ = '\n';  // in place of the terminator
      }
      used_ += size;
    }
  }
  // False once a write failed (nothing more is written then).
  bool Flush() {
    if (failed_) return false;
    if (used_ > 0 && !WriteAll(STDOUT_FILENO, text_.get(), used_)) failed_ = true;
    used_ = 0;
    return !failed_;
  }
  bool Failed() const { return failed_; }

 private:
  // A block, and room for the longest display line and its newline after it.
  static constexpr size_t kRoom = kBlock + DR_MAX_WIDTH;
  std::unique_ptr<char[]> text_;
  size_t used_ = 0;
  bool failed_ = false;
};

// The input's lines (without their '\n'; a last line without one counts).
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buffer_(kBlock) {}
  // The next line, or false at the end of the input or on a read error.
  // `beforeWait` runs before a read that may wait.
  template <typename BeforeWait>
  bool Next(std::string_view* line, BeforeWait&& beforeWait) {
    for (;;) {
      const char* begin = buffer_.data() + start_;
      if (const void* nl = std::memchr(begin + scanned_, '\n', end_ - start_ - scanned_)) {
        const size_t length = static_cast<size_t>(static_cast<const char*>(nl) - begin);
        *line = std::string_view(begin, length);
        start_ += length + 1;
        scanned_ = 0;
        return true;
      }
      scanned_ = end_ - start_;
      if (ended_) {
        if (start_ == end_) return false;
        *line = std::string_view(begin, end_ - start_);
        start_ = end_;
        scanned_ = 0;
        return true;
      }
      beforeWait();
      Fill();
    }
  }
  bool Failed() const { return failed_; }

 private:
  // Moves the partial line to the front and reads more after it.
  void Fill() {
    if (start_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (buffer_.size() - end_ < kBlock) buffer_.resize(end_ + kBlock);
    for (;;) {
      ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = true;
        failed_ = n < 0;
      } else {
        end_ += static_cast<size_t>(n);
      }
      return;
    }
  }

  int fd_;
  std::vector<char> buffer_;
  size_t start_ = 0, end_ = 0;
  size_t scanned_ = 0;  // bytes after start_ known to hold no '\n'
  bool ended_ = false, failed_ = false;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The protocol code at the front of `text` (white space before it skipped,
// a sign allowed, decimal digits), read as a stream reads an unsigned int:
// false without digits or past its range. `text` is left after the digits.
bool ReadCode(std::string_view& text, unsigned* code) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t digits = i;
  unsigned long long value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > UINT_MAX) {
      overflow = true;
      value = UINT_MAX;
    }
  }
  if (i == digits || overflow) return false;
  *code = negative ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  text.remove_prefix(i);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  DecodeTextOptions options;
  std::string header;
  const char* path = nullptr;
  constexpr const char* kUsage =
      "usage: orb_decodehex [-e] [-a] [-h HEADER] [FILE]\n"
      "  decodes frames given as hex lines (a protocol code, then the bytes), from FILE or standard input\n";
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage); status >= 0) return status;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-e")) {
      options.characterSet = 1;
    } else if (!std::strcmp(argv[i], "-a")) {
      options.flags |= DR_FLAG_ASYNC;
    } else if (!std::strcmp(argv[i], "-h") && i + 1 < argc) {
      header = argv[++i];
    } else if (argv[i][0] != '-' && !path) {
      path = argv[i];
    } else {
      return orb::win32::RefuseUsage(kUsage);
    }
  }
  options.header = header.c_str();
  int fd = STDIN_FILENO;
  if (path) {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "decodehex: cannot open %s\n", path);
      return 1;
    }
  }
  Output out;
  // A complaint goes after the lines of the frames before it.
  auto complain = [&out](const char* what, int lineNumber) {
    out.Flush();
    std::fprintf(stderr, "decodehex: line %d: %s\n", lineNumber, what);
  };
  LineReader in(fd);
  std::string_view text;
  int lineNumber = 0, status = 0;
  std::vector<BYTE> bytes;
  while (in.Next(&text, [&out] { out.Flush(); }) && !out.Failed()) {
    ++lineNumber;
    // A '#' starts a comment: the code stops before it, and so do the bytes
    // (where a byte could begin; within one it is a bad digit).
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || text[first] == '#') continue;
    text.remove_prefix(first);
    unsigned code = 0;
    if (!ReadCode(text, &code) || code > 255) {
      complain("no protocol code", lineNumber);
      status = 1;
      continue;
    }
    // Grown, never shrunk: room for the most bytes a line can hold.
    if (bytes.size() < text.size() / 2) bytes.resize(text.size() / 2);
    size_t count = 0;
    if (!ParseHexBytes(text, bytes.data(), &count, '#') || count > 0xFFFF) {
      complain("bad hex bytes", lineNumber);
      status = 1;
      continue;
    }
    const DecodedLines decoded =
        DecodeFrameInPlace(static_cast<BYTE>(code), bytes.data(), static_cast<WORD>(count), options);
    out.PutLines(decoded.lines, decoded.count);
    out.PutLine("", 0);
  }
  if (in.Failed()) {
    std::fprintf(stderr, "decodehex: cannot read %s\n", path ? path : "the standard input");
    status = 1;
  }
  if (!out.Flush()) {
    std::fprintf(stderr, "decodehex: cannot write the output\n");
    status = 1;
  }
  if (path) ::close(fd);
  return status;
}
