/*
 * Provides unnamed temporary files, the process-wide temporary directory, random unused file names
 * and a free-memory estimate read from /proc and cgroup v2 files. VlCreateTempFile prefers an
 * O_TMPFILE descriptor and otherwise creates a named file and unlinks it at once. TVlTempFile
 * wraps such a descriptor and tracks the length in size_, which Resize and WriteAt update instead
 * of querying the file.
 */
#include "imaging/tempfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

std::string& VlTempDirectoryOverride() {
  // A function-local static gives one override per process, changed through the returned
  // reference.
  static std::string dir;
  return dir;
}

std::filesystem::path VlTempDirectory() {
  if (!VlTempDirectoryOverride().empty())
    return VlTempDirectoryOverride();
  if (const char* t = std::getenv("TMPDIR"); t && *t)
    return t;
  return "/tmp";
}

int VlCreateTempFile(const std::filesystem::path& dir) {
  int fd = -1;
#ifdef O_TMPFILE
  // O_TMPFILE opens the directory itself and yields a file with no name; where it is unsupported
  // the call fails and mkostemp is used.
  fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0)
    return fd;
#endif
  std::string templ = (dir / "IMG-XXXXXX").string();
  // mkostemp fills in the XXXXXX in place, so templ then names the created file for unlink.
  fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0)
    return -1;
  ::unlink(templ.c_str());
  return fd;
}

namespace {
std::int64_t ReadCgroupRemaining() {
  // cgroup v2: memory.max minus memory.current of our own group.
  std::ifstream cg("/proc/self/cgroup");
  std::string line, path;
  while (std::getline(cg, line))
    if (line.rfind("0::", 0) == 0)
      path = line.substr(3);
  if (path.empty())
    return -1;
  std::string base = "/sys/fs/cgroup" + path;
  std::ifstream mx(base + "/memory.max"), cur(base + "/memory.current");
  std::string maxText;
  std::int64_t current = 0;
  // A limit of max means no limit and is reported as -1, like unreadable files.
  if (!(mx >> maxText) || maxText == "max" || !(cur >> current))
    return -1;
  std::int64_t limit = std::strtoll(maxText.c_str(), nullptr, 10);
  // Usage above the limit gives 0, not a negative figure.
  return limit > current ? limit - current : 0;
}
}  // namespace

std::int64_t VlAvailablePhysicalMemory() {
  std::int64_t avail = 0;
  std::ifstream mi("/proc/meminfo");
  std::string key;
  std::int64_t kb;
  std::string unit;
  while (mi >> key >> kb) {
    // Each meminfo line is key, number and unit; getline drops the rest of the line before the
    // next key.
    std::getline(mi, unit);
    if (key == "MemAvailable:") {
      avail = kb * 1024;
      break;
    }
  }
  std::int64_t cg = ReadCgroupRemaining();
  // Example: MemAvailable of 8 GiB with 2 GiB left in the group gives 2 GiB; without a
  // MemAvailable figure the cgroup figure is used alone.
  if (cg >= 0 && (avail == 0 || cg < avail))
    avail = cg;
  return avail;
}

std::filesystem::path VlUniqueTempName(const std::string& prefix, const std::string& ext,
                                       const std::filesystem::path& dir) {
  static std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<std::uint32_t> dist(0, 0x7FFFFFFF);
  std::filesystem::path d = dir.empty() ? VlTempDirectory() : dir;
  for (;;) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", dist(rng));
    std::filesystem::path p = d / (prefix + "-" + hex + ext);
    std::error_code ec;
    // exists reports false when it fails, so an unreadable path also counts as free; the loop ends
    // only when a name is taken as free.
    if (!std::filesystem::exists(p, ec))
      return p;
  }
}

bool TVlTempFile::Create(std::int64_t size, const std::filesystem::path& dir) {
  // Closing first makes a reused object release its previous file.
  Close();
  fd_ = VlCreateTempFile(dir.empty() ? VlTempDirectory() : dir);
  if (fd_ < 0)
    return false;
  if (!Resize(size)) {
    Close();
    return false;
  }
  return true;
}

bool TVlTempFile::Resize(std::int64_t size) {
  if (fd_ < 0 || size < 0)
    return false;
  if (size > size_) {
    // Growing reserves the blocks: a file that merely claims its size would accept writes it
    // cannot hold once the disk fills, and the rows written there would be lost. Where the file
    // system cannot reserve, setting the length has to do.
    int r = ::fallocate(fd_, 0, size_, size - size_);
    while (r != 0 && errno == EINTR) r = ::fallocate(fd_, 0, size_, size - size_);
    // EOPNOTSUPP falls back to setting the length; any other failure leaves size_ unchanged and
    // fails the resize.
    if (r != 0 && (errno != EOPNOTSUPP || ::ftruncate(fd_, size) != 0))
      return false;
  } else if (::ftruncate(fd_, size) != 0) {
    return false;
  }
  size_ = size;
  return true;
}

bool TVlTempFile::ReadAt(std::int64_t offset, void* buffer, std::int64_t n) const {
  auto* p = static_cast<char*>(buffer);
  while (n > 0) {
    ssize_t r = ::pread(fd_, p, static_cast<size_t>(n), offset);
    if (r < 0 && errno == EINTR)
      continue;
    // A result of 0 means end of file, so a read past the end fails instead of returning a short
    // count.
    if (r <= 0)
      return false;
    p += r, offset += r, n -= r;
  }
  return true;
}

bool TVlTempFile::WriteAt(std::int64_t offset, const void* buffer, std::int64_t n) {
  auto* p = static_cast<const char*>(buffer);
  while (n > 0) {
    ssize_t w = ::pwrite(fd_, p, static_cast<size_t>(n), offset);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    p += w, offset += w, n -= w;
  }
  // size_ follows writes past the end, which pwrite has already grown the file to hold.
  if (offset > size_)
    size_ = offset;
  return true;
}

void TVlTempFile::Close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  size_ = 0;
}
