// The batch window's logic (TBatchSession): listing, counting and splitting whole TIFF files.
#include "app/shell/batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "imaging/io/vlmio.h"
#include "imaging/stream.h"
#include "shell_test_support.h"
#include "tiff/tiff_pages.h"

namespace fs = std::filesystem;

namespace {

// A TIFF file with one bilevel page per width (height 16), so pages are told apart by width.
void WriteTiff(const fs::path& path, const std::vector<int>& widths) {
  TVlPageStore s;
  for (int w : widths) {
    const int at = s.InsertPageNoSelect(s.PageCount());
    TVlBitmap b(w, 16, vl1g);
    // ASSERT_FALSE inside a void helper only returns from WriteTiff, so a failed bitmap ends this
    // file's writing while the calling test goes on and fails later on its own checks.
    ASSERT_FALSE(b.IsEmpty());
    b.FillImage(1);
    // After the whole page is filled with 1, a strip w/2 wide and 3 rows high is set to 0 (20 x 3
    // for width 40), so no page is a uniform image.
    b.FillArea(0, 0, w / 2, 3, 0);
    ASSERT_TRUE(s.SetPageImage(at, b));
    // Both parameters are set for each page so that it is saved as a one-sample, one-bit image
    // rather than taking whatever defaults the store holds.
    s.PageParams(at)->bitsPerSample = 1;
    s.PageParams(at)->samplesPerPixel = 1;
  }
  s.MIO().SaveAllToFile(path.string());
  // The store's I/O object reports a failed save through its aborting flag, so this check is what
  // catches a file that could not be written.
  ASSERT_FALSE(s.MIO().aborting);
}

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, which
  // never matches a real page.
  return {std::istreambuf_iterator<char>(in), {}};
}

// Page `index` of `file` as the core's page copy writes it.
std::string PageBytes(const fs::path& file, int index) {
  TVlFileStream in(file, TVlFileStream::Mode::read);
  TVlMemoryStream out;
  // EXPECT rather than ASSERT, so a failed extraction still returns the partial output and the
  // byte comparison in the caller reports the mismatch.
  EXPECT_TRUE(ExtractTIFFPage(in, index, out).ok());
  return {reinterpret_cast<const char*>(out.Data()), static_cast<std::size_t>(out.Size())};
}

class TBatchTestHost : public TBatchHost {
 public:
  // enabledDepth is 1 while the panels are disabled and 0 once they are enabled again; a second
  // disable without an enable would make it 2 and fail the progress check.
  int enabledDepth = 0, disables = 0, progressEnds = 0, statusChanges = 0;
  std::vector<std::string> messages;
  std::vector<int> percents;
  std::function<void(int percent, const std::string& message)> onProgress;

  void SetPanelsEnabled(bool on) override {
    if (!on)
      ++disables;
    enabledDepth += on ? 0 : 1;
    // Enabling resets the depth to 0 outright, so tests that end on 0 prove the last call
    // re-enabled the panels.
    if (on)
      enabledDepth = 0;
  }
  void ShowBatchProgress(int percent, const std::string& message) override {
    // Every progress report must arrive while the panels are disabled exactly once.
    EXPECT_EQ(enabledDepth, 1) << "progress while the buttons are enabled";
    percents.push_back(percent);
    messages.push_back(message);
    // The hook runs after the percent and message are recorded, so a test can act on the n-th
    // report by checking percents.size().
    if (onProgress)
      onProgress(percent, message);
  }
  void EndBatchProgress() override { ++progressEnds; }
  void FileStatusChanged() override { ++statusChanges; }
};

// Expected text of the information box shown after a split that ran to its end.
const char* const kDone = "快速统计和拆分TIF页面\n\n快速拆分完成！";

class BatchTest : public ::testing::Test {
 protected:
  TTempFolder dir{"batch"};
  TScriptedPrompter prompter;
  TBatchTestHost host;
  // Declared after prompter and host, so both are constructed before the session that is built
  // from them.
  TBatchSession session{prompter, host};

  // A zero interval keeps progress reports from being held back by time, so each test can expect
  // one report per step.
  void SetUp() override { session.SetProgressInterval(std::chrono::milliseconds(0)); }

