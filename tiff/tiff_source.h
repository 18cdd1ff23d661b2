// The coded form of a TIFF page as it lies in its file, read from the directory without decoding
// a pixel, so that a page nobody edited can leave a save as it came (its strips copied into a
// TIFF file, or carried by a PDF filter) instead of being decoded and encoded again.
//
// Entry points
//   ReadTIFFCodedSource   the record of page `pageIndex` of a TIFF file stream
//   TIFFSourceUnchanged   whether the file still has the size and modification time recorded
//   OpenTIFFSource        the file, opened when it is unchanged
//   ReadTIFFCodedBlock    the bytes of one strip or tile, from the file, checked against it
//   ReadJoinedJPEGStrips  a JPEG page's strips as one stream, joined without loss
//   WriteTIFFCodedBlocks  the page's strips or tiles and coding tags into a TIFF being written
//
// The record names the file (path, size, modification time, inode), the page, and the coding:
// compression, photometric, bits and samples, fill order, predictor,
// T.4/T.6 options, the strip or tile layout with its offsets and byte counts, and the JPEG tables.
// It also keeps the values the reader put into the page's parameter record (compression, bits,
// samples, photometric, JPEG quality), so that a save can tell whether the record still asks for
// what the page has. A record is only made for a page whose every block lies inside the file;
// a page that cannot be described (no strips, blocks that together hold more bytes than the file,
// a SubIFD, a file that is no classic TIFF) has none.
//
// Before any byte is copied the caller checks TIFFSourceUnchanged: a file that changed on disk
// since it was read is never copied from, the page is encoded from its decoded image instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "codecs/tiff_tags.h"
#include "imaging/status.h"
#include "tiff/tiff_container.h"

class TIOParamsVals;
class TVlStream;
class TVlFileStream;

// One coding tag of the page, its values in little-endian order.
struct TTIFFCodedTag {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> bytes;  // count x type size
};

struct TTIFFCodedSource {
  // The file.
  std::filesystem::path path;
  std::int64_t fileSize = 0;
  std::int64_t modified = 0;       // modification time, nanoseconds since the epoch
  std::uint64_t fileIdentity = 0;  // device and inode: a file renamed over the path is another
  std::int32_t pageIndex = 0;
  bool littleEndian = true;
  // The whole file is one JPEG interchange stream (a JPEG file's single image), described as a
  // JPEG page of one strip: offset 0, the file's size. Only a JPEG file or a PDF filter takes it.
  bool jpegFile = false;

  // The coding (TIFF tag values).
  std::int32_t width = 0, height = 0;
  std::uint16_t compression = 1;
  std::uint16_t photometric = tiffphotometric::WhiteIsZero;
  std::int32_t bitsPerSample = 1;
  std::int32_t samplesPerPixel = 1;
  std::int32_t extraSamples = 0;  // number of extra samples
  std::uint16_t planarConfig = 1;
  std::int32_t fillOrder = 1;
  std::int32_t predictor = 1;
  std::uint32_t t4Options = 0;
  std::uint32_t t6Options = 0;
  std::uint16_t orientation = 1;
  std::int32_t sampleFormat = 1;
  bool hasColorMap = false;

  // Layout: strips of rowsPerStrip rows, or tiles of tileWidth x tileLength.
  bool tiled = false;
  std::int64_t rowsPerStrip = 0;
  std::int32_t tileWidth = 0, tileLength = 0;
  std::vector<std::uint32_t> offsets;     // relative to the header, which is at file position 0
  std::vector<std::uint32_t> byteCounts;  // every block lies inside the file
  std::vector<std::uint8_t> jpegTables;   // JPEGTables (347), as stored
  std::vector<TTIFFCodedTag> codingTags;  // every tag of the coding present in the directory

  // What the reader put into the page's parameter record.
  std::uint8_t recordCompression = 0;
  std::int32_t recordBitsPerSample = 0;
  std::int32_t recordSamplesPerPixel = 0;
  std::uint8_t recordPhotometric = 0;
  std::int32_t recordJpegQuality = 0;
  std::int32_t recordJpegFileQuality = 0;  // the JPEG writer's quality (checked for a JPEG file)

  // The record's values still ask for what the page has: no compression, depth, colour model
  // or JPEG quality (of a TIFF page, or of a JPEG file) was changed since it was read.
  bool RecordUnchanged(const TIOParamsVals& params) const;
  // The blocks and coding tags alone make a faithful copy in a little-endian file: not for
  // old-style JPEG (its interchange data lie outside the strips), for big-endian samples of
  // more than 8 bits (their byte order would change) nor for a JPEG file (no TIFF tags).
  bool Copyable() const {
    return !jpegFile && compression != tiffcompression::OldJPEG && (littleEndian || bitsPerSample <= 8);
  }
  std::int64_t BlockCount() const { return static_cast<std::int64_t>(offsets.size()); }
};

// The record of page `pageIndex` (from 0) of the TIFF whose header is at position 0 of `file`,
// with the values `params` holds after reading it. Null when the page cannot be described: no
// classic TIFF, no such page, no image blocks, a block outside the file, blocks whose byte counts
// add up to more than the file, a stripped page whose strips do not cover its rows. The stream position is restored.
std::shared_ptr<const TTIFFCodedSource> ReadTIFFCodedSource(TVlFileStream& file, std::int32_t pageIndex,
                                                            const TIOParamsVals& params);

// Size, modification time and identity (device and inode) of the file on disk as they were when
// the record was made.
bool TIFFSourceUnchanged(const TTIFFCodedSource& source);

// The record's file opened for reading when it is still the file the record was made from
// (TIFFSourceUnchanged, and the size seen through the opened stream); null otherwise.
std::unique_ptr<TVlFileStream> OpenTIFFSource(const TTIFFCodedSource& source);

// Block `index` of the record into `out` (its byte count, read from `file`, a stream of the
// record's file). Fails with a reason when the file no longer holds it.
TVlStatus ReadTIFFCodedBlock(TVlStream& file, const TTIFFCodedSource& source, std::int64_t index,
                             std::vector<std::uint8_t>& out);

// The JPEG strips of the record read from `file` and joined without loss into one stream that
// holds the page's tables (imaging/formats/jpeg_join.h). Fails with a reason when a strip cannot
// be read or the strips cannot be joined exactly.
TVlStatus ReadJoinedJPEGStrips(TVlStream& file, const TTIFFCodedSource& source, std::vector<std::uint8_t>& out);

// Size, modification time (nanoseconds) and identity of a regular file; false when it cannot be
// examined.
bool TIFFFileStamp(const std::filesystem::path& path, std::int64_t& size, std::int64_t& modified,
                   std::uint64_t* identity = nullptr);

// Copies the page's blocks from its file to `target` (each at an even position, offsets as
// target positions) and adds its coding tags, RowsPerStrip and the offset and byte-count arrays
// to `entries`; the writer adds the descriptive tags and the directory. Fails, before writing a
// byte, when the file changed since the record was made or cannot be opened, or the record is
// not Copyable().
TVlStatus WriteTIFFCodedBlocks(TVlStream& target, const TTIFFCodedSource& source, TTIFFEntryList& entries,
                               std::atomic<bool>& abort);
