// Page utilities that work on TIFF files without decoding any image: counting the pages of a
// file and copying one page (its directory and every block the directory points to) into a new
// single-page TIFF file.
//
// Entry points: CountTIFFPages, TryCountTIFFPages, CountTIFFPagesOfFile, ListTIFFPages,
// ExtractTIFFPage, ExtractTIFFPageToFile.
//
// Counting walks the directory chain only (TTIFFChainWalker): loops of any length end the
// walk, as do a link of 0, a link below the header or past the end of the file, an empty
// directory and one whose entries reach the end of the file.
//
// Copying keeps the source's byte order and version and the directory's entries in stored order.
// Data blocks are copied stream to stream in entry order and each starts at an even offset; the
// directory follows them, also at an even offset, with a next-directory offset of 0. Relocated:
//   - strips and tiles (273/279, 324/325): each piece min(byte count, bytes left in the file);
//     without a byte count (or with 0) a piece ends at the next larger offset of its array or
//     at the end of the file; the byte counts written are the lengths copied, also where the
//     source had none, so the copy reads alike and copies again to itself; 16-bit offsets that
//     no longer fit are widened to LONG; a piece at offset 0 (absent, in sparse files) or with
//     nothing left in the file is absent in the copy (offset and byte count 0);
//   - old-style JPEG data: JPEGInterchangeFormat (513) with its length (514), or, without a
//     length, when it points at the start of a strip; the quantisation and Huffman tables
//     (519-521). An interchange offset that can be neither is refused (the page is not written);
//   - sub-directories (SubIFDs 330, EXIF 34665, GPS 34853, Interoperability 40965): copied with
//     their data (depth at most 4, at most 256 directories, each once; their own chains are not
//     followed). A pointer whose directory cannot be copied is dropped;
//   - any other entry with more than 4 bytes of data: its block.
// Dropped: FreeOffsets/FreeByteCounts (288/289, they describe unused space of the source),
// entries of an unknown type, entries whose data (old-style JPEG tables included) do not lie
// wholly inside the file.
// A page whose directory keeps no entry is refused. Everything written for one page may not
// exceed three times the source size plus 64 KiB (overlapping blocks in a hostile file could
// otherwise multiply it); offsets in the target must fit in 32 bits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "imaging/status.h"
#include "imaging/stream.h"

// Pages of the TIFF stream whose header starts at the current position (restored on return):
// 0 when the stream is not a classic TIFF or its first-directory offset is 0.
std::int32_t CountTIFFPages(TVlStream& stream);

// The same, with the reason when the stream is not a TIFF this program reads (pages is then 0).
TVlStatus TryCountTIFFPages(TVlStream& stream, std::int32_t& pages);

// Opens the file read-only for the count. Throws TVlFileError when it cannot be opened.
std::int32_t CountTIFFPagesOfFile(const std::filesystem::path& path);

// The directory offsets of every page (relative to the header at the stream's current position,
// which is restored), in chain order: as many as TryCountTIFFPages counts, with its failures.
TVlStatus ListTIFFPages(TVlStream& stream, std::vector<std::uint32_t>& directoryOffsets);

// Copies page `pageIndex` (from 0) of the TIFF stream whose header starts at the source's
// current position into a single-page TIFF written at the target's current position (offsets in
// the target are relative to that position). A source that is not a classic TIFF leaves the
// target untouched; a page index beyond the chain leaves the 8-byte header with a
// first-directory offset of 0. Both give a failed status, as does a refused page.
TVlStatus ExtractTIFFPage(TVlStream& source, std::int32_t pageIndex, TVlStream& target);

// Opens the source read-only, creates (replaces) the target and copies the page. On failure the
// target file is removed. Throws TVlFileError when a file cannot be opened or created; a target
// that is the source file itself is refused before anything is created.
TVlStatus ExtractTIFFPageToFile(const std::filesystem::path& source, const std::filesystem::path& target,
                                std::int32_t pageIndex);

// The same from a source file already open (its header at position 0) and the page's directory
// offset (one of ListTIFFPages), so that splitting a whole file opens it and walks its chain once.
TVlStatus ExtractTIFFPageToFile(TVlFileStream& source, std::uint32_t directoryOffset,
                                const std::filesystem::path& target);

// The same into a target stream (at its current position, offsets relative to it), for callers
// that write the page file themselves (under a temporary name, say).
TVlStatus ExtractTIFFPageToStream(TVlStream& source, std::uint32_t directoryOffset, TVlStream& target);
