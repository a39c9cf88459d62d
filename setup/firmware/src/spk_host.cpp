#include "firmware/spk_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "win32/error.h"

namespace fs = std::filesystem;

namespace {

// A file's whole contents, read in as few calls as the system allows.
struct Contents {
  std::unique_ptr<BYTE[]> bytes;
  size_t size = 0;
  struct timespec written {};
};

DWORD ReadAll(const std::string& path, Contents* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_READ_FAULT;
  struct stat st {};
  DWORD status = 0;
  if (::fstat(fd, &st) != 0) {
    status = ERROR_READ_FAULT;
  } else if (!S_ISREG(st.st_mode)) {
    status = ERROR_FILE_NOT_FOUND;
  } else {
    // The size as the file stands; a file that grows meanwhile is read to its end all the same.
    size_t room = static_cast<size_t>(st.st_size) + 1;
    std::unique_ptr<BYTE[]> bytes(new (std::nothrow) BYTE[room]);
    size_t got = 0;
    if (!bytes) status = ERROR_NOT_ENOUGH_MEMORY;
    while (status == 0) {
      if (got == room) {
        size_t more = room * 2;
        std::unique_ptr<BYTE[]> grown(new (std::nothrow) BYTE[more]);
        if (!grown) {
          status = ERROR_NOT_ENOUGH_MEMORY;
          break;
        }
        std::copy(bytes.get(), bytes.get() + got, grown.get());
        bytes = std::move(grown);
        room = more;
      }
      ssize_t n = ::read(fd, bytes.get() + got, room - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) status = ERROR_READ_FAULT;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out->bytes = std::move(bytes);
    out->size = got;
    out->written = st.st_mtim;
  }
  ::close(fd);
  return status;
}

// Makes room for the output: an existing one is removed when replacing is allowed.
DWORD PrepareOutput(const std::string& out, bool replace) {
  std::error_code ec;
  // The name itself counts: a link is replaced, not followed, even when it leads nowhere.
  if (!fs::exists(fs::symlink_status(out, ec))) return 0;
  if (!replace) return ERROR_FILE_EXISTS;
  if (!fs::remove(out, ec)) return ec ? ERROR_ACCESS_DENIED : 0;
  return 0;
}

// Writes a new file (never one that exists) with the modification time given.
DWORD WriteNew(const std::string& out, const BYTE* bytes, size_t size, const struct timespec& written) {
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? ERROR_FILE_EXISTS : ERROR_WRITE_FAULT;
  bool ok = true;
  for (size_t done = 0; ok && done < size;) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  const struct timespec times[2] = {{0, UTIME_OMIT}, written};
  if (ok) ::futimens(fd, times);
  ok = (::close(fd) == 0) && ok;
  return ok ? 0 : ERROR_WRITE_FAULT;
}

// Writes the output; a failed write leaves nothing of it behind (an output that
// existed and was not to be replaced stays as it was).
DWORD Deliver(const std::string& out, bool replace, const BYTE* bytes, size_t size, const struct timespec& written) {
  DWORD status = PrepareOutput(out, replace);
  if (status != 0) return status;
  status = WriteNew(out, bytes, size, written);
  if (status != 0 && status != ERROR_FILE_EXISTS) {
    std::error_code ec;
    fs::remove(out, ec);
  }
  return status;
}

}  // namespace

DWORD SPKHostCompress(const std::string& source, bool replace, std::string* output) {
  Contents data;
  DWORD status = ReadAll(source, &data);
  if (status != 0) return status;
  if (SPKIsContainerData(data.bytes.get(), data.size)) return SPK_ERR_IS_CONTAINER;
  status = SPKContainerPath(source, output);
  if (status != 0) return status;
  std::vector<BYTE> container;
  status = SPKCompress(data.bytes.get(), data.size, SPKPathExtension(source).c_str(), &container);
  if (status != 0) return status;
  return Deliver(*output, replace, container.data(), container.size(), data.written);
}

DWORD SPKHostExpand(const std::string& source, bool replace, std::string* output) {
  Contents container;
  DWORD status = ReadAll(source, &container);
  if (status != 0) return status;
  SPK_HEADER header{};
  std::vector<BYTE> data;
  DWORD expanded = SPKExpand(container.bytes.get(), container.size, &data, &header);
  if (expanded != 0 && expanded != SPK_ERR_CRC) return expanded;
  status = SPKExpandedPath(source, header.Extension, output);
  if (status != 0) return status;
  status = Deliver(*output, replace, data.data(), data.size(), container.written);
  return status != 0 ? status : expanded;  // a CRC mismatch keeps the file it wrote
}

DWORD SPKHostInfo(const std::string& source, SPK_HEADER* header, size_t* payload) {
  Contents container;
  DWORD status = ReadAll(source, &container);
  if (status != 0) return status;
  status = SPKReadHeader(container.bytes.get(), container.size, header);
  *payload = container.size >= SPK_HEADER_SIZE ? container.size - SPK_HEADER_SIZE : 0;
  return status;
}
