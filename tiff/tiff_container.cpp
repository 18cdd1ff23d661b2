// The file level of TIFF (see tiff_container.h).
#include "tiff/tiff_container.h"

#include <algorithm>

#include "codecs/tiff_tags.h"

namespace {

// Head of this thread's stack of live memos, linked through outer_; each constructor pushes and
// each destructor pops, so destroying memos in reverse order of creation keeps the stack intact.
thread_local TTIFFChainMemo* innermostMemo = nullptr;

}  // namespace

TTIFFChainMemo::TTIFFChainMemo(const TVlStream& stream) : stream_(&stream), outer_(innermostMemo) {
  innermostMemo = this;
}

TTIFFChainMemo::~TTIFFChainMemo() {
  innermostMemo = outer_;
}

// Searches from the innermost memo outward, so a nested memo for the same stream shadows outer
// ones.
TTIFFChainMemo* TTIFFChainMemo::For(const TVlStream* stream) {
  for (TTIFFChainMemo* m = innermostMemo; m; m = m->outer_)
    if (m->stream_ == stream)
      return m;
  return nullptr;
}

const TTIFFChainMemo::Chain* TTIFFChainMemo::Find(std::int64_t base, bool littleEndian,
                                                  std::uint32_t firstOffset) const {
  auto it = chains_.find(Key{base, littleEndian, firstOffset});
  return it == chains_.end() ? nullptr : &it->second;
}

// Replaces any chain already stored under the same base, byte order and first offset.
const TTIFFChainMemo::Chain& TTIFFChainMemo::Remember(std::int64_t base, bool littleEndian, std::uint32_t firstOffset,
                                                      Chain chain) {
  return chains_[Key{base, littleEndian, firstOffset}] = std::move(chain);
}

bool ReadDirectoryChain(std::int32_t index, std::uint32_t firstOffset, TTIFFDirectory& directory,
                        std::int32_t& directoryCount) {
  // Cleared first so every failing return leaves an empty directory and a zero count.
  directory.entries.clear();
  directory.entryCount = 0;
  directoryCount = 0;
  if (!directory.stream)
    return false;
  TVlStream& s = *directory.stream;
  TTIFFChainMemo* memo = TTIFFChainMemo::For(&s);
  const TTIFFChainMemo::Chain* chain = memo ? memo->Find(directory.base, directory.littleEndian, firstOffset) : nullptr;
  // Without a memo, or on the first call for this key, the whole chain is walked; steps are
  // collected only when there is a memo to keep them.
  if (!chain) {
    TTIFFChainMemo::Chain walked;
    TTIFFChainWalker walker(s, directory.base, directory.littleEndian, firstOffset);
    bool loaded = false;
    while (walker.Next()) {
      if (memo)
        walked.steps.push_back(walker.Step());
      // The walk continues past the wanted directory so the count covers the whole chain.
      if (walker.Step().index == index)
        loaded = LoadDirectoryEntries(walker.Step(), directory);
    }
    directoryCount = walker.Count();
    if (memo)
      memo->Remember(directory.base, directory.littleEndian, firstOffset, std::move(walked));
    return loaded;
  }
  directoryCount = static_cast<std::int32_t>(chain->steps.size());
  // From a remembered chain, an index outside the steps loads nothing; e.g. a chain of 3 steps
  // accepts 0 to 2, and -1 or 3 return false.
  return index >= 0 && index < directoryCount && LoadDirectoryEntries(chain->steps[std::size_t(index)], directory);
}

std::int32_t TIFFCutDirectory(TVlStream& stream, std::int64_t base) {
  TTIFFHeader header;
  // A zero first offset means the chain is empty, so no cut directory can exist.
  if (!ReadTIFFHeader(stream, base, header).ok() || header.firstOffset == 0)
    return -1;
  TTIFFChainWalker walker(stream, base, header.littleEndian, header.firstOffset);
  // The walk runs to its end only to learn why it stopped.
  while (walker.Next()) {
  }
  // The number of directories passed before the truncation is the index of the one cut short.
  return walker.EndReason() == TTIFFChainEnd::truncated ? walker.Count() : -1;
}

// ---- content tests ----

namespace {
// Header and first directory of the stream at its current position (the base).
bool LoadFirstDirectory(TVlStream& s, TTIFFHeader& header, TTIFFDirectory& dir) {
  const std::int64_t base = s.Position();
  if (!ReadTIFFHeader(s, base, header).ok())
    return false;
  dir.stream = &s;
  dir.base = base;
  dir.littleEndian = header.littleEndian;
  return LoadDirectoryAt(header.firstOffset, dir);
}
}  // namespace

bool IsTIFFStream(TVlStream& stream) {
  TVlStreamRestore restore(stream);
  const std::int64_t base = restore.Start();
  const std::int64_t size = stream.Size();
  // Eight bytes or fewer can hold a header at most, leaving no room for a directory.
  if (size - base <= 8)
    return false;
  TTIFFHeader h;
  // The first directory must start inside the stream.
  if (!ReadTIFFHeader(stream, base, h).ok() || base + static_cast<std::int64_t>(h.firstOffset) >= size)
    return false;
  // Big-endian headers are also rejected when the byte right after the header cannot be read or is
  // 0xBA.
  if (!h.littleEndian) {
    std::uint8_t b8 = 0;
    if (!stream.ReadAt(base + 8, &b8, 1) || b8 == 0xBA)
      return false;
  }
  // LoadFirstDirectory takes its base from the current position, so the stream is set back to base
  // first.
  stream.Seek(base);
  TTIFFDirectory d;
  if (!LoadFirstDirectory(stream, h, d))
    return false;
  return FindTag(d, tifftag::ImageWidth) >= 0 && FindTag(d, tifftag::ImageLength) >= 0;
}

bool IsCameraRawTIFF(TVlStream& stream) {
  TVlStreamRestore restore(stream);
  TTIFFHeader h;
  TTIFFDirectory d;
  if (!LoadFirstDirectory(stream, h, d))
    return false;
  int i = FindTag(d, tifftag::DNGVersion);
  // DNGVersion stored as four BYTE values (type 1) is enough on its own.
  if (i >= 0 && d.entries[static_cast<std::size_t>(i)].type == 1 && d.entries[static_cast<std::size_t>(i)].count == 4)
    return true;
  i = FindTag(d, tifftag::Photometric);
  if (i >= 0) {
    const TTIFFEntry& e = d.entries[static_cast<std::size_t>(i)];
    // Only a single SHORT (type 3) Photometric is read, from its inline value.
    if (e.type == 3 && e.count == 1) {
      std::uint32_t v = GetInlineValue(d, e);
      if (v == tiffphotometric::CFA || v == tiffphotometric::LinearRaw)
        return true;
    }
  }
  // The last test needs both tags and a small first image; a missing width or length reads as 0
  // and so passes the size check.
  return FindTag(d, tifftag::SubIFDs) >= 0 && FindTag(d, tifftag::TIFFEPStandardID) >= 0 &&
         GetIntTag(d, tifftag::ImageWidth, 0) < 200 && GetIntTag(d, tifftag::ImageLength, 0) < 200;
}
