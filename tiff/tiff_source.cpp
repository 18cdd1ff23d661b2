/*
 * Records a TIFF page's coded form so that a save can copy its strips or tiles as they are instead
 * of decoding and encoding them again. ReadTIFFCodedSource walks the directory chain to the page,
 * copies its coding tags (turned to little-endian), checks every block against the file, and
 * stamps the record with the file's size, modification time and identity. OpenTIFFSource reopens
 * the file only while that stamp still matches, and ReadTIFFCodedBlock reads one block from it.
 * WriteTIFFCodedBlocks copies every block into a TIFF being written and adds the entries pointing
 * at the copies, while ReadJoinedJPEGStrips joins a JPEG page's strips into one stream.
 * RecordUnchanged compares the parameter values saved at read time with the current ones.
 */
#include "tiff/tiff_source.h"

#include <sys/stat.h>

#include <algorithm>

#include "codecs/tiff_tags.h"
#include "imaging/formats/jpeg_join.h"
#include "imaging/limits.h"
#include "imaging/params.h"
#include "imaging/stream.h"
#include "tiff/tiff_container.h"
#include "tiff/tiff_reader.h"
#include "tiff/tiff_strips.h"

namespace tt = tifftag;

namespace {

// The tags that say how the strips or tiles are coded and what their samples mean; a copy of
// the page carries them as they are. (Offsets, byte counts and RowsPerStrip are rewritten.)
constexpr std::uint16_t kCodingTags[] = {
    tt::ImageWidth,
    tt::ImageLength,
    tt::BitsPerSample,
    tt::Compression,
    tt::Photometric,
    tt::FillOrder,
    tt::SamplesPerPixel,
    tt::PlanarConfiguration,
    tt::T4Options,
    tt::T6Options,
    tt::Predictor,
    tt::WhitePoint,
    tt::PrimaryChromaticities,
    tt::ColorMap,
    tt::TileWidth,
    tt::TileLength,
    tt::CleanFaxData,
    332 /* InkSet */,
    333 /* InkNames */,
    334 /* NumberOfInks */,
    tt::ExtraSamples,
    tt::SampleFormat,
    tt::JPEGTables,
    tt::YCbCrCoefficients,
    tt::YCbCrSubSampling,
    tt::YCbCrPositioning,
    tt::ReferenceBlackWhite,
};

// A big-endian file's values in little-endian order, element by element.
void SwapToLittleEndian(TTIFFCodedTag& t) {
  // The element size comes from the tag type. RATIONAL and SRATIONAL (types 5 and 10) are pairs of
  // 4-byte integers, each of which must be reversed on its own; reversing the whole 8-byte element
  // would also swap the numerator with the denominator.
  std::int64_t unit = TIFFTypeSize(t.type);
  if (t.type == 5 || t.type == 10)
    unit = 4;  // RATIONAL: two LONGs
  // One-byte elements have no byte order to change.
  if (unit <= 1)
    return;
  // Reverses each whole element in place: for example, a SHORT stored as 0x01 0x02 becomes 0x02
  // 0x01. Any trailing bytes that do not fill a whole element are left as they are.
  for (std::size_t i = 0; i + std::size_t(unit) <= t.bytes.size(); i += std::size_t(unit))
    std::reverse(t.bytes.begin() + std::ptrdiff_t(i), t.bytes.begin() + std::ptrdiff_t(i + std::size_t(unit)));
}

// Rounds the quotient up, with b positive: CeilDiv(1000, 256) = 1255 / 256 = 4.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
  return (a + b - 1) / b;
}

}  // namespace

// True only when each saved value equals the current one. The TIFF JPEG quality is compared only
// for JPEG-compressed pages, and the JPEG writer's quality only for a jpegFile record, so changes
// to those fields elsewhere do not block a copy.
bool TTIFFCodedSource::RecordUnchanged(const TIOParamsVals& p) const {
  return p.tiffCompression == recordCompression && p.bitsPerSample == recordBitsPerSample &&
         p.samplesPerPixel == recordSamplesPerPixel && p.tiffPhotometric == recordPhotometric &&
         (compression != tiffcompression::JPEG || p.tiffJpegQuality == recordJpegQuality) &&
         (!jpegFile || p.jpegQuality == recordJpegFileQuality);
}

