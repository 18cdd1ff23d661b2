// Reading one TIFF page (see tiff_reader.h).
#include "tiff/tiff_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "codecs/exif.h"
#include "codecs/lzw.h"
#include "codecs/tiff_tags.h"
#include "imaging/geometry.h"
#include "imaging/limits.h"
#include "imaging/params.h"
#include "imaging/stream.h"
#include "tiff/tiff_container.h"
#include "tiff/tiff_jpeg.h"

namespace {

namespace tt = tifftag;

// Reads the tag as int32 values and reinterprets each bit pattern as unsigned, so a stored value
// that came back as -1 becomes 0xFFFFFFFF rather than a negative offset or count.
std::vector<std::uint32_t> UIntArray(const TTIFFDirectory& d, std::uint16_t tag) {
  std::vector<std::int32_t> v;
  GetIntArrayTag(d, tag, v);
  std::vector<std::uint32_t> u(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) u[i] = static_cast<std::uint32_t>(v[i]);
  return u;
}

// Rounds half to even and clamps into int32 (NaN gives 0).
std::int32_t RoundToInt(double x) {
  // The comparison is false only for NaN.
  if (!(x == x))
    return 0;
  // Under the default floating-point rounding mode, 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(x);
  // The range is checked on the double before the conversion, because converting an out-of-range
  // double to int32 is undefined behaviour.
  if (r > 2147483647.0)
    return std::numeric_limits<std::int32_t>::max();
  if (r < -2147483648.0)
    return std::numeric_limits<std::int32_t>::min();
  return std::int32_t(r);
}

// Clamps like RoundToInt but drops the fraction toward zero, so 1.9 gives 1 and -1.9 gives -1; NaN
// gives 0.
std::int32_t TruncToInt(double x) {
  if (!(x == x))
    return 0;
  if (x > 2147483647.0)
    return std::numeric_limits<std::int32_t>::max();
  if (x < -2147483648.0)
    return std::numeric_limits<std::int32_t>::min();
  return std::int32_t(x);
}

// The page's fields into the record (everything but the EXIF and GPS directories).
void FillParams(const TTIFFDirectory& d, const TTIFFVars& v, std::int32_t pageCount, TIOParamsVals& p) {
  p.bitsPerSample = v.bitsPerSample;
  p.samplesPerPixel = v.samplesPerPixel;
  p.width = v.imageWidth;
  p.height = v.imageLength;
  p.tiffLittleEndian = v.littleEndian;
  p.SetImageCount(pageCount);
  p.SetTiffOrientation(v.orientation);
  // Bit 0 of T4Options marks two-dimensional coding, so compression 3 with options 1 gives 3 and
  // with options 0 gives 2.
  p.tiffCompression = TIFFCompressionToParam(v.compression, v.t4Options);
  std::int32_t ph = TIFFPhotometricToParam(v.photometric);
  // A photometric value with no mapping leaves the record's earlier tiffPhotometric as it was.
  if (ph >= 0)
    p.tiffPhotometric = std::uint8_t(ph);
  p.tiffPlanarConfig = v.planarConfig;
  p.tiffDocumentName = v.documentName;
  p.tiffImageDescription = v.imageDescription;
  p.tiffPageName = v.pageName;
  p.tiffPageNumber = v.pageNumber[0];
  p.tiffPageCount = v.pageNumber[1];
  p.tiffFillOrder = v.fillOrder;
  p.exifResolutionUnit = v.resolutionUnit;
  ReadExifFields(d, TExifIFD::main, false, p);

  p.colorMap = v.colorMap;
  p.colorMapCount = std::int32_t(v.colorMap.size());

  std::vector<std::uint8_t> raw;
  // An ICC tag that is present but empty frees the profile, just as a missing tag does.
  if (GetRawTag(d, tt::ICCProfile, raw) && !raw.empty())
    p.inputProfile().data = raw;
  else
    p.FreeInputProfile();
  // Cleared first, so a page without IPTC data does not keep the records of an earlier read.
  p.iptcInfo.Clear();
  if (GetRawTag(d, tt::IPTC, raw))
    ParseIPTCBlock(raw.data(), raw.size(), p.iptcInfo);
  p.xmpPacket.clear();
  int xi = FindTag(d, tt::XMLPacket);
  // XMP is taken only when the tag is stored as BYTE (1) or UNDEFINED (7); any other type leaves
  // the packet empty.
  if (xi >= 0 && (d.entries[std::size_t(xi)].type == 1 || d.entries[std::size_t(xi)].type == 7) &&
      GetRawTag(d, tt::XMLPacket, raw))
    p.xmpPacket.assign(raw.begin(), raw.end());
  if (GetRawTag(d, tt::ImagingAnnotations, raw) && !raw.empty())
    p.imagingAnnotations().data = raw;
  else
    p.FreeImagingAnnotations();

  // Resolution in dots per inch; a missing or zero resolution gives the default 300.
  const double factor = v.resolutionUnit == tiffresunit::Centimeter ? 2.54 : 1.0;
  const double xr = v.xResolution * factor, yr = v.yResolution * factor;
  // Worked example: 118.11 pixels per centimetre times 2.54 is 299.999, which rounds to 300 dpi. A
  // zero or NaN resolution rounds to 0, and the dpi then falls back to 300.
  std::int32_t dx = RoundToInt(xr), dy = RoundToInt(yr);
  p.SetDpiX(dx != 0 ? dx : 300);
  p.SetDpiY(dy != 0 ? dy : 300);
  // The EXIF resolution keeps the unrounded inch value, and only when a real resolution was found.
  if (dx != 0 && xr == xr)
    p.exifXResolution = xr;
  if (dy != 0 && yr == yr)
    p.exifYResolution = yr;
  // Positions in centimetres are turned into inches, then truncated: 5.0 cm gives 1.97, stored as
  // 1.
  p.tiffXPosition = TruncToInt(v.resolutionUnit == tiffresunit::Centimeter ? v.xPosition / 2.54 : v.xPosition);
  p.tiffYPosition = TruncToInt(v.resolutionUnit == tiffresunit::Centimeter ? v.yPosition / 2.54 : v.yPosition);
}

// Brings the alpha mask along with an orientation correction of the page.
TVlStatus OrientMask(TVlMask& mask, int orientation) {
  // Orientation 1 and values outside 2..8 need no change.
  if (orientation < 2 || orientation > 8)
    return TVlStatus::Ok();
  TVlBitmap tmp;
  // The one-byte-per-pixel mask is copied row by row into an 8-bit grey bitmap, so that
  // ApplyOrientation can turn it exactly as it turned the page.
  VL_TRY(tmp.AllocateImage(mask.Width(), mask.Height(), vl8g));
  for (std::int32_t y = 0; y < mask.Height(); ++y)
    std::memcpy(tmp.RowPointer(y), mask.RowPointer(y), std::size_t(mask.Width()));
  VL_TRY(ApplyOrientation(tmp, orientation));
  // The full flag is saved before the reallocation and restored after it.
  bool full = mask.full;
  // The mask takes tmp's dimensions because orientations 5 to 8 swap width and height.
  VL_TRY(mask.Allocate(tmp.Width(), tmp.Height(), 8));
  for (std::int32_t y = 0; y < tmp.Height(); ++y)
    std::memcpy(mask.RowPointer(y), tmp.RowPointer(y), std::size_t(tmp.Width()));
  mask.full = full;
  return TVlStatus::Ok();
}

}  // namespace