  fs::path File(const std::string& name, const std::vector<int>& widths) {
    const fs::path p = dir / name;
    // Creates subfolders such as "in/sub" so names with folders can be written directly.
    fs::create_directories(p.parent_path());
    WriteTiff(p, widths);
    return p;
  }
  void Add(const std::vector<fs::path>& files) {
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.string());
    // The scripted prompter answers the next open dialog with this queued list, which the add
    // click then takes.
    prompter.openAnswers.push_back(names);
    session.sbAddFilesClick();
  }
  fs::path Out() {
    const fs::path o = dir / "out";
    // Recreated on every call, so a block that removed the folder gets an empty one back.
    fs::create_directories(o);
    return o;
  }
  std::vector<std::string> Listed() {
    std::vector<std::string> v;
    for (int i = 0; i < session.Store().PageCount(); ++i)
      v.push_back(fs::path(session.Store().PageFileName(i)).filename().string());
    return v;
  }
  static std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(folder)) v.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before comparison.
    std::sort(v.begin(), v.end());
    return v;
  }
};

}  // namespace

TEST(BatchTexts, FileSizesAndListedExtensions) {
  const struct {
    std::uintmax_t bytes;
    const char* text;
  } sizes[] = {{0, "0K"},
               {1023, "0K"},
               {38000, "37K"},
               {1048575, "1,023K"},
               {1310720, "1.25M"},
               {1048576, "1.00M"},
               {5368709120ULL, "5,120.00M"}};
  // Below 1 MiB the size is shown in whole KiB, truncated and with thousands separators (1048575 /
  // 1024 = 1023.99 gives "1,023K"); from 1 MiB on it is MiB with two decimals (1310720 / 1048576 =
  // 1.25, 5368709120 / 1048576 = 5120).
  for (const auto& c : sizes) EXPECT_EQ(BatchFileSizeText(c.bytes), c.text) << c.bytes;

  // Accepted extensions are case-insensitive starts of "tiff" ("T", "TI", "Tif", "TIFF"); "IF",
  // "tiff2" and a trailing ".bak" are refused, as is a name without extension.
  for (const char* yes : {"a.tif", "b.TIFF", "c.Tif", "d.T", "e.TI"}) EXPECT_TRUE(IsBatchListedExtension(yes)) << yes;
  for (const char* no : {"a.jpg", "noext", "a.tiff2", "a.IF", "a.tif.bak"})
    EXPECT_FALSE(IsBatchListedExtension(no)) << no;
}

TEST_F(BatchTest, SplittingThreePagesGivesOneCompleteFilePerPage) {
  const fs::path src = File("Invoice.TIF", {40, 48, 56});
  Add({src});
  // The list holds one entry per file however many pages it has: three pages, one entry.
  ASSERT_EQ(session.Store().PageCount(), 1);
  const fs::path out = Out();
  prompter.folderAnswers.push_back(out.string());
  // This OK answers the completion box; the folder answer is taken by the folder browser.
  prompter.answers.push_back(TModalResult::mrOK);
  session.sbQuickExtractClick();

  ASSERT_EQ(prompter.folderRequests.size(), 1u);
  EXPECT_EQ(prompter.folderRequests[0], "请指定输出拆分页面的目录");
  // Output names are the source stem, an underscore, a four-digit 1-based page number and a
  // lowercase ".tif", even though the source ends in ".TIF".
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"Invoice_0001.tif", "Invoice_0002.tif", "Invoice_0003.tif"}));
  for (int i = 0; i < 3; ++i) {
    const fs::path page = out / ("Invoice_000" + std::to_string(i + 1) + ".tif");
    EXPECT_EQ(CountTIFFPagesOfFile(page), 1);
    // Each output file must equal, byte for byte, what ExtractTIFFPage writes for that page.
    EXPECT_EQ(Bytes(page), PageBytes(src, i)) << i;
  }
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, kDone);
  EXPECT_EQ(prompter.messages[0].kind, TMsgKind::information);
  // Progress: one step per page, "生成" with the name, up to 100 %.
  ASSERT_EQ(host.messages.size(), 3u);
  EXPECT_EQ(host.messages[2], "生成" + (out / "Invoice_0003.tif").string());
  // The percent for page i of n is (i + 1) * 100 / n in integer steps: 100/3 = 33, 200/3 = 66,
  // 300/3 = 100.
  EXPECT_EQ(host.percents, (std::vector<int>{33, 66, 100}));
  EXPECT_EQ(host.enabledDepth, 0);
  EXPECT_EQ(host.progressEnds, 1);
  EXPECT_FALSE(session.Working());
}

