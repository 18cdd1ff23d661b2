// The EXIF and GPS tag table: every field of TVlExifFields that travels in a TIFF directory,
// with the directory it lives in, its TIFF type and count, and the record field it maps to.
//
// The TIFF reader, the EXIF block of JPEG files (ReadExifBlock / BuildExifBlock) and the TIFF
// writer all walk this one table, so a field is read wherever it is written. Rows are in the
// order the writer emits them (the order of the data blocks in the file follows it).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "imaging/params.h"

// The directory a field lives in.
enum class TExifIFD : std::uint8_t { main, exif, gps };

// How a field is coded; each kind has one reading and one writing rule.
enum class TExifKind : std::uint8_t {
  text,           // ASCII, inline when it fits, no terminator needed (std::string)
  gpsText,        // ASCII with its terminating zero (std::string)
  version,        // 4 UNDEFINED bytes such as "0220" (std::string)
  wideText,       // UTF-16 in BYTEs, the XP fields (std::u16string)
  urational,      // RATIONAL; negative values are written as 0 (double)
  srational,      // SRATIONAL (double)
  urationals,     // RATIONAL[count] (std::array<double, count>)
  shortValue,     // SHORT, clamped into 0..65535 (std::int32_t)
  longValue,      // LONG, negative values as 0 (std::int32_t)
  shorts,         // SHORT[count] (std::array<std::int32_t, count>)
  undefinedByte,  // one UNDEFINED byte (std::int32_t)
  byteText,       // one BYTE kept as its decimal text (std::string), GPSAltitudeRef
  gpsVersion,     // 4 BYTEs kept as "2.2.0.0" (std::string)
  userComment,    // 8 bytes of character code, then the text (exifUserCommentCode, exifUserComment)
  makerNote,      // the maker-note directory (std::vector<std::uint8_t>)
  resolution,     // RATIONAL in dots per inch, written as a whole number (double)
  orientation,    // SHORT, the page's orientation (std::int32_t)
  resolutionUnit  // SHORT, always written as inches (std::int32_t)
};

// When a field is left out of the file.
enum class TExifOmit : std::uint8_t {
  never,     // always written (absent reads as the record's default)
  atDefault  // written only when it differs from the record's default (empty, -1, all zero…)
};

template <class T>
using TExifMember = T TVlExifFields::*;

using TExifField = std::variant<TExifMember<std::string>, TExifMember<std::u16string>, TExifMember<double>,
                                TExifMember<std::int32_t>, TExifMember<std::array<double, 2>>,
                                TExifMember<std::array<double, 3>>, TExifMember<std::array<double, 6>>,
                                TExifMember<std::array<std::int32_t, 2>>, TExifMember<std::vector<std::uint8_t>>>;

struct TExifTag {
  std::uint16_t tag;
  TExifIFD ifd;
  TExifKind kind;
  std::uint16_t type;   // TIFF type as written
  std::uint32_t count;  // values as written (0: as long as the data)
  TExifOmit omit;
  TExifField field;
};

// The whole table, main directory first, then the EXIF and the GPS directory.
std::span<const TExifTag> ExifTagTable();

// The field a row maps to, by kind: Text (text, gpsText, version, byteText, gpsVersion), Wide,
// Number (urational, srational, resolution), Int (shortValue, longValue, undefinedByte,
// orientation, resolutionUnit), Numbers (urationals), Ints (shorts), Bytes (makerNote).
std::string& ExifText(TVlExifFields& p, const TExifTag& t);
const std::string& ExifText(const TVlExifFields& p, const TExifTag& t);
std::u16string& ExifWide(TVlExifFields& p, const TExifTag& t);
const std::u16string& ExifWide(const TVlExifFields& p, const TExifTag& t);
double& ExifNumber(TVlExifFields& p, const TExifTag& t);
double ExifNumber(const TVlExifFields& p, const TExifTag& t);
std::int32_t& ExifInt(TVlExifFields& p, const TExifTag& t);
std::int32_t ExifInt(const TVlExifFields& p, const TExifTag& t);
std::span<double> ExifNumbers(TVlExifFields& p, const TExifTag& t);
std::span<const double> ExifNumbers(const TVlExifFields& p, const TExifTag& t);
std::span<std::int32_t> ExifInts(TVlExifFields& p, const TExifTag& t);
std::span<const std::int32_t> ExifInts(const TVlExifFields& p, const TExifTag& t);
std::vector<std::uint8_t>& ExifBytes(TVlExifFields& p, const TExifTag& t);
const std::vector<std::uint8_t>& ExifBytes(const TVlExifFields& p, const TExifTag& t);

// Whether the record holds the row's default (what reading an absent tag gives).
bool ExifAtDefault(const TVlExifFields& p, const TExifTag& t);
// Sets the row's field to the record's default.
void ExifSetDefault(TVlExifFields& p, const TExifTag& t);
// Whether any GPS field differs from its default.
bool HasGPSFields(const TVlExifFields& p);
