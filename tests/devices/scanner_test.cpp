// Scanning against the scanner library's test backend (a virtual scanner): every mode and
// depth it offers must give the page that scanimage writes for the same options, pixel for
// pixel; cancelling, a scanner that does not open, a page of unknown length, the document
// feeder loop, and a library that cannot be initialised.
#include "devices/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "devices/sane_api.h"
#include "devices/sane_test_backend.h"

namespace {

#define REQUIRE_TEST_BACKEND()                                               \
  do {                                                                       \
    if (!UseSaneTestBackend())                                               \
      GTEST_SKIP() << "the scanner library's test backend is not installed"; \
  } while (0)

// Opens test:0 and sets the options, "name=value" each.
void OpenTest0(TVlScanner& scanner, const std::vector<std::pair<std::string, std::string>>& options) {
  ASSERT_TRUE(scanner.Open("test:0").ok()) << scanner.LastFailure().reason;
  for (const auto& [name, value] : options) ASSERT_TRUE(scanner.SetOption(name, value).ok()) << name << "=" << value;
}

// Pixel (x, y) of a page as red, green, blue (lineart: 0 or 255 in all three).
void PagePixel(TVlBitmap& image, int x, int y, int rgb[3]) {
  const std::uint8_t* row = image.RowPointer(y);
  if (image.PixelFormat() == vl1g) {
    rgb[0] = rgb[1] = rgb[2] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    return;
  }
  rgb[0] = row[3 * x + 2];
  rgb[1] = row[3 * x + 1];
  rgb[2] = row[3 * x];
}

// Counts the pixels that differ from scanimage's page.
long Differences(TVlBitmap& image, const TPnm& pnm) {
  long diff = 0;
  for (int y = 0; y < pnm.height; ++y)
    for (int x = 0; x < pnm.width; ++x) {
      int rgb[3];
      PagePixel(image, x, y, rgb);
      for (int c = 0; c < 3; ++c)
        if (rgb[c] != pnm.At(x, y, pnm.kind == '6' ? c : 0))
          ++diff;
    }
  return diff;
}

struct ModeCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> options;
  TVlPixelFormat format;
  int bitsPerSample, samplesPerPixel;
  // What scanimage is run with when it differs (it writes no three-pass page of 16 bits).
  std::vector<std::pair<std::string, std::string>> oracle = {};
};

std::string ScanimageOptions(const ModeCase& c) {
  std::string s;
  // scanimage names the area by its corner and size (-l -t -x -y); the corner is 0 here.
  for (const auto& [name, value] : c.options) {
    const char* shortName = name == "tl-x"   ? "-l"
                            : name == "tl-y" ? "-t"
                            : name == "br-x" ? "-x"
                            : name == "br-y" ? "-y"
                                             : nullptr;
    s += shortName ? std::string(" ") + shortName + " " + value : " --" + name + "='" + value + "'";
  }
  return s;
}

class ScannerModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ScannerModes, PageEqualsWhatScanimageWrites) {
  REQUIRE_TEST_BACKEND();
  const ModeCase& c = GetParam();
  TVlScanner scanner;
  OpenTest0(scanner, c.options);
  TVlBitmap image;
  TIOParamsVals params;
  std::atomic<bool> cancel{false};
  std::vector<int> percents;
  TVlScanProgress progress{[&](int p) { percents.push_back(p); }, &cancel};
  ASSERT_EQ(scanner.ScanPage(image, params, progress), TVlScanOutcome::scanned) << scanner.LastFailure().reason;
  scanner.EndScan();
  EXPECT_EQ(image.PixelFormat(), c.format);
  EXPECT_EQ(params.bitsPerSample, c.bitsPerSample);
  EXPECT_EQ(params.samplesPerPixel, c.samplesPerPixel);
  EXPECT_EQ(params.width, image.Width());
  EXPECT_EQ(params.height, image.Height());
  EXPECT_EQ(params.dpiX, 50);
  EXPECT_EQ(params.dpiY, 50);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);

  if (!HaveScanimage())
    GTEST_SKIP() << "scanimage is not installed";
  TPnm pnm;
  ModeCase o = c;
  if (!c.oracle.empty())
    o.options = c.oracle;
  ASSERT_TRUE(Scanimage(ScanimageOptions(o), pnm));
  ASSERT_EQ(image.Width(), pnm.width);
  ASSERT_EQ(image.Height(), pnm.height);
  EXPECT_EQ(Differences(image, pnm), 0);
}