TEST_F(BatchTest, CancellingTheOutputFolderChangesNothing) {
  Add({File("a.tif", {40})});
  prompter.folderAnswers.push_back("");
  session.sbQuickExtractClick();
  EXPECT_TRUE(prompter.messages.empty());
  // The only disable comes from the add, so a cancelled folder choice never disabled the panels.
  EXPECT_EQ(host.disables, 1);  // only the add
}

TEST_F(BatchTest, OverwriteAnswersAllAndAbort) {
  const fs::path a = File("in/a.tif", {40, 48});
  const fs::path b = File("in/b.tif", {64});
  const std::string old = "not a page";
  // The question names the first existing output file the split reaches, which is a's first page.
  const std::string question = "输出图象文件已经存在：\n" + (dir / "out/a_0001.tif").string() + "\n是否覆盖该文件？";
  {
    // All: every page written, no further question.
    const fs::path out = Out();
    std::ofstream(out / "a_0001.tif") << old;
    std::ofstream(out / "a_0002.tif") << old;
    std::ofstream(out / "b_0001.tif") << old;
    Add({a, b});
    prompter.folderAnswers.push_back(out.string());
    prompter.answers = {TModalResult::mrAll, TModalResult::mrOK};
    session.sbQuickExtractClick();
    // Only two boxes: after "All" neither a_0002 nor b_0001 is asked about, and the second box is
    // the completion message.
    ASSERT_EQ(prompter.messages.size(), 2u);
    EXPECT_EQ(prompter.messages[0].text, question);
    EXPECT_EQ(prompter.messages[0].kind, TMsgKind::confirmation);
    EXPECT_EQ(prompter.messages[0].buttons, mbYes | mbNo | mbAbort | mbAll);
    EXPECT_EQ(prompter.messages[1].text, kDone);
    EXPECT_EQ(Bytes(out / "a_0002.tif"), PageBytes(a, 1));
    EXPECT_EQ(Bytes(out / "b_0001.tif"), PageBytes(b, 0));
    fs::remove_all(out);
  }
  {
    // Abort: nothing more is written, not even for the next file, and no completion message.
    prompter.messages.clear();
    const fs::path out = Out();
    std::ofstream(out / "a_0001.tif") << old;
    prompter.folderAnswers.push_back(out.string());
    // Abort needs no further answer, because no completion box follows it.
    prompter.answers = {TModalResult::mrAbort};
    session.sbQuickExtractClick();
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(Bytes(out / "a_0001.tif"), old);
    // b is still listed from the first block, yet b_0001 is not written, so abort ends the whole
    // run and not just the current file.
    EXPECT_EQ(FolderNames(out), std::vector<std::string>{"a_0001.tif"});
    EXPECT_TRUE(session.LastSplit().aborted);
    EXPECT_EQ(host.enabledDepth, 0);
    fs::remove_all(out);
  }
  {
    // No: that page is kept, the next existing one is asked about again.
    prompter.messages.clear();
    const fs::path out = Out();
    std::ofstream(out / "a_0001.tif") << old;
    std::ofstream(out / "a_0002.tif") << old;
    prompter.folderAnswers.push_back(out.string());
    // No keeps a_0001 and Yes replaces a_0002; b_0001 does not exist in this folder, so it gets no
    // question, and OK answers the completion box.
    prompter.answers = {TModalResult::mrNo, TModalResult::mrYes, TModalResult::mrOK};
    session.sbQuickExtractClick();
    ASSERT_EQ(prompter.messages.size(), 3u);
    EXPECT_EQ(Bytes(out / "a_0001.tif"), old);
    EXPECT_EQ(Bytes(out / "a_0002.tif"), PageBytes(a, 1));
    EXPECT_EQ(Bytes(out / "b_0001.tif"), PageBytes(b, 0));
  }
}

