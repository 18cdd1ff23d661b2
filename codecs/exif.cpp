// EXIF and GPS fields in TIFF-structured directories (see exif.h).
#include "codecs/exif.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "codecs/tiff_tags.h"

namespace {

namespace tt = tifftag;

// One table row's tag from the directory into the record.
void ReadExifTag(const TTIFFDirectory& d, const TExifTag& t, TIOParamsVals& p) {
  using K = TExifKind;
  // The three page-level kinds are handled here whether or not their tag is present; every other
  // kind goes on to the presence check below.
  switch (t.kind) {
    case K::resolutionUnit:
      p.exifResolutionUnit = GetIntTag(d, t.tag, tiffresunit::Inch);
      return;
    case K::orientation:
      if (HasTag(d, t.tag))
        p.exifOrientation = GetIntTag(d, t.tag, 1);
      return;
    case K::resolution: {
      // Kept in dots per inch, as the writer stores it; an absent or zero value keeps the record's.
      const double factor = GetIntTag(d, tt::ResolutionUnit, tiffresunit::Inch) == tiffresunit::Centimeter ? 2.54 : 1.0;
      const double r = HasTag(d, t.tag) ? GetRationalTag(d, t.tag) * factor : 0.0;
      if (r > 0 && r < 1e9)
        ExifNumber(p, t) = r;
      return;
    }
    default:
      break;
  }
  // An absent tag resets the record field to the table's default, so stale values from an earlier
  // read do not survive.
  if (!HasTag(d, t.tag)) {
    ExifSetDefault(p, t);
    return;
  }
  switch (t.kind) {
    case K::text:
    case K::gpsText:
    case K::version:
      ExifText(p, t) = GetTextTag(d, t.tag);
      break;
    case K::wideText:
      ExifWide(p, t) = GetWideStringTag(d, t.tag);
      break;
    case K::urational:
    case K::srational:
      ExifNumber(p, t) = GetRationalTag(d, t.tag);
      break;
    case K::urationals: {
      std::span<double> out = ExifNumbers(p, t);
      // The record's span fixes how many elements are read, whatever the tag's count.
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = GetRationalElement(d, t.tag, std::int32_t(i));
      break;
    }
    case K::shortValue:
    case K::longValue:
      ExifInt(p, t) = GetIntTag(d, t.tag, 0);
      break;
    case K::shorts: {
      std::span<std::int32_t> out = ExifInts(p, t);
      const std::uint32_t n = TagCount(d, t.tag);
      for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = i == 0 || i < n ? GetArrayElement(d, t.tag, std::int32_t(i)) : 0;
      break;
    }
    case K::undefinedByte:
      ExifInt(p, t) = GetFirstByte(d, t.tag, 0);
      break;
    case K::byteText:
      ExifText(p, t) = std::to_string(GetFirstByte(d, t.tag, 0));
      break;
    case K::gpsVersion: {
      std::string& s = ExifText(p, t);
      s.clear();
      std::vector<std::uint8_t> ver;
      if (TagCount(d, t.tag) <= 16 && GetRawTag(d, t.tag, ver)) {
        for (std::size_t i = 0; i < ver.size(); ++i) {
          if (i)
            s += '.';
          s += std::to_string(ver[i]);
        }
      }
      break;
    }
    case K::userComment: {
      std::vector<std::uint8_t> uc;
      p.exifUserCommentCode.clear();
      p.exifUserComment.clear();
      // The first 8 bytes are kept as the character code and the rest as the comment, with
      // trailing zero bytes stripped. Data shorter than 8 bytes all goes to the code, leaving the
      // comment empty.
      if (TagCount(d, t.tag) <= 0xFFFFF && GetRawTag(d, t.tag, uc) && !uc.empty()) {
        std::size_t k = std::min<std::size_t>(8, uc.size());
        p.exifUserCommentCode.assign(uc.begin(), uc.begin() + std::ptrdiff_t(k));
        p.exifUserComment.assign(uc.begin() + std::ptrdiff_t(k), uc.end());
        while (!p.exifUserComment.empty() && p.exifUserComment.back() == '\0') p.exifUserComment.pop_back();
      }
      break;
    }
    case K::makerNote: {
      // The maker note is parsed into a handler, and only its stream's bytes are kept in the
      // record.
      TVlTagsHandler maker;
      LoadMakerNote(d, t.tag, maker);
      const TVlMemoryStream& ms = maker.Stream();
      ExifBytes(p, t).assign(ms.Data(), ms.Data() + ms.Size());
      break;
    }
    default:
      break;
  }
}

}  // namespace

