/*
 * Tests TIOParamsVals: its default values, ResetParams taking the image size from the
 * ownerImageSize callback, setters that write one value into several format fields, the clearing
 * of EXIF and read information, and the two copy methods. CopyParams takes the whole record.
 * CopyWriteOptions takes only the fields that steer writing. Each test builds its own records, so
 * no state passes between tests.
 */
#include "imaging/params.h"

#include <gtest/gtest.h>

TEST(Params, Defaults) {
  TIOParamsVals p;
  EXPECT_EQ(p.width, 0);
  EXPECT_EQ(p.height, 0);
  EXPECT_EQ(p.dpiX, 300);
  EXPECT_EQ(p.dpiY, 300);
  EXPECT_EQ(p.bitsPerSample, 8);
  EXPECT_EQ(p.samplesPerPixel, 3);
  EXPECT_EQ(p.tiffPageNumber, -1);
  EXPECT_EQ(p.tiffSubIndex, -1);
  EXPECT_EQ(p.pdfPaperWidth, 595);
  EXPECT_EQ(p.pdfPaperHeight, 842);
  EXPECT_EQ(p.pdfCompression, 2);
  EXPECT_EQ(p.psTitle, "No Title");
  EXPECT_EQ(p.gifVersion, "GIF89a");
  EXPECT_EQ(p.exifXResolution, 300.0);
  EXPECT_EQ(p.icoSizes[0][0], 64);
  EXPECT_EQ(p.icoBitCounts[0], 8);
  EXPECT_EQ(p.icoBitCounts[1], 0);
  EXPECT_EQ(p.curBackgroundColor, (TVlRGB{255, 255, 255}));
  EXPECT_GT(p.tgaDate, 40000.0);  // a date after 2009
}

TEST(Params, ResetTakesTheOwnersImageSize) {
  TIOParamsVals p;
  // ResetParams takes width and height from this callback rather than leaving them at 0, so the
  // callback has to be set before the call.
  p.ownerImageSize = [](std::int32_t& w, std::int32_t& h) { w = 640, h = 480; };
  p.ResetParams();
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 480);
}

TEST(Params, SettersWithSideEffects) {
  TIOParamsVals p;
  // One call sets the index of the TIFF, GIF, DCX, ICO and CUR readers together, so whichever
  // format is read next starts at the same image.
  p.SetImageIndex(3);
  EXPECT_EQ(p.tiffImageIndex, 3);
  EXPECT_EQ(p.gifImageIndex, 3);
  EXPECT_EQ(p.dcxImageIndex, 3);
  EXPECT_EQ(p.icoImageIndex, 3);
  EXPECT_EQ(p.curImageIndex, 3);
  p.SetImageCount(7);
  EXPECT_EQ(p.tiffImageCount, 7);
  EXPECT_EQ(p.gifImageCount, 7);
  p.SetThumbnailHint(true);
  EXPECT_TRUE(p.jpegThumbnailHint);
  // The TIFF orientation is also written to exifOrientation, and the two stay in step.
  p.SetTiffOrientation(6);
  EXPECT_EQ(p.exifOrientation, 6);

  int told = 0;
  // The counter shows that both resolution setters below notify the owner, each once, so two calls
  // give 2.
  p.onResolutionChange = [&](std::int32_t, std::int32_t) { ++told; };
  p.SetExifXResolution(299.7);
  // dpiX keeps the integer part: 299.7 gives 299, not 300, while the EXIF field keeps the exact
  // 299.7.
  EXPECT_EQ(p.dpiX, 299);
  EXPECT_DOUBLE_EQ(p.exifXResolution, 299.7);
  // The setter goes the other way too: dpiY 150 becomes exifYResolution 150.0, and the callback
  // fires a second time.
  p.SetDpiY(150);
  EXPECT_DOUBLE_EQ(p.exifYResolution, 150.0);
  EXPECT_EQ(told, 2);
}

