// The EXIF and GPS tag table: every field of the table written and read back through a TIFF
// page and through the EXIF block of a JPEG file, the GPS directory kept without its version
// field, and (when exiftool is installed) a peer reading what we wrote.
#include "codecs/exif_tags.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "codecs/exif.h"
#include "imaging/formats/jpeg.h"
#include "imaging/params.h"
#include "imaging/stream.h"
#include "tiff/tiff_reader.h"
#include "tiff/tiff_writer.h"

namespace {

namespace fs = std::filesystem;

struct TRun {
  std::atomic<bool> abort{false};
  ProgressRecord pr;
  TRun() { pr.abortFlag = &abort; }
};

// A value for every row, none of them the record's default, all exact in a RATIONAL.
void SetSample(TIOParamsVals& p, const TExifTag& t) {
  const double k = 1.0 + double(t.tag % 16) / 4.0;  // differs from row to row
  switch (t.kind) {
    case TExifKind::text:
    case TExifKind::gpsText:
      ExifText(p, t) = "v" + std::to_string(t.tag);
      break;
    case TExifKind::version:
      ExifText(p, t) = "0231";
      break;
    case TExifKind::byteText:
      ExifText(p, t) = "1";
      break;
    case TExifKind::gpsVersion:
      ExifText(p, t) = "2.3.0.0";
      break;
    case TExifKind::wideText:
      ExifWide(p, t) = u"w\u00e9" + std::u16string(1, char16_t(t.tag));
      break;
    case TExifKind::urational:
      ExifNumber(p, t) = k;
      break;
    case TExifKind::srational:
      ExifNumber(p, t) = -k;
      break;
    case TExifKind::resolution:
      ExifNumber(p, t) = t.tag == 282 ? 150 : 75;
      break;
    case TExifKind::urationals: {
      double v = k;
      for (double& x : ExifNumbers(p, t)) x = v += 0.5;
      break;
    }
    case TExifKind::shortValue:
      ExifInt(p, t) = 1 + t.tag % 7;
      break;
    case TExifKind::longValue:
      ExifInt(p, t) = 70000 + t.tag;
      break;
    case TExifKind::shorts:
      ExifInts(p, t)[0] = 200;
      ExifInts(p, t)[1] = 400;
      break;
    case TExifKind::undefinedByte:
      ExifInt(p, t) = 3;
      break;
    case TExifKind::orientation:
      ExifInt(p, t) = 6;
      break;
    case TExifKind::resolutionUnit:
      ExifInt(p, t) = 2;  // the writer holds resolutions in inches
      break;
    case TExifKind::userComment:
      p.exifUserCommentCode = std::string("ASCII\0\0\0", 8);
      p.exifUserComment = "a comment";
      break;
    case TExifKind::makerNote:
      break;  // a captured directory of its own; its round trip is the container's
  }
}

TIOParamsVals Sample() {
  TIOParamsVals p;
  p.hasExif = true;
  for (const TExifTag& t : ExifTagTable()) SetSample(p, t);
  return p;
}

void ExpectSameFields(const TIOParamsVals& want, const TIOParamsVals& got, const char* path) {
  for (const TExifTag& t : ExifTagTable()) {
    SCOPED_TRACE(std::string(path) + ": tag " + std::to_string(t.tag));
    std::visit([&](auto m) { EXPECT_TRUE(want.*m == got.*m); }, t.field);
    if (t.kind == TExifKind::userComment) {
      EXPECT_EQ(got.exifUserCommentCode, want.exifUserCommentCode);
    }
  }
}

// A small white page that either writer takes; the record is what a test looks at.
void WhitePage(TVlBitmap& bm) {
  EXPECT_TRUE(bm.AllocateImage(8, 8, vl24RGB).ok());
  bm.FillImage(double(clWhite));
}

std::vector<std::uint8_t> WriteTiffPage(TIOParamsVals& p) {
  TVlBitmap bm;
  WhitePage(bm);
  TVlMemoryStream s;
  TRun run;
  EXPECT_EQ(WriteTIFF(s, false, &bm, run.pr, p), 1);
  EXPECT_FALSE(run.abort.load());
  return s.Bytes();
}

TVlStatus ReadTiffPage(const std::vector<std::uint8_t>& file, TIOParamsVals& q) {
  TVlMemoryStream s(file.data(), std::int64_t(file.size()));
  TRun run;
  TVlBitmap bm;
  std::int32_t n = 0;
  std::unique_ptr<TVlMask> mask;
  return ReadTIFF(&bm, s, n, &q, run.pr, false, &mask, false, false, false);
}

std::vector<std::uint8_t> WriteJpegFile(TIOParamsVals& p) {
  TVlBitmap bm;
  WhitePage(bm);
  TVlMemoryStream s;
  TRun run;
  EXPECT_TRUE(WriteJPEG(s, bm, p, run.pr).ok());
  return s.Bytes();
}

TVlStatus ReadJpegFile(const std::vector<std::uint8_t>& file, TIOParamsVals& q) {
  TVlMemoryStream s(file.data(), std::int64_t(file.size()));
  TRun run;
  TVlBitmap bm;
  return ReadJPEG(s, &bm, &q, run.pr);
}

}  // namespace

