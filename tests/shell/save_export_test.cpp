// Save as (multi-page TIFF, PDF with its options dialog) and Export of pages, driven through
// the shell without a window: dialogs, remembered folders and filters, the PDF settings, the
// page records, export names and the overwrite question, failures that are reported and not
// recorded. The PDF files are checked with qpdf and poppler when they are installed.
#include "app/shell/save_export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../pdf/pdf_test_util.h"
#include "app/shell/filters.h"
#include "app/shell/ini.h"
#include "app/shell/shell.h"
#include "imaging/io/page_files.h"
#include "imaging/io/vlio.h"
#include "imaging/io/vlmio.h"
#include "shell_test_support.h"

namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class SaveExportTest : public ::testing::Test {
 protected:
  TTempFolder dir{"save"};
  TScriptedPrompter prompter;
  TRecordingHost host;
  TVlShell shell{prompter, host, dir / "vellumo.ini"};

  void SetUp() override { shell.Startup(); }

  // A page of w x h; bilevel pages get a pattern, colour pages a gradient.
  void AddPage(std::int32_t w, std::int32_t h, TVlPixelFormat format = vl1g) {
    TVlPageStore& s = shell.Store();
    const int at = s.InsertPageNoSelect(s.PageCount());
    TVlBitmap b(w, h, format);
    ASSERT_FALSE(b.IsEmpty());
    b.FillImage(format == vl1g ? 1 : 200);
    if (format == vl24RGB)
      for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) b.RowPointer(y)[3 * x] = static_cast<std::uint8_t>(x * 7 + y);
    else if (format == vl1g)
      b.FillArea(0, 0, w / 2, h / 3, 0);
    ASSERT_TRUE(s.SetPageImage(at, b));
  }
  void AddPages(int n) {
    for (int i = 0; i < n; ++i) AddPage(10 + i, 8);
  }
  void Select(std::initializer_list<int> pages) {
    TVlPageStore& s = shell.Store();
    s.DeselectAll();
    s.SetMultiSelectionMode(true);
    for (int p : pages) s.SelectPage(p);
    s.SetMultiSelectionMode(false);
  }
  void ChooseFile(const std::filesystem::path& path, int filterIndex) {
    prompter.saveAnswers.push_back({true, path.string(), filterIndex});
  }
  void AnswerPdfDialog(std::function<void(TPDFOutputOptions&)> edit) {
    prompter.pdfAnswers.push_back([edit](TPDFOutputOptions& o) {
      edit(o);
      return true;
    });
  }
  void ExpectBusyBalanced() {
    EXPECT_EQ(host.busyDepth, 0);
    EXPECT_EQ(host.beginBusy, host.endBusy);
  }
  // The parameters of an image file, read back through the single-image I/O.
  TIOParamsVals ReadParams(const std::filesystem::path& p) {
    TVlIO io;
    io.ReadFileParams(p.string());
    return io.Params();
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Save as

TEST_F(SaveExportTest, SaveAsDoesNothingWithoutPages) {
  SaveAs(shell);
  EXPECT_TRUE(prompter.saveRequests.empty());
}

TEST_F(SaveExportTest, FirstSaveAsOfARunOffersTheTiffFilterInTheLastSavedFolder) {
  // The previous run saved a PDF: the filter index is written at exit but never read.
  {
    TVlIniFile ini(dir / "vellumo.ini");
    ini.WriteString(kIniParameter, "LastSaved", (dir / "old" / "doc.pdf").string());
    ini.WriteInteger(kIniParameter, "LastSaveFormat", 2);
    ASSERT_TRUE(ini.UpdateFile());
  }
  shell.Startup();
  AddPages(1);
  prompter.saveAnswers.push_back({});  // cancelled
  SaveAs(shell);
  ASSERT_EQ(prompter.saveRequests.size(), 1u);
  const TSaveDialogRequest& r = prompter.saveRequests[0];
  EXPECT_EQ(r.title, "另存");
  EXPECT_EQ(r.filter, "多页面TIFF文件 (*.tif)|*.tif|Adobe PDF文档 (*.pdf)|*.pdf");
  EXPECT_EQ(r.filterIndex, 1);
  EXPECT_EQ(r.initialDir, (dir / "old").string());
  EXPECT_TRUE(r.fileName.empty());
  EXPECT_TRUE(r.overwritePrompt);
  // Cancel records nothing, not even the filter.
  EXPECT_EQ(shell.settings.lastSaveFormat, 0);
  EXPECT_TRUE(shell.DocumentPath().empty());

  // After a PDF save the next Save as of this run offers the PDF filter.
  ChooseFile(dir / "a.pdf", sfPDF);
  prompter.pdfAnswers.push_back([](TPDFOutputOptions&) { return false; });  // "取消"
  SaveAs(shell);
  EXPECT_EQ(shell.settings.lastSaveFormat, 2);
  prompter.saveAnswers.push_back({});
  SaveAs(shell);
  EXPECT_EQ(prompter.saveRequests.back().filterIndex, 2);
}

TEST_F(SaveExportTest, PdfOptionsComeFromTheSettingsFileAndGoBackOnlyWithSave) {
  {
    TVlIniFile ini(dir / "vellumo.ini");
    ini.WriteString(kIniPDF, "Title", "季度报告");
    ini.WriteString(kIniPDF, "Author", "王");
    ini.WriteInteger(kIniPDF, "PageSize", 8);
    ini.WriteBool(kIniPDF, "AutoRotate", false);
    ini.WriteInteger(kIniPDF, "Compress", 2);
    ASSERT_TRUE(ini.UpdateFile());
  }
  AddPages(1);
  const std::string before = ReadAll(dir / "vellumo.ini");

  // "取消": nothing written, nothing recorded, the settings file unchanged.
  ChooseFile(dir / "doc.pdf", sfPDF);
  prompter.pdfAnswers.push_back([](TPDFOutputOptions& o) {
    o.title = "changed";
    return false;
  });
  SaveAs(shell);
  ASSERT_EQ(prompter.pdfRequests.size(), 1u);
  EXPECT_EQ(prompter.pdfRequests[0].fileName, (dir / "doc.pdf").string());
  const TPDFOutputOptions& preset = prompter.pdfRequests[0].preset;
  EXPECT_EQ(preset.title, "季度报告");
  EXPECT_EQ(preset.author, "王");
  EXPECT_EQ(preset.creator, "");
  EXPECT_EQ(preset.pageSize, 8);
  EXPECT_FALSE(preset.autoRotate);
  EXPECT_EQ(preset.compression, 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "doc.pdf"));
  EXPECT_EQ(ReadAll(dir / "vellumo.ini"), before);
  EXPECT_TRUE(shell.DocumentPath().empty());
  EXPECT_EQ(host.beginBusy, 0);

  // "保存": every key of [PDF] is written.
  ChooseFile(dir / "doc.pdf", sfPDF);
  AnswerPdfDialog([](TPDFOutputOptions& o) {
    o.creator = "扫描";
    o.keywords = "k";
    o.subject = "s";
    o.pageSize = 12;
    o.autoRotate = true;
    o.compression = 0;
  });
  SaveAs(shell);
  EXPECT_TRUE(std::filesystem::exists(dir / "doc.pdf"));
  TVlIniFile ini(dir / "vellumo.ini");
  EXPECT_EQ(ini.ReadString(kIniPDF, "Title", ""), "季度报告");
  EXPECT_EQ(ini.ReadString(kIniPDF, "Author", ""), "王");
  EXPECT_EQ(ini.ReadString(kIniPDF, "Creator", ""), "扫描");
  EXPECT_EQ(ini.ReadString(kIniPDF, "KeyWord", ""), "k");
  EXPECT_EQ(ini.ReadString(kIniPDF, "Subject", ""), "s");
  EXPECT_EQ(ini.ReadInteger(kIniPDF, "PageSize", -1), 12);
  EXPECT_EQ(ini.ReadString(kIniPDF, "AutoRotate", ""), "1");
  EXPECT_EQ(ini.ReadInteger(kIniPDF, "Compress", -1), 0);
}

