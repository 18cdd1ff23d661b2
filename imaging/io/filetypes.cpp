// File-type table and content detection.
//
// Detection runs the rows' cheap content tests from the stream's position in their order; the
// first that succeeds decides. Each test reads what it needs from the start position and the
// stream is put back after detection. A test whose bytes are not there simply fails.
#include "imaging/io/filetypes.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "imaging/formats/camera_raw.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/pcx.h"
#include "imaging/io/codecs.h"
#include "tiff/tiff_container.h"
#include "tiff/tiff_pages.h"

namespace {

// The view's own layer and vector-object files (never written by this system):
//   vector objects      "VLV" and a version digit from '1' to the newest known;
//   layers              the 13-byte signature and a positive little-endian int32 (layer count);
//   layers and objects  a little-endian int32 offset of the vector-object part, then a layer
//                       file. (Were the layers at the very start, the layers test would always
//                       claim the file first.)
constexpr char kLayerSignature[14] = "VELLUMOLAYERS";  // 13 bytes
// IsVectorObjects accepts version digits from '1' up to this value, so a newer digit is refused.
constexpr char kNewestVectorVersion = '1';

// ---- content tests ----

// Reads up to n bytes from p0 (fewer at the end of the stream).
std::vector<std::uint8_t> Peek(TVlStream& s, std::int64_t p0, std::int64_t n) {
  // A negative count gives an empty buffer, and a failed seek gives an empty result, so every test
  // sees too few bytes and fails.
  std::vector<std::uint8_t> b(static_cast<size_t>(std::max<std::int64_t>(n, 0)));
  if (!s.Seek(p0))
    return {};
  // The buffer is cut to what was actually read; a negative read result counts as zero bytes.
  b.resize(static_cast<size_t>(std::max<std::int64_t>(s.Read(b.data(), n), 0)));
  return b;
}

// The first n bytes, cut at the first zero byte, equal the text.
bool Spells(const std::vector<std::uint8_t>& b, size_t n, const char* text) {
  // The first test keeps b[len] in range below. For example, with n 5 and text "JFIF", the bytes
  // "JFIF\0" pass, and "JFIFX" fails because its length is 5.
  if (b.size() < n)
    return false;
  size_t len = 0;
  while (len < n && b[len] != 0) ++len;
  return len == std::strlen(text) && std::memcmp(b.data(), text, len) == 0;
}

std::uint16_t LE16(const std::uint8_t* p) {
  // The bytes are put together by shifts, so the result does not depend on the machine's byte
  // order. The bytes 0x42 0x4D give LE16 0x4D42, the value IsBmp tests.
  return std::uint16_t(p[0] | p[1] << 8);
}
std::uint32_t LE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t BE16(const std::uint8_t* p) {
  return std::uint16_t(p[0] << 8 | p[1]);
}
std::uint32_t BE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool IsIconOrCursor(TVlStream& s, std::int64_t p0, std::int64_t size, std::uint16_t type) {
  // 23 bytes is the smallest the test accepts: a 6-byte header, one 16-byte entry and one byte of
  // data.
  if (size - p0 < 23)
    return false;
  auto h = Peek(s, p0, 6);
  if (h.size() < 6 || LE16(&h[0]) != 0 || LE16(&h[2]) != type || LE16(&h[4]) == 0)
    return false;
  const int count = LE16(&h[4]);
  // All of the 16-byte directory entries must be present; the count is at most 65,535, so the
  // request stays under about 1 MiB.
  auto e = Peek(s, p0 + 6, std::int64_t(count) * 16);
  if (e.size() < size_t(count) * 16)
    return false;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* p = &e[size_t(i) * 16];
    std::int64_t after = 6 + std::int64_t(i + 1) * 16;
    // Each entry must have a zero byte at 3, a nonzero 32-bit value at 8 and an offset at 12 no
    // smaller than the end of its own entry. With a count of 2, entry 0 needs an offset of 22 or
    // more and entry 1 needs 38 or more.
    if (p[3] != 0 || LE32(p + 8) == 0 || std::int64_t(LE32(p + 12)) < after)
      return false;
  }
  return true;
}

