/*
 * Reads and writes JPEG 2000 images, either as a JP2 file or as a bare code stream, through
 * OpenJPEG. OpenJPEG reaches the program's TVlStream only through the four callbacks below, each
 * bound to an OpjIO holding the stream and the offset where the JPEG 2000 data begins. ReadJ2K
 * checks the signature and takes the resolution from the JP2 boxes itself. It then fills params
 * from the header, bounds the decode by size limits and by the amount of data, decodes, and maps
 * each component through a Sampler into one of five bitmap formats with an optional alpha plane.
 * WriteJ2K brings the bitmap to 24-bit RGB or 1-bit gray, copies it into an OpenJPEG image of one
 * or three components and encodes it with the reversible wavelet.
 */
#include "imaging/formats/jpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/limits.h"

namespace {

// ---------------------------------------------------------------------- OpenJPEG plumbing

struct OpjIO {
  TVlStream* stream = nullptr;
  std::int64_t start = 0;  // position of the JPEG 2000 data in the stream
};

// Returns the count read. OpenJPEG takes (OPJ_SIZE_T)-1 as end of data or failure, so a read of
// zero bytes is reported the same way.
OPJ_SIZE_T OpjRead(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* io = static_cast<OpjIO*>(user);
  const std::int64_t r = io->stream->Read(buffer, static_cast<std::int64_t>(n));
  return r > 0 ? static_cast<OPJ_SIZE_T>(r) : static_cast<OPJ_SIZE_T>(-1);
}

// Either all n bytes are written and n is returned, or (OPJ_SIZE_T)-1 reports failure; a partial
// count is never passed back.
OPJ_SIZE_T OpjWrite(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* io = static_cast<OpjIO*>(user);
  return io->stream->WriteAll(buffer, static_cast<std::int64_t>(n)) ? n : static_cast<OPJ_SIZE_T>(-1);
}

// Skips relative to the current position and refuses any target before io->start, so the decoder
// cannot step into bytes that precede the JPEG 2000 data. Returns n on success and -1 otherwise,
// as OpenJPEG expects.
OPJ_OFF_T OpjSkip(OPJ_OFF_T n, void* user) {
  auto* io = static_cast<OpjIO*>(user);
  const std::int64_t to = io->stream->Position() + n;
  if (to < io->start || !io->stream->Seek(to))
    return -1;
  return n;
}

// OpenJPEG counts positions from the start of its own data, so they are shifted by io->start;
// negative positions fail.
OPJ_BOOL OpjSeek(OPJ_OFF_T pos, void* user) {
  auto* io = static_cast<OpjIO*>(user);
  return pos >= 0 && io->stream->Seek(io->start + pos) ? OPJ_TRUE : OPJ_FALSE;
}

// Discards OpenJPEG's info, warning and error text; failures reach the callers through return
// values instead.
void OpjQuiet(const char*, void*) {}

// These deleters let unique_ptr release each OpenJPEG object on every early return.
struct CodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using OpjStreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

// Creates an OpenJPEG stream with a 64 KiB buffer, bound to io, which must outlive it. Returns an
// empty pointer if OpenJPEG cannot create the stream.
OpjStreamPtr MakeStream(OpjIO& io, bool input) {
  OpjStreamPtr s(opj_stream_create(65536, input ? OPJ_TRUE : OPJ_FALSE));
  if (!s)
    return s;
  opj_stream_set_user_data(s.get(), &io, nullptr);
  if (input) {
    opj_stream_set_read_function(s.get(), OpjRead);
    // The length is counted from the current position, which tells OpenJPEG where its data ends.
    opj_stream_set_user_data_length(s.get(), static_cast<OPJ_UINT64>(io.stream->Remaining()));
  } else {
    opj_stream_set_write_function(s.get(), OpjWrite);
  }
  // Skip and seek are installed for input and output alike.
  opj_stream_set_skip_function(s.get(), OpjSkip);
  opj_stream_set_seek_function(s.get(), OpjSeek);
  return s;
}

void Quieten(opj_codec_t* c) {
  opj_set_info_handler(c, OpjQuiet, nullptr);
  opj_set_warning_handler(c, OpjQuiet, nullptr);
  opj_set_error_handler(c, OpjQuiet, nullptr);
}

// ---------------------------------------------------------------------- JP2 resolution box

std::uint32_t BE32(const std::uint8_t* p) {
  // Box lengths and types are stored big-endian.
  return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Walks the boxes in [begin, end) of the stream (at most 256 per level, two levels deep
// below the top) and returns the resolution in dots per inch from 'resc' (or else 'resd').
bool FindResolution(TVlStream& s, std::int64_t begin, std::int64_t end, int depth, double& dpiX, double& dpiY,
                    bool& haveCapture) {
  std::int64_t pos = begin;
  bool found = false;
  for (int n = 0; n < 256 && pos + 8 <= end; ++n) {
    std::uint8_t h[16];
    if (!s.ReadAt(pos, h, 8))
      return found;
    std::uint64_t len = BE32(h);
    const std::uint32_t type = BE32(h + 4);
    std::int64_t header = 8;
    // A length of 1 means a 64-bit length follows the type, making the header 16 bytes; a length
    // of 0 means the box runs to end.
    if (len == 1) {
      if (!s.ReadAt(pos + 8, h + 8, 8))
        return found;
      len = std::uint64_t(BE32(h + 8)) << 32 | BE32(h + 12);
      header = 16;
    } else if (len == 0) {
      len = static_cast<std::uint64_t>(end - pos);
    }
    // A box shorter than its own header, or one running past end, stops the walk and keeps
    // whatever was already found.
    if (len < static_cast<std::uint64_t>(header) || len > static_cast<std::uint64_t>(end - pos))
      return found;
    const std::int64_t body = pos + header, bodyEnd = pos + static_cast<std::int64_t>(len);
    // Only these two superboxes are entered, and depth limits the recursion to two levels below
    // the top.
    if ((type == 0x6A703268 /* jp2h */ || type == 0x72657320 /* res  */) && depth < 2) {
      found |= FindResolution(s, body, bodyEnd, depth + 1, dpiX, dpiY, haveCapture);
    } else if ((type == 0x72657363 /* resc */ || type == 0x72657364 /* resd */) && bodyEnd - body >= 10) {
      std::uint8_t r[10];
      // Once a 'resc' value is found, a later 'resd' is ignored; a 'resd' met first is overwritten
      // by a later 'resc'. Capture resolution therefore wins in either order.
      if (s.ReadAt(body, r, 10) && !(type == 0x72657364 && haveCapture)) {
        // The ten bytes are the vertical numerator and denominator, then the horizontal pair, each
        // 16-bit big-endian, then signed vertical and horizontal exponents.
        const int vn = r[0] << 8 | r[1], vd = r[2] << 8 | r[3], hn = r[4] << 8 | r[5], hd = r[6] << 8 | r[7];
        const int ve = static_cast<std::int8_t>(r[8]), he = static_cast<std::int8_t>(r[9]);
        // Zero denominators are refused, and exponents are kept within ±29 so that pow stays
        // finite.
        if (vd > 0 && hd > 0 && ve > -30 && ve < 30 && he > -30 && he < 30) {
          // Numerator over denominator times ten to the exponent gives points per metre, and times
          // 0.0254 gives points per inch; for example 2835/1 with exponent 0 gives 72.009.
          dpiY = vn / double(vd) * std::pow(10.0, ve) * 0.0254;
          dpiX = hn / double(hd) * std::pow(10.0, he) * 0.0254;
          found = true;
          if (type == 0x72657363)
            haveCapture = true;
        }
      }
    }
    // Steps to the next sibling box; the 256 cap bounds the work done on each level.
    pos = bodyEnd;
  }
  return found;
}

// Rounds to whole dots per inch. Zero, negative and NaN values give 0, meaning no resolution, and
// values above one million are capped.
std::int32_t ToDpi(double d) {
  if (!(d > 0))
    return 0;
  return static_cast<std::int32_t>(std::min(std::nearbyint(d), 1.0e6));
}

// ---------------------------------------------------------------------- sample access

struct Sampler {
  const opj_image_comp_t* c = nullptr;
  std::uint32_t outW = 1, outH = 1;
  // max is the largest unsigned sample at the component's precision.
  std::int64_t max = 255;
  std::int64_t offset = 0;  // added to signed samples

  // Binds a component to an output size of w by h. Precision is clamped to 1..31 so the shifts
  // stay within 64 bits. For example, a signed 12-bit component gets max 4095 and offset 2048,
  // which maps -2048..2047 to 0..4095.
  void Init(const opj_image_comp_t& comp, std::uint32_t w, std::uint32_t h) {
    c = &comp;
    outW = w, outH = h;
    const std::uint32_t prec = std::clamp<std::uint32_t>(comp.prec, 1, 31);
    max = (std::int64_t(1) << prec) - 1;
    offset = comp.sgnd ? (std::int64_t(1) << (prec - 1)) : 0;
  }
  // Scales output coordinates onto a component that is smaller or larger than the output, then
  // clamps the index into the component and the value into 0..max. For a component of half width,
  // x = 7 reads column 3.
  std::int64_t Raw(std::uint32_t x, std::uint32_t y) const {
    const std::uint32_t cx = c->w == outW ? x : static_cast<std::uint32_t>(std::uint64_t(x) * c->w / outW);
    const std::uint32_t cy = c->h == outH ? y : static_cast<std::uint32_t>(std::uint64_t(y) * c->h / outH);
    std::int64_t v = c->data[std::size_t(std::min(cy, c->h - 1)) * c->w + std::min(cx, c->w - 1)] + offset;
    return std::clamp<std::int64_t>(v, 0, max);
  }
  // Rescales to 0..255 with rounding: a 12-bit value of 2048 gives (2048*255 + 2047) / 4095 = 128.
  std::uint8_t At8(std::uint32_t x, std::uint32_t y) const {
    return static_cast<std::uint8_t>((Raw(x, y) * 255 + max / 2) / max);
  }
  // Same rescaling to 0..65535, so a 16-bit component passes through unchanged.
  std::uint16_t At16(std::uint32_t x, std::uint32_t y) const {
    return static_cast<std::uint16_t>((Raw(x, y) * 65535 + max / 2) / max);
  }
};

// Rounds to the nearest integer and saturates to 0..255, since the colour conversions below can
// overshoot.
std::uint8_t Clamp8(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

// True when the first 12 bytes form a box of length 12 followed by the two fixed words this check
// expects.
bool IsJP2Stream(TVlStream& stream) {
  TVlStreamRestore keep(stream);
  std::uint8_t h[12];
  return stream.ReadExact(h, 12) && BE32(h) == 12 && BE32(h + 4) == 0x6A502020 && BE32(h + 8) == 0x0D0A870A;
}

bool IsJ2KStream(TVlStream& stream) {
  TVlStreamRestore keep(stream);
  std::uint8_t h[4];
  return stream.ReadExact(h, 4) && h[0] == 0xFF && h[1] == 0x4F && h[2] == 0xFF && h[3] == 0x51;
}

// Decodes from the current position: a JP2 file, or a bare code stream when codestream is set.
// When paramsOnly is set it returns once params is filled; otherwise bitmap must be non-null.
// params.width and height are first read as a wanted thumbnail size and are then overwritten with
// the real size.
TVlStatus ReadJ2K(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                  bool paramsOnly, bool codestream) {
  if (!paramsOnly && !bitmap)
    return TVlStatus::BadData("no target image");
  if (codestream ? !IsJ2KStream(stream) : !IsJP2Stream(stream))
    return TVlStatus::BadData(codestream ? "not a JPEG 2000 code stream" : "not a JP2 file");
  const std::int32_t wantW = params.width, wantH = params.height;
  const bool thumb = params.thumbnailHint && wantW > 0 && wantH > 0;
  OpjIO io{&stream, stream.Position()};
  const std::int64_t available = stream.Remaining();

  double dx = 0, dy = 0;
  bool capture = false;
  // Only JP2 files carry resolution boxes. The box walk moves the stream, so the stream is put
  // back at io.start before OpenJPEG reads.
  const bool haveRes = !codestream && FindResolution(stream, io.start, io.start + available, 0, dx, dy, capture);
  if (!stream.Seek(io.start))
    return TVlStatus::IoError("cannot seek in the stream");

  CodecPtr codec(opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
  OpjStreamPtr s = MakeStream(io, true);
  if (!codec || !s)
    return TVlStatus::LimitExceeded("cannot set up the JPEG 2000 decoder");
  Quieten(codec.get());
  opj_dparameters_t dp;
  opj_set_default_decoder_parameters(&dp);
  if (!opj_setup_decoder(codec.get(), &dp))
    return TVlStatus::BadData("JPEG 2000 decoder set-up failed");
  opj_image_t* raw = nullptr;
  const OPJ_BOOL headerOk = opj_read_header(s.get(), codec.get(), &raw);
  // The image is owned from here even when the header read fails, so it is released on every path.
  ImagePtr image(raw);
  if (!headerOk || !image || image->numcomps < 1 || !image->comps)
    return TVlStatus::BadData("JPEG 2000 header unreadable");
  const opj_image_comp_t& c0 = image->comps[0];
  // Component 0 sets the image size, which must fit a positive int32 for params and for the
  // bitmap.
  if (c0.w < 1 || c0.h < 1 || c0.w > 0x7FFFFFFF || c0.h > 0x7FFFFFFF)
    return TVlStatus::BadData("JPEG 2000 image size is zero");
  // A precision of 1..31 keeps Sampler's shifts valid.
  for (OPJ_UINT32 i = 0; i < image->numcomps; ++i)
    if (image->comps[i].prec < 1 || image->comps[i].prec > 31 || image->comps[i].w < 1 || image->comps[i].h < 1)
      return TVlStatus::BadData("JPEG 2000 component out of range");

  const std::uint32_t nc = image->numcomps;
  params.width = static_cast<std::int32_t>(c0.w);
  params.height = static_cast<std::int32_t>(c0.h);
  params.bitsPerSample = static_cast<std::int32_t>(c0.prec);
  params.samplesPerPixel = static_cast<std::int32_t>(nc);
  // 0 for fewer than three components, 2 for sYCC, and 1 for any other colour space.
  params.j2kColorSpace = nc < 3 ? 0 : image->color_space == OPJ_CLRSPC_SYCC ? 2 : 1;
  params.SetImageCount(1);
  params.SetDpiX(haveRes ? ToDpi(dx) : 0);
  params.SetDpiY(haveRes ? ToDpi(dy) : 0);
  if (paramsOnly)
    return TVlStatus::Ok();

  // Bound the decoder's own buffers (32-bit samples) by the ceilings and by the data.
  std::int64_t samples = 0;
  // OpenJPEG holds every sample in 32 bits, so the sum of all components' w*h times 4 bytes is
  // checked against the buffer ceiling, and any overflow is refused.
  for (std::uint32_t i = 0; i < nc; ++i) {
    auto n = CheckedMul(image->comps[i].w, image->comps[i].h);
    if (!n || !(n = CheckedAdd(samples, *n)))
      return TVlStatus::LimitExceeded("JPEG 2000 image too large");
    samples = *n;
  }
  auto bytes = CheckedMul(samples, 4);
  if (!bytes)
    return TVlStatus::LimitExceeded("JPEG 2000 image too large");
  if (TVlStatus st = CheckBufferSize(*bytes); !st)
    return st;
  if (TVlStatus st = CheckImageSize(c0.w, c0.h, 24); !st)
    return st;
  // Refuses more than 4096 samples per available byte plus 16 Mi samples of slack; for example, 10
  // 000 bytes allow at most 57 737 216 samples.
  if (samples > available * 4096 + (std::int64_t(1) << 24))
    return TVlStatus::LimitExceeded("JPEG 2000 image larger than its data can hold");

  if (thumb) {
    // A thumbnail needs no more resolution levels than keep both sides at the wanted size.
    OPJ_UINT32 reduce = 0;
    // Each reduction halves both sides. The loop stops at 5, or when the next halving would take
    // either side below the wanted size; 4000x3000 wanted at 500x375 gives 3 and decodes at
    // 500x375. If OpenJPEG rejects a factor, smaller ones are tried down to 0, which is full size.
    while (reduce < 5 && (c0.w >> (reduce + 1)) >= static_cast<OPJ_UINT32>(wantW) &&
           (c0.h >> (reduce + 1)) >= static_cast<OPJ_UINT32>(wantH))
      ++reduce;
    while (reduce > 0 && !opj_set_decoded_resolution_factor(codec.get(), reduce)) --reduce;
  }
  progress.Report(0);
  if (progress.Aborted())
    return TVlStatus::Aborted();
  // After decoding, the comps hold the sizes actually decoded, which a thumbnail reduction makes
  // smaller, so W and H are taken again below.
  if (!opj_decode(codec.get(), s.get(), image.get()) || !opj_end_decompress(codec.get(), s.get()))
    return TVlStatus::BadData("JPEG 2000 data corrupt or truncated");
  for (std::uint32_t i = 0; i < nc; ++i)
    if (!image->comps[i].data || image->comps[i].w < 1 || image->comps[i].h < 1)
      return TVlStatus::BadData("JPEG 2000 component without data");

  const std::uint32_t W = image->comps[0].w, H = image->comps[0].h;
  // Which component is alpha: the one the file marks, else the second of two or the fourth of four.
  int alpha = -1;
  for (std::uint32_t i = 0; i < nc; ++i)
    if (image->comps[i].alpha)
      alpha = static_cast<int>(i);
  // CMYK needs a fourth component and never receives an implied alpha.
  const bool cmyk = image->color_space == OPJ_CLRSPC_CMYK && nc >= 4;
  if (alpha < 0 && !cmyk && (nc == 2 || nc == 4))
    alpha = static_cast<int>(nc) - 1;
  std::vector<int> colour;
  // Collects up to three colour components, or four for CMYK, skipping alpha. Four non-CMYK
  // components without alpha flags give alpha 3 and colours 0, 1 and 2; two components give alpha
  // 1 and one gray colour.
  for (std::uint32_t i = 0; i < nc && colour.size() < (cmyk ? 4u : 3u); ++i)
    if (static_cast<int>(i) != alpha)
      colour.push_back(static_cast<int>(i));
  const bool gray = colour.size() < 3;
  const bool sycc = !gray && image->color_space == OPJ_CLRSPC_SYCC;
  const bool native = params.nativePixelFormat;
  // The format follows the precision of the first colour component.
  const std::uint32_t prec = image->comps[colour[0]].prec;
  TVlPixelFormat fmt = vl24RGB;
  // 1-bit gray without alpha becomes bilevel. Native requests keep gray at 8 or 16 bits and keep
  // RGB above 8 bits as 48-bit. Every other case, sYCC and CMYK included, becomes 24-bit RGB.
  if (gray && prec == 1 && alpha < 0)
    fmt = vl1g;
  else if (native && gray)
    fmt = prec > 8 ? vl16g : vl8g;
  else if (native && prec > 8 && !sycc && !cmyk)
    fmt = vlRGB48;

  // Every sampler is bound to component 0's size, so subsampled components are stretched to it.
  std::vector<Sampler> sm(colour.size());
  for (std::size_t i = 0; i < colour.size(); ++i) sm[i].Init(image->comps[colour[i]], W, H);
  Sampler sa;
  if (alpha >= 0)
    sa.Init(image->comps[alpha], W, H);

  TVlBitmap& b = *bitmap;
  if (TVlStatus st = b.AllocateImage(static_cast<std::int32_t>(W), static_cast<std::int32_t>(H), fmt); !st)
    return st;
  if (b.IsEmpty())
    return TVlStatus::LimitExceeded("cannot allocate the image");
  // Refuses when the bitmap has no alpha plane for an alpha component.
  if (alpha >= 0 && !b.AlphaChannel())
    return TVlStatus::LimitExceeded("cannot allocate the alpha plane");
  progress.percentPerRow = 100.0 / H;
  for (std::uint32_t y = 0; y < H; ++y) {
    if (progress.Aborted())
      return TVlStatus::Aborted();
    std::uint8_t* row = b.RowPointer(static_cast<std::int32_t>(y));
    switch (fmt) {
      case vl1g:
        // The row is cleared because bits are only ever set. Any nonzero sample sets its bit, most
        // significant bit first.
        std::memset(row, 0, static_cast<std::size_t>(b.RowLength()));
        for (std::uint32_t x = 0; x < W; ++x)
          if (sm[0].Raw(x, y))
            row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        break;
      case vl8g:
        for (std::uint32_t x = 0; x < W; ++x) row[x] = sm[0].At8(x, y);
        break;
      case vl16g:
        for (std::uint32_t x = 0; x < W; ++x) {
          const std::uint16_t v = sm[0].At16(x, y);
          // 16-bit samples are stored low byte first.
          row[x * 2] = static_cast<std::uint8_t>(v), row[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        break;
      case vlRGB48:
        for (std::uint32_t x = 0; x < W; ++x)
          for (int k = 0; k < 3; ++k) {
            const std::uint16_t v = sm[static_cast<std::size_t>(k)].At16(x, y);
            row[x * 6 + k * 2] = static_cast<std::uint8_t>(v),
                            row[x * 6 + k * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
          }
        break;
      default:
        for (std::uint32_t x = 0; x < W; ++x) {
          std::uint8_t r, g, bl;
          if (gray) {
            r = g = bl = sm[0].At8(x, y);
          } else if (cmyk) {
            // CMYK becomes RGB by multiplying the inverted ink by the inverted black: C = 0 with K
            // = 0 gives 255, and K = 255 gives 0.
            const int k = 255 - sm[3].At8(x, y);
            r = static_cast<std::uint8_t>((255 - sm[0].At8(x, y)) * k / 255);
            g = static_cast<std::uint8_t>((255 - sm[1].At8(x, y)) * k / 255);
            bl = static_cast<std::uint8_t>((255 - sm[2].At8(x, y)) * k / 255);
          } else if (sycc) {
            // Full-range YCbCr to RGB, with both chroma channels centred at 128.
            const double Y = sm[0].At8(x, y), cb = sm[1].At8(x, y) - 128.0, cr = sm[2].At8(x, y) - 128.0;
            r = Clamp8(Y + 1.402 * cr);
            g = Clamp8(Y - 0.344136 * cb - 0.714136 * cr);
            bl = Clamp8(Y + 1.772 * cb);
          } else {
            r = sm[0].At8(x, y), g = sm[1].At8(x, y), bl = sm[2].At8(x, y);
          }
          // 24-bit rows are stored blue, green, red.
          row[x * 3] = bl, row[x * 3 + 1] = g, row[x * 3 + 2] = r;
        }
        break;
    }
    if (alpha >= 0) {
      std::uint8_t* a = b.AlphaChannel()->RowPointer(static_cast<std::int32_t>(y));
      // Alpha is rescaled to 8 bits whatever the colour format.
      for (std::uint32_t x = 0; x < W; ++x) a[x] = sa.At8(x, y);
    }
    progress.ReportRow(y);
  }
  if (alpha >= 0)
    b.RecheckAlphaFull();
  return TVlStatus::Ok();
}

// Encodes as JP2, or as a bare code stream when codestream is set. Formats other than 24-bit RGB
// and 1-bit gray are converted to 24-bit RGB in the local bitmap converted.
TVlStatus WriteJ2K(TVlStream& stream, TVlBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress,
                   bool codestream) {
  if (bitmap.IsEmpty())
    return TVlStatus::BadData("empty image");
  TVlBitmap converted;
  TVlBitmap* src = &bitmap;
  if (bitmap.PixelFormat() != vl24RGB && bitmap.PixelFormat() != vl1g) {
    if (TVlStatus s = converted.AssignImage(bitmap); !s)
      return s;
    if (TVlStatus s = converted.ConvertToFormat(vl24RGB); !s)
      return s;
    src = &converted;
  }
  const bool bilevel = src->PixelFormat() == vl1g;
  const int cs = params.j2kColorSpace;
  // Bilevel images and colour space 0 give one component; all others give three.
  const std::uint32_t nc = bilevel || cs == 0 ? 1 : 3;
  const auto W = static_cast<std::uint32_t>(src->Width()), H = static_cast<std::uint32_t>(src->Height());
  // OpenJPEG stores 4 bytes per sample, so the total is checked against the buffer ceiling.
  auto bytes = CheckedMul(std::int64_t(W) * H, std::int64_t(nc) * 4);
  if (!bytes)
    return TVlStatus::LimitExceeded("image too large for JPEG 2000");
  if (TVlStatus s = CheckBufferSize(*bytes); !s)
    return s;

  opj_image_cmptparm_t parm[3];
  std::memset(parm, 0, sizeof parm);
  for (std::uint32_t i = 0; i < nc; ++i) {
    parm[i].dx = parm[i].dy = 1;
    parm[i].w = W;
    parm[i].h = H;
    // Samples are unsigned: 1 bit for bilevel, 8 bits otherwise.
    parm[i].prec = bilevel ? 1 : 8;
    parm[i].sgnd = 0;
  }
  const OPJ_COLOR_SPACE space = nc == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB;
  ImagePtr image(opj_image_create(nc, parm, space));
  if (!image)
    return TVlStatus::LimitExceeded("cannot allocate the JPEG 2000 image");
  image->x0 = image->y0 = 0;
  image->x1 = W;
  image->y1 = H;
  // Copying the pixels counts as the first half of the progress.
  progress.percentPerRow = 50.0 / H;
  for (std::uint32_t y = 0; y < H; ++y) {
    if (progress.Aborted())
      return TVlStatus::Aborted();
    const std::uint8_t* row = src->RowPointer(static_cast<std::int32_t>(y));
    const std::size_t base = std::size_t(y) * W;
    for (std::uint32_t x = 0; x < W; ++x) {
      if (bilevel) {
        // Unpacks the bits, most significant first, into 0 or 1.
        image->comps[0].data[base + x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
        continue;
      }
      // Source rows are blue, green, red; a single component takes its value from VlGray.
      const int bl = row[x * 3], g = row[x * 3 + 1], r = row[x * 3 + 2];
      if (nc == 1) {
        image->comps[0].data[base + x] = VlGray(r, g, bl);
      } else {
        image->comps[0].data[base + x] = r;
        image->comps[1].data[base + x] = g;
        image->comps[2].data[base + x] = bl;
      }
    }
    progress.ReportRow(y);
  }

  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  cp.tcp_numlayers = 1;
  cp.cp_disto_alloc = 1;
  // A rate in (0, 1) becomes the compression ratio 1/rate, so 0.1 gives 10. Any other rate gives
  // 0, which leaves the single layer with no ratio limit.
  cp.tcp_rates[0] = params.j2kRate > 0 && params.j2kRate < 1 ? static_cast<float>(1.0 / params.j2kRate) : 0.0f;
  cp.irreversible = 0;
  cp.tcp_mct = nc == 3 && cs == 2 ? 1 : 0;  // YCbCr: the code stream's reversible colour transform
  // Progression 0 selects LRCP and 1 selects RLCP; other values keep OpenJPEG's default order.
  if (params.j2kProgression == 0)
    cp.prog_order = OPJ_LRCP;
  else if (params.j2kProgression == 1)
    cp.prog_order = OPJ_RLCP;
  // The code blocks of the lowest resolution must stay at least one pixel wide.
  int levels = 1;
  while (levels < 6 && (std::min(W, H) >> levels) >= 1) ++levels;
  // levels is one more than the number of halvings the smaller side survives, capped at 6: a
  // smallest side of 20 gives 5, and a side of 1 gives 1.
  cp.numresolution = levels;

  CodecPtr codec(opj_create_compress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2));
  if (!codec)
    return TVlStatus::LimitExceeded("cannot set up the JPEG 2000 encoder");
  Quieten(codec.get());
  if (!opj_setup_encoder(codec.get(), &cp, image.get()))
    return TVlStatus::BadData("JPEG 2000 encoder refused the options");
  // The output is bound to the current position, so the encoder's seeks count from where this file
  // begins.
  OpjIO io{&stream, stream.Position()};
  OpjStreamPtr s = MakeStream(io, false);
  if (!s)
    return TVlStatus::LimitExceeded("cannot set up the JPEG 2000 encoder");
  if (!opj_start_compress(codec.get(), image.get(), s.get()) || !opj_encode(codec.get(), s.get()) ||
      !opj_end_compress(codec.get(), s.get()))
    return TVlStatus::IoError("JPEG 2000 encoding failed");
  progress.Report(100);
  return TVlStatus::Ok();
}
