// The process-wide table of file types and content detection.
//
// One row per file type: its id, name, extensions, content tests, option pages, its codec
// entries (reader and writer, both taking the call records of imaging/formats/codec_call.h through
// the adapter in imaging/io/codecs.h), how many images a file of the type holds, and how the
// multi-page loader turns them into pages. Adding a format means adding its row here and writing its codec.
//
// Files are recognised by content first and by extension second. The table is built once, in a
// fixed row order (the order decides extension look-ups), before any I/O object is used; types
// registered later by a caller ("external" types) go to its end and carry their own reader,
// writer and detector as plain functions.
//
// Entry points: DetectStreamType, DetectFileType, FileTypeById, FileTypeByExtension,
// FileTypeOfExtension, FileTypeExtension, FileTypeExtensionCount, IsReadableExtension,
// RegisterFileType, UnregisterFileType, ImageCountOfFile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/formats/codec_call.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/stream.h"

// File-type ids (0 unknown; 15, 21, 22 and 23 are not in the table).
enum : std::int32_t {
  vlftUnknown = 0,
  vlftTIFF = 1,
  vlftGIF = 2,
  vlftJPEG = 3,
  vlftPCX = 4,
  vlftBMP = 5,
  vlftICO = 6,
  vlftCUR = 7,
  vlftPNG = 8,
  vlftWMF = 9,
  vlftEMF = 10,
  vlftTGA = 11,
  vlftPNM = 12,
  vlftJP2 = 13,
  vlftJ2K = 14,
  vlftAVI = 15,
  vlftWBMP = 16,
  vlftPS = 17,
  vlftPDF = 18,
  vlftDCX = 19,
  vlftRAW = 20,
  vlftPSD = 24,
  vlftVLV = 25,
  vlftLYR = 26,
  vlftALL = 27,
};

// Option-page bits: which pages the format option dialog shows.
enum : std::int32_t {
  vlopJPEG = 4,
  vlopTIFF = 8,
  vlopGIF = 16,
  vlopBMP = 32,
  vlopPCX = 64,
  vlopPNG = 128,
  vlopTGA = 256,
  vlopJ2K = 512,
};

using TVlFileReader = std::function<void(TVlStream&, TVlBitmap&, TIOParamsVals&, bool paramsOnly, ProgressRecord&)>;
using TVlFileWriter = std::function<void(TVlStream&, TVlBitmap&, TIOParamsVals&, ProgressRecord&)>;
using TVlFileDetector = std::function<bool(TVlStream&, std::int32_t id)>;

// How the multi-page loader (TVlMIO::LoadAllFromFile) turns a file of the type into pages.
enum class TVlPageLoop : std::uint8_t {
  single,     // one page, loaded on demand from the file
  frames,     // every image a page: frame k read with the record's image index k, the reader's
              // frame count saying how many there are
  tiffPages,  // the TIFF page loop (directory chains walked once for all pages)
  gifFrames,  // every frame a page as shown, composed on one canvas over the whole run
};

// How TVlIO loads a file of the type.
enum class TVlLoadKind : std::uint8_t {
  codec,     // through the row's reader
  metafile,  // drawn at the picture's own size (TVlIO::ImportMetafile)
  byView,    // the view's own files: the view reads them, TVlIO refuses them
  none,      // written, never read (PostScript, PDF)
};

// The pixel formats a writer takes as they are; others are converted to vl24RGB first.
enum class TVlWriterInput : std::uint8_t {
  any,
  rgbOrBilevel,        // vl24RGB and vl1g
  rgbBilevelOr48File,  // vl24RGB and vl1g; vlRGB48 too when the target is a file
};

// How TVlMIO::SaveAllToFile writes all pages to a file of the type.
enum class TVlPagesSave : std::uint8_t {
  none,     // no multi-page writer: nothing is written or reported, the flag tells the caller
  tiff,     // one multi-page TIFF
  dcx,      // one DCX container
  pdf,      // one PDF document
  refused,  // a run that fails as "unsupported"
};

