// The print commands driven without a window: the dialogs are answered by the scripted prompter
// and the pages go to a recording printer, or through Qt Print Support into a PDF file checked
// with poppler.
#include "app/shell/print_commands.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/shell/shell.h"
#include "devices/print_test_support.h"
#include "devices/qt/qt_printer.h"
#include "pdf/pdf_test_util.h"
#include "shell_test_support.h"

namespace {

class PrintTest : public ::testing::Test {
 protected:
  TTempFolder dir{"print"};
  TScriptedPrompter prompter;
  TRecordingHost host;
  TVlShell shell{prompter, host, dir / "vellumo.ini"};
  TRecordingPrinter printer;

  // A page of one gray value at `dpi` (0: unknown).
  void AddPage(std::int32_t w, std::int32_t h, std::uint8_t value, std::int32_t dpi = 300) {
    // Each page is one 8-bit gray bitmap filled with a single value, so any sampled pixel of a
    // drawn page shows `value`.
    TVlBitmap b(w, h, vl8g);
    b.FillImage(value);
    // Inserting at PageCount() appends, so pages are numbered in the order they are added. The
    // returned index then receives the image and both resolutions.
    const int at = shell.Store().InsertPageNoSelect(shell.Store().PageCount());
    // A failing ASSERT here returns only from this helper, so the resolution lines below are
    // skipped and the test goes on.
    ASSERT_TRUE(shell.Store().SetPageImage(at, b));
    shell.Store().PageParams(at)->SetDpiX(dpi);
    shell.Store().PageParams(at)->SetDpiY(dpi);
  }
  // Builds a dialog answer that applies the optional edit to the request and then accepts it.
  // Cancel below is the answer that declines.
  static std::function<bool(TPrintDialogRequest&)> Print(std::function<void(TPrintDialogRequest&)> edit = {}) {
    return [edit](TPrintDialogRequest& r) {
      if (edit)
        edit(r);
      return true;
    };
  }
  static bool Cancel(TPrintDialogRequest&) { return false; }
};

// Compares the ten layout settings in a fixed order: top, left, right, bottom, horizontal,
// vertical, sizeMode, specified width and height, then gamma. Integer settings are widened to
// double so one tolerance fits all.
void ExpectLayout(const TPrintLayout& l, std::initializer_list<double> values) {
  const double got[] = {l.top,
                        l.left,
                        l.right,
                        l.bottom,
                        double(l.horizontal),
                        double(l.vertical),
                        double(l.sizeMode),
                        l.specifiedWidth,
                        l.specifiedHeight,
                        l.gamma};
  std::size_t i = 0;
  // The failure message prints i - 1 because i has already moved past the setting being checked.
  for (double v : values) EXPECT_NEAR(got[i++], v, 1e-9) << "setting " << i - 1;
}

}  // namespace