bool IsTGA(const std::vector<std::uint8_t>& h) {
  if (h.size() < 18)
    return false;
  const std::uint8_t t = h[2], d = h[16];
  // The type byte must be one of six values, byte 1 below 2, the depth one of six values, and
  // width and height nonzero. All of these come from the 128-byte head.
  return (t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11) && h[1] < 2 &&
         (d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32) && LE16(&h[12]) != 0 && LE16(&h[14]) != 0;
}

bool IsPNM(TVlStream& s, std::int64_t p0) {
  // Tokens are runs of ASCII letters and digits; '#' starts a comment to the end of the line.
  auto b = Peek(s, p0, 65536);
  size_t i = 0;
  int tokens = 0;
  auto next = [&](std::string& tok) {
    tok.clear();
    while (i < b.size()) {
      std::uint8_t c = b[i];
      if (c == '#') {
        while (i < b.size() && b[i] != '\n' && b[i] != '\r') ++i;
        continue;
      }
      if (std::isalnum(c))
        break;
      ++i;
    }
    while (i < b.size() && std::isalnum(b[i])) tok.push_back(char(b[i++]));
    if (tok.empty())
      return false;
    // After 501 tokens the reader stops, so a long run of zero tokens cannot keep the scan going.
    return ++tokens <= 501;
  };
  auto number = [](const std::string& t) -> long {
    // Only plain decimal runs of up to 9 digits are numbers, which keeps stol within long; "12a"
    // or a 10-digit run gives -1 and the test fails.
    if (t.empty() || t.size() > 9 || !std::all_of(t.begin(), t.end(), ::isdigit))
      return -1;
    return std::stol(t);
  };
  std::string tok;
  // The magic must be a token of exactly two characters, from "P1" to "P6"; "P7" or "P10" fails.
  if (!next(tok) || tok.size() != 2 || tok[0] != 'P' || tok[1] < '1' || tok[1] > '6')
    return false;
  long width = -1, height = -1;
  while (next(tok)) {
    // Tokens that are exactly "0" are passed over, so "P5 0 640 480" reads width 640 and height
    // 480. The token after the width is taken as the height even when it is "0", and then the test
    // fails.
    if (tok == "0")
      continue;  // a zero width is passed over
    width = number(tok);
    break;
  }
  if (next(tok))
    height = number(tok);
  return width > 0 && height > 0;
}

bool IsDCX(TVlStream& s, std::int64_t p0, std::int64_t size) {
  auto b = Peek(s, p0, 4 + 1024 * 4);
  // The first four bytes must equal the key; then up to 1024 little-endian offsets follow.
  if (b.size() < 4 || LE32(&b[0]) != 0x3ADE68B1)
    return false;
  // A zero offset ends the list early. Any offset at or past the stream size fails the test; a
  // list with no zero offset is checked over every offset that was read.
  for (size_t k = 4; k + 4 <= b.size() && k < 4 + 1024 * 4; k += 4) {
    std::uint32_t off = LE32(&b[k]);
    if (off == 0)
      break;
    if (std::int64_t(off) >= size)
      return false;
  }
  return true;
}

bool IsWMF(TVlStream& s, std::int64_t p0) {
  auto b = Peek(s, p0, 22 + 18);
  if (b.size() < 4)
    return false;
  // When the first four bytes hold the key, a 22-byte header comes first and the fields are read
  // after it; otherwise they are read from the start.
  size_t h = LE32(&b[0]) == 0x9AC6CDD7 ? 22 : 0;
  if (b.size() < h + 18)
    return false;
  // The 16-bit fields at 0, 2 and 16 of that header must hold 1, 9 and 0.
  return LE16(&b[h]) == 1 && LE16(&b[h + 2]) == 9 && LE16(&b[h + 16]) == 0;
}

