// TVlBitmap storage, row access, conversions, areas, alpha plane and raw snapshot.
//
// Storage: vlInMemory keeps one heap block with the rows bottom-up (the layout of a bottom-up
// device-independent bitmap), vlTempFile a delete-on-close file with the rows top-down and one
// row buffer (plus pinned rows), vlTBitmap a top-down block the view wraps without copying.
// Conversions follow one table (source format x target format); pairs without a rule go
// through vl24RGB, converting the source in place first.
#include "imaging/bitmap.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "imaging/bitops.h"
#include "imaging/limits.h"
#include "imaging/quantizer.h"
#include "imaging/stream.h"
#include "imaging/tempfile.h"

namespace {

// Describes one pixel format: bits per pixel, channel count and the name VlPixelFormatName
// returns. An entry is looked up by the numeric value of the TVlPixelFormat.
struct FormatInfo {
  int bpp;
  int channels;
  const char* name;
};
// The index is the enum value, from vlNone at 0 to vlCIELab at 9. Every lookup below either guards
// with f < 10 or has already rejected formats past vlCIELab. vl32f is one 32-bit channel and
// vlCMYK four 8-bit channels, so both are 32 bits per pixel.
constexpr FormatInfo kFormats[10] = {
    {0, 0, "vlNone"},   {1, 1, "vl1g"},   {8, 1, "vl8p"},    {8, 1, "vl8g"},     {16, 1, "vl16g"},
    {24, 3, "vl24RGB"}, {32, 1, "vl32f"}, {32, 4, "vlCMYK"}, {48, 3, "vlRGB48"}, {24, 3, "vlCIELab"},
};

// Used when VlAvailablePhysicalMemory reports zero or less.
constexpr std::int64_t kDefaultThreshold = 33554432;  // 32 MiB when the system reports nothing
// Buffer size for the file-to-file path of CopyRowsFrom. A 3 MiB image is streamed as three full
// chunks.
constexpr std::int64_t kChunk = 1048576;

// Half of the available physical memory, re-read at most once a second (reading /proc per
// bitmap would cost more than many small images do).
std::int64_t CurrentFileThreshold() {
  // The three statics are shared by every caller and read or written only under this mutex. A
  // cached value of -1 means memory has not been queried yet.
  static std::mutex m;
  static std::int64_t cached = -1;
  static std::chrono::steady_clock::time_point when;
  std::lock_guard<std::mutex> lock(m);
  auto now = std::chrono::steady_clock::now();
  // Refreshes on the first call or when the cached value is older than one second. Bitmaps created
  // within that second share one reading.
  if (cached < 0 || now - when > std::chrono::seconds(1)) {
    std::int64_t avail = VlAvailablePhysicalMemory();
    // For example, 6 GiB available gives a 3 GiB threshold, so an image must be larger than that
    // before vlInMemory moves to a temporary file.
    cached = avail > 0 ? avail / 2 : kDefaultThreshold;
    when = now;
  }
  return cached;
}

// Little-endian 16-bit read, the same on any host. Bytes 0x34, 0x12 give 0x1234.
inline std::uint16_t Get16(const std::uint8_t* p) {
  return std::uint16_t(p[0] | p[1] << 8);
}
// Stores only the low 16 bits, low byte first. Callers pass values that already fit, such as 255 *
// 257 = 65535.
inline void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
// memcpy avoids an unaligned or aliased float access. The bytes are in the host's float layout.
inline float GetF(const std::uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
inline void PutF(std::uint8_t* p, float f) {
  std::memcpy(p, &f, 4);
}

// Trunc(v * scale) as an integer that wraps like a byte or word store would; NaN gives 0.
inline std::int64_t TruncScaled(double v, double scale) {
  double t = v * scale;
  // Only NaN compares unequal to itself.
  if (!(t == t))
    return 0;
  // The clamp keeps the cast to int64 defined for infinities and huge products.
  if (t > 9.2e18)
    t = 9.2e18;
  if (t < -9.2e18)
    t = -9.2e18;
  return static_cast<std::int64_t>(t);
}

// Values 0..63 in an 8x8 grid. The vl1g conversion indexes it with x & 7 and y & 7 and compares
// the entry with gray / 4, which has the same 0..63 range.
constexpr std::uint8_t kDither[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

// ---- CIELab (sRGB, D65 white 0.95047, 1.0, 1.08883) ----
constexpr double kWhiteX = 0.95047, kWhiteZ = 1.08883;

// Cube root above the 0.008856 cutoff, straight-line segment below it, so dark values do not go
// through the steep part of the cube root.
double LabF(double t) {
  return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}
// Reverses LabF: the cube is kept when it is above the cutoff, otherwise the straight-line segment
// is undone.
double LabFInv(double t) {
  double c = t * t * t;
  return c > 0.008856 ? c : (t - 16.0 / 116.0) / 7.787;
}
// Turns an sRGB-encoded component in 0..1 into linear light. Below the cutoff it is a plain
// division.
double Linear(double c) {
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
// Encodes a linear component back to sRGB. The result is later scaled by 255, rounded and clamped
// in LabToRGB.
double Compand(double c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}
// Truncates toward zero, then clamps to the signed byte range. 130.7 gives 127 and -3.9 gives -3.
std::int8_t ClampS8(double v) {
  std::int64_t t = TruncScaled(v, 1.0);
  return static_cast<std::int8_t>(std::clamp<std::int64_t>(t, -128, 127));
}

// Writes three bytes. L* in 0..100 is scaled onto 0..255, and a* and b* are stored as
// two's-complement signed bytes. Mid grey 128,128,128 has Y about 0.216, giving L* about 53.6 and
// a first byte of 136.
void RGBToLab(TVlRGB c, std::uint8_t* out) {
  double r = Linear(c.r / 255.0), g = Linear(c.g / 255.0), b = Linear(c.b / 255.0);
  double X = 0.412453 * r + 0.35758 * g + 0.180423 * b;
  double Y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  double Z = 0.019334 * r + 0.119193 * g + 0.950227 * b;
  // X and Z are divided by the D65 white so that white gives fx = fy = fz and a* = b* = 0.
  double fx = LabF(X / kWhiteX), fy = LabF(Y), fz = LabF(Z / kWhiteZ);
  double L = Y > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * Y;
  double a = 500.0 * (fx - fy), bb = 200.0 * (fy - fz);
  // The epsilon keeps white at 255: L* of white is 100 only up to rounding of the matrix sums.
  out[0] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(TruncScaled(L * 255.0 / 100.0 + 1e-9, 1.0), 0, 255));
  out[1] = static_cast<std::uint8_t>(ClampS8(a));
  out[2] = static_cast<std::uint8_t>(ClampS8(bb));
}

// Reads the layout RGBToLab writes: byte 0 back to L* 0..100, and bytes 1 and 2 as signed a* and
// b*.
TVlRGB LabToRGB(const std::uint8_t* p) {
  double L = p[0] * 100.0 / 255.0;
  double a = static_cast<std::int8_t>(p[1]), b = static_cast<std::int8_t>(p[2]);
  double fy = (L + 16.0) / 116.0, fx = a / 500.0 + fy, fz = fy - b / 200.0;
  double X = LabFInv(fx) * kWhiteX, Y = LabFInv(fy), Z = LabFInv(fz) * kWhiteZ;
  double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
  double g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
  double bl = 0.0557 * X - 0.204 * Y + 1.057 * Z;
  // Rounds to the nearest level, maps NaN to 0 and clamps to 0..255, so out-of-gamut Lab values
  // saturate.
  auto to8 = [](double c) {
    double v = std::nearbyint(Compand(c) * 255.0);
    if (!(v == v))
      v = 0;
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  // The brace order is blue, green, red. This matches the vl24RGB bytes that RowToRGB copies
  // straight into TVlRGB.
  return {to8(bl), to8(g), to8(r)};
}

// ---- CMYK (bytes are 255 minus the ink) ----
void RGBToCMYK(TVlRGB c, std::uint8_t* out) {
  // k is the largest component. Bytes 0..2 are the components scaled so that the largest reaches
  // 255. r=100, g=50, b=0 gives 255, 127, 0 with k = 100.
  int k = std::max({c.r, c.g, c.b});
  // Black would divide by zero. With k forced to 1 it comes out as 0, 0, 0, 1.
  if (k == 0)
    k = 1;
  out[0] = std::uint8_t(c.r * 255 / k);
  out[1] = std::uint8_t(c.g * 255 / k);
  out[2] = std::uint8_t(c.b * 255 / k);
  out[3] = std::uint8_t(k);
}
TVlRGB CMYKToRGB(const std::uint8_t* p) {
  // Multiplies each scaled byte by k / 255. The bytes 255, 127, 0, 100 give r=100, g=49, b=0
  // because of integer truncation.
  return {std::uint8_t(p[2] * p[3] / 255), std::uint8_t(p[1] * p[3] / 255), std::uint8_t(p[0] * p[3] / 255)};
}

inline int Luma1000x257(int r, int g, int b) {
  // The weights add up to 1000, and the 257 factor spreads 0..255 over 0..65535. White gives 1000
  // * 255 * 257 / 1000 = 65535, and the largest product, 65,535,000, fits in int.
  return (212 * r + 713 * g + 75 * b) * 257 / 1000;
}

// A copy rectangle clipped to both bitmaps; a negative offset on either side moves both starts
// and shrinks the rectangle.
struct TVlRect {
  // SX, SY: source start. W, H: size. DX, DY: destination start. W or H can come out zero or
  // negative when nothing overlaps.
  std::int64_t SX, SY, W, H, DX, DY;
};
// A negative destination offset moves the source start forward by the same amount. sx=0, w=10,
// dx=-3 becomes sx=3, w=7, dx=0. The size is then cut to what is left in both bitmaps. Callers
// treat W <= 0 or H <= 0 as nothing to copy.
TVlRect ClipCopy(std::int64_t sx, std::int64_t sy, std::int64_t w, std::int64_t h, std::int64_t dx, std::int64_t dy,
                 std::int64_t srcW, std::int64_t srcH, std::int64_t dstW, std::int64_t dstH) {
  if (dx < 0)
    sx -= dx, w += dx, dx = 0;
  if (dy < 0)
    sy -= dy, h += dy, dy = 0;
  if (sx < 0)
    dx -= sx, w += sx, sx = 0;
  if (sy < 0)
    dy -= sy, h += sy, sy = 0;
  w = std::min({w, srcW - sx, dstW - dx});
  h = std::min({h, srcH - sy, dstH - dy});
  return {sx, sy, w, h, dx, dy};
}
// The same weights as Luma1000x257, in floating point and without rounding. Callers divide by the
// full scale of their components.
inline double LumaFloat(double r, double g, double b) {
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

}  // namespace

// Values past the table give 0 bits, 0 channels or the name "invalid" rather than reading outside
// kFormats.
int VlBitsPerPixel(TVlPixelFormat f) {
  return f < 10 ? kFormats[f].bpp : 0;
}
int VlChannels(TVlPixelFormat f) {
  return f < 10 ? kFormats[f].channels : 0;
}
const char* VlPixelFormatName(TVlPixelFormat f) {
  return f < 10 ? kFormats[f].name : "invalid";
}

// A single function-local instance, created on first use and shared by every caller in the
// process.
TVlLumaWeights& VlLumaWeights() {
  static TVlLumaWeights w;
  return w;
}

// -1 means no override is set, and each new bitmap then takes the memory-based
// CurrentFileThreshold. Any other value is copied into every bitmap constructed afterwards.
std::int64_t& TVlBitmap::DefaultFileThreshold() {
  static std::int64_t v = -1;
  return v;
}

// ===================================================================== construction, storage

TVlBitmap::TVlBitmap() {
  // The threshold is fixed at construction. Later changes to the override or to free memory do not
  // affect an existing bitmap.
  fileThreshold = DefaultFileThreshold() != -1 ? DefaultFileThreshold() : CurrentFileThreshold();
}

// The status is discarded. A failed allocation leaves the bitmap as Allocate left it.
TVlBitmap::TVlBitmap(std::int32_t width, std::int32_t height, TVlPixelFormat format) : TVlBitmap() {
  (void)AllocateImage(width, height, format);
}

TVlBitmap::~TVlBitmap() {
  // Passing true also releases the alpha plane, which is itself a TVlBitmap and frees its own
  // storage.
  FreeImage(true);
}

// For file storage, the shared row buffer and every pinned row are written back before the file is
// released, but only when accessMode has its write bit (2). All other fields are then returned to
// the empty state.
void TVlBitmap::FreeImage(bool freeAlpha) {
  if (file_) {
    ReleaseRowBuffer();
    for (auto& p : pinned_)
      if (accessMode & 2)
        WriteBackRow(p.y, p.buf.get());
  }
  pinned_.clear();
  rowBuf_.reset();
  rowBufY_ = -1;
  file_.reset();
  // For a buffer attached with AttachBuffer, block_ holds nothing, so the caller's memory is not
  // freed here. base_ is only cleared.
  block_.reset();
  base_ = display_ = nullptr;
  externalBlock_ = false;
  palette_.reset();
  paletteUsed_ = 0;
  // With freeAlpha false the alpha plane survives while the image storage goes.
  if (freeAlpha)
    alpha_.reset();
  width_ = height_ = bitsPerPixel_ = channels_ = rowLength_ = 0;
  pixelFormat_ = vlNone;
}

TVlStatus TVlBitmap::AllocateImage(std::int32_t width, std::int32_t height, TVlPixelFormat format) {
  // Reuses the current storage, and keeps its pixels, only when nothing has marked it for
  // reallocation and size and format are unchanged. Otherwise the storage is rebuilt with the
  // current row alignment.
  if (!needsAllocation_ && width == width_ && height == height_ && format == pixelFormat_)
    return TVlStatus::Ok();
  return Allocate(width, height, format, rowAlignBits_);
}

// Always starts by freeing everything, including the alpha plane. A zero or negative size, or
// vlNone, leaves an empty bitmap and still returns Ok.
TVlStatus TVlBitmap::Allocate(std::int32_t width, std::int32_t height, TVlPixelFormat format, std::int32_t alignBits) {
  FreeImage(true);
  needsAllocation_ = false;
  alphaFull_ = false;
  if (width <= 0 || height <= 0 || format == vlNone)
    return TVlStatus::Ok();
  if (format > vlCIELab)
    return TVlStatus::BadData("unknown pixel format");
  // Storage in the vlTBitmap location always uses 32-bit row alignment. For the four rejected
  // formats, width and height are set but no storage exists and the format stays vlNone.
  if (location_ == vlTBitmap) {
    alignBits = 32;
    switch (format) {
      case vl32f:
        width_ = width, height_ = height;
        return TVlStatus::Unsupported("vl32f pixel format not allowed when Location=vlTBitmap");
      case vlCMYK:
        width_ = width, height_ = height;
        return TVlStatus::Unsupported("vlCMYK pixel format not allowed when Location=vlTBitmap");
      case vlRGB48:
        width_ = width, height_ = height;
        return TVlStatus::Unsupported("vlRGB48 pixel format not allowed when Location=vlTBitmap");
      case vlCIELab:
        width_ = width, height_ = height;
        return TVlStatus::Unsupported("vlCIELab pixel format not allowed when Location=vlTBitmap");
      case vl16g:
        // vl16g is stored as vl8g here, so the caller may get a different format from the one it
        // asked for. ChangeLocation checks for this case.
        format = vl8g;
        break;
      default:
        break;
    }
  }
  int bpp = kFormats[format].bpp;
  VL_TRY(CheckImageSize(width, height, bpp, alignBits));
  // Dereferenced straight away, because CheckImageSize has just accepted the same width, depth and
  // alignment.
  std::int32_t rowLength = *CheckedRowLength(width, bpp, alignBits);
  // Computed in 64 bits: 40000 rows of 60000 bytes is 2.4e9 bytes, beyond int32.
  std::int64_t size = std::int64_t(rowLength) * height;

  TVlLocation loc = location_;
  // The requested location is only a preference. A file request for an image below fileThreshold
  // stays in memory, and a memory request above it goes to a file. A size exactly equal to the
  // threshold keeps what was asked. vlTBitmap is never switched.
  if (loc == vlTempFile && size < fileThreshold)
    loc = vlInMemory;
  else if (loc == vlInMemory && size > fileThreshold)
    loc = vlTempFile;
  if (loc == vlTempFile) {
    auto f = std::make_unique<TVlTempFile>();
    // Creation is asked for the full size up front. If it fails the image falls back to memory.
    if (f->Create(size))
      file_ = std::move(f);
    else
      loc = vlInMemory;  // no temporary file: the image stays in memory
  }
  if (loc != vlTempFile) {
    // The 32 spare bytes leave room to move the start to a 32-byte boundary. nothrow turns an
    // allocation failure into a status rather than an exception.
    block_.reset(new (std::nothrow) std::uint8_t[static_cast<size_t>(size) + 32]);
    if (!block_)
      return TVlStatus::LimitExceeded("out of memory for the image");
    auto addr = reinterpret_cast<std::uintptr_t>(block_.get());
    // An address ending in 20 (decimal) moves forward by (32 - 20) & 31 = 12 bytes. An address
    // that is already aligned moves by (32 - 0) & 31 = 0.
    std::uint8_t* aligned = block_.get() + ((32 - (addr & 31)) & 31);
    // Only the vlTBitmap location sets display_. RowPointer walks it top-down, while base_ is
    // walked bottom-up.
    if (loc == vlTBitmap)
      display_ = base_ = aligned;
    else
      base_ = aligned;
  }
  if (format == vl8p) {
    // A new palette has 256 black entries, and all of them count as used.
    palette_.reset(new TVlRGB[256]());
    paletteUsed_ = 256;
  }
  // The location actually chosen is stored, so RowPointer uses the layout that was really
  // allocated.
  location_ = loc;
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bpp;
  channels_ = kFormats[format].channels;
  rowLength_ = rowLength;
  rowAlignBits_ = alignBits;
  pixelFormat_ = format;
  return TVlStatus::Ok();
}

// ===================================================================== rows

void TVlBitmap::WriteBackRow(std::int32_t y, const std::uint8_t* buf) {
  // Row y sits at y * rowLength_ in the file, top row first. The result of the write is ignored.
  if (file_)
    (void)file_->WriteAt(std::int64_t(y) * rowLength_, buf, rowLength_);
}

void TVlBitmap::ReadRow(std::int32_t y, std::uint8_t* buf) const {
  // A failed read hands back a row of zeros rather than stale bytes.
  if (file_ && !file_->ReadAt(std::int64_t(y) * rowLength_, buf, rowLength_))
    std::memset(buf, 0, static_cast<size_t>(rowLength_));
}

void TVlBitmap::ReleaseRowBuffer() {
  // The buffer memory is kept for the next row. Only its row index is cleared.
  if (rowBufY_ >= 0 && (accessMode & 2))
    WriteBackRow(rowBufY_, rowBuf_.get());
  rowBufY_ = -1;
}

// For vlTempFile the returned pointer is the one shared buffer. It is valid only until RowPointer
// is called for a different row, which first flushes it. With accessMode lacking the read bit (1)
// the buffer is not refilled, so the caller must overwrite the whole row.
std::uint8_t* TVlBitmap::RowPointer(std::int32_t y) {
  if (y < 0 || y >= height_ || rowLength_ == 0)
    return nullptr;
  switch (location_) {
    case vlInMemory:
      // Memory rows are stored bottom-up. With height 4, y = 0 is the fourth stored row, at offset
      // 3 * rowLength_.
      return base_ + std::int64_t(rowLength_) * (height_ - 1 - y);
    case vlTBitmap:
      return display_ + std::int64_t(rowLength_) * y;
    case vlTempFile:
      break;
  }
  // A pinned row has a single copy, so requests for it get the pinned buffer rather than a second,
  // diverging one.
  for (auto& p : pinned_)
    if (p.y == y)
      return p.buf.get();
  if (rowBufY_ == y)
    return rowBuf_.get();
  // Moving to another row writes the previous one back first, if the write bit is set.
  ReleaseRowBuffer();
  if (!rowBuf_)
    rowBuf_.reset(new std::uint8_t[static_cast<size_t>(rowLength_)]());
  if (accessMode & 1)
    ReadRow(y, rowBuf_.get());
  rowBufY_ = y;
  return rowBuf_.get();
}

// Gives a row buffer that stays valid across RowPointer calls until UnpinRow. Memory locations
// just return the row address. Pinning a row twice returns the same buffer, and one UnpinRow
// removes it.
std::uint8_t* TVlBitmap::PinRow(std::int32_t y) {
  if (location_ != vlTempFile)
    return RowPointer(y);
  if (y < 0 || y >= height_)
    return nullptr;
  for (auto& p : pinned_)
    if (p.y == y)
      return p.buf.get();
  if (rowBufY_ == y)
    ReleaseRowBuffer();  // the pinned copy takes over the row
  Pinned p{y, std::unique_ptr<std::uint8_t[]>(new std::uint8_t[static_cast<size_t>(rowLength_)]())};
  if (accessMode & 1)
    ReadRow(y, p.buf.get());
  pinned_.push_back(std::move(p));
  return pinned_.back().buf.get();
}

// Writes the pinned copy back when the write bit is set, then frees it. Rows that are not pinned,
// and memory locations, are ignored.
void TVlBitmap::UnpinRow(std::int32_t y) {
  if (location_ != vlTempFile)
    return;
  for (auto it = pinned_.begin(); it != pinned_.end(); ++it) {
    if (it->y == y) {
      if (accessMode & 2)
        WriteBackRow(y, it->buf.get());
      pinned_.erase(it);
      return;
    }
  }
}

// ===================================================================== palette

void TVlBitmap::PaletteColor(std::int32_t i, TVlRGB& out) const {
  // out is left unchanged when there is no palette or the index is outside 0..255.
  if (palette_ && i >= 0 && i < 256)
    out = palette_[i];
}

void TVlBitmap::SetPaletteColor(std::int32_t i, TVlRGB c) {
  // Unlike PaletteColor, writes are limited to the paletteUsed_ entries.
  if (palette_ && i >= 0 && i < paletteUsed_)
    palette_[i] = c;
}

// ===================================================================== assignment

// Copies rows from a bitmap of the same size and format (lengths may differ by alignment).
void TVlBitmap::CopyRowsFrom(const TVlBitmap& source) {
  // The source is changed despite the const: its access mode is switched and its row buffer is
  // flushed and reused. The caller must supply the same height and format. Only this bitmap's
  // height is used for the loop.
  auto& src = const_cast<TVlBitmap&>(source);
  // The fast path needs both file-backed with identical row length, so the byte offsets match one
  // to one.
  if (src.file_ && file_ && src.rowLength_ == rowLength_) {
    // Both in files: stream the content in 1 MiB chunks.
    src.ReleaseRowBuffer();
    // Flushes the source's pending rows so that its file holds every row before it is streamed.
    for (auto& p : src.pinned_) src.WriteBackRow(p.y, p.buf.get());
    ReleaseRowBuffer();
    // The destination's pinned copies are dropped unwritten, because the whole file is about to be
    // replaced.
    pinned_.clear();
    std::int64_t total = std::int64_t(rowLength_) * height_;
    std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[kChunk]);
    for (std::int64_t off = 0; off < total; off += kChunk) {
      std::int64_t n = std::min(kChunk, total - off);
      if (!src.file_->ReadAt(off, chunk.get(), n))
        std::memset(chunk.get(), 0, static_cast<size_t>(n));
      (void)file_->WriteAt(off, chunk.get(), n);
    }
    return;
  }
  std::uint8_t srcMode = src.accessMode, dstMode = accessMode;
  // Read-only on the source, so its rows are never written back, and write-only on the
  // destination, so its buffer is not loaded just to be overwritten.
  src.accessMode = 1;
  accessMode = 2;
  // Only the shorter row is copied, which skips differing padding. Width 3 vl24RGB has 9 bytes of
  // pixels: 12 per row with 32-bit alignment and 9 with 8-bit alignment, so 9 bytes are copied.
  size_t n = static_cast<size_t>(std::min(rowLength_, src.rowLength_));
  for (std::int32_t y = 0; y < height_; ++y) std::memcpy(RowPointer(y), src.RowPointer(y), n);
  // The last destination row must be flushed while the destination is still write-only.
  ReleaseRowBuffer();
  src.accessMode = srcMode;
  accessMode = dstMode;
}

TVlStatus TVlBitmap::CopyPixelsFrom(const TVlBitmap& source) {
  // Equal formats copy raw bytes. Otherwise ConvertPixelsFrom runs, which can turn the source
  // itself into vl24RGB on the way.
  if (source.pixelFormat_ == pixelFormat_) {
    CopyRowsFrom(source);
    return TVlStatus::Ok();
  }
  return ConvertPixelsFrom(const_cast<TVlBitmap&>(source));
}

// Replaces storage, pixels, palette, alpha plane, alphaFull_ and bilevelMethod with the source's.
// An empty source leaves this bitmap empty.
TVlStatus TVlBitmap::AssignImage(const TVlBitmap& source) {
  if (&source == this)
    return TVlStatus::Ok();
  // The vlTBitmap location keeps its fixed 32-bit rows. Other locations take the source's
  // alignment.
  std::int32_t align = location_ == vlTBitmap ? 32 : source.rowAlignBits_;
  TVlStatus st = Allocate(source.width_, source.height_, source.pixelFormat_, align);
  // Set even on failure, so the next AllocateImage reallocates rather than reusing this storage
  // because the size matches.
  needsAllocation_ = true;
  if (!st.ok())
    return st;
  if (source.IsEmpty())
    return TVlStatus::Ok();
  VL_TRY(CopyPixelsFrom(source));
  // An alpha plane never gets a plane of its own.
  if (!isAlphaPlane_) {
    if (source.alpha_) {
      alpha_ = std::make_unique<TVlBitmap>();
      alpha_->isAlphaPlane_ = true;
      // Alpha planes are not kept in the vlTBitmap location, so they go to memory instead.
      alpha_->location_ = location_ == vlTBitmap ? vlInMemory : location_;
      alpha_->fileThreshold = fileThreshold;
      VL_TRY(alpha_->AssignImage(*source.alpha_));
    } else {
      alpha_.reset();
    }
  }
  // Copied only when both sides have a palette, that is when both are vl8p.
  if (source.palette_ && palette_)
    std::memcpy(palette_.get(), source.palette_.get(), 256 * sizeof(TVlRGB));
  alphaFull_ = source.alphaFull_;
  bilevelMethod = source.bilevelMethod;
  return TVlStatus::Ok();
}

// Moves storage without copying, but only when both sides are, or both are not, in the vlTBitmap
// location and have the same alpha-plane role. Any other pair is copied through AssignImage, and
// the source is then freed.
TVlStatus TVlBitmap::TakeImage(TVlBitmap& source) {
  if (&source == this)
    return TVlStatus::Ok();
  if ((location_ == vlTBitmap) != (source.location_ == vlTBitmap) || isAlphaPlane_ != source.isAlphaPlane_) {
    TVlStatus st = AssignImage(source);
    source.FreeImage(true);
    return st;
  }
  // The storage changes hands; this bitmap's own settings stay, as with AssignImage.
  const std::int64_t keepThreshold = fileThreshold;
  const std::int32_t keepColors = quantizeColors;
  source.MoveStorageTo(*this);
  fileThreshold = keepThreshold;
  quantizeColors = keepColors;
  needsAllocation_ = true;
  return TVlStatus::Ok();
}

// Like AssignImage, but keeps this bitmap's own alpha plane and bilevelMethod. An empty source
// changes nothing, unlike AssignImage, which would empty this bitmap.
TVlStatus TVlBitmap::CopyImage(const TVlBitmap& source) {
  if (source.IsEmpty() || &source == this)
    return TVlStatus::Ok();
  // Moved out first because Allocate frees the alpha plane.
  std::unique_ptr<TVlBitmap> keepAlpha = std::move(alpha_);
  std::uint8_t keepBilevel = bilevelMethod;
  std::int32_t align = location_ == vlTBitmap ? 32 : source.rowAlignBits_;
  TVlStatus st = Allocate(source.width_, source.height_, source.pixelFormat_, align);
  needsAllocation_ = true;
  alpha_ = std::move(keepAlpha);
  if (!st.ok())
    return st;
  VL_TRY(CopyPixelsFrom(source));
  if (source.palette_ && palette_)
    std::memcpy(palette_.get(), source.palette_.get(), 256 * sizeof(TVlRGB));
  alphaFull_ = source.alphaFull_;
  bilevelMethod = keepBilevel;
  // The kept plane must describe the new rows: one of another size keeps its top-left part and
  // is opaque where it grows.
  if (alpha_ && (alpha_->width_ != width_ || alpha_->height_ != height_)) {
    if (alpha_->IsEmpty()) {
      alpha_.reset();
    } else {
      VL_TRY(alpha_->ResizeCanvas(width_, height_, 0, 0, 255, 255));
      alpha_->RecheckAlphaFull();
    }
  }
  return TVlStatus::Ok();
}

// Hands all storage (rows, palette, alpha plane, geometry) to `other`, leaving this empty.
void TVlBitmap::MoveStorageTo(TVlBitmap& other) {
  other.FreeImage(true);
  if (file_) {
    ReleaseRowBuffer();
    for (auto& p : pinned_) WriteBackRow(p.y, p.buf.get());
    pinned_.clear();
  }
  other.file_ = std::move(file_);
  // The receiver starts with no row buffer and allocates one on its first RowPointer call.
  other.rowBuf_.reset();
  other.rowBufY_ = -1;
  other.palette_ = std::move(palette_);
  other.paletteUsed_ = paletteUsed_;
  other.alpha_ = std::move(alpha_);
  other.block_ = std::move(block_);
  other.base_ = base_;
  other.display_ = display_;
  other.width_ = width_;
  other.height_ = height_;
  other.bitsPerPixel_ = bitsPerPixel_;
  other.channels_ = channels_;
  other.rowLength_ = rowLength_;
  other.pixelFormat_ = pixelFormat_;
  other.location_ = location_;
  other.alphaFull_ = alphaFull_;
  other.externalBlock_ = externalBlock_;
  other.rowAlignBits_ = rowAlignBits_;
  other.bilevelMethod = bilevelMethod;
  other.quantizeColors = quantizeColors;
  other.fileThreshold = fileThreshold;
  other.needsAllocation_ = false;
  base_ = display_ = nullptr;
  rowBuf_.reset();
  rowBufY_ = -1;
  externalBlock_ = false;
  paletteUsed_ = 0;
  width_ = height_ = bitsPerPixel_ = channels_ = rowLength_ = 0;
  pixelFormat_ = vlNone;
  // This bitmap is left empty, and the receiver is marked as freshly allocated.
  needsAllocation_ = true;
}

TVlStatus TVlBitmap::ChangeLocation(TVlLocation location) {
  if (location == location_)
    return TVlStatus::Ok();
  // With no pixels only the preference is recorded. The next AllocateImage reallocates because of
  // needsAllocation_.
  if (IsEmpty()) {
    location_ = location;
    needsAllocation_ = true;
    return TVlStatus::Ok();
  }
  // The old pixels are parked in a temporary bitmap. Allocate applies fileThreshold again, so a
  // request for vlInMemory with an image above the threshold still lands in a file.
  TVlBitmap old;
  MoveStorageTo(old);
  location_ = location;
  std::int32_t align = location == vlTBitmap ? 32 : old.rowAlignBits_;
  TVlStatus st = Allocate(old.width_, old.height_, old.pixelFormat_, align);
  needsAllocation_ = true;
  if (!st.ok()) {
    // On failure the parked storage comes back, including its location, so the pixels are not
    // lost.
    old.MoveStorageTo(*this);  // keep the pixels where they were
    return st;
  }
  // The only format change possible here is vl16g becoming vl8g when the target is vlTBitmap.
  if (pixelFormat_ != old.pixelFormat_) {  // vl16g shown as vl8g
    // The alpha plane is held aside during the conversion and attached again afterwards.
    std::unique_ptr<TVlBitmap> a = std::move(old.alpha_);
    VL_TRY(ConvertPixelsFrom(old));
    alpha_ = std::move(a);
  } else {
    CopyRowsFrom(old);
    if (old.palette_ && palette_)
      std::memcpy(palette_.get(), old.palette_.get(), 256 * sizeof(TVlRGB));
    alpha_ = std::move(old.alpha_);
  }
  if (alpha_ && location_ == vlTBitmap)
    (void)alpha_->ChangeLocation(vlInMemory);
  alphaFull_ = old.alphaFull_;
  return TVlStatus::Ok();
}

// Accepts only 8, 16, 32 or 64. The vlTBitmap location stays at 32 and reports Ok. Rows are
// rebuilt by raw copy, and the pixels keep their format.
TVlStatus TVlBitmap::SetRowAlignment(std::int32_t bits) {
  if (bits != 8 && bits != 16 && bits != 32 && bits != 64)
    return TVlStatus::BadData("row alignment must be 8, 16, 32 or 64 bits");
  if (bits == rowAlignBits_ || location_ == vlTBitmap)
    return TVlStatus::Ok();
  needsAllocation_ = true;
  if (IsEmpty()) {
    rowAlignBits_ = bits;
    return TVlStatus::Ok();
  }
  TVlBitmap old;
  MoveStorageTo(old);
  location_ = old.location_;
  TVlStatus st = Allocate(old.width_, old.height_, old.pixelFormat_, bits);
  needsAllocation_ = true;
  // On failure the old storage is moved back unchanged.
  if (!st.ok()) {
    old.MoveStorageTo(*this);
    return st;
  }
  CopyRowsFrom(old);
  if (old.palette_ && palette_)
    std::memcpy(palette_.get(), old.palette_.get(), 256 * sizeof(TVlRGB));
  alpha_ = std::move(old.alpha_);
  alphaFull_ = old.alphaFull_;
  return TVlStatus::Ok();
}

// Wraps caller memory without copying it. Rows are bottom-up like vlInMemory and 32-bit aligned,
// so the caller's buffer must hold rowLength * height bytes: width 10 vl8g needs 12 bytes per row.
// The memory is never freed here and must outlive the bitmap's use of it.
TVlStatus TVlBitmap::AttachBuffer(std::uint8_t* data, std::int32_t width, std::int32_t height, TVlPixelFormat format) {
  FreeImage(true);
  needsAllocation_ = true;
  if (!data || format == vlNone || format > vlCIELab)
    return TVlStatus::BadData("no buffer to attach");
  VL_TRY(CheckImageSize(width, height, kFormats[format].bpp, 32));
  width_ = width;
  height_ = height;
  bitsPerPixel_ = kFormats[format].bpp;
  channels_ = kFormats[format].channels;
  rowLength_ = *CheckedRowLength(width, bitsPerPixel_, 32);
  rowAlignBits_ = 32;
  pixelFormat_ = format;
  location_ = vlInMemory;
  base_ = data;
  externalBlock_ = true;
  // The palette is owned by the bitmap even though the pixel memory is not.
  if (format == vl8p) {
    palette_.reset(new TVlRGB[256]());
    paletteUsed_ = 256;
  }
  return TVlStatus::Ok();
}

// ===================================================================== conversion

namespace {

// One row of any format as colours (the PixelAsRGB rules).
void RowToRGB(const TVlBitmap& b, const std::uint8_t* row, std::int32_t w, TVlRGB* out) {
  const TVlRGB* pal = b.Palette();
  switch (b.PixelFormat()) {
    case vl1g:
      for (std::int32_t x = 0; x < w; ++x) {
        std::uint8_t v = VlGetBit(row, x) ? 255 : 0;
        out[x] = {v, v, v};
      }
      break;
    case vl8p:
      for (std::int32_t x = 0; x < w; ++x) out[x] = pal ? pal[row[x]] : TVlRGB{};
      break;
    case vl8g:
      for (std::int32_t x = 0; x < w; ++x) out[x] = {row[x], row[x], row[x]};
      break;
    case vl16g:
      for (std::int32_t x = 0; x < w; ++x) {
        std::uint8_t v = row[2 * x + 1];
        out[x] = {v, v, v};
      }
      break;
    case vl24RGB:
      std::memcpy(out, row, size_t(w) * 3);
      break;
    case vl32f:
      for (std::int32_t x = 0; x < w; ++x) {
        std::uint8_t v = std::uint8_t(TruncScaled(GetF(row + 4 * x), 255.0));
        out[x] = {v, v, v};
      }
      break;
    case vlCMYK:
      for (std::int32_t x = 0; x < w; ++x) out[x] = CMYKToRGB(row + 4 * x);
      break;
    case vlRGB48:
      // vlRGB48 stores red, green and blue words in that order, so the high bytes at offsets 5, 3
      // and 1 come out in TVlRGB's blue, green, red order.
      for (std::int32_t x = 0; x < w; ++x) out[x] = {row[6 * x + 5], row[6 * x + 3], row[6 * x + 1]};
      break;
    case vlCIELab:
      for (std::int32_t x = 0; x < w; ++x) out[x] = LabToRGB(row + 3 * x);
      break;
    default:
      for (std::int32_t x = 0; x < w; ++x) out[x] = {};
  }
}

// Gray 0..255 of every pixel of a row, by the rule of its format.
void RowToGray(const TVlBitmap& b, const std::uint8_t* row, std::int32_t w, std::uint8_t* out,
               std::vector<TVlRGB>& scratch) {
  switch (b.PixelFormat()) {
    case vl8g:
      std::memcpy(out, row, size_t(w));
      return;
    case vl16g:
      for (std::int32_t x = 0; x < w; ++x) out[x] = row[2 * x + 1];
      return;
    case vl32f:
      for (std::int32_t x = 0; x < w; ++x) out[x] = std::uint8_t(TruncScaled(GetF(row + 4 * x), 255.0));
      return;
    default:
      scratch.resize(size_t(w));
      RowToRGB(b, row, w, scratch.data());
      for (std::int32_t x = 0; x < w; ++x) out[x] = std::uint8_t(VlGray(scratch[x]));
  }
}

// The bilevel threshold: gray of the mean colour over all pixels (64-bit sums).
int MeanThreshold(TVlBitmap& src) {
  std::vector<TVlRGB> rgb(static_cast<size_t>(src.Width()));
  std::uint64_t sr = 0, sg = 0, sb = 0;
  std::uint8_t mode = src.accessMode;
  // Read-only access means the walk over the rows never writes a row back to a file.
  src.accessMode = 1;
  for (std::int32_t y = 0; y < src.Height(); ++y) {
    RowToRGB(src, src.RowPointer(y), src.Width(), rgb.data());
    for (const auto& c : rgb) {
      sr += c.r;
      sg += c.g;
      sb += c.b;
    }
  }
  src.accessMode = mode;
  std::uint64_t n = std::uint64_t(src.Width()) * std::uint64_t(src.Height());
  return VlGray(int(sr / n), int(sg / n), int(sb / n));
}

}  // namespace

// Converts in place: the current storage is parked in a temporary bitmap, new storage is allocated
// in the target format, and the pixels are converted back into this bitmap. If allocation fails,
// the original storage and format are restored.
TVlStatus TVlBitmap::ConvertToFormat(TVlPixelFormat format) {
  if (format == pixelFormat_ || IsEmpty())
    return TVlStatus::Ok();
  if (format == vlNone || format > vlCIELab)
    return TVlStatus::BadData("unknown pixel format");
  TVlBitmap old;
  old.bilevelMethod = bilevelMethod;
  MoveStorageTo(old);
  // The vlTBitmap location keeps 32-bit rows. A vl16g target there is allocated as vl8g, and the
  // formats that location rejects fail here.
  TVlStatus st = Allocate(old.width_, old.height_, format, location_ == vlTBitmap ? 32 : old.rowAlignBits_);
  if (!st.ok()) {
    old.MoveStorageTo(*this);
    return st;
  }
  return ConvertPixelsFrom(old);
}

// Needs equal sizes. Otherwise it returns Ok and does nothing. The source's alpha plane, if any,
// moves to this bitmap. For some pairs the source itself is converted to vl24RGB first.
TVlStatus TVlBitmap::ConvertPixelsFrom(TVlBitmap& src) {
  if (&src == this || src.width_ != width_ || src.height_ != height_ || IsEmpty())
    return TVlStatus::Ok();
  const TVlPixelFormat sf = src.pixelFormat_, df = pixelFormat_;
  const std::int32_t w = width_, h = height_;
  std::uint8_t srcMode = src.accessMode, dstMode = accessMode;
  src.accessMode = 1;
  accessMode = 2;
  // Its destructor runs on every return, including early returns from VL_TRY. It flushes both row
  // buffers and then restores the saved access modes.
  struct RestoreModes {
    TVlBitmap &s, &d;
    std::uint8_t sm, dm;
    ~RestoreModes() {
      s.ReleaseRowBuffer();
      d.ReleaseRowBuffer();
      s.accessMode = sm;
      d.accessMode = dm;
    }
  } restore{src, *this, srcMode, dstMode};

  auto grayPalette = [&] {
    // An identity grey palette: index i maps to i, i, i.
    for (int i = 0; i < 256; ++i) palette_[i] = {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};
  };
  // Planes never receive a plane. A plane that would land in the vlTBitmap location is moved to
  // memory.
  auto moveAlpha = [&] {
    if (!isAlphaPlane_) {
      alpha_ = std::move(src.alpha_);
      if (alpha_ && location_ == vlTBitmap && alpha_->location_ == vlTBitmap)
        (void)alpha_->ChangeLocation(vlInMemory);
    }
  };

  if (sf == df) {
    CopyRowsFrom(src);
    if (src.palette_ && palette_)
      std::memcpy(palette_.get(), src.palette_.get(), 256 * sizeof(TVlRGB));
    moveAlpha();
    return TVlStatus::Ok();
  }

  // ---- into vl1g: the bilevel rule ----
  if (df == vl1g) {
    // With method 1 a vlRGB48 source is first converted in place to vl24RGB, so the caller's
    // source changes format.
    if (sf == vlRGB48 && bilevelMethod == 1)
      VL_TRY(src.ConvertToFormat(vl24RGB));
    int threshold = bilevelMethod == 1 ? MeanThreshold(src) : 0;
    src.accessMode = 1;
    std::vector<std::uint8_t> gray(static_cast<size_t>(w));
    std::vector<TVlRGB> scratch;
    for (std::int32_t y = 0; y < h; ++y) {
      RowToGray(src, src.RowPointer(y), w, gray.data(), scratch);
      std::uint8_t* d = RowPointer(y);
      // The row is cleared first because set bits are ORed in. The padding bits then stay zero.
      std::memset(d, 0, size_t(rowLength_));
      for (std::int32_t x = 0; x < w; ++x) {
        // Grey 200 gives 50: at x = 0, y = 3 the table entry is 40, below 50, so the pixel is
        // white. Grey 100 gives 25, which is not above 40, so it stays black.
        bool white = bilevelMethod == 0 ? kDither[x & 7][y & 7] < gray[x] / 4 : gray[x] >= threshold;
        if (white)
          d[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
      }
    }
    moveAlpha();
    return TVlStatus::Ok();
  }

  // ---- into vl8p from vl24RGB: the quantizer ----
  if (sf == vl24RGB && df == vl8p) {
    // The colour count is clamped to 1..256, and this bitmap's palette storage is handed to the
    // quantizer. A negative index from MapColour is stored as 0.
    TVlQuantizer q(src, 0, -1, std::clamp(quantizeColors, 1, 256), palette_.get());
    src.accessMode = 1;
    for (std::int32_t y = 0; y < h; ++y) {
      const std::uint8_t* s = src.RowPointer(y);
      std::uint8_t* d = RowPointer(y);
      for (std::int32_t x = 0; x < w; ++x) {
        std::int32_t i = q.MapColour({s[3 * x], s[3 * x + 1], s[3 * x + 2]});
        d[x] = std::uint8_t(i < 0 ? 0 : i);
      }
    }
    moveAlpha();
    return TVlStatus::Ok();
  }

  // Pairs with a direct rule; each returns true when handled.
  auto direct = [&]() -> bool {
    const TVlRGB* pal = src.palette_.get();
    static const TVlRGB kBlack{};
    // A vl8p source without a palette reads as black.
    auto entry = [&](std::uint8_t i) -> const TVlRGB& { return pal ? pal[i] : kBlack; };
    if (df == vl8p && (sf == vl1g || sf == vl8g || sf == vl16g || sf == vl32f)) {
      if (sf == vl1g) {
        // The bit value becomes the index, so a vl8p palette needs entry 1 white and entry 0
        // black. The other entries are black.
        for (int i = 0; i < 256; ++i) palette_[i] = i == 1 ? TVlRGB{255, 255, 255} : TVlRGB{};
      } else {
        grayPalette();
      }
    }
    for (std::int32_t y = 0; y < h; ++y) {
      const std::uint8_t* s = src.RowPointer(y);
      std::uint8_t* d = RowPointer(y);
      switch (sf) {
        case vl1g:
          for (std::int32_t x = 0; x < w; ++x) {
            bool b = VlGetBit(s, x);
            switch (df) {
              case vl8p:
                d[x] = b;
                break;
              case vl8g:
                d[x] = b ? 255 : 0;
                break;
              case vl16g:
                Put16(d + 2 * x, b ? 65535 : 0);
                break;
              case vl24RGB:
                std::memset(d + 3 * x, b ? 255 : 0, 3);
                break;
              case vlRGB48:
                std::memset(d + 6 * x, b ? 255 : 0, 6);
                break;
              case vl32f:
                PutF(d + 4 * x, b ? 1.0f : 0.0f);
                break;
              default:
                return false;
            }
          }
          break;
        case vl8p:
          for (std::int32_t x = 0; x < w; ++x) {
            const TVlRGB& c = entry(s[x]);
            switch (df) {
              case vl8g:
                d[x] = std::uint8_t(VlGray(c));
                break;
              case vl16g:
                // Pure red, 255,0,0, gives 212 * 255 * 257 / 1000 = 13893.
                Put16(d + 2 * x, std::uint32_t(Luma1000x257(c.r, c.g, c.b)));
                break;
              case vl24RGB:
                std::memcpy(d + 3 * x, &c, 3);
                break;
              case vl32f:
                PutF(d + 4 * x, float(LumaFloat(c.r, c.g, c.b) / 255.0));
                break;
              case vlRGB48:
                // vlRGB48 words run red, green, blue, the reverse of the vl24RGB bytes. 255 * 257
                // = 65535 is full scale.
                Put16(d + 6 * x, c.r * 257u);
                Put16(d + 6 * x + 2, c.g * 257u);
                Put16(d + 6 * x + 4, c.b * 257u);
                break;
              default:
                return false;
            }
          }
          break;
        case vl8g:
          for (std::int32_t x = 0; x < w; ++x) {
            std::uint8_t v = s[x];
            switch (df) {
              case vl8p:
                d[x] = v;
                break;
              case vl16g:
                // Multiplying by 257 repeats the byte in both halves: 128 becomes 0x8080 = 32896.
                Put16(d + 2 * x, v * 257u);
                break;
              case vlRGB48:
                Put16(d + 6 * x, v * 257u), Put16(d + 6 * x + 2, v * 257u), Put16(d + 6 * x + 4, v * 257u);
                break;
              case vl24RGB:
                std::memset(d + 3 * x, v, 3);
                break;
              case vl32f:
                PutF(d + 4 * x, float(v / 255.0));
                break;
              default:
                return false;
            }
          }
          break;
        case vl16g:
          for (std::int32_t x = 0; x < w; ++x) {
            std::uint16_t v = Get16(s + 2 * x);
            switch (df) {
              case vl8p:
              case vl8g:
                // Keeps the high byte: 0x8040 becomes 0x80. A vl8p target reads it through the
                // grey palette set above.
                d[x] = std::uint8_t(v >> 8);
                break;
              case vl24RGB:
                std::memset(d + 3 * x, v >> 8, 3);
                break;
              case vl32f:
                PutF(d + 4 * x, float(v / 65535.0));
                break;
              case vlRGB48:
                Put16(d + 6 * x, v), Put16(d + 6 * x + 2, v), Put16(d + 6 * x + 4, v);
                break;
              default:
                return false;
            }
          }
          break;
        case vl24RGB:
          for (std::int32_t x = 0; x < w; ++x) {
            TVlRGB c{s[3 * x], s[3 * x + 1], s[3 * x + 2]};
            switch (df) {
              case vl8g:
                d[x] = std::uint8_t(VlGray(c));
                break;
              case vl16g:
                Put16(d + 2 * x, std::uint32_t(Luma1000x257(c.r, c.g, c.b)));
                break;
              case vl32f:
                PutF(d + 4 * x, float(LumaFloat(c.r, c.g, c.b) / 255.0));
                break;
              case vlCMYK:
                RGBToCMYK(c, d + 4 * x);
                break;
              case vlRGB48:
                Put16(d + 6 * x, c.r * 257u), Put16(d + 6 * x + 2, c.g * 257u), Put16(d + 6 * x + 4, c.b * 257u);
                break;
              case vlCIELab:
                RGBToLab(c, d + 3 * x);
                break;
              default:
                return false;
            }
          }
          break;
        case vl32f:
          for (std::int32_t x = 0; x < w; ++x) {
            double v = GetF(s + 4 * x);
            switch (df) {
              case vl8p:
              case vl8g:
                // Values outside 0..1 wrap in the byte store, as TruncScaled describes.
                d[x] = std::uint8_t(TruncScaled(v, 255.0));
                break;
              case vl24RGB:
                std::memset(d + 3 * x, std::uint8_t(TruncScaled(v, 255.0)), 3);
                break;
              case vl16g:
                Put16(d + 2 * x, std::uint32_t(TruncScaled(v, 65535.0)));
                break;
              case vlRGB48: {
                std::uint32_t t = std::uint32_t(TruncScaled(v, 65535.0));
                Put16(d + 6 * x, t), Put16(d + 6 * x + 2, t), Put16(d + 6 * x + 4, t);
                break;
              }
              default:
                return false;
            }
          }
          break;
        case vlCMYK:
          if (df != vl24RGB)
            return false;
          for (std::int32_t x = 0; x < w; ++x) {
            TVlRGB c = CMYKToRGB(s + 4 * x);
            std::memcpy(d + 3 * x, &c, 3);
          }
          break;
        case vlRGB48:
          for (std::int32_t x = 0; x < w; ++x) {
            std::uint16_t r = Get16(s + 6 * x), g = Get16(s + 6 * x + 2), b = Get16(s + 6 * x + 4);
            switch (df) {
              case vl8g:
                // The grey of 8-bit values is taken from the high byte of each 16-bit component.
                d[x] = std::uint8_t(VlGray(r >> 8, g >> 8, b >> 8));
                break;
              case vl16g:
                // White gives (212 + 713 + 75) * 65535 / 1000 = 65535, and the largest product,
                // 65,535,000, fits in 32 bits.
                Put16(d + 2 * x, (212u * r + 713u * g + 75u * b) / 1000u);
                break;
              case vl24RGB:
                // The red word's high byte goes to byte 2, because vl24RGB bytes are blue, green,
                // red.
                d[3 * x] = std::uint8_t(b >> 8), d[3 * x + 1] = std::uint8_t(g >> 8),
                      d[3 * x + 2] = std::uint8_t(r >> 8);
                break;
              // Full scale is 65535, so white stays 1.0.
              case vl32f:
                PutF(d + 4 * x, float(LumaFloat(r, g, b) / 65535.0));
                break;
              default:
                return false;
            }
          }
          break;
        case vlCIELab:
          if (df != vl24RGB)
            return false;
          for (std::int32_t x = 0; x < w; ++x) {
            TVlRGB c = LabToRGB(s + 3 * x);
            std::memcpy(d + 3 * x, &c, 3);
          }
          break;
        default:
          return false;
      }
    }
    return true;
  };

  // For example, vlCMYK to vl8g becomes vlCMYK to vl24RGB in the source, then the vl24RGB rule to
  // vl8g. The recursive call moves the alpha plane.
  if (!direct()) {
    // No rule for this pair: the source goes to vl24RGB first, then the vl24RGB rule applies.
    src.accessMode = srcMode;
    VL_TRY(src.ConvertToFormat(vl24RGB));
    src.accessMode = 1;
    if (df == vl24RGB) {
      CopyRowsFrom(src);
    } else {
      accessMode = 2;
      return ConvertPixelsFrom(src);
    }
  }
  moveAlpha();
  return TVlStatus::Ok();
}

// ===================================================================== canvas and areas

void TVlBitmap::FillArea(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, double value) {
  if (IsEmpty())
    return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width_ - 1);
  y2 = std::min(y2, height_ - 1);
  if (x1 > x2 || y1 > y2)
    return;
  // One pixel's bytes for the value.
  std::uint8_t px[8] = {};
  // Worked out for every format but only used by the colour formats.
  TVlRGB c = VlColorToRGB(static_cast<TVlColor>(static_cast<std::int64_t>(value)) & 0xFFFFFF);
  switch (pixelFormat_) {
    case vl8p:
    case vl8g:
      px[0] = std::uint8_t(TruncScaled(value, 1.0));
      break;
    case vl16g:
      Put16(px, std::uint32_t(TruncScaled(value, 1.0)));
      break;
    case vl24RGB:
      px[0] = c.b, px[1] = c.g, px[2] = c.r;
      break;
    case vl32f:
      PutF(px, float(value));
      break;
    case vlCMYK:
      RGBToCMYK(c, px);
      break;
    case vlRGB48:
      Put16(px, c.r * 257u), Put16(px + 2, c.g * 257u), Put16(px + 4, c.b * 257u);
      break;
    case vlCIELab:
      RGBToLab(c, px);
      break;
    default:
      break;
  }
  const int bytes = bitsPerPixel_ / 8;
  std::vector<std::uint8_t> pattern;
  if (pixelFormat_ != vl1g) {
    // The pixel bytes are repeated across the clipped width once, so each row needs a single
    // memcpy. vl1g has zero bytes per pixel and uses VlFillBits instead.
    pattern.resize(size_t(x2 - x1 + 1) * size_t(bytes));
    for (size_t i = 0; i < pattern.size(); i += size_t(bytes)) std::memcpy(pattern.data() + i, px, size_t(bytes));
  }
  for (std::int32_t y = y1; y <= y2; ++y) {
    std::uint8_t* r = RowPointer(y);
    if (pixelFormat_ == vl1g)
      VlFillBits(r, x1, x2 - x1 + 1, value != 0);
    else
      std::memcpy(r + std::int64_t(x1) * bytes, pattern.data(), pattern.size());
  }
  // Writes the last row back for file storage.
  ReleaseRowBuffer();
}

// Besides filling, sets alphaFull_ when the value is full scale for the format: 255 for byte
// formats, 65535 for vl16g, 1.0 for vl32f, and all 24 colour bits set for the colour formats. For
// vl1g any non-zero value counts.
void TVlBitmap::FillImage(double value) {
  if (IsEmpty())
    return;
  FillArea(0, 0, width_ - 1, height_ - 1, value);
  switch (pixelFormat_) {
    case vl1g:
      alphaFull_ = value != 0;
      break;
    case vl8p:
    case vl8g:
      alphaFull_ = value == 255;
      break;
    case vl16g:
      alphaFull_ = value == 65535;
      break;
    case vl32f:
      alphaFull_ = value == 1.0;
      break;
    default:
      alphaFull_ = (static_cast<std::int64_t>(value) & 0xFFFFFF) == 0xFFFFFF;
      break;
  }
}

// Copies between equal formats, vl1g to vl1g bit by bit, or vl1g to vl24RGB as 0 or 255 per
// channel. Any other pair copies nothing. Coordinates are clipped against both bitmaps by
// ClipCopy.
void TVlBitmap::CopyArea(TVlBitmap& dst, std::int32_t sx, std::int32_t sy, std::int32_t w, std::int32_t h,
                         std::int32_t dx, std::int32_t dy) {
  TVlRect r = ClipCopy(sx, sy, w, h, dx, dy, width_, height_, dst.width_, dst.height_);
  if (r.W <= 0 || r.H <= 0 || IsEmpty() || dst.IsEmpty())
    return;
  const std::int64_t SX = r.SX, SY = r.SY, W = r.W, H = r.H, DX = r.DX, DY = r.DY;
  const TVlPixelFormat sf = pixelFormat_, df = dst.pixelFormat_;
  const bool bits = sf == vl1g && df == vl1g;
  const bool bw = sf == vl1g && df == vl24RGB;
  if (!bits && !bw && sf != df)
    return;
  const int bytes = bitsPerPixel_ / 8;
  // The whole source row is copied out before the destination row is fetched. Within one
  // file-backed bitmap the second RowPointer call would otherwise swap out the shared buffer. It
  // also covers overlapping spans in the same row.
  std::vector<std::uint8_t> tmp(static_cast<size_t>(rowLength_));
  // Within one bitmap, walk rows so that no source row is overwritten before it is read.
  const bool same = &dst == this;
  // When the destination is below the source, rows go from the bottom up. With SY = 0, DY = 2 and
  // H = 5, rows 4 down to 0 are handled, so source row 2 is read before row 0's copy overwrites
  // it.
  const bool upward = same && DY > SY;
  for (std::int64_t i = 0; i < H; ++i) {
    std::int64_t r = upward ? H - 1 - i : i;
    std::memcpy(tmp.data(), RowPointer(std::int32_t(SY + r)), tmp.size());
    std::uint8_t* d = dst.RowPointer(std::int32_t(DY + r));
    if (bits) {
      VlCopyBits(d, DX, tmp.data(), SX, W);
    } else if (bw) {
      for (std::int64_t x = 0; x < W; ++x) std::memset(d + 3 * (DX + x), VlGetBit(tmp.data(), SX + x) ? 255 : 0, 3);
    } else {
      std::memcpy(d + DX * bytes, tmp.data() + SX * bytes, size_t(W * bytes));
    }
  }
  dst.ReleaseRowBuffer();
}

// Combines by per-pixel maximum: 100 and 180 give 180. AlphaChannel creates an opaque plane on
// either side that has none, so a missing destination plane ends up fully 255.
void TVlBitmap::MergeAlphaArea(TVlBitmap& dst, std::int32_t sx, std::int32_t sy, std::int32_t w, std::int32_t h,
                               std::int32_t dx, std::int32_t dy) {
  TVlBitmap* sa = AlphaChannel();
  TVlBitmap* da = dst.AlphaChannel();
  if (!sa || !da)
    return;
  TVlRect r = ClipCopy(sx, sy, w, h, dx, dy, sa->width_, sa->height_, da->width_, da->height_);
  if (r.W <= 0 || r.H <= 0)
    return;
  const std::int64_t SX = r.SX, SY = r.SY, W = r.W, H = r.H, DX = r.DX, DY = r.DY;
  std::vector<std::uint8_t> tmp(static_cast<size_t>(W));
  for (std::int64_t r = 0; r < H; ++r) {
    // The planes are vl8g, one byte per pixel, so SX and DX are byte offsets. The copy into tmp
    // serves merges within one plane.
    std::memcpy(tmp.data(), sa->RowPointer(std::int32_t(SY + r)) + SX, tmp.size());
    std::uint8_t* d = da->RowPointer(std::int32_t(DY + r)) + DX;
    for (std::int64_t x = 0; x < W; ++x) d[x] = std::max(d[x], tmp[size_t(x)]);
  }
  da->ReleaseRowBuffer();
  // The maximum can only raise values, but the flag is recomputed from the whole plane.
  da->RecheckAlphaFull();
}

// Anchors per axis: 0 keeps the start, 1 the centre, and any other value the end. New area is
// filled with fill, and new alpha with alphaFill. The image and its plane are each rebuilt into
// fresh storage.
TVlStatus TVlBitmap::ResizeCanvas(std::int32_t newWidth, std::int32_t newHeight, int hAnchor, int vAnchor, double fill,
                                  std::uint8_t alphaFill) {
  if (newWidth == width_ && newHeight == height_)
    return TVlStatus::Ok();
  if (IsEmpty())
    return TVlStatus::Ok();
  // For each axis: which part of the old content lands where.
  auto axis = [](std::int32_t oldLen, std::int32_t newLen, int anchor, std::int32_t& src, std::int32_t& dst,
                 std::int32_t& len) {
    // Old 100, new 60, centred: diff 40, off 20, so source starts at 20 and 60 pixels go to 0. Old
    // 60, new 100, anchor 2: all 60 pixels go to offset 40.
    std::int32_t diff = std::abs(newLen - oldLen);
    std::int32_t off = anchor == 0 ? 0 : anchor == 1 ? diff / 2 : diff;
    if (newLen < oldLen)
      src = off, dst = 0, len = newLen;
    else
      src = 0, dst = off, len = oldLen;
  };
  std::int32_t sx, dx, cw, sy, dy, ch;
  axis(width_, newWidth, hAnchor, sx, dx, cw);
  axis(height_, newHeight, vAnchor, sy, dy, ch);

  // Builds a new bitmap of the new size with b's format, location and alignment, copies the kept
  // area in, and moves its storage into b. b's alpha plane and alphaFull_ are saved around the
  // move, which would otherwise replace them.
  auto rebuild = [&](TVlBitmap& b, double value) -> TVlStatus {
    TVlBitmap n;
    n.location_ = b.location_ == vlTBitmap ? vlTBitmap : b.location_;
    n.fileThreshold = b.fileThreshold;
    n.isAlphaPlane_ = b.isAlphaPlane_;
    VL_TRY(n.Allocate(newWidth, newHeight, b.pixelFormat_, b.rowAlignBits_));
    // FillImage sets n's alphaFull_, but b keeps its own flag, which is restored below.
    n.FillImage(value);
    b.CopyArea(n, sx, sy, cw, ch, dx, dy);
    if (b.palette_ && n.palette_)
      std::memcpy(n.palette_.get(), b.palette_.get(), 256 * sizeof(TVlRGB));
    std::unique_ptr<TVlBitmap> alpha = std::move(b.alpha_);
    bool full = b.alphaFull_;
    n.MoveStorageTo(b);
    b.alpha_ = std::move(alpha);
    b.alphaFull_ = full;
    b.needsAllocation_ = true;
    return TVlStatus::Ok();
  };
  VL_TRY(rebuild(*this, fill));
  if (alpha_) {
    VL_TRY(rebuild(*alpha_, alphaFill));
    alpha_->RecheckAlphaFull();
  }
  return TVlStatus::Ok();
}

TVlStatus TVlBitmap::SetWidthKeep(std::int32_t width) {
  // Keeps the top-left. The new area becomes 0 and the alpha plane opaque.
  return ResizeCanvas(width, height_, 0, 0, 0, 255);
}
TVlStatus TVlBitmap::SetHeightKeep(std::int32_t height) {
  return ResizeCanvas(width_, height, 0, 0, 0, 255);
}

// Out-of-range coordinates and empty bitmaps give black.
TVlRGB TVlBitmap::PixelAsRGB(std::int32_t x, std::int32_t y) {
  if (IsEmpty() || x < 0 || y < 0 || x >= width_ || y >= height_)
    return {};
  const std::uint8_t* row = RowPointer(y);
  TVlRGB out[1];
  // RowToRGB on a one-pixel window: shift the row start for byte formats, keep the bit index for vl1g.
  if (pixelFormat_ == vl1g) {
    std::uint8_t v = VlGetBit(row, x) ? 255 : 0;
    return {v, v, v};
  }
  // Byte formats are moved to pixel x by offsetting the row start, then one pixel is converted.
  RowToRGB(*this, row + std::int64_t(x) * (bitsPerPixel_ / 8), 1, out);
  return out[0];
}

// vl8p looks only at the palette entries in use, whether or not pixels refer to them. vl24RGB
// checks every pixel. All other formats report true without reading pixels.
bool TVlBitmap::IsAllGray() {
  if (pixelFormat_ == vl8p) {
    for (std::int32_t i = 0; i < paletteUsed_; ++i)
      if (palette_[i].r != palette_[i].g || palette_[i].g != palette_[i].b)
        return false;
    return true;
  }
  if (pixelFormat_ == vl24RGB) {
    for (std::int32_t y = 0; y < height_; ++y) {
      const std::uint8_t* r = RowPointer(y);
      for (std::int32_t x = 0; x < width_; ++x)
        if (r[3 * x] != r[3 * x + 1] || r[3 * x + 1] != r[3 * x + 2])
          return false;
    }
  }
  return true;
}

// ===================================================================== alpha plane

TVlBitmap* TVlBitmap::AlphaChannel() {
  if (isAlphaPlane_)
    return this;
  if (!alpha_) {
    alpha_ = std::make_unique<TVlBitmap>();
    alpha_->isAlphaPlane_ = true;
    alpha_->location_ = location_ == vlTBitmap ? vlInMemory : location_;
    alpha_->fileThreshold = fileThreshold;
    if (!IsEmpty() && alpha_->AllocateImage(width_, height_, vl8g).ok())
      alpha_->FillImage(255);
  }
  return alpha_.get();
}

// Coordinates are checked against the image, not the plane. Without a plane every pixel reads as
// opaque 255.
std::uint8_t TVlBitmap::AlphaAt(std::int32_t x, std::int32_t y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_)
    return 0;
  if (isAlphaPlane_)
    return RowPointer(y)[x];
  if (!alpha_)
    return 255;
  return alpha_->RowPointer(y)[x];
}

// Creates the plane on demand. Writing 255 never sets alphaFull_ back to true, which takes
// RecheckAlphaFull.
void TVlBitmap::SetAlphaAt(std::int32_t x, std::int32_t y, std::uint8_t v) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_)
    return;
  TVlBitmap* a = AlphaChannel();
  if (a->IsEmpty())
    return;
  a->RowPointer(y)[x] = v;
  if (v != 255)
    a->alphaFull_ = false;
}

