// GIF reader, frame counter and animation canvas (see gif.h).
#include "imaging/formats/gif.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "imaging/formats/gif_lzw.h"
#include "imaging/limits.h"

namespace {

// A frame whose pixels exceed (remaining bytes + 1) * 4096 plus this slack is refused before any
// memory is taken for it.
constexpr std::int64_t kPixelsPerByte = 4096;  // the most one byte of LZW data can yield
constexpr std::int64_t kSlackPixels = std::int64_t(1) << 20;

using TColourTable = std::array<TVlRGB, 256>;

// The 13-byte screen descriptor is kept raw so that the six-byte signature and version can be
// copied from it.
struct TGifHeader {
  std::uint8_t raw[13] = {};
  std::int32_t screenWidth = 0, screenHeight = 0;
  bool hasGlobal = false;
  int globalSizeCode = 0;
  std::uint8_t background = 0;
  std::uint8_t aspect = 0;
};

std::uint16_t Get16(const std::uint8_t* p) {
  return std::uint16_t(p[0] | p[1] << 8);
}

bool ReadByte(TVlStream& s, std::uint8_t& b) {
  return s.Read(&b, 1) == 1;
}

// A colour table of 2^(code + 1) entries into a zero-filled 256-entry table.
bool ReadTable(TVlStream& s, int sizeCode, TColourTable& table) {
  table.fill(TVlRGB{});
  // A code of 7 gives 256 entries and a code of 0 gives 2; rgb holds 768 bytes, enough for the
  // largest table.
  const int n = 2 << sizeCode;
  std::uint8_t rgb[768];
  const std::int64_t got = s.Read(rgb, 3 * n);
  // The file's red-green-blue bytes are passed reversed, the same order the DIB reader uses for
  // its blue-green-red tables. On a short read the complete entries are kept and the rest stay
  // zero.
  for (int i = 0; i < n && 3 * i + 2 < got; ++i) table[size_t(i)] = TVlRGB{rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i]};
  // False means the table was cut short; the image loop then stops.
  return got == 3 * n;
}

// Passes over sub-blocks up to the zero length (or the end of the stream).
void SkipSubBlocks(TVlStream& s) {
  std::uint8_t n = 0;
  while (ReadByte(s, n) && n != 0) {
    // A length that runs past the end moves the stream to its end, which ends every later read.
    if (s.Remaining() < n) {
      s.Seek(s.Size());
      return;
    }
    s.Seek(s.Position() + n);
  }
}

// Passes over the LZW data of an image: the code size byte, then sub-blocks.
void SkipImageData(TVlStream& s) {
  std::uint8_t codeSize = 0;
  if (ReadByte(s, codeSize))
    SkipSubBlocks(s);
}

bool IsBlack(TVlRGB c) {
  return c.r == 0 && c.g == 0 && c.b == 0;
}
bool IsWhite(TVlRGB c) {
  return c.r == 255 && c.g == 255 && c.b == 255;
}

TVlStatus ReadHeader(TVlStream& s, TGifHeader& h) {
  const std::int64_t got = s.Read(h.raw, 13);
  // The first check separates "not a GIF" from a header that is merely cut short.
  if (got < 3 || std::memcmp(h.raw, "GIF", 3) != 0)
    return TVlStatus::BadData("not a GIF file");
  if (got < 13)
    return TVlStatus::Truncated("GIF header cut short");
  h.screenWidth = Get16(h.raw + 6);
  h.screenHeight = Get16(h.raw + 8);
  // Byte 10: bit 7 says a global table follows, and the low three bits give its size code.
  h.hasGlobal = (h.raw[10] & 0x80) != 0;
  h.globalSizeCode = h.raw[10] & 7;
  h.background = h.raw[11];
  h.aspect = h.raw[12];
  return TVlStatus::Ok();
}

