/*
 * Holds the three dialog filter texts and the helpers that read them. SplitFilter cuts a text at
 * '|' into description and pattern-list pairs and each list at ';'. IsListedImageType looks a
 * path's lower-cased extension up in the Open text as a whole pattern, using AsciiLower and
 * PathExtension; none of the functions keep state.
 */
#include "app/shell/filters.h"

#include <filesystem>

const char* const kOpenFilter =
    "一般图像文件|*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;"
    "*.crw;*.psd|TIFF文件|*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif|CompuServe Bitmap (*.gif)|*.gif|JPEG Bitmap "
    "(*.jpg;*.jpeg;*.jpe;*.jif)|*.jpg;*.jpeg;*.jpe;*.jif|PaintBrush (*.pcx)|*.pcx|Windows Bitmap "
    "(*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle|Windows Icon (*.ico)|*.ico|Windows Cursor (*.cur)|*.cur|Portable "
    "Network Graphics (*.png)|*.png|Windows Metafile (*.wmf)|*.wmf|Enhanced Windows Metafile (*.emf)|*.emf|Targa "
    "Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)|*.tga;*.targa;*.vda;*.icb;*.vst;*.pix|Portable Pixmap, "
    "GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)|*.pxm;*.ppm;*.pgm;*.pbm|Wireless Bitmap (*.wbmp)|*.wbmp|JPEG2000 "
    "(*.jp2)|*.jp2|JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)|*.j2k;*.jpc;*.j2c|Multipage PCX (*.dcx)|*.dcx|Camera "
    "RAW|*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2|Photoshop PSD "
    "(*.psd)|*.psd|所有文件 (*.*)|*.*";

const char* const kSaveAsFilter = "多页面TIFF文件 (*.tif)|*.tif|Adobe PDF文档 (*.pdf)|*.pdf";

const char* const kExportFilter =
    "JPEG Bitmap (JPG)|*.jpg|CompuServe Bitmap (GIF)|*.gif|TIFF Bitmap (TIF)|*.tif|PaintBrush (PCX)|*.pcx|Portable "
    "Network Graphics (PNG)|*.png|Windows Bitmap (BMP)|*.bmp|OS/2 Bitmap (BMP)|*.bmp|Targa Bitmap (TGA)|*.tga|Portable "
    "PixMap (PXM)|*.pxm|Portable PixMap (PPM)|*.ppm|Portable GreyMap (PGM)|*.pgm|Portable Bitmap (PBM)|*.pbm|JPEG2000 "
    "(JP2)|*.jp2|JPEG2000 Code Stream (J2K)|*.j2k|Multipage PCX (DCX)|*.dcx";

// Fields are cut at every '|', so "A|*.a|B|*.b" gives four fields; a last description without its
// pattern list (an odd field count) is dropped by the pair loop below.
std::vector<TFilterEntry> SplitFilter(const std::string& filter) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (true) {
    std::size_t bar = filter.find('|', pos);
    fields.push_back(filter.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
    if (bar == std::string::npos)
      break;
    pos = bar + 1;
  }
  std::vector<TFilterEntry> entries;
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    TFilterEntry e;
    e.description = fields[i];
    std::size_t p = 0;
    const std::string& list = fields[i + 1];
    // The <= admits an empty list once; empty patterns from ";;" or a trailing ';' are skipped, so
    // "*.a;;*.b;" yields two patterns.
    while (p <= list.size()) {
      std::size_t semi = list.find(';', p);
      std::string pat = list.substr(p, semi == std::string::npos ? std::string::npos : semi - p);
      if (!pat.empty())
        e.patterns.push_back(pat);
      if (semi == std::string::npos)
        break;
      p = semi + 1;
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// Only ASCII letters change; bytes of UTF-8 text pass through untouched.
std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string PathExtension(const std::string& path) {
  return std::filesystem::path(path).extension().string();
}

bool IsListedImageType(const std::string& path) {
  const std::string ext = AsciiLower(PathExtension(path));
  // An empty extension or a lone "." cannot name a pattern.
  if (ext.size() < 2)
    return false;
  // Whole patterns only: "*.ti" must not match inside "*.tif".
  const std::string needle = "*" + ext;
  const std::string filter = kOpenFilter;
  std::size_t pos = 0;
  while ((pos = filter.find(needle, pos)) != std::string::npos) {
    std::size_t end = pos + needle.size();
    // A hit counts only when the next character ends a pattern: ".TIF" becomes "*.tif", found
    // before a ';' in the first list. A hit followed by anything else moves the search past it.
    if (end == filter.size() || filter[end] == ';' || filter[end] == '|' || filter[end] == ')')
      return true;
    pos = end;
  }
  return false;
}