// Stops at the first value below 255. An empty plane counts as full.
void TVlBitmap::RecheckAlphaFull() {
  TVlBitmap* a = isAlphaPlane_ ? this : alpha_.get();
  if (!a)
    return;
  bool full = true;
  for (std::int32_t y = 0; y < a->height_ && full; ++y) {
    const std::uint8_t* r = a->RowPointer(y);
    for (std::int32_t x = 0; x < a->width_; ++x)
      if (r[x] != 255) {
        full = false;
        break;
      }
  }
  a->alphaFull_ = full;
}

// Blending is done only for vl24RGB: each channel becomes bg + (p - bg) * a / 256, rounded down.
// Other formats just lose the plane.
void TVlBitmap::DropAlpha(bool blend, TVlColor colour) {
  if (isAlphaPlane_ || !alpha_)
    return;
  if (blend && pixelFormat_ == vl24RGB && !alpha_->IsEmpty()) {
    TVlRGB bg = VlColorToRGB(colour);
    const int bgc[3] = {bg.b, bg.g, bg.r};
    for (std::int32_t y = 0; y < height_; ++y) {
      std::uint8_t* p = RowPointer(y);
      const std::uint8_t* a = alpha_->RowPointer(y);
      for (std::int32_t x = 0; x < width_; ++x)
        for (int c = 0; c < 3; ++c) {
          std::int64_t prod = std::int64_t(p[3 * x + c] - bgc[c]) * a[x] * 1024;
          // p = 200, bg = 0, a = 128 gives 200 * 128 * 1024 >> 18 = 100. p = 0, bg = 255, a = 128
          // gives -127.5, floored to -128, so the result is 127.
          p[3 * x + c] = std::uint8_t(bgc[c] + (prod >> 18));  // arithmetic shift: floor
        }
    }
    ReleaseRowBuffer();
  }
  alpha_.reset();
}

