// JPEG reader and writer over libjpeg; see jpeg.h.
//
// Every libjpeg call that can fail runs in a small Safe…() function with its own setjmp and
// only plain locals, so that the error manager's longjmp never skips a C++ destructor; the
// objects with destructors (buffers, the libjpeg object's owner) live in the callers.
#include "imaging/formats/jpeg.h"

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "codecs/exif.h"
#include "imaging/geometry.h"
#include "imaging/limits.h"
#include "imaging/stream.h"

namespace {

// Size of the read buffer and of the write buffer; FillInput, EmptyOutput and TermDestination all
// move whole or partial blocks of this size.
constexpr std::size_t kIoBlock = 65536;
constexpr int kMaxScans = 1000;
// Above 64 Mi pixels an image needs at least one data byte per 2048 pixels: 10000 x 10000 needs
// more than 48828 bytes.
constexpr std::int64_t kPixelsWithoutDataCheck = std::int64_t(64) << 20;
constexpr std::int64_t kMaxPixelsPerByte = 2048;
// A marker's 16-bit length counts its own two bytes, leaving 65533 for the payload.
constexpr std::size_t kMaxMarkerData = 65533;

const char kExifId[] = "Exif\0";                       // then one more 0 byte: 6 bytes in all
const char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // then a 0 byte: 29 bytes in all
const char kPhotoshopId[] = "Photoshop 3.0";           // then a 0 byte: 14 bytes in all
constexpr std::size_t kExifIdLength = 6;
constexpr std::size_t kXmpIdLength = 29;
constexpr std::size_t kPhotoshopIdLength = 14;
const char kIccId[] = "ICC_PROFILE";  // then a 0 byte: 12 bytes in all
constexpr std::size_t kIccIdLength = 12;

// Data shorter than n never matches.
bool StartsWith(const std::vector<std::uint8_t>& data, const char* id, std::size_t n) {
  return data.size() >= n && std::memcmp(data.data(), id, n) == 0;
}
// APP1 markers are told apart by their identifier prefix alone.
bool IsExifMarker(const TVlJpegMarker& m) {
  return m.marker == 0xE1 && StartsWith(m.data, kExifId, kExifIdLength);
}
bool IsXmpMarker(const TVlJpegMarker& m) {
  return m.marker == 0xE1 && StartsWith(m.data, kXmpId, kXmpIdLength);
}
bool IsPhotoshopMarker(const TVlJpegMarker& m) {
  return m.marker == 0xED && StartsWith(m.data, kPhotoshopId, kPhotoshopIdLength);
}

// ---- error manager ----

struct TJpegError {
  jpeg_error_mgr pub;  // first: libjpeg sees only this
  // Set again by each Safe…() function, since a longjmp must land in a frame that is still live.
  std::jmp_buf jump;
  const char* reason = nullptr;  // our own failure reason; libjpeg's message otherwise
  // Used only together with reason; libjpeg's own errors are reported through StatusOf's table
  // lookup.
  TVlStatusCode code = TVlStatusCode::badData;
  char message[JMSG_LENGTH_MAX] = {};  // libjpeg's message, its values filled in
};

TJpegError& ErrorOf(j_common_ptr c) {
  // Works because pub is the first member and c->err points at it.
  return *reinterpret_cast<TJpegError*>(c->err);
}

// Formats the message with its values, then jumps to the latest setjmp; reason stays null, so
// StatusOf uses the formatted text. libjpeg expects this handler never to return.
void ErrorExit(j_common_ptr c) {
  (*c->err->format_message)(c, ErrorOf(c).message);
  std::longjmp(ErrorOf(c).jump, 1);
}
// Messages are neither printed nor treated as errors; only the warning count changes.
void OutputMessage(j_common_ptr) {}
void EmitMessage(j_common_ptr c, int level) {
  if (level < 0)
    ++c->err->num_warnings;  // warnings never stop decoding
}

// Raises an error of our own from inside a libjpeg callback.
[[noreturn]] void Fail(j_common_ptr c, TVlStatusCode code, const char* reason) {
  // Records our own reason, which StatusOf puts before any libjpeg message.
  ErrorOf(c).reason = reason;
  ErrorOf(c).code = code;
  std::longjmp(ErrorOf(c).jump, 1);
}

void InitError(TJpegError& e) {
  // Defaults first, then the three handlers replace libjpeg's.
  jpeg_std_error(&e.pub);
  e.pub.error_exit = ErrorExit;
  e.pub.output_message = OutputMessage;
  e.pub.emit_message = EmitMessage;
}

// libjpeg's message for a code, without its printf arguments: the text up to the first
// conversion, cut back to the last ':' before it ("Not a JPEG file: starts with 0x%02x 0x%02x"
// gives "Not a JPEG file"). Kept for the life of the process, one string per message code.
const char* PlainJpegMessage(int code, const char* text) {
  // Shared by all threads; entries are never erased, so a returned pointer stays valid.
  static std::mutex lock;
  static std::map<int, std::string> plain;
  // A text without values is libjpeg's static table entry and is returned as is.
  if (!std::strchr(text, '%'))
    return text;
  std::lock_guard<std::mutex> guard(lock);
  auto it = plain.find(code);
  if (it == plain.end()) {
    std::string t(text, std::strchr(text, '%'));
    const std::size_t colon = t.rfind(':');
    // A colon at position 0 is not cut, which would leave nothing; trailing blanks and '=' go, so
    // "Bad count = %u" would give "Bad count".
    if (colon != std::string::npos && colon > 0)
      t.resize(colon);
    while (!t.empty() && (t.back() == ' ' || t.back() == '=')) t.pop_back();
    // A text that trims to nothing gets the generic reason.
    it = plain.emplace(code, t.empty() ? std::string("JPEG data error") : t).first;
  }
  return it->second.c_str();
}

// libjpeg's whole message ("Unsupported marker type 0xb9"), kept for the life of the process
// since a status holds its reason by pointer. The distinct messages are few (a code and one or
// two small values); past kMaxKeptMessages new ones fall back to the plain text of their code.
constexpr std::size_t kMaxKeptMessages = 4096;
const char* KeptJpegMessage(int code, const char* format, const char* whole) {
  static std::mutex lock;
  static std::set<std::string> kept;
  // No formatted text gives the code's plain text.
  if (!whole[0])
    return PlainJpegMessage(code, format);
  std::lock_guard<std::mutex> guard(lock);
  auto it = kept.find(whole);
  if (it == kept.end()) {
    // Once the set is full, only messages already kept come back in full.
    if (kept.size() >= kMaxKeptMessages)
      return PlainJpegMessage(code, format);
    it = kept.insert(whole).first;
  }
  return it->c_str();
}

TVlStatus StatusOf(const TJpegError& e) {
  if (e.reason)
    return TVlStatus{e.code, e.reason};
  const int code = e.pub.msg_code;
  // Table lookup only for a code inside the table with a non-null entry; anything else gets the
  // generic reason.
  if (code > 0 && code <= e.pub.last_jpeg_message && e.pub.jpeg_message_table[code])
    return TVlStatus::BadData(KeptJpegMessage(code, e.pub.jpeg_message_table[code], e.message));
  return TVlStatus::BadData("JPEG data error");
}

// ---- source manager over a TVlStream ----

struct TJpegSource {
  jpeg_source_mgr pub;
  TVlStream* stream = nullptr;
  JOCTET* buffer = nullptr;
  // Tells an empty stream, a failure, from a stream that ends early, a warning.
  bool startOfFile = true;
};

TJpegSource& SourceOf(j_decompress_ptr c) {
  return *reinterpret_cast<TJpegSource*>(c->src);
}

void InitSource(j_decompress_ptr c) {
  // Makes the next empty read count as an empty stream again.
  SourceOf(c).startOfFile = true;
}

boolean FillInput(j_decompress_ptr c) {
  TJpegSource& s = SourceOf(c);
  std::int64_t n = s.stream->Read(s.buffer, std::int64_t(kIoBlock));
  if (n <= 0) {
    if (s.startOfFile)
      Fail(reinterpret_cast<j_common_ptr>(c), TVlStatusCode::truncated, "JPEG stream is empty");
    // Premature end: a warning, and an end-of-image marker so that decoding finishes.
    WARNMS(c, JWRN_JPEG_EOF);
    // A fake EOI marker lets libjpeg end the image normally, with a warning counted, instead of
    // failing.
    s.buffer[0] = 0xFF;
    s.buffer[1] = JPEG_EOI;
    n = 2;
  }
  s.pub.next_input_byte = s.buffer;
  s.pub.bytes_in_buffer = std::size_t(n);
  s.startOfFile = false;
  return TRUE;
}

// Inside the buffer the pointer just moves; past it the buffer is dropped and the stream seeks on
// by the rest, never beyond its end nor backwards. A 100-byte buffer and count 300 seek 200 bytes
// further.
void SkipInput(j_decompress_ptr c, long count) {
  TJpegSource& s = SourceOf(c);
  if (count <= 0)
    return;
  if (std::size_t(count) <= s.pub.bytes_in_buffer) {
    s.pub.next_input_byte += count;
    s.pub.bytes_in_buffer -= std::size_t(count);
    return;
  }
  const std::int64_t beyond = std::int64_t(count) - std::int64_t(s.pub.bytes_in_buffer);
  s.pub.bytes_in_buffer = 0;
  const std::int64_t target = std::min(s.stream->Size(), s.stream->Position() + beyond);
  s.stream->Seek(std::max(target, s.stream->Position()));
}

// Nothing to do; ReadJPEG rewinds over unused buffered bytes itself.
void TermSource(j_decompress_ptr) {}

// Stops progressive streams with an unreasonable number of scans.
void DecompressMonitor(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  // libjpeg calls this monitor as it reads, so a long progressive stream is stopped at scan 1001.
  if (d->input_scan_number > kMaxScans)
    Fail(c, TVlStatusCode::limitExceeded, "JPEG stream has more than 1000 scans");
}

// Owns the libjpeg object and its buffers. Copies are deleted because cinfo points into err, src
// and monitor; created makes the destructor destroy only an object that was created.
struct TJpegDecoder {
  jpeg_decompress_struct cinfo{};
  TJpegError err{};
  TJpegSource src{};
  jpeg_progress_mgr monitor{};
  std::unique_ptr<JOCTET[]> buffer{new JOCTET[kIoBlock]};
  bool created = false;
  TJpegDecoder() = default;
  TJpegDecoder(const TJpegDecoder&) = delete;
  TJpegDecoder& operator=(const TJpegDecoder&) = delete;
  ~TJpegDecoder() {
    if (created)
      jpeg_destroy_decompress(&cinfo);
  }
  void SetStream(TVlStream* s) {
    src.stream = s;
    // An empty buffer forces FillInput on the next read, so bytes left from the tables stream are
    // dropped when the image stream takes over.
    src.pub.bytes_in_buffer = 0;
    src.pub.next_input_byte = buffer.get();
  }
};

bool SafeCreate(TJpegDecoder& d) {
  InitError(d.err);
  // The error manager goes in before jpeg_create_decompress, which can itself fail.
  d.cinfo.err = &d.err.pub;
  if (setjmp(d.err.jump))
    return false;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  // The size ceiling is clipped to LONG_MAX for targets where long is 32 bits.
  d.cinfo.mem->max_memory_to_use = long(std::min<std::int64_t>(VlSizeLimits().maxBytes, LONG_MAX));
  d.src.pub.init_source = InitSource;
  d.src.pub.fill_input_buffer = FillInput;
  d.src.pub.skip_input_data = SkipInput;
  d.src.pub.resync_to_restart = jpeg_resync_to_restart;
  d.src.pub.term_source = TermSource;
  d.src.buffer = d.buffer.get();
  d.cinfo.src = &d.src.pub;
  d.monitor.progress_monitor = DecompressMonitor;
  d.cinfo.progress = &d.monitor;
  // COM and APP0..APP15 are kept whole (a payload cannot exceed 0xFFFF), so CaptureMarkers can
  // read them from marker_list; this has to happen before the header is read.
  jpeg_save_markers(&d.cinfo, JPEG_COM, 0xFFFF);
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&d.cinfo, JPEG_APP0 + m, 0xFFFF);
  return true;
}

