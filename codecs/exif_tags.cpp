// The EXIF and GPS tag table (see exif_tags.h).
#include "codecs/exif_tags.h"

#include <algorithm>

#include "codecs/tiff_tags.h"

namespace {

namespace tt = tifftag;
using F = TVlExifFields;
using K = TExifKind;
using I = TExifIFD;
// Rows marked with this are written even when the field holds its default, so on reading an absent
// tag just gives the record's default back.
constexpr TExifOmit kAlways = TExifOmit::never;
// Rows marked with this are written only when ExifAtDefault is false for them, which keeps unset
// text, version and GPS reference fields out of the file.
constexpr TExifOmit kIfSet = TExifOmit::atDefault;

// TIFF types.
constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7, kSRational = 10;

// Each row's field alternative must match the accessor its kind uses: Member reads it with
// std::get, which throws std::bad_variant_access on a mismatch. For urationals rows the count also
// picks the array type in NumberSpan, so it must be 2, 3 or 6 to match the member's array size.
// The one shorts row (ISOSpeedRatings, count 2) matches the two-element array ExifInts returns.
const TExifTag kTable[] = {
    // ---- main directory ----
    {tt::ImageDescription, I::main, K::text, kAscii, 0, kIfSet, &F::exifImageDescription},
    {tt::XResolution, I::main, K::resolution, kRational, 1, kIfSet, &F::exifXResolution},
    {tt::YResolution, I::main, K::resolution, kRational, 1, kIfSet, &F::exifYResolution},
    {tt::Orientation, I::main, K::orientation, kShort, 1, kAlways, &F::exifOrientation},
    {tt::ResolutionUnit, I::main, K::resolutionUnit, kShort, 1, kAlways, &F::exifResolutionUnit},
    {tt::Software, I::main, K::text, kAscii, 0, kIfSet, &F::exifSoftware},
    {tt::XPTitle, I::main, K::wideText, kByte, 0, kIfSet, &F::exifXPTitle},
    {tt::XPComment, I::main, K::wideText, kByte, 0, kIfSet, &F::exifXPComment},
    {tt::XPAuthor, I::main, K::wideText, kByte, 0, kIfSet, &F::exifXPAuthor},
    {tt::XPKeywords, I::main, K::wideText, kByte, 0, kIfSet, &F::exifXPKeywords},
    {tt::XPSubject, I::main, K::wideText, kByte, 0, kIfSet, &F::exifXPSubject},
    {tt::Artist, I::main, K::text, kAscii, 0, kIfSet, &F::exifArtist},
    {tt::Make, I::main, K::text, kAscii, 0, kIfSet, &F::exifMake},
    {tt::Model, I::main, K::text, kAscii, 0, kIfSet, &F::exifModel},
    {tt::DateTime, I::main, K::text, kAscii, 0, kIfSet, &F::exifDateTime},
    {tt::WhitePoint, I::main, K::urationals, kRational, 2, kIfSet, &F::exifWhitePoint},
    {tt::YCbCrPositioning, I::main, K::shortValue, kShort, 1, kIfSet, &F::exifYCbCrPositioning},
    {tt::PrimaryChromaticities, I::main, K::urationals, kRational, 6, kIfSet, &F::exifPrimaryChromaticities},
    {tt::YCbCrCoefficients, I::main, K::urationals, kRational, 3, kIfSet, &F::exifYCbCrCoefficients},
    {tt::ReferenceBlackWhite, I::main, K::urationals, kRational, 6, kIfSet, &F::exifReferenceBlackWhite},
    {tt::Copyright, I::main, K::text, kAscii, 0, kIfSet, &F::exifCopyright},
    // ---- EXIF directory ----
    {tt::ExposureTime, I::exif, K::urational, kRational, 1, kAlways, &F::exifExposureTime},
    {tt::FNumber, I::exif, K::urational, kRational, 1, kAlways, &F::exifFNumber},
    {tt::ExposureProgram, I::exif, K::shortValue, kShort, 1, kAlways, &F::exifExposureProgram},
    {tt::ISOSpeedRatings, I::exif, K::shorts, kShort, 2, kAlways, &F::exifISOSpeedRatings},
    {tt::ExifVersion, I::exif, K::version, kUndefined, 4, kIfSet, &F::exifExifVersion},
    {tt::DateTimeOriginal, I::exif, K::text, kAscii, 0, kIfSet, &F::exifDateTimeOriginal},
    {tt::DateTimeDigitized, I::exif, K::text, kAscii, 0, kIfSet, &F::exifDateTimeDigitized},
    {tt::CompressedBitsPerPixel, I::exif, K::urational, kRational, 1, kAlways, &F::exifCompressedBitsPerPixel},
    {tt::ShutterSpeedValue, I::exif, K::srational, kSRational, 1, kAlways, &F::exifShutterSpeedValue},
    {tt::ApertureValue, I::exif, K::urational, kRational, 1, kAlways, &F::exifApertureValue},
    {tt::BrightnessValue, I::exif, K::srational, kSRational, 1, kAlways, &F::exifBrightnessValue},
    {tt::ExposureBiasValue, I::exif, K::srational, kSRational, 1, kAlways, &F::exifExposureBiasValue},
    {tt::MaxApertureValue, I::exif, K::urational, kRational, 1, kAlways, &F::exifMaxApertureValue},
    {tt::SubjectDistance, I::exif, K::urational, kRational, 1, kAlways, &F::exifSubjectDistance},
    {tt::MeteringMode, I::exif, K::shortValue, kShort, 1, kAlways, &F::exifMeteringMode},
    {tt::LightSource, I::exif, K::shortValue, kShort, 1, kAlways, &F::exifLightSource},
    {tt::Flash, I::exif, K::shortValue, kShort, 1, kAlways, &F::exifFlash},
    {tt::FocalLength, I::exif, K::urational, kRational, 1, kAlways, &F::exifFocalLength},
    {tt::MakerNote, I::exif, K::makerNote, kUndefined, 0, kIfSet, &F::exifMakerNote},
    {tt::UserComment, I::exif, K::userComment, kUndefined, 0, kIfSet, &F::exifUserComment},
    {tt::SubsecTime, I::exif, K::text, kAscii, 0, kIfSet, &F::exifSubsecTime},
    {tt::SubsecTimeOriginal, I::exif, K::text, kAscii, 0, kIfSet, &F::exifSubsecTimeOriginal},
    {tt::SubsecTimeDigitized, I::exif, K::text, kAscii, 0, kIfSet, &F::exifSubsecTimeDigitized},
    {tt::FlashpixVersion, I::exif, K::version, kUndefined, 4, kIfSet, &F::exifFlashPixVersion},
    {tt::ColorSpace, I::exif, K::shortValue, kShort, 1, kAlways, &F::exifColorSpace},
    {tt::PixelXDimension, I::exif, K::longValue, kLong, 1, kAlways, &F::exifPixelXDimension},
    {tt::PixelYDimension, I::exif, K::longValue, kLong, 1, kAlways, &F::exifPixelYDimension},
    {tt::RelatedSoundFile, I::exif, K::text, kAscii, 0, kIfSet, &F::exifRelatedSoundFile},
    {tt::FocalPlaneXResolution, I::exif, K::urational, kRational, 1, kAlways, &F::exifFocalPlaneXResolution},
    {tt::FocalPlaneYResolution, I::exif, K::urational, kRational, 1, kAlways, &F::exifFocalPlaneYResolution},
    {tt::FocalPlaneResolutionUnit, I::exif, K::shortValue, kShort, 1, kAlways, &F::exifFocalPlaneResolutionUnit},
    {tt::ExposureIndex, I::exif, K::urational, kRational, 1, kAlways, &F::exifExposureIndex},
    {tt::SensingMethod, I::exif, K::shortValue, kShort, 1, kAlways, &F::exifSensingMethod},
    {tt::FileSource, I::exif, K::undefinedByte, kUndefined, 1, kAlways, &F::exifFileSource},
    {tt::SceneType, I::exif, K::undefinedByte, kUndefined, 1, kAlways, &F::exifSceneType},
    {tt::ExposureMode, I::exif, K::shortValue, kShort, 1, kIfSet, &F::exifExposureMode},
    {tt::WhiteBalance, I::exif, K::shortValue, kShort, 1, kIfSet, &F::exifWhiteBalance},
    {tt::DigitalZoomRatio, I::exif, K::urational, kRational, 1, kIfSet, &F::exifDigitalZoomRatio},
    {tt::FocalLengthIn35mmFilm, I::exif, K::shortValue, kShort, 1, kIfSet, &F::exifFocalLengthIn35mmFilm},
    {tt::SceneCaptureType, I::exif, K::shortValue, kShort, 1, kIfSet, &F::exifSceneCaptureType},
    {tt::GainControl, I::exif, K::shortValue, kShort, 1, kIfSet, &F::exifGainControl},
    {tt::Contrast, I::exif, K::shortValue, kShort, 1, kIfSet, &F::exifContrast},
    {tt::Saturation, I::exif, K::shortValue, kShort, 1, kIfSet, &F::exifSaturation},
    {tt::Sharpness, I::exif, K::shortValue, kShort, 1, kIfSet, &F::exifSharpness},
    {tt::SubjectDistanceRange, I::exif, K::shortValue, kShort, 1, kIfSet, &F::exifSubjectDistanceRange},
    {tt::ImageUniqueID, I::exif, K::text, kAscii, 0, kIfSet, &F::exifImageUniqueID},
    // ---- GPS directory ----
    {tt::GPSVersionID, I::gps, K::gpsVersion, kByte, 4, kIfSet, &F::gpsVersionID},
    {tt::GPSLatitudeRef, I::gps, K::gpsText, kAscii, 0, kIfSet, &F::gpsLatitudeRef},
    {tt::GPSLatitude, I::gps, K::urationals, kRational, 3, kAlways, &F::gpsLatitude},
    {tt::GPSLongitudeRef, I::gps, K::gpsText, kAscii, 0, kIfSet, &F::gpsLongitudeRef},
    {tt::GPSLongitude, I::gps, K::urationals, kRational, 3, kAlways, &F::gpsLongitude},
    {tt::GPSAltitudeRef, I::gps, K::byteText, kByte, 1, kIfSet, &F::gpsAltitudeRef},
    {tt::GPSAltitude, I::gps, K::urational, kRational, 1, kAlways, &F::gpsAltitude},
    {tt::GPSTimeStamp, I::gps, K::urationals, kRational, 3, kAlways, &F::gpsTimeStamp},
    {tt::GPSSatellites, I::gps, K::gpsText, kAscii, 0, kIfSet, &F::gpsSatellites},
    {tt::GPSStatus, I::gps, K::gpsText, kAscii, 0, kIfSet, &F::gpsStatus},
    {tt::GPSMeasureMode, I::gps, K::gpsText, kAscii, 0, kIfSet, &F::gpsMeasureMode},
    {tt::GPSDOP, I::gps, K::urational, kRational, 1, kAlways, &F::gpsDOP},
    {tt::GPSSpeedRef, I::gps, K::gpsText, kAscii, 0, kIfSet, &F::gpsSpeedRef},
    {tt::GPSSpeed, I::gps, K::urational, kRational, 1, kAlways, &F::gpsSpeed},
    {tt::GPSTrackRef, I::gps, K::gpsText, kAscii, 0, kIfSet, &F::gpsTrackRef},
    {tt::GPSTrack, I::gps, K::urational, kRational, 1, kAlways, &F::gpsTrack},
    {tt::GPSImgDirectionRef, I::gps, K::gpsText, kAscii, 0, kIfSet, &F::gpsImgDirectionRef},
    {tt::GPSImgDirection, I::gps, K::urational, kRational, 1, kAlways, &F::gpsImgDirection},
    {tt::GPSMapDatum, I::gps, K::gpsText, kAscii, 0, kIfSet, &F::gpsMapDatum},
    {tt::GPSDestLatitudeRef, I::gps, K::gpsText, kAscii, 0, kIfSet, &F::gpsDestLatitudeRef},
    {tt::GPSDestLatitude, I::gps, K::urationals, kRational, 3, kAlways, &F::gpsDestLatitude},
    {tt::GPSDestLongitudeRef, I::gps, K::gpsText, kAscii, 0, kIfSet, &F::gpsDestLongitudeRef},
    {tt::GPSDestLongitude, I::gps, K::urationals, kRational, 3, kAlways, &F::gpsDestLongitude},
    {tt::GPSDestBearingRef, I::gps, K::gpsText, kAscii, 0, kIfSet, &F::gpsDestBearingRef},
    {tt::GPSDestBearing, I::gps, K::urational, kRational, 1, kAlways, &F::gpsDestBearing},
    {tt::GPSDestDistanceRef, I::gps, K::gpsText, kAscii, 0, kIfSet, &F::gpsDestDistanceRef},
    {tt::GPSDestDistance, I::gps, K::urational, kRational, 1, kAlways, &F::gpsDestDistance},
    {tt::GPSDateStamp, I::gps, K::gpsText, kAscii, 0, kIfSet, &F::gpsDateStamp},
};

// A value-initialised record built once on first use (a function-local static). Every default
// comparison and reset in this file goes through it, so the defaults are whatever TVlExifFields'
// own initialisers give.
const TVlExifFields& Defaults() {
  static const TVlExifFields d{};
  return d;
}

// Resolves the row's pointer to member on the record. The requested type T must be the variant
// alternative the row holds, or std::get throws.
template <class T>
T& Member(TVlExifFields& p, const TExifTag& t) {
  return p.*std::get<TExifMember<T>>(t.field);
}

// The read-only form of Member, used by the const accessors below.
template <class T>
const T& Member(const TVlExifFields& p, const TExifTag& t) {
  return p.*std::get<TExifMember<T>>(t.field);
}

// The row's count picks the array: 2 gives std::array<double, 2> (WhitePoint), 3 gives the
// 3-element array (GPSLatitude, GPSTimeStamp), and any other count the 6-element one
// (PrimaryChromaticities, ReferenceBlackWhite). The returned span covers the whole array, so its
// size equals the count for these rows.
template <class T, class P>
std::span<T> NumberSpan(P& p, const TExifTag& t) {
  switch (t.count) {
    case 2:
      return Member<std::array<double, 2>>(p, t);
    case 3:
      return Member<std::array<double, 3>>(p, t);
    default:
      return Member<std::array<double, 6>>(p, t);
  }
}

}  // namespace