std::uint8_t TIFFCompressionToParam(std::int32_t c, std::uint32_t t4Options) {
  switch (c) {
    case tiffcompression::None:
      return 0;
    case tiffcompression::CCITTHuffman:
      return 1;
    case tiffcompression::CCITTT4:
      return (t4Options & 1) ? 3 : 2;
    case tiffcompression::CCITTT6:
      return 4;
    case tiffcompression::LZW:
      return 5;
    case tiffcompression::OldJPEG:
      return 6;
    case tiffcompression::JPEG:
      return 7;
    case tiffcompression::AdobeDeflate:
      return 10;
    case tiffcompression::PackBits:
      return 8;
    case tiffcompression::Deflate:
      return 9;
    default:
      // Any compression without its own record value, including 0 and vendor codes, maps to 11.
      return 11;
  }
}

std::int32_t TIFFPhotometricToParam(std::int32_t ph) {
  if (ph >= 0 && ph <= 6)
    return ph;
  // Photometric 8 maps to record value 7; values 7, 9 and above give -1.
  if (ph == 8)
    return 7;
  return -1;
}

void ParseIPTCBlock(const std::uint8_t* data, std::size_t length, TVlIPTCList& list) {
  list.Clear();
  std::size_t i = 0;
  // Each dataset needs at least its 5 header bytes (marker, record, dataset and a two-byte
  // length); the loop ends at the first byte that is not 0x1C.
  while (i + 5 <= length && data[i] == 0x1C) {
    TVlIPTCRecord r;
    r.record = data[i + 1];
    r.dataset = data[i + 2];
    // The length is big-endian: bytes 0x01 0x2C give 300.
    std::size_t n = std::size_t(data[i + 3] << 8 | data[i + 4]);
    i += 5;
    // Example: a length of 0x8004 means the real length is held in the next 4 bytes. A count above
    // 4 cannot fit size_t arithmetic safely, so parsing stops there.
    if (n & 0x8000) {  // extended length: the low 15 bits count the length bytes
      std::size_t k = n & 0x7FFF;
      if (k > 4 || i + k > length)
        break;
      n = 0;
      for (std::size_t j = 0; j < k; ++j) n = n << 8 | data[i + j];
      i += k;
    }
    // Here i never exceeds length, so length - i cannot wrap, and this form avoids overflow in i +
    // n. A truncated dataset ends the parse without being added.
    if (n > length - i)
      break;
    r.data.assign(data + i, data + i + n);
    i += n;
    list.records.push_back(std::move(r));
  }
}