// Rows are taken in table order and filtered to the given directory. With pageFields false,
// resolution, orientation and resolution unit are skipped, so the caller's page values stay as
// they are.
void ReadExifFields(const TTIFFDirectory& d, TExifIFD ifd, bool pageFields, TIOParamsVals& p) {
  for (const TExifTag& t : ExifTagTable()) {
    if (t.ifd != ifd)
      continue;
    const bool page =
        t.kind == TExifKind::resolution || t.kind == TExifKind::orientation || t.kind == TExifKind::resolutionUnit;
    if (page && !pageFields)
      continue;
    ReadExifTag(d, t, p);
  }
}

// ---------------------------------------------------------------------------------------------

namespace {

// An unsigned RATIONAL entry; negative values (meaningless there) are written as 0.
void AddURational(TTIFFEntryList& list, TVlStream& s, std::uint16_t tag, std::atomic<bool>& abort, double v) {
  // The entry helpers take the denominator before the numerator; the resolution case passes
  // denominator 1 in the same position.
  TTIFFRational r = RationalFromDouble(v < 0 ? 0 : v);
  AddRationalEntry(list, s, tag, abort, r.denominator, std::uint32_t(r.numerator));
}

void AddSRational(TTIFFEntryList& list, TVlStream& s, std::uint16_t tag, std::atomic<bool>& abort, double v) {
  TTIFFRational r = RationalFromDouble(v);
  AddSRationalEntry(list, s, tag, abort, std::int32_t(r.denominator), r.numerator);
}

// RATIONAL[n] (at most 6); negative values are written as 0.
void AddURationals(TTIFFEntryList& list, TVlStream& s, std::uint16_t tag, std::atomic<bool>& abort,
                   std::span<const double> v) {
  // Holds numerator/denominator pairs for up to six values. The count is passed as 2n - 1, the
  // same last-index convention the shorts case uses.
  std::uint32_t vals[12];
  const std::size_t n = std::min<std::size_t>(v.size(), 6);
  for (std::size_t i = 0; i < n; ++i) {
    TTIFFRational r = RationalFromDouble(v[i] < 0 ? 0 : v[i]);
    vals[2 * i] = std::uint32_t(r.numerator);
    vals[2 * i + 1] = r.denominator;
  }
  AddRationalArrayEntry(list, s, tag, abort, std::int32_t(2 * n) - 1, vals);
}

// ASCII with its terminating zero, inline when it fits.
void AddAscii(TTIFFEntryList& list, TVlStream& s, std::uint16_t tag, std::atomic<bool>& abort, const std::string& t) {
  if (t.empty())
    return;
  // Type 2 (ASCII); the count includes the terminating zero that c_str supplies. An empty string
  // writes no entry at all.
  AddDataEntry(list, s, tag, 2, std::uint32_t(t.size() + 1), t.c_str(), abort);
}

// A 4-byte UNDEFINED version field ("0220").
void AddVersion(TTIFFEntryList& list, TVlStream& s, std::uint16_t tag, std::atomic<bool>& abort, const std::string& t) {
  if (t.empty())
    return;
  // The text is padded with '0' or cut to four bytes, e.g. "22" becomes "2200", and written as
  // type 7 (UNDEFINED).
  char v[4] = {'0', '0', '0', '0'};
  std::memcpy(v, t.data(), std::min<std::size_t>(4, t.size()));
  AddDataEntry(list, s, tag, 7, 4, v, abort);
}

// Aligns the stream, writes the directory with a zero next-directory offset, and returns its
// position for the pointer entry.
std::uint32_t WriteSubDirectory(TVlStream& s, std::atomic<bool>& abort, TTIFFEntryList& list) {
  std::int64_t pos = AlignToWord(s, abort);
  WriteDirectory(s, abort, list, 0);
  return std::uint32_t(pos);
}

// One table row's field as an entry of its directory.
void WriteExifTag(TTIFFEntryList& L, TVlStream& s, const TExifTag& t, const TIOParamsVals& p,
                  std::atomic<bool>& abort) {
  using K = TExifKind;
  // Rows marked atDefault write nothing while the record still holds the default value.
  if (t.omit == TExifOmit::atDefault && ExifAtDefault(p, t))
    return;
  // Clamps to the SHORT range, e.g. -5 becomes 0 and 70000 becomes 65535.
  auto shortOf = [](std::int32_t v) { return std::uint16_t(std::clamp(v, 0, 65535)); };
  switch (t.kind) {
    case K::text:
      AddStringEntry(L, s, t.tag, abort, ExifText(p, t));
      break;
    case K::gpsText:
      AddAscii(L, s, t.tag, abort, ExifText(p, t));
      break;
    case K::version:
      AddVersion(L, s, t.tag, abort, ExifText(p, t));
      break;
    case K::wideText:
      AddWideStringEntry(L, s, t.tag, abort, ExifWide(p, t));
      break;
    case K::urational:
      AddURational(L, s, t.tag, abort, ExifNumber(p, t));
      break;
    case K::srational:
      AddSRational(L, s, t.tag, abort, ExifNumber(p, t));
      break;
    case K::urationals:
      AddURationals(L, s, t.tag, abort, ExifNumbers(p, t));
      break;
    case K::shortValue: {
      const std::int32_t v = ExifInt(p, t);
      if (t.omit == TExifOmit::atDefault && v < 0)
        break;  // a negative value where 0 or -1 means absent
      AddShortEntry(L, t.tag, shortOf(v));
      break;
    }
    case K::orientation:
      AddShortEntry(L, t.tag, shortOf(ExifInt(p, t)));
      break;
    case K::resolutionUnit:
      // Always Inch, because resolutions are read back into dots per inch.
      AddShortEntry(L, t.tag, tiffresunit::Inch);  // the resolutions are held in dots per inch
      break;
    case K::longValue:
      AddLongEntry(L, t.tag, std::uint32_t(std::max(ExifInt(p, t), 0)));
      break;
    case K::shorts: {
      const std::span<const std::int32_t> v = ExifInts(p, t);
      std::uint16_t vals[2] = {0, 0};
      for (std::size_t i = 0; i < v.size() && i < 2; ++i) vals[i] = shortOf(v[i]);
      // At most two values are written; the count is passed as the last index.
      AddShortArrayEntry(L, s, t.tag, abort, std::int32_t(std::min<std::size_t>(v.size(), 2)) - 1, vals);
      break;
    }
    case K::undefinedByte: {
      const std::uint8_t b = std::uint8_t(std::clamp(ExifInt(p, t), 0, 255));
      AddDataEntry(L, s, t.tag, 7, 1, &b, abort);
      break;
    }
    case K::byteText:
      // Text that is not numeric gives 0 from atoi.
      AddByteEntry(L, t.tag, std::uint8_t(std::clamp(std::atoi(ExifText(p, t).c_str()), 0, 255)));
      break;
    case K::gpsVersion: {
      const std::string& text = ExifText(p, t);
      std::uint8_t v[4] = {0, 0, 0, 0};
      std::size_t i = 0;
      int k = 0;
      // Reads up to four digit groups, each capped at 255, skipping any non-digits between them.
      // Example: "v2.3" gives {0, 2, 3, 0}, because the leading 'v' ends an empty first group.
      while (k < 4 && i < text.size()) {
        int n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') n = std::min(n * 10 + (text[i++] - '0'), 255);
        v[k++] = std::uint8_t(n);
        while (i < text.size() && (text[i] < '0' || text[i] > '9')) ++i;
      }
      // Type 1 (BYTE), always four bytes.
      AddDataEntry(L, s, t.tag, 1, 4, v, abort);
      break;
    }
    case K::userComment: {
      std::string uc = p.exifUserCommentCode;
      // resize both pads the code with zero bytes and cuts a longer code, so the comment always
      // starts at byte 8.
      uc.resize(8, '\0');
      uc += p.exifUserComment;
      AddDataEntry(L, s, t.tag, 7, std::uint32_t(uc.size()), uc.data(), abort);
      break;
    }
    case K::makerNote:
      AddMakerNoteEntry(L, s, t.tag, 1024, abort, TVlTagsHandler(ExifBytes(p, t)));
      break;
    case K::resolution: {
      const double v = ExifNumber(p, t);
      // Only values whose integer part is at least 1 are written, as the value over a denominator
      // of 1.
      if (std::int64_t(v) > 0)
        AddRationalEntry(L, s, t.tag, abort, 1, ClampU32(v));
      break;
    }
  }
}

void WriteExifFields(TTIFFEntryList& L, TVlStream& s, TExifIFD ifd, const TIOParamsVals& p, std::atomic<bool>& abort) {
  for (const TExifTag& t : ExifTagTable())
    if (t.ifd == ifd)
      WriteExifTag(L, s, t, p, abort);
}

}  // namespace

