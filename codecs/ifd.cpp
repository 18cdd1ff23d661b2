// The byte level of TIFF-structured directories (see ifd.h).
#include "codecs/ifd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "imaging/limits.h"

namespace {

// `le` selects the byte order. For example, bytes 01 02 read as 0x0201 little-endian and as 0x0102
// big-endian.
std::uint16_t Get16(const std::uint8_t* p, bool le) {
  return le ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// The byte shifted by 24 is widened to 32 bits first. A promoted int holding 0x80 or more would
// overflow on that shift.
std::uint32_t Get32(const std::uint8_t* p, bool le) {
  return le ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24)
            : (static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

// Only the low 16 bits of v are stored; higher bits are dropped.
void Put16LE(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32LE(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The 4 bytes of an entry's value field in file order.
void InlineBytes(const TTIFFDirectory& d, const TTIFFEntry& e, std::uint8_t out[4]) {
  // LoadDirectoryEntries decoded the value field with Get32 in the directory's order, so encoding
  // it again in that order restores the file bytes. For example, a big-endian SHORT 5 stored as 00
  // 05 00 00 has value 0x00050000, and this gives back 00 05 00 00.
  std::uint32_t v = e.value;
  if (d.littleEndian) {
    Put32LE(out, v);
  } else {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
  }
}

// With duplicate tags the first entry wins, because FindTag scans from the start.
const TTIFFEntry* Find(const TTIFFDirectory& d, std::uint16_t tag) {
  int i = FindTag(d, tag);
  return i < 0 ? nullptr : &d.entries[static_cast<std::size_t>(i)];
}

// BYTE, SHORT, LONG, SBYTE, SSHORT, SLONG and IFD. These go through ElementBits; every other type
// takes a different path.
bool IsIntegerType(std::uint16_t type) {
  switch (type) {
    case 1:
    case 3:
    case 4:
    case 6:
    case 8:
    case 9:
    case 13:
      return true;
    default:
      return false;
  }
}

// Sign-extends the stored bits of one value of a signed integer type.
std::int64_t Extend(std::uint16_t type, std::uint32_t bits) {
  // For example, SSHORT bits 0xFFFE give -2, while SHORT bits 0xFFFE stay 65534. Unsigned LONG
  // values keep their full 0..2^32-1 range in the 64-bit result.
  switch (type) {
    case 6:
      return static_cast<std::int8_t>(bits);
    case 8:
      return static_cast<std::int16_t>(bits);
    case 9:
      return static_cast<std::int32_t>(bits);
    default:
      return bits;
  }
}

// The stored bits of element i of an entry of a 1-, 2- or 4-byte type; false when i is outside
// the count or the data lie outside the stream.
bool ElementBits(const TTIFFDirectory& d, const TTIFFEntry& e, std::int64_t i, std::uint32_t& out) {
  // Only 1-, 2- or 4-byte types qualify; RATIONAL, SRATIONAL and DOUBLE (8 bytes) are rejected
  // here and handled in NumberElement.
  std::int64_t sz = TIFFTypeSize(e.type);
  if ((sz != 1 && sz != 2 && sz != 4) || i < 0 || i >= e.count)
    return false;
  std::int64_t pos, size;
  if (!EntryDataLocation(d, e, pos, size))
    return false;
  std::uint8_t b[4];
  // A negative position means the data fit in the value field. Because sz * count is at most 4 and
  // i < count, the copy stays within the 4 bytes; for example, a SHORT count 2 entry at i = 1
  // takes bytes 2..3.
  if (pos < 0) {
    std::uint8_t in[4];
    InlineBytes(d, e, in);
    std::memcpy(b, in + i * sz, static_cast<std::size_t>(sz));
  } else if (!d.stream->ReadAt(pos + i * sz, b, sz)) {
    return false;
  }
  // Single bytes have no byte order; wider values are decoded in the directory's order.
  out = sz == 1 ? b[0] : sz == 2 ? Get16(b, d.littleEndian) : Get32(b, d.littleEndian);
  return true;
}

// Element i of a numeric entry as a double (rationals divided out, a zero denominator as 1).
bool NumberElement(const TTIFFDirectory& d, const TTIFFEntry& e, std::int64_t i, double& out) {
  // Integer types are read through their stored bits and then sign-extended, so SBYTE -1 comes
  // back as -1.0 and not 255.0.
  if (IsIntegerType(e.type)) {
    std::uint32_t bits;
    if (!ElementBits(d, e, i, bits))
      return false;
    out = static_cast<double>(Extend(e.type, bits));
    return true;
  }
  // FLOAT: the four bytes decoded as a word are taken as the float's bit pattern.
  if (e.type == 11) {
    std::uint32_t bits;
    if (!ElementBits(d, e, i, bits))
      return false;
    out = std::bit_cast<float>(bits);
    return true;
  }
  // Apart from the types handled above, only RATIONAL, SRATIONAL and DOUBLE can be read as
  // numbers; ASCII and UNDEFINED entries fail.
  if (e.type != 5 && e.type != 10 && e.type != 12)
    return false;
  std::int64_t pos, size;
  // These types are 8 bytes per value, so any entry with a count holds its data out of line at
  // pos.
  if (i < 0 || i >= e.count || !EntryDataLocation(d, e, pos, size) || pos < 0)
    return false;
  std::uint8_t b[8];
  if (!d.stream->ReadAt(pos + 8 * i, b, 8))
    return false;
  bool le = d.littleEndian;
  // DOUBLE: each 32-bit half is decoded in the file's order, and in a little-endian file the
  // second word holds the high half.
  if (e.type == 12) {
    std::uint64_t w0 = Get32(b, le), w1 = Get32(b + 4, le);  // first and second word in the file
    std::uint64_t bits = le ? (w1 << 32 | w0) : (w0 << 32 | w1);
    out = std::bit_cast<double>(bits);
    return true;
  }
  // RATIONAL 72/1 gives 72.0; a denominator of 0 counts as 1, so 5/0 reads as 5.0 and not
  // infinity. For SRATIONAL both words are reinterpreted as signed, so 0xFFFFFFFF/2 gives -0.5.
  std::uint32_t num = Get32(b, le), den = Get32(b + 4, le);
  if (e.type == 5) {
    out = static_cast<double>(num) / static_cast<double>(den ? den : 1);
  } else {
    std::int32_t sn = static_cast<std::int32_t>(num), sd = static_cast<std::int32_t>(den);
    out = static_cast<double>(sn) / static_cast<double>(sd ? sd : 1);
  }
  return true;
}

// Converts `count` values of `type` in place from the file's byte order to little-endian.
void ValuesToLittleEndian(std::uint8_t* p, std::uint16_t type, std::int64_t count, bool le) {
  // Little-endian data is already in the target order and is left untouched.
  if (le)
    return;
  std::int64_t unit = TIFFTypeSize(type);
  // A rational is two independent 32-bit words, so each word is reversed on its own; one RATIONAL
  // is two 4-byte units. DOUBLE keeps its 8-byte unit and is reversed whole.
  if (type == 5 || type == 10) {  // two LONGs per value
    unit = 4;
    count *= 2;
  }
  // Byte-sized types (BYTE, ASCII, SBYTE, UNDEFINED) have no byte order.
  if (unit < 2)
    return;
  for (std::int64_t k = 0; k < count; ++k) std::reverse(p + k * unit, p + (k + 1) * unit);
}

}  // namespace

// ---- header ----

TVlStatus ReadTIFFHeader(TVlStream& stream, std::int64_t base, TTIFFHeader& header) {
  // `base` is where the TIFF structure begins in the stream; all later offsets are relative to it.
  // The first directory offset is only stored here; the chain walker checks it.
  std::uint8_t b[8];
  if (base < 0 || !stream.ReadAt(base, b, 8))
    return TVlStatus::Truncated("TIFF header shorter than 8 bytes");
  if (b[0] == 'I' && b[1] == 'I')
    header.littleEndian = true;
  else if (b[0] == 'M' && b[1] == 'M')
    header.littleEndian = false;
  else
    return TVlStatus::BadData("not a TIFF byte-order mark");
  // Byte order, version and first offset are stored before the version checks, so a failed header
  // still leaves them filled in.
  header.version = Get16(b + 2, header.littleEndian);
  header.firstOffset = Get32(b + 4, header.littleEndian);
  if (header.version == 43)
    return TVlStatus::Unsupported("BigTIFF is not supported");
  if (header.version != 42)
    return TVlStatus::BadData("TIFF version is not 42");
  return TVlStatus::Ok();
}

// ---- chain walk ----

TTIFFChainWalker::TTIFFChainWalker(TVlStream& stream, std::int64_t base, bool littleEndian, std::uint32_t firstOffset)
    : s_(stream), base_(base), size_(stream.Size()), le_(littleEndian), pending_(firstOffset), pendingLink_(base + 4) {
  // Before any step, the link that ends the chain is the header's first-offset field at base + 4.
  endLink_ = pendingLink_;
}

bool TTIFFChainWalker::Visited(std::uint32_t offset) const {
  return visited_.count(offset) != 0;
}

// Each true return describes one more directory in step_. Once end_ is set, every later call
// returns false without reading.
bool TTIFFChainWalker::Next() {
  if (end_ != TTIFFChainEnd::none)
    return false;
  const std::uint32_t off = pending_;
  // Records why the chain ended and where the link that led here sits: the header field for an
  // empty chain, or the last directory's link field.
  auto finish = [&](TTIFFChainEnd why) {
    end_ = why;
    endLink_ = pendingLink_;
    return false;
  };
  // A zero offset ends the chain with the reason the previous step chose: endOfChain, or loop or
  // badLink when that step zeroed a bad link.
  if (off == 0)
    return finish(pendingReason_);
  // Caps the chain at kTIFFMaxDirectories, whatever the links say.
  if (count_ >= kTIFFMaxDirectories)
    return finish(TTIFFChainEnd::tooManyDirectories);
  // Offsets below 8 would point into the header; offsets are relative to base, and base_ + off
  // must lie inside the stream.
  if (off < 8 || base_ + off >= size_)
    return finish(TTIFFChainEnd::badLink);
  std::uint8_t b[4];
  const std::int64_t at = base_ + off;
  if (!s_.ReadAt(at, b, 2))
    return finish(TTIFFChainEnd::truncated);
  const std::uint16_t n = Get16(b, le_);
  // A directory with no entries ends the chain and is not reported as a step.
  if (n == 0)
    return finish(TTIFFChainEnd::emptyDirectory);
  // Entries are 12 bytes each and the 4-byte link follows them. For example, n = 3 at position 100
  // has entries at 102..137 and the link at 138. Checking linkAt against the stream size also
  // proves every entry byte lies inside it.
  const std::int64_t linkAt = at + 2 + 12 * static_cast<std::int64_t>(n);
  if (linkAt >= size_)
    return finish(TTIFFChainEnd::truncated);
  std::uint32_t next = 0;
  // A link cut short by the end of the stream reads as 0, so this directory still counts and the
  // chain ends normally on the next call.
  if (s_.ReadAt(linkAt, b, 4))
    next = Get32(b, le_);

  step_.index = count_;
  step_.offset = off;
  step_.linkPosition = pendingLink_;
  step_.entryCount = n;
  step_.entriesPosition = at + 2;
  step_.nextLinkPosition = linkAt;
  ++count_;
  visited_.insert(off);

  // A link that cannot lead to a new directory ends the chain here.
  pendingReason_ = TTIFFChainEnd::endOfChain;
  // A link back to this directory or to any earlier one is zeroed, so a looping chain yields each
  // directory once and then ends with the loop reason.
  if (next != 0 && (next == off || Visited(next))) {
    next = 0;
    pendingReason_ = TTIFFChainEnd::loop;
  } else if (next != 0 && (next < 8 || base_ + next >= size_)) {
    next = 0;
    pendingReason_ = TTIFFChainEnd::badLink;
  }
  step_.nextOffset = next;
  // The checked next offset and its link position carry into the next call.
  pending_ = next;
  pendingLink_ = linkAt;
  return true;
}

// Loads the entries of one directory the walk passed.
bool LoadDirectoryEntries(const TTIFFChainStep& st, TTIFFDirectory& directory) {
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(st.entryCount) * 12);
  if (!directory.stream->ReadAt(st.entriesPosition, raw.data(), static_cast<std::int64_t>(raw.size())))
    return false;  // cannot happen: the walker saw the entries end inside the stream
  // Each value field is kept as one 32-bit word decoded in the directory's order; InlineBytes
  // relies on that to rebuild inline data.
  directory.entries.resize(st.entryCount);
  const bool le = directory.littleEndian;
  for (std::size_t k = 0; k < st.entryCount; ++k) {
    const std::uint8_t* p = raw.data() + 12 * k;
    TTIFFEntry& e = directory.entries[k];
    e.tag = Get16(p, le);
    e.type = Get16(p + 2, le);
    e.count = Get32(p + 4, le);
    e.value = Get32(p + 8, le);
  }
  directory.entryCount = st.entryCount;
  return true;
}

// The entries are cleared first, so any failure leaves an empty directory. The single walker step
// applies the same checks as a chain walk: a zero offset, an offset out of range or an empty
// directory gives false.
bool LoadDirectoryAt(std::uint32_t offset, TTIFFDirectory& directory) {
  directory.entries.clear();
  directory.entryCount = 0;
  if (!directory.stream)
    return false;
  TTIFFChainWalker walker(*directory.stream, directory.base, directory.littleEndian, offset);
  return walker.Next() && LoadDirectoryEntries(walker.Step(), directory);
}

// ---- accessors ----

int FindTag(const TTIFFDirectory& directory, std::uint16_t tag) {
  // A linear scan; returns the index of the first entry with the tag, or -1.
  for (std::size_t i = 0; i < directory.entries.size(); ++i)
    if (directory.entries[i].tag == tag)
      return static_cast<int>(i);
  return -1;
}

// The data size is the type size times the count. Up to 4 bytes means the data sit in the value
// field and position is -1. Otherwise the value is an offset from base, and the data must end
// inside the stream; for example, RATIONAL count 3 needs 24 bytes at base + value. An unknown type
// (size 0) gives false, while count 0 counts as inline.
bool EntryDataLocation(const TTIFFDirectory& directory, const TTIFFEntry& entry, std::int64_t& position,
                       std::int64_t& size) {
  std::int64_t sz = TIFFTypeSize(entry.type);
  if (sz == 0)
    return false;
  size = sz * static_cast<std::int64_t>(entry.count);  // at most 8 * (2^32 - 1)
  if (size <= 4) {
    position = -1;
    return true;
  }
  if (!directory.stream)
    return false;
  position = directory.base + static_cast<std::int64_t>(entry.value);
  // Written as a subtraction so that position + size cannot overflow.
  return position >= 0 && size <= directory.stream->Size() - position;
}

// Missing entries, count 0 and unknown types give the default value.
std::int32_t GetIntTag(const TTIFFDirectory& directory, std::uint16_t tag, std::int32_t defaultValue) {
  const TTIFFEntry* e = Find(directory, tag);
  if (!e || e->count == 0 || TIFFTypeSize(e->type) == 0)
    return defaultValue;
  // For non-integer types, once the data are known to lie in the stream, the entry's 32-bit value
  // field is returned as it stands.
  if (!IsIntegerType(e->type)) {
    std::int64_t pos, size;
    if (!EntryDataLocation(directory, *e, pos, size))
      return defaultValue;  // its data do not lie inside the stream: the tag counts as missing
    return static_cast<std::int32_t>(e->value);
  }
  // Integer types return element 0 sign-extended; a LONG above INT32_MAX wraps to a negative
  // result.
  std::uint32_t bits;
  if (!ElementBits(directory, *e, 0, bits))
    return defaultValue;
  return static_cast<std::int32_t>(Extend(e->type, bits));
}

// Rebuilds the file bytes of the value field and reads the first value by type. SBYTE and SSHORT
// are sign-extended to 32 bits, so SSHORT -2 gives 0xFFFFFFFE; LONG and any other type return the
// whole value word.
std::uint32_t GetInlineValue(const TTIFFDirectory& directory, const TTIFFEntry& entry) {
  std::uint8_t b[4];
  InlineBytes(directory, entry, b);
  switch (entry.type) {
    case 1:
      return b[0];
    case 6:
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b[0])));
    case 3:
      return Get16(b, directory.littleEndian);
    case 8:
      return static_cast<std::uint32_t>(
          static_cast<std::int32_t>(static_cast<std::int16_t>(Get16(b, directory.littleEndian))));
    default:
      return entry.value;
  }
}

