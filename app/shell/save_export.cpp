#include "app/shell/save_export.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "app/shell/filters.h"
#include "app/shell/ini.h"
#include "app/shell/page_loop.h"
#include "app/shell/shell.h"
#include "imaging/io/atomic_file.h"
#include "imaging/io/coded_pages.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/page_files.h"
#include "imaging/io/vlio.h"
#include "imaging/io/vlmio.h"
#include "imaging/stream.h"

namespace {

std::string FolderOf(const std::string& path) {
  return path.empty() ? std::string() : std::filesystem::path(path).parent_path().string();
}

// How a save or one page of an export ended.
struct TSaveOutcome {
  bool ok = true;
  bool notCreated = false;  // the target could not be created (TVlFileError)
  std::string file;
  TVlStatus status;
};

// `status` is the writer's reason (LastFailure of the I/O object); a failure without one still
// counts as one.
TSaveOutcome Failed(const std::string& file, const TVlStatus& status) {
  return {false, false, file, status.ok() ? TVlStatus::IoError("the file was not written") : status};
}
TSaveOutcome NotCreated(const std::string& file) {
  return {false, true, file, TVlStatus::IoError("cannot create")};
}

void ReportFailure(TVlShell& shell, const TSaveOutcome& outcome) {
  std::string text;
  if (outcome.notCreated) {
    text = "无法创建文件：\n" + outcome.file;
  } else {
    text = "保存文件失败：\n" + outcome.file + "\n";
    if (outcome.status.code == TVlStatusCode::unsupported)
      text += "不支持保存为此文件格式。";
    else
      text += std::string("写入过程中出错（") + (outcome.status.reason ? outcome.status.reason : "") + "）。";
  }
  shell.Prompter().MessageBox(TMsgKind::error, text, mbOK);
}

// Runs a whole-list save of the multi-page I/O object and reads its abort flag.
TSaveOutcome RunListSave(TVlMIO& mio, const std::string& path, const std::function<void()>& save) {
  try {
    save();
  } catch (const TVlFileError&) {
    return NotCreated(path);
  }
  if (mio.aborting)
    return Failed(path, mio.LastFailure());
  return {};
}

// The general description of the image an export writes, so that the writers keep its depth:
// 1 x 1 for bilevel, 8 x 1 for gray and paletted images, 8 x 3 for everything else.
void DescribeImage(TIOParamsVals& record, const TVlBitmap& image) {
  switch (image.PixelFormat()) {
    case vl1g:
      record.bitsPerSample = 1;
      record.samplesPerPixel = 1;
      break;
    case vl8g:
    case vl8p:
      record.bitsPerSample = 8;
      record.samplesPerPixel = 1;
      break;
    default:
      record.bitsPerSample = 8;
      record.samplesPerPixel = 3;
      break;
  }
}

// An unedited page read from JPEG data goes to a JPEG file as those data (a JPEG file's bytes,
// or a JPEG-in-TIFF strip with its tables) when the view's saving parameters ask for no JPEG
// quality or progression of their own. False when the page is to be encoded; `outcome` tells
// how a write of the data ended otherwise.
bool ExportCodedJPEG(TVlShell& shell, std::int32_t index, const std::string& name, TSaveOutcome& outcome) {
  TVlPageStore& store = shell.Store();
  const TIOParamsVals* page = store.PageParams(index);
  const TIOParamsVals& view = shell.IO().Params();
  static const TIOParamsVals kUnasked;
  std::vector<std::uint8_t> data;
  if (!page || VlWriterTypeOfName(name) != vlftJPEG || view.jpegQuality != kUnasked.jpegQuality ||
      view.jpegProgressive != kUnasked.jpegProgressive || !VlCodedJPEGPage(store, index, *page, data))
    return false;
  try {
    TVlAtomicFile file(name);
    if (!file.Stream().WriteAll(data.data(), static_cast<std::int64_t>(data.size())))
      outcome = Failed(name, TVlStatus::IoError("short write"));
    else if (TVlStatus s = file.Commit(); !s)
      outcome = Failed(name, s);
  } catch (const TVlFileError&) {
    outcome = NotCreated(name);
  }
  return true;
}

// Brings page `index` into the view and writes the view's image to `name` with the view's saving
// parameters (the writer chosen by the extension). The view's own image is left as shown:
// writers that need another pixel format convert a copy. The caller repaints the view.
TSaveOutcome ExportPage(TVlShell& shell, std::int32_t index, const std::string& name) {
  shell.LoadViewPage(index);
  TSaveOutcome coded;
  if (ExportCodedJPEG(shell, index, name, coded))
    return coded;
  TVlBitmap image;
  if (!shell.View().HasImage() || !image.AssignImage(shell.View().image).ok())
    return Failed(name, TVlStatus::BadData("the page image cannot be read"));
  TVlIO& io = shell.IO();
  TIOParamsVals& record = io.Params();
  DescribeImage(record, image);
  if (const TIOParamsVals* page = shell.Store().PageParams(index)) {
    record.SetDpiX(page->dpiX);
    record.SetDpiY(page->dpiY);
  }
  io.SetTargetBitmap(&image);
  TSaveOutcome outcome;
  try {
    io.SaveImageFile(name);
    if (io.aborting)
      outcome = Failed(name, io.LastFailure());
  } catch (const TVlFileError&) {
    outcome = NotCreated(name);
  }
  io.SetTargetBitmap(nullptr);
  return outcome;
}

// Asks the overwrite question with the busy window out of the way (it would cover the box, and
// the disabled main window would disable the box too).
TModalResult AskOverwrite(TVlShell& shell, const std::string& name) {
  shell.Host().EndBusy();
  const TModalResult answer =
      shell.Prompter().MessageBox(TMsgKind::confirmation, OverwriteQuestion(name), mbYes | mbNo | mbAbort | mbAll);
  shell.Host().BeginBusy();
  return answer;
}

}  // namespace