// A null mask makes the plane opaque. Otherwise a 1-bit mask gives 0 or 255 and an 8-bit mask is
// copied as is. Pixels outside the mask's size become 0.
void TVlBitmap::AlphaFromMask(const TVlMask* mask) {
  TVlBitmap* a = AlphaChannel();
  if (a->IsEmpty())
    return;
  if (!mask) {
    a->FillImage(255);
    return;
  }
  std::int32_t w = std::min(width_, mask->Width()), h = std::min(height_, mask->Height());
  for (std::int32_t y = 0; y < height_; ++y) {
    std::uint8_t* d = a->RowPointer(y);
    // The row is cleared first, so the part past the mask's width and the rows past its height
    // become transparent.
    std::memset(d, 0, size_t(width_));
    if (y >= h)
      continue;
    const std::uint8_t* s = mask->RowPointer(y);
    if (mask->BitsPerPixel() == 1) {
      for (std::int32_t x = 0; x < w; ++x) d[x] = VlGetBit(s, x) ? 255 : 0;
    } else {
      std::memcpy(d, s, size_t(w));
    }
  }
  a->ReleaseRowBuffer();
  // Both flags: the plane's own, and the image's, which the page store reads to decide whether
  // the plane is worth keeping (a colour fill of the image, as a tiled page gets before its
  // tiles arrive, sets the image's).
  a->alphaFull_ = mask->full;
  alphaFull_ = mask->full;
}

