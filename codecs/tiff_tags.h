// Named numbers of TIFF directories (TIFF 6.0, TIFF Technical Notes, TIFF/EP, DNG, EXIF 2.2):
// tag numbers in `tifftag`, and the values of the fields whose numbers a reader of the code
// would otherwise look up (compression, photometric interpretation, planar configuration,
// predictor, fill order, sample format, resolution unit).
#pragma once

#include <cstdint>

namespace tifftag {
// NewSubfileType is a LONG of bit flags: bit 0 marks a reduced-resolution copy of another image,
// bit 1 one page of a multi-page file, bit 2 a transparency mask; 0 is a full-resolution image.
constexpr std::uint16_t NewSubfileType = 254;
constexpr std::uint16_t ImageWidth = 256;
constexpr std::uint16_t ImageLength = 257;
constexpr std::uint16_t BitsPerSample = 258;
constexpr std::uint16_t Compression = 259;
constexpr std::uint16_t Photometric = 262;
// FillOrder gives the bit order inside each byte of coded data; its values are in tifffillorder.
constexpr std::uint16_t FillOrder = 266;
constexpr std::uint16_t DocumentName = 269;
constexpr std::uint16_t ImageDescription = 270;
constexpr std::uint16_t Make = 271;
constexpr std::uint16_t Model = 272;
// StripOffsets and StripByteCounts (279) hold one entry per strip in the same order; with
// contiguous planes, ImageLength 100 and RowsPerStrip 16 give (100 + 15) / 16 = 7 strips, and
// separate planes multiply that by SamplesPerPixel.
constexpr std::uint16_t StripOffsets = 273;
// Orientation 1 puts row 0 at the top and column 0 at the left; the values run up to 8.
constexpr std::uint16_t Orientation = 274;
constexpr std::uint16_t SamplesPerPixel = 277;
constexpr std::uint16_t RowsPerStrip = 278;
constexpr std::uint16_t StripByteCounts = 279;
// XResolution and YResolution are RATIONALs counting pixels per ResolutionUnit.
constexpr std::uint16_t XResolution = 282;
constexpr std::uint16_t YResolution = 283;
constexpr std::uint16_t PlanarConfiguration = 284;
constexpr std::uint16_t PageName = 285;
constexpr std::uint16_t XPosition = 286;
constexpr std::uint16_t YPosition = 287;
constexpr std::uint16_t FreeOffsets = 288;
constexpr std::uint16_t FreeByteCounts = 289;
// T4Options bits: 0 two-dimensional coding, 1 uncompressed mode, 2 fill bits so that each EOL ends
// on a byte boundary.
constexpr std::uint16_t T4Options = 292;
constexpr std::uint16_t T6Options = 293;
constexpr std::uint16_t ResolutionUnit = 296;
// PageNumber holds two SHORTs, the page counted from 0 and the total page count, which is 0 when
// unknown.
constexpr std::uint16_t PageNumber = 297;
constexpr std::uint16_t Software = 305;
constexpr std::uint16_t DateTime = 306;
constexpr std::uint16_t Artist = 315;
constexpr std::uint16_t Predictor = 317;
constexpr std::uint16_t WhitePoint = 318;
constexpr std::uint16_t PrimaryChromaticities = 319;
// ColorMap holds 3 × 2^BitsPerSample SHORTs, all reds, then all greens, then all blues, each
// 0..65535; 8-bit samples give 768 values.
constexpr std::uint16_t ColorMap = 320;
// Tile sides must be multiples of 16; tiles across are (ImageWidth + TileWidth − 1) / TileWidth,
// so width 1000 with TileWidth 256 gives 4, and TileOffsets list tiles row by row.
constexpr std::uint16_t TileWidth = 322;
constexpr std::uint16_t TileLength = 323;
constexpr std::uint16_t TileOffsets = 324;
constexpr std::uint16_t TileByteCounts = 325;
// CleanFaxData: 0 no damaged lines, 1 damaged lines regenerated, 2 damaged lines left as they are.
constexpr std::uint16_t CleanFaxData = 327;
constexpr std::uint16_t SubIFDs = 330;
// ExtraSamples has one value per sample beyond the colour ones: 0 unspecified, 1 associated
// (premultiplied) alpha, 2 unassociated alpha.
constexpr std::uint16_t ExtraSamples = 338;
constexpr std::uint16_t SampleFormat = 339;
// JPEGTables holds the quantisation and Huffman tables shared by every strip or tile of
// compression 7.
constexpr std::uint16_t JPEGTables = 347;
constexpr std::uint16_t GlobalParametersIFD = 400;
// Tags 512 to 521 serve the old JPEG coding, compression 6.
constexpr std::uint16_t JPEGProc = 512;
constexpr std::uint16_t JPEGInterchangeFormat = 513;
constexpr std::uint16_t JPEGInterchangeFormatLength = 514;
constexpr std::uint16_t JPEGRestartInterval = 515;
constexpr std::uint16_t JPEGQTables = 519;
constexpr std::uint16_t JPEGDCTables = 520;
constexpr std::uint16_t JPEGACTables = 521;
constexpr std::uint16_t YCbCrCoefficients = 529;
// YCbCrSubSampling gives the horizontal and vertical chroma subsampling factors; when absent both
// are 2.
constexpr std::uint16_t YCbCrSubSampling = 530;
constexpr std::uint16_t YCbCrPositioning = 531;
// ReferenceBlackWhite is six RATIONALs, a black and a white reference value per component.
constexpr std::uint16_t ReferenceBlackWhite = 532;
constexpr std::uint16_t XMLPacket = 700;
constexpr std::uint16_t ImagingAnnotations = 32932;
constexpr std::uint16_t Copyright = 33432;
constexpr std::uint16_t IPTC = 33723;
// ExifIFD, GPSIFD (34853) and InteroperabilityIFD (40965) hold offsets of further directories; the
// EXIF and GPS numbers below are looked up in those directories, so GPS numbers from 0 up do not
// clash with image tags.
constexpr std::uint16_t ExifIFD = 34665;
constexpr std::uint16_t ICCProfile = 34675;
constexpr std::uint16_t GPSIFD = 34853;
constexpr std::uint16_t XPTitle = 40091;
constexpr std::uint16_t XPComment = 40092;
constexpr std::uint16_t XPAuthor = 40093;
constexpr std::uint16_t XPKeywords = 40094;
constexpr std::uint16_t XPSubject = 40095;
constexpr std::uint16_t TIFFEPStandardID = 37398;
constexpr std::uint16_t InteroperabilityIFD = 40965;
constexpr std::uint16_t DNGVersion = 50706;

// EXIF directory
constexpr std::uint16_t ExposureTime = 33434;
// Exposure times and F-numbers are RATIONALs: 1/250 s is stored as 1 and 250, f/2.8 as 28 and 10.
constexpr std::uint16_t FNumber = 33437;
constexpr std::uint16_t ExposureProgram = 34850;
constexpr std::uint16_t ISOSpeedRatings = 34855;
constexpr std::uint16_t ExifVersion = 36864;
constexpr std::uint16_t DateTimeOriginal = 36867;
constexpr std::uint16_t DateTimeDigitized = 36868;
constexpr std::uint16_t CompressedBitsPerPixel = 37122;
// These five are APEX values; an ApertureValue of 4 means f/2^(4/2) = f/4.
constexpr std::uint16_t ShutterSpeedValue = 37377;
constexpr std::uint16_t ApertureValue = 37378;
constexpr std::uint16_t BrightnessValue = 37379;
constexpr std::uint16_t ExposureBiasValue = 37380;
constexpr std::uint16_t MaxApertureValue = 37381;
constexpr std::uint16_t SubjectDistance = 37382;
constexpr std::uint16_t MeteringMode = 37383;
constexpr std::uint16_t LightSource = 37384;
constexpr std::uint16_t Flash = 37385;
constexpr std::uint16_t FocalLength = 37386;
constexpr std::uint16_t MakerNote = 37500;
// UserComment begins with 8 bytes naming its character code, then the text.
constexpr std::uint16_t UserComment = 37510;
constexpr std::uint16_t SubsecTime = 37520;
constexpr std::uint16_t SubsecTimeOriginal = 37521;
constexpr std::uint16_t SubsecTimeDigitized = 37522;
constexpr std::uint16_t FlashpixVersion = 40960;
// ColorSpace 1 is sRGB; 0xFFFF means uncalibrated.
constexpr std::uint16_t ColorSpace = 40961;
constexpr std::uint16_t PixelXDimension = 40962;
constexpr std::uint16_t PixelYDimension = 40963;
constexpr std::uint16_t RelatedSoundFile = 40964;
constexpr std::uint16_t FocalPlaneXResolution = 41486;
constexpr std::uint16_t FocalPlaneYResolution = 41487;
constexpr std::uint16_t FocalPlaneResolutionUnit = 41488;
constexpr std::uint16_t ExposureIndex = 41493;
constexpr std::uint16_t SensingMethod = 41495;
constexpr std::uint16_t FileSource = 41728;
constexpr std::uint16_t SceneType = 41729;
constexpr std::uint16_t ExposureMode = 41986;
constexpr std::uint16_t WhiteBalance = 41987;
// A DigitalZoomRatio with numerator 0 means no digital zoom was used.
constexpr std::uint16_t DigitalZoomRatio = 41988;
// A FocalLengthIn35mmFilm of 0 means unknown.
constexpr std::uint16_t FocalLengthIn35mmFilm = 41989;
constexpr std::uint16_t SceneCaptureType = 41990;
constexpr std::uint16_t GainControl = 41991;
constexpr std::uint16_t Contrast = 41992;
constexpr std::uint16_t Saturation = 41993;
constexpr std::uint16_t Sharpness = 41994;
constexpr std::uint16_t SubjectDistanceRange = 41996;
constexpr std::uint16_t ImageUniqueID = 42016;

// GPS directory
constexpr std::uint16_t GPSVersionID = 0;
// Latitude is three RATIONALs, degrees, minutes and seconds, and the reference letter N or S gives
// the sign: 48/1, 30/1, 0/1 with S is −48.5 degrees.
constexpr std::uint16_t GPSLatitudeRef = 1;
constexpr std::uint16_t GPSLatitude = 2;
constexpr std::uint16_t GPSLongitudeRef = 3;
constexpr std::uint16_t GPSLongitude = 4;
// GPSAltitudeRef 0 puts GPSAltitude, in metres, above sea level and 1 below it.
constexpr std::uint16_t GPSAltitudeRef = 5;
constexpr std::uint16_t GPSAltitude = 6;
// GPSTimeStamp is three RATIONALs, hours, minutes and seconds in UTC.
constexpr std::uint16_t GPSTimeStamp = 7;
constexpr std::uint16_t GPSSatellites = 8;
constexpr std::uint16_t GPSStatus = 9;
constexpr std::uint16_t GPSMeasureMode = 10;
constexpr std::uint16_t GPSDOP = 11;
constexpr std::uint16_t GPSSpeedRef = 12;
constexpr std::uint16_t GPSSpeed = 13;
constexpr std::uint16_t GPSTrackRef = 14;
constexpr std::uint16_t GPSTrack = 15;
constexpr std::uint16_t GPSImgDirectionRef = 16;
constexpr std::uint16_t GPSImgDirection = 17;
constexpr std::uint16_t GPSMapDatum = 18;
constexpr std::uint16_t GPSDestLatitudeRef = 19;
constexpr std::uint16_t GPSDestLatitude = 20;
constexpr std::uint16_t GPSDestLongitudeRef = 21;
constexpr std::uint16_t GPSDestLongitude = 22;
constexpr std::uint16_t GPSDestBearingRef = 23;
constexpr std::uint16_t GPSDestBearing = 24;
constexpr std::uint16_t GPSDestDistanceRef = 25;
constexpr std::uint16_t GPSDestDistance = 26;
// GPSDateStamp is ASCII of the form YYYY:MM:DD, 11 bytes with its terminator.
constexpr std::uint16_t GPSDateStamp = 29;
}  // namespace tifftag