// -1 stands for an error; otherwise libjpeg's own return code.
int SafeReadHeader(TJpegDecoder& d, bool requireImage) {
  if (setjmp(d.err.jump))
    return -1;
  return jpeg_read_header(&d.cinfo, requireImage ? TRUE : FALSE);
}

bool SafeCalcOutput(TJpegDecoder& d) {
  if (setjmp(d.err.jump))
    return false;
  jpeg_calc_output_dimensions(&d.cinfo);
  return true;
}

bool SafeStart(TJpegDecoder& d) {
  if (setjmp(d.err.jump))
    return false;
  return jpeg_start_decompress(&d.cinfo) == TRUE;
}

bool SafeReadRow(TJpegDecoder& d, JSAMPROW row) {
  if (setjmp(d.err.jump))
    return false;
  JSAMPROW rows[1] = {row};
  return jpeg_read_scanlines(&d.cinfo, rows, 1) == 1;  // our source never suspends
}

bool SafeFinish(TJpegDecoder& d) {
  if (setjmp(d.err.jump))
    return false;
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

// ---- metadata ----

// IPTC-NAA records (IIM: 0x1C, record, dataset, 16-bit length or an extended length).
void ParseIptc(const std::uint8_t* p, std::size_t n, TVlIPTCList& list) {
  // Each record is 0x1C, record, dataset and a 2-byte big-endian length; with bit 15 set, the low
  // bits count the length bytes that follow (0x80 0x04 then 4 bytes). Parsing stops at a byte
  // other than 0x1C or at a length past the end, keeping the earlier records.
  std::size_t i = 0;
  while (i + 5 <= n && p[i] == 0x1C) {
    const std::uint8_t record = p[i + 1], dataset = p[i + 2];
    std::size_t len = std::size_t(p[i + 3]) << 8 | p[i + 4];
    i += 5;
    if (len & 0x8000) {
      const std::size_t bytes = len & 0x7FFF;
      if (bytes > 4 || i + bytes > n)
        return;
      len = 0;
      for (std::size_t k = 0; k < bytes; ++k) len = len << 8 | p[i + k];
      i += bytes;
    }
    // Compared as a difference so that i + len cannot overflow.
    if (len > n - i)
      return;
    list.records.push_back({record, dataset, std::vector<std::uint8_t>(p + i, p + i + len)});
    i += len;
  }
}

// One Photoshop image resource ("8BIM", id, Pascal name padded to even, size, data padded).
struct TPsResource {
  std::uint16_t id = 0;
  std::vector<std::uint8_t> name;  // the padded name field as stored
  std::vector<std::uint8_t> data;
};

// Resources of a Photoshop APP13 marker; stops quietly at the first malformed one.
std::vector<TPsResource> ParsePsResources(const std::vector<std::uint8_t>& d) {
  std::vector<TPsResource> out;
  // Resources begin after the 14-byte identifier; 12 bytes is the smallest resource: signature 4,
  // id 2, name 2 and size 4.
  std::size_t i = kPhotoshopIdLength;
  while (i + 12 <= d.size() && std::memcmp(d.data() + i, "8BIM", 4) == 0) {
    TPsResource r;
    r.id = std::uint16_t(d[i + 4] << 8 | d[i + 5]);
    i += 6;
    // The name field is the length byte plus its characters, padded to even: length 0 takes 2
    // bytes, length 3 takes 4.
    std::size_t nameField = std::size_t(d[i]) + 1;
    nameField += nameField & 1;
    if (i + nameField + 4 > d.size())
      break;
    r.name.assign(d.begin() + std::ptrdiff_t(i), d.begin() + std::ptrdiff_t(i + nameField));
    i += nameField;
    const std::size_t size =
        std::size_t(d[i]) << 24 | std::size_t(d[i + 1]) << 16 | std::size_t(d[i + 2]) << 8 | d[i + 3];
    i += 4;
    if (size > d.size() - i)
      break;
    r.data.assign(d.begin() + std::ptrdiff_t(i), d.begin() + std::ptrdiff_t(i + size));
    // Data of odd size is followed by one pad byte.
    i += size + (size & 1);
    out.push_back(std::move(r));
  }
  return out;
}

// Walks the saved markers once: the JFIF APP0 is dropped, the first EXIF block is parsed, XMP
// fills an empty packet, IPTC is taken from resource 0x0404 of each APP13, and every other marker
// is kept raw in jpegMarkers for writing back. A second walk assembles the ICC profile.
void CaptureMarkers(TJpegDecoder& d, TIOParamsVals& params) {
  bool exifRead = false;
  for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m; m = m->next) {
    TVlJpegMarker mk;
    mk.marker = std::uint8_t(m->marker);
    mk.data.assign(m->data, m->data + m->data_length);
    if (mk.marker == JPEG_APP0 && StartsWith(mk.data, "JFIF", 5))
      continue;  // libjpeg writes its own JFIF header
    // Later EXIF markers are only kept raw.
    if (IsExifMarker(mk) && !exifRead) {
      exifRead = true;
      (void)ReadExifBlock(mk.data.data() + kExifIdLength, mk.data.size() - kExifIdLength, params);
    } else if (IsXmpMarker(mk) && params.xmpPacket.empty()) {
      // A packet already in the record is kept.
      params.xmpPacket.assign(mk.data.begin() + kXmpIdLength, mk.data.end());
    } else if (IsPhotoshopMarker(mk)) {
      for (const TPsResource& r : ParsePsResources(mk.data))
        if (r.id == 0x0404)
          ParseIptc(r.data.data(), r.data.size(), params.iptcInfo);
    }
    params.jpegMarkers.push_back(std::move(mk));
  }
  // The ICC profile: APP2 chunks "ICC_PROFILE\0", sequence number (from 1), chunk count.
  // A repeated sequence number replaces the earlier chunk; a missing chunk drops the profile.
  std::vector<const jpeg_marker_struct*> chunks;
  int count = 0;
  for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 2 || m->data_length < kIccIdLength + 2 ||
        std::memcmp(m->data, kIccId, kIccIdLength) != 0)
      continue;
    // The two bytes after the 12-byte identifier hold the sequence number and the chunk count.
    const int seq = m->data[kIccIdLength], n = m->data[kIccIdLength + 1];
    // Any inconsistent chunk gives up on the profile and leaves inputProfile as it was.
    if (n == 0 || seq == 0 || seq > n || (count != 0 && n != count))
      return;
    count = n;
    chunks.resize(std::size_t(n), nullptr);
    // Chunks can come in any order: 3 chunks numbered 1..3 fill slots 0..2.
    chunks[std::size_t(seq - 1)] = m;
  }
  if (count == 0 || std::find(chunks.begin(), chunks.end(), nullptr) != chunks.end())
    return;
  std::vector<std::uint8_t>& icc = params.inputProfile().data;
  icc.clear();
  // Chunks are joined in sequence order without their 14-byte headers.
  for (const jpeg_marker_struct* m : chunks)
    icc.insert(icc.end(), m->data + kIccIdLength + 2, m->data + m->data_length);
}