double GetRationalTag(const TTIFFDirectory& directory, std::uint16_t tag) {
  return GetRationalElement(directory, tag, 0);
}

// Missing or unreadable elements give 0.0, so a missing tag cannot be told apart from a stored
// zero.
double GetRationalElement(const TTIFFDirectory& directory, std::uint16_t tag, std::int32_t i) {
  const TTIFFEntry* e = Find(directory, tag);
  double v;
  if (!e || !NumberElement(directory, *e, i, v))
    return 0.0;
  return v;
}

// Only SHORT, LONG and IFD entries are read, with no sign extension. A count-1 entry returns its
// single value whatever i is.
std::int32_t GetArrayElement(const TTIFFDirectory& directory, std::uint16_t tag, std::int32_t i) {
  const TTIFFEntry* e = Find(directory, tag);
  if (!e || (e->type != 3 && e->type != 4 && e->type != 13) || e->count == 0)
    return 0;
  if (e->count == 1)
    return static_cast<std::int32_t>(GetInlineValue(directory, *e));
  std::uint32_t bits;
  if (!ElementBits(directory, *e, i, bits))
    return 0;
  return static_cast<std::int32_t>(bits);
}

// Returns the number of values stored in `values`, or 0 on any failure with `values` left empty.
std::int32_t GetIntArrayTag(const TTIFFDirectory& directory, std::uint16_t tag, std::vector<std::int32_t>& values) {
  values.clear();
  const TTIFFEntry* e = Find(directory, tag);
  std::int64_t pos, size;
  if (!e || e->count == 0 || !EntryDataLocation(directory, *e, pos, size))
    return 0;
  if (e->count == 1) {
    values.push_back(static_cast<std::int32_t>(GetInlineValue(directory, *e)));
    return 1;
  }
  // The count must fit an int32, and both the raw data and the int array must pass CheckBufferSize
  // before anything is allocated.
  if (e->count > static_cast<std::uint32_t>(INT32_MAX) || !CheckBufferSize(size).ok() ||
      !CheckBufferSize(static_cast<std::int64_t>(e->count) * 4).ok())
    return 0;
  const std::size_t n = e->count;
  // Entries of other types give `count` zeros; for example, RATIONAL count 3 yields {0, 0, 0}.
  if (e->type != 3 && e->type != 4 && e->type != 13) {
    values.assign(n, 0);
    return static_cast<std::int32_t>(n);
  }
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(size));
  // Inline data here is at most 4 bytes, such as SHORT count 2.
  if (pos < 0) {
    std::uint8_t b[4];
    InlineBytes(directory, *e, b);
    std::memcpy(raw.data(), b, raw.size());
  } else if (!directory.stream->ReadAt(pos, raw.data(), size)) {
    return 0;
  }
  values.resize(n);
  const bool le = directory.littleEndian;
  // SHORT values are zero-extended; LONG and IFD words are cast to int32 and can wrap.
  if (e->type == 3)
    for (std::size_t k = 0; k < n; ++k) values[k] = Get16(raw.data() + 2 * k, le);
  else
    for (std::size_t k = 0; k < n; ++k) values[k] = static_cast<std::int32_t>(Get32(raw.data() + 4 * k, le));
  return static_cast<std::int32_t>(n);
}

