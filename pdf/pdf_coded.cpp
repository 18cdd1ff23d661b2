/*
 * Puts a TIFF page into a PDF without re-encoding it: the page's coded strips are copied unchanged
 * into the builder's image spool behind a PDF filter that decodes them. PDFCanCarry decides, from
 * the page's tags and the chosen PDF compression, whether such a filter exists. AddCodedImagePage
 * repeats that check and reads the first block of JPEG, LZW and Deflate pages to inspect it. It
 * then writes the filter, colour space and decode parameters, appends the blocks to the spool
 * (reversing bit order for fill order 2) and passes the spooled range to AddImageXObjectPage.
 */
#include "pdf/pdf_coded.h"

#include <array>
#include <memory>
#include <vector>

#include "codecs/tiff_tags.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/stream.h"
#include "pdf/pdf_images.h"
#include "pdf/pdf_objects.h"
#include "pdf/pdf_paper.h"
#include "tiff/tiff_source.h"

namespace {

// Returned whenever the spool refuses a seek, write or flush.
constexpr TVlStatus kSpoolWriteFailed = TVlStatus::IoError("PDF image spool refused a write");

// Stores the reason when the caller asked for one and returns false, so checks can end with return
// Refuse(...).
bool Refuse(const char** why, const char* reason) {
  if (why)
    *why = reason;
  return false;
}

bool IsCcitt(std::uint16_t c) {
  // TIFF compression codes 2 to 4: modified Huffman, T.4 and T.6.
  return c >= 2 && c <= 4;
}
bool IsDictionaryCoder(std::uint16_t c) {
  // LZW and the two Deflate codes, which PDF dictionary filters carry as one block.
  return c == 5 || c == 8 || c == 32946;
}

// The bytes with their bit order reversed (fill order 2 to fill order 1).
std::array<std::uint8_t, 256> MakeBitReversal() {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    // Bit b moves to bit 7 - b; for example, 0x01 becomes 0x80 and 0x06 becomes 0x60.
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b))
        r |= 0x80 >> b;
    t[std::size_t(i)] = std::uint8_t(r);
  }
  return t;
}

// What the markers of a JPEG interchange stream say, up to its first scan.
struct TJpegFacts {
  int frame = -1;  // SOFn marker low nibble
  int precision = 0;
  std::int32_t width = 0, height = 0, components = 0;
  int adobeTransform = -1;  // -1: no Adobe marker
};

bool ReadJpegFacts(const std::vector<std::uint8_t>& d, TJpegFacts& f) {
  // Only a stream opening with the start-of-image marker FF D8 is examined.
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8)
    return false;
  std::size_t p = 2;
  // Each segment is FF, a marker byte and a big-endian length that counts itself but not the
  // marker, so the next marker lies 2 + len bytes on.
  while (p + 4 <= d.size()) {
    if (d[p] != 0xFF)
      return false;
    const std::uint8_t m = d[p + 1];
    if (m == 0xFF) {  // fill byte
      ++p;
      continue;
    }
    const std::size_t len = std::size_t(d[p + 2]) << 8 | d[p + 3];
    if (len < 2 || p + 2 + len > d.size())
      return false;
    const std::uint8_t* seg = d.data() + p + 4;
    // Start-of-frame markers are C0 to CF without C4, C8 and CC, which are not frames; a second
    // frame rejects the stream.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (len < 8 || f.frame >= 0)
        return false;
      // The low nibble gives the frame kind; for example, C2 gives 2, and AddCodedImagePage
      // accepts only 0 to 2.
      f.frame = m & 0x0F;
      f.precision = seg[0];
      // The frame header holds precision, then height and width as 16-bit big-endian values, then
      // the component count.
      f.height = seg[1] << 8 | seg[2];
      f.width = seg[3] << 8 | seg[4];
      f.components = seg[5];
    } else if (m == 0xEE && len >= 14 && seg[0] == 'A' && seg[1] == 'd' && seg[2] == 'o' && seg[3] == 'b' &&
               seg[4] == 'e') {
      // Byte 11 of the Adobe segment body is its colour transform flag.
      f.adobeTransform = seg[11];
    } else if (m == 0xDA) {
      // The first scan ends the walk, and the stream qualifies only if a frame came before it.
      return f.frame >= 0;
    }
    p += 2 + len;
  }
  return false;
}

