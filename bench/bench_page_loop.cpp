// bench_page_loop: the main window's commands over every page of a document, timed.
//
//   bench_page_loop [--window] DOC COMMAND [OUT]
//
// Opens DOC as the window does (LoadFile), selects all pages, then runs one command over them,
// the way the window runs it: COMMAND is rotate (turn left), negative, deskew, trim, resize (longer side
// 1280, Lanczos3, only shrink: 904 x 1280 for A4), autocontrast or saveas (all pages as one
// TIFF file, OUT, each page with its own compression). Without --window the shell runs with a
// host that draws nothing (the shell's own cost); with --window the real main window runs
// offscreen (QT_QPA_PLATFORM=offscreen), painting its page list, view and busy window.
//
// Prints "load <seconds>", "<command> <seconds>" (wall clock and process CPU time), the page the
// view shows with its undo depth, the size of the page store's image file, and what the host was
// asked for (view repaints, event-loop turns, page progress reports) on stdout.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/edit_commands.h"
#include "app/shell/save_export.h"
#include "app/shell/shell.h"

#if VELLUMO_BENCH_WINDOW
#include <QApplication>

#include "app/gui/mainform.h"
#endif

namespace {

// Answers the command's dialog with the benchmark's settings and every message with OK.
class TBenchPrompter final : public TPrompter {
 public:
  std::string savePath;
  std::string lastMessage;
  TModalResult MessageBox(TMsgKind, const std::string& text, TMsgButtons buttons) override {
    lastMessage = text;
    return (buttons & mbYes) ? TModalResult::mrYes : TModalResult::mrOK;
  }
  std::vector<std::string> OpenFileDialog(const TOpenDialogRequest&) override { return {}; }
  TSaveDialogResult SaveFileDialog(const TSaveDialogRequest&) override { return {true, savePath, sfTIFF}; }
  bool PDFOutputDialog(const std::string&, TPDFOutputOptions&) override { return false; }
  bool ResizeDialog(TResizeSettings& s) override {
    s.whichSide = 0;
    s.toSize = 1280;
    s.sampleMethod = 3;  // Lanczos3
    s.applyOption = 1;
    return true;
  }
  bool CorrectDialog(TCorrectSettings& s, bool& noMorePrompt) override {
    s.range = 5;
    s.precision = 1;
    noMorePrompt = false;
    return true;
  }
};

// Counts what the shell asks of the window.
class TCountingHost final : public TShellHost {
 public:
  long viewRepaints = 0, events = 0, pageReports = 0;
  void ProcessEvents() override { ++events; }
  void ViewImageChanged(bool) override { ++viewRepaints; }
  void ShowPageProgress(std::int32_t, std::int32_t) override { ++pageReports; }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// CPU time of the whole process (all threads): a shared machine disturbs it less than the clock.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool RunCommand(TVlShell& shell, const std::string& command) {
  if (command == "rotate")
    shell.RunPageOperation(poRotateLeft);
  else if (command == "negative")
    shell.RunPageOperation(poNegative);
  else if (command == "trim")
    shell.RunPageOperation(poTrimBorders);
  else if (command == "autocontrast")
    shell.RunPageOperation(poAutoContrast);
  else if (command == "deskew")
    shell.CorrectPages();
  else if (command == "resize")
    shell.ResizePages();
  else if (command == "saveas")
    SaveAs(shell);
  else
    return false;
  return true;
}

int Run(TVlShell& shell, TBenchPrompter& prompter, const std::string& doc, const std::string& command,
        const std::function<void()>& settle) {
  auto t0 = std::chrono::steady_clock::now();
  double c0 = CpuSeconds();
  if (!shell.LoadFile(doc)) {
    std::fprintf(stderr, "bench_page_loop: %s cannot be opened\n", doc.c_str());
    return 1;
  }
  settle();
  std::printf("load %.3f cpu %.3f pages=%d\n", Seconds(t0), CpuSeconds() - c0, shell.Store().PageCount());
  shell.SelectAll();  // Ctrl+A: the commands work on the selected pages
  settle();
  t0 = std::chrono::steady_clock::now();
  c0 = CpuSeconds();
  if (!RunCommand(shell, command)) {
    std::fprintf(stderr, "bench_page_loop: unknown command %s\n", command.c_str());
    return 2;
  }
  settle();
  std::printf("%s %.3f cpu %.3f\n", command.c_str(), Seconds(t0), CpuSeconds() - c0);
  if (!prompter.lastMessage.empty())
    std::printf("message: %s\n", prompter.lastMessage.c_str());
  const TVlBitmap& v = shell.View().image;
  std::printf("view page=%d size=%dx%d undo=%d store-file-MB=%.0f\n", shell.ShownPage(), v.Width(), v.Height(),
              shell.Proc().UndoDepth(), double(shell.Store().ImageList().FileSize()) / 1048576.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool window = false;
  int a = 1;
  if (a < argc && !std::strcmp(argv[a], "--window")) {
    window = true;
    ++a;
  }
  if (argc - a < 2) {
    std::fprintf(stderr, "usage: bench_page_loop [--window] DOC COMMAND [OUT]\n");
    return 2;
  }
  const std::string doc = argv[a], command = argv[a + 1];
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "vellumo-bench-page-loop";
  std::filesystem::create_directories(scratch);
  TBenchPrompter prompter;
  prompter.savePath = argc - a > 2 ? argv[a + 2] : (scratch / "saved.tif").string();
  const std::filesystem::path ini = scratch / "vellumo.ini";
  std::filesystem::remove(ini);

  if (!window) {
    TCountingHost host;
    TVlShell shell(prompter, host, ini);
    shell.Startup();
    const int rc = Run(shell, prompter, doc, command, [] {});
    std::printf("host repaints=%ld events=%ld page-reports=%ld\n", host.viewRepaints, host.events, host.pageReports);
    return rc;
  }
#if VELLUMO_BENCH_WINDOW
  QApplication app(argc, argv);
  TMainForm form(&prompter, ini);
  form.resize(1280, 900);
  form.show();
  QApplication::processEvents();
  return Run(form.Shell(), prompter, doc, command, [] { QApplication::processEvents(); });
#else
  std::fprintf(stderr, "bench_page_loop: built without the window\n");
  return 2;
#endif
}