// Numbers shared with WriteJPEGImage's colorSpace (1 gray, 2 YCbCr, 3 CMYK, 4 YCCK, else RGB), so
// a record read here writes back in the file's colour space.
std::uint8_t FileColorSpace(J_COLOR_SPACE s) {
  switch (s) {
    case JCS_GRAYSCALE:
      return 1;
    case JCS_RGB:
      return 0;
    case JCS_CMYK:
      return 3;
    case JCS_YCCK:
      return 4;
    default:
      return 2;
  }
}

inline void CmykToBgr(const std::uint8_t* p, std::uint8_t* out) {
  // p holds 255 minus the ink.
  out[0] = std::uint8_t(p[2] * p[3] / 255);
  out[1] = std::uint8_t(p[1] * p[3] / 255);
  out[2] = std::uint8_t(p[0] * p[3] / 255);
}

// The inverse in the same 255-minus-ink form: the brightest channel becomes the inverted black and
// the others scale up to it. BGR (0,64,128) gives 255,127,0,128; black gives all zeros (full ink),
// since m = 1 avoids dividing by zero.
inline void BgrToCmyk(const std::uint8_t* p, std::uint8_t* out) {
  int m = std::max({p[0], p[1], p[2]});
  if (m == 0)
    m = 1;
  out[0] = std::uint8_t(p[2] * 255 / m);
  out[1] = std::uint8_t(p[1] * 255 / m);
  out[2] = std::uint8_t(p[0] * 255 / m);
  out[3] = std::uint8_t(m);
}

}  // namespace