TEST_F(SaveExportTest, PdfSettingsDefaultsAndOutOfRangeValues) {
  TVlIniFile empty;
  const TPDFOutputOptions d = LoadPDFOptions(empty);
  EXPECT_EQ(d.compression, 5);
  EXPECT_EQ(d.pageSize, 4);
  EXPECT_TRUE(d.autoRotate);
  EXPECT_TRUE(d.title.empty() && d.author.empty() && d.subject.empty() && d.keywords.empty() && d.creator.empty());
  TVlIniFile odd;
  odd.Parse("[PDF]\nPageSize=13\nCompress=-1\nAutoRotate=0\n");
  const TPDFOutputOptions o = LoadPDFOptions(odd);
  EXPECT_EQ(o.pageSize, 4);
  EXPECT_EQ(o.compression, 5);
  EXPECT_FALSE(o.autoRotate);
}

// Every page's record gets its page size, compression and the document texts; the file is a
// PDF whatever the typed extension; the save becomes the current document.
TEST_F(SaveExportTest, SaveAsPdfSetsEveryPageRecordAndRecordsTheFile) {
  AddPage(2480, 3508);
  AddPage(3508, 2480);
  AddPage(1000, 1000, vl24RGB);
  const auto path = dir / "report.tif";  // PDF filter: written as PDF all the same
  ChooseFile(path, sfPDF);
  AnswerPdfDialog([](TPDFOutputOptions& o) {
    o.title = "年度报告";
    o.author = "李";
    o.subject = "扫描件";
    o.keywords = "k1 k2";
    o.creator = "Vellumo 用户";
  });
  SaveAs(shell);
  ExpectBusyBalanced();
  EXPECT_TRUE(prompter.messages.empty());
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(ReadAll(path).substr(0, 8), "%PDF-1.4");

  struct Expected {
    std::int32_t w, h;
  } sizes[] = {{595, 842}, {842, 595}, {842, 595}};
  for (int i = 0; i < 3; ++i) {
    const TIOParamsVals& r = *shell.Store().PageParams(i);
    EXPECT_EQ(r.pdfPaperWidth, sizes[i].w) << i;
    EXPECT_EQ(r.pdfPaperHeight, sizes[i].h) << i;
    EXPECT_EQ(r.pdfCompression, pdfLzw) << i;
    EXPECT_EQ(r.pdfTitle, "年度报告");
    EXPECT_EQ(r.pdfAuthor, "李");
    EXPECT_EQ(r.pdfSubject, "扫描件");
    EXPECT_EQ(r.pdfKeywords, "k1 k2");
    EXPECT_EQ(r.pdfCreator, "Vellumo 用户");
    EXPECT_EQ(r.pdfProducer, "vELLUMO");
  }
  EXPECT_EQ(shell.DocumentPath(), path.string());
  EXPECT_EQ(shell.settings.lastSaved, path.string());

  std::string out;
  if (ToolAvailable("qpdf")) {
    EXPECT_EQ(RunTool("qpdf --check '" + path.string() + "'", out), 0) << out;
  }
  if (ToolAvailable("pdfinfo")) {
    ASSERT_EQ(RunTool("pdfinfo -f 1 -l 3 '" + path.string() + "'", out), 0) << out;
    EXPECT_NE(out.find("Title:           年度报告"), std::string::npos) << out;
    EXPECT_NE(out.find("Author:          李"), std::string::npos) << out;
    EXPECT_NE(out.find("Producer:        vELLUMO"), std::string::npos) << out;
    EXPECT_NE(out.find("Page    1 size:  595 x 842 pts (A4)"), std::string::npos) << out;
    EXPECT_NE(out.find("Page    2 size:  842 x 595 pts (A4)"), std::string::npos) << out;
    EXPECT_NE(out.find("Page    3 size:  842 x 595 pts (A4)"), std::string::npos) << out;
  }
  if (ToolAvailable("pdfimages")) {
    ASSERT_EQ(RunTool("pdfimages -list '" + path.string() + "'", out), 0) << out;
    // Page, number, type, width, height, colour, components, bits and encoding of each image.
    std::vector<std::string> images;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string f[9], joined;
      for (std::string& field : f) fields >> field;
      for (const std::string& field : f) joined += field + " ";
      images.push_back(joined);
    }
    ASSERT_EQ(images.size(), 5u) << out;
    EXPECT_EQ(images[2], "1 0 image 2480 3508 gray 1 1 image ");  // LZW shows as "image"
    EXPECT_EQ(images[4], "3 2 image 1000 1000 rgb 3 8 image ");
  }
}