TEST_F(PrintTest, AllPagesOneJobOneSheetEachFromTheFixedDefaults) {
  // An empty page list returns false before any dialog is opened.
  EXPECT_FALSE(PrintAllPages(shell, printer));  // an empty list opens no dialog
  EXPECT_TRUE(prompter.printRequests.empty());
  for (int i = 0; i < 3; ++i) AddPage(100 + i, 50, std::uint8_t(10 * i));
  shell.SetDocumentPath("/tmp/文档.tif");
  prompter.printAnswers.push_back(Print([](TPrintDialogRequest& r) { r.layout.horizontal = 0; }));
  ASSERT_TRUE(PrintAllPages(shell, printer));
  ASSERT_EQ(prompter.printRequests.size(), 1u);
  const TPrintDialogRequest& r = prompter.printRequests[0];
  EXPECT_TRUE(r.multiPage);
  // The title is the document path, a space, then the program name.
  EXPECT_EQ(r.title, "/tmp/文档.tif Vellumo");
  EXPECT_EQ(r.captions, (std::vector<std::string>{"Image 1", "Image 2", "Image 3"}));
  EXPECT_EQ(r.pages, (std::vector<std::int32_t>{0, 1, 2}));
  // The recorded request shows the layout as offered, before the answer set horizontal to 0:
  // margins of 1, centred (1, 1), size mode 1, 6 x 4, gamma 1.
  ExpectLayout(r.layout, {1, 1, 1, 1, 1, 1, 1, 6, 4, 1});
  EXPECT_EQ(r.printer, &printer);
  // The preview reads pages from the page store on demand.
  TVlBitmap preview;
  double rx = 0, ry = 0;
  // Index 2 is the third page, 102 pixels wide at its 300 dpi. Index 3 lies past the three pages
  // and fails.
  ASSERT_TRUE(r.loadPage(2, preview, rx, ry));
  EXPECT_EQ(preview.Width(), 102);
  EXPECT_EQ(rx, 300);
  EXPECT_FALSE(r.loadPage(3, preview, rx, ry));

  // Refresh comes before the dialog and begin carries the title. Three sheets need only two "new"
  // calls between them, then end.
  EXPECT_EQ(printer.log, (std::vector<std::string>{"refresh", "begin /tmp/文档.tif Vellumo", "new", "new", "end"}));
  ASSERT_EQ(printer.draws.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(printer.draws[i].sheet, i);
    EXPECT_EQ(printer.draws[i].width, 100 + i);
    EXPECT_EQ(printer.draws[i].rect.left, 300);  // the left position chosen in the dialog
  }
  // The wait cursor was shown and every show was undone.
  EXPECT_EQ(host.waitCursorDepth, 0);
  EXPECT_GT(host.waitCursors, 0);

  // The next time the dialog starts from the defaults again; the chosen pages only.
  printer.log.clear();
  printer.draws.clear();
  // Only the chosen pages print, in the chosen order, so page 3 (width 102) comes before page 1
  // (width 100).
  prompter.printAnswers.push_back(Print([](TPrintDialogRequest& r) { r.pages = {2, 0}; }));
  ASSERT_TRUE(PrintAllPages(shell, printer));
  // The multi-page dialog keeps no memory of the previous choice: horizontal is back to the
  // default 1.
  EXPECT_EQ(prompter.printRequests[1].layout.horizontal, 1);
  ASSERT_EQ(printer.draws.size(), 2u);
  EXPECT_EQ(printer.draws[0].width, 102);
  EXPECT_EQ(printer.draws[1].width, 100);

  printer.log.clear();
  prompter.printAnswers.push_back(&PrintTest::Cancel);
  EXPECT_FALSE(PrintAllPages(shell, printer));
  // A cancelled dialog stops after the refresh; no job is begun.
  EXPECT_EQ(printer.log, (std::vector<std::string>{"refresh"}));
}

TEST_F(PrintTest, AllPagesCountPagesInTheBusyWindowAndACancelWithdrawsTheJob) {
  for (int i = 0; i < 4; ++i) AddPage(100 + i, 50, std::uint8_t(10 * i));
  prompter.printAnswers.push_back(Print());
  ASSERT_TRUE(PrintAllPages(shell, printer));
  // Progress is reported as (done, total), from (0, 4) up to (4, 4).
  EXPECT_EQ(host.pageProgress.front(), std::make_pair(0, 4));
  EXPECT_EQ(host.pageProgress.back(), std::make_pair(4, 4));
  EXPECT_EQ(host.busyDepth, 0);

  printer.log.clear();
  printer.draws.clear();
  host.pageProgress.clear();
  // The host reports a cancel at page 3, after two sheets are drawn. The OK answer closes the
  // message that follows.
  host.cancelAtPage = 3;
  prompter.printAnswers.push_back(Print());
  prompter.answers.push_back(TModalResult::mrOK);
  EXPECT_FALSE(PrintAllPages(shell, printer));
  // With no document path the title is empty, hence two spaces before the program name. The job is
  // aborted instead of ended.
  EXPECT_EQ(printer.log, (std::vector<std::string>{"refresh", "begin  Vellumo", "new", "abort"}));
  EXPECT_EQ(printer.draws.size(), 2u);
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "已取消打印：已处理 2 / 4 页，打印作业已撤销。");
  EXPECT_EQ(host.busyDepth, 0);
}