// Two listed files of the same name in different folders name the same page files: the second
// must not silently replace what the first has just written, even after "全部".
TEST_F(BatchTest, SameNameInTwoFoldersIsAskedAgainDespiteAll) {
  const fs::path first = File("one/x.tif", {40, 48});
  const fs::path second = File("two/x.tif", {72, 80, 88});
  Add({first, second});
  const fs::path out = Out();
  std::ofstream(out / "x_0001.tif") << "old";  // an older split: "全部" is the natural answer
  prompter.folderAnswers.push_back(out.string());
  // x_0001 (old file): All. Second file: x_0001 and x_0002 were written by this run: asked
  // again; No keeps the first file's page, Yes replaces it. x_0003 is new.
  prompter.answers = {TModalResult::mrAll, TModalResult::mrNo, TModalResult::mrYes, TModalResult::mrOK};
  session.sbQuickExtractClick();
  ASSERT_EQ(prompter.messages.size(), 4u);
  EXPECT_NE(prompter.messages[1].text.find((out / "x_0001.tif").string()), std::string::npos);
  EXPECT_NE(prompter.messages[2].text.find((out / "x_0002.tif").string()), std::string::npos);
  EXPECT_EQ(prompter.messages[3].text, kDone);
  EXPECT_EQ(Bytes(out / "x_0001.tif"), PageBytes(first, 0));
  EXPECT_EQ(Bytes(out / "x_0002.tif"), PageBytes(second, 1));
  EXPECT_EQ(Bytes(out / "x_0003.tif"), PageBytes(second, 2));
  EXPECT_EQ(session.LastSplit().written, 4);
  // Written counts the first file's two pages plus the second's x_0002 and x_0003 (4); skipped
  // counts the x_0001 kept by No (1).
  EXPECT_EQ(session.LastSplit().skipped, 1);
}

TEST_F(BatchTest, QuickCountReportsAllAndSelectedFiles) {
  const fs::path a = File("a.tif", std::vector<int>(5, 40));
  const fs::path b = File("b.tif", {40});
  const fs::path c = File("c.tif", std::vector<int>(12, 40));
  Add({a, b, c});
  TVlPageStore& s = session.Store();
  s.SelectPage(0);
  // In multi-selection mode SelectPage adds page 2 to the selection instead of replacing page 0.
  s.SetMultiSelectionMode(true);
  s.SelectPage(2);
  s.SetMultiSelectionMode(false);
  prompter.answers.push_back(TModalResult::mrOK);
  session.sbQuickCountClick();
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].kind, TMsgKind::information);
  EXPECT_EQ(prompter.messages[0].text,
            "快速统计和拆分TIF页面\n\n总共有3个TIF文件，包含18页面。\n选择了2个TIF文件，包含17页面。");
  // Counting reports before each file (0/3, 1/3, 2/3 of 100), unlike the split, which reaches 100.
  EXPECT_EQ(host.percents, (std::vector<int>{0, 33, 66}));
  EXPECT_EQ(host.enabledDepth, 0);

  // Files that are not TIFF (or have vanished) count 0 pages.
  std::ofstream(dir / "fake.tif") << "JFIF, not a TIFF";
  Add({dir / "fake.tif"});
  fs::remove(b);
  prompter.answers.push_back(TModalResult::mrOK);
  session.sbQuickCountClick();
  EXPECT_EQ(session.LastCount().files, 4);
  // Four entries are still counted as files, but the fake file and the removed b add no pages: 5 +
  // 12 + 0 + 0 = 17.
  EXPECT_EQ(session.LastCount().total, 17);
}