// The span covers the static array in row order: main directory, then EXIF, then GPS.
std::span<const TExifTag> ExifTagTable() {
  return kTable;
}

// These accessors only route to Member with the type named by their return; calling one on a row
// of another kind throws rather than reinterpreting the field.
std::string& ExifText(TVlExifFields& p, const TExifTag& t) {
  return Member<std::string>(p, t);
}
const std::string& ExifText(const TVlExifFields& p, const TExifTag& t) {
  return Member<std::string>(p, t);
}
std::u16string& ExifWide(TVlExifFields& p, const TExifTag& t) {
  return Member<std::u16string>(p, t);
}
const std::u16string& ExifWide(const TVlExifFields& p, const TExifTag& t) {
  return Member<std::u16string>(p, t);
}
double& ExifNumber(TVlExifFields& p, const TExifTag& t) {
  return Member<double>(p, t);
}
// The const numeric accessors return by value; the non-const ones return a reference the reader
// assigns through.
double ExifNumber(const TVlExifFields& p, const TExifTag& t) {
  return Member<double>(p, t);
}
std::int32_t& ExifInt(TVlExifFields& p, const TExifTag& t) {
  return Member<std::int32_t>(p, t);
}
std::int32_t ExifInt(const TVlExifFields& p, const TExifTag& t) {
  return Member<std::int32_t>(p, t);
}
std::span<double> ExifNumbers(TVlExifFields& p, const TExifTag& t) {
  return NumberSpan<double>(p, t);
}
std::span<const double> ExifNumbers(const TVlExifFields& p, const TExifTag& t) {
  return NumberSpan<const double>(p, t);
}
// Always the two-element int array, whatever the row's count says.
std::span<std::int32_t> ExifInts(TVlExifFields& p, const TExifTag& t) {
  return Member<std::array<std::int32_t, 2>>(p, t);
}
std::span<const std::int32_t> ExifInts(const TVlExifFields& p, const TExifTag& t) {
  return Member<std::array<std::int32_t, 2>>(p, t);
}
std::vector<std::uint8_t>& ExifBytes(TVlExifFields& p, const TExifTag& t) {
  return Member<std::vector<std::uint8_t>>(p, t);
}
const std::vector<std::uint8_t>& ExifBytes(const TVlExifFields& p, const TExifTag& t) {
  return Member<std::vector<std::uint8_t>>(p, t);
}