namespace tiffcompression {
constexpr std::uint16_t None = 1;
constexpr std::uint16_t CCITTHuffman = 2;  // Modified Huffman, one row at a time
constexpr std::uint16_t CCITTT4 = 3;       // T.4, one- or two-dimensional by T4Options
constexpr std::uint16_t CCITTT6 = 4;
constexpr std::uint16_t LZW = 5;
constexpr std::uint16_t OldJPEG = 6;
constexpr std::uint16_t JPEG = 7;
// AdobeDeflate (8) and Deflate (32946) both mean zlib streams; HorizontalPredictorApplies treats
// them alike.
constexpr std::uint16_t AdobeDeflate = 8;
constexpr std::uint16_t CCITTHuffmanWord = 32771;  // Modified Huffman, rows word-aligned
constexpr std::uint16_t PackBits = 32773;
constexpr std::uint16_t Deflate = 32946;
}  // namespace tiffcompression

namespace tiffphotometric {
// WhiteIsZero shows sample 0 as white, BlackIsZero as black.
constexpr std::uint16_t WhiteIsZero = 0;
constexpr std::uint16_t BlackIsZero = 1;
constexpr std::uint16_t RGB = 2;
constexpr std::uint16_t Palette = 3;
constexpr std::uint16_t TransparencyMask = 4;
constexpr std::uint16_t Separated = 5;  // CMYK
constexpr std::uint16_t YCbCr = 6;
// CIELab stores a* and b* as signed values; ICCLab stores them unsigned with an offset.
constexpr std::uint16_t CIELab = 8;
constexpr std::uint16_t ICCLab = 9;
constexpr std::uint16_t ITULab = 10;
constexpr std::uint16_t CFA = 32803;
constexpr std::uint16_t LogL = 32844;
constexpr std::uint16_t LogLuv = 32845;
constexpr std::uint16_t LinearRaw = 34892;
}  // namespace tiffphotometric