// Only vl1g, vl8g and vl24RGB are used. Other formats, or a failed mask allocation, leave the mask
// as it was. Allocation clears the mask and its bounds.
void TVlBitmap::MaskFromImage(TVlMask& mask) {
  if (IsEmpty())
    return;
  int depth;
  switch (pixelFormat_) {
    case vl1g:
      depth = 1;
      break;
    case vl8g:
    case vl24RGB:
      depth = 8;
      break;
    default:
      return;
  }
  if (!mask.Allocate(width_, height_, depth).ok())
    return;
  for (std::int32_t y = 0; y < height_; ++y) {
    const std::uint8_t* s = RowPointer(y);
    for (std::int32_t x = 0; x < width_; ++x) {
      std::uint8_t v;
      if (pixelFormat_ == vl1g)
        v = VlGetBit(s, x);
      else if (pixelFormat_ == vl8g)
        v = s[x];
      else
        v = std::uint8_t(VlGray(s[3 * x + 2], s[3 * x + 1], s[3 * x]) / 4);
      // Only non-zero values go through SetPixel, so the mask's bounding box covers just the set
      // pixels.
      if (v)
        mask.SetPixel(x, y, v);
    }
  }
  // full is true only when every pixel of the mask ended up non-zero.
  std::int64_t setCount = 0;
  for (std::int32_t y = 0; y < height_; ++y)
    for (std::int32_t x = 0; x < width_; ++x) setCount += mask.GetPixel(x, y) ? 1 : 0;
  mask.full = setCount == std::int64_t(width_) * height_;
}