bool TIFFFileStamp(const std::filesystem::path& path, std::int64_t& size, std::int64_t& modified,
                   std::uint64_t* identity) {
  // Uses POSIX stat. A path that is missing, cannot be examined or is not a regular file gives
  // false, and the outputs are then left untouched.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  size = static_cast<std::int64_t>(st.st_size);
  // Joins the seconds and the sub-second part into nanoseconds, so two writes within the same
  // second still differ: 12 s plus 500000000 ns gives 12500000000.
  modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (identity)
    *identity = static_cast<std::uint64_t>(st.st_ino) ^ (static_cast<std::uint64_t>(st.st_dev) << 40);
  return true;
}

// Size, time and identity must all match the recorded ones. A file that cannot be examined counts
// as changed.
bool TIFFSourceUnchanged(const TTIFFCodedSource& source) {
  std::int64_t size = 0, modified = 0;
  std::uint64_t identity = 0;
  return TIFFFileStamp(source.path, size, modified, &identity) && size == source.fileSize &&
         modified == source.modified && identity == source.fileIdentity;
}

std::shared_ptr<const TTIFFCodedSource> ReadTIFFCodedSource(TVlFileStream& file, std::int32_t pageIndex,
                                                            const TIOParamsVals& params) {
  // A negative page index can never name a page, so no record is made.
  if (pageIndex < 0)
    return nullptr;
  // Restores the stream's position on every return path, so the caller can go on reading from
  // where it was.
  TVlStreamRestore keep(file);
  auto src = std::make_shared<TTIFFCodedSource>();
  std::error_code ec;
  // The absolute path lets the file be reopened later whatever the working directory is by then.
  src->path = std::filesystem::absolute(file.Path(), ec);
  // The size seen by stat must equal the size of the open stream. Otherwise the path no longer
  // leads to the bytes being read, and a record of it could copy from the wrong file.
  if (ec || !TIFFFileStamp(src->path, src->fileSize, src->modified, &src->fileIdentity) || src->fileSize != file.Size())
    return nullptr;

  TTIFFHeader header;
  // A first directory offset of 0 means the file holds no page at all.
  if (!ReadTIFFHeader(file, 0, header).ok() || header.firstOffset == 0)
    return nullptr;
  TTIFFDirectory dir;
  dir.littleEndian = header.littleEndian;
  dir.stream = &file;
  dir.base = 0;
  std::int32_t count = 0;
  // Follows the directory chain to page pageIndex; when that fails, no record is made.
  if (!ReadDirectoryChain(pageIndex, header.firstOffset, dir, count))
    return nullptr;
  TTIFFVars v;
  // A page with no width or height has nothing to copy.
  if (!FillTIFFVars(dir, v).ok() || v.imageWidth < 1 || v.imageLength < 1)
    return nullptr;

  TTIFFCodedSource& s = *src;
  s.pageIndex = pageIndex;
  s.littleEndian = header.littleEndian;
  s.width = v.imageWidth;
  s.height = v.imageLength;
  s.compression = v.compression;
  s.photometric = v.photometric;
  s.bitsPerSample = v.bitsPerSample;
  s.samplesPerPixel = v.samplesPerPixel;
  std::vector<std::int32_t> extra;
  s.extraSamples = GetIntArrayTag(dir, tt::ExtraSamples, extra);
  s.planarConfig = v.planarConfig;
  s.fillOrder = v.fillOrder;
  s.predictor = v.predictor;
  s.t4Options = v.t4Options;
  // T6Options is read straight from the directory, and reads as 0 when the tag is absent.
  s.t6Options = static_cast<std::uint32_t>(GetIntTag(dir, tt::T6Options, 0));
  s.orientation = v.orientation;
  s.sampleFormat = v.sampleFormat;
  // Only the tag's presence is recorded; its values travel with the coding tags copied below.
  s.hasColorMap = FindTag(dir, tt::ColorMap) >= 0;
  s.jpegTables = v.jpegTables;
  // Each coding tag present in the directory is kept raw, with its type and count. Tags that are
  // absent are simply not carried into the copy.
  for (std::uint16_t tag : kCodingTags)
    if (FindTag(dir, tag) >= 0) {
      TTIFFCodedTag t;
      t.tag = tag;
      const TTIFFEntry& e = dir.entries[std::size_t(FindTag(dir, tag))];
      t.type = e.type;
      t.count = e.count;
      // A tag of unknown type size cannot be turned to little-endian or written again. Because the
      // page could not then be described exactly, the whole record is refused rather than the tag
      // being dropped.
      if (TIFFTypeSize(e.type) == 0 || !GetRawTag(dir, tag, t.bytes))
        return nullptr;  // a coding tag that cannot be read: the page cannot be described exactly
      if (!header.littleEndian)
        SwapToLittleEndian(t);
      s.codingTags.push_back(std::move(t));
    }
  // Zero samples or zero bits would leave the layout undefined.
  if (s.samplesPerPixel < 1 || s.bitsPerSample < 1)
    return nullptr;

  // With separate planes each sample has its own set of blocks, so the block count is multiplied:
  // a planar RGB page has three times as many blocks.
  const std::int64_t planes = s.planarConfig == tiffplanar::Separate ? s.samplesPerPixel : 1;
  std::int64_t expected = 0;
  // Tiling needs both tile dimensions. For example, a 1000 x 700 page with 256 x 256 tiles expects
  // 4 x 3 = 12 blocks per plane.
  if (v.tileWidth >= 1 && v.tileLength >= 1) {
    s.tiled = true;
    s.tileWidth = v.tileWidth;
    s.tileLength = v.tileLength;
    s.offsets = v.tileOffsets;
    s.byteCounts = v.tileByteCounts;
    expected = CeilDiv(s.width, s.tileWidth) * CeilDiv(s.height, s.tileLength) * planes;
  } else {
    // A RowsPerStrip of 0 or at least the height means one strip for the whole page. With a height
    // of 100 and 32 rows per strip, 4 strips are expected: 32, 32, 32 and 4 rows.
    s.rowsPerStrip = v.rowsPerStrip > 0 && v.rowsPerStrip < s.height ? v.rowsPerStrip : s.height;
    s.offsets = v.stripOffsets;
    s.byteCounts = v.stripByteCounts;
    expected = CeilDiv(s.height, s.rowsPerStrip) * planes;
  }
  // Exactly the blocks the layout calls for, each present and wholly inside the file.
  if (s.offsets.empty() || std::int64_t(s.offsets.size()) != expected || s.byteCounts.size() != s.offsets.size())
    return nullptr;
  // Blocks that overlap (a hostile file can point every strip at the same bytes) could make a
  // copy many times the file's size: together they may not hold more than the file does.
  std::int64_t total = 0;
  // Each block needs a nonzero offset (0 would put it on the header) and a nonzero byte count, and
  // must end within the file. The sum is taken in 64 bits, so two large 32-bit values cannot wrap.
  for (std::size_t i = 0; i < s.offsets.size(); ++i) {
    if (s.offsets[i] == 0 || s.byteCounts[i] == 0 ||
        std::int64_t(s.offsets[i]) + std::int64_t(s.byteCounts[i]) > s.fileSize)
      return nullptr;
    total += s.byteCounts[i];
  }
  // Stops overlapping blocks from adding up to a copy bigger than the file.
  if (total > s.fileSize)
    return nullptr;

  // Saves the parameter values as they are right after reading, for RecordUnchanged to compare
  // against at save time.
  s.recordCompression = params.tiffCompression;
  s.recordBitsPerSample = params.bitsPerSample;
  s.recordSamplesPerPixel = params.samplesPerPixel;
  s.recordPhotometric = params.tiffPhotometric;
  s.recordJpegQuality = params.tiffJpegQuality;
  s.recordJpegFileQuality = params.jpegQuality;
  return src;
}