bool IsVectorObjects(TVlStream& s, std::int64_t at) {
  auto b = Peek(s, at, 4);
  return b.size() == 4 && b[0] == 'V' && b[1] == 'L' && b[2] == 'V' && b[3] >= '1' && b[3] <= kNewestVectorVersion;
}

bool IsLayers(TVlStream& s, std::int64_t at) {
  auto b = Peek(s, at, 17);
  // The count after the 13-byte signature is read as a signed int32, so a value of 0x80000000 or
  // above counts as negative and fails.
  return b.size() == 17 && std::memcmp(b.data(), kLayerSignature, 13) == 0 && std::int32_t(LE32(&b[13])) > 0;
}

// The tests of the table's rows, each from the probe's start position.
bool IsJfif(const TVlContentProbe& p) {
  // Both header-text tests (JFIF, PCX2, TIFF) compare the first 5 bytes cut at a zero, so the text
  // must be followed by a zero byte or be exactly 5 characters.
  return p.size > 12 && Spells(p.head, 5, "JFIF");
}
bool IsGif(const TVlContentProbe& p) {
  return p.size > 13 && p.head.size() >= 3 && p.head[0] == 'G' && p.head[1] == 'I' && p.head[2] == 'F';
}
bool IsPcxHeader(const TVlContentProbe& p) {
  return p.size > 12 && Spells(p.head, 5, "PCX2");
}
bool IsPcxText(const TVlContentProbe& p) {
  return p.size > 4 && Spells(p.head, 4, "PCX");
}
bool IsBmp(const TVlContentProbe& p) {
  return p.size > 14 && p.head.size() >= 2 && LE16(&p.head[0]) == 0x4D42;
}
bool IsPcx(const TVlContentProbe& p) {
  return p.size > 128 && p.head.size() >= 2 && p.head[0] == 0x0A && p.head[1] <= 5;
}
bool IsTiffHeader(const TVlContentProbe& p) {
  return p.size > 12 && Spells(p.head, 5, "TIFF");
}
bool IsTiff(const TVlContentProbe& p) {
  // The stream is set back to the start before each check, because IsTIFFStream moves it. A
  // camera-raw TIFF fails here, so the later raw test can claim it.
  p.stream.Seek(p.start);
  if (!IsTIFFStream(p.stream))
    return false;
  p.stream.Seek(p.start);
  return !IsCameraRawTIFF(p.stream);
}
bool IsPng(const TVlContentProbe& p) {
  const auto& h = p.head;
  return p.size > 8 && h.size() >= 4 && h[0] == 0x89 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G';
}
bool IsIcon(const TVlContentProbe& p) {
  return IsIconOrCursor(p.stream, p.start, p.size, 1);
}
bool IsCursor(const TVlContentProbe& p) {
  return IsIconOrCursor(p.stream, p.start, p.size, 2);
}
bool IsTarga(const TVlContentProbe& p) {
  return IsTGA(p.head);
}
bool IsPortableMap(const TVlContentProbe& p) {
  return IsPNM(p.stream, p.start);
}
// A JPEG start-of-image marker within the first 100 bytes.
bool HasJpegStart(const TVlContentProbe& p) {
  // 102 bytes are read so that a marker starting at offset 99, the last one scanned, is complete.
  auto j = Peek(p.stream, p.start, 102);
  for (size_t k = 0; k < 100 && k + 3 <= j.size(); ++k)
    if (j[k] == 0xFF && j[k + 1] == 0xD8 && j[k + 2] == 0xFF)
      return true;
  return false;
}
bool IsJp2(const TVlContentProbe& p) {
  const auto& h = p.head;
  return h.size() >= 12 && BE32(&h[0]) == 12 && BE32(&h[4]) == 0x6A502020 && BE32(&h[8]) == 0x0D0A870A;
}
bool IsJ2k(const TVlContentProbe& p) {
  return p.head.size() >= 4 && BE16(&p.head[0]) == 0xFF4F && BE16(&p.head[2]) == 0xFF51;
}
// A video container: recognised only to be refused (no row reads it).
bool IsAvi(const TVlContentProbe& p) {
  const auto& h = p.head;
  return h.size() >= 12 && std::memcmp(&h[0], "RIFF", 4) == 0 && std::memcmp(&h[8], "AVI ", 4) == 0;
}
bool IsMultipagePcx(const TVlContentProbe& p) {
  return IsDCX(p.stream, p.start, p.size);
}
bool IsWindowsMetafile(const TVlContentProbe& p) {
  return IsWMF(p.stream, p.start);
}
bool IsEnhancedMetafile(const TVlContentProbe& p) {
  const auto& h = p.head;
  return h.size() >= 44 && LE32(&h[0]) == 1 && std::memcmp(&h[40], " EMF", 4) == 0;
}
bool IsPhotoshop(const TVlContentProbe& p) {
  const auto& h = p.head;
  return h.size() >= 26 && std::memcmp(&h[0], "8BPS", 4) == 0 && BE16(&h[4]) == 1 && BE16(&h[12]) >= 1 &&
         BE16(&h[12]) <= 24 && BE16(&h[22]) >= 1 && BE16(&h[22]) <= 16 && BE16(&h[24]) < 10;
}
bool IsObjects(const TVlContentProbe& p) {
  return IsVectorObjects(p.stream, p.start);
}
bool IsLayerFile(const TVlContentProbe& p) {
  return IsLayers(p.stream, p.start);
}
bool IsLayersAndObjects(const TVlContentProbe& p) {
  if (p.head.size() < 4)
    return false;
  // The offset is read as a signed int32 and taken from the start position; it must lie within the
  // stream size. The layers test starts 4 bytes in, after the offset itself.
  const std::int64_t off = std::int32_t(LE32(&p.head[0]));
  return off >= 0 && off <= p.size && IsLayers(p.stream, p.start + 4) && IsVectorObjects(p.stream, p.start + off);
}
bool IsCameraRaw(const TVlContentProbe& p) {
  p.stream.Seek(p.start);
  return IdentifyCameraRaw(p.stream);
}