// ===================================================================== raw snapshot

namespace {
// Twelve bytes with no terminator, compared byte by byte when a snapshot is read.
constexpr char kSnapshotSignature[12] = {'T', 'V', 'L', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};
// The sizes of the fixed fields: signature 12, version and palette count 4 each, width and height
// 4 each, format and full flag 1 each, colour count 4, two doubles 16, extra block 16, flag 1,
// contrast and alignment 4 each. That is 75, plus the has-alpha byte, 76.
constexpr std::int64_t kSnapshotFixed = 76;

// Little-endian two's complement: -1 becomes four 0xFF bytes.
void PutI32(std::vector<std::uint8_t>& v, std::int32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(std::uint8_t(std::uint32_t(x) >> (8 * i)));
}
// The eight bytes are the host's double layout.
void PutF64(std::vector<std::uint8_t>& v, double d) {
  std::uint8_t b[8];
  std::memcpy(b, &d, 8);
  v.insert(v.end(), b, b + 8);
}
}  // namespace

// vl8p at 10x2 with 32-bit rows: 768 palette bytes, 24 row bytes and 76 fixed bytes make 868. An
// alpha plane adds 2 * 12 plus its flag byte, 25, for 893.
std::int64_t TVlBitmap::RawSnapshotSize() const {
  std::int64_t n = std::int64_t(paletteUsed_) * 3 + std::int64_t(rowLength_) * height_ + kSnapshotFixed;
  if (alpha_)
    n += std::int64_t(alpha_->rowLength_) * alpha_->height_ + 1;
  return n;
}