// The JPEGTables and the strip as one stream: the tables without their end marker, then the
// strip without its start marker.
bool JoinJpegTables(const std::vector<std::uint8_t>& tables, std::vector<std::uint8_t>& strip) {
  if (strip.size() < 4 || strip[0] != 0xFF || strip[1] != 0xD8)
    return false;
  if (tables.empty())
    return true;
  // The tables must form a complete stream from FF D8 to FF D9.
  if (tables.size() < 4 || tables[0] != 0xFF || tables[1] != 0xD8 || tables[tables.size() - 2] != 0xFF ||
      tables.back() != 0xD9)
    return false;
  // Example: 60 bytes of tables and a 1000-byte strip join into 58 + 998 = 1056 bytes.
  std::vector<std::uint8_t> joined(tables.begin(), tables.end() - 2);
  joined.insert(joined.end(), strip.begin() + 2, strip.end());
  strip.swap(joined);
  return true;
}

void AddDecodeArray(TVlPDFDictionaryObject& d, int components) {
  // A [1 0] pair for each component maps sample values inverted.
  auto* a = d.Add("Decode", std::make_unique<TVlPDFArrayObject>());
  for (int i = 0; i < components; ++i) {
    a->Add(new TVlPDFNumericObject(1));
    a->Add(new TVlPDFNumericObject(0));
  }
}

}  // namespace