// The main directory's EXIF fields, the EXIF directory, and the GPS directory when any GPS
// field is set.
void WriteExifTags(TTIFFEntryList& L, TVlStream& s, const TIOParamsVals& p, std::atomic<bool>& abort) {
  // Sub-directories are written to the stream before the main directory, so their offsets are
  // known when the pointer entries go into L. The EXIF directory is written even when it is empty;
  // the GPS directory only when a GPS field is set.
  WriteExifFields(L, s, TExifIFD::main, p, abort);
  TTIFFEntryList E;
  WriteExifFields(E, s, TExifIFD::exif, p, abort);
  AddLongEntry(L, tt::ExifIFD, WriteSubDirectory(s, abort, E));
  if (!HasGPSFields(p))
    return;
  TTIFFEntryList G;
  WriteExifFields(G, s, TExifIFD::gps, p, abort);
  AddLongEntry(L, tt::GPSIFD, WriteSubDirectory(s, abort, G));
}

bool ReadExifBlock(const std::uint8_t* data, std::size_t size, TIOParamsVals& p) {
  if (!data || size < 8)
    return false;
  // The block is read as a standalone TIFF structure whose offsets are relative to `data`.
  TVlMemoryStream s(data, std::int64_t(size));
  TTIFFHeader header;
  if (!ReadTIFFHeader(s, 0, header).ok() || header.firstOffset == 0)
    return false;
  TTIFFDirectory d;
  d.littleEndian = header.littleEndian;
  d.stream = &s;
  if (!LoadDirectoryAt(header.firstOffset, d))
    return false;
  // Set as soon as the main directory loads, even if neither sub-directory is found.
  p.hasExif = true;
  ReadExifFields(d, TExifIFD::main, true, p);
  // A zero or missing pointer means the sub-directory is absent. The sub-directory shares the main
  // directory's byte order and stream.
  auto sub = [&](std::uint16_t tag, TTIFFDirectory& out) {
    std::uint32_t off = static_cast<std::uint32_t>(GetIntTag(d, tag, 0));
    out.littleEndian = d.littleEndian;
    out.stream = &s;
    return off != 0 && LoadDirectoryAt(off, out);
  };
  TTIFFDirectory exif, gps;
  if (sub(tt::ExifIFD, exif))
    ReadExifFields(exif, TExifIFD::exif, true, p);
  if (sub(tt::GPSIFD, gps))
    ReadExifFields(gps, TExifIFD::gps, true, p);
  return true;
}

bool BuildExifBlock(const TIOParamsVals& params, std::vector<std::uint8_t>& block) {
  TVlMemoryStream s;
  std::atomic<bool> abort{false};
  // A little-endian header whose first-directory offset is left at zero and patched once the main
  // directory's position is known.
  const std::uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  WriteChecked(s, abort, header, 8);
  TTIFFEntryList L;
  WriteExifTags(L, s, params, abort);
  const std::int64_t dir = AlignToWord(s, abort);
  WriteDirectory(s, abort, L, 0);
  // The abort flag is the helpers' failure signal; once it is set, no block is returned.
  if (abort)
    return false;
  block = s.TakeBytes();
  // Stores the main directory's position little-endian in header bytes 4 to 7.
  for (int k = 0; k < 4; ++k) block[std::size_t(4 + k)] = std::uint8_t(std::uint32_t(dir) >> (8 * k));
  // 65533 minus the 6 bytes of "Exif\0\0" leaves 65527 bytes for the TIFF data.
  return block.size() <= 65527;  // an APP1 segment holds 65533 bytes, "Exif\0\0" included
}