// What a content test sees: the stream (which it may move), the position the file starts at, the
// stream's size and up to 128 bytes from the start (fewer when the stream is shorter).
struct TVlContentProbe {
  TVlStream& stream;
  std::int64_t start;
  std::int64_t size;
  const std::vector<std::uint8_t>& head;
};
using TVlContentTest = bool (*)(const TVlContentProbe&);

// One of a row's content tests and its place in the detection order: the tests of all rows run
// from the lowest order up and the first that holds decides. The detectors of types registered by
// callers run just before the tests at kAfterRegisteredTests and above.
struct TVlContentCheck {
  std::int32_t order;
  TVlContentTest test;
};
inline constexpr std::int32_t kAfterRegisteredTests = 1000;

// Number of images of a file of the type (0 when it cannot be counted).
using TVlImageCounter = std::int32_t (*)(const std::filesystem::path& fileName);

struct FileTypeRecord {
  std::int32_t id = 0;
  std::string name;        // at most 80 characters
  std::string extensions;  // upper case, no dot, ";"-separated
  bool internal = false;
  std::int32_t optionPages = 0;
  // Internal types: the codec entries (null: no codec for the type in this build; reads or
  // writes of it fail as "unsupported"), the image counter (null: one image per file) and the
  // page loop.
  TVlCodecReader read = nullptr;
  TVlCodecWriter write = nullptr;
  TVlImageCounter countImages = nullptr;
  TVlPageLoop pages = TVlPageLoop::single;
  TVlLoadKind load = TVlLoadKind::codec;
  // Internal types: the extensions (upper case, ";"-separated) by which a save name chooses the
  // type's writer; empty: TVlIO does not save the type.
  std::string saveExtensions;
  TVlWriterInput writerInput = TVlWriterInput::rgbOrBilevel;
  bool writesAlpha = false;  // the writer stores the image's alpha
  // The signature of the 12-byte stream header written before the data when TVlIO's
  // StreamHeaders is set (null: none).
  const char* streamHeader = nullptr;
  TVlPagesSave pagesSave = TVlPagesSave::none;
  std::vector<TVlContentCheck> contentTests;  // internal types: how their content is recognised
  // Internal types: whether the type is offered for reading and writing (dialog filters, the
  // readable-extension test); the same functions as `read` and `write` in the external shape.
  // External types: their own reader and writer.
  TVlFileReader reader;
  TVlFileWriter writer;
  TVlFileDetector detector;  // external types only
};

// Content detection at the stream's position; 0 when unknown. The position is unchanged.
std::int32_t DetectStreamType(TVlStream& stream);
// The type of a file: content, then the extension (see the rules in the implementation).
std::int32_t DetectFileType(const std::filesystem::path& name, bool verify);

const FileTypeRecord* FileTypeById(std::int32_t id);
// The extension as the platform extracts it from a name, with or without its dot, any case.
const FileTypeRecord* FileTypeByExtension(const std::string& extension);
std::int32_t FileTypeOfExtension(const std::string& extension);
// The k-th extension of a type (empty past the end) and their number.
std::string FileTypeExtension(std::int32_t id, int k);
int FileTypeExtensionCount(std::int32_t id);
// The file's extension names a type with a reader.
bool IsReadableExtension(const std::filesystem::path& fileName);

// The internal type whose save extensions hold the extension (with or without its dot, any case).
const FileTypeRecord* FileTypeBySaveExtension(const std::string& extension);

// Adds a copy of the record at the end of the table (as an external type).
void RegisterFileType(const FileTypeRecord& record);
void UnregisterFileType(std::int32_t id);
// Number of rows, and the row at a position (for building dialog filters).
int FileTypeCount();
const FileTypeRecord* FileTypeAt(int index);

// Number of images in a file, by its extension, through the row's image counter: TIFF pages, GIF
// frames, icon and cursor images, DCX pages (0 for a file whose images cannot be counted); 1 for
// every other type in the table; 0 for AVI and unknown extensions (no media framework here).
// Raises TVlFileError when a TIFF cannot be opened.
std::int32_t ImageCountOfFile(const std::filesystem::path& fileName);