bool PDFCanCarry(const TTIFFCodedSource& s, std::uint8_t pdfCompression, const char** why) {
  if (s.BlockCount() < 1 || s.width < 1 || s.height < 1)
    return Refuse(why, "no coded data");
  if (s.tiled)
    return Refuse(why, "tiled pages are not carried");
  // Planar layout matters only with more than one sample per pixel.
  if (s.planarConfig != tiffplanar::Contig && s.samplesPerPixel > 1)
    return Refuse(why, "separate planes are not carried");
  // Fill order 2 is allowed only for CCITT data, whose bytes are reversed while spooling.
  if (s.fillOrder != tifffillorder::MSBFirst && !IsCcitt(s.compression))
    return Refuse(why, "fill order 2 outside CCITT coding");
  if (s.sampleFormat != 1)
    return Refuse(why, "samples that are not unsigned integers");
  if (IsCcitt(s.compression)) {
    // T.6 data need pdfG4, while modified Huffman and T.4 data need pdfG3TwoD.
    const bool family =
        s.compression == tiffcompression::CCITTT6 ? pdfCompression == pdfG4 : pdfCompression == pdfG3TwoD;
    if (!family)
      return Refuse(why, "the PDF compression chosen is not the page's CCITT coding");
    if (s.bitsPerSample != 1 || s.samplesPerPixel != 1 ||
        (s.photometric != tiffphotometric::WhiteIsZero && s.photometric != tiffphotometric::BlackIsZero))
      return Refuse(why, "CCITT data that are not one bilevel sample");
    // Only T.4 option bits 0 to 2 and T.6 option bit 1 have PDF counterparts, written later as K,
    // Uncompressed and EncodedByteAlign.
    if (s.compression == tiffcompression::CCITTT4 && (s.t4Options & ~7u) != 0)
      return Refuse(why, "T.4 options PDF cannot express");
    if (s.compression == tiffcompression::CCITTT6 && (s.t6Options & ~2u) != 0)
      return Refuse(why, "T.6 options PDF cannot express");
    // Only modified Huffman data may come in several blocks, which are spooled one after another.
    if (s.BlockCount() > 1 && s.compression != tiffcompression::CCITTHuffman)
      return Refuse(why, "strips of T.4 or T.6 data cannot be joined");
    return true;
  }
  if (s.compression == tiffcompression::JPEG) {
    if (pdfCompression != pdfJpeg)
      return Refuse(why, "the PDF compression chosen is not JPEG");
    // Several strips with 1 or 3 components are joined later by ReadJoinedJPEGStrips.
    if (s.BlockCount() > 1 && s.samplesPerPixel != 1 && s.samplesPerPixel != 3)
      return Refuse(why, "JPEG data of four components in several strips");
    if (s.bitsPerSample != 8 || s.extraSamples != 0)
      return Refuse(why, "JPEG data that are not 8-bit colour or gray");
    if (s.jpegFile && s.samplesPerPixel == 4)
      return Refuse(why, "a CMYK JPEG file, whose inks readers take in two ways");
    // Accepts WhiteIsZero or BlackIsZero with one sample, RGB or YCbCr with three, and Separated
    // with four.
    const bool model = (s.photometric <= tiffphotometric::BlackIsZero && s.samplesPerPixel == 1) ||
                       ((s.photometric == tiffphotometric::RGB || s.photometric == tiffphotometric::YCbCr) &&
                        s.samplesPerPixel == 3) ||
                       (s.photometric == tiffphotometric::Separated && s.samplesPerPixel == 4);
    return model ? true : Refuse(why, "a JPEG colour model PDF does not show as it is");
  }
  if (IsDictionaryCoder(s.compression)) {
    if (pdfCompression != pdfLzw)
      return Refuse(why, "the PDF compression chosen is not LZW");
    if (s.BlockCount() != 1)
      return Refuse(why, "LZW or Deflate data in several strips");
    if (s.extraSamples != 0 || s.hasColorMap)
      return Refuse(why, "alpha or palette samples");
    const bool gray =
        s.samplesPerPixel == 1 &&
        (s.photometric == tiffphotometric::WhiteIsZero || s.photometric == tiffphotometric::BlackIsZero) &&
        (s.bitsPerSample == 1 || s.bitsPerSample == 8);
    const bool rgb = s.samplesPerPixel == 3 && s.photometric == tiffphotometric::RGB && s.bitsPerSample == 8;
    if (!gray && !rgb)
      return Refuse(why, "samples other than 1-bit or 8-bit gray and 8-bit RGB");
    // Horizontal differencing is carried only for 8-bit samples, as PDF predictor 2.
    if (s.predictor != tiffpredictor::None && !(s.predictor == tiffpredictor::Horizontal && s.bitsPerSample == 8))
      return Refuse(why, "a predictor PDF cannot undo");
    return true;
  }
  return Refuse(why, "a coding no PDF filter carries");
}