// The reader and writer of an internal type in the shape external types have, through the table's
// adapter; a type offered for reading or writing without a codec fails there as "unsupported".
TVlFileReader ReaderOf(std::int32_t id) {
  // With paramsOnly, the call gets no bitmap. The status is discarded, so callers learn the
  // outcome only from what VlReadFile leaves in the parameters and the progress record.
  return [id](TVlStream& s, TVlBitmap& b, TIOParamsVals& p, bool paramsOnly, ProgressRecord& pr) {
    TVlReadCall call(s, paramsOnly ? nullptr : &b, p, pr);
    (void)VlReadFile(id, call);
  };
}

TVlFileWriter WriterOf(std::int32_t id) {
  return [id](TVlStream& s, TVlBitmap& b, TIOParamsVals& p, ProgressRecord& pr) {
    TVlWriteCall call(s, b, p, pr);
    (void)VlWriteFile(id, call);
  };
}

std::vector<FileTypeRecord>& Table() {
  // The table is built once, on the first call. Row order matters: the extension look-ups return
  // the first row that matches, and content tests with the same order keep this order.
  static std::vector<FileTypeRecord> table = [] {
    using enum TVlPageLoop;
    using enum TVlWriterInput;
    using P = TVlPagesSave;
    using L = TVlLoadKind;
    struct Row {
      std::int32_t id;
      const char* name;
      const char* ext;
      bool read = true, write = true;  // offered for reading, writing
      std::int32_t options = 0;
      TVlCodecReader reader = nullptr;
      TVlCodecWriter writer = nullptr;
      TVlImageCounter count = nullptr;
      TVlPageLoop pages = single;
      TVlLoadKind load = L::codec;
      const char* saveExt = "";
      TVlWriterInput input = rgbOrBilevel;
      bool alpha = false;
      const char* header = nullptr;
      TVlPagesSave pagesSave = P::none;
      std::vector<TVlContentCheck> tests = {};
    };
    // clang-format off
    const Row rows[] = {
        {.id = 1, .name = "TIFF Bitmap", .ext = "TIF;TIFF;FAX;G3N;G3F;XIF", .options = vlopTIFF,
         .reader = VlTIFFReadEntry, .writer = VlTIFFWriteEntry, .count = CountTIFFPagesOfFile, .pages = tiffPages,
         .saveExt = "TIF;TIFF;FAX;G3F;G3N", .input = any, .header = "TIFF", .pagesSave = P::tiff, .tests = {{70, IsTiffHeader}, {80, IsTiff}}},
        {.id = 2, .name = "CompuServe Bitmap", .ext = "GIF", .options = vlopGIF,
         .reader = VlGIFReadEntry, .writer = VlGIFWriteEntry, .count = CountGIFFramesOfFile, .pages = gifFrames,
         .saveExt = "GIF", .input = any, .pagesSave = P::refused, .tests = {{20, IsGif}}},
        {.id = 3, .name = "JPEG Bitmap", .ext = "JPG;JPEG;JPE;JIF", .options = vlopJPEG,
         .reader = VlJPEGReadEntry, .writer = VlJPEGWriteEntry, .saveExt = "JPG;JPEG;JPE;JIF", .header = "JFIF", .tests = {{10, IsJfif}, {140, HasJpegStart}}},
        {.id = 4, .name = "PaintBrush", .ext = "PCX", .options = vlopPCX,
         .reader = VlPCXReadEntry, .writer = VlPCXWriteEntry, .saveExt = "PCX", .header = "PCX2", .tests = {{30, IsPcxHeader}, {40, IsPcxText}, {60, IsPcx}}},
        {.id = 5, .name = "Windows Bitmap", .ext = "BMP;DIB;RLE", .options = vlopBMP,
         .reader = VlBMPReadEntry, .writer = VlBMPWriteEntry, .saveExt = "BMP;DIB;RLE", .input = any, .tests = {{50, IsBmp}}},
        {.id = 6, .name = "Windows Icon", .ext = "ICO",
         .reader = VlICOReadEntry, .count = VlIconImageCountOfFile, .pages = frames, .saveExt = "ICO", .tests = {{100, IsIcon}}},
        {.id = 7, .name = "Windows Cursor", .ext = "CUR", .write = false,
         .reader = VlCURReadEntry, .count = VlIconImageCountOfFile, .pages = frames, .tests = {{110, IsCursor}}},
        {.id = 8, .name = "Portable Network Graphics", .ext = "PNG", .options = vlopPNG,
         .reader = VlPNGReadEntry, .writer = VlPNGWriteEntry, .saveExt = "PNG", .input = any, .alpha = true, .tests = {{90, IsPng}}},
        {.id = 9, .name = "Windows Metafile", .ext = "WMF", .write = false, .reader = VlMetafileReadEntry, .load = L::metafile, .tests = {{190, IsWindowsMetafile}}},
        {.id = 10, .name = "Enhanced Windows Metafile", .ext = "EMF", .write = false, .reader = VlMetafileReadEntry,
         .load = L::metafile, .tests = {{200, IsEnhancedMetafile}}},
        {.id = 11, .name = "Targa Bitmap", .ext = "TGA;TARGA;VDA;ICB;VST;PIX", .options = vlopTGA,
         .reader = VlTGAReadEntry, .writer = VlTGAWriteEntry, .saveExt = "TGA;TARGA;VDA;ICB;VST;WIN", .alpha = true, .tests = {{120, IsTarga}}},
        {.id = 12, .name = "Portable Pixmap, GrayMap, BitMap", .ext = "PXM;PPM;PGM;PBM",
         .reader = VlPNMReadEntry, .writer = VlPNMWriteEntry, .saveExt = "PXM;PBM;PGM;PPM", .input = rgbBilevelOr48File, .tests = {{130, IsPortableMap}}},
        {.id = 16, .name = "Wireless Bitmap", .ext = "WBMP", .reader = VlWBMPReadEntry, .saveExt = "WBMP"},
        {.id = 13, .name = "JPEG2000", .ext = "JP2", .options = vlopJ2K,
         .reader = VlJP2ReadEntry, .writer = VlJP2WriteEntry, .saveExt = "JP2", .tests = {{150, IsJp2}}},
        {.id = 14, .name = "JPEG2000 Code Stream", .ext = "J2K;JPC;J2C", .options = vlopJ2K,
         .reader = VlJ2KReadEntry, .writer = VlJ2KWriteEntry, .saveExt = "J2K;JPC;J2C", .tests = {{160, IsJ2k}}},
        {.id = 17, .name = "PostScript Level 2", .ext = "PS;EPS", .read = false, .load = L::none, .saveExt = "PS;EPS",
         .pagesSave = P::refused},
        {.id = 18, .name = "Adobe PDF", .ext = "PDF", .read = false, .writer = VlPDFWriteEntry, .load = L::none,
         .saveExt = "PDF", .pagesSave = P::pdf},
        {.id = 19, .name = "Multipage PCX", .ext = "DCX",
         .reader = VlDCXReadEntry, .writer = VlDCXWriteEntry, .count = DCXPageCountOfFile, .pages = frames,
         .saveExt = "DCX", .input = any, .pagesSave = P::dcx, .tests = {{180, IsMultipagePcx}}},
        {.id = 20, .name = "Camera RAW", .ext = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", .write = false,
         .reader = VlRawReadEntry, .tests = {{kAfterRegisteredTests, IsCameraRaw}}},
        {.id = 24, .name = "Photoshop PSD", .ext = "PSD", .reader = VlPSDReadEntry, .saveExt = "PSD", .input = any, .tests = {{210, IsPhotoshop}}},
        // The view's own files: listed for its dialogs, read and written by the view.
        {.id = 25, .name = "Vectorial objects", .ext = "VLV", .load = L::byView, .tests = {{220, IsObjects}}},
        {.id = 26, .name = "Layers", .ext = "LYR", .load = L::byView, .tests = {{230, IsLayerFile}}},
        {.id = 27, .name = "Layers and objects", .ext = "ALL", .load = L::byView, .tests = {{240, IsLayersAndObjects}}},
    };
    // clang-format on
    std::vector<FileTypeRecord> t;
    // Every row becomes an internal record. The reader and writer wrappers depend only on the
    // row's read and write flags, so a row offered for writing without a codec, such as PS, still
    // gets a writer.
    for (const Row& r : rows) {
      FileTypeRecord rec;
      rec.id = r.id;
      rec.name = r.name;
      rec.extensions = r.ext;
      rec.internal = true;
      rec.optionPages = r.options;
      rec.read = r.reader;
      rec.write = r.writer;
      rec.countImages = r.count;
      rec.pages = r.pages;
      rec.load = r.load;
      rec.saveExtensions = r.saveExt;
      rec.writerInput = r.input;
      rec.writesAlpha = r.alpha;
      rec.streamHeader = r.header;
      rec.pagesSave = r.pagesSave;
      rec.contentTests = r.tests;
      if (r.read)
        rec.reader = ReaderOf(r.id);
      if (r.write)
        rec.writer = WriterOf(r.id);
      t.push_back(std::move(rec));
    }
    return t;
  }();
  return table;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> SplitExtensions(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // The loop runs while start equals the size, so the piece after the last ';' is kept, and empty
  // pieces are dropped: "TIF;;TIFF;" gives "TIF" and "TIFF".
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos)
      end = list.size();
    if (end > start)
      out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Every row's content tests in detection order with the row's id (ties keep the table's order),
// and the video test, whose type has no row.
struct TOrderedTest {
  std::int32_t order;
  TVlContentTest test;
  std::int32_t id;
};

std::vector<TOrderedTest> OrderedTests() {
  // The video test has no row, so its id is added by hand with order 170.
  std::vector<TOrderedTest> all{{170, IsAvi, vlftAVI}};
  for (const FileTypeRecord& r : Table())
    for (const TVlContentCheck& c : r.contentTests) all.push_back({c.order, c.test, r.id});
  // stable_sort keeps table order among equal orders, which the table's comment relies on.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.order < b.order; });
  return all;
}

// The detectors of types registered by callers, in the order they were registered.
std::int32_t DetectRegistered(TVlStream& s, std::int64_t p0) {
  for (const FileTypeRecord& r : Table()) {
    // Only registered rows with a detector are asked. The stream is set back to the start before
    // each detector, because a detector may move it.
    if (r.internal || !r.detector)
      continue;
    s.Seek(p0);
    if (r.detector(s, r.id))
      return r.id;
  }
  return vlftUnknown;
}

std::int32_t Detect(TVlStream& s, std::int64_t p0, std::int64_t size) {
  // The sorted list is taken once, from the table as it stands at the first detection.
  static const std::vector<TOrderedTest> tests = OrderedTests();
  // One 128-byte head is shared by the tests that need only the first bytes; a shorter stream
  // gives a shorter head.
  const std::vector<std::uint8_t> head = Peek(s, p0, 128);
  const TVlContentProbe probe{s, p0, size, head};
  bool registeredDone = false;
  for (const TOrderedTest& t : tests) {
    // Registered detectors run once, just before the first test at or after kAfterRegisteredTests,
    // so they come ahead of the camera-raw test.
    if (!registeredDone && t.order >= kAfterRegisteredTests) {
      registeredDone = true;
      if (const std::int32_t id = DetectRegistered(s, p0))
        return id;
    }
    if (t.test(probe))
      return t.id;
  }
  // When no test reaches that order, the registered detectors run after all of the tests.
  return registeredDone ? vlftUnknown : DetectRegistered(s, p0);
}

}  // namespace

std::int32_t DetectStreamType(TVlStream& stream) {
  const std::int64_t p0 = stream.Position();
  const std::int64_t size = stream.Size();
  std::int32_t t = 0;
  try {
    t = Detect(stream, p0, size);
  } catch (...) {
    // Any exception, from a test or a detector, gives 0, and the stream is still put back at its
    // starting position.
    t = 0;  // a detector that throws counts as unknown content
  }
  stream.Seek(p0);
  return t;
}

std::int32_t DetectFileType(const std::filesystem::path& name, bool verify) {
  // An empty name, a file that cannot be opened and content that is not recognised all give 0.
  if (name.empty())
    return 0;
  std::int32_t t = 0;
  try {
    TVlFileStream f(name, TVlFileStream::Mode::read);
    t = DetectStreamType(f);
  } catch (const TVlFileError&) {
    t = 0;
  }
  const FileTypeRecord* p = FileTypeByExtension(name.extension().string());
  // A file whose extension names the camera-raw row and whose content is a TIFF counts as raw.
  if (p && p->id == vlftRAW && t == vlftTIFF)
    return vlftRAW;
  // An extension that names a registered row decides the type, whatever the content says.
  if (p && !p->internal)
    return p->id;
  if (verify && t != 0) {
    // With verify, content matching an extension row is kept, content with no extension row gives
    // 0, ICO or CUR content takes the extension's type, and any other mismatch gives 0. For
    // example, "a.png" with JPEG content gives 0 with verify and 3 without.
    if (!p || t == vlftICO || t == vlftCUR)
      t = p ? p->id : 0;
    else if (t != p->id)
      t = 0;
  }
  return t;
}

const FileTypeRecord* FileTypeById(std::int32_t id) {
  // When ids repeat, the first row in table order wins.
  for (const FileTypeRecord& r : Table())
    if (r.id == id)
      return &r;
  return nullptr;
}

// An extension as the look-ups compare it: lower case, without its dot.
std::string BareExtension(const std::string& extension) {
  std::string e = Lower(extension);
  // Both ".TIF" and "tif" become "tif".
  if (!e.empty() && e[0] == '.')
    e.erase(0, 1);
  return e;
}

const FileTypeRecord* FileTypeByExtension(const std::string& extension) {
  const std::string e = BareExtension(extension);
  if (e.empty())
    return nullptr;
  // All rows, internal and registered, are searched in table order, and the first listed extension
  // that matches wins.
  for (const FileTypeRecord& r : Table())
    for (const std::string& x : SplitExtensions(r.extensions))
      if (Lower(x) == e)
        return &r;
  return nullptr;
}

const FileTypeRecord* FileTypeBySaveExtension(const std::string& extension) {
  const std::string e = BareExtension(extension);
  if (e.empty())
    return nullptr;
  // Only internal rows are searched, and by their save lists: "win" finds the Targa row, although
  // it is not one of that row's read extensions.
  for (const FileTypeRecord& r : Table())
    if (r.internal)
      for (const std::string& x : SplitExtensions(r.saveExtensions))
        if (Lower(x) == e)
          return &r;
  return nullptr;
}

std::int32_t FileTypeOfExtension(const std::string& extension) {
  const FileTypeRecord* r = FileTypeByExtension(extension);
  return r ? r->id : 0;
}

std::string FileTypeExtension(std::int32_t id, int k) {
  const FileTypeRecord* r = FileTypeById(id);
  // k counts from 0 in the row's read list; an unknown id, a negative k or a k past the end of the
  // list gives an empty string.
  if (!r || k < 0)
    return {};
  auto list = SplitExtensions(r->extensions);
  return size_t(k) < list.size() ? list[size_t(k)] : std::string();
}

int FileTypeExtensionCount(std::int32_t id) {
  const FileTypeRecord* r = FileTypeById(id);
  return r ? int(SplitExtensions(r->extensions).size()) : 0;
}

bool IsReadableExtension(const std::filesystem::path& fileName) {
  const FileTypeRecord* r = FileTypeByExtension(fileName.extension().string());
  // The result depends on the reader wrapper alone, so rows with read turned off, such as PDF, are
  // not readable.
  return r && r->reader;
}

void RegisterFileType(const FileTypeRecord& record) {
  // Every registered row is marked external, whatever the caller set. The name and the extension
  // list are cut to 80 characters, which can split the last extension.
  FileTypeRecord copy = record;
  copy.internal = false;
  if (copy.name.size() > 80)
    copy.name.resize(80);
  if (copy.extensions.size() > 80)
    copy.extensions.resize(80);
  // Appending can move the table's rows, so pointers returned by the look-ups are not kept across
  // a registration.
  Table().push_back(std::move(copy));
}

void UnregisterFileType(std::int32_t id) {
  auto& t = Table();
  // Every row with the id is removed, internal rows included.
  t.erase(std::remove_if(t.begin(), t.end(), [&](const FileTypeRecord& r) { return r.id == id; }), t.end());
}

int FileTypeCount() {
  return int(Table().size());
}

const FileTypeRecord* FileTypeAt(int index) {
  // Indexes are positions in table order, and an out-of-range index gives null.
  return index >= 0 && index < FileTypeCount() ? &Table()[size_t(index)] : nullptr;
}

std::int32_t ImageCountOfFile(const std::filesystem::path& fileName) {
  const FileTypeRecord* r = FileTypeByExtension(fileName.extension().string());
  // With no row for the extension, the count is 0; with a row but no counter, it is 1.
  if (!r)
    return 0;  // unknown extensions (and .avi): no media framework here
  return r->countImages ? r->countImages(fileName) : 1;
}