// The bytes come back in file order, without byte swapping. Count 0 gives an empty vector and
// true.
bool GetRawTag(const TTIFFDirectory& directory, std::uint16_t tag, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  const TTIFFEntry* e = Find(directory, tag);
  std::int64_t pos, size;
  if (!e || !EntryDataLocation(directory, *e, pos, size) || !CheckBufferSize(size).ok())
    return false;
  bytes.resize(static_cast<std::size_t>(size));
  if (pos < 0) {
    std::uint8_t b[4];
    InlineBytes(directory, *e, b);
    if (!bytes.empty())
      std::memcpy(bytes.data(), b, bytes.size());
    return true;
  }
  if (!directory.stream->ReadAt(pos, bytes.data(), size)) {
    bytes.clear();
    return false;
  }
  return true;
}

namespace {
// `count` bytes of an entry taken as text bytes: inline for counts up to 4, else at the offset
// (which must hold them). False for counts above 0xFFFFF.
bool TextBytes(const TTIFFDirectory& d, const TTIFFEntry& e, std::string& out) {
  // Takes `count` bytes whatever the entry's type size; the cap is 0xFFFFF bytes (1,048,575).
  out.clear();
  if (e.count > 0xFFFFF)
    return false;
  // Up to 4 bytes come from the value field, rebuilt into file order.
  if (e.count <= 4) {
    std::uint8_t b[4];
    InlineBytes(d, e, b);
    out.assign(reinterpret_cast<const char*>(b), e.count);
    return true;
  }
  if (!d.stream)
    return false;
  std::int64_t pos = d.base + static_cast<std::int64_t>(e.value);
  // Written as a subtraction so that pos + count cannot overflow.
  if (pos < 0 || e.count > d.stream->Size() - pos)
    return false;
  out.resize(e.count);
  if (!d.stream->ReadAt(pos, out.data(), e.count)) {
    out.clear();
    return false;
  }
  return true;
}
}  // namespace