// Mode 0 takes the largest of 8, 4 and 2 whose rounded-up size still reaches the wanted size: 4000
// x 3000 with 800 x 600 wanted gives 500 x 375 at 8, too small, then 1000 x 750 at 4, so 4. Modes
// 2-4 fix 1/2, 1/4 and 1/8; any other value is full size.
std::int32_t JpegScaleDenominator(std::uint8_t jpegScale, std::int32_t width, std::int32_t height,
                                  std::int32_t wantedWidth, std::int32_t wantedHeight) {
  switch (jpegScale) {
    case 0: {
      if (wantedWidth <= 0 || wantedHeight <= 0)
        return 1;
      for (std::int32_t d = 8; d >= 2; d /= 2) {
        const std::int64_t w = (std::int64_t(width) + d - 1) / d, h = (std::int64_t(height) + d - 1) / d;
        if (w >= wantedWidth && h >= wantedHeight)
          return d;
      }
      return 1;
    }
    case 2:
      return 2;
    case 3:
      return 4;
    case 4:
      return 8;
    default:
      return 1;
  }
}

TVlStatus ReadJPEG(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals* params, ProgressRecord& progress,
                   const TJpegReadOptions& options) {
  if (options.rowsDecoded)
    *options.rowsDecoded = 0;
  TJpegDecoder d;
  if (!SafeCreate(d))
    return TVlStatus::LimitExceeded("JPEG decoder could not be created");
  // Bytes in both streams count toward the data check below.
  std::int64_t dataBytes = stream.Remaining();
  // The tables stream is read first with no image required, so its tables stay in cinfo for the
  // image stream.
  if (options.tables) {
    dataBytes += options.tables->Remaining();
    d.SetStream(options.tables);
    if (SafeReadHeader(d, false) < 0)
      return StatusOf(d.err);
  }
  // An Adobe marker among the tables speaks for the image stream too (libjpeg forgets it at the
  // image's own start-of-image marker).
  const bool tablesAdobe = options.tables && d.cinfo.saw_Adobe_marker;
  const std::uint8_t tablesTransform = d.cinfo.Adobe_transform;
  d.SetStream(&stream);
  if (SafeReadHeader(d, true) != JPEG_HEADER_OK)
    return StatusOf(d.err);

  jpeg_decompress_struct& c = d.cinfo;
  const std::int32_t fullWidth = std::int32_t(c.image_width), fullHeight = std::int32_t(c.image_height);
  if (options.frameWidth > 0 &&
      (fullWidth != options.frameWidth || fullHeight < options.frameMinRows || fullHeight > options.frameMaxRows))
    return TVlStatus::BadData("JPEG frame size differs from its strip");
  // Four components, and a transform of 2 in the tables' APP14, mean YCCK even though the image
  // stream has no APP14 of its own.
  if (tablesAdobe && !c.saw_Adobe_marker && c.num_components == 4 && tablesTransform == 2)
    c.jpeg_color_space = JCS_YCCK;
  const bool adobe = c.saw_Adobe_marker == TRUE || tablesAdobe;  // Adobe CMYK is stored as 255 minus the ink
  // Three-component data is taken as RGB with no YCbCr transform.
  if (options.rgbData && c.num_components == 3)
    c.jpeg_color_space = JCS_RGB;
  if (options.rawComponents) {
    if (c.num_components != 4 || options.format != vlCMYK)
      return TVlStatus::BadData("JPEG data without the four components of the page");
    // The four components go straight into vlCMYK; any other count or target fails.
    c.jpeg_color_space = JCS_CMYK;  // no colour transform: the components as stored
  }
  const J_COLOR_SPACE fileSpace = c.jpeg_color_space;
  const bool cmykFile = fileSpace == JCS_CMYK || fileSpace == JCS_YCCK;
  if (fileSpace == JCS_UNKNOWN || (c.num_components != 1 && c.num_components != 3 && c.num_components != 4))
    return TVlStatus::Unsupported("JPEG colour space not supported");

  // Scale and DCT method from the record.
  const std::int32_t denom =
      params ? JpegScaleDenominator(params->jpegScale, fullWidth, fullHeight, params->width, params->height) : 1;
  c.scale_num = 1;
  c.scale_denom = unsigned(denom);
  const std::uint8_t dct = params ? params->jpegDctMethod : 0;
  // The same numbering as the writer: 1 fast integer, 2 float, anything else slow integer.
  c.dct_method = dct == 1 ? JDCT_IFAST : dct == 2 ? JDCT_FLOAT : JDCT_ISLOW;
  c.do_fancy_upsampling = options.fancyUpsampling ? TRUE : FALSE;

  TVlPixelFormat format = options.format;
  if (format == vlNone) {
    format = vl24RGB;
    if (params && params->nativePixelFormat)
      format = cmykFile ? vlCMYK : fileSpace == JCS_GRAYSCALE ? vl8g : vl24RGB;
  }
  if (format != vl24RGB && format != vl8g && format != vlCMYK)
    return TVlStatus::Unsupported("JPEG target pixel format not supported");
  // What libjpeg delivers; converted into `format` where the two differ.
  J_COLOR_SPACE outSpace = cmykFile ? JCS_CMYK : format == vl8g ? JCS_GRAYSCALE : JCS_EXT_BGR;
  c.out_color_space = outSpace;
  // Output size follows the scale set above.
  if (!SafeCalcOutput(d))
    return StatusOf(d.err);
  const std::int32_t width = std::int32_t(c.output_width);
  std::int32_t height = std::int32_t(c.output_height);
  // maxRows only shortens what is read; the rest of the stream is not decoded.
  if (options.maxRows > 0)
    height = std::min(height, options.maxRows);

  if (params) {
    params->bitsPerSample = 8;
    params->samplesPerPixel = c.num_components == 1 ? 1 : cmykFile ? 4 : 3;
    params->width = width;
    params->height = height;
    params->jpegColorSpace = FileColorSpace(fileSpace);
    params->jpegProgressive = c.progressive_mode == TRUE;
    params->jpegScaleUsed = denom;
    params->jpegOriginalWidth = fullWidth;
    params->jpegOriginalHeight = fullHeight;
    params->SetImageCount(1);
    std::int32_t dpiX = 300, dpiY = 300;
    if (c.saw_JFIF_marker && c.X_density > 0 && c.Y_density > 0) {
      // Unit 1 is dots per inch; unit 2 is dots per centimetre, so 118 gives 300 after rounding;
      // unit 0 or no JFIF keeps 300.
      if (c.density_unit == 1) {
        dpiX = c.X_density;
        dpiY = c.Y_density;
      } else if (c.density_unit == 2) {
        dpiX = std::int32_t(std::lround(c.X_density * 2.54));
        dpiY = std::int32_t(std::lround(c.Y_density * 2.54));
      }
    }
    params->SetDpiX(dpiX);
    params->SetDpiY(dpiY);
    CaptureMarkers(d, *params);
  }
  // Without a bitmap only the header and markers are read.
  if (!bitmap)
    return TVlStatus::Ok();

  VL_TRY(CheckImageSize(width, height, VlBitsPerPixel(format)));
  // Uses the full size, not the scaled one, so a large scale cannot get round the ratio.
  const std::int64_t pixels = std::int64_t(fullWidth) * fullHeight;
  if (pixels > kPixelsWithoutDataCheck && pixels / kMaxPixelsPerByte > dataBytes)
    return TVlStatus::LimitExceeded("JPEG image larger than its data can hold");
  VL_TRY(bitmap->AllocateImage(width, height, format));
  if (!SafeStart(d))
    return StatusOf(d.err);

  // Rows go straight into the bitmap when the layouts match; CMYK only when the data is already
  // inverted (APP14) or raw components were asked for.
  const bool direct = (outSpace == JCS_EXT_BGR && format == vl24RGB) || (outSpace == JCS_GRAYSCALE && format == vl8g) ||
                      (outSpace == JCS_CMYK && format == vlCMYK && (adobe || options.rawComponents));
  std::vector<std::uint8_t> scratch;
  if (!direct)
    scratch.resize(std::size_t(width) * std::size_t(c.output_components));
  progress.percentPerRow = height > 0 ? 100.0 / height : 0.0;
  for (std::int32_t y = 0; y < height; ++y) {
    if (progress.Aborted())
      return TVlStatus::Aborted();
    std::uint8_t* row = bitmap->RowPointer(y);
    if (!SafeReadRow(d, direct ? row : scratch.data()))
      return StatusOf(d.err);
    if (!direct) {
      const std::uint8_t* s = scratch.data();
      if (outSpace == JCS_CMYK) {
        // CMYK without APP14 is inverted first, so vlCMYK rows always hold 255 minus the ink and
        // CmykToBgr applies unchanged.
        if (!adobe)
          for (std::uint8_t& v : scratch) v = std::uint8_t(255 - v);
        for (std::int32_t x = 0; x < width; ++x) {
          if (format == vlCMYK) {
            std::memcpy(row + 4 * x, s + 4 * x, 4);
          } else {
            std::uint8_t bgr[3];
            CmykToBgr(s + 4 * x, bgr);
            if (format == vl24RGB)
              std::memcpy(row + 3 * x, bgr, 3);
            else
              row[x] = std::uint8_t(VlGray(bgr[2], bgr[1], bgr[0]));
          }
        }
      } else {  // BGR into CMYK
        for (std::int32_t x = 0; x < width; ++x) BgrToCmyk(s + 3 * x, row + 4 * x);
      }
    }
    if (options.rowsDecoded)
      *options.rowsDecoded = y + 1;
    progress.ReportRow(y + 1);
  }
  // Only a fully read image is finished; a maxRows cut is aborted without reading the rest.
  if (height == std::int32_t(c.output_height)) {
    if (!SafeFinish(d))
      return StatusOf(d.err);
  } else {
    jpeg_abort_decompress(&c);
  }
  // Leave the stream behind what libjpeg consumed.
  (void)stream.Seek(stream.Position() - std::int64_t(d.src.pub.bytes_in_buffer));

  // Orientations 2-8 are applied to the pixels (a quarter turn swaps width and height); the tag is
  // reset so the turn is not done twice.
  if (params && params->jpegAdjustOrientation && params->exifOrientation >= 2 && params->exifOrientation <= 8) {
    VL_TRY(ApplyOrientation(*bitmap, params->exifOrientation));
    params->width = bitmap->Width();
    params->height = bitmap->Height();
    params->SetTiffOrientation(1);  // the pixels are upright now
  }
  return TVlStatus::Ok();
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

struct TJpegDestination {
  jpeg_destination_mgr pub;
  TVlStream* stream = nullptr;
  JOCTET* buffer = nullptr;
};

TJpegDestination& DestinationOf(j_compress_ptr c) {
  return *reinterpret_cast<TJpegDestination*>(c->dest);
}

void InitDestination(j_compress_ptr c) {
  TJpegDestination& d = DestinationOf(c);
  d.pub.next_output_byte = d.buffer;
  d.pub.free_in_buffer = kIoBlock;
}

// libjpeg calls this on a full buffer and expects all of it written, so whole blocks go out; a
// short write jumps out with ioError.
boolean EmptyOutput(j_compress_ptr c) {
  TJpegDestination& d = DestinationOf(c);
  if (!d.stream->WriteAll(d.buffer, std::int64_t(kIoBlock)))
    Fail(reinterpret_cast<j_common_ptr>(c), TVlStatusCode::ioError, "short write");
  d.pub.next_output_byte = d.buffer;
  d.pub.free_in_buffer = kIoBlock;
  return TRUE;
}

void TermDestination(j_compress_ptr c) {
  TJpegDestination& d = DestinationOf(c);
  // At finish only the filled part of the buffer is written.
  const std::int64_t n = std::int64_t(kIoBlock - d.pub.free_in_buffer);
  if (n > 0 && !d.stream->WriteAll(d.buffer, n))
    Fail(reinterpret_cast<j_common_ptr>(c), TVlStatusCode::ioError, "short write");
}

// Owns the libjpeg compress object and its buffer on the same terms as TJpegDecoder.
struct TJpegEncoder {
  jpeg_compress_struct cinfo{};
  TJpegError err{};
  TJpegDestination dest{};
  std::unique_ptr<JOCTET[]> buffer{new JOCTET[kIoBlock]};
  bool created = false;
  TJpegEncoder() = default;
  TJpegEncoder(const TJpegEncoder&) = delete;
  TJpegEncoder& operator=(const TJpegEncoder&) = delete;
  ~TJpegEncoder() {
    if (created)
      jpeg_destroy_compress(&cinfo);
  }
};

bool SafeCreateCompress(TJpegEncoder& e, TVlStream& stream) {
  InitError(e.err);
  e.cinfo.err = &e.err.pub;
  if (setjmp(e.err.jump))
    return false;
  jpeg_create_compress(&e.cinfo);
  e.created = true;
  e.dest.stream = &stream;
  e.dest.buffer = e.buffer.get();
  e.dest.pub.init_destination = InitDestination;
  e.dest.pub.empty_output_buffer = EmptyOutput;
  e.dest.pub.term_destination = TermDestination;
  e.cinfo.dest = &e.dest.pub;
  return true;
}

// Input space and component count come before jpeg_set_defaults, which reads them, and every other
// setting comes after it, since it resets them.
bool SafeSetup(TJpegEncoder& e, const TJpegWriteOptions& o, J_COLOR_SPACE in, int components, J_COLOR_SPACE out) {
  if (setjmp(e.err.jump))
    return false;
  jpeg_compress_struct& c = e.cinfo;
  c.in_color_space = in;
  c.input_components = components;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, out);
  if (o.inkCmyk && out == JCS_CMYK)
    c.write_Adobe_marker = FALSE;  // without it, readers take the components as the ink
  if (o.chromaFullHeight && out == JCS_YCbCr)
    c.comp_info[0].v_samp_factor = 1;  // luma 2x1 against chroma 1x1
  c.density_unit = 1;
  // Non-positive resolutions become 300; the JFIF fields hold 1..65535.
  c.X_density = UINT16(std::clamp(o.dpiX > 0 ? o.dpiX : 300, 1, 65535));
  c.Y_density = UINT16(std::clamp(o.dpiY > 0 ? o.dpiY : 300, 1, 65535));
  c.dct_method = o.dctMethod == 1 ? JDCT_IFAST : o.dctMethod == 2 ? JDCT_FLOAT : JDCT_ISLOW;
  c.optimize_coding = o.optimalHuffman ? TRUE : FALSE;
  c.smoothing_factor = std::clamp(o.smoothing, 0, 100);
  // TRUE limits the tables to baseline values.
  jpeg_set_quality(&c, std::clamp(o.quality, 1, 100), TRUE);
  if (o.progressive)
    jpeg_simple_progression(&c);
  return true;
}

