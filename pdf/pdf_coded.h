// TIFF pages into a PDF document as they are coded, without decoding them: the coded strips of
// an unedited page are carried by the PDF filter of their coding.
//
//   CCITT (TIFF 2, 3, 4)  /CCITTFaxDecode: /K 0 (Modified Huffman and one-dimensional T.4), 1
//                         (two-dimensional T.4) or -1 (T.6), /Columns, /Rows, /BlackIs1 for a
//                         BlackIsZero page, /EncodedByteAlign for Modified Huffman and for T.4
//                         with fill bits, /Uncompressed when the options allow uncompressed
//                         mode, /EndOfBlock false (the rows count). Fill order 2 data are
//                         bit-reversed on the way. Several strips are joined only for Modified
//                         Huffman, whose rows each start on a byte; other codings need one strip.
//   JPEG (TIFF 7)         /DCTDecode: the JPEGTables and the strip as one interchange stream,
//                         8-bit baseline, extended or progressive, the frame of the page's size,
//                         gray, YCbCr, RGB (/ColorTransform 0) or CMYK (an Adobe marker's
//                         inverted inks get /Decode [1 0 ...]). Several strips of one or three
//                         components are joined into one stream without loss when they allow it
//                         (imaging/formats/jpeg_join.h). A JPEG file's image
//                         (TTIFFCodedSource::jpegFile) goes in as the file's bytes: gray, YCbCr
//                         or RGB, not CMYK.
//   LZW, Deflate          /LZWDecode, /FlateDecode, one strip, 1-bit or 8-bit gray, 8-bit RGB;
//                         horizontal differencing (predictor 2, 8 bits) as /Predictor 2. The
//                         old bit-reversed LZW is not carried.
// WhiteIsZero gray pages get /Decode [1 0]. A page is carried only when the PDF compression its
// record chooses is the family of its coding: G4 for T.6, G3 2-D for Modified Huffman and T.4,
// JPEG for JPEG, LZW for LZW and Deflate.
//
// A page is examined before anything is written: one that cannot be carried exactly adds nothing
// and gives unsupported with the reason, and the caller encodes its image as before.
#pragma once

#include <cstdint>

#include "imaging/status.h"

class TIOParamsVals;
struct ProgressRecord;
struct TPDFBuilder;
struct TTIFFCodedSource;

// Whether the coding of `source` can be carried for the PDF compression `pdfCompression`
// (0..5, as in the record) judged from the record alone (the data are checked when added).
bool PDFCanCarry(const TTIFFCodedSource& source, std::uint8_t pdfCompression, const char** why = nullptr);

// Adds the page from its file's coded data on the paper of `params`. unsupported (nothing added)
// when the page cannot be carried or its file changed since the record was made; an I/O
// failure of the spool otherwise.
TVlStatus AddCodedImagePage(TPDFBuilder& builder, const TTIFFCodedSource& source, const TIOParamsVals& params,
                            ProgressRecord& progress);