std::string GetStringTag(const TTIFFDirectory& directory, std::uint16_t tag) {
  const TTIFFEntry* e = Find(directory, tag);
  std::string s;
  if (!e || e->count == 0 || !TextBytes(directory, *e, s))
    return {};
  // Only out-of-line text loses one trailing zero byte; inline text keeps its bytes, so "ab\0"
  // stored inline returns three characters.
  if (e->count > 4 && !s.empty() && s.back() == '\0')
    s.pop_back();
  return s;
}

// Byte pairs are always taken as little-endian UTF-16, whatever the directory's order. Reading
// stops at the first zero unit, and an odd last byte is ignored; for example, bytes 'H' 0 'i' 0 0
// 0 give u"Hi".
std::u16string GetWideStringTag(const TTIFFDirectory& directory, std::uint16_t tag) {
  const TTIFFEntry* e = Find(directory, tag);
  std::string s;
  if (!e || e->count == 0 || !TextBytes(directory, *e, s))
    return {};
  std::u16string w;
  w.reserve(s.size() / 2);
  for (std::size_t k = 0; k + 1 < s.size(); k += 2) {
    char16_t u = static_cast<char16_t>(static_cast<std::uint8_t>(s[k]) | static_cast<std::uint8_t>(s[k + 1]) << 8);
    if (u == 0)
      break;
    w.push_back(u);
  }
  return w;
}

