// EXIF and GPS fields between the parameter record and TIFF-structured directories: the fields
// of the table in exif_tags.h read from a directory and written as entries, and the EXIF block
// of a JPEG APP1 marker (the TIFF structure after "Exif\0\0") parsed and built whole. The TIFF
// reader and writer use the directory routines for pages; the JPEG codec uses the block ones.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/exif_tags.h"
#include "codecs/ifd.h"
#include "imaging/params.h"
#include "imaging/stream.h"

// The table's fields of directory `ifd` into the record; an absent tag gives the record's
// default. A TIFF page takes its resolution, unit and orientation from its own page fields
// (`pageFields` false); the EXIF block of a JPEG file reads them from the table too.
void ReadExifFields(const TTIFFDirectory& directory, TExifIFD ifd, bool pageFields, TIOParamsVals& params);

// The descriptive entries of a page with EXIF data, and the EXIF and GPS directories (written
// at the stream position, with their pointer entries added to `entries`; the GPS directory only
// when a GPS field is set).
void WriteExifTags(TTIFFEntryList& entries, TVlStream& stream, const TIOParamsVals& params, std::atomic<bool>& abort);

// The EXIF block of a JPEG APP1 marker (either byte order) into the record: the descriptive
// fields of its first directory, the EXIF and GPS directories and the maker note; sets hasExif.
// The record's resolution and orientation stay (the JPEG reader decides those). False when the
// block is no TIFF structure.
bool ReadExifBlock(const std::uint8_t* data, std::size_t size, TIOParamsVals& params);

// The EXIF block for a JPEG APP1 marker (without the "Exif\0\0" prefix): a little-endian TIFF
// structure whose first directory holds the entries WriteExifTags makes, with the EXIF and GPS
// directories. False when a write failed or the block would not fit in one marker.
bool BuildExifBlock(const TIOParamsVals& params, std::vector<std::uint8_t>& block);