// Every row once: the table names each tag once, and each record field once.
TEST(ExifTags, TableRowsAreDistinct) {
  std::map<std::pair<TExifIFD, std::uint16_t>, int> tags;
  std::map<std::ptrdiff_t, int> fields;
  const TVlExifFields f;
  for (const TExifTag& t : ExifTagTable()) {
    const std::pair<TExifIFD, std::uint16_t> key(t.ifd, t.tag);
    EXPECT_EQ(++tags[key], 1) << t.tag;
    const std::ptrdiff_t offset = std::visit(
        [&](auto m) { return reinterpret_cast<const char*>(&(f.*m)) - reinterpret_cast<const char*>(&f); }, t.field);
    EXPECT_EQ(++fields[offset], 1) << t.tag;
  }
}

// Each field through a TIFF page and through a JPEG file's EXIF block, and back.
TEST(ExifTags, EveryFieldRoundTrips) {
  TIOParamsVals p = Sample();

  TIOParamsVals tiff;
  ASSERT_TRUE(ReadTiffPage(WriteTiffPage(p), tiff).ok());
  EXPECT_TRUE(tiff.hasExif);
  ExpectSameFields(p, tiff, "TIFF");

  std::vector<std::uint8_t> block;
  ASSERT_TRUE(BuildExifBlock(p, block));
  TIOParamsVals fromBlock;
  ASSERT_TRUE(ReadExifBlock(block.data(), block.size(), fromBlock));
  ExpectSameFields(p, fromBlock, "EXIF block");

  TIOParamsVals jpeg;
  ASSERT_TRUE(ReadJpegFile(WriteJpegFile(p), jpeg).ok());
  EXPECT_TRUE(jpeg.hasExif);
  ExpectSameFields(p, jpeg, "JPEG");
}

// A GPS directory without a version field (as some cameras write it) keeps its fields when
// the page is saved again; an absent GPS directory stays absent.
TEST(ExifTags, GpsWithoutVersionKept) {
  TIOParamsVals p;
  p.hasExif = true;
  p.gpsLatitudeRef = "N";
  p.gpsLatitude = {52, 31, 12.5};
  TIOParamsVals q;
  ASSERT_TRUE(ReadTiffPage(WriteTiffPage(p), q).ok());
  EXPECT_EQ(q.gpsLatitudeRef, "N");
  EXPECT_EQ(q.gpsLatitude, p.gpsLatitude);
  EXPECT_EQ(q.gpsVersionID, "");
  TIOParamsVals j;
  ASSERT_TRUE(ReadJpegFile(WriteJpegFile(p), j).ok());
  EXPECT_EQ(j.gpsLatitudeRef, "N");
  EXPECT_EQ(j.gpsLatitude, p.gpsLatitude);

  TIOParamsVals none;
  none.hasExif = true;
  EXPECT_FALSE(HasGPSFields(none));
  std::vector<std::uint8_t> block;
  ASSERT_TRUE(BuildExifBlock(none, block));
  TIOParamsVals r;
  r.gpsLatitudeRef = "S";  // untouched: the block has no GPS directory
  ASSERT_TRUE(ReadExifBlock(block.data(), block.size(), r));
  EXPECT_EQ(r.gpsLatitudeRef, "S");
}

// A peer reads our EXIF and GPS fields from both containers.
TEST(ExifTags, PeerReadsOurFields) {
  if (std::system("command -v exiftool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "exiftool not installed";
  TIOParamsVals p;
  p.hasExif = true;
  p.exifMake = "Maker";
  p.SetTiffOrientation(6);
  p.exifExposureBiasValue = -1.5;
  p.exifISOSpeedRatings = {200, 0};
  p.exifUserCommentCode = std::string("ASCII\0\0\0", 8);
  p.exifUserComment = "hello";
  p.gpsLatitudeRef = "S";
  p.gpsLatitude = {52, 31, 12.5};
  p.gpsAltitude = 35.5;
  for (const char* ext : {".tif", ".jpg"}) {
    SCOPED_TRACE(ext);
    fs::path file = fs::temp_directory_path() / ("vellumo-exif-" + std::to_string(::getpid()) + ext);
    {
      std::vector<std::uint8_t> bytes = std::string(ext) == ".tif" ? WriteTiffPage(p) : WriteJpegFile(p);
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const std::string cmd =
        "exiftool -s -n -Make -Orientation -ExposureCompensation -ISO -UserComment "
        "-GPSLatitudeRef -GPSLatitude -GPSAltitude '" +
        file.string() + "'";
    std::map<std::string, std::string> seen;
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof line, f)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        const std::size_t c = s.find(':');
        if (c == std::string::npos)
          continue;
        std::string key = s.substr(0, c), value = s.substr(c + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        seen[key] = value;
      }
      pclose(f);
    }
    fs::remove(file);
    EXPECT_EQ(seen["Make"], "Maker");
    EXPECT_EQ(seen["Orientation"], "6");
    EXPECT_EQ(seen["ExposureCompensation"], "-1.5");
    EXPECT_EQ(seen["ISO"].substr(0, 3), "200");
    EXPECT_EQ(seen["UserComment"], "hello");
    EXPECT_EQ(seen["GPSLatitudeRef"], "S");
    EXPECT_NEAR(std::atof(seen["GPSLatitude"].c_str()), -(52 + 31 / 60.0 + 12.5 / 3600.0), 1e-6);  // south
    EXPECT_EQ(seen["GPSAltitude"], "35.5");
  }
}