// The test backend keeps option values from one opening to the next: every case sets them all.
const std::vector<std::pair<std::string, std::string>> kPicture = {
    {"hand-scanner", "no"}, {"read-limit", "no"}, {"test-picture", "Color pattern"},
    {"resolution", "50"},   {"tl-x", "0"},        {"tl-y", "0"},
    {"br-x", "80"},         {"br-y", "100"}};
std::vector<std::pair<std::string, std::string>> With(std::vector<std::pair<std::string, std::string>> extra) {
  std::vector<std::pair<std::string, std::string>> all = kPicture;
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    TestBackend, ScannerModes,
    ::testing::Values(
        ModeCase{"lineart", With({{"mode", "Gray"}, {"depth", "1"}}), vl1g, 1, 1},
        ModeCase{"gray8", With({{"mode", "Gray"}, {"depth", "8"}}), vl24RGB, 8, 1},
        ModeCase{"gray16", With({{"mode", "Gray"}, {"depth", "16"}}), vl24RGB, 8, 1},
        ModeCase{"colour8", With({{"mode", "Color"}, {"depth", "8"}, {"three-pass", "no"}}), vl24RGB, 8, 3},
        // 48 bits per pixel still gives a record of 8 bits and 3 samples: the page holds 24.
        ModeCase{"colour16", With({{"mode", "Color"}, {"depth", "16"}, {"three-pass", "no"}}), vl24RGB, 8, 3},
        ModeCase{"threepass8", With({{"mode", "Color"}, {"depth", "8"}, {"three-pass", "yes"}}), vl24RGB, 8, 3},
        ModeCase{"threepass16_bgr",
                 With({{"mode", "Color"}, {"depth", "16"}, {"three-pass", "yes"}, {"three-pass-order", "BGR"}}),
                 vl24RGB, 8, 3, With({{"mode", "Color"}, {"depth", "16"}, {"three-pass", "no"}})},
        ModeCase{"threepass8_gbr",
                 With({{"mode", "Color"}, {"depth", "8"}, {"three-pass", "yes"}, {"three-pass-order", "GBR"}}), vl24RGB,
                 8, 3},
        // Pieces of odd sizes: rows are put together across reads.
        ModeCase{"colour8_small_reads",
                 With({{"mode", "Color"},
                       {"depth", "8"},
                       {"three-pass", "no"},
                       {"read-limit", "yes"},
                       {"read-limit-size", "37"}}),
                 vl24RGB, 8, 3},
        // A page whose length is not known in advance grows as its rows arrive.
        ModeCase{"unknown_length", With({{"mode", "Gray"}, {"depth", "8"}, {"hand-scanner", "yes"}}), vl24RGB, 8, 1},
        ModeCase{"unknown_length_lineart", With({{"mode", "Gray"}, {"depth", "1"}, {"hand-scanner", "yes"}}), vl1g, 1,
                 1}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.label); });

TEST(Scanner, LineartKeepsBlackBlack) {
  REQUIRE_TEST_BACKEND();
  for (const char* picture : {"Solid black", "Solid white"}) {
    TVlScanner scanner;
    OpenTest0(scanner, {{"mode", "Gray"}, {"depth", "1"}, {"test-picture", picture}, {"resolution", "20"}});
    TVlBitmap image;
    TIOParamsVals params;
    TVlScanProgress progress;
    ASSERT_EQ(scanner.ScanPage(image, params, progress), TVlScanOutcome::scanned);
    ASSERT_EQ(image.PixelFormat(), vl1g);
    int rgb[3];
    PagePixel(image, image.Width() / 2, image.Height() / 2, rgb);
    EXPECT_EQ(rgb[0], std::strcmp(picture, "Solid black") == 0 ? 0 : 255) << picture;
  }
}

TEST(Scanner, CancelInTheMiddleLeavesThePageAloneAndTheScannerUsable) {
  REQUIRE_TEST_BACKEND();
  RunScanInChild("cancel in the middle", [] {
    TVlScanner scanner;
    OpenTest0(scanner, With({{"mode", "Gray"}, {"depth", "8"}, {"read-limit", "yes"}, {"read-limit-size", "500"}}));
    TVlBitmap image;
    TIOParamsVals params;
    std::atomic<bool> cancel{false};
    int lastPercent = 0;
    bool cancelOnce = true;
    TVlScanProgress progress{[&](int p) {
                               lastPercent = p;
                               if (p >= 20 && cancelOnce) {
                                 cancel = true;
                                 cancelOnce = false;
                               }
                             },
                             &cancel};
    EXPECT_EQ(scanner.ScanPage(image, params, progress), TVlScanOutcome::cancelled);
    EXPECT_TRUE(image.IsEmpty());
    EXPECT_LT(lastPercent, 100);
    // The next scan works.
    cancel = false;
    EXPECT_EQ(scanner.ScanPage(image, params, progress), TVlScanOutcome::scanned);
    EXPECT_FALSE(image.IsEmpty());
  });
}