bool SafeStartCompress(TJpegEncoder& e, const std::vector<TVlJpegMarker>* markers) {
  if (setjmp(e.err.jump))
    return false;
  // Markers can be written only between jpeg_start_compress and the first row.
  jpeg_start_compress(&e.cinfo, TRUE);
  if (markers) {
    for (const TVlJpegMarker& m : *markers) {
      const bool app = m.marker >= JPEG_APP0 && m.marker <= JPEG_APP0 + 15;
      // Only APP and COM markers are copied; APP14 is left to libjpeg's own, and payloads too long
      // for a marker are dropped.
      if ((!app && m.marker != JPEG_COM) || m.marker == JPEG_APP0 + 14 || m.data.size() > kMaxMarkerData)
        continue;
      jpeg_write_marker(&e.cinfo, m.marker, m.data.data(), unsigned(m.data.size()));
    }
  }
  return true;
}

bool SafeWriteRow(TJpegEncoder& e, JSAMPROW row) {
  if (setjmp(e.err.jump))
    return false;
  JSAMPROW rows[1] = {row};
  return jpeg_write_scanlines(&e.cinfo, rows, 1) == 1;
}

bool SafeFinishCompress(TJpegEncoder& e) {
  if (setjmp(e.err.jump))
    return false;
  jpeg_finish_compress(&e.cinfo);
  return true;
}

