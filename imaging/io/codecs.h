// The codec entries of the file-type table and the one adapter every read and write goes through.
//
//   VlReadFile / VlWriteFile   one image of a type through its table row: the codec's status
//                              becomes the abort flag and its reason here and nowhere else, and
//                              the truncation rule is applied (see below)
//   VlReadTIFFPage, VlWriteTIFFPage
//                              one page of a TIFF file in the I/O layer's terms (the TIFF page
//                              loop and the multi-page writer call them directly)
//   Vl...Entry                 the adapters of the existing codecs named by the table's rows
//
// Truncation rule, the same for every reader: when the data ends before the image does, the
// read fails — the abort flag is set and the reason has the code "truncated" — and the rows that
// were decoded before the end stay in the bitmap (the rest as allocated, white), so a caller
// that wants to show the damaged image can. A read that reports success gave the whole image.
#pragma once

#include <cstdint>
#include <filesystem>

#include "imaging/formats/codec_call.h"
#include "imaging/status.h"

struct FileTypeRecord;

// Reads with the row's reader entry (a type without one fails as "unsupported").
TVlStatus VlReadFile(const FileTypeRecord& type, TVlReadCall& call);
TVlStatus VlReadFile(std::int32_t type, TVlReadCall& call);
// Writes with the row's writer entry (a type without one fails as "unsupported").
TVlStatus VlWriteFile(const FileTypeRecord& type, TVlWriteCall& call);
TVlStatus VlWriteFile(std::int32_t type, TVlWriteCall& call);

// Page params.tiffImageIndex of the TIFF at the stream's position; `pageCount` gets the number
// of pages in the file (0 when none could be read).
TVlStatus VlReadTIFFPage(TVlStream& stream, TVlBitmap* bitmap, TIOParamsVals& params, ProgressRecord& progress,
                         bool paramsOnly, std::unique_ptr<TVlMask>& alphaMask, std::int32_t& pageCount);
// A new single-page TIFF (insert false) or a directory inserted at params.tiffImageIndex of the
// little-endian TIFF the stream holds, positioned at its start.
TVlStatus VlWriteTIFFPage(TVlStream& stream, bool insert, TVlBitmap& bitmap, TIOParamsVals& params,
                          ProgressRecord& progress);

// ---- the table's entries for the codecs whose own signatures differ from the call records ----
TVlStatus VlTIFFReadEntry(TVlReadCall& c);
TVlStatus VlTIFFWriteEntry(TVlWriteCall& c);
TVlStatus VlJPEGReadEntry(TVlReadCall& c);
TVlStatus VlJPEGWriteEntry(TVlWriteCall& c);
TVlStatus VlPNGReadEntry(TVlReadCall& c);
TVlStatus VlPNGWriteEntry(TVlWriteCall& c);
TVlStatus VlGIFReadEntry(TVlReadCall& c);
TVlStatus VlGIFWriteEntry(TVlWriteCall& c);
TVlStatus VlJP2ReadEntry(TVlReadCall& c);
TVlStatus VlJP2WriteEntry(TVlWriteCall& c);
TVlStatus VlJ2KReadEntry(TVlReadCall& c);
TVlStatus VlJ2KWriteEntry(TVlWriteCall& c);
TVlStatus VlRawReadEntry(TVlReadCall& c);
TVlStatus VlICOReadEntry(TVlReadCall& c);
TVlStatus VlCURReadEntry(TVlReadCall& c);
TVlStatus VlPSDReadEntry(TVlReadCall& c);
TVlStatus VlBMPReadEntry(TVlReadCall& c);
TVlStatus VlBMPWriteEntry(TVlWriteCall& c);
TVlStatus VlPNMReadEntry(TVlReadCall& c);
TVlStatus VlPNMWriteEntry(TVlWriteCall& c);
TVlStatus VlPCXReadEntry(TVlReadCall& c);
TVlStatus VlPCXWriteEntry(TVlWriteCall& c);
TVlStatus VlDCXReadEntry(TVlReadCall& c);
TVlStatus VlDCXWriteEntry(TVlWriteCall& c);
TVlStatus VlTGAReadEntry(TVlReadCall& c);
TVlStatus VlTGAWriteEntry(TVlWriteCall& c);
TVlStatus VlWBMPReadEntry(TVlReadCall& c);
TVlStatus VlMetafileReadEntry(TVlReadCall& c);
TVlStatus VlPDFWriteEntry(TVlWriteCall& c);

// Image counts of the multi-image types, by file name (0 when the file cannot be read).
std::int32_t VlIconImageCountOfFile(const std::filesystem::path& name);