namespace tiffplanar {
// Contig interleaves the samples of each pixel; Separate stores each component in strips of its
// own.
constexpr std::uint16_t Contig = 1;
constexpr std::uint16_t Separate = 2;
}  // namespace tiffplanar

namespace tiffpredictor {
constexpr std::uint16_t None = 1;
// Only Horizontal is handled by UndoHorizontalPredictor and ApplyHorizontalPredictor.
constexpr std::uint16_t Horizontal = 2;
constexpr std::uint16_t FloatingPoint = 3;
}  // namespace tiffpredictor

namespace tifffillorder {
// MSBFirst puts the leftmost pixel in the highest bit of a byte.
constexpr std::uint16_t MSBFirst = 1;
constexpr std::uint16_t LSBFirst = 2;
}  // namespace tifffillorder

namespace tiffsampleformat {
// Int samples are two's complement, Float ones IEEE floating point, Void ones of undefined
// meaning.
constexpr std::uint16_t UInt = 1;
constexpr std::uint16_t Int = 2;
constexpr std::uint16_t Float = 3;
constexpr std::uint16_t Void = 4;
constexpr std::uint16_t ComplexInt = 5;
constexpr std::uint16_t ComplexFloat = 6;
}  // namespace tiffsampleformat

namespace tiffresunit {
// Without a unit the resolutions give only the pixel aspect ratio; a directory lacking
// ResolutionUnit means Inch.
constexpr std::uint16_t None = 1;
constexpr std::uint16_t Inch = 2;
constexpr std::uint16_t Centimeter = 3;
}  // namespace tiffresunit
