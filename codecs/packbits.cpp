// PackBits row coder; see packbits.h.
#include "codecs/packbits.h"

#include <algorithm>
#include <cstring>

#include "imaging/stream.h"

TVlStatus PackBitsDecodeRow(const std::uint8_t* data, std::size_t dataLength, std::size_t& cursor, std::uint8_t* row,
                            std::int32_t rowLength) {
  const std::size_t want = rowLength > 0 ? std::size_t(rowLength) : 0;
  std::size_t filled = 0;
  // A cursor beyond the strip is pulled back to dataLength, so it is never written back larger
  // than that.
  std::size_t pos = std::min(cursor, dataLength);
  while (filled < want) {
    if (pos >= dataLength)
      break;
    // The control byte is read as signed: 0x05 gives 5 (a 6-byte literal), 0xFE gives -2 (three
    // repeats), and 0x80 gives -128, which the loop skips.
    const int n = static_cast<std::int8_t>(data[pos++]);
    if (n >= 0) {
      // Literal of n + 1 bytes; those beyond the strip are missing, those beyond the row dropped.
      const std::size_t count = std::size_t(n) + 1;
      const std::size_t avail = std::min(count, dataLength - pos);
      const std::size_t take = std::min(avail, want - filled);
      std::memcpy(row + filled, data + pos, take);
      filled += take;
      // The cursor moves past every byte present, not only those taken, so a literal crossing the
      // row end leaves it on the next control byte: n = 9 with 4 bytes wanted takes 4 and skips
      // 10.
      pos += avail;
      if (avail < count)
        break;
    } else if (n != -128) {
      if (pos >= dataLength)
        break;
      // n in -127..-1 gives 2 to 128 copies; the whole repeat is consumed even when fewer are
      // needed.
      const std::size_t count = std::size_t(1 - n);
      const std::size_t take = std::min(count, want - filled);
      std::memset(row + filled, data[pos++], take);
      filled += take;
    }
  }
  // Written back on truncation too, so the caller sees where decoding stopped.
  cursor = pos;
  if (filled < want) {
    std::memset(row + filled, 0, want - filled);
    return TVlStatus::Truncated("PackBits data ended before the row");
  }
  return TVlStatus::Ok();
}

void PackBitsEncodeRowTo(const std::uint8_t* row, std::int32_t rowLength, std::vector<std::uint8_t>& out) {
  if (rowLength <= 0)
    return;
  const std::size_t n = std::size_t(rowLength);
  // The worst case is all literals, one control byte per 128 bytes: 300 bytes become literals of
  // 128, 128 and 44 plus three control bytes, 303.
  const std::size_t worst = out.size() + n + n / 128 + 1;
  if (out.capacity() < worst)
    out.reserve(std::max(worst, 2 * out.capacity()));  // keep growth geometric over many rows
  std::size_t literal = 0;                             // start of the pending literal
  std::size_t scan = 0;
  // Emits row[literal, end) as one literal with control count − 1; callers keep the span at most
  // 128 bytes, and an empty span writes nothing.
  auto flushLiteral = [&](std::size_t end) {
    if (end > literal) {
      out.push_back(std::uint8_t(end - literal - 1));
      out.insert(out.end(), row + literal, row + end);
    }
  };
  while (scan < n) {
    const std::uint8_t b = row[scan];
    std::size_t run = 1;
    const std::size_t maxRun = std::min<std::size_t>(128, n - scan);
    while (run < maxRun && row[scan + run] == b) ++run;
    if (run < 4) {
      // A full 128-byte literal is flushed first; scan stays put, so the same byte is examined
      // again and starts the next literal.
      if (scan - literal == 128) {
        flushLiteral(scan);
        literal = scan;
      } else {
        ++scan;
      }
    } else {
      flushLiteral(scan);
      // A run of 4 gives control -3 and a run of 128 gives -127.
      out.push_back(std::uint8_t(1 - int(run)));
      out.push_back(b);
      scan += run;
      literal = scan;
    }
  }
  flushLiteral(n);
}

TVlStatus PackBitsEncodeRow(const std::uint8_t* row, std::int32_t rowLength, TVlStream& stream) {
  std::vector<std::uint8_t> coded;
  PackBitsEncodeRowTo(row, rowLength, coded);
  if (!stream.WriteAll(coded.data(), std::int64_t(coded.size())))
    return TVlStatus::IoError("short write");
  return TVlStatus::Ok();
}
