/*
 * Replaces files so that a failed write never leaves a damaged target. A new file is written under
 * a reserved name beside the target, given the target's permissions, and renamed over it.
 * TVlAtomicFile does this for one file through Commit or Discard. VlReplaceFiles does it for
 * several, holding each previous file aside until all are in place. Both tell the registered
 * listeners before each rename; the listeners live in a map guarded by one mutex.
 */
#include "imaging/io/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace {
std::mutex& ListenerLock() {
  static std::mutex m;
  return m;
}
std::map<int, TVlFileReplaceListener>& Listeners() {
  static std::map<int, TVlFileReplaceListener> l;
  return l;
}

// The process's umask without changing it (Linux reports it in /proc/self/status).
mode_t CurrentUmask() {
  // Reads each line's key and skips the rest of the line with getline; the value is octal.
  std::ifstream in("/proc/self/status");
  std::string key, value;
  while (in >> key) {
    if (key == "Umask:" && in >> value)
      return static_cast<mode_t>(std::strtoul(value.c_str(), nullptr, 8));
    std::getline(in, value);
  }
  // Without that line, for example on a system without /proc, the usual 022 is assumed.
  return 022;
}

// Reserves a new name "<folder of target>/.<name><tag>XXXXXX" by creating an empty file there;
// empty when the folder refuses it.
std::filesystem::path ReserveNameBeside(const std::filesystem::path& target, const char* tag) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty())
    dir = ".";
  std::string templ = (dir / ("." + target.filename().string() + tag + "XXXXXX")).string();
  // mkstemp fills in the XXXXXX and creates the file, so the name stays reserved after the
  // descriptor is closed.
  const int fd = ::mkstemp(templ.data());
  if (fd < 0)
    return {};
  ::close(fd);
  return templ;
}

// Gives `file` the permissions of an existing `target`, or those of a new file.
void TakeTargetMode(const std::filesystem::path& file, const std::filesystem::path& target) {
  struct stat st {};
  // Example: with no existing target and umask 022 the mode is 0644.
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
  ::chmod(file.c_str(), mode);
}
}  // namespace

std::filesystem::path VlReplaceTarget(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  // Follows up to 41 links; a missing end is not a link and is returned as it is, as is a link
  // that cannot be read.
  for (int links = 0; links <= 40; ++links) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(p, ec))
      return p;
    const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
    if (ec)
      return p;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return {};
}

TVlAtomicFile::TVlAtomicFile(const std::filesystem::path& target) : target_(VlReplaceTarget(target)) {
  if (target_.empty())
    throw TVlFileError("Cannot create file " + target.string());
  // The temporary file sits in the target's folder so that the final rename stays on one file
  // system.
  temp_ = ReserveNameBeside(target_, ".vltmp-");
  if (temp_.empty())
    throw TVlFileError("Cannot create file " + target.string());
  try {
    stream_ = std::make_unique<TVlFileStream>(temp_, TVlFileStream::Mode::create);
  } catch (...) {
    // The reserved name is removed before the error is thrown.
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
    throw TVlFileError("Cannot create file " + target.string());
  }
}

TVlAtomicFile::~TVlAtomicFile() {
  if (!done_)
    Discard();
}

void TVlAtomicFile::Discard() {
  stream_.reset();
  std::error_code ec;
  std::filesystem::remove(temp_, ec);
  done_ = true;
}

TVlStatus TVlAtomicFile::Commit() {
  if (done_)
    return TVlStatus::IoError("file already finished");
  if (!stream_->Sync()) {
    Discard();
    return TVlStatus::IoError("cannot write the file to disk");
  }
  // The stream is closed before the permissions change and the rename.
  stream_.reset();
  TakeTargetMode(temp_, target_);
  VlNotifyFileReplace(target_);
  std::error_code ec;
  std::filesystem::rename(temp_, target_, ec);
  if (ec) {
    Discard();
    return TVlStatus::IoError("cannot replace the target file");
  }
  done_ = true;
  return TVlStatus::Ok();
}

TVlStatus VlReplaceFiles(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& moves,
                         std::size_t* failed) {
  namespace fs = std::filesystem;
  struct Replaced {
    fs::path target, previous;  // previous: the old file kept aside, empty when there was none
  };
  std::vector<Replaced> replaced;
  std::error_code ec;
  auto undo = [&] {
    // `replaced` holds only the moves that succeeded, so its size is the index of the failing
    // move.
    if (failed)
      *failed = replaced.size();
    // Restores in reverse order of replacement.
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
      if (it->previous.empty())
        fs::remove(it->target, ec);
      else
        fs::rename(it->previous, it->target, ec);
    }
    // Prepared files that were already renamed no longer exist under these names; those errors are
    // ignored.
    for (const auto& m : moves) fs::remove(m.first, ec);
  };
  for (const auto& [file, given] : moves) {
    const fs::path target = VlReplaceTarget(given);
    if (target.empty()) {
      undo();
      return TVlStatus::IoError("cannot replace the target file");
    }
    // An existing file is kept aside under a second name (a hard link, so the target never
    // disappears) until every file is in place.
    fs::path previous;
    const fs::file_status st = fs::symlink_status(target, ec);
    if (fs::exists(st) && !fs::is_directory(st)) {
      previous = ReserveNameBeside(target, ".vlold-");
      if (!previous.empty()) {
        // The reserved empty file is removed so that link can create the name.
        fs::remove(previous, ec);
        if (::link(target.c_str(), previous.c_str()) != 0) {
          fs::rename(target, previous, ec);  // a file system without hard links
          if (ec)
            previous.clear();
        }
      }
      if (previous.empty()) {
        undo();
        return TVlStatus::IoError("cannot keep the previous file aside");
      }
    }
    TakeTargetMode(file, target);
    VlNotifyFileReplace(target);
    fs::rename(file, target, ec);
    if (ec) {
      // The kept file goes back before the earlier moves are undone.
      if (!previous.empty())
        fs::rename(previous, target, ec);
      undo();
      return TVlStatus::IoError("cannot replace the target file");
    }
    replaced.push_back({target, previous});
  }
  for (const auto& r : replaced)
    if (!r.previous.empty())
      fs::remove(r.previous, ec);
  return TVlStatus::Ok();
}

int VlAddFileReplaceListener(TVlFileReplaceListener listener) {
  static int next = 1;
  std::lock_guard<std::mutex> l(ListenerLock());
  const int id = next++;
  Listeners()[id] = std::move(listener);
  return id;
}

void VlRemoveFileReplaceListener(int id) {
  std::lock_guard<std::mutex> l(ListenerLock());
  Listeners().erase(id);
}

void VlNotifyFileReplace(const std::filesystem::path& target) {
  std::map<int, TVlFileReplaceListener> copy;
  {
    std::lock_guard<std::mutex> l(ListenerLock());
    copy = Listeners();
  }
  // Listeners run on a copy, outside the lock, so a listener may add or remove listeners without a
  // deadlock.
  for (auto& [id, fn] : copy)
    if (fn)
      fn(target);
}

bool VlSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  if (std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec)) {
    const bool same = std::filesystem::equivalent(a, b, ec);
    if (!ec)
      return same;
  }
  // When either file is missing or the test fails, the paths are compared after weakly_canonical.
  return std::filesystem::weakly_canonical(a, ec) == std::filesystem::weakly_canonical(b, ec);
}
