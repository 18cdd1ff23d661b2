// The scan command driven without any window, against the scanner library's test backend:
// choose a source, scan, and append what came as new pages. Cancel or failure adds nothing
// and shows nothing.
#include "app/shell/scan.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "app/shell/shell.h"
#include "devices/sane_api.h"
#include "devices/sane_test_backend.h"
#include "shell_test_support.h"

namespace {

// Answers the scan command's questions from scripts and records what was asked.
class TScriptedScanPrompter : public TScanPrompter {
 public:
  // The chooser: picks the device of this name; empty: cancels.
  std::deque<std::string> sourceAnswers;
  // The options dialog: each answer sets options on the open scanner and returns true to scan.
  std::deque<std::function<bool(TVlScanner&)>> optionAnswers;
  // Polls of the cancel button before it reports a press (-1: never).
  int cancelAfterPolls = -1;
  std::vector<std::vector<TVlScanDevice>> chooserLists;
  std::vector<std::string> chooserPresets;
  int optionDialogs = 0, transfers = 0, transfersEnded = 0, polls = 0;

  bool ChooseScanSource(const std::vector<TVlScanDevice>& devices, std::string& name) override {
    chooserLists.push_back(devices);
    chooserPresets.push_back(name);
    if (sourceAnswers.empty()) {
      ADD_FAILURE() << "unexpected source chooser";
      return false;
    }
    const std::string answer = sourceAnswers.front();
    sourceAnswers.pop_front();
    if (answer.empty())
      return false;
    name = answer;
    return true;
  }
  bool ScanOptionsDialog(TVlScanner& scanner) override {
    ++optionDialogs;
    if (optionAnswers.empty()) {
      ADD_FAILURE() << "unexpected options dialog";
      return false;
    }
    auto answer = optionAnswers.front();
    optionAnswers.pop_front();
    return answer(scanner);
  }
  void BeginScanTransfer() override { ++transfers; }
  bool ScanCancelRequested() override { return cancelAfterPolls >= 0 && ++polls > cancelAfterPolls; }
  void EndScanTransfer() override { ++transfersEnded; }
};

// Options of a small page from test:0 ("name", "value" pairs), for the options dialog.
std::function<bool(TVlScanner&)> Options(std::vector<std::pair<std::string, std::string>> options, bool ok = true) {
  return [options, ok](TVlScanner& scanner) {
    for (const auto& [name, value] : options) EXPECT_TRUE(scanner.SetOption(name, value).ok()) << name;
    return ok;
  };
}

const std::vector<std::pair<std::string, std::string>> kSmallGray = {
    {"hand-scanner", "no"}, {"read-limit", "no"}, {"read-delay", "no"}, {"source", "Flatbed"},
    {"mode", "Gray"},       {"depth", "8"},       {"resolution", "30"}, {"tl-x", "0"},
    {"tl-y", "0"},          {"br-x", "40"},       {"br-y", "50"}};

std::vector<std::pair<std::string, std::string>> SmallGrayWith(std::vector<std::pair<std::string, std::string>> extra) {
  auto all = kSmallGray;
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

class ScanCommand : public ::testing::Test {
 protected:
  TTempFolder dir{"scan"};
  TScriptedPrompter prompter;  // no message box may appear
  TRecordingHost host;
  TVlShell shell{prompter, host, dir / "vellumo.ini"};
  TScriptedScanPrompter scan;
  TScanParameters parameters;

  void SetUp() override {
    if (!UseSaneTestBackend())
      GTEST_SKIP() << "the scanner library's test backend is not installed";
    shell.Startup();
  }
};

TEST_F(ScanCommand, ChosenSourceScansOnePageThatIsAppendedAndShown) {
  // One page already in the list: the scan goes to the end and becomes current.
  {
    TVlPageStore& s = shell.Store();
    const int at = s.InsertPageNoSelect(0);
    TVlBitmap b(5, 5, vl8g);
    b.FillImage(0);
    ASSERT_TRUE(s.SetPageImage(at, b));
  }
  scan.sourceAnswers = {"test:1"};
  scan.optionAnswers = {Options(kSmallGray)};
  EXPECT_EQ(Scan(shell, scan, parameters), 1);
  ASSERT_EQ(scan.chooserLists.size(), 1u);
  ASSERT_EQ(scan.chooserLists[0].size(), 2u);
  EXPECT_EQ(scan.chooserLists[0][0].name, "test:0");
  EXPECT_EQ(parameters.selectedSource, "test:1");
  EXPECT_EQ(scan.transfers, 1);
  EXPECT_EQ(scan.transfersEnded, 1);
  TVlPageStore& s = shell.Store();
  ASSERT_EQ(s.PageCount(), 2);
  EXPECT_EQ(s.SelectedPage(), 1);
  EXPECT_EQ(shell.ShownPage(), 1);
  EXPECT_EQ(shell.View().image.Width(), 47);  // 40 mm at 30 dpi
  EXPECT_EQ(shell.View().image.PixelFormat(), vl24RGB);
  EXPECT_EQ(shell.View().dpi, 30.0);
  EXPECT_EQ(s.PageImageWidth(1), 47);
  EXPECT_EQ(s.PageParams(1)->dpiX, 30);
  EXPECT_EQ(s.PageParams(1)->samplesPerPixel, 1);
  EXPECT_GT(host.viewChanged, 0);
  EXPECT_EQ(host.busyDepth, 0);
  EXPECT_EQ(host.maxBusyDepth, 1);
  EXPECT_FALSE(host.progress.empty());
  EXPECT_TRUE(prompter.messages.empty());

  // The next scan offers the remembered source first.
  scan.sourceAnswers = {""};
  EXPECT_EQ(Scan(shell, scan, parameters), 0);
  EXPECT_EQ(scan.chooserPresets.back(), "test:1");
}

TEST_F(ScanCommand, CancelOrFailureAddsNothingAndShowsNothing) {
  struct Case {
    const char* label;
    std::string source;                        // "" cancels the chooser
    std::function<bool(TVlScanner&)> options;  // null: the dialog is not reached
    int cancelAfterPolls = -1;
  };
  const Case cases[] = {
      {"chooser cancelled", "", nullptr},
      {"scanner does not open", "test:99", nullptr},
      {"options dialog cancelled", "test:0", Options(kSmallGray, false)},
      {"transfer cancelled", "test:0",
       Options(SmallGrayWith({{"read-delay", "yes"},
                              {"read-delay-duration", "20000"},
                              {"read-limit", "yes"},
                              {"read-limit-size", "47"}})),
       2},
      {"scanner fails in the transfer", "test:0",
       Options(SmallGrayWith({{"read-return-value", "SANE_STATUS_IO_ERROR"}}))},
      {"feeder empty", "test:0", Options(SmallGrayWith({{"read-return-value", "SANE_STATUS_NO_DOCS"}}))},
  };
  // Each case in a process of its own: a cancelled or failed transfer must not be followed by
  // another scan in the same program (tests/devices/sane_test_backend.h). The test backend
  // keeps its options from one opening to the next, but only within the child.
  for (const Case& c : cases) {
    RunScanInChild(c.label, [&] {
      TScriptedScanPrompter scripted;
      scripted.sourceAnswers = {c.source};
      if (c.options)
        scripted.optionAnswers = {c.options};
      scripted.cancelAfterPolls = c.cancelAfterPolls;
      const int viewChanged = host.viewChanged;
      EXPECT_EQ(Scan(shell, scripted, parameters), 0);
      EXPECT_EQ(shell.Store().PageCount(), 0);
      EXPECT_EQ(host.viewChanged, viewChanged);
      EXPECT_FALSE(shell.View().HasImage());
      EXPECT_EQ(scripted.optionDialogs, c.options ? 1 : 0);
      EXPECT_EQ(host.busyDepth, 0);
      EXPECT_EQ(host.waitCursorDepth, 0);
      EXPECT_TRUE(prompter.messages.empty());
    });
  }
}

TEST_F(ScanCommand, FeederScansEverySheetUntilItIsEmpty) {
  scan.sourceAnswers = {"test:0"};
  scan.optionAnswers = {Options(SmallGrayWith({{"resolution", "10"}, {"source", "Automatic Document Feeder"}}))};
  EXPECT_EQ(Scan(shell, scan, parameters), 10);
  EXPECT_EQ(shell.Store().PageCount(), 10);
  EXPECT_EQ(shell.Store().SelectedPage(), 9);
  EXPECT_EQ(shell.ShownPage(), 9);
}

TEST_F(ScanCommand, WithoutOptionsDialogTheSettingsAreNegotiated) {
  parameters.showUI = false;
  parameters.selectedSource = "test:0";
  parameters.settings.pixelType = TVlScanPixelType::lineart;
  parameters.settings.resolution = 20;
  parameters.settings.source = "Flatbed";
  parameters.settings.area = TVlScanArea{0, 0, 40, 50};
  EXPECT_EQ(AcquirePages(shell, scan, parameters), 1);
  EXPECT_EQ(scan.optionDialogs, 0);
  EXPECT_EQ(shell.View().image.PixelFormat(), vl1g);
  EXPECT_EQ(shell.Store().PageParams(0)->bitsPerSample, 1);
}

SANE_Status FailingInit(SANE_Int*, SANE_Auth_Callback) {
  return SANE_STATUS_IO_ERROR;
}

TEST_F(ScanCommand, LibraryThatCannotBeInitialisedEndsTheCommandQuietly) {
  TVlSaneApi api = VlSaneApi();
  api.init = FailingInit;
  TVlScopedSaneApi scoped(api);
  EXPECT_EQ(Scan(shell, scan, parameters), 0);
  EXPECT_TRUE(scan.chooserLists.empty());
  EXPECT_EQ(shell.Store().PageCount(), 0);
  EXPECT_TRUE(prompter.messages.empty());
}

}  // namespace