TEST_F(BatchTest, NotTiffFilesGiveNoOutput) {
  std::ofstream(dir / "fake.tif") << "JFIF, not a TIFF";
  Add({dir / "fake.tif", File("real.tif", {40})});
  const fs::path out = Out();
  prompter.folderAnswers.push_back(out.string());
  prompter.answers.push_back(TModalResult::mrOK);
  session.sbQuickExtractClick();
  // A file that is not a TIFF is passed over without stopping the split of the next listed file.
  EXPECT_EQ(FolderNames(out), std::vector<std::string>{"real_0001.tif"});
}

TEST_F(BatchTest, AddFolderTakesTiffFilesOnlyWithoutSubfolders) {
  const fs::path folder = dir / "in";
  File("in/a.tif", {40});
  File("in/b.TIFF", {40});
  File("in/sub/d.tif", {40});
  std::ofstream(folder / "c.jpg") << "x";
  prompter.folderAnswers.push_back(folder.string());
  session.sbAddFromDirClick();
  EXPECT_EQ(prompter.folderRequests.at(0), "增加目录下所有TIF文件（不含子目录）");
  // Only the folder's own TIFF names are listed, in this order, with their case kept; c.jpg and
  // sub/d.tif are not.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"a.tif", "b.TIFF"}));
  // A folder that does not exist, or a cancelled browser, changes nothing.
  prompter.folderAnswers = {(dir / "missing").string(), ""};
  session.sbAddFromDirClick();
  session.sbAddFromDirClick();
  EXPECT_EQ(Listed().size(), 2u);
}

TEST_F(BatchTest, RemoveNeedsASelection) {
  // Nothing listed: nothing happens.
  session.sbDeleteFileClick();
  EXPECT_TRUE(prompter.messages.empty());

  Add({File("a.tif", {40}), File("b.tif", {40}), File("c.tif", {40})});
  // With the list filled but nothing selected, the remove click must show an error instead of
  // removing.
  session.Store().DeselectAll();
  prompter.answers.push_back(TModalResult::mrOK);
  session.sbDeleteFileClick();
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].kind, TMsgKind::error);
  EXPECT_EQ(prompter.messages[0].text, "错误：未选定文件，请先选择需要移除的图像。");
  EXPECT_EQ(Listed().size(), 3u);

  session.Store().SelectPage(1);
  session.sbDeleteFileClick();
  EXPECT_EQ(Listed(), (std::vector<std::string>{"a.tif", "c.tif"}));
  EXPECT_EQ(session.Status().countText, "文件 1/2 ");
}

TEST_F(BatchTest, EmptyAllAsksFirst) {
  session.sbEmptyAllClick();  // empty list: no question
  EXPECT_TRUE(prompter.messages.empty());
  Add({File("a.tif", {40}), File("b.tif", {40})});
  // No answers the first question and keeps the list; Yes answers the second and empties it.
  prompter.answers = {TModalResult::mrNo, TModalResult::mrYes};
  session.sbEmptyAllClick();
  EXPECT_EQ(Listed().size(), 2u);
  session.sbEmptyAllClick();
  EXPECT_EQ(Listed().size(), 0u);
  ASSERT_EQ(prompter.messages.size(), 2u);
  EXPECT_EQ(prompter.messages[0].text, "要清空图像库吗？所有TIF文件将从列表中删除！\n");
  EXPECT_EQ(prompter.messages[0].buttons, mbYesNo);
  EXPECT_EQ(session.Status().countText, "文件数量总计[0]");
}

TEST_F(BatchTest, RefreshDropsVanishedFilesAndReselectsTheRememberedOne) {
  const fs::path a = File("a.tif", {40}), b = File("b.tif", {40}), c = File("c.tif", {40});
  Add({a, b, c});
  // Releasing the mouse over entry 2 remembers that file's path for the refresh below.
  session.MouseReleasedOver(2);
  EXPECT_EQ(session.RememberedPath(), c.string());
  fs::remove(a);
  session.sbRefreshClick();
  EXPECT_EQ(Listed(), (std::vector<std::string>{"b.tif", "c.tif"}));
  // After a is dropped, c moves from index 2 to index 1 and is selected again through the
  // remembered path.
  EXPECT_EQ(session.Store().SelectedPage(), 1);
  EXPECT_EQ(session.Store().SelectedPageCount(), 1);
  fs::remove(c);
  session.sbRefreshClick();
  EXPECT_EQ(Listed(), std::vector<std::string>{"b.tif"});
  // Once the remembered file is gone too, the selection falls to the first remaining entry.
  EXPECT_EQ(session.Store().SelectedPage(), 0);
}

