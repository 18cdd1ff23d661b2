/*
 * Opens and draws Windows metafiles: it reads sizes from the header here and hands translation and
 * drawing to a renderer module found at run time. VlOpenMetafile recognises a placeable WMF, an
 * EMF or a plain WMF, stores the picture's own size in pixels and its kind (9 or 10), and keeps
 * the bytes; a plain WMF is translated once just to learn its size. VlMetafileRenderSize turns a
 * requested size into a render size. VlRenderMetafile translates the kept bytes to SVG again, has
 * the module draw them into an ARGB buffer, and composites that buffer onto the background in a
 * vl24RGB bitmap. The module table is the only state shared by all calls, and it is looked up once
 * per process.
 */
#include "imaging/formats/metafile.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "imaging/formats/metafile_backend/metafile_backend.h"
#include "imaging/limits.h"

namespace {

// Both header units are converted at this rate: a placeable WMF's box through its units per inch,
// and an EMF frame through 2540 hundredths of a millimetre per inch.
constexpr std::int64_t kPixelsPerInch = 96;
// The largest side of a render in pixels; VlMetafileRenderSize scales down to it and
// VlRenderMetafile refuses anything beyond it.
constexpr std::int32_t kMaxSide = 16000;

// The renderer module, loaded once on the first metafile: from $VELLUMO_METAFILE_MODULE, else
// where the build put it, else by name from the library path. Null when none loads; the module
// stays loaded for the rest of the process.
const TVlMetafileBackend* Backend() {
  // A function-local static set up by a lambda runs once, even when threads race, so only the
  // first metafile pays for the dlopen attempts, and a failure is remembered for the process.
  static const TVlMetafileBackend* table = [] {
    std::vector<std::string> candidates;
    if (const char* env = std::getenv("VELLUMO_METAFILE_MODULE"); env && *env)
      candidates.emplace_back(env);
#ifdef VL_METAFILE_MODULE_PATH
    candidates.emplace_back(VL_METAFILE_MODULE_PATH);
#endif
    candidates.emplace_back("libvl_metafile.so");
    for (const std::string& path : candidates) {
      // RTLD_NOW resolves every symbol at load, so a module whose libraries are incomplete fails
      // here and not in the middle of a render; RTLD_LOCAL keeps its symbols out of the program's
      // namespace.
      void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module)
        continue;
      auto entry = reinterpret_cast<TVlMetafileBackendEntry>(dlsym(module, "VlMetafileBackendTable"));
      const TVlMetafileBackend* t = entry ? entry() : nullptr;
      // A table of another version is refused, its module is unloaded and the next candidate is
      // tried, so the layout the program reads matches the one it was built with.
      if (t && t->version == kVlMetafileBackendVersion)
        return t;
      dlclose(module);
    }
    return static_cast<const TVlMetafileBackend*>(nullptr);
  }();
  return table;
}

// Maps a module result to a status; kVlMetafileBadData and any unknown code become badData with
// the caller's message.
TVlStatus StatusOfBackend(int code, const char* badData) {
  switch (code) {
    case kVlMetafileOk:
      return TVlStatus::Ok();
    case kVlMetafileNoMemory:
      return TVlStatus::LimitExceeded("cannot allocate the metafile picture");
    case kVlMetafileNoLibrary:
      return TVlStatus::LimitExceeded("cannot set up the metafile library");
    default:
      return TVlStatus::BadData(badData);
  }
}

constexpr TVlStatus kNoRenderer = TVlStatus::Unsupported("the metafile renderer module cannot be loaded");

// SVG text from the module, released by the module.
struct TModuleText {
  // The module allocates this text and only Backend()->freeText releases it; text is non-null only
  // after a loaded backend has filled it.
  char* text = nullptr;
  std::size_t length = 0;
  ~TModuleText() {
    if (text)
      Backend()->freeText(text);
  }
};

// Translates a WMF to SVG; also reports libwmf's idea of the picture size at 96 dpi.
TVlStatus WmfToSvg(const std::vector<std::uint8_t>& data, TModuleText& svg, unsigned& width, unsigned& height) {
  const TVlMetafileBackend* b = Backend();
  if (!b)
    return kNoRenderer;
  return StatusOfBackend(b->wmfToSvg(data.data(), data.size(), &svg.text, &svg.length, &width, &height),
                         "WMF data cannot be read");
}