// Writes the header, the rows from top to bottom whatever the storage order, the has-alpha byte,
// then the plane's rows and its full flag. It returns false at the first failed write, possibly
// after part of the data has been written.
bool TVlBitmap::WriteRawSnapshot(TVlStream& target) {
  std::vector<std::uint8_t> head;
  head.insert(head.end(), kSnapshotSignature, kSnapshotSignature + 12);
  // Version 0. The reader accepts any non-negative version.
  PutI32(head, 0);
  PutI32(head, paletteUsed_);
  for (std::int32_t i = 0; i < paletteUsed_; ++i) {
    head.push_back(palette_[i].b);
    head.push_back(palette_[i].g);
    head.push_back(palette_[i].r);
  }
  PutI32(head, width_);
  PutI32(head, height_);
  head.push_back(pixelFormat_);
  head.push_back(alphaFull_ ? 1 : 0);
  PutI32(head, quantizeColors);
  PutF64(head, display.low);
  PutF64(head, display.high);
  head.insert(head.end(), display.extra.begin(), display.extra.end());
  head.push_back(display.flag);
  PutI32(head, display.contrast);
  PutI32(head, rowAlignBits_);
  if (!target.WriteAll(head.data(), std::int64_t(head.size())))
    return false;
  std::uint8_t mode = accessMode;
  // Read-only while writing, so file rows are never written back.
  accessMode = 1;
  bool ok = true;
  for (std::int32_t y = 0; y < height_ && ok; ++y) ok = target.WriteAll(RowPointer(y), rowLength_);
  accessMode = mode;
  if (!ok)
    return false;
  std::uint8_t has = alpha_ ? 1 : 0;
  if (!target.WriteByte(has))
    return false;
  if (alpha_) {
    for (std::int32_t y = 0; y < alpha_->height_; ++y)
      if (!target.WriteAll(alpha_->RowPointer(y), alpha_->rowLength_))
        return false;
    if (!target.WriteByte(alpha_->alphaFull_ ? 1 : 0))
      return false;
  }
  return true;
}

