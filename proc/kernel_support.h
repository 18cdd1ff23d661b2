// Small helpers of the pixel kernels in proc/.
//
// Entry points: TVlAllRows (every row of a bitmap at once, for kernels that read rows out of
// order: rows of an image in memory are reached in place, an image held in a temporary file,
// where only the latest RowPointer() stays valid, is copied into one buffer first),
// VlAllocBuffer (a zero-filled work buffer under the byte ceiling of imaging/limits.h) and
// TVlPercent (reports a percentage through a kernel's progress function when it changes),
// VlToInt64 / VlTrunc / VlRound (a double to int64: NaN gives 0, the range is clamped;
// truncated toward zero, or rounded half to even).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/limits.h"
#include "proc/proc.h"

inline std::int64_t VlToInt64(double v) {
  if (!(v == v))
    return 0;
  return std::int64_t(std::clamp(v, -9.0e18, 9.0e18));
}
inline std::int64_t VlTrunc(double v) {
  return VlToInt64(std::trunc(v));
}
inline std::int64_t VlRound(double v) {
  return VlToInt64(std::nearbyint(v));
}

class TVlAllRows {
 public:
  TVlStatus Load(TVlBitmap& b) {
    rows_.assign(size_t(b.Height()), nullptr);
    if (b.Location() != vlTempFile) {
      for (std::int32_t y = 0; y < b.Height(); ++y) rows_[size_t(y)] = b.RowPointer(y);
      return TVlStatus::Ok();
    }
    const std::int64_t len = b.RowLength();
    VL_TRY(CheckBufferSize(len * b.Height()));
    try {
      copy_.resize(size_t(len * b.Height()));
    } catch (const std::bad_alloc&) {
      return TVlStatus::LimitExceeded("out of memory for a copy of the rows");
    }
    for (std::int32_t y = 0; y < b.Height(); ++y) {
      std::memcpy(copy_.data() + len * y, b.RowPointer(y), size_t(len));
      rows_[size_t(y)] = copy_.data() + len * y;
    }
    return TVlStatus::Ok();
  }
  const std::uint8_t* operator[](std::int32_t y) const { return rows_[size_t(y)]; }

 private:
  std::vector<const std::uint8_t*> rows_;
  std::vector<std::uint8_t> copy_;
};

// A zero-filled buffer of `count` elements, under the byte ceiling.
template <class T>
TVlStatus VlAllocBuffer(std::vector<T>& v, std::int64_t count) {
  VL_TRY(CheckBufferSize(count * std::int64_t(sizeof(T))));
  try {
    v.assign(size_t(count), T{});
  } catch (const std::bad_alloc&) {
    return TVlStatus::LimitExceeded("out of memory for a work buffer");
  }
  return TVlStatus::Ok();
}

// Reports Trunc(done * 100 / total) when it changes; nothing without a progress function.
class TVlPercent {
 public:
  TVlPercent(const TVlProcProgress& p, double total) : p_(p), total_(total) {}
  void operator()(double done) {
    if (!p_ || total_ <= 0)
      return;
    const int v = int(done * 100 / total_);
    if (v != last_) {
      last_ = v;
      p_(v);
    }
  }

 private:
  const TVlProcProgress& p_;
  double total_;
  int last_ = -1;
};