TEST_F(BatchTest, CaptionsAndFileInformation) {
  const fs::path a = File("fax.tif", {40, 48});
  Add({a});
  session.PrepareCaptions(0);
  EXPECT_EQ(session.Store().PageInfoText(0), "共 2 页");
  EXPECT_EQ(session.Store().PageBottomText(0), "fax.tif");
  // The entry's page is loaded before the mouse release, so the status can give image size and
  // colours.
  ASSERT_TRUE(session.Store().LoadPage(0));
  session.MouseReleasedOver(0);
  const TBatchStatus& st = session.Status();
  EXPECT_TRUE(st.fileInfo);
  EXPECT_EQ(st.path, a.string());
  // Width and height of the first page (40 x 16), then the colour count of a one-bit page (2).
  EXPECT_EQ(st.imageInfo, "40 x 16 x 2");
  EXPECT_EQ(st.fileSize, BatchFileSizeText(fs::file_size(a)));
  // Only the length of the date text is checked, since the file's time differs from run to run.
  EXPECT_EQ(st.fileDate.size(), 19u);
  EXPECT_EQ(st.countText, "文件 1/1 ");
}

TEST_F(BatchTest, HelpText) {
  prompter.answers.push_back(TModalResult::mrOK);
  session.sbHelpClick();
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].kind, TMsgKind::information);
  EXPECT_EQ(prompter.messages[0].text,
            "快速统计和拆分TIF页面\n\n快速统计 - 快速统计所有TIF包含的页面总数。\n快速拆分 - "
            "快速把所有TIF包含的页面拆分为单个TIF文件。\n\n处理过程无需解读TIF的图像内容，因此处理速度极快。");
}

// Cancelling from the progress state ends the split after the page file at hand: no completion
// message, no partial or temporary file, every file left is a complete page.
TEST_F(BatchTest, CancelLeavesOnlyCompletePageFiles) {
  const fs::path src = File("long.tif", std::vector<int>(10, 64));
  Add({src});
  const fs::path out = Out();
  prompter.folderAnswers.push_back(out.string());
  host.onProgress = [&](int, const std::string&) {
    // The percent is pushed before the hook runs, so this fires during the fourth report.
    if (host.percents.size() == 4)
      session.RequestCancel();
  };
  session.sbQuickExtractClick();
  EXPECT_TRUE(prompter.messages.empty());
  EXPECT_TRUE(session.LastSplit().cancelled);
  // Cancelling during the fourth report leaves exactly three files, so the page named in that
  // report is never written.
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"long_0001.tif", "long_0002.tif", "long_0003.tif"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Bytes(out / ("long_000" + std::to_string(i + 1) + ".tif")), PageBytes(src, i));
  EXPECT_EQ(host.enabledDepth, 0);
  EXPECT_FALSE(session.Working());

  // A count cancelled in its progress state shows no summary.
  host.onProgress = [&](int, const std::string&) { session.RequestCancel(); };
  session.sbQuickCountClick();
  EXPECT_TRUE(prompter.messages.empty());
  EXPECT_TRUE(session.LastCount().cancelled);
}

TEST_F(BatchTest, AnOutputFileThatCannotBeCreatedEndsTheSplitWithAnError) {
  Add({File("a.tif", {40, 48})});
  // The folder is never created, so the first output file cannot be created.
  const fs::path out = dir / "missing-folder";
  prompter.folderAnswers.push_back(out.string());
  prompter.answers.push_back(TModalResult::mrOK);
  session.sbQuickExtractClick();
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].kind, TMsgKind::error);
  // The error box names the output file that could not be created, and nothing after it is tried.
  EXPECT_NE(prompter.messages[0].text.find((out / "a_0001.tif").string()), std::string::npos);
  EXPECT_TRUE(session.LastSplit().failed);
  EXPECT_EQ(host.enabledDepth, 0);
}
