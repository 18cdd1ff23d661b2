/*
 * Implements the life cycle of the parameter record. ResetParams restores every default and then
 * recomputes the few values that depend on the clock, the owner or the resolution setters, while
 * ClearReadInfo drops only what a reader fills in from a file. Copies go through CopyParams, which
 * assigns the plain fields as one block and deep-copies the owned blobs. The Set… methods write
 * one value into every field that mirrors it; the resolution setters also call onResolutionChange,
 * so dpi and EXIF resolution stay in step.
 */
#include "imaging/params.h"

#include <algorithm>
#include <chrono>

namespace {
// Now as days since 1899-12-30 (the date-time doubles TGA fields carry).
double NowAsDays() {
  using namespace std::chrono;
  // system_clock counts from 1970-01-01, which is 25569 days after 1899-12-30; for example, noon
  // on 1970-01-02 gives 1.5 + 25569 = 25570.5.
  double unixDays = duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0;
  return unixDays + 25569.0;
}

template <class T>
void CopyOwned(std::unique_ptr<T>& dst, const std::unique_ptr<T>& src) {
  // An empty source empties the destination; otherwise the destination gets its own copy, so two
  // records never share one blob.
  if (src)
    dst = std::make_unique<T>(*src);
  else
    dst.reset();
}
}  // namespace

TIOParamsVals::TIOParamsVals(TVlIO* owner) : ownerIO(owner) {
  ResetParams();
}

TIOParamsVals::~TIOParamsVals() = default;

// Only the fields and owned objects are copied, so ownerIO, onResolutionChange and ownerImageSize
// keep their defaults here and keep their current values on assignment.
TIOParamsVals::TIOParamsVals(const TIOParamsVals& other) : TIOParamsFields() {
  CopyParams(other);
}

TIOParamsVals& TIOParamsVals::operator=(const TIOParamsVals& other) {
  if (this != &other)
    CopyParams(other);
  return *this;
}

void TIOParamsVals::ResetParams() {
  // Assigning a fresh TIOParamsFields resets every plain field, EXIF included, in one step.
  static_cast<TIOParamsFields&>(*this) = TIOParamsFields{};
  tiffLzwDecoder = nullptr;
  tiffLzwEncoder = nullptr;
  tgaDate = NowAsDays();
  // Only entry 0 gets a size and bit count; the other fifteen stay zero.
  icoSizes[0] = {64, 64};
  icoBitCounts[0] = 8;
  // Runs after the fields are zeroed, so the owner's size replaces width and height of 0.
  if (ownerImageSize)
    ownerImageSize(width, height);
  // The setters are used rather than plain assignment so that the EXIF resolutions follow and the
  // listener hears of the reset.
  SetDpiX(300);
  SetDpiY(300);
  annotations_.reset();
  inputProfile_.reset();
  defaultProfile_.reset();
  outputProfile_.reset();
  ClearExif();
}

void TIOParamsVals::ClearReadInfo() {
  iptcInfo.Clear();
  jpegMarkers.clear();
  gifComments.clear();
  pngTextKeys.clear();
  pngTexts.clear();
  pnmComments.clear();
  annotations_.reset();
  inputProfile_.reset();
  tiffDocumentName.clear();
  tiffImageDescription.clear();
  tiffPageName.clear();
  tgaDescription.clear();
  tgaAuthor.clear();
  tgaImageName.clear();
  xmpPacket.clear();
  ClearExif();
}

void TIOParamsVals::ClearExif() {
  // The EXIF block is reset first and the resolutions are restored from dpiX/dpiY afterwards,
  // because the block's defaults may not match them.
  static_cast<TVlExifFields&>(*this) = TVlExifFields{};
  // The resolutions mirror dpiX/dpiY, which stay.
  exifXResolution = dpiX;
  exifYResolution = dpiY;
  exifThumbnail.reset();
  // Only the first APP1 segment whose data begins with "Exif" is dropped; other APP1 segments
  // stay. The break is needed because erase invalidates the iterator.
  for (auto it = jpegMarkers.begin(); it != jpegMarkers.end(); ++it) {
    if (it->marker == 0xE1 && it->data.size() >= 4 && it->data[0] == 'E' && it->data[1] == 'x' && it->data[2] == 'i' &&
        it->data[3] == 'f') {
      jpegMarkers.erase(it);
      break;
    }
  }
}

void TIOParamsVals::CopyParams(const TIOParamsVals& source) {
  if (&source == this)
    return;
  static_cast<TIOParamsFields&>(*this) = source;
  // A source without a thumbnail leaves ours in place; annotations and profiles follow the source.
  if (source.exifThumbnail) {
    if (!exifThumbnail)
      exifThumbnail = std::make_unique<TVlBitmap>();
    (void)exifThumbnail->AssignImage(*source.exifThumbnail);
  }
  CopyOwned(annotations_, source.annotations_);
  CopyOwned(inputProfile_, source.inputProfile_);
  CopyOwned(defaultProfile_, source.defaultProfile_);
  CopyOwned(outputProfile_, source.outputProfile_);
}

