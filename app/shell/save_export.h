// Saving and exporting: the document leaves the program as one file (Save as) or as one file
// per selected page (Export).
//
//   SaveAs               sbSaveAsClick: all pages, in page-list order, as one multi-page TIFF
//                        (filter 1) or one PDF document (filter 2, after the PDF options dialog)
//   ExportSelectedPages  sbExportPageClick: the selection guard, then ExportPages
//   ExportAllPages       mnExportAllClick: Select all, then ExportSelectedPages
//   ExportPages          every selected page into a file of its own, writer by extension, named
//                        by VlPageFileName ("<folder>/<base>_0001<ext>"); an unedited page
//                        read from JPEG data goes to a JPEG file as those data, unless the
//                        saving parameters ask for a JPEG quality or progression
//                        (imaging/io/coded_pages.h)
//   LoadPDFOptions, SavePDFOptions   the [PDF] section of the settings file
//
// Both dialogs carry an advanced-options button that edits the saving parameters in place: for
// Save as the first page's record, for Export the view's own parameters.
//
// Folders and filters: the save dialog starts in the folder of the last saved path with the
// last save filter (filter 1 at the first Save as of a run); the export dialog in the folder of
// the last export path with the last export filter. A filter index is remembered only after
// OK.
//
// Failures. A target that cannot be created and a writer that fails alike end the command with
// an error box naming the file, after the busy window is gone. A failed save is not recorded
// (the current document, last saved path and recent files stay as they were), and the file of
// that name is untouched: every writer works on a temporary file that replaces the target only
// when it is complete. An export format without a writer in this build fails that way, naming
// the file.
#pragma once

#include <cstdint>
#include <string>

#include "pdf/pdf_paper.h"

class TVlIniFile;
class TVlShell;

// Entries of the save-as filter (kSaveAsFilter), 1-based as the dialog reports them.
enum TSaveAsFilter : std::int32_t { sfTIFF = 1, sfPDF = 2 };

// Entries of the export filter (kExportFilter), 1-based.
enum TExportFilter : std::int32_t {
  efJPEG = 1,
  efGIF = 2,
  efTIFF = 3,
  efPCX = 4,
  efPNG = 5,
  efWindowsBMP = 6,
  efOS2BMP = 7,
  efTGA = 8,
  efPXM = 9,
  efPPM = 10,
  efPGM = 11,
  efPBM = 12,
  efJP2 = 13,
  efJ2K = 14,
  efDCX = 15,
};

inline constexpr const char* kSaveAsTitle = "另存";
inline constexpr const char* kExportTitle = "导出页面";
inline constexpr const char* kExportSelectionMessage = "请选定需要导出的页面。\n\n注：可同时导出多个页面";
inline constexpr const char* kIniPDF = "PDF";

void SaveAs(TVlShell& shell);
void ExportSelectedPages(TVlShell& shell);
void ExportAllPages(TVlShell& shell);
void ExportPages(TVlShell& shell);

// The question before an existing export target is replaced (buttons Yes, No, Abort, All).
std::string OverwriteQuestion(const std::string& name);

// Author, Creator, Subject, Title, KeyWord, PageSize, AutoRotate, Compress of [PDF]; missing or
// out-of-range values read as the defaults (empty texts, A4, auto-rotate on, LZW).
TPDFOutputOptions LoadPDFOptions(const TVlIniFile& ini);
void SavePDFOptions(TVlIniFile& ini, const TPDFOutputOptions& options);