TVlStatus AddCodedImagePage(TPDFBuilder& builder, const TTIFFCodedSource& s, const TIOParamsVals& params,
                            ProgressRecord& progress) {
  // why starts as an empty string, so Unsupported always gets one.
  const char* why = "";
  if (!PDFCanCarry(s, params.pdfCompression, &why))
    return TVlStatus::Unsupported(why);
  // Paper sizes are in points and must be at least 1.
  if (params.pdfPaperWidth < 1 || params.pdfPaperHeight < 1)
    return TVlStatus::BadData("PDF paper size below one point");
  const std::unique_ptr<TVlFileStream> file = OpenTIFFSource(s);
  if (!file)
    return TVlStatus::Unsupported("the page's file changed since it was read or cannot be opened");

  auto image = std::make_unique<TVlPDFStreamObject>();
  TVlPDFDictionaryObject& dict = image->Dictionary();
  std::vector<std::uint8_t> block;

  // JPEG and the dictionary coders: one block, examined before it is spooled. JPEG strips are
  // joined into one stream first.
  std::int64_t blocks = s.BlockCount();
  if (s.compression == tiffcompression::JPEG || IsDictionaryCoder(s.compression)) {
    bool joined = false;
    if (s.compression == tiffcompression::JPEG && blocks > 1) {
      // The joined stream already holds its tables, so blocks drops to 1 and no JPEGTables are
      // added below.
      if (const TVlStatus j = ReadJoinedJPEGStrips(*file, s, block); !j)
        return TVlStatus::Unsupported(j.reason);
      blocks = 1;
      joined = true;  // the stream holds its tables
    } else if (!ReadTIFFCodedBlock(*file, s, 0, block).ok()) {
      return TVlStatus::Unsupported("the page's data cannot be read from its file");
    }
    if (s.compression == tiffcompression::JPEG) {
      TJpegFacts f;
      // A single strip gets the JPEGTables placed before it; a joined stream only has its start
      // marker checked.
      if (!JoinJpegTables(joined ? std::vector<std::uint8_t>() : s.jpegTables, block) || !ReadJpegFacts(block, f))
        return TVlStatus::Unsupported("JPEG data without a frame before the scan");
      // The frame must match the page's size and sample count, have 8-bit precision and be of kind
      // 0 to 2.
      if (f.frame > 2 || f.precision != 8 || f.width != s.width || f.height != s.height ||
          f.components != s.samplesPerPixel)
        return TVlStatus::Unsupported("JPEG frame other than the page's, or not 8-bit baseline or progressive");
      dict.AddName("Filter", "DCTDecode");
      if (s.samplesPerPixel == 1) {
        dict.AddName("ColorSpace", "DeviceGray");
        // WhiteIsZero gray is inverted through a Decode array, since DeviceGray takes 0 as black.
        if (s.photometric == tiffphotometric::WhiteIsZero)
          AddDecodeArray(dict, 1);
      } else if (s.samplesPerPixel == 3) {
        // YCbCr data are turned to RGB by the filter; RGB data must not be.
        const int transform = s.photometric == tiffphotometric::YCbCr ? 1 : 0;
        // A contradicting Adobe transform would make the filter convert the colours differently
        // from the photometric, so the page is refused.
        if (f.adobeTransform >= 0 && f.adobeTransform != transform)
          return TVlStatus::Unsupported("an Adobe marker that contradicts the photometric");
        dict.AddName("ColorSpace", "DeviceRGB");
        if (transform == 0)
          dict.Add("DecodeParms", std::make_unique<TVlPDFDictionaryObject>())->AddNumber("ColorTransform", 0);
      } else {
        if (f.adobeTransform > 0)
          return TVlStatus::Unsupported("YCCK JPEG data");
        dict.AddName("ColorSpace", "DeviceCMYK");
        if (f.adobeTransform == 0)  // Adobe's CMYK JPEG data hold inverted inks
          AddDecodeArray(dict, 4);
      }
      dict.AddNumber("BitsPerComponent", 8);
    } else {
      // LZW codes begin with the 9-bit clear code 256. Packed least significant bit first it gives
      // 00 and then a byte with bit 0 set, while the usual order gives 80 00.
      if (s.compression == tiffcompression::LZW && block.size() >= 2 && block[0] == 0 && (block[1] & 1))
        return TVlStatus::Unsupported("the old bit-reversed LZW coding");
      dict.AddName("Filter", s.compression == tiffcompression::LZW ? "LZWDecode" : "FlateDecode");
      // TIFF horizontal differencing maps to PDF predictor 2, which needs the row layout given
      // here.
      if (s.predictor == tiffpredictor::Horizontal) {
        auto* parms = dict.Add("DecodeParms", std::make_unique<TVlPDFDictionaryObject>());
        parms->AddNumber("Predictor", 2);
        parms->AddNumber("Colors", s.samplesPerPixel);
        parms->AddNumber("BitsPerComponent", s.bitsPerSample);
        parms->AddNumber("Columns", s.width);
      }
      // PDFCanCarry admits only gray or 3-sample RGB data here.
      dict.AddName("ColorSpace", s.samplesPerPixel == 3 ? "DeviceRGB" : "DeviceGray");
      if (s.photometric == tiffphotometric::WhiteIsZero)
        AddDecodeArray(dict, 1);
      dict.AddNumber("BitsPerComponent", s.bitsPerSample);
    }
  } else {
    dict.AddName("Filter", "CCITTFaxDecode");
    auto* parms = dict.Add("DecodeParms", std::make_unique<TVlPDFDictionaryObject>());
    const bool mh = s.compression == tiffcompression::CCITTHuffman;
    // K is -1 for T.6, 1 for T.4 with two-dimensional coding (option bit 0) and 0 for
    // one-dimensional data; for example, T.4 options 5 give K 1 and EncodedByteAlign true.
    parms->AddNumber("K", s.compression == tiffcompression::CCITTT6                          ? -1
                          : (s.compression == tiffcompression::CCITTT4 && (s.t4Options & 1)) ? 1
                                                                                             : 0);
    parms->AddNumber("Columns", s.width);
    parms->AddNumber("Rows", s.height);
    // BlackIs1 is true when 1 bits are black, which is the BlackIsZero photometric.
    parms->AddBoolean("BlackIs1", s.photometric == tiffphotometric::BlackIsZero);
    // Modified Huffman rows always start on a byte boundary; T.4 rows do when option bit 2 is set.
    parms->AddBoolean("EncodedByteAlign", mh || (s.compression == tiffcompression::CCITTT4 && (s.t4Options & 4)));
    // No end-of-block code is expected; Rows gives the image height.
    parms->AddBoolean("EndOfBlock", false);
    const bool uncompressed = s.compression == tiffcompression::CCITTT4
                                  ? (s.t4Options & 2) != 0
                                  : s.compression == tiffcompression::CCITTT6 && (s.t6Options & 2);
    if (uncompressed)
      parms->AddBoolean("Uncompressed", true);
    dict.AddName("ColorSpace", "DeviceGray");
    dict.AddNumber("BitsPerComponent", 1);
  }

  TVlStream& sink = PDFImageSpool(builder);
  // The image is appended at the spool's end; start and the final position delimit its bytes.
  const std::int64_t start = sink.Size();
  if (!sink.Seek(start))
    return kSpoolWriteFailed;
  // The table is built once, on first use.
  static const std::array<std::uint8_t, 256> kReverse = MakeBitReversal();
  for (std::int64_t i = 0; i < blocks; ++i) {
    // Block 0 is already loaded for JPEG and dictionary coders; CCITT pages and every later block
    // are read here.
    if (i > 0 || block.empty()) {
      const TVlStatus r = ReadTIFFCodedBlock(*file, s, i, block);
      if (!r) {
        // Blocks already spooled stay unreferenced in the spool; the page is not added.
        sink.Seek(start);
        return TVlStatus::Unsupported("the page's data cannot be read from its file");
      }
    }
    if (s.fillOrder == tifffillorder::LSBFirst)
      for (std::uint8_t& b : block) b = kReverse[b];
    if (!sink.WriteAll(block.data(), static_cast<std::int64_t>(block.size())))
      return kSpoolWriteFailed;
    // Clearing keeps the capacity for the next block.
    block.clear();
    // An abort returns after the current block, and the blocks spooled so far stay unreferenced.
    if (progress.Aborted())
      return TVlStatus::Aborted();
  }
  if (!sink.Flush())
    return kSpoolWriteFailed;
  // The image's data are the bytes written since start.
  image->SetSpooledData(builder.spool, start, sink.Position() - start);
  AddImageXObjectPage(builder, std::move(image), s.width, s.height, params);
  progress.Report(100);
  return TVlStatus::Ok();
}
