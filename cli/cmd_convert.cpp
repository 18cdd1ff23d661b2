// vellumo-cli convert [OPTIONS] INPUT... OUTPUT: every page of every input, in order, into
// one output.
//
// The inputs are loaded one after the other into a page store (each file's pages appended
// after the previous file's), optionally narrowed to --pages, edited by the per-page options
// registered in cli/convert_ops.h (applied to every page in command-line order), given the
// --compression and --quality settings, and written:
//   .tif .tiff .fax .g3f .g3n   one multi-page TIFF
//   .dcx                        one DCX container of PCX pages
//   .pdf                        one PDF document, one page per page: page size, compression and
//                               document information from the PDF options (A4 turned to each
//                               page's orientation and LZW unless told otherwise; producer
//                               "vELLUMO"), as the program's PDF options dialog sets them
//   any other writable type     OUTPUT itself for one page; for several pages one file per page
//                               named "<folder><base>_<NNNN><ext>" (page position from 1, at
//                               least four digits: VlPageFileName); --bmp-os2 gives BMP
//                               files the OS/2 header
// A page that cannot be read fails the run only when it is to be written (with --pages, the
// other pages of its file are still converted). A failure prints one line naming the file (and
// page) on stderr, exits with 1 and leaves no partial output (the multi-page writers replace
// the target only when every page was written; per-page files are written under temporary
// names and renamed over their targets all together, or none of them, when all were written).
// A symbolic-link output stays a link: the file it points to is replaced. Usage errors exit
// with 2.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/convert_ops.h"
#include "cli/page_output.h"
#include "imaging/io/atomic_file.h"
#include "imaging/io/coded_pages.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/page_files.h"
#include "imaging/io/pagestore.h"
#include "imaging/io/vlio.h"
#include "imaging/io/vlmio.h"
#include "pdf/pdf_paper.h"
#include "tiff/tiff_source.h"

namespace {

constexpr const char* kUsage =
    "  convert [OPTIONS] INPUT... OUTPUT\n"
    "                                  all pages of the inputs, in order, into OUTPUT (.tif/.pdf/.dcx:\n"
    "                                  one file; other formats: one file per page, NAME_0001.EXT ...)";

// convert's own options; the page-editing ones come from cli/convert_ops.h. A null value name
// marks a flag.
struct TOwnOption {
  const char* name;
  const char* valueName;
  const char* help;
};
constexpr TOwnOption kOwnOptions[] = {
    {"--pages", "LIST", "pages to keep, from 1, in the order given (1,3-5)"},
    {"--compression", "NAME",
     "TIFF compression of every page: none mh g3 g3-2d g4 lzw packbits deflate adobe-deflate jpeg"},
    {"--quality", "N", "JPEG quality 1..100"},
    {"--reencode", nullptr,
     "encode every page from its image, also unedited TIFF pages that would otherwise be copied as "
     "they are coded"},
    {"--bmp-os2", nullptr, "BMP output with the OS/2 header (12 bytes) instead of the Windows one"},
    {"--paper", "NAME",
     "PDF page size: A0 A1 A2 A3 A4 A5 A6 B5 letter legal ledger 11x17, or auto (the image's size in pixels "
     "as points); default A4"},
    {"--no-auto-rotate", nullptr, "PDF: keep the paper's orientation (default: turned to each page's)"},
    {"--pdf-compression", "NAME",
     "PDF: none rle g4 g3-2d jpeg lzw (default lzw; bilevel pages take g3-2d for jpeg, colour pages are "
     "stored uncompressed for rle, g4, g3-2d)"},
    {"--title", "TEXT", "PDF document information (UTF-8)"},
    {"--author", "TEXT", "PDF document information"},
    {"--subject", "TEXT", "PDF document information"},
    {"--keywords", "TEXT", "PDF document information"},
    {"--creator", "TEXT", "PDF document information; the producer is always vELLUMO"},
};

struct Compression {
  const char* name;
  std::uint8_t value;
};
constexpr Compression kCompressions[] = {
    {"none", 0}, {"mh", 1},       {"g3", 2},      {"g3-2d", 3},          {"g4", 4},
    {"lzw", 5},  {"packbits", 8}, {"deflate", 9}, {"adobe-deflate", 10}, {"jpeg", 7}};

// --paper names, in the order of the page-size items (item 12 is "auto").
constexpr const char* kPaperNames[kPDFPaperItemCount] = {"a0", "a1",     "a2",    "a3",     "a4",    "a5",  "a6",
                                                         "b5", "letter", "legal", "ledger", "11x17", "auto"};
// --pdf-compression names, in the order of the compression items.
constexpr const char* kPdfCompressionNames[kPDFCompressionCount] = {"none", "rle", "g4", "g3-2d", "jpeg", "lzw"};

// The index of `value` in `names` ignoring ASCII letter case, or -1.
template <std::size_t N>
int FindName(const char* const (&names)[N], const std::string& value) {
  std::string lower = value;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  for (std::size_t i = 0; i < N; ++i)
    if (lower == names[i])
      return static_cast<int>(i);
  return -1;
}

bool ParseInt(const std::string& s, long long& v) {
  if (s.empty() || s.size() > 9)
    return false;
  for (char c : s)
    if (c < '0' || c > '9')
      return false;
  v = std::stoll(s);
  return true;
}

// "1,3-5" -> {1, 3, 4, 5}; false on bad syntax.
bool ParsePageList(const std::string& text, std::vector<std::int32_t>& out) {
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = text.find(',', at);
    const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const std::size_t dash = part.find('-');
    long long a = 0, b = 0;
    if (dash == std::string::npos) {
      if (!ParseInt(part, a))
        return false;
      b = a;
    } else if (!ParseInt(part.substr(0, dash), a) || !ParseInt(part.substr(dash + 1), b)) {
      return false;
    }
    if (a < 1 || b < a || b - a > 1000000)
      return false;
    for (long long p = a; p <= b; ++p) out.push_back(static_cast<std::int32_t>(p));
    if (comma == std::string::npos)
      break;
    at = comma + 1;
  }
  return !out.empty();
}