std::vector<std::uint8_t> BuildIPTCBlock(const TVlIPTCList& list) {
  std::vector<std::uint8_t> out;
  for (const TVlIPTCRecord& r : list.records) {
    out.push_back(0x1C);
    out.push_back(r.record);
    out.push_back(r.dataset);
    std::size_t n = r.data.size();
    // Lengths below 0x8000 fit the two-byte form. Larger ones use the extended marker 0x8004 and
    // four big-endian length bytes; for example, 40000 bytes give 80 04 00 00 9C 40.
    if (n < 0x8000) {
      out.push_back(std::uint8_t(n >> 8));
      out.push_back(std::uint8_t(n));
    } else {
      out.push_back(0x80);
      out.push_back(0x04);
      for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(n >> s));
    }
    out.insert(out.end(), r.data.begin(), r.data.end());
  }
  while (out.size() % 4) out.push_back(0);
  return out;
}

TVlStatus FillTIFFVars(const TTIFFDirectory& d, TTIFFVars& v) {
  v.littleEndian = d.littleEndian;
  v.stream = d.stream;
  v.base = d.base;
  v.imageWidth = GetIntTag(d, tt::ImageWidth, 0);
  v.imageLength = GetIntTag(d, tt::ImageLength, 0);
  v.samplesPerPixel = GetIntTag(d, tt::SamplesPerPixel, 1);
  std::vector<std::int32_t> bits;
  std::int32_t nb = GetIntArrayTag(d, tt::BitsPerSample, bits);
  // Without BitsPerSample the page reads as 1 bit per sample.
  v.bitsPerSample = nb > 0 ? bits[0] : 1;
  // Values beyond the sample count (some writers list one more) are ignored.
  for (std::int32_t i = 1; i < nb && i < v.samplesPerPixel; ++i)
    if (bits[std::size_t(i)] != bits[0])
      return TVlStatus::Unsupported("samples of different bit depths");
  // An absent tag (default -1, read as 0xFFFFFFFF) and an explicit 0 both collapse to 0.
  std::uint32_t rps = static_cast<std::uint32_t>(GetIntTag(d, tt::RowsPerStrip, -1));
  v.rowsPerStrip = (rps == 0 || rps == 0xFFFFFFFFu) ? 0 : std::int64_t(rps);
  // Both tile fields stay -1 when the tags are absent; the tiled test in ReadTIFF needs both to be
  // at least 1.
  v.tileWidth = GetIntTag(d, tt::TileWidth, -1);
  v.tileLength = GetIntTag(d, tt::TileLength, -1);
  v.compression = std::uint16_t(GetIntTag(d, tt::Compression, tiffcompression::None));
  v.planarConfig = std::uint16_t(GetIntTag(d, tt::PlanarConfiguration, tiffplanar::Contig));
  v.orientation = std::uint16_t(GetIntTag(d, tt::Orientation, 1));
  if (HasTag(d, tt::Photometric)) {
    v.photometric = std::uint16_t(GetIntTag(d, tt::Photometric, tiffphotometric::RGB));
  } else {
    // Without the tag: RGB for three or more samples, WhiteIsZero for bilevel pages (as fax
    // pages are), else BlackIsZero.
    v.photometric = v.samplesPerPixel >= 3 ? 2 : v.bitsPerSample == 1 ? 0 : 1;
  }
  // A single-sample bilevel page that declares RGB, with a compression from None to CCITTT6, is
  // read as WhiteIsZero.
  if (v.photometric == tiffphotometric::RGB && v.samplesPerPixel == 1 && v.bitsPerSample == 1 &&
      v.compression >= tiffcompression::None && v.compression <= tiffcompression::CCITTT6)
    v.photometric = tiffphotometric::WhiteIsZero;
  v.stripOffsets = UIntArray(d, tt::StripOffsets);
  v.stripByteCounts = UIntArray(d, tt::StripByteCounts);
  v.tileOffsets = UIntArray(d, tt::TileOffsets);
  v.tileByteCounts = UIntArray(d, tt::TileByteCounts);
  v.resolutionUnit = GetIntTag(d, tt::ResolutionUnit, tiffresunit::Inch);
  v.xResolution = GetRationalTag(d, tt::XResolution);
  v.yResolution = GetRationalTag(d, tt::YResolution);
  v.predictor = GetIntTag(d, tt::Predictor, tiffpredictor::None);
  v.jpegTables.clear();
  if (TagCount(d, tt::JPEGTables) > 0)
    GetRawTag(d, tt::JPEGTables, v.jpegTables);
  v.t4Options = static_cast<std::uint32_t>(GetIntTag(d, tt::T4Options, 0));
  v.fillOrder = GetIntTag(d, tt::FillOrder, tifffillorder::MSBFirst);
  v.xPosition = GetRationalTag(d, tt::XPosition);
  v.yPosition = GetRationalTag(d, tt::YPosition);
  v.documentName = GetTextTag(d, tt::DocumentName);
  v.imageDescription = GetTextTag(d, tt::ImageDescription);
  v.pageName = GetTextTag(d, tt::PageName);
  v.pageNumber[0] = GetArrayElement(d, tt::PageNumber, 0);
  // The second PageNumber value, the total, is read only when the tag holds two values; otherwise
  // it is 0.
  v.pageNumber[1] = TagCount(d, tt::PageNumber) >= 2 ? GetArrayElement(d, tt::PageNumber, 1) : 0;
  v.software = GetTextTag(d, tt::Software);
  v.artist = GetTextTag(d, tt::Artist);
  v.ycbcrSubsampling[0] = HasTag(d, tt::YCbCrSubSampling) ? GetArrayElement(d, tt::YCbCrSubSampling, 0) : 2;
  v.ycbcrSubsampling[1] = TagCount(d, tt::YCbCrSubSampling) >= 2 ? GetArrayElement(d, tt::YCbCrSubSampling, 1) : 2;
  // YCbCrSubSampling defaults to 2 by 2 when absent, and a stored factor of 0 is replaced by 2, so
  // neither factor is ever 0.
  for (std::int32_t& s : v.ycbcrSubsampling)
    if (s == 0)
      s = 2;
  v.jpegProc = GetIntTag(d, tt::JPEGProc, 0);
  v.jpegInterchangeOffset = static_cast<std::uint32_t>(GetIntTag(d, tt::JPEGInterchangeFormat, 0));
  v.jpegInterchangeLength = static_cast<std::uint32_t>(GetIntTag(d, tt::JPEGInterchangeFormatLength, 0));
  v.jpegRestartInterval = GetIntTag(d, tt::JPEGRestartInterval, 0);
  v.jpegQTables = UIntArray(d, tt::JPEGQTables);
  v.jpegDCTables = UIntArray(d, tt::JPEGDCTables);
  v.jpegACTables = UIntArray(d, tt::JPEGACTables);
  // Only the first ExtraSamples value is kept.
  v.extraSamples = GetArrayElement(d, tt::ExtraSamples, 0);
  v.sampleFormat = HasTag(d, tt::SampleFormat) ? GetArrayElement(d, tt::SampleFormat, 0) : tiffsampleformat::UInt;

  // Colour map: exactly 3 x 2^bits values; 16-bit values are taken by their high byte unless
  // every value fits in 8 bits.
  v.colorMap.clear();
  if (v.bitsPerSample >= 1 && v.bitsPerSample <= 8) {
    const std::size_t n = std::size_t(1) << v.bitsPerSample;
    std::vector<std::int32_t> cm;
    // The tag must hold exactly three blocks of 2^bits values, red then green then blue. For 4
    // bits that is 48 values; any other count leaves colorMap empty.
    if (std::size_t(GetIntArrayTag(d, tt::ColorMap, cm)) == 3 * n) {
      // Example: if every value is at most 255, the value 200 stays 200; if any value is larger,
      // 0x8000 is read by its high byte and gives 0x80.
      bool eight = std::all_of(cm.begin(), cm.end(), [](std::int32_t x) { return (x & 0xFFFF) < 256; });
      auto level = [&](std::int32_t x) { return std::uint8_t(eight ? (x & 0xFF) : ((x & 0xFFFF) >> 8)); };
      v.colorMap.resize(n);
      // TVlRGB is filled from the blue, green and red blocks, in that order of arguments.
      for (std::size_t i = 0; i < n; ++i) v.colorMap[i] = TVlRGB{level(cm[2 * n + i]), level(cm[n + i]), level(cm[i])};
    }
  }
  return TVlStatus::Ok();
}