std::unique_ptr<TVlFileStream> OpenTIFFSource(const TTIFFCodedSource& source) {
  // Checks the stamp before opening, and checks the size again below through the opened stream,
  // because the file can change between the two steps.
  if (!TIFFSourceUnchanged(source))
    return nullptr;
  std::unique_ptr<TVlFileStream> file;
  try {
    // A file that cannot be opened raises TVlFileError, which becomes a null result here.
    file = std::make_unique<TVlFileStream>(source.path, TVlFileStream::Mode::read);
  } catch (const TVlFileError&) {
    return nullptr;
  }
  // The size seen through the opened stream must still be the recorded one.
  return file->Size() == source.fileSize ? std::move(file) : nullptr;
}

TVlStatus ReadTIFFCodedBlock(TVlStream& file, const TTIFFCodedSource& source, std::int64_t index,
                             std::vector<std::uint8_t>& out) {
  // The index must be one of the record's blocks.
  if (index < 0 || index >= source.BlockCount())
    return TVlStatus::BadData("no such strip or tile");
  const std::int64_t offset = source.offsets[std::size_t(index)];
  const std::int64_t length = source.byteCounts[std::size_t(index)];
  // The check is made against the stream actually passed, which may now be shorter than the file
  // was when the record was made.
  if (offset + length > file.Size())
    return TVlStatus::Truncated("the source file no longer holds the page's data");
  // Applies the buffer size limit before anything is allocated.
  VL_TRY(CheckBufferSize(length));
  out.resize(static_cast<std::size_t>(length));
  // Both the seek and a full-length read must succeed; a short read counts as failure.
  if (!file.Seek(offset) || file.Read(out.data(), length) != length)
    return TVlStatus::IoError("the page's data cannot be read from its file");
  return TVlStatus::Ok();
}