// Fills `out` with one row of `src` in the input layout: 1 gray byte, 3 BGR bytes or 4 CMYK
// bytes per pixel.
void PrepareRow(TVlBitmap& src, const std::uint8_t* s, std::int32_t width, int components, std::uint8_t* out) {
  const TVlPixelFormat f = src.PixelFormat();
  // Takes B, G, R and writes one gray byte, three BGR bytes or four CMYK bytes by components.
  auto put = [&](std::int32_t x, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    if (components == 1) {
      out[x] = std::uint8_t(VlGray(r, g, b));
    } else if (components == 3) {
      out[3 * x] = b, out[3 * x + 1] = g, out[3 * x + 2] = r;
    } else {
      const std::uint8_t bgr[3] = {b, g, r};
      BgrToCmyk(bgr, out + 4 * x);
    }
  };
  for (std::int32_t x = 0; x < width; ++x) {
    switch (f) {
      case vl1g: {
        // One bit per pixel, most significant first; a set bit is white.
        const std::uint8_t v = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        if (components == 1)
          out[x] = v;
        else
          put(x, v, v, v);
        break;
      }
      case vl8g:
        if (components == 1)
          out[x] = s[x];
        else
          put(x, s[x], s[x], s[x]);
        break;
      case vl16g:  // little-endian samples: the high byte second
        if (components == 1)
          out[x] = s[2 * x + 1];
        else
          put(x, s[2 * x + 1], s[2 * x + 1], s[2 * x + 1]);
        break;
      case vl8p: {
        TVlRGB c;
        src.PaletteColor(s[x], c);
        put(x, c.b, c.g, c.r);
        break;
      }
      case vlRGB48:  // R, G, B little-endian samples
        put(x, s[6 * x + 5], s[6 * x + 3], s[6 * x + 1]);
        break;
      case vlCMYK:
        if (components == 4) {
          // CMYK source rows copy as they are for CMYK output, otherwise via CmykToBgr.
          std::memcpy(out + 4 * x, s + 4 * x, 4);
        } else {
          std::uint8_t bgr[3];
          CmykToBgr(s + 4 * x, bgr);
          put(x, bgr[0], bgr[1], bgr[2]);
        }
        break;
      default:  // vl24RGB
        put(x, s[3 * x], s[3 * x + 1], s[3 * x + 2]);
        break;
    }
  }
}

}  // namespace