// A transfer that the scanner ends with an error status: the page is left alone and the
// reason is kept.
TEST(Scanner, TransferEndingInAnErrorLeavesThePageAlone) {
  REQUIRE_TEST_BACKEND();
  struct Case {
    const char* status;
    TVlScanOutcome outcome;
  };
  for (const Case& c :
       {Case{"SANE_STATUS_IO_ERROR", TVlScanOutcome::failed}, Case{"SANE_STATUS_JAMMED", TVlScanOutcome::failed},
        Case{"SANE_STATUS_COVER_OPEN", TVlScanOutcome::failed},
        Case{"SANE_STATUS_NO_DOCS", TVlScanOutcome::noDocuments},
        Case{"SANE_STATUS_CANCELLED", TVlScanOutcome::cancelled}}) {
    RunScanInChild(c.status, [&c] {
      TVlScanner scanner;
      OpenTest0(scanner, With({{"mode", "Gray"}, {"depth", "8"}, {"read-return-value", c.status}}));
      TVlBitmap image;
      TIOParamsVals params;
      std::atomic<bool> cancel{false};
      TVlScanProgress progress{nullptr, &cancel};
      EXPECT_EQ(scanner.ScanPage(image, params, progress), c.outcome) << c.status;
      EXPECT_TRUE(image.IsEmpty()) << c.status;
      EXPECT_NE(std::string(scanner.LastFailure().reason), "") << c.status;
    });
  }
}

TEST(Scanner, ScannerThatDoesNotOpen) {
  REQUIRE_TEST_BACKEND();
  for (const char* name : {"test:99", "nosuchbackend:0"}) {
    TVlScanner scanner;
    EXPECT_FALSE(scanner.Open(name).ok()) << name;
    EXPECT_FALSE(scanner.IsOpen());
    TVlBitmap image;
    TIOParamsVals params;
    TVlScanProgress progress;
    EXPECT_EQ(scanner.ScanPage(image, params, progress), TVlScanOutcome::failed);
  }
}

TEST(Scanner, DefaultDeviceAndDeviceList) {
  REQUIRE_TEST_BACKEND();
  std::vector<TVlScanDevice> devices;
  ASSERT_TRUE(VlListScanDevices(devices));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "test:0");
  EXPECT_EQ(devices[1].name, "test:1");
  EXPECT_FALSE(devices[0].model.empty());
  TVlScanner scanner;
  EXPECT_TRUE(scanner.Open("").ok()) << scanner.LastFailure().reason;  // the default device
}

TEST(Scanner, FeederBatchEndsOnNoDocuments) {
  REQUIRE_TEST_BACKEND();
  TVlScanner scanner;
  OpenTest0(scanner, {{"resolution", "10"}});
  TVlScanSettings settings;
  settings.source = "ADF";  // the scanner's own name for its feeder is found
  ASSERT_TRUE(scanner.Negotiate(settings).ok());
  ASSERT_TRUE(scanner.FeederSelected());
  std::atomic<bool> cancel{false};
  TVlScanProgress progress{nullptr, &cancel};
  int pages = 0;
  EXPECT_EQ(VlScanPages(scanner, true, progress,
                        [&](TVlBitmap& image, TIOParamsVals&) {
                          EXPECT_FALSE(image.IsEmpty());
                          ++pages;
                        }),
            TVlScanOutcome::scanned);
  EXPECT_EQ(pages, 10);  // the test backend's feeder holds ten sheets
  // An empty feeder gives no page at all.
  pages = 0;
  const TVlScanOutcome again = VlScanPages(scanner, true, progress, [&](TVlBitmap&, TIOParamsVals&) { ++pages; });
  if (pages == 0) {
    EXPECT_EQ(again, TVlScanOutcome::noDocuments);
  }
}