TVlStatus EmfToSvg(const std::vector<std::uint8_t>& data, std::int32_t width, std::int32_t height, TModuleText& svg) {
  const TVlMetafileBackend* b = Backend();
  if (!b)
    return kNoRenderer;
  return StatusOfBackend(b->emfToSvg(data.data(), data.size(), width, height, &svg.text, &svg.length),
                         "EMF data cannot be read");
}

}  // namespace

TVlStatus VlOpenMetafile(std::vector<std::uint8_t> data, TVlMetafile& out) {
  out = TVlMetafile{};
  const std::size_t n = data.size();
  // These little-endian readers stay inside the data. u16 gives -1 past the end, so a header cut
  // before its type field fails the type test instead of reading out of range; s32 gives 0 past
  // the end.
  auto u16 = [&](std::size_t at) -> std::int64_t { return at + 2 <= n ? data[at] | data[at + 1] << 8 : -1; };
  auto s16 = [&](std::size_t at) -> std::int64_t { return static_cast<std::int16_t>(u16(at)); };
  auto s32 = [&](std::size_t at) -> std::int64_t {
    return at + 4 <= n ? static_cast<std::int32_t>(std::uint32_t(data[at]) | data[at + 1] << 8 | data[at + 2] << 16 |
                                                   std::uint32_t(data[at + 3]) << 24)
                       : 0;
  };
  if (n < 18)
    return TVlStatus::Truncated("metafile too short");
  // A placeable WMF starts with its key and an EMF with record type 1; anything else is tried as a
  // plain WMF header.
  const std::uint32_t first = static_cast<std::uint32_t>(s32(0));
  if (first == 0x9AC6CDD7) {  // placeable WMF: key, handle, bbox, units per inch
    const std::int64_t left = s16(6), top = s16(8), right = s16(10), bottom = s16(12);
    const std::int64_t inch = u16(14);
    const std::int64_t type = u16(22), headerSize = u16(24);
    // The standard WMF header follows the 22-byte placeable header: type 1 or 2, header size 9.
    if ((type != 1 && type != 2) || headerSize != 9)
      return TVlStatus::BadData("not a Windows metafile");
    if (inch <= 0)
      return TVlStatus::BadData("metafile has no units per inch");
    // Example: a box of 0..1440 at 1440 units per inch gives 1440 * 96 / 1440 = 96 pixels; abs()
    // accepts a box given right to left.
    out.width = std::abs(right - left) * kPixelsPerInch / inch;
    out.height = std::abs(bottom - top) * kPixelsPerInch / inch;
    out.kind = 9;
  } else if (first == 1 && data.size() >= 88 && std::memcmp(data.data() + 40, " EMF", 4) == 0) {
    // Bounds are inclusive device pixels at offsets 8..20, and the frame is at 24..36.
    const std::int64_t bl = s32(8), bt = s32(12), br = s32(16), bb = s32(20);
    const std::int64_t fl = s32(24), ft = s32(28), fr = s32(32), fb = s32(36);
    // The frame is in 0.01 mm; fall back to the device bounds when it is empty.
    out.width = (fr - fl) * kPixelsPerInch / 2540;
    out.height = (fb - ft) * kPixelsPerInch / 2540;
    // Example: a frame 0..25400 wide gives 25400 * 96 / 2540 = 960 pixels; an empty or reversed
    // frame falls back to the bounds, so 0..99 gives 100.
    if (out.width <= 0 || out.height <= 0) {
      out.width = br - bl + 1;
      out.height = bb - bt + 1;
    }
    out.kind = 10;
  } else {
    const std::int64_t type = u16(0), headerSize = u16(2);
    if ((type != 1 && type != 2) || headerSize != 9)
      return TVlStatus::BadData("not a Windows metafile");
    // The SVG is produced only for libwmf's size at 96 dpi and is released when svg leaves scope.
    TModuleText svg;
    unsigned w = 0, h = 0;
    VL_TRY(WmfToSvg(data, svg, w, h));
    out.width = w;
    out.height = h;
    out.kind = 9;
  }
  // Every branch can yield 0 or a negative side, for example from a zero-width box or reversed
  // bounds.
  if (out.width <= 0 || out.height <= 0)
    return TVlStatus::BadData("metafile size is zero");
  // The bytes move into out only on success, so a refused file leaves out as reset above.
  out.data = std::move(data);
  return TVlStatus::Ok();
}