// Only encoder choices are copied; size, metadata and indexes stay as they are.
void TIOParamsVals::CopyWriteOptions(const TIOParamsVals& s) {
  bitsPerSample = s.bitsPerSample;
  samplesPerPixel = s.samplesPerPixel;
  tiffCompression = s.tiffCompression;
  tiffPhotometric = s.tiffPhotometric;
  tiffPlanarConfig = s.tiffPlanarConfig;
  tiffOrientation = s.tiffOrientation;
  exifOrientation = s.exifOrientation;
  tiffLzwDecoder = s.tiffLzwDecoder;
  tiffLzwEncoder = s.tiffLzwEncoder;
  tiffAdjustOrientation = s.tiffAdjustOrientation;
  tiffJpegQuality = s.tiffJpegQuality;
  tiffJpegColorSpace = s.tiffJpegColorSpace;
  tiffFillOrder = s.tiffFillOrder;
  tiffZipLevel = s.tiffZipLevel;
  gifInterlaced = s.gifInterlaced;
  gifLzwDecoder = s.gifLzwDecoder;
  gifLzwEncoder = s.gifLzwEncoder;
  jpegColorSpace = s.jpegColorSpace;
  jpegQuality = s.jpegQuality;
  jpegDctMethod = s.jpegDctMethod;
  jpegOptimalHuffman = s.jpegOptimalHuffman;
  jpegSmoothing = s.jpegSmoothing;
  jpegProgressive = s.jpegProgressive;
  j2kColorSpace = s.j2kColorSpace;
  j2kRate = s.j2kRate;
  j2kProgression = s.j2kProgression;
  pcxVersion = s.pcxVersion;
  pcxCompression = s.pcxCompression;
  bmpVersion = s.bmpVersion;
  bmpCompression = s.bmpCompression;
  bmpAlpha = s.bmpAlpha;
  pngInterlaced = s.pngInterlaced;
  pngFilter = s.pngFilter;
  pngCompression = s.pngCompression;
  tgaCompressed = s.tgaCompressed;
  tgaGrayLevel = s.tgaGrayLevel;
}

void TIOParamsVals::SetImageIndex(std::int32_t v) {
  imageIndex = tiffImageIndex = dcxImageIndex = gifImageIndex = icoImageIndex = curImageIndex = v;
}

void TIOParamsVals::SetImageCount(std::int32_t v) {
  imageCount = tiffImageCount = gifImageCount = mediaFrameCount = mediaFrameCount2 = v;
}

void TIOParamsVals::SetThumbnailHint(bool v) {
  thumbnailHint = jpegThumbnailHint = v;
}

void TIOParamsVals::SetTiffOrientation(std::int32_t v) {
  tiffOrientation = exifOrientation = v;
}

void TIOParamsVals::SetDpiX(std::int32_t v) {
  dpiX = v;
  exifXResolution = v;
  if (onResolutionChange)
    onResolutionChange(dpiX, dpiY);
}

void TIOParamsVals::SetDpiY(std::int32_t v) {
  dpiY = v;
  exifYResolution = v;
  if (onResolutionChange)
    onResolutionChange(dpiX, dpiY);
}

namespace {
// The whole-number resolution of a double (NaN counts as 0, the range is clamped).
std::int32_t TruncResolution(double v) {
  // The comparison is true only for NaN.
  if (v != v)
    return 0;
  // The cast truncates toward zero, so 299.7 becomes 299 and 1e12 is clamped first to 2147483647.
  return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}
}  // namespace

void TIOParamsVals::SetExifXResolution(double v) {
  SetDpiX(TruncResolution(v));
  // SetDpiX has just stored the truncated value here, so the exact double is written back
  // afterwards; 72.5 gives dpiX 72 and exifXResolution 72.5, while the listener sees 72.
  exifXResolution = v;
}

void TIOParamsVals::SetExifYResolution(double v) {
  SetDpiY(TruncResolution(v));
  exifYResolution = v;
}

// Asking creates an empty blob, after which HasInputProfile reports true.
TVlBlob& TIOParamsVals::inputProfile() {
  if (!inputProfile_)
    inputProfile_ = std::make_unique<TVlBlob>();
  return *inputProfile_;
}

TVlBlob& TIOParamsVals::defaultProfile() {
  if (!defaultProfile_)
    defaultProfile_ = std::make_unique<TVlBlob>();
  return *defaultProfile_;
}

TVlBlob& TIOParamsVals::outputProfile() {
  if (!outputProfile_)
    outputProfile_ = std::make_unique<TVlBlob>();
  return *outputProfile_;
}

TVlBlob& TIOParamsVals::imagingAnnotations() {
  if (!annotations_)
    annotations_ = std::make_unique<TVlBlob>();
  return *annotations_;
}