TVlStatus WriteTIFFCodedBlocks(TVlStream& target, const TTIFFCodedSource& source, TTIFFEntryList& entries,
                               std::atomic<bool>& abort) {
  // The file is opened first, so a changed or unreadable file fails before any byte reaches the
  // target.
  std::unique_ptr<TVlFileStream> file = OpenTIFFSource(source);
  if (!file)
    return TVlStatus::BadData("the page's file changed since it was read or cannot be opened");
  if (!source.Copyable())
    return TVlStatus::Unsupported("a page whose blocks alone do not make a faithful copy");

  // Holds the positions of the copied blocks in the target, which take the place of the source
  // offsets.
  std::vector<std::uint32_t> offsets(source.offsets.size());
  std::vector<std::uint8_t> block;
  for (std::int64_t i = 0; i < source.BlockCount(); ++i) {
    VL_TRY(ReadTIFFCodedBlock(*file, source, i, block));
    // Each block starts at an even position in the target; at is where the block begins.
    const std::int64_t at = AlignToWord(target, abort);
    // The block's end must stay within the reach of 32-bit offsets. A block of 8 KiB starting at
    // 0xFFFFF000, for example, would end past it and is refused.
    if (at + std::int64_t(block.size()) > 0xFFFFFFFFll)
      return TVlStatus::LimitExceeded("TIFF file would pass the 4 GiB reach of its 32-bit offsets");
    if (!WriteChecked(target, abort, block.data(), std::int64_t(block.size())))
      return TVlStatus::IoError("short write");
    // The narrowing to 32 bits is safe because of the range check above.
    offsets[std::size_t(i)] = std::uint32_t(at);
  }
  // Each coding tag goes into the entries exactly as recorded. The entry helpers are given the
  // target, and the record keeps no other copy of these values.
  for (const TTIFFCodedTag& t : source.codingTags)
    AddDataEntry(entries, target, t.tag, t.type, t.count, t.bytes.data(), abort);
  const std::int32_t n = std::int32_t(offsets.size());
  if (source.tiled) {
    // The byte counts are reused unchanged, because each block is copied byte for byte.
    AddLongArrayEntry(entries, target, tt::TileOffsets, abort, n, offsets.data());
    AddLongArrayEntry(entries, target, tt::TileByteCounts, abort, n, source.byteCounts.data());
  } else {
    // RowsPerStrip is not in kCodingTags, so it is written here from the record's value.
    AddLongEntry(entries, tt::RowsPerStrip, std::uint32_t(source.rowsPerStrip));
    AddLongArrayEntry(entries, target, tt::StripOffsets, abort, n, offsets.data());
    AddLongArrayEntry(entries, target, tt::StripByteCounts, abort, n, source.byteCounts.data());
  }
  // The results of the entry helpers are not checked one by one; a set abort flag at the end is
  // reported as a short write.
  return abort ? TVlStatus::IoError("short write") : TVlStatus::Ok();
}

// Reads every strip into its own buffer, then hands them to JoinJPEGBands together with the shared
// tables and the strip height, which it needs to place each strip's band.
TVlStatus ReadJoinedJPEGStrips(TVlStream& file, const TTIFFCodedSource& source, std::vector<std::uint8_t>& out) {
  std::vector<std::vector<std::uint8_t>> strips(static_cast<std::size_t>(source.BlockCount()));
  for (std::int64_t i = 0; i < source.BlockCount(); ++i)
    VL_TRY(ReadTIFFCodedBlock(file, source, i, strips[std::size_t(i)]));
  return JoinJPEGBands(strips, source.jpegTables, source.width, source.height,
                       static_cast<std::int32_t>(source.rowsPerStrip), out);
}