TVlStatus WriteJPEGImage(TVlStream& stream, TVlBitmap& bitmap, const TJpegWriteOptions& options,
                         ProgressRecord& progress) {
  // Empty images write nothing and succeed; WriteJPEG turns them away before this.
  if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0)
    return TVlStatus::Ok();
  TVlBitmap* src = &bitmap;
  TVlBitmap converted;
  // Float and Lab pixels are converted in a copy; the caller's bitmap is left as it is.
  if (bitmap.PixelFormat() == vl32f || bitmap.PixelFormat() == vlCIELab) {
    VL_TRY(converted.AssignImage(bitmap));
    VL_TRY(converted.ConvertToFormat(vl24RGB));
    src = &converted;
  }
  const TVlPixelFormat f = src->PixelFormat();
  const std::int32_t width = src->Width(), height = src->Height();
  if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
    return TVlStatus::Unsupported("image too large for JPEG");

  J_COLOR_SPACE out;
  switch (options.colorSpace) {
    case 1:
      out = JCS_GRAYSCALE;
      break;
    case 2:
      out = JCS_YCbCr;
      break;
    case 3:
      out = JCS_CMYK;
      break;
    case 4:
      out = JCS_YCCK;
      break;
    default:
      out = JCS_RGB;
      break;
  }
  J_COLOR_SPACE in = JCS_EXT_BGR;
  int components = 3;
  // CMYK and YCCK output take four CMYK input bytes, gray output from gray sources takes one,
  // everything else takes BGR.
  if (out == JCS_CMYK || out == JCS_YCCK) {
    in = JCS_CMYK;
    components = 4;
  } else if (out == JCS_GRAYSCALE && (f == vl8g || f == vl1g || f == vl16g)) {
    in = JCS_GRAYSCALE;  // the same result as RGB input with R = G = B, without the expansion
    components = 1;
  }
  // Ink CMYK is written inverted and without the APP14 marker (see SafeSetup).
  const bool ink = options.inkCmyk && out == JCS_CMYK;
  // Rows already in the input layout are handed over as they are; ink CMYK always goes through
  // scratch to be inverted.
  const bool direct =
      (f == vl24RGB && components == 3) || (f == vl8g && components == 1) || (f == vlCMYK && components == 4 && !ink);

  TJpegEncoder e;
  if (!SafeCreateCompress(e, stream))
    return TVlStatus::LimitExceeded("JPEG encoder could not be created");
  e.cinfo.image_width = JDIMENSION(width);
  e.cinfo.image_height = JDIMENSION(height);
  if (!SafeSetup(e, options, in, components, out) || !SafeStartCompress(e, options.markers))
    return StatusOf(e.err);
  std::vector<std::uint8_t> scratch;
  if (!direct)
    scratch.resize(std::size_t(width) * std::size_t(components));
  // height is at least 1 here, checked above.
  progress.percentPerRow = 100.0 / height;
  for (std::int32_t y = 0; y < height; ++y) {
    if (progress.Aborted()) {
      jpeg_abort_compress(&e.cinfo);
      return TVlStatus::Aborted();
    }
    std::uint8_t* row = src->RowPointer(y);
    if (!direct) {
      PrepareRow(*src, row, width, components, scratch.data());
      if (ink)
        for (std::uint8_t& v : scratch) v = std::uint8_t(255 - v);
    }
    if (!SafeWriteRow(e, direct ? row : scratch.data()))
      return StatusOf(e.err);
    progress.ReportRow(y + 1);
  }
  if (!SafeFinishCompress(e))
    return StatusOf(e.err);
  return TVlStatus::Ok();
}