std::string OverwriteQuestion(const std::string& name) {
  return "输出图象文件已经存在：\n" + name + "\n" + "是否覆盖该文件？";
}

TPDFOutputOptions LoadPDFOptions(const TVlIniFile& ini) {
  TPDFOutputOptions o;
  o.author = ini.ReadString(kIniPDF, "Author", "");
  o.creator = ini.ReadString(kIniPDF, "Creator", "");
  o.subject = ini.ReadString(kIniPDF, "Subject", "");
  o.title = ini.ReadString(kIniPDF, "Title", "");
  o.keywords = ini.ReadString(kIniPDF, "KeyWord", "");
  o.pageSize = ini.ReadInteger(kIniPDF, "PageSize", kPDFPaperA4);
  if (o.pageSize < 0 || o.pageSize >= kPDFPaperItemCount)
    o.pageSize = kPDFPaperA4;
  o.autoRotate = ini.ReadBool(kIniPDF, "AutoRotate", true);
  o.compression = ini.ReadInteger(kIniPDF, "Compress", kPDFDefaultCompression);
  if (o.compression < 0 || o.compression >= kPDFCompressionCount)
    o.compression = kPDFDefaultCompression;
  return o;
}

void SavePDFOptions(TVlIniFile& ini, const TPDFOutputOptions& o) {
  ini.WriteString(kIniPDF, "Author", o.author);
  ini.WriteString(kIniPDF, "Creator", o.creator);
  ini.WriteString(kIniPDF, "Subject", o.subject);
  ini.WriteString(kIniPDF, "Title", o.title);
  ini.WriteString(kIniPDF, "KeyWord", o.keywords);
  ini.WriteInteger(kIniPDF, "PageSize", o.pageSize);
  ini.WriteBool(kIniPDF, "AutoRotate", o.autoRotate);
  ini.WriteInteger(kIniPDF, "Compress", o.compression);
}

void SaveAs(TVlShell& shell) {
  TVlPageStore& store = shell.Store();
  if (store.PageCount() < 1)
    return;
  TSaveDialogRequest request;
  request.title = kSaveAsTitle;
  request.filter = kSaveAsFilter;
  request.filterIndex = std::max(shell.settings.lastSaveFormat, 1);
  request.initialDir = FolderOf(shell.settings.lastSaved);
  request.overwritePrompt = true;
  // The advanced options edit the first page's record. An on-demand page is read first, as a
  // later load would replace the record and the choices with it.
  if (!store.PageHasImage(0))
    (void)store.LoadPage(0);
  request.saveParams = store.PageParams(0);
  const TSaveDialogResult chosen = shell.Prompter().SaveFileDialog(request);
  if (!chosen.accepted || chosen.path.empty())
    return;
  shell.settings.lastSaveFormat = chosen.filterIndex;
  const std::string& path = chosen.path;
  TVlMIO& mio = store.MIO();

  std::function<void()> save = [&] { mio.SaveAllToFile(path); };  // writer by extension
  TPDFOutputOptions options;
  if (chosen.filterIndex == sfPDF) {
    // The dialog's settings come from the settings file and go back only with "保存".
    TVlIniFile ini(shell.IniPath());
    options = LoadPDFOptions(ini);
    if (!shell.Prompter().PDFOutputDialog(path, options))
      return;
    SavePDFOptions(ini, options);
    (void)ini.UpdateFile();  // a settings file that cannot be written is not reported
    save = [&] {
      for (std::int32_t i = 0; i < store.PageCount(); ++i) {
        // A page that still loads on demand is read first: its size decides the page size,
        // and loading it later would replace its record.
        if (!store.PageHasImage(i))
          (void)store.LoadPage(i);
        if (TIOParamsVals* record = store.PageParams(i))
          ApplyPDFOutputOptions(*record, options, store.PageImageWidth(i), store.PageImageHeight(i));
      }
      mio.SaveAllToPDF(path);
    };
  }

  TSaveOutcome outcome;
  const std::int32_t total = store.PageCount();
  std::int32_t written = 0;
  bool cancelled = false;
  {
    TPageLoop loop(shell, total);
    TPageLoopHook hook(loop, mio);
    outcome = RunListSave(mio, path, save);
    cancelled = loop.Cancelled();
    written = loop.Done();
    if (outcome.ok)
      shell.RecordSavedFile(path);
  }
  if (cancelled)
    shell.Prompter().MessageBox(TMsgKind::information, CancelledSaveText(written, total), mbOK);
  else if (!outcome.ok)
    ReportFailure(shell, outcome);
}