// Any failure gives an empty vector.
std::vector<std::uint8_t> TVlBitmap::WriteRawSnapshot() {
  TVlMemoryStream s;
  if (!WriteRawSnapshot(s))
    return {};
  return s.TakeBytes();
}

bool TVlBitmap::ReadRawSnapshot(const std::uint8_t* data, std::int64_t size) {
  TVlMemoryStream s(data, size);
  return ReadRawSnapshot(s);
}

// Returns false and leaves this bitmap unchanged on any malformed or short input. The palette,
// header, rows and plane are all read into a temporary bitmap, which only replaces this one at the
// end.
bool TVlBitmap::ReadRawSnapshot(TVlStream& source) {
  // Everything is read and validated into locals before this bitmap changes.
  std::uint8_t sig[12];
  if (!source.ReadExact(sig, 12) || std::memcmp(sig, kSnapshotSignature, 12) != 0)
    return false;
  auto i32 = [&](std::int32_t& v) {
    std::uint8_t b[4];
    if (!source.ReadExact(b, 4))
      return false;
    v = std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                     std::uint32_t(b[3]) << 24);
    return true;
  };
  auto f64 = [&](double& d) {
    std::uint8_t b[8];
    if (!source.ReadExact(b, 8))
      return false;
    std::memcpy(&d, b, 8);
    return true;
  };
  std::int32_t version, palUsed;
  if (!i32(version) || version < 0 || !i32(palUsed) || palUsed < 0 || palUsed > 256)
    return false;
  TVlRGB pal[256];
  for (std::int32_t i = 0; i < palUsed; ++i) {
    std::uint8_t c[3];
    if (!source.ReadExact(c, 3))
      return false;
    pal[i] = {c[0], c[1], c[2]};
  }
  std::int32_t w, h, quant, contrast, align;
  std::uint8_t fmt, full, flag;
  TVlDisplayParams disp;
  if (!i32(w) || !i32(h) || !source.ReadExact(&fmt, 1) || !source.ReadExact(&full, 1) || !i32(quant) ||
      !f64(disp.low) || !f64(disp.high) || !source.ReadExact(disp.extra.data(), 16) || !source.ReadExact(&flag, 1) ||
      !i32(contrast) || !i32(align))
    return false;
  disp.flag = flag;
  disp.contrast = contrast;
  // Formats 1..9 are accepted, and vlNone is refused.
  if (fmt < vl1g || fmt > vlCIELab)
    return false;
  if (align != 8 && align != 16 && align != 32 && align != 64)
    return false;
  if (!CheckImageSize(w, h, kFormats[fmt].bpp, align).ok())
    return false;
  std::int64_t rowLen = *CheckedRowLength(w, kFormats[fmt].bpp, align);
  // The plane's rows are always vl8g with 32-bit alignment, whatever the image's alignment.
  std::int64_t alphaRowLen = *CheckedRowLength(w, 8, 32);
  std::int64_t rows = rowLen * h;
  // The rows and the has-alpha byte must be there before anything is allocated.
  if (source.Remaining() < rows + 1)
    return false;

  TVlBitmap fresh;
  // The vlTBitmap location is reapplied only after the storage has been taken over, further down.
  fresh.location_ = location_ == vlTBitmap ? vlInMemory : location_;
  fresh.fileThreshold = fileThreshold;
  fresh.isAlphaPlane_ = isAlphaPlane_;
  // A result whose format differs from the stored one is refused as well as a failed allocation.
  if (!fresh.Allocate(w, h, TVlPixelFormat(fmt), align).ok() || fresh.pixelFormat_ != fmt)
    return false;
  // Write-only while filling, so file rows are not loaded just to be overwritten. Mode 3
  // afterwards allows both reading and writing.
  fresh.accessMode = 2;
  for (std::int32_t y = 0; y < h; ++y)
    if (!source.ReadExact(fresh.RowPointer(y), rowLen))
      return false;
  fresh.ReleaseRowBuffer();
  fresh.accessMode = 3;
  std::uint8_t has;
  if (!source.ReadExact(&has, 1) || has > 1)
    return false;
  if (has) {
    // The plane's rows plus its flag byte must be present before the plane is allocated.
    if (source.Remaining() < alphaRowLen * h + 1)
      return false;
    fresh.alpha_ = std::make_unique<TVlBitmap>();
    TVlBitmap& a = *fresh.alpha_;
    a.isAlphaPlane_ = true;
    a.location_ = fresh.location_;
    a.fileThreshold = fileThreshold;
    if (!a.AllocateImage(w, h, vl8g).ok())
      return false;
    for (std::int32_t y = 0; y < h; ++y)
      if (!source.ReadExact(a.RowPointer(y), alphaRowLen))
        return false;
    a.ReleaseRowBuffer();
    std::uint8_t afull;
    if (!source.ReadExact(&afull, 1))
      return false;
    a.alphaFull_ = afull != 0;
  }
  // Accepted: take over the new storage and fields.
  if (fresh.palette_)
    for (std::int32_t i = 0; i < palUsed; ++i) fresh.palette_[i] = pal[i];
  // bilevelMethod is this bitmap's own setting. The colour count, alphaFull_ and display
  // parameters come from the stream.
  std::uint8_t keepBilevel = bilevelMethod;
  TVlLocation wasLocation = location_;
  fresh.quantizeColors = quant;
  fresh.alphaFull_ = full != 0;
  fresh.MoveStorageTo(*this);
  bilevelMethod = keepBilevel;
  display = disp;
  if (wasLocation == vlTBitmap)
    (void)ChangeLocation(vlTBitmap);
  needsAllocation_ = true;
  return true;
}

