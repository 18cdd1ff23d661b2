// Unedited pages leave a save as they came: the page store remembers, for each page read from a
// TIFF file, the page's coded form (tiff/tiff_source.h) until the page is edited, and the
// multi-page savers ask here whether a page can be copied (TIFF) or carried by a PDF filter
// instead of being encoded again from its image.
//
// A page qualifies when the store still holds its record (so its image is the one read), its
// file still has the size and modification time recorded, its parameter record still asks for
// the compression, depth and colour model it was read with, and its image has the size of the
// coded page (no orientation was applied on reading). Anything else is encoded as always.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "imaging/status.h"

class TIOParamsVals;
class TVlPageStore;
class TVlStream;
struct ProgressRecord;
struct TPDFBuilder;
struct TTIFFCodedSource;

// Remembers the coded form of store page `index`, just read from page `pageInFile` of the TIFF
// `stream`: a file stream whose header is at position 0 (nothing for other streams).
void VlRememberTIFFPage(TVlPageStore& store, std::int32_t index, TVlStream& stream, std::int32_t pageInFile,
                        const TIOParamsVals& params);

// The record of a JPEG file's single image just read (`params` holds the reader's values) when the
// file on disk is still the one whose size, modification time and identity (TIFFFileStamp) were
// taken before the read, and the image is the file's frame as coded: full size, no orientation
// applied, eight bits. Null otherwise; such a page is encoded from its image as always.
std::shared_ptr<const TTIFFCodedSource> VlJPEGFileSource(const std::filesystem::path& path, std::int64_t size,
                                                         std::int64_t modified, std::uint64_t identity,
                                                         const TIOParamsVals& params);

// Whether a page of record `source`, unedited, with its parameter record `params`, would leave a
// TIFF save (pdf false) or a PDF save as it is coded; the page's file is not examined.
bool VlSourceLeavesCoded(const TTIFFCodedSource& source, const TIOParamsVals& params, bool pdf);

// The record of store page `index` when the page may be copied into a TIFF file as it is coded
// with its parameter record `params`; null when it must be encoded.
std::shared_ptr<const TTIFFCodedSource> VlCopyableTIFFPage(TVlPageStore& store, std::int32_t index,
                                                           const TIOParamsVals& params);

// Whether a TIFF save (pdf false) or a PDF save would take store page `index` as it is coded
// with its parameter record `params` (a PDF save may still encode it when the filter cannot
// carry its blocks after all).
bool VlPageLeavesCoded(TVlPageStore& store, std::int32_t index, const TIOParamsVals& params, bool pdf);

// The JPEG interchange data of store page `index` when it is an unedited JPEG-in-TIFF page in
// strips, YCbCr or grey, or an unedited JPEG file's image, whose record `params` still asks for
// what it has: one strip as stored, with the page's JPEG tables put in after its SOI; several
// strips joined without loss into one stream (imaging/formats/jpeg_join.h), when they can be; or
// the file's bytes as they are. False when the page must be encoded.
bool VlCodedJPEGPage(TVlPageStore& store, std::int32_t index, const TIOParamsVals& params,
                     std::vector<std::uint8_t>& out);

// Adds store page `index` to the PDF from its coded data when a PDF filter can carry them for
// the compression `params` chooses. False when the page must be encoded from its image (nothing
// was added); true when it was added, or when the spool failed (`status` tells).
bool VlAddCodedPDFPage(TPDFBuilder& builder, TVlPageStore& store, std::int32_t index, const TIOParamsVals& params,
                       ProgressRecord& progress, TVlStatus& status);

// Writes the page copied as it is coded (a new file, or inserted at params.tiffImageIndex of the
// TIFF the stream holds), as VlWriteTIFFPage writes an image.
TVlStatus VlWriteCodedTIFFPage(TVlStream& stream, bool insert, const TTIFFCodedSource& source, TIOParamsVals& params,
                               ProgressRecord& progress);