// A negative side is derived from the other in the picture's proportion: own size 800 x 600 with
// width -1 and height 300 gives 300 * 800 / 600 = 400 x 300.
bool VlMetafileRenderSize(std::int64_t mw, std::int64_t mh, std::int32_t width, std::int32_t height, std::int64_t& w,
                          std::int64_t& h) {
  if (width >= 0 && height >= 0) {
    w = width, h = height;
  } else if (width < 0 && height >= 0) {
    if (mh <= 0)
      return false;
    h = height, w = std::int64_t(height) * mw / mh;
  } else if (height < 0 && width >= 0) {
    if (mw <= 0)
      return false;
    w = width, h = mh * width / mw;
  } else {
    w = mw, h = mh;
  }
  if (w <= 0 || h <= 0)
    return false;
  // Example: 32000 x 8000 becomes 16000 x 8000 * 16000 / 32000 = 4000; std::max keeps a very thin
  // picture at least 1 pixel wide.
  if (w > kMaxSide || h > kMaxSide) {
    if (w >= h)
      h = std::max<std::int64_t>(1, h * kMaxSide / w), w = kMaxSide;
    else
      w = std::max<std::int64_t>(1, w * kMaxSide / h), h = kMaxSide;
  }
  return true;
}

TVlStatus VlRenderMetafile(const TVlMetafile& m, std::int32_t width, std::int32_t height, TVlColor background,
                           bool transparency, TVlBitmap& target) {
  // The size checked here is the ARGB buffer's, 32 bits a pixel, which the module fills before the
  // bitmap exists.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
    return TVlStatus::BadData("metafile render size out of range");
  VL_TRY(CheckImageSize(width, height, 32));
  TModuleText svg;
  // An EMF is translated at the render size. A WMF is translated at its own size and then
  // stretched by the module, so the size libwmf reports here goes unused.
  if (m.kind == 10) {
    VL_TRY(EmfToSvg(m.data, width, height, svg));
  } else {
    unsigned w = 0, h = 0;
    VL_TRY(WmfToSvg(m.data, svg, w, h));
  }
  std::vector<std::uint8_t> argb;
  // This is the buffer renderSvg writes, width * 4 bytes a row with no padding; an allocation
  // failure becomes LimitExceeded instead of an exception.
  try {
    argb.resize(std::size_t(width) * std::size_t(height) * 4);
  } catch (const std::bad_alloc&) {
    return TVlStatus::LimitExceeded("cannot allocate the metafile picture");
  }
  VL_TRY(StatusOfBackend(Backend()->renderSvg(svg.text, svg.length, width, height, argb.data()),
                         "metafile picture cannot be drawn"));
  TVlStatus s = target.AllocateImage(width, height, vl24RGB);
  // An allocation that reports success but leaves no pixels, or no alpha plane when transparency
  // is asked for, is still refused.
  if (s && target.IsEmpty())
    s = TVlStatus::LimitExceeded("cannot allocate the image");
  if (s && transparency && !target.AlphaChannel())
    s = TVlStatus::LimitExceeded("cannot allocate the alpha plane");
  if (!s)
    return s;
  if (!transparency)
    target.FreeAlpha();
  const TVlRGB bg = VlColorToRGB(background);
  for (std::int32_t y = 0; y < height; ++y) {
    const auto* px = reinterpret_cast<const std::uint32_t*>(argb.data() + std::size_t(y) * std::size_t(width) * 4);
    std::uint8_t* row = target.RowPointer(y);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint32_t p = px[x];  // premultiplied ARGB in native order
      // The premultiplied colour is added to the background weighted by the uncovered part: a =
      // 128 and red 100 over background red 255 gives 100 + 255 * 127 / 255 = 227.
      const unsigned a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      // A vl24RGB row holds blue, green, red.
      row[x * 3] = static_cast<std::uint8_t>(b + bg.b * (255 - a) / 255);
      row[x * 3 + 1] = static_cast<std::uint8_t>(g + bg.g * (255 - a) / 255);
      row[x * 3 + 2] = static_cast<std::uint8_t>(r + bg.r * (255 - a) / 255);
    }
    if (transparency) {
      std::uint8_t* ar = target.AlphaChannel()->RowPointer(y);
      // Any coverage counts as opaque: a partly covered edge pixel gets 255, and its colour is
      // already mixed with the background.
      for (std::int32_t x = 0; x < width; ++x) ar[x] = (px[x] >> 24) ? 255 : 0;
    }
  }
  if (transparency)
    target.RecheckAlphaFull();
  return TVlStatus::Ok();
}