// ===================================================================== mask

TVlStatus TVlMask::Allocate(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel) {
  if (bitsPerPixel != 1 && bitsPerPixel != 8)
    return TVlStatus::BadData("mask depth must be 1 or 8 bits");
  VL_TRY(CheckImageSize(width, height, bitsPerPixel, 32));
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bitsPerPixel;
  rowLength_ = *CheckedRowLength(width, bitsPerPixel, 32);
  rows_.assign(size_t(rowLength_) * size_t(height), 0);
  left = top = INT32_MAX;
  right = bottom = 0;
  full = false;
  return TVlStatus::Ok();
}

void TVlMask::Clear() {
  std::fill(rows_.begin(), rows_.end(), 0);
  left = top = INT32_MAX;
  right = bottom = 0;
  full = false;
}

// Keeps the overlapping top-left part. A mask that was never allocated has depth 0 and becomes
// 8-bit. The bounding box is clipped to the new size: right 90 with a new width of 50 becomes 49.
// If that leaves left past right, or top past bottom, the box is reset to empty.
TVlStatus TVlMask::Resize(std::int32_t width, std::int32_t height) {
  TVlMask n;
  VL_TRY(n.Allocate(width, height, bitsPerPixel_ ? bitsPerPixel_ : 8));
  std::int32_t w = std::min(width, width_), h = std::min(height, height_);
  for (std::int32_t y = 0; y < h; ++y) {
    if (bitsPerPixel_ == 1)
      VlCopyBits(n.RowPointer(y), 0, RowPointer(y), 0, w);
    else
      std::memcpy(n.RowPointer(y), RowPointer(y), size_t(w));
  }
  if (!IsEmpty()) {
    n.left = left, n.top = top;
    n.right = std::min(right, width - 1);
    n.bottom = std::min(bottom, height - 1);
    if (n.left > n.right || n.top > n.bottom)
      n.left = n.top = INT32_MAX, n.right = n.bottom = 0;
  }
  *this = std::move(n);
  return TVlStatus::Ok();
}

// Out-of-range coordinates give 0. A 1-bit mask returns 0 or 1.
std::uint8_t TVlMask::GetPixel(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_)
    return 0;
  const std::uint8_t* r = RowPointer(y);
  return bitsPerPixel_ == 1 ? VlGetBit(r, x) : r[x];
}

// A 1-bit mask stores any non-zero value as 1. The bounding box only grows: clearing a pixel never
// shrinks it.
void TVlMask::SetPixel(std::int32_t x, std::int32_t y, std::uint8_t v) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_)
    return;
  std::uint8_t* r = RowPointer(y);
  if (bitsPerPixel_ == 1)
    VlSetBit(r, x, v != 0);
  else
    r[x] = v;
  if (v) {
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x);
    bottom = std::max(bottom, y);
  }
}