TEST(Params, ClearExifAndReadInfo) {
  TIOParamsVals p;
  p.hasExif = true;
  p.exifMake = "Cam";
  p.exifDigitalZoomRatio = 2;
  p.exifExposureMode = 1;
  p.gpsLatitude = {1, 2, 3};
  p.exifThumbnail = std::make_unique<TVlBitmap>(2, 2, vl8g);
  // Three APP1 (0xE1) markers: one whose data do not start with "Exif", then two EXIF blocks that
  // differ only in their last byte.
  p.jpegMarkers.push_back({0xE1, {'h', 't', 't', 'p'}});
  p.jpegMarkers.push_back({0xE1, {'E', 'x', 'i', 'f', 0, 0}});
  p.jpegMarkers.push_back({0xE1, {'E', 'x', 'i', 'f', 0, 1}});
  p.ClearExif();
  EXPECT_FALSE(p.hasExif);
  EXPECT_TRUE(p.exifMake.empty());
  EXPECT_EQ(p.exifDigitalZoomRatio, -1.0);
  EXPECT_EQ(p.exifExposureMode, -1);
  EXPECT_EQ(p.gpsLatitude[2], 0.0);
  EXPECT_EQ(p.exifThumbnail, nullptr);
  // Only the first EXIF block is removed. The block left at index 1 is the second one, whose
  // data[5] is 1.
  ASSERT_EQ(p.jpegMarkers.size(), 2u);  // only the first EXIF block goes
  EXPECT_EQ(p.jpegMarkers[1].data[5], 1);

  p.tiffPageName = "x";
  p.xmpPacket = "<x/>";
  p.gifComments = {"c"};
  // Filling the data through inputProfile() makes HasInputProfile true until ClearReadInfo drops
  // it.
  p.inputProfile().data = {1};
  p.ClearReadInfo();
  EXPECT_TRUE(p.tiffPageName.empty());
  EXPECT_TRUE(p.xmpPacket.empty());
  EXPECT_TRUE(p.gifComments.empty());
  // ClearReadInfo also empties the markers that ClearExif left behind.
  EXPECT_TRUE(p.jpegMarkers.empty());
  EXPECT_FALSE(p.HasInputProfile());
}

TEST(Params, CopyParamsAndWriteOptions) {
  TIOParamsVals a, b;
  a.width = 10;
  a.tiffCompression = 4;
  a.pdfTitle = "标题";
  a.colorMap = {{1, 2, 3}};
  a.colorMapCount = 1;
  a.imagingAnnotations().data = {5};
  // b holds a thumbnail and an output profile that a lacks. CopyParams frees the profile and keeps
  // the thumbnail.
  b.exifThumbnail = std::make_unique<TVlBitmap>(3, 3, vl8g);
  b.outputProfile().data = {9};
  b.CopyParams(a);
  EXPECT_EQ(b.width, 10);
  EXPECT_EQ(b.pdfTitle, "标题");
  EXPECT_EQ(b.colorMap.size(), 1u);
  EXPECT_TRUE(b.HasImagingAnnotations());
  EXPECT_FALSE(b.HasOutputProfile());   // absent in the source: freed
  ASSERT_NE(b.exifThumbnail, nullptr);  // absent in the source: kept
  EXPECT_EQ(b.exifThumbnail->Width(), 3);

  TIOParamsVals c;
  c.width = 99;
  c.tiffJpegQuality = 5;
  c.pngFilter = 2;
  TIOParamsVals d;
  d.CopyWriteOptions(c);
  EXPECT_EQ(d.tiffJpegQuality, 5);
  EXPECT_EQ(d.pngFilter, 2);
  // width is read information, not a write option, so it stays at the default 0.
  EXPECT_EQ(d.width, 0);  // not a write option
}

namespace {
// These functions have the codec signatures but are not the defaults, so copying the four
// function-pointer fields shows up as a changed value.
const std::uint8_t* OtherLzwDecoder(const std::uint8_t*, std::size_t, std::int32_t, TLzwDecoderState*&) {
  return nullptr;
}
bool OtherLzwEncoder(const std::uint8_t*, std::int32_t, TVlStream&, TLzwEncoderState*&) {
  return false;
}
std::int64_t OtherGifDecoder(TVlStream&, std::int32_t, std::int32_t, std::uint8_t*, bool) {
  return 0;
}
bool OtherGifEncoder(TVlStream&, std::int32_t, std::int32_t, std::int32_t, const std::uint8_t*, bool) {
  return false;
}
}  // namespace