// Pixels that were not in the data are white.
void FillUndecoded(std::vector<std::uint8_t>& done, std::int64_t stored, std::int32_t w, std::int32_t h,
                   bool interlaced) {
  // Marks the display rows that are fully decoded: the stored/w complete rows in transmission
  // order, mapped through the interlace order. Other rows stay 0 and are later treated as missing.
  done.assign(size_t(h), 0);
  const std::int64_t fullRows = stored / w;
  for (std::int64_t k = 0; k < fullRows && k < h; ++k)
    done[size_t(GIFRowOfSentRow(std::int32_t(k), h, interlaced))] = 1;
  (void)interlaced;
}

}  // namespace

// Walks the blocks in order and counts image descriptors as frames. It decodes only the frame
// numbered params.gifImageIndex and keeps scanning to the trailer, so frameCount covers the whole
// file. A frame whose data ends early is kept with its missing pixels filled white, and Truncated
// is returned.
TVlStatus ReadGIF(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly, std::unique_ptr<TVlMask>* alphaMask, std::int32_t* frameCount) {
  if (frameCount)
    *frameCount = 0;
  progress.Report(0);
  if (progress.Aborted())
    return TVlStatus::Aborted();
  TGifHeader h;
  if (TVlStatus s = ReadHeader(stream, h); !s)
    return s;
  params.gifVersion.assign(reinterpret_cast<const char*>(h.raw), 6);
  params.gifScreenWidth = h.screenWidth;
  params.gifScreenHeight = h.screenHeight;
  params.gifAspectRatio = h.aspect;
  // GIF has no resolution field, so 300 dpi is always reported.
  params.SetDpiX(300);
  params.SetDpiY(300);
  params.samplesPerPixel = 1;

  TColourTable global{};
  if (h.hasGlobal) {
    ReadTable(stream, h.globalSizeCode, global);
    // Any background index fits the 256-entry table.
    params.gifBackgroundColor = global[h.background];
  } else {
    // No global table: black and white until a local table says otherwise.
    global[1] = TVlRGB{255, 255, 255};
    params.gifBackgroundColor = global[h.background];
  }
  if (stream.Remaining() == 0)
    return TVlStatus::Truncated("GIF file ends after its header");

  // A negative index matches no frame, so every frame is skipped and only counted.
  const std::int32_t wanted = params.gifImageIndex;
  std::int32_t frames = 0;
  // Graphic-control values are read only while frames equals wanted, which is the extension just
  // before the wanted image.
  std::uint8_t gcePacked = 0, gceTransparent = 0;
  std::uint16_t gceDelay = 0;
  TVlStatus result = TVlStatus::Ok();

  for (;;) {
    if (progress.Aborted())
      return TVlStatus::Aborted();
    std::uint8_t block = 0;
    // The trailer ';' or the end of the stream ends the walk without an error.
    if (!ReadByte(stream, block) || block == ';')
      break;
    if (block == '!') {
      std::uint8_t label = 0;
      if (!ReadByte(stream, label))
        break;
      // The graphic control block carries packed flags, a two-byte delay and the transparent
      // index, in that order. A zero length was the terminator and a short read means the stream
      // ended, so neither case skips further.
      if (label == 0xF9 && frames == wanted) {
        std::uint8_t n = 0;
        if (!ReadByte(stream, n))
          break;
        std::uint8_t b[255] = {};
        const std::int64_t got = stream.Read(b, n);
        if (n >= 4 && got >= 4) {
          gcePacked = b[0];
          gceDelay = Get16(b + 1);
          gceTransparent = b[3];
        }
        if (got < n || n == 0)
          continue;
        SkipSubBlocks(stream);
      } else if (label == 0xFE) {
        std::uint8_t n = 0;
        // Each comment sub-block is stored as a separate string.
        while (ReadByte(stream, n) && n != 0) {
          char text[255];
          const std::int64_t got = stream.Read(text, n);
          if (got > 0)
            params.gifComments.emplace_back(text, size_t(got));
          if (got < n)
            break;
        }
      } else {
        SkipSubBlocks(stream);
      }
      continue;
    }
    if (block != ',')
      continue;  // stray bytes between blocks are passed over

    std::uint8_t d[9];
    if (stream.Read(d, 9) != 9)
      break;
    // Descriptor: left, top, width, height, then the packed byte (bit 7 local table, bit 6
    // interlace, low bits the table size code).
    const std::int32_t left = Get16(d), top = Get16(d + 2), fw = Get16(d + 4), fh = Get16(d + 6);
    const bool hasLocal = (d[8] & 0x80) != 0, interlaced = (d[8] & 0x40) != 0;
    TColourTable local{};
    if (hasLocal && !ReadTable(stream, d[8] & 7, local))
      break;
    // Earlier and later frames are skipped without decoding but still counted.
    if (frames != wanted) {
      SkipImageData(stream);
      ++frames;
      continue;
    }

    // The wanted frame.
    progress.Report(30);
    if (progress.Aborted())
      return TVlStatus::Aborted();
    const TColourTable& table = hasLocal ? local : global;
    // The transparent colour is looked up in the table this frame uses.
    params.gifTransparentColor = table[gceTransparent];
    params.gifXPosition = left;
    params.gifYPosition = top;
    params.width = fw;
    params.height = fh;
    params.gifDelayTime = gceDelay;
    params.gifTransparent = (gcePacked & 1) != 0;
    params.gifInterlaced = interlaced;
    params.gifDisposal = std::uint8_t((gcePacked >> 2) & 7);
    // Without any table the size code is 0, so 1 bit per sample and 2 colours.
    const int sizeCode = hasLocal ? (d[8] & 7) : h.hasGlobal ? h.globalSizeCode : 0;
    params.bitsPerSample = sizeCode + 1;
    params.colorMapCount = 1 << params.bitsPerSample;
    params.colorMap.assign(table.begin(), table.begin() + params.colorMapCount);

    // In parameter-only mode, and for frames with no area, the data is skipped and the scan goes
    // on to count the remaining frames.
    if (paramsOnly || fw == 0 || fh == 0 || !bitmap) {
      SkipImageData(stream);  // a frame of no pixels is counted, never decoded
      ++frames;
      continue;
    }
    if (TVlStatus s = CheckImageSize(fw, fh, 24); !s)
      return s;
    const std::int64_t pixels = std::int64_t(fw) * fh;
    // With 100 bytes left, at most 101*4096 pixels plus 1 Mi are allowed.
    if (pixels > (stream.Remaining() + 1) * kPixelsPerByte + kSlackPixels)
      return TVlStatus::LimitExceeded("GIF frame larger than its data can hold");
    std::vector<std::uint8_t> index;
    try {
      index.assign(size_t(pixels), 0);
    } catch (const std::bad_alloc&) {
      return TVlStatus::LimitExceeded("GIF frame too large for memory");
    }
    const std::int64_t before = stream.Position();
    std::int64_t stored = 0;
    TVlStatus decodeStatus = TVlStatus::Ok();
    // A decoder set in params reports only how many pixels it stored, so a shortfall is turned
    // into Truncated here.
    if (params.gifLzwDecoder) {
      stored = params.gifLzwDecoder(stream, fh, fw, index.data(), interlaced);
      if (stored < pixels)
        decodeStatus = TVlStatus::Truncated("GIF image data ended early");
    } else {
      stored = GIFLzwDecodeStatus(stream, fh, fw, index.data(), interlaced, decodeStatus);
    }
    // A decoder that consumed no bytes made no progress. Its own error is returned if it gave one.
    if (stream.Position() == before)
      return decodeStatus.ok() ? TVlStatus::BadData("GIF image data cannot be decoded") : decodeStatus;
    progress.Report(70);
    if (progress.Aborted())
      return TVlStatus::Aborted();

    // Pixel format.
    TVlPixelFormat fmt = vl24RGB;
    // A 1-bit black-then-white table becomes 1-bit grey; otherwise nativePixelFormat selects 8-bit
    // palette output, else 24-bit.
    if (params.bitsPerSample == 1 && IsBlack(table[0]) && IsWhite(table[1]))
      fmt = vl1g;
    else if (params.nativePixelFormat)
      fmt = vl8p;
    TVlBitmap out;
    if (TVlStatus s = out.AllocateImage(fw, fh, fmt); !s)
      return s;
    if (fmt == vl8p)
      for (int i = 0; i < 256; ++i) out.Palette()[i] = table[size_t(i)];
    std::unique_ptr<TVlMask> mask;
    const bool wantAlpha = alphaMask && params.gifTransparent;
    bool anyTransparent = false;
    if (wantAlpha) {
      mask = std::make_unique<TVlMask>();
      if (TVlStatus s = mask->Allocate(fw, fh, 8); !s)
        return s;
    }
    std::vector<std::uint8_t> done;
    const bool complete = stored >= pixels;
    if (!complete) {
      FillUndecoded(done, stored, fw, fh, interlaced);
      result = TVlStatus::Truncated(decodeStatus.code == TVlStatusCode::badData ? "GIF image data damaged"
                                                                                : "GIF image data ended early");
    }
    // The row being filled when the data ended is kept up to where it got.
    const std::int64_t partialRow = stored / fw;
    const std::int32_t partialY =
        !complete && partialRow < fh ? GIFRowOfSentRow(std::int32_t(partialRow), fh, interlaced) : -1;
    const std::int32_t partialX = std::int32_t(stored % fw);
    // Palette output fills missing pixels with the first white index, or with 0 when the table has
    // no white.
    std::uint8_t white = 0;
    if (fmt == vl8p)
      for (int i = 0; i < 256; ++i)
        if (IsWhite(table[size_t(i)])) {
          white = std::uint8_t(i);
          break;
        }
    progress.percentPerRow = 100.0 / fh;
    for (std::int32_t y = 0; y < fh; ++y) {
      std::uint8_t* row = out.RowPointer(y);
      const std::uint8_t* src = index.data() + std::size_t(y) * std::size_t(fw);
      // Complete rows are valid across the full width, the partial row up to partialX, and any
      // other row not at all.
      const std::int32_t valid = complete || done[size_t(y)] ? fw : y == partialY ? partialX : 0;
      switch (fmt) {
        case vl1g:
          std::memset(row, 0, size_t(out.RowLength()));
          for (std::int32_t x = 0; x < fw; ++x)
            if (x >= valid || src[x] == 1)
              row[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
          break;
        case vl8p:
          for (std::int32_t x = 0; x < fw; ++x) row[x] = x < valid ? src[x] : white;
          break;
        default:
          for (std::int32_t x = 0; x < fw; ++x) {
            const TVlRGB c = x < valid ? table[src[x]] : TVlRGB{255, 255, 255};
            row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
          }
          break;
      }
      if (wantAlpha) {
        std::uint8_t* a = mask->RowPointer(y);
        for (std::int32_t x = 0; x < fw; ++x) {
          // Only decoded pixels can be transparent; missing ones stay opaque.
          const bool transparent = x < valid && src[x] == gceTransparent;
          a[x] = transparent ? 0 : 255;
          anyTransparent |= transparent;
        }
      }
    }
    out.RowPointer(0);
    // The mask is kept only when some pixel is transparent, and then it spans the whole frame.
    if (mask && anyTransparent) {
      mask->left = 0, mask->top = 0, mask->right = fw - 1, mask->bottom = fh - 1;
    } else {
      mask.reset();
    }
    // The caller's bitmap is replaced only after the whole frame has been built.
    if (TVlStatus s = bitmap->AssignImage(out); !s)
      return s;
    if (alphaMask)
      *alphaMask = std::move(mask);
    ++frames;
  }

  params.SetImageCount(frames);
  if (frameCount)
    *frameCount = frames;
  if (!progress.Aborted())
    progress.Report(100);
  // A truncation is also stored in progress.failure unless an earlier failure is already there.
  if (!result.ok() && progress.failure.ok())
    progress.failure = result;  // said, without stopping the load
  return result;
}

// Returns 0 when the file cannot be opened or read; a read that fails after counting some frames
// still returns that count.
std::int32_t CountGIFFramesOfFile(const std::filesystem::path& fileName) {
  try {
    TVlFileStream f(fileName, TVlFileStream::Mode::read);
    TIOParamsVals p;
    p.gifImageIndex = -1;  // no frame is wanted: every frame is skipped
    ProgressRecord pr;
    std::int32_t n = 0;
    if (!ReadGIF(f, nullptr, p, pr, true, nullptr, &n).ok() && n == 0)
      return 0;
    return n;
  } catch (const std::exception&) {
    return 0;
  }
}

// ---------------------------------------------------------------------- canvas

TVlStatus TVlGifCanvas::Grow(std::int32_t w, std::int32_t h, TVlRGB bg) {
  // Enlarges the canvas and never shrinks it. The old pixels keep their place at the top left, and
  // the saved area is cleared because its positions no longer match.
  if (w <= w_ && h <= h_)
    return TVlStatus::Ok();
  const std::int32_t nw = std::max(w, w_), nh = std::max(h, h_);
  VL_TRY(CheckImageSize(nw, nh, 32));
  const std::int64_t pixels = std::int64_t(nw) * nh;
  // A canvas larger than the whole file could fill is refused, using the same bound as single
  // frames.
  if (pixels > (streamSize_ + 1) * kPixelsPerByte + kSlackPixels)
    return TVlStatus::LimitExceeded("GIF screen larger than the file can fill");
  std::vector<std::uint8_t> bgr(static_cast<size_t>(pixels) * 3), alpha(static_cast<size_t>(pixels));
  // A canvas created from nothing starts transparent; the area added to an existing canvas starts
  // as opaque background.
  const bool first = w_ == 0;
  for (std::int64_t i = 0; i < pixels; ++i) {
    bgr[size_t(3 * i)] = bg.b, bgr[size_t(3 * i + 1)] = bg.g, bgr[size_t(3 * i + 2)] = bg.r;
  }
  // A new canvas is transparent; the area a larger frame adds is opaque background.
  std::fill(alpha.begin(), alpha.end(), std::uint8_t(first ? 0 : 255));
  for (std::int32_t y = 0; y < h_; ++y) {
    std::memcpy(bgr.data() + size_t(y) * nw * 3, bgr_.data() + size_t(y) * w_ * 3, size_t(w_) * 3);
    std::memcpy(alpha.data() + size_t(y) * nw, alpha_.data() + size_t(y) * w_, size_t(w_));
  }
  bgr_.swap(bgr);
  alpha_.swap(alpha);
  w_ = nw, h_ = nh;
  savedBgr_.clear();
  savedAlpha_.clear();
  if (disposal_ == 3)
    disposal_ = 1;  // what lay under the previous frame is no longer known
  return TVlStatus::Ok();
}

// Before drawing a frame, undoes the previous one as its disposal requests: 2 clears its rectangle
// to transparent background, and 3 restores the pixels saved before it was drawn. Then the frame
// is drawn, skipping its transparent pixels. The first call sizes the canvas to the screen, or to
// the frame if that is larger.
TVlStatus TVlGifCanvas::Add(TVlBitmap& frame, const TVlMask* alpha, const TIOParamsVals& params) {
  if (frame.IsEmpty())
    return TVlStatus::Ok();
  if (w_ == 0) {
    background_ = params.gifBackgroundColor;
    VL_TRY(Grow(std::max(params.gifScreenWidth, frame.Width()), std::max(params.gifScreenHeight, frame.Height()),
                background_));
  } else {
    // The previous frame's disposal.
    const std::int32_t x1 = std::min(px_ + pw_, w_), y1 = std::min(py_ + ph_, h_);
    if (disposal_ == 2) {
      for (std::int32_t y = py_; y < y1; ++y)
        for (std::int32_t x = px_; x < x1; ++x) {
          const size_t i = size_t(y) * w_ + size_t(x);
          bgr_[3 * i] = background_.b, bgr_[3 * i + 1] = background_.g, bgr_[3 * i + 2] = background_.r;
          alpha_[i] = 0;
        }
    } else if (disposal_ == 3 && !savedAlpha_.empty()) {
      std::size_t k = 0;
      for (std::int32_t y = py_; y < y1; ++y)
        for (std::int32_t x = px_; x < x1; ++x, ++k) {
          const size_t i = size_t(y) * w_ + size_t(x);
          std::memcpy(&bgr_[3 * i], &savedBgr_[3 * k], 3);
          alpha_[i] = savedAlpha_[k];
        }
    }
    VL_TRY(Grow(frame.Width(), frame.Height(), background_));
  }
  const std::int32_t fx = params.gifXPosition, fy = params.gifYPosition;
  const std::int32_t x1 = std::min<std::int32_t>(fx + frame.Width(), w_),
                     y1 = std::min<std::int32_t>(fy + frame.Height(), h_);
  // This frame's disposal and clipped rectangle are kept for the next Add.
  disposal_ = params.gifDisposal;
  px_ = std::min(fx, w_), py_ = std::min(fy, h_);
  pw_ = std::max(0, x1 - px_), ph_ = std::max(0, y1 - py_);
  // For disposal 3, the area about to be covered is saved row by row in the order the restore
  // reads it back.
  if (disposal_ == 3) {
    savedBgr_.clear();
    savedAlpha_.clear();
    for (std::int32_t y = py_; y < y1; ++y)
      for (std::int32_t x = px_; x < x1; ++x) {
        const size_t i = size_t(y) * w_ + size_t(x);
        savedBgr_.insert(savedBgr_.end(), &bgr_[3 * i], &bgr_[3 * i] + 3);
        savedAlpha_.push_back(alpha_[i]);
      }
  }
  const TVlPixelFormat f = frame.PixelFormat();
  for (std::int32_t y = fy; y < y1; ++y) {
    const std::uint8_t* row = frame.RowPointer(y - fy);
    const std::uint8_t* arow = alpha ? alpha->RowPointer(y - fy) : nullptr;
    for (std::int32_t x = fx; x < x1; ++x) {
      const std::int32_t sx = x - fx;
      const std::uint8_t a = arow ? arow[sx] : 255;
      if (a == 0)
        continue;
      TVlRGB c;
      if (f == vl24RGB) {
        c = TVlRGB{row[3 * sx], row[3 * sx + 1], row[3 * sx + 2]};
      } else if (f == vl1g) {
        const std::uint8_t v = (row[sx >> 3] & (0x80 >> (sx & 7))) ? 255 : 0;
        c = TVlRGB{v, v, v};
      } else if (f == vl8p) {
        c = frame.Palette()[row[sx]];
      } else {
        // Formats not handled above go through the bitmap's generic pixel read.
        c = frame.PixelAsRGB(sx, y - fy);
      }
      const size_t i = size_t(y) * w_ + size_t(x);
      bgr_[3 * i] = c.b, bgr_[3 * i + 1] = c.g, bgr_[3 * i + 2] = c.r;
      // Alpha is only ever raised, so a pixel once opaque stays opaque.
      alpha_[i] = std::max(alpha_[i], a);
    }
  }
  return TVlStatus::Ok();
}

// 1-bit output sets a bit where the grey value is 128 or more. 8-bit palette output is converted
// from 24-bit, and any other format gives 24-bit. The alpha mask is returned only when some pixel
// is not fully opaque.
TVlStatus TVlGifCanvas::Result(TVlPixelFormat format, TVlBitmap& out, std::unique_ptr<TVlMask>& alpha) const {
  alpha.reset();
  if (w_ == 0)
    return TVlStatus::BadData("no frame on the canvas");
  TVlBitmap img;
  const TVlPixelFormat f = format == vl1g ? vl1g : vl24RGB;
  VL_TRY(img.AllocateImage(w_, h_, f));
  for (std::int32_t y = 0; y < h_; ++y) {
    std::uint8_t* row = img.RowPointer(y);
    const std::uint8_t* src = bgr_.data() + size_t(y) * w_ * 3;
    if (f == vl1g) {
      std::memset(row, 0, size_t(img.RowLength()));
      for (std::int32_t x = 0; x < w_; ++x)
        if (VlGray(src[3 * x + 2], src[3 * x + 1], src[3 * x]) >= 128)
          row[x >> 3] |= std::uint8_t(0x80 >> (x & 7));
    } else {
      std::memcpy(row, src, size_t(w_) * 3);
    }
  }
  img.RowPointer(0);
  if (format == vl8p)
    VL_TRY(img.ConvertToFormat(vl8p));
  if (std::any_of(alpha_.begin(), alpha_.end(), [](std::uint8_t a) { return a != 255; })) {
    alpha = std::make_unique<TVlMask>();
    VL_TRY(alpha->Allocate(w_, h_, 8));
    for (std::int32_t y = 0; y < h_; ++y) std::memcpy(alpha->RowPointer(y), alpha_.data() + size_t(y) * w_, size_t(w_));
    alpha->left = 0, alpha->top = 0, alpha->right = w_ - 1, alpha->bottom = h_ - 1;
  }
  return out.AssignImage(img);
}

// ---------------------------------------------------------------------- composed frames

TVlStatus ReadGIFComposed(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                          bool paramsOnly, std::unique_ptr<TVlMask>& alphaMask, std::int32_t& frameCount) {
  // Builds frame gifImageIndex of an animation by reading every frame from 0 up to it and drawing
  // each one onto a canvas in turn. Every read seeks back to the start and decodes one frame, and
  // it also updates n, the frame count.
  frameCount = 0;
  alphaMask.reset();
  // Parameter-only calls need no canvas and just count frames.
  if (paramsOnly || !bitmap)
    return ReadGIF(stream, nullptr, params, progress, true, nullptr, &frameCount);
  const std::int32_t wanted = params.gifImageIndex;
  const std::int64_t start = stream.Position();
  TVlGifCanvas canvas(stream.Size());
  TVlStatus result = TVlStatus::Ok();
  std::int32_t n = 1;
  TVlPixelFormat format = vl24RGB;
  bool any = false;
  // Wanted 3 gives four reads, for frames 0 to 3; a negative index reads only frame 0. The bound
  // on n stops the loop for files with fewer frames.
  for (std::int32_t k = 0; k < n && k <= std::max(wanted, 0); ++k) {
    stream.Seek(start);
    params.SetImageIndex(k);
    // Each read collects all of the file's comments again, so they are cleared first to avoid
    // duplicates.
    params.gifComments.clear();  // every read collects the comments of the whole file
    TVlBitmap frame;
    std::unique_ptr<TVlMask> mask;
    ProgressRecord quiet;
    quiet.abortFlag = progress.abortFlag;
    // Only the first read reports progress to the caller; the others share the abort flag alone.
    ProgressRecord& pr = k == 0 ? progress : quiet;
    const TVlStatus s = ReadGIF(stream, &frame, params, pr, false, &mask, &n);
    // Truncation keeps the partial frame and goes on; any other failure ends the loop.
    if (!s && s.code != TVlStatusCode::truncated) {
      result = s;
      break;
    }
    if (!s)
      result = s;
    if (progress.handler && k > 0 && n > 0)
      progress.Report(int(std::int64_t(k) * 100 / n));
    if (frame.IsEmpty())
      continue;
    // A single-frame file is returned as decoded, with no canvas.
    if (n == 1) {
      VL_TRY(bitmap->AssignImage(frame));
      alphaMask = std::move(mask);
      break;
    }
    // The canvas result takes the pixel format of the last frame drawn.
    format = frame.PixelFormat();
    if (TVlStatus c = canvas.Add(frame, mask.get(), params); !c)
      return c;
    any = true;
    if (progress.Aborted())
      break;
  }
  frameCount = n;
  // The caller's index is restored after the loop changed it.
  params.SetImageIndex(wanted);
  params.SetImageCount(n);
  if (any && !progress.Aborted()) {
    if (TVlStatus c = canvas.Result(format, *bitmap, alphaMask); !c)
      return c;
    params.width = canvas.Width();
    params.height = canvas.Height();
    // The result is the whole canvas, so the position is reset to zero and disposal 2 is reported.
    params.gifXPosition = params.gifYPosition = 0;
    params.gifDisposal = 2;
  }
  return result;
}