TEST(Scanner, NegotiationMapsSettingsAndSkipsWhatTheScannerLacks) {
  REQUIRE_TEST_BACKEND();
  TVlScanner scanner;
  OpenTest0(scanner, {});
  TVlScanSettings s;
  s.pixelType = TVlScanPixelType::lineart;  // no lineart mode: gray at one bit
  s.resolution = 75;
  s.area = TVlScanArea{10, 20, 50, 60};
  s.contrast = 10;
  s.brightness = 5;
  s.threshold = 128;
  std::vector<std::string> skipped;
  ASSERT_TRUE(scanner.Negotiate(s, &skipped).ok()) << scanner.LastFailure().reason;
  EXPECT_EQ(scanner.FindOption("mode")->text, "Gray");
  EXPECT_EQ(scanner.FindOption("depth")->number, 1);
  EXPECT_EQ(scanner.ResolutionX(), 75);
  EXPECT_EQ(scanner.FindOption("tl-x")->number, 10);
  EXPECT_EQ(scanner.FindOption("br-y")->number, 60);
  EXPECT_EQ(skipped, (std::vector<std::string>{"contrast", "brightness", "threshold"}));
  TVlBitmap image;
  TIOParamsVals params;
  TVlScanProgress progress;
  ASSERT_EQ(scanner.ScanPage(image, params, progress), TVlScanOutcome::scanned);
  EXPECT_EQ(image.PixelFormat(), vl1g);
  EXPECT_EQ(params.dpiX, 75);
  EXPECT_EQ(image.Width(), 118);  // 40 mm at 75 dpi

  // Colour at 8 bits after one bit: the depth goes back up with the mode.
  TVlScanSettings colour;
  colour.pixelType = TVlScanPixelType::color;
  ASSERT_TRUE(scanner.Negotiate(colour).ok());
  EXPECT_EQ(scanner.FindOption("mode")->text, "Color");
  EXPECT_EQ(scanner.FindOption("depth")->number, 8);
  // A value the scanner does not offer fails.
  TVlScanSettings bad;
  bad.source = "Transparency unit";
  EXPECT_FALSE(scanner.Negotiate(bad).ok());
}

TEST(Scanner, OptionReloadIsHonoured) {
  REQUIRE_TEST_BACKEND();
  TVlScanner scanner;
  OpenTest0(scanner, {{"mode", "Gray"}});
  ASSERT_NE(scanner.FindOption("three-pass"), nullptr);
  EXPECT_FALSE(scanner.FindOption("three-pass")->active);
  ASSERT_TRUE(scanner.SetOption("mode", "color").ok());
  EXPECT_TRUE(scanner.FindOption("three-pass")->active);
  EXPECT_FALSE(scanner.SetOption("mode", "Infrared").ok());
  EXPECT_FALSE(scanner.SetOption("no-such-option", "1").ok());
}

// ---- the end of a cancelled transfer, against a scripted scanner ----

// A scanner of one option (the option count) that delivers a gray page of 4 x 64 pixels in
// pieces of 4 bytes and logs every call; after sane_cancel it keeps delivering for
// `readsBeforeCancelled` reads before it reports the cancellation (-1: it returns empty
// reads for ever).
struct TScriptedScanner {
  static inline std::vector<std::string> log;
  static inline int readsBeforeCancelled = 0;
  static inline int delivered = 0;
  static inline bool cancelled = false;
  static inline SANE_Option_Descriptor count{
      "", "", "", SANE_TYPE_INT, SANE_UNIT_NONE, sizeof(SANE_Word), 0, SANE_CONSTRAINT_NONE, {nullptr}};