// Each field is set away from its default, so a copied field can be told apart from one that was
// only left at its default.
TEST(Params, CopyWriteOptionsTakesExactlyTheWritingFields) {
  TIOParamsVals s;
  // Every field that steers writing, away from its default.
  s.bitsPerSample = 1, s.samplesPerPixel = 1, s.tiffCompression = 4, s.tiffPhotometric = 0, s.tiffPlanarConfig = 2;
  // The setter is used so that tiffOrientation and exifOrientation both move away from their
  // defaults.
  s.SetTiffOrientation(6);
  s.tiffLzwDecoder = OtherLzwDecoder, s.tiffLzwEncoder = OtherLzwEncoder;
  s.tiffAdjustOrientation = true, s.tiffJpegQuality = 33, s.tiffJpegColorSpace = 1, s.tiffFillOrder = 2;
  s.tiffZipLevel = 2, s.gifInterlaced = true;
  s.gifLzwDecoder = OtherGifDecoder, s.gifLzwEncoder = OtherGifEncoder;
  s.jpegColorSpace = 1, s.jpegQuality = 44, s.jpegDctMethod = 2, s.jpegOptimalHuffman = true, s.jpegSmoothing = 7;
  s.jpegProgressive = true;
  s.j2kColorSpace = 2, s.j2kRate = 0.5, s.j2kProgression = 1;
  s.pcxVersion = 3, s.pcxCompression = 0, s.bmpVersion = 2, s.bmpCompression = 1, s.bmpAlpha = true;
  s.pngInterlaced = true, s.pngFilter = 2, s.pngCompression = 9, s.tgaCompressed = false, s.tgaGrayLevel = true;
  // And fields that do not.
  s.fileName = "a.tif", s.SetDpiX(72), s.width = 9, s.fileType = 1, s.jpegScale = 3, s.tiffPageName = "p";
  // SetImageIndex(2) moves tiffImageIndex away from its default, so the check below on
  // tiffImageIndex can show that the index was not copied.
  s.pdfCompression = 4, s.pngBackgroundColor = {1, 2, 3}, s.gifTransparent = true, s.SetImageIndex(2);

  const TIOParamsVals fresh;
  TIOParamsVals d;
  d.CopyWriteOptions(s);
  // Each field was moved away from its default above; a write option arrives, any other stays.
#define VL_COPIED(f) EXPECT_TRUE(s.f != fresh.f && d.f == s.f) << #f
#define VL_KEPT(f) EXPECT_TRUE(s.f != fresh.f && d.f == fresh.f) << #f
  VL_COPIED(bitsPerSample);
  VL_COPIED(samplesPerPixel);
  VL_COPIED(tiffCompression);
  VL_COPIED(tiffPhotometric);
  VL_COPIED(tiffPlanarConfig);
  VL_COPIED(tiffOrientation);
  VL_COPIED(exifOrientation);
  VL_COPIED(tiffLzwDecoder);
  VL_COPIED(tiffLzwEncoder);
  VL_COPIED(tiffAdjustOrientation);
  VL_COPIED(tiffJpegQuality);
  VL_COPIED(tiffJpegColorSpace);
  VL_COPIED(tiffFillOrder);
  VL_COPIED(tiffZipLevel);
  VL_COPIED(gifInterlaced);
  VL_COPIED(gifLzwDecoder);
  VL_COPIED(gifLzwEncoder);
  VL_COPIED(jpegColorSpace);
  VL_COPIED(jpegQuality);
  VL_COPIED(jpegDctMethod);
  VL_COPIED(jpegOptimalHuffman);
  VL_COPIED(jpegSmoothing);
  VL_COPIED(jpegProgressive);
  VL_COPIED(j2kColorSpace);
  VL_COPIED(j2kRate);
  VL_COPIED(j2kProgression);
  VL_COPIED(pcxVersion);
  VL_COPIED(pcxCompression);
  VL_COPIED(bmpVersion);
  VL_COPIED(bmpCompression);
  VL_COPIED(bmpAlpha);
  VL_COPIED(pngInterlaced);
  VL_COPIED(pngFilter);
  VL_COPIED(pngCompression);
  VL_COPIED(tgaCompressed);
  VL_COPIED(tgaGrayLevel);
  VL_KEPT(fileName);
  VL_KEPT(dpiX);
  VL_KEPT(width);
  VL_KEPT(fileType);
  VL_KEPT(tiffPageName);
  VL_KEPT(pdfCompression);
  VL_KEPT(pngBackgroundColor);
  VL_KEPT(gifTransparent);
  VL_KEPT(tiffImageIndex);
  // jpegScale belongs to the JPEG options but is set away from its default here, so this check
  // shows it is not copied.
  VL_KEPT(jpegScale);  // the JPEG group is copied from colour space to progressive only
#undef VL_COPIED
#undef VL_KEPT
}