void ExportSelectedPages(TVlShell& shell) {
  if (shell.CheckPageSelection(kExportSelectionMessage))
    return;
  ExportPages(shell);
}

void ExportAllPages(TVlShell& shell) {
  shell.SelectAll();
  ExportSelectedPages(shell);
}

void ExportPages(TVlShell& shell) {
  TVlPageStore& store = shell.Store();
  if (store.PageCount() < 1 || store.SelectedPageCount() < 1)
    return;
  const std::vector<std::int32_t> pages = store.Selection();  // in the order they were selected
  TSaveDialogRequest request;
  request.title = kExportTitle;
  request.filter = kExportFilter;
  request.filterIndex = std::max(shell.settings.lastExportFormat, 1);
  request.initialDir = FolderOf(shell.settings.lastExport);
  request.overwritePrompt = pages.size() == 1;  // several pages are asked about one by one
  request.saveParams = &shell.IO().Params();    // the view's saving parameters
  const TSaveDialogResult chosen = shell.Prompter().SaveFileDialog(request);
  if (!chosen.accepted || chosen.path.empty())
    return;
  shell.settings.lastExport = chosen.path;
  shell.settings.lastExportFormat = chosen.filterIndex;

  // The two bitmap filters write the same extension; the header form tells them apart.
  TIOParamsVals& record = shell.IO().Params();
  if (chosen.filterIndex == efWindowsBMP)
    record.bmpVersion = 1;
  else if (chosen.filterIndex == efOS2BMP)
    record.bmpVersion = 2;

  const std::filesystem::path target(chosen.path);
  const std::filesystem::path folder = target.parent_path();
  const std::string base = target.stem().string();
  const std::string extension = target.extension().string();

  TSaveOutcome outcome;
  const auto total = static_cast<std::int32_t>(pages.size());
  std::int32_t done = 0;
  bool cancelled = false;
  {
    TPageLoop loop(shell, total);
    if (pages.size() == 1) {
      if (loop.BeginPage()) {
        outcome = ExportPage(shell, pages.front(), chosen.path);
        loop.EndPage();
      }
    } else {
      bool overwriteAll = false;
      for (const std::int32_t index : pages) {
        if (!loop.BeginPage())
          break;
        const std::string name = VlPageFileName(folder, base, index + 1, extension).string();
        std::error_code ec;
        if (!overwriteAll && std::filesystem::exists(name, ec)) {
          const TModalResult answer = AskOverwrite(shell, name);
          if (answer == TModalResult::mrAbort)
            break;
          if (answer == TModalResult::mrAll)
            overwriteAll = true;
          else if (answer != TModalResult::mrYes) {
            loop.EndPage();
            continue;  // No: this page is skipped
          }
        }
        outcome = ExportPage(shell, index, name);
        if (!outcome.ok)
          break;
        loop.EndPage();
        if (loop.RepaintDue())
          shell.Host().ViewImageChanged(true);
      }
    }
    cancelled = loop.Cancelled();
    done = loop.Done();
    shell.Host().ViewImageChanged(true);  // the view shows the last page written
  }
  if (!outcome.ok)
    ReportFailure(shell, outcome);
  else if (cancelled)
    shell.Prompter().MessageBox(TMsgKind::information, CancelledExportText(done, total), mbOK);
}