// Compares the row's member with the default record through std::visit, using each alternative's
// operator==. Arrays compare element by element, and doubles compare exactly, so a NaN value never
// counts as at default.
bool ExifAtDefault(const TVlExifFields& p, const TExifTag& t) {
  const TVlExifFields& d = Defaults();
  return std::visit(
      [&](auto m) {
        // A user comment is also set when only its 8-byte character code differs, so a comment
        // with empty text but a changed code is still written.
        if (t.kind == TExifKind::userComment && p.exifUserCommentCode != d.exifUserCommentCode)
          return false;
        return p.*m == d.*m;
      },
      t.field);
}

// Copies the default into the row's member. For a user comment the character code is reset too, so
// ExifAtDefault is true afterwards.
void ExifSetDefault(TVlExifFields& p, const TExifTag& t) {
  const TVlExifFields& d = Defaults();
  std::visit([&](auto m) { p.*m = d.*m; }, t.field);
  if (t.kind == TExifKind::userComment)
    p.exifUserCommentCode = d.exifUserCommentCode;
}

// Scans every GPS row of the table; the first field off its default is enough. This decides
// whether the GPS directory and its pointer entry are written at all.
bool HasGPSFields(const TVlExifFields& p) {
  return std::any_of(std::begin(kTable), std::end(kTable),
                     [&](const TExifTag& t) { return t.ifd == TExifIFD::gps && !ExifAtDefault(p, t); });
}