bool HasTag(const TTIFFDirectory& d, std::uint16_t tag) {
  return FindTag(d, tag) >= 0;
}

// Text of a tag: ASCII through the container's accessor, other types (UNDEFINED version
// fields) as their raw bytes; trailing zero bytes are dropped.
std::string GetTextTag(const TTIFFDirectory& d, std::uint16_t tag) {
  // Unlike GetStringTag, every trailing zero byte is removed here, including those of inline text.
  int i = FindTag(d, tag);
  if (i < 0)
    return {};
  std::string s;
  if (d.entries[std::size_t(i)].type == 2) {
    s = GetStringTag(d, tag);
  } else {
    std::vector<std::uint8_t> raw;
    // Non-ASCII text is capped at the same 0xFFFFF bytes as TextBytes.
    if (d.entries[std::size_t(i)].count <= 0xFFFFF && GetRawTag(d, tag, raw))
      s.assign(raw.begin(), raw.end());
  }
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// The first byte of a BYTE or UNDEFINED entry, whatever the byte order.
std::int32_t GetFirstByte(const TTIFFDirectory& d, std::uint16_t tag, std::int32_t def) {
  std::vector<std::uint8_t> raw;
  if (!GetRawTag(d, tag, raw) || raw.empty())
    return def;
  return raw[0];
}

// 0 both for a missing tag and for an entry with count 0.
std::uint32_t TagCount(const TTIFFDirectory& d, std::uint16_t tag) {
  int i = FindTag(d, tag);
  return i < 0 ? 0 : d.entries[std::size_t(i)].count;
}

// ---- maker note ----

void LoadMakerNote(const TTIFFDirectory& directory, std::uint16_t tag, TVlTagsHandler& handler) {
  // The handler is cleared first, so any failure leaves it empty. The maker-note data are read as
  // a TIFF directory in the parent's byte order and rebuilt as a self-contained little-endian
  // directory whose offsets count from the start of the new block; the handler then parses that
  // copy. Maker notes of 4 bytes or less (inline) are ignored.
  handler.Clear();
  const TTIFFEntry* e = Find(directory, tag);
  std::int64_t pos, size;
  if (!e || !EntryDataLocation(directory, *e, pos, size) || pos < 0 || !CheckBufferSize(size).ok())
    return;
  TVlStream& s = *directory.stream;
  const std::int64_t streamSize = s.Size();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(size));
  if (!s.ReadAt(pos, block.data(), size))
    return;
  const bool le = directory.littleEndian;
  if (size < 2)
    return;
  const std::int64_t k = Get16(block.data(), le);
  // At most 256 entries, and all of their 12-byte records must lie inside the maker-note data.
  if (k > 256 || 2 + 12 * k > size)
    return;

  struct Item {
    TTIFFEntry entry;
    std::vector<std::uint8_t> data;  // out-of-line data, little-endian
  };
  std::vector<Item> items;
  std::int64_t dataTotal = 0;
  for (std::int64_t j = 0; j < k; ++j) {
    const std::uint8_t* p = block.data() + 2 + 12 * j;
    Item it;
    it.entry.tag = Get16(p, le);
    it.entry.type = Get16(p + 2, le);
    it.entry.count = Get32(p + 4, le);
    const std::int64_t tsz = TIFFTypeSize(it.entry.type);
    // Later entries are dropped, because their sizes cannot be known.
    if (tsz == 0)
      break;  // an unknown type ends the directory; what came before stands
    const std::int64_t dsize = tsz * static_cast<std::int64_t>(it.entry.count);
    // Inline values are converted to little-endian and then taken as a little-endian word. For
    // example, big-endian SHORT 5 stored as 00 05 00 00 becomes value 5.
    if (dsize <= 4) {
      std::uint8_t v[4];
      std::memcpy(v, p + 8, 4);
      ValuesToLittleEndian(v, it.entry.type, it.entry.count, le);
      it.entry.value = Get32(v, true);
    } else {
      // Out-of-line offsets count from the parent's base, not from the maker note. An entry that
      // fails a check is skipped but the loop goes on. dataTotal keeps the total copied data
      // within the stream's size.
      const std::uint32_t off = Get32(p + 8, le);
      const std::int64_t at = directory.base + off;
      if (off == 0 || it.entry.count >= streamSize || at < 0 || dsize > streamSize - at ||
          dataTotal + dsize > streamSize)
        continue;
      it.data.resize(static_cast<std::size_t>(dsize));
      if (!s.ReadAt(at, it.data.data(), dsize))
        continue;
      ValuesToLittleEndian(it.data.data(), it.entry.type, it.entry.count, le);
      dataTotal += dsize;
    }
    items.push_back(std::move(it));
  }

  const std::int64_t m = static_cast<std::int64_t>(items.size());
  // The rebuilt table has the count, m entries and a zero 4-byte link; out-of-line data are
  // appended after it.
  const std::int64_t tableSize = 2 + 12 * m + 4;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(tableSize), 0);
  Put16LE(out.data(), static_cast<std::uint32_t>(m));
  for (std::int64_t j = 0; j < m; ++j) {
    Item& it = items[static_cast<std::size_t>(j)];
    if (!it.data.empty()) {
      // Each data offset is the block's size at the moment of the append, so it counts from the
      // start of the block; no padding is inserted between data.
      it.entry.value = static_cast<std::uint32_t>(out.size());
      out.insert(out.end(), it.data.begin(), it.data.end());
    }
    std::uint8_t* p = out.data() + 2 + 12 * j;
    Put16LE(p, it.entry.tag);
    Put16LE(p + 2, it.entry.type);
    Put32LE(p + 4, it.entry.count);
    Put32LE(p + 8, it.entry.value);
  }
  handler.Stream() = TVlMemoryStream(std::move(out));
  handler.Parse();
}