// One option as the command line gave it: its name and its value (empty for a flag given
// without one).
struct TGivenOption {
  std::string name;
  std::string value;
};

// Brings the listed pages (from 1, each once) to the front in the list's order and drops the rest.
void KeepPages(TVlPageStore& store, const std::vector<std::int32_t>& pages) {
  // order[i]: the original position of the page now at i.
  std::vector<std::int32_t> order(static_cast<std::size_t>(store.PageCount()));
  std::iota(order.begin(), order.end(), 0);
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const auto at = std::find(order.begin() + std::ptrdiff_t(k), order.end(), pages[k] - 1);
    store.MovePage(static_cast<std::int32_t>(at - order.begin()), static_cast<std::int32_t>(k));
    std::rotate(order.begin() + std::ptrdiff_t(k), at, at + 1);
  }
  while (store.PageCount() > static_cast<std::int32_t>(pages.size())) store.DeletePage(store.PageCount() - 1);
}

int RunConvert(const std::vector<TGivenOption>& given, std::vector<std::string> positional) {
  std::vector<std::int32_t> pages;
  int compression = -1, quality = -1;
  bool bmpOS2 = false, reencode = false;
  TPDFOutputOptions pdf;
  std::string pdfOption;  // the first PDF option given, for the message when OUTPUT is not a PDF
  std::vector<TPageOperation> ops;
  for (const auto& [name, value] : given) {
    const bool inlineValue = !value.empty();  // for a flag: "--name=VALUE"
    if (name == "--pages") {
      if (!ParsePageList(value, pages)) {
        CliError("convert: bad page list '" + value + "' (like 1,3-5)");
        return 2;
      }
    } else if (name == "--compression") {
      compression = -1;
      for (const Compression& c : kCompressions)
        if (value == c.name)
          compression = c.value;
      if (compression < 0) {
        CliError("convert: unknown compression '" + value + "'");
        return 2;
      }
    } else if (name == "--quality") {
      long long q = 0;
      if (!ParseInt(value, q) || q < 1 || q > 100) {
        CliError("convert: --quality needs a number from 1 to 100");
        return 2;
      }
      quality = static_cast<int>(q);
    } else if (name == "--paper" || name == "--pdf-compression") {
      const bool paper = name == "--paper";
      const int item = paper ? FindName(kPaperNames, value) : FindName(kPdfCompressionNames, value);
      if (item < 0) {
        CliError("convert: " + name + " needs one of " +
                 (paper ? "A0 A1 A2 A3 A4 A5 A6 B5 letter legal ledger 11x17 auto" : "none rle g4 g3-2d jpeg lzw") +
                 (value.empty() ? std::string() : " (not '" + value + "')"));
        return 2;
      }
      (paper ? pdf.pageSize : pdf.compression) = item;
      pdfOption = pdfOption.empty() ? name : pdfOption;
    } else if (name == "--bmp-os2") {
      if (inlineValue) {
        CliError("convert: --bmp-os2 takes no value");
        return 2;
      }
      bmpOS2 = true;
    } else if (name == "--reencode") {
      if (inlineValue) {
        CliError("convert: --reencode takes no value");
        return 2;
      }
      reencode = true;
    } else if (name == "--no-auto-rotate") {
      if (inlineValue) {
        CliError("convert: --no-auto-rotate takes no value");
        return 2;
      }
      pdf.autoRotate = false;
      pdfOption = pdfOption.empty() ? name : pdfOption;
    } else if (name == "--title" || name == "--author" || name == "--subject" || name == "--keywords" ||
               name == "--creator") {
      std::string& text = name == "--title"      ? pdf.title
                          : name == "--author"   ? pdf.author
                          : name == "--subject"  ? pdf.subject
                          : name == "--keywords" ? pdf.keywords
                                                 : pdf.creator;
      text = value;
      pdfOption = pdfOption.empty() ? name : pdfOption;
    } else {
      const TConvertOption* opt = nullptr;
      for (const TConvertOption& o : ConvertOptions())
        if (name == o.name)
          opt = &o;
      if (!opt) {
        CliError("convert: unknown option '" + name + "' (see convert --help)");
        return 2;
      }
      if (opt->value == TConvertOption::Value::none && inlineValue) {
        CliError("convert: " + name + " takes no value");
        return 2;
      }
      TPageOperation op;
      std::string error;
      if (!opt->parse(value, op, error) || !op) {
        CliError("convert: " + name + ": " + (error.empty() ? "bad value" : error));
        return 2;
      }
      ops.push_back(std::move(op));
    }
  }
  if (positional.size() < 2) {
    CliError("convert: an input and an output are needed (usage: vellumo-cli convert [OPTIONS] INPUT... OUTPUT)");
    return 2;
  }
  const std::string output = positional.back();
  positional.pop_back();
  const std::string ext = VlLowerExtension(output);
  const bool multi = IsMultiPageOutput(output);
  const bool pdfOutput = ext == ".pdf";
  if (!pdfOption.empty() && !pdfOutput) {
    CliError("convert: " + pdfOption + " is for PDF output (an OUTPUT ending in .pdf)");
    return 2;
  }
  if (bmpOS2 && VlWriterTypeOfName(output) != vlftBMP) {
    CliError("convert: --bmp-os2 is for BMP output (an OUTPUT ending in .bmp)");
    return 2;
  }
  if (!multi && VlWriterTypeOfName(output) == 0) {
    CliError(output + ": no writer for this file type");
    return 2;
  }

  // What the options make of a page's record (`width` x `height`: the page's size).
  auto applyOptions = [&](TIOParamsVals& rec, std::int32_t width, std::int32_t height) {
    if (compression >= 0)
      rec.tiffCompression = static_cast<std::uint8_t>(compression);
    if (quality > 0) {
      rec.jpegQuality = quality;
      rec.tiffJpegQuality = quality;
    }
    if (bmpOS2)
      rec.bmpVersion = 2;
    if (pdfOutput)
      ApplyPDFOutputOptions(rec, pdf, width, height);
  };

  TVlPageStore store;
  store.SetLoaderPoolSize(0);
  std::vector<std::pair<std::int32_t, std::string>> badPages;  // store position, message
  TVlMIO& mio = store.MIO();
  mio.reencodePages = reencode;
  // A TIFF or PDF target without page operations copies unedited TIFF pages as they are coded:
  // such pages are not decoded unless the options ask for another coding (checked below).
  const bool tiffOutput = VlWriterTypeOfName(output) == vlftTIFF;
  mio.deferCodedPages = !reencode && ops.empty() && (pdfOutput || tiffOutput);
  mio.deferCodedPage = [&](const TTIFFCodedSource& source, const TIOParamsVals& read) {
    TIOParamsVals rec;
    rec.CopyParams(read);
    applyOptions(rec, source.width, source.height);
    return VlSourceLeavesCoded(source, rec, pdfOutput);
  };
  for (const std::string& input : positional) {
    const std::int32_t before = store.PageCount();
    try {
      mio.LoadAllFromFile(input);
    } catch (const TVlFileError&) {
      CliError(input + ": cannot be opened");
      return 1;
    }
    if (mio.aborting && mio.PageFailures().empty()) {
      CliError(input + ": " + Describe(mio.LastFailure(), "cannot be read"));
      return 1;
    }
    // Pages that could not be read hold placeholders: an error only when they are to be written.
    for (const TVlMIO::TPageFailure& f : mio.PageFailures())
      badPages.push_back(
          {f.index, input + ": page " + std::to_string(f.page + 1) + ": " + Describe(f.status, "cannot be read")});
    if (store.PageCount() == before) {
      CliError(input + ": holds no page");
      return 1;
    }
    for (std::int32_t i = before; i < store.PageCount(); ++i) {
      // Single images load on demand: read them now, so that a bad file fails here and the
      // records hold the file's values before the options change them. TIFF pages left unread
      // for a copy have their records already; they are read below if the save needs them.
      if (!store.PageHasImage(i) && store.PageCodedSource(i))
        continue;
      if (!store.PageHasImage(i) && !store.LoadPage(i)) {
        CliError(input + ": cannot be read");
        return 1;
      }
      if (store.PageLoadFailed(i)) {
        CliError(input + ": " + store.PageLoadError(i));
        return 1;
      }
    }
  }

  auto reportBad = [&](std::int32_t position) {
    bool any = false;
    for (const auto& b : badPages)
      if (position < 0 || b.first == position) {
        CliError(b.second);
        any = true;
      }
    return any;
  };
  if (pages.empty() && reportBad(-1))
    return 1;
  if (!pages.empty()) {
    const std::int32_t count = store.PageCount();
    for (std::int32_t p : pages)
      if (p <= count && reportBad(p - 1))
        return 1;
    std::vector<bool> seen(static_cast<std::size_t>(count), false);
    for (std::int32_t p : pages) {
      if (p > count) {
        CliError("convert: page " + std::to_string(p) + " does not exist (" + std::to_string(count) + " pages)");
        return 2;
      }
      if (seen[static_cast<std::size_t>(p - 1)]) {
        CliError("convert: page " + std::to_string(p) + " is listed twice");
        return 2;
      }
      seen[static_cast<std::size_t>(p - 1)] = true;
    }
    KeepPages(store, pages);
    store.DeselectAll();
  }

  TVlBitmap page;
  for (std::int32_t i = 0; i < store.PageCount(); ++i) {
    TIOParamsVals& rec = *store.PageParams(i);
    if (!ops.empty()) {
      if (!store.CopyPageImage(i, page)) {
        CliError("convert: page " + std::to_string(i + 1) + " cannot be read");
        return 1;
      }
      for (const TPageOperation& op : ops) {
        std::string error;
        if (!op(page, rec, error)) {
          CliError("convert: page " + std::to_string(i + 1) + ": " + (error.empty() ? "operation failed" : error));
          return 1;
        }
      }
      if (!store.SetPageImage(i, page)) {
        CliError("convert: page " + std::to_string(i + 1) + " cannot be stored");
        return 1;
      }
    }
    const bool unread = !store.PageHasImage(i);  // a deferred page: its record has the size
    applyOptions(rec, unread ? rec.width : store.PageImageWidth(i), unread ? rec.height : store.PageImageHeight(i));
    // A deferred page the save will encode is read now, so that a page that cannot be read
    // fails the run here as at loading.
    if (unread && !VlPageLeavesCoded(store, i, rec, pdfOutput) && store.LoadPage(i) && store.PageLoadFailed(i)) {
      CliError(store.PageFileName(i) + ": page " + std::to_string(store.PageFrame(i) + 1) + ": " +
               store.PageLoadError(i));
      return 1;
    }
  }

  return WritePages(store, output, "convert");
}