TVlStatus ReadTIFF(TVlBitmap* bitmap, TVlStream& stream, std::int32_t& pageCount, TIOParamsVals* params,
                   ProgressRecord& progress, bool paramsOnly, std::unique_ptr<TVlMask>* alphaMask, bool baseAtPosition,
                   bool ignoreAlpha, bool previewMode) {
  pageCount = 0;
  // All offsets in the file are taken relative to base.
  const std::int64_t base = baseAtPosition ? stream.Position() : 0;
  TTIFFHeader header;
  TVlStatus st = ReadTIFFHeader(stream, base, header);
  if (!st.ok())
    return st;
  // A first-directory offset of 0 means no pages: pageCount stays 0 and the result is ok.
  if (header.firstOffset == 0)
    return TVlStatus::Ok();

  TTIFFDirectory dir;
  dir.littleEndian = header.littleEndian;
  dir.stream = &stream;
  dir.base = base;
  const std::int32_t index = params ? params->tiffImageIndex : -1;
  // Without a record, or with a negative index, -1 is passed, so the chain is only walked and
  // counted. `loaded` tells whether dir now holds the requested page.
  const bool loaded = ReadDirectoryChain(index < 0 ? -1 : index, header.firstOffset, dir, pageCount);
  if (params)
    params->SetImageCount(pageCount);
  if (!params || !loaded)
    return TVlStatus::Ok();

  // A SubIFD of the page instead of the page itself.
  if (params->tiffSubIndex >= 0 && std::uint32_t(params->tiffSubIndex) < TagCount(dir, tt::SubIFDs)) {
    std::uint32_t off = static_cast<std::uint32_t>(GetArrayElement(dir, tt::SubIFDs, params->tiffSubIndex));
    if (off > 0) {
      TTIFFDirectory sub;
      sub.littleEndian = dir.littleEndian;
      sub.stream = &stream;
      sub.base = base;
      std::int32_t n = 0;
      if (ReadDirectoryChain(0, off, sub, n))
        dir = std::move(sub);
    }
  }

  TTIFFVars v;
  // This status is checked only after the record is filled, so a page with mixed bit depths still
  // reports its fields.
  st = FillTIFFVars(dir, v);
  v.params = params;
  // Without a slot to return a mask in, alpha is ignored whatever ignoreAlpha says.
  v.ignoreAlpha = ignoreAlpha || !alphaMask;
  v.nativePixelFormat = params->nativePixelFormat;

  // The record: page fields, then the EXIF and GPS directories.
  params->ClearExif();
  {
    // The copy clamps negative sizes to 0 for the record, while v keeps them for the range check
    // below.
    TTIFFVars shown = v;
    if (shown.imageWidth < 0)
      shown.imageWidth = 0;
    if (shown.imageLength < 0)
      shown.imageLength = 0;
    FillParams(dir, shown, pageCount, *params);
  }
  auto loadSub = [&](std::uint16_t tag, TTIFFDirectory& out) {
    // The EXIF and GPS pointers are single offsets; only the first directory at each is loaded.
    std::uint32_t off = static_cast<std::uint32_t>(GetIntTag(dir, tag, 0));
    if (off == 0)
      return false;
    out.littleEndian = dir.littleEndian;
    out.stream = &stream;
    out.base = base;
    std::int32_t n = 0;
    return ReadDirectoryChain(0, off, out, n);
  };
  TTIFFDirectory exif, gps;
  if (loadSub(tt::ExifIFD, exif)) {
    params->hasExif = true;
    ReadExifFields(exif, TExifIFD::exif, false, *params);
  }
  if (loadSub(tt::GPSIFD, gps))
    ReadExifFields(gps, TExifIFD::gps, false, *params);
  if (!st.ok())
    return st;

  // Page size: rejected when not positive (values of 2^31 and more read as negative).
  if (v.imageWidth < 0 || v.imageLength < 0)
    return TVlStatus::BadData("image width or length out of range");
  // In preview mode a size of 0 passes here, so a record-only read succeeds. A pixel read still
  // stops at the later zero-size check.
  if (!previewMode && (v.imageWidth == 0 || v.imageLength == 0))
    return TVlStatus::BadData("image width or length is 0");

  if (v.compression == tiffcompression::LZW) {
    // A decoder set in the record replaces the built-in LZW decoder.
    v.lzwDecoder = params->tiffLzwDecoder ? params->tiffLzwDecoder : &TIFFLzwDecode;
  }
  if (paramsOnly)
    return TVlStatus::Ok();

  // Old-style JPEG is compression 6, or compression 7 carrying an interchange offset, with
  // JPEGProc below 2. It skips CheckTIFFLayout and decodes to 24-bit RGB.
  const bool oldJPEG = v.jpegProc < 2 && (v.compression == tiffcompression::OldJPEG ||
                                          (v.compression == tiffcompression::JPEG && v.jpegInterchangeOffset != 0));
  TVlPixelFormat target = vl24RGB;
  if (!oldJPEG) {
    st = CheckTIFFLayout(v, target);
    if (!st.ok())
      return st;
  }
  if (v.imageWidth == 0 || v.imageLength == 0)
    return TVlStatus::BadData("image width or length is 0");
  // The size check uses the bits per pixel of the chosen target format.
  st = CheckImageSize(v.imageWidth, v.imageLength, VlBitsPerPixel(target));
  if (!st.ok())
    return st;
  if (previewMode && (v.imageWidth > 400 || v.imageLength > 400))
    return TVlStatus::LimitExceeded("page too large for a preview");

  // Alpha mask, opaque to start with.
  if (!v.ignoreAlpha && TIFFPageHasAlpha(v)) {
    if (!*alphaMask)
      *alphaMask = std::make_unique<TVlMask>();
    st = (*alphaMask)->Allocate(v.imageWidth, v.imageLength, 8);
    if (!st.ok())
      return st;
    // The mask starts fully opaque (255); the decoders write the alpha samples through v.alpha.
    for (std::int32_t y = 0; y < v.imageLength; ++y)
      std::memset((*alphaMask)->RowPointer(y), 255, std::size_t(v.imageWidth));
    (*alphaMask)->full = true;
    v.alpha = alphaMask->get();
  }
  if (!bitmap)
    return TVlStatus::Ok();

  progress.rowCounter = 0;
  // The page is at least one row high by this point; for example, 200 rows give 0.5 percent per
  // row.
  progress.percentPerRow = 100.0 / double(v.imageLength);
  if (oldJPEG) {
    TTIFFOldJpeg info;
    info.base = v.base;
    info.width = v.imageWidth;
    info.height = v.imageLength;
    // Rows per strip is clamped to the page height; a value of 0 stays 0.
    info.rowsPerStrip = std::int32_t(std::min<std::int64_t>(v.rowsPerStrip, v.imageLength));
    info.stripOffsets = v.stripOffsets;
    info.stripByteCounts = v.stripByteCounts;
    if (v.tileWidth > 0 && v.tileLength > 0) {
      info.tileWidth = v.tileWidth;
      info.tileLength = v.tileLength;
      info.tileOffsets = v.tileOffsets;
      info.tileByteCounts = v.tileByteCounts;
    }
    info.interchangeFormat = v.jpegInterchangeOffset;
    info.interchangeFormatLength = v.jpegInterchangeLength;
    info.photometric = v.photometric;
    info.samplesPerPixel = v.samplesPerPixel;
    info.subsampling[0] = v.ycbcrSubsampling[0];
    info.subsampling[1] = v.ycbcrSubsampling[1];
    info.restartInterval = v.jpegRestartInterval;
    // The six ReferenceBlackWhite values are taken from the record, where ReadExifFields stored
    // them, but only when the directory holds at least six.
    if (TagCount(dir, tt::ReferenceBlackWhite) >= 6) {
      info.hasReferenceBlackWhite = true;
      for (int k = 0; k < 6; ++k) info.referenceBlackWhite[k] = params->exifReferenceBlackWhite[std::size_t(k)];
    }
    info.qTables = v.jpegQTables;
    info.dcTables = v.jpegDCTables;
    info.acTables = v.jpegACTables;
    st = ReadOldStyleJPEG(stream, info, *bitmap, progress);
  } else {
    st = bitmap->AllocateImage(v.imageWidth, v.imageLength, target);
    if (!st.ok())
      return st;
    // A palette page gets at most 256 map entries; a shorter map leaves the remaining entries as
    // the allocation set them.
    if (target == vl8p)
      for (std::size_t i = 0; i < v.colorMap.size() && i < 256; ++i)
        bitmap->SetPaletteColor(std::int32_t(i), v.colorMap[i]);
    const bool tiled = v.tileWidth >= 1 && v.tileLength >= 1;
    // White, or palette index 0: what undecoded parts of the page show (stripped pages paint
    // the rows their strips leave out themselves).
    if (tiled || v.stripOffsets.empty())
      bitmap->FillImage(target == vl1g    ? 1.0
                        : target == vl8g  ? 255.0
                        : target == vl16g ? 65535.0
                        : target == vl8p  ? 0.0
                                          : double(clWhite));
    if (tiled) {
      // A tiled page without TileOffsets decodes its tiles from the strip arrays.
      if (!v.tileOffsets.empty())
        st = ReadTIFFTiles(v, *bitmap, progress, v.tileOffsets, v.tileByteCounts);
      else
        st = ReadTIFFTiles(v, *bitmap, progress, v.stripOffsets, v.stripByteCounts);
    } else if (!v.stripOffsets.empty()) {
      st = ReadTIFFStrips(v, *bitmap, progress);
    }
  }
  if (!st.ok())
    return st;

  // Orientations 2 to 8 are applied to the pixels and the mask; any failure in either returns that
  // status.
  if (params->tiffAdjustOrientation && v.orientation >= 2 && v.orientation <= 8) {
    st = ApplyOrientation(*bitmap, v.orientation);
    if (st.ok() && v.alpha)
      st = OrientMask(*v.alpha, v.orientation);
    if (!st.ok())
      return st;
    // The pixels are upright now; a record that still named the old orientation would have a
    // writer turn them again.
    params->SetTiffOrientation(1);
  }
  return TVlStatus::Ok();
}