namespace {

// Records are 0x1C, record, dataset and the length: two bytes below 0x8000, otherwise 0x80 0x04
// and four bytes, which ParseIptc reads back; 40000 bytes give 80 04 00 00 9C 40.
std::vector<std::uint8_t> BuildIptc(const TVlIPTCList& list) {
  std::vector<std::uint8_t> b;
  for (const TVlIPTCRecord& r : list.records) {
    b.insert(b.end(), {0x1C, r.record, r.dataset});
    const std::size_t n = r.data.size();
    if (n < 0x8000) {
      b.push_back(std::uint8_t(n >> 8));
      b.push_back(std::uint8_t(n));
    } else {
      b.insert(b.end(),
               {0x80, 0x04, std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    }
    b.insert(b.end(), r.data.begin(), r.data.end());
  }
  return b;
}

// Builds the layout ParsePsResources reads: identifier, then per resource the signature, id, name
// field (two zero bytes for no name), size, data and a pad byte after odd data.
std::vector<std::uint8_t> BuildPhotoshopMarker(const std::vector<TPsResource>& resources) {
  std::vector<std::uint8_t> d(kPhotoshopId, kPhotoshopId + kPhotoshopIdLength);
  for (const TPsResource& r : resources) {
    d.insert(d.end(), {'8', 'B', 'I', 'M', std::uint8_t(r.id >> 8), std::uint8_t(r.id)});
    if (r.name.empty())
      d.insert(d.end(), {0, 0});
    else
      d.insert(d.end(), r.name.begin(), r.name.end());
    const std::size_t n = r.data.size();
    d.insert(d.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    d.insert(d.end(), r.data.begin(), r.data.end());
    if (n & 1)
      d.push_back(0);
  }
  return d;
}

}  // namespace

// Rebuilds the IPTC, EXIF and XMP markers from the record before writing. New markers go to the
// end of the list and WriteJPEG's sort moves them into place; data too large for one marker leaves
// the old marker as it was.
void UpdateJpegMarkers(TIOParamsVals& params) {
  std::vector<TVlJpegMarker>& markers = params.jpegMarkers;
  // IPTC
  if (params.iptcInfo.userChanged || (!params.iptcInfo.records.empty() && markers.empty())) {
    const std::vector<std::uint8_t> iptc = BuildIptc(params.iptcInfo);
    auto it = std::find_if(markers.begin(), markers.end(), IsPhotoshopMarker);
    std::vector<TPsResource> resources;
    if (it != markers.end())
      resources = ParsePsResources(it->data);
    // Other resources of an existing APP13 are kept; only 0x0404 is replaced.
    std::erase_if(resources, [](const TPsResource& r) { return r.id == 0x0404; });
    if (!iptc.empty())
      resources.push_back({0x0404, {}, iptc});
    std::vector<std::uint8_t> data = BuildPhotoshopMarker(resources);
    // With no resources left, the APP13 marker is removed.
    if (resources.empty()) {
      if (it != markers.end())
        markers.erase(it);
    } else if (data.size() <= kMaxMarkerData) {
      if (it != markers.end())
        it->data = std::move(data);
      else
        markers.push_back({0xED, std::move(data)});
    }
  }
  // EXIF
  if (params.hasExif) {
    std::vector<std::uint8_t> block;
    // A failed build or an oversized block keeps the old EXIF marker.
    if (BuildExifBlock(params, block) && block.size() + kExifIdLength <= kMaxMarkerData) {
      auto it = std::find_if(markers.begin(), markers.end(), IsExifMarker);
      if (it != markers.end())
        markers.erase(it);
      TVlJpegMarker m{0xE1, std::vector<std::uint8_t>(kExifId, kExifId + kExifIdLength)};
      m.data.insert(m.data.end(), block.begin(), block.end());
      markers.push_back(std::move(m));
    }
  }
  // XMP
  if (!params.xmpPacket.empty() && params.xmpPacket.size() + kXmpIdLength <= kMaxMarkerData) {
    auto it = std::find_if(markers.begin(), markers.end(), IsXmpMarker);
    if (it != markers.end())
      markers.erase(it);
    TVlJpegMarker m{0xE1, std::vector<std::uint8_t>(kXmpId, kXmpId + kXmpIdLength)};
    m.data.insert(m.data.end(), params.xmpPacket.begin(), params.xmpPacket.end());
    markers.push_back(std::move(m));
  }
}

TVlStatus WriteJPEG(TVlStream& stream, TVlBitmap& bitmap, TIOParamsVals& params, ProgressRecord& progress) {
  // A JPEG file cannot hold an empty image or a side above the library's 65500 pixels: the
  // save fails instead of leaving an empty file behind.
  if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0)
    return TVlStatus::BadData("empty image");
  if (bitmap.Width() > JPEG_MAX_DIMENSION || bitmap.Height() > JPEG_MAX_DIMENSION)
    return TVlStatus::LimitExceeded("JPEG holds at most 65500 pixels per side");
  UpdateJpegMarkers(params);
  // Sorted by marker code, so APP0..APP15 come in order and COM (0xFE) comes last; markers with
  // the same code keep their order.
  std::stable_sort(params.jpegMarkers.begin(), params.jpegMarkers.end(),
                   [](const TVlJpegMarker& a, const TVlJpegMarker& b) { return a.marker < b.marker; });
  // inkCmyk and chromaFullHeight keep their defaults here.
  TJpegWriteOptions o;
  o.quality = params.jpegQuality;
  o.colorSpace = params.jpegColorSpace;
  o.dctMethod = params.jpegDctMethod;
  o.optimalHuffman = params.jpegOptimalHuffman;
  o.smoothing = params.jpegSmoothing;
  o.progressive = params.jpegProgressive;
  o.dpiX = params.dpiX;
  o.dpiY = params.dpiY;
  o.markers = &params.jpegMarkers;
  return WriteJPEGImage(stream, bitmap, o, progress);
}