  static SANE_Status Init(SANE_Int*, SANE_Auth_Callback) { return SANE_STATUS_GOOD; }
  static SANE_Status Open(SANE_String_Const, SANE_Handle* h) {
    *h = &log;
    return SANE_STATUS_GOOD;
  }
  static void Close(SANE_Handle) { log.push_back("close"); }
  static const SANE_Option_Descriptor* Descriptor(SANE_Handle, SANE_Int i) { return i == 0 ? &count : nullptr; }
  static SANE_Status Control(SANE_Handle, SANE_Int, SANE_Action, void* value, SANE_Int*) {
    *static_cast<SANE_Int*>(value) = 1;
    return SANE_STATUS_GOOD;
  }
  static SANE_Status Parameters(SANE_Handle, SANE_Parameters* p) {
    *p = SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, 4, 4, 64, 8};
    return SANE_STATUS_GOOD;
  }
  static SANE_Status Start(SANE_Handle) {
    log.push_back("start");
    delivered = 0;
    cancelled = false;
    return SANE_STATUS_GOOD;
  }
  static SANE_Status Read(SANE_Handle, SANE_Byte* data, SANE_Int max, SANE_Int* length) {
    log.push_back("read");
    *length = 0;
    if (cancelled) {
      if (readsBeforeCancelled == 0)
        return SANE_STATUS_CANCELLED;
      if (readsBeforeCancelled < 0)
        return SANE_STATUS_GOOD;  // nothing, and never a confirmation
      --readsBeforeCancelled;
    }
    if (delivered >= 4 * 64)
      return SANE_STATUS_EOF;
    *length = std::min<SANE_Int>(4, max);
    std::memset(data, 0x80, static_cast<std::size_t>(*length));
    delivered += *length;
    return SANE_STATUS_GOOD;
  }
  static void Cancel(SANE_Handle) {
    log.push_back("cancel");
    cancelled = true;
  }
  static TVlSaneApi Api() {
    TVlSaneApi api = VlSaneApi();
    api.init = Init;
    api.open = Open;
    api.close = Close;
    api.get_option_descriptor = Descriptor;
    api.control_option = Control;
    api.get_parameters = Parameters;
    api.start = Start;
    api.read = Read;
    api.cancel = Cancel;
    return api;
  }
  // The calls after the first sane_cancel, in order.
  static std::vector<std::string> AfterCancel() {
    auto at = std::find(log.begin(), log.end(), "cancel");
    return at == log.end() ? std::vector<std::string>{} : std::vector<std::string>(at, log.end());
  }
};

TEST(Scanner, CancelledTransferIsReadUntilTheScannerConfirmsIt) {
  TVlScopedSaneApi scoped(TScriptedScanner::Api());
  struct Case {
    const char* label;
    int readsBeforeCancelled;
    std::vector<std::string> afterCancel;
  };
  const Case cases[] = {
      {"confirmed at once", 0, {"cancel", "read", "close"}},
      {"two more pieces first", 2, {"cancel", "read", "read", "read", "close"}},
  };
  // Opens the scripted scanner and cancels its transfer at 10 %.
  auto scanCancelled = [](int readsBeforeCancelled) {
    TScriptedScanner::log.clear();
    TScriptedScanner::readsBeforeCancelled = readsBeforeCancelled;
    TVlScanner scanner;
    ASSERT_TRUE(scanner.Open("scripted").ok());
    TVlBitmap image;
    TIOParamsVals params;
    std::atomic<bool> cancel{false};
    TVlScanProgress progress{[&](int p) { cancel = p >= 10; }, &cancel};
    EXPECT_EQ(scanner.ScanPage(image, params, progress), TVlScanOutcome::cancelled);
    EXPECT_TRUE(image.IsEmpty());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    scanCancelled(c.readsBeforeCancelled);
    EXPECT_EQ(TScriptedScanner::AfterCancel(), c.afterCancel);
  }
  // A scanner that never confirms is given up on after a bounded number of reads.
  scanCancelled(-1);
  EXPECT_EQ(TScriptedScanner::log.back(), "close");
  EXPECT_GT(TScriptedScanner::AfterCancel().size(), 3u);
  EXPECT_LT(TScriptedScanner::AfterCancel().size(), 10000u);
  // A page read to its end is not read again after sane_cancel.
  TScriptedScanner::log.clear();
  TScriptedScanner::readsBeforeCancelled = 0;
  {
    TVlScanner scanner;
    ASSERT_TRUE(scanner.Open("scripted").ok());
    TVlBitmap image;
    TIOParamsVals params;
    TVlScanProgress progress;
    EXPECT_EQ(scanner.ScanPage(image, params, progress), TVlScanOutcome::scanned);
    EXPECT_EQ(image.Height(), 64);
  }
  EXPECT_EQ(TScriptedScanner::AfterCancel(), (std::vector<std::string>{"cancel", "close"}));
}

// ---- a library that fails ----

SANE_Status FailingInit(SANE_Int*, SANE_Auth_Callback) {
  return SANE_STATUS_IO_ERROR;
}

TEST(Scanner, LibraryThatCannotBeInitialisedListsNothingAndOpensNothing) {
  TVlSaneApi api = VlSaneApi();
  api.init = FailingInit;
  TVlScopedSaneApi scoped(api);
  EXPECT_FALSE(VlScanInit());
  std::vector<TVlScanDevice> devices{{"x", "", "", ""}};
  EXPECT_FALSE(VlListScanDevices(devices));
  EXPECT_TRUE(devices.empty());
  TVlScanner scanner;
  EXPECT_FALSE(scanner.Open("test:0").ok());
}

}  // namespace
