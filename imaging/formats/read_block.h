// Small helpers shared by the readers of the simple raster formats.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "imaging/limits.h"
#include "imaging/status.h"
#include "imaging/stream.h"

namespace vlread {

// Reads the bytes from the stream's position up to `end` (clamped to the stream's size) into
// `out`, through the buffer ceiling. A range that is empty gives an empty vector.
inline TVlStatus ReadRange(TVlStream& s, std::int64_t end, std::vector<std::uint8_t>& out) {
  out.clear();
  const std::int64_t pos = s.Position();
  end = std::min(end, s.Size());
  if (end <= pos)
    return TVlStatus::Ok();
  VL_TRY(CheckBufferSize(end - pos));
  try {
    out.resize(static_cast<std::size_t>(end - pos));
  } catch (const std::bad_alloc&) {
    return TVlStatus::LimitExceeded("cannot allocate the file data");
  }
  out.resize(static_cast<std::size_t>(std::max<std::int64_t>(s.Read(out.data(), end - pos), 0)));
  return TVlStatus::Ok();
}

inline std::uint16_t LE16(const std::uint8_t* p) {
  return std::uint16_t(p[0] | p[1] << 8);
}
inline std::uint32_t LE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace vlread

namespace vlread {
// The resolution given to images whose file carries none.
constexpr std::int32_t kDefaultDpi = 300;
}  // namespace vlread