TEST_F(SaveExportTest, PageSizeItemsImageSizeAndLedger) {
  AddPage(2480, 3508);
  const struct Case {
    int item;
    bool autoRotate;
    std::int32_t w, h;
  } cases[] = {{12, true, 2480, 3508}, {12, false, 2480, 3508}, {10, true, 792, 1224}, {10, false, 1224, 792}};
  for (const Case& c : cases) {
    ChooseFile(dir / "size.pdf", sfPDF);
    AnswerPdfDialog([&](TPDFOutputOptions& o) {
      o.pageSize = c.item;
      o.autoRotate = c.autoRotate;
    });
    SaveAs(shell);
    const TIOParamsVals& r = *shell.Store().PageParams(0);
    EXPECT_EQ(r.pdfPaperWidth, c.w) << c.item << " " << c.autoRotate;
    EXPECT_EQ(r.pdfPaperHeight, c.h) << c.item << " " << c.autoRotate;
  }
}

TEST_F(SaveExportTest, TiffFilterWritesByTheTypedExtension) {
  AddPage(40, 30);
  AddPage(20, 10, vl24RGB);
  // .tif: a two-page TIFF file.
  ChooseFile(dir / "pages.tif", sfTIFF);
  SaveAs(shell);
  ASSERT_TRUE(prompter.messages.empty()) << prompter.messages[0].text;
  EXPECT_EQ(ReadParams(dir / "pages.tif").imageCount, 2);
  EXPECT_EQ(shell.DocumentPath(), (dir / "pages.tif").string());
  EXPECT_EQ(shell.settings.lastSaveFormat, 1);
  // .pdf: the PDF writer with the records' values, without the options dialog.
  ChooseFile(dir / "pages.pdf", sfTIFF);
  SaveAs(shell);
  EXPECT_TRUE(prompter.pdfRequests.empty());
  EXPECT_EQ(ReadAll(dir / "pages.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(shell.DocumentPath(), (dir / "pages.pdf").string());
  ExpectBusyBalanced();
}

// The dialogs' advanced options edit the first page's record (Save as) and the view's saving
// parameters (Export), and the files are written with what they chose. The first page here
// still loads on demand from a file when the dialog opens: its record keeps the choice.
TEST_F(SaveExportTest, AdvancedOptionsReachTheWriters) {
  {
    TVlBitmap first(24, 16, vl1g);
    ASSERT_FALSE(first.IsEmpty());
    first.FillImage(1);
    first.FillArea(0, 0, 5, 5, 0);
    TVlIO io;
    io.SetTargetBitmap(&first);
    io.SaveImageFile((dir / "first.png").string());
    ASSERT_FALSE(io.aborting);
  }
  TVlPageStore& store = shell.Store();
  store.SetPageFileName(store.InsertPageNoSelect(0), (dir / "first.png").string());
  AddPage(30, 20);
  ASSERT_FALSE(store.PageHasImage(0));

  prompter.duringSaveDialog = [&](const TSaveDialogRequest& r) {
    ASSERT_EQ(r.saveParams, store.PageParams(0));
    r.saveParams->tiffCompression = 5;  // LZW
  };
  ChooseFile(dir / "doc.tif", sfTIFF);
  SaveAs(shell);
  ASSERT_TRUE(prompter.messages.empty()) << prompter.messages[0].text;
  TVlIO io;
  io.ReadFileParams((dir / "doc.tif").string());
  EXPECT_EQ(io.Params().tiffCompression, 5) << "page 1 written as chosen";
  io.Params().tiffImageIndex = 1;
  io.ReadFileParams((dir / "doc.tif").string());
  EXPECT_EQ(io.Params().tiffCompression, 0) << "page 2 keeps its own record";

  // Export: the view's parameters; JPEG quality 5 gives a smaller file than 95.
  std::uintmax_t sizes[2] = {};
  for (int q : {0, 1}) {
    prompter.duringSaveDialog = [&](const TSaveDialogRequest& r) {
      ASSERT_EQ(r.saveParams, &shell.IO().Params());
      r.saveParams->jpegQuality = q ? 95 : 5;
    };
    AddPage(64, 48, vl24RGB);
    Select({store.PageCount() - 1});
    const auto file = dir / ("q" + std::to_string(q) + ".jpg");
    ChooseFile(file, efJPEG);
    ExportPages(shell);
    ASSERT_TRUE(std::filesystem::exists(file));
    sizes[q] = std::filesystem::file_size(file);
  }
  EXPECT_LT(sizes[0], sizes[1]);
  EXPECT_EQ(shell.IO().Params().jpegQuality, 95) << "the view keeps the choice for the next export";
}

// A failed save is reported naming the file and is not recorded; the file of that name is
// left as it was.
TEST_F(SaveExportTest, FailedSavesAreReportedAndNotRecorded) {
  AddPage(40, 30);
  shell.SetDocumentPath("/docs/current.tif");
  shell.settings.lastSaved = "/docs/current.tif";
  WriteText(dir / "keep.tif", "previous contents");
  shell.Store().MIO().tiffPageWriter = [](TVlStream&, bool, TVlBitmap&, TIOParamsVals&, ProgressRecord& p) {
    return p.Fail(TVlStatus::IoError("disk full"));
  };
  const struct Case {
    std::filesystem::path path;
    int filter;
    std::string message;
  } cases[] = {
      {dir / "keep.tif", sfTIFF, "保存文件失败：\n" + (dir / "keep.tif").string() + "\n写入过程中出错（disk full）。"},
      {dir / "missing" / "x.tif", sfTIFF, "无法创建文件：\n" + (dir / "missing" / "x.tif").string()},
      {dir / "missing" / "x.pdf", sfPDF, "无法创建文件：\n" + (dir / "missing" / "x.pdf").string()},
      {dir / "x.png", sfTIFF, "保存文件失败：\n" + (dir / "x.png").string() + "\n不支持保存为此文件格式。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    prompter.messages.clear();
    ChooseFile(c.path, c.filter);
    if (c.filter == sfPDF)
      AnswerPdfDialog([](TPDFOutputOptions&) {});
    prompter.answers.push_back(TModalResult::mrOK);
    SaveAs(shell);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].kind, TMsgKind::error);
    EXPECT_EQ(prompter.messages[0].buttons, mbOK);
    EXPECT_EQ(prompter.messages[0].text, c.message);
    EXPECT_EQ(shell.DocumentPath(), "/docs/current.tif");
    EXPECT_EQ(shell.settings.lastSaved, "/docs/current.tif");
    EXPECT_TRUE(shell.History().Entries().empty());
    ExpectBusyBalanced();
  }
  EXPECT_EQ(ReadAll(dir / "keep.tif"), "previous contents");
  EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
  // Nothing half-written is left beside the targets.
  for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
    EXPECT_EQ(e.path().filename().string().find(".vltmp"), std::string::npos) << e.path();
}

// ---------------------------------------------------------------------------------------------
// Export

TEST_F(SaveExportTest, SeveralPagesGoToNumberedFilesInTheChosenFolder) {
  AddPages(10);
  Select({9, 2});  // pages 10 and 3, in that order
  ChooseFile(dir / "scan.png", efPNG);
  ExportPages(shell);
  ASSERT_EQ(prompter.saveRequests.size(), 1u);
  const TSaveDialogRequest& r = prompter.saveRequests[0];
  EXPECT_EQ(r.title, "导出页面");
  EXPECT_EQ(r.filter, kExportFilter);
  EXPECT_EQ(r.filterIndex, 1);
  EXPECT_FALSE(r.overwritePrompt) << "several pages: asked one by one instead";
  EXPECT_FALSE(std::filesystem::exists(dir / "scan.png")) << "the chosen name only gives folder, base and extension";
  EXPECT_EQ(ReadParams(dir / "scan_0003.png").width, 12);
  EXPECT_EQ(ReadParams(dir / "scan_0010.png").width, 19);
  EXPECT_EQ(shell.ShownPage(), 2) << "the pages are written in the order they were selected";
  EXPECT_EQ(shell.settings.lastExport, (dir / "scan.png").string());
  EXPECT_EQ(shell.settings.lastExportFormat, efPNG);
  ExpectBusyBalanced();

  // The next export starts there; the folder and filter are written at exit.
  prompter.saveAnswers.push_back({});
  ExportPages(shell);
  EXPECT_EQ(prompter.saveRequests.back().initialDir, dir.Path().string());
  EXPECT_EQ(prompter.saveRequests.back().filterIndex, efPNG);
  shell.Shutdown();
  TVlIniFile ini(dir / "vellumo.ini");
  EXPECT_EQ(ini.ReadString(kIniParameter, "LastExport", ""), (dir / "scan.png").string());
  EXPECT_EQ(ini.ReadInteger(kIniParameter, "LastExportFormat", 0), efPNG);
}

TEST_F(SaveExportTest, OnePageIsWrittenUnderTheChosenNameWithTheDialogsOwnQuestion) {
  AddPages(3);
  Select({1});
  ChooseFile(dir / "one.png", efPNG);
  ExportPages(shell);
  EXPECT_TRUE(prompter.saveRequests[0].overwritePrompt);
  EXPECT_EQ(ReadParams(dir / "one.png").width, 11);
  EXPECT_FALSE(std::filesystem::exists(dir / "one_0002.png"));
}

TEST_F(SaveExportTest, OverwriteQuestionYesNoAbortAll) {
  // Pages 1 to 4 selected; the targets of pages 1, 2 and 4 exist already.
  const struct Case {
    const char* name;
    std::vector<TModalResult> answers;
    std::vector<bool> rewritten;  // per page: written by this export
    int questions;
  } cases[] = {
      {"All overwrites the rest without asking", {TModalResult::mrAll}, {true, true, true, true}, 1},
      {"No skips and asks again at the next existing file",
       {TModalResult::mrNo, TModalResult::mrYes, TModalResult::mrNo},
       {false, true, true, false},
       3},
      {"Abort ends the export at once", {TModalResult::mrYes, TModalResult::mrAbort}, {true, false, false, false}, 2},
      {"No, then All", {TModalResult::mrNo, TModalResult::mrAll}, {false, true, true, true}, 2},
  };
  AddPages(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempFolder out("export");
    auto target = [&](int page) { return out / ("p_000" + std::to_string(page) + ".png"); };
    std::filesystem::remove(target(3));
    for (int page : {1, 2, 4}) WriteText(target(page), "old");
    prompter.messages.clear();
    for (TModalResult a : c.answers) prompter.answers.push_back(a);
    Select({0, 1, 2, 3});
    ChooseFile(out / "p.png", efPNG);
    ExportPages(shell);
    ASSERT_EQ(static_cast<int>(prompter.messages.size()), c.questions);
    EXPECT_EQ(prompter.messages[0].kind, TMsgKind::confirmation);
    EXPECT_EQ(prompter.messages[0].buttons, mbYes | mbNo | mbAbort | mbAll);
    EXPECT_EQ(prompter.messages[0].text, "输出图象文件已经存在：\n" + target(1).string() + "\n是否覆盖该文件？");
    for (int page = 1; page <= 4; ++page) {
      const bool existed = page != 3;
      const bool written = existed ? ReadAll(target(page)) != "old" : std::filesystem::exists(target(page));
      EXPECT_EQ(written, c.rewritten[page - 1]) << "page " << page;
    }
    ExpectBusyBalanced();
  }
}

TEST_F(SaveExportTest, ExportWithoutSelectionSelectsEveryPageFirst) {
  AddPages(3);
  shell.Store().DeselectAll();
  ChooseFile(dir / "all.png", efPNG);
  ExportSelectedPages(shell);
  for (int page = 1; page <= 3; ++page)
    EXPECT_TRUE(std::filesystem::exists(dir / ("all_000" + std::to_string(page) + ".png"))) << page;
  EXPECT_TRUE(prompter.messages.empty());

  // Export all pages selects them all, whatever was selected.
  Select({1});
  ChooseFile(dir / "every.png", efPNG);
  ExportAllPages(shell);
  EXPECT_EQ(shell.Store().SelectedPageCount(), 3);
  EXPECT_TRUE(std::filesystem::exists(dir / "every_0001.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "every_0003.png"));

  // Nothing to export, nothing asked.
  shell.EmptyAll();
  prompter.saveRequests.clear();
  ExportAllPages(shell);
  EXPECT_TRUE(prompter.saveRequests.empty());
}

// The writer keeps each page's depth, whatever the previous file read into the view's saving
// parameters.
TEST_F(SaveExportTest, ExportedFilesKeepThePageDepth) {
  AddPage(30, 20, vl24RGB);
  AddPage(30, 20, vl1g);
  shell.IO().Params().bitsPerSample = 1;
  shell.IO().Params().samplesPerPixel = 1;
  shell.Store().PageParams(0)->SetDpiX(150);
  shell.Store().PageParams(0)->SetDpiY(150);
  Select({0, 1});
  ChooseFile(dir / "d.png", efPNG);
  ExportPages(shell);
  const TIOParamsVals colour = ReadParams(dir / "d_0001.png"), bilevel = ReadParams(dir / "d_0002.png");
  EXPECT_EQ(colour.samplesPerPixel, 3);
  EXPECT_EQ(colour.bitsPerSample, 8);
  EXPECT_EQ(colour.dpiX, 150);
  EXPECT_EQ(bilevel.samplesPerPixel, 1);
  EXPECT_EQ(bilevel.bitsPerSample, 1);
}

// An unedited page read from a JPEG file is exported to JPEG as the file's bytes; a quality
// asked for in the saving parameters, or an edit of the page, encodes it from its image.
TEST_F(SaveExportTest, UneditedJpegPagesExportAsTheirFilesBytes) {
  const std::filesystem::path photo = dir / "photo.jpg";
  {
    TVlBitmap b(64, 48, vl24RGB);
    ASSERT_FALSE(b.IsEmpty());
    for (std::int32_t y = 0; y < 48; ++y)
      for (std::int32_t x = 0; x < 3 * 64; ++x) b.RowPointer(y)[x] = static_cast<std::uint8_t>(x * 5 + y * 3);
    TVlIO io;
    io.SetTargetBitmap(&b);
    io.Params().jpegQuality = 60;
    io.SaveImageFile(photo.string());
    ASSERT_FALSE(io.aborting);
  }
  TVlPageStore& store = shell.Store();
  store.MIO().LoadAllFromFile(photo.string());
  ASSERT_EQ(store.PageCount(), 1);
  const std::string original = ReadAll(photo);
  auto exportTo = [&](const std::string& name) {
    Select({0});
    ChooseFile(dir / name, efJPEG);
    ExportPages(shell);
    EXPECT_TRUE(prompter.messages.empty()) << "no failure reported";
    return ReadAll(dir / name);
  };
  EXPECT_EQ(exportTo("same.jpg"), original);
  shell.IO().Params().jpegQuality = 30;
  EXPECT_NE(exportTo("asked.jpg"), original) << "a quality asked for";
  shell.IO().Params().jpegQuality = TIOParamsVals().jpegQuality;
  EXPECT_EQ(exportTo("again.jpg"), original);
  TVlBitmap page;
  ASSERT_TRUE(store.CopyPageImage(0, page));
  page.RowPointer(0)[0] ^= 0xFF;
  ASSERT_TRUE(store.SetPageImage(0, page));
  EXPECT_NE(exportTo("edited.jpg"), original) << "an edited page";
}

// PCX, BMP (both header forms), TGA and DCX export write one file per page; the two bitmap
// filters set the header form (OS/2 2, Windows 1) before writing.
TEST_F(SaveExportTest, SecondaryFormatsAreWritten) {
  AddPages(2);
  const struct Case {
    int filter;
    const char* file;
    int bmpVersion;
    std::vector<std::uint8_t> start;  // the first bytes of each written file
  } cases[] = {{efPCX, "a.pcx", -1, {10}},
               {efWindowsBMP, "w.bmp", 1, {'B', 'M'}},
               {efOS2BMP, "o.bmp", 2, {'B', 'M'}},
               {efTGA, "a.tga", -1, {1}},  // an empty image ID and its terminator
               {efDCX, "a.dcx", -1, {0xB1, 0x68, 0xDE, 0x3A}},
               {efGIF, "a.gif", -1, {'G', 'I', 'F', '8', '9', 'a'}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    prompter.messages.clear();
    shell.IO().Params().bmpVersion = 0;
    Select({0, 1});
    ChooseFile(dir / c.file, c.filter);
    ExportPages(shell);
    EXPECT_TRUE(prompter.messages.empty());
    EXPECT_EQ(shell.IO().Params().bmpVersion, c.bmpVersion < 0 ? 0 : c.bmpVersion);
    for (int page : {1, 2}) {
      const std::filesystem::path name = VlPageFileName(dir.Path(), std::filesystem::path(c.file).stem(), page,
                                                        std::filesystem::path(c.file).extension());
      std::ifstream in(name, std::ios::binary);
      std::vector<std::uint8_t> head(c.start.size() + 16);
      in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
      ASSERT_TRUE(in) << name;
      EXPECT_TRUE(std::equal(c.start.begin(), c.start.end(), head.begin())) << name;
      if (c.filter == efOS2BMP) {
        EXPECT_EQ(head[14], 12);  // the core header
      }
      if (c.filter == efWindowsBMP) {
        EXPECT_EQ(head[14], 40);
      }
    }
    ExpectBusyBalanced();
  }
}

// Every export format has its writer; a file that cannot be created ends the export with an
// error naming it.
TEST_F(SaveExportTest, AFileThatCannotBeCreatedIsReported) {
  AddPages(2);
  // A folder that does not exist: the file cannot be created.
  prompter.messages.clear();
  Select({1});
  ChooseFile(dir / "none" / "b.png", efPNG);
  prompter.answers.push_back(TModalResult::mrOK);
  ExportPages(shell);
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "无法创建文件：\n" + (dir / "none" / "b.png").string());
}