// ---- writing ----

std::uint32_t ClampU32(double v) {
  // NaN and values of 0 or below give 0, and values from 2^32 - 1 upward saturate; the rest
  // truncate, so 72.9 gives 72.
  if (!(v == v) || v <= 0)
    return 0;
  if (v >= 4294967295.0)
    return 0xFFFFFFFFu;
  return std::uint32_t(v);
}

// NaN returns the default-constructed rational. The denominator starts at 1,000,000 and is divided
// by 10 until the numerator stays below about 2^31. For example, 300.5 gives 300500000/1000000,
// and 5000 gives 500000000/100000. Values beyond that even with denominator 1 saturate, so 3e9
// gives 2147483647/1.
TTIFFRational RationalFromDouble(double x) {
  TTIFFRational r;
  if (!(x == x))
    return r;
  std::int64_t den = 1000000;
  while (den > 1 && std::fabs(x) * double(den) > 2147483640.0) den /= 10;
  double n = std::nearbyint(x * double(den));
  if (n > 2147483647.0)
    n = 2147483647.0;
  if (n < -2147483647.0)
    n = -2147483647.0;
  r.numerator = std::int32_t(n);
  r.denominator = std::uint32_t(den);
  return r;
}

// A short write sets `abort` and returns false. `abort` is never cleared here, so one failure
// marks the whole write. Zero or negative lengths write nothing and succeed.
bool WriteChecked(TVlStream& stream, std::atomic<bool>& abort, const void* data, std::int64_t length) {
  if (length <= 0)
    return true;
  if (stream.Write(data, length) != length) {
    abort = true;
    return false;
  }
  return true;
}

// Pads with one zero byte when the position is odd, so out-of-line data start on a word boundary.
// Returns the position after padding.
std::int64_t AlignToWord(TVlStream& stream, std::atomic<bool>& abort) {
  if (stream.Position() & 1) {
    const std::uint8_t zero = 0;
    WriteChecked(stream, abort, &zero, 1);
  }
  return stream.Position();
}

