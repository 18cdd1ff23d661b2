// bench_scan: one scan from the scanner library's test backend into the page list, timed, the
// way the scan command runs it (worker thread, progress polled, page appended and shown).
//
//   bench_scan DEVICE RESOLUTION MODE RUNS
// Prints one line per run: "scan <seconds> <width>x<height>". SANE_CONFIG_DIR must point at a
// configuration that offers the test backend (bench_scan.sh writes one).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/shell/scan.h"
#include "app/shell/shell.h"

namespace {

class TBenchPrompter final : public TPrompter {
 public:
  TModalResult MessageBox(TMsgKind, const std::string&, TMsgButtons) override { return TModalResult::mrOK; }
  std::vector<std::string> OpenFileDialog(const TOpenDialogRequest&) override { return {}; }
  TSaveDialogResult SaveFileDialog(const TSaveDialogRequest&) override { return {}; }
  bool PDFOutputDialog(const std::string&, TPDFOutputOptions&) override { return false; }
  bool ResizeDialog(TResizeSettings&) override { return false; }
  bool CorrectDialog(TCorrectSettings&, bool&) override { return false; }
};

// No dialogs: the options come from the command line.
class TBenchScanPrompter final : public TScanPrompter {
 public:
  bool ChooseScanSource(const std::vector<TVlScanDevice>&, std::string&) override { return true; }
  bool ScanOptionsDialog(TVlScanner&) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_scan DEVICE RESOLUTION MODE RUNS\n");
    return 2;
  }
  const std::filesystem::path ini = std::filesystem::temp_directory_path() / "bench_scan.ini";
  TBenchPrompter prompter;
  TShellHost host;
  TVlShell shell(prompter, host, ini);
  shell.Startup();
  TBenchScanPrompter scanPrompter;
  TScanParameters parameters;
  parameters.showUI = false;
  parameters.selectedSource = argv[1];
  parameters.settings.resolution = std::atof(argv[2]);
  const std::string mode = argv[3];
  parameters.settings.pixelType = mode == "lineart" ? TVlScanPixelType::lineart
                                  : mode == "gray"  ? TVlScanPixelType::gray
                                                    : TVlScanPixelType::color;
  parameters.settings.area = TVlScanArea{0, 0, 210, 297};  // A4 in millimetres
  const int runs = std::atoi(argv[4]);
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t added = AcquirePages(shell, scanPrompter, parameters);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (added != 1) {
      std::fprintf(stderr, "bench_scan: the scan added %d pages\n", added);
      return 1;
    }
    std::printf("scan %.3f %dx%d\n", seconds, shell.View().image.Width(), shell.View().image.Height());
  }
  std::filesystem::remove(ini);
  return 0;
}