TEST_F(PrintTest, CurrentPageKeepsItsSettingsInTheViewsRecord) {
  // With no page shown, no dialog opens and the call returns false.
  EXPECT_FALSE(PrintCurrentPage(shell, printer));  // no page: no dialog
  AddPage(600, 300, 0, 200);
  shell.ShowPage(0);
  prompter.printAnswers.push_back(Print([](TPrintDialogRequest& r) {
    r.layout.sizeMode = 0;
    r.layout.vertical = 0;
    r.layout.gamma = 2;
    r.layout.specifiedWidth = 0;  // becomes 0.814
  }));
  ASSERT_TRUE(PrintCurrentPage(shell, printer));
  const TPrintDialogRequest& first = prompter.printRequests[0];
  EXPECT_FALSE(first.multiPage);
  // The single-page dialog has an empty title, so begin is logged with nothing after it.
  EXPECT_EQ(first.title, "");
  // Unset specified sizes start as the image's own size: 600 x 300 pixels at 200 dpi.
  ExpectLayout(first.layout, {1, 1, 1, 1, 1, 1, 1, 3, 1.5, 1});
  EXPECT_EQ(printer.log, (std::vector<std::string>{"refresh", "begin ", "end"}));
  ASSERT_EQ(printer.draws.size(), 1u);
  EXPECT_EQ(printer.draws[0].rect, (TPrintRect{825, 300, 900, 450}));  // 3 x 1.5 in at 300 dpi, centred
  // The page was filled with 0, so its first pixel reaches the printer as 0.
  EXPECT_EQ(printer.draws[0].firstRow[0], 0);

  prompter.printAnswers.push_back(Print());
  ASSERT_TRUE(PrintCurrentPage(shell, printer));
  // The second dialog starts from what the first print stored in the view's record. Both that
  // record and the request hold size mode 0, vertical 0, width 0.814 and gamma 2.
  ExpectLayout(prompter.printRequests[1].layout, {1, 1, 1, 1, 1, 0, 0, 0.814, 1.5, 2});
  ExpectLayout(shell.View().printPreview.layout, {1, 1, 1, 1, 1, 0, 0, 0.814, 1.5, 2});

  // Cancel leaves the record as it was.
  prompter.printAnswers.push_back(Print([](TPrintDialogRequest& r) { r.layout.top = 3; }));
  // Replaces the answer just queued with one that edits top and then declines, so the edit must
  // not reach the record.
  prompter.printAnswers.back() = [](TPrintDialogRequest& r) {
    r.layout.top = 3;
    return false;
  };
  EXPECT_FALSE(PrintCurrentPage(shell, printer));
  EXPECT_EQ(shell.View().printPreview.layout.top, 1);
}

TEST_F(PrintTest, AJobThePrinterRefusesEndsWithAnErrorBox) {
  AddPage(10, 10, 0);
  shell.ShowPage(0);
  // The recording printer refuses to begin the job.
  printer.beginOk = false;
  prompter.printAnswers.push_back(Print());
  prompter.answers.push_back(TModalResult::mrOK);
  EXPECT_FALSE(PrintCurrentPage(shell, printer));
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].kind, TMsgKind::error);
  // rfind from position 0 returns 0 only when the text starts with the failure message.
  EXPECT_EQ(prompter.messages[0].text.rfind(kPrintFailedMessage, 0), 0u);
}

// Into a PDF file through Qt Print Support, as the program prints.
TEST_F(PrintTest, PdfOfThreePagesHasThreeSheetsAndUnknownResolutionIsDevicePixels) {
  // The check depends on poppler's command-line tools, so the test is skipped without them.
  if (!ToolAvailable("pdfinfo") || !ToolAvailable("pdfimages"))
    GTEST_SKIP() << "poppler is not installed";
  AddPage(400, 300, 0, 0);  // unknown resolution
  AddPage(400, 300, 64, 100);
  AddPage(400, 300, 128, 100);
  const std::string pdf = (dir / "job.pdf").string();
  TQtPrinter qtPrinter;
  qtPrinter.SetPdfOutput(pdf);
  prompter.printAnswers.push_back(Print([](TPrintDialogRequest& r) { r.layout.sizeMode = 0; }));
  ASSERT_TRUE(PrintAllPages(shell, qtPrinter));
  std::string out;
  ASSERT_EQ(RunTool("pdfinfo '" + pdf + "'", out), 0) << out;
  EXPECT_NE(out.find("Pages:           3"), std::string::npos) << out;
  ASSERT_EQ(RunTool("pdfimages -list '" + pdf + "'", out), 0) << out;
  std::istringstream lines(out);
  std::vector<std::string> ppi;
  // In pdfimages -list rows, field 0 is the page, field 2 the type and fields 12 and 13 the x and
  // y ppi. Header and separator rows fail the "image" test and are skipped.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string f[14];
    for (std::string& field : f) fields >> field;
    if (f[2] == "image")
      ppi.push_back(f[0] + ":" + f[12] + "x" + f[13]);
  }
  // The page of unknown resolution is placed at the printer's device pixels, so its ppi equals the
  // printer resolution. The others keep their 100 dpi.
  const int dpi = qtPrinter.Printer().resolution();
  EXPECT_EQ(ppi, (std::vector<std::string>{"1:" + std::to_string(dpi) + "x" + std::to_string(dpi), "2:100x100",
                                           "3:100x100"}));
}