// The bytes must already be little-endian. Data of up to 4 bytes are packed into the value field;
// longer data are written at the word-aligned stream position, and that absolute position becomes
// the offset.
void AddDataEntry(TTIFFEntryList& list, TVlStream& stream, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                  const void* bytes, std::atomic<bool>& abort) {
  TTIFFEntry e{tag, type, count, 0};
  const std::int64_t size = TIFFTypeSize(type) * static_cast<std::int64_t>(count);
  if (size <= 4) {
    std::uint8_t v[4] = {0, 0, 0, 0};
    if (size > 0)
      std::memcpy(v, bytes, static_cast<std::size_t>(size));
    e.value = Get32(v, true);
  } else {
    const std::int64_t pos = AlignToWord(stream, abort);
    // The data are still written after `abort` is set, but the offset would be cut to 32 bits.
    if (pos > static_cast<std::int64_t>(UINT32_MAX) - size)
      abort = true;  // offsets of a classic TIFF file are 32-bit
    WriteChecked(stream, abort, bytes, size);
    e.value = static_cast<std::uint32_t>(pos);
  }
  list.push_back(e);
}

// These one-value entries keep the value in the low bits of the value word, which as a
// little-endian word is its first bytes.
void AddLongEntry(TTIFFEntryList& list, std::uint16_t tag, std::uint32_t value) {
  list.push_back({tag, 4, 1, value});
}

void AddShortEntry(TTIFFEntryList& list, std::uint16_t tag, std::uint16_t value) {
  list.push_back({tag, 3, 1, value});
}

void AddByteEntry(TTIFFEntryList& list, std::uint16_t tag, std::uint8_t value) {
  list.push_back({tag, 1, 1, value});
}

// Copies at most 4 characters with no terminator, and the count is that length; for example, "N"
// gives count 1.
void AddInlineStringEntry(TTIFFEntryList& list, std::uint16_t tag, const std::string& text) {
  const std::size_t n = std::min<std::size_t>(4, text.size());
  std::uint8_t v[4] = {0, 0, 0, 0};
  std::memcpy(v, text.data(), n);
  list.push_back({tag, 2, static_cast<std::uint32_t>(n), Get32(v, true)});
}

// Empty text writes no entry. Up to 4 characters go inline without a terminator; longer text gets
// a zero appended, so "Hello" is written with count 6.
void AddStringEntry(TTIFFEntryList& list, TVlStream& stream, std::uint16_t tag, std::atomic<bool>& abort,
                    const std::string& text) {
  if (text.empty())
    return;
  if (text.size() <= 4) {
    AddInlineStringEntry(list, tag, text);
    return;
  }
  if (text.size() >= UINT32_MAX) {
    abort = true;
    return;
  }
  std::string z = text;
  z.push_back('\0');
  AddDataEntry(list, stream, tag, 2, static_cast<std::uint32_t>(z.size()), z.data(), abort);
}

// The parameters come denominator first, but the numerator is written first, as the RATIONAL
// layout puts it.
void AddRationalEntry(TTIFFEntryList& list, TVlStream& stream, std::uint16_t tag, std::atomic<bool>& abort,
                      std::uint32_t denominator, std::uint32_t numerator) {
  std::uint8_t b[8];
  Put32LE(b, numerator);
  Put32LE(b + 4, denominator);
  AddDataEntry(list, stream, tag, 5, 1, b, abort);
}

void AddSRationalEntry(TTIFFEntryList& list, TVlStream& stream, std::uint16_t tag, std::atomic<bool>& abort,
                       std::int32_t denominator, std::int32_t numerator) {
  std::uint8_t b[8];
  Put32LE(b, static_cast<std::uint32_t>(numerator));
  Put32LE(b + 4, static_cast<std::uint32_t>(denominator));
  AddDataEntry(list, stream, tag, 10, 1, b, abort);
}

// `last` is the index of the last 32-bit word in `values`, which holds numerator and denominator
// pairs. The count is (last + 1) / 2, so last = 5 gives 3 rationals and last = 4 gives 2, leaving
// the fifth word unwritten.
void AddRationalArrayEntry(TTIFFEntryList& list, TVlStream& stream, std::uint16_t tag, std::atomic<bool>& abort,
                           std::int32_t last, const std::uint32_t* values) {
  const std::int32_t count = last >= 0 ? (last + 1) / 2 : 0;
  std::vector<std::uint8_t> b(static_cast<std::size_t>(count) * 8);
  for (std::int32_t k = 0; k < 2 * count; ++k) Put32LE(b.data() + 4 * k, values[k]);
  AddDataEntry(list, stream, tag, 5, static_cast<std::uint32_t>(count), b.data(), abort);
}

// A negative count gives an entry with count 0 and no data.
void AddLongArrayEntry(TTIFFEntryList& list, TVlStream& stream, std::uint16_t tag, std::atomic<bool>& abort,
                       std::int32_t count, const std::uint32_t* values) {
  if (count < 0)
    count = 0;
  std::vector<std::uint8_t> b(static_cast<std::size_t>(count) * 4);
  for (std::int32_t k = 0; k < count; ++k) Put32LE(b.data() + 4 * k, values[k]);
  AddDataEntry(list, stream, tag, 4, static_cast<std::uint32_t>(count), b.data(), abort);
}

// `last` is the index of the last value; for example, last = 1 gives 2 SHORTs, which fit inline.
void AddShortArrayEntry(TTIFFEntryList& list, TVlStream& stream, std::uint16_t tag, std::atomic<bool>& abort,
                        std::int32_t last, const std::uint16_t* values) {
  const std::int32_t count = last >= 0 ? last + 1 : 0;
  std::vector<std::uint8_t> b(static_cast<std::size_t>(count) * 2);
  for (std::int32_t k = 0; k < count; ++k) Put16LE(b.data() + 2 * k, values[k]);
  AddDataEntry(list, stream, tag, 3, static_cast<std::uint32_t>(count), b.data(), abort);
}