TCliRun DefineConvert(CLI::App& app) {
  // Every option keeps each value it is given; the order of all of them, which the page
  // operations follow, is read back from the parser.
  // A flag stands for an empty value; "--name=VALUE" gives it one (an optional value, or a
  // mistake for a flag that takes none).
  auto add = [&app](const std::string& name, TConvertOption::Value value, const std::string& valueName,
                    const std::string& help) {
    CLI::Option* o = value == TConvertOption::Value::required
                         ? app.add_option(name, help)->type_name(valueName)->expected(1)
                         : app.add_flag(name + "{}", help);
    if (value == TConvertOption::Value::optional)
      o->option_text("[=" + valueName + "]");
    o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  for (const TOwnOption& o : kOwnOptions)
    add(o.name, o.valueName ? TConvertOption::Value::required : TConvertOption::Value::none,
        o.valueName ? o.valueName : "", o.help);
  for (const TConvertOption& o : ConvertOptions()) add(o.name, o.value, o.valueName, o.help);
  auto positional = std::make_shared<std::vector<std::string>>();
  app.add_option("FILE", *positional, "INPUT... OUTPUT: the files to read, then the file to write")->type_name("");
  return [&app, positional] {
    std::vector<TGivenOption> given;
    std::map<const CLI::Option*, std::size_t> taken;
    for (const CLI::Option* o : app.parse_order())
      if (o->nonpositional())
        given.push_back({o->get_name(), o->results().at(taken[o]++)});
    return RunConvert(given, *positional);
  };
}

}  // namespace

VL_CLI_COMMAND("convert", kUsage, DefineConvert);