// Written as UTF-16LE bytes with a zero unit at the end, so the count is 2 * length + 2; for
// example, u"Hi" gives 6 bytes, out of line.
void AddWideStringEntry(TTIFFEntryList& list, TVlStream& stream, std::uint16_t tag, std::atomic<bool>& abort,
                        const std::u16string& text) {
  if (text.empty())
    return;
  if (text.size() >= UINT32_MAX / 2 - 1) {
    abort = true;
    return;
  }
  std::vector<std::uint8_t> b(2 * text.size() + 2, 0);
  for (std::size_t k = 0; k < text.size(); ++k) Put16LE(b.data() + 2 * k, text[k]);
  AddDataEntry(list, stream, tag, 1, static_cast<std::uint32_t>(b.size()), b.data(), abort);
}

// Rebuilds the handler's directory into the stream at a word-aligned position, with data offsets
// turned into absolute stream positions. Captured blocks under 12 bytes write nothing.
void AddMakerNoteEntry(TTIFFEntryList& list, TVlStream& stream, std::uint16_t tag, std::int64_t limit,
                       std::atomic<bool>& abort, const TVlTagsHandler& handler) {
  const TVlMemoryStream& hs = handler.Stream();
  if (hs.Size() < 12)
    return;
  const TTIFFDirectory& hd = handler.Directory();
  const std::uint8_t* src = hs.Data();
  struct Pick {
    TTIFFEntry entry;
    std::int64_t size;
  };
  std::vector<Pick> picks;
  for (const TTIFFEntry& e : hd.entries) {
    const std::int64_t tsz = TIFFTypeSize(e.type);
    if (tsz == 0)
      continue;
    const std::int64_t size = tsz * static_cast<std::int64_t>(e.count);
    // Entries whose data size reaches `limit` are dropped.
    if (size >= limit)
      continue;
    // The entry's offset counts from the start of the handler's stream, as in the block
    // LoadMakerNote builds.
    if (size > 4 && (static_cast<std::int64_t>(e.value) > hs.Size() - size))
      continue;  // data not inside the captured block
    picks.push_back({e, size});
  }
  const std::int64_t start = AlignToWord(stream, abort);
  std::vector<std::uint8_t> block(2 + 12 * picks.size() + 4, 0);
  Put16LE(block.data(), static_cast<std::uint32_t>(picks.size()));
  for (std::size_t j = 0; j < picks.size(); ++j) {
    Pick& p = picks[j];
    if (p.size > 4) {
      // Since `start` is even, padding the block to an even size keeps every copied data offset
      // even in the file.
      if (block.size() & 1)
        block.push_back(0);
      const std::size_t at = block.size();
      block.insert(block.end(), src + p.entry.value, src + p.entry.value + p.size);
      // Inline values are copied as they stand; only out-of-line offsets are moved to absolute
      // stream positions.
      p.entry.value = static_cast<std::uint32_t>(start + static_cast<std::int64_t>(at));
    }
    std::uint8_t* q = block.data() + 2 + 12 * j;
    Put16LE(q, p.entry.tag);
    Put16LE(q + 2, p.entry.type);
    Put32LE(q + 4, p.entry.count);
    Put32LE(q + 8, p.entry.value);
  }
  const std::int64_t size = static_cast<std::int64_t>(block.size());
  if (start > static_cast<std::int64_t>(UINT32_MAX) - size)
    abort = true;
  WriteChecked(stream, abort, block.data(), size);
  // The whole block, table and data, becomes one UNDEFINED entry whose count is its byte size.
  list.push_back({tag, 7, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(start)});
}

// More than 65535 entries cannot be counted in the 16-bit field; that case sets `abort` and writes
// nothing. Entries are sorted by ascending tag as TIFF directories need, and the stable sort keeps
// duplicates in insertion order. The list is cleared afterwards so it can collect the next
// directory.
void WriteDirectory(TVlStream& stream, std::atomic<bool>& abort, TTIFFEntryList& list, std::uint32_t nextOffset) {
  if (list.size() > 0xFFFF) {
    abort = true;
    list.clear();
    return;
  }
  std::stable_sort(list.begin(), list.end(), [](const TTIFFEntry& a, const TTIFFEntry& b) { return a.tag < b.tag; });
  std::vector<std::uint8_t> b(2 + 12 * list.size() + 4);
  Put16LE(b.data(), static_cast<std::uint32_t>(list.size()));
  for (std::size_t k = 0; k < list.size(); ++k) {
    std::uint8_t* p = b.data() + 2 + 12 * k;
    Put16LE(p, list[k].tag);
    Put16LE(p + 2, list[k].type);
    Put32LE(p + 4, list[k].count);
    Put32LE(p + 8, list[k].value);
  }
  // The link after the entries holds nextOffset; 0 ends the chain.
  Put32LE(b.data() + b.size() - 4, nextOffset);
  WriteChecked(stream, abort, b.data(), static_cast<std::int64_t>(b.size()));
  list.clear();
}
