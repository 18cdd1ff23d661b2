// bench_batch: the batch window's work without its widgets (TBatchSession), timed.
//
//   bench_batch make FOLDER N PAGES      N small PAGES-page bilevel TIFF files in FOLDER
//   bench_batch run FOLDER FAX OUT       lists FOLDER (as "从目录增加"), counts it (as "快速统计"),
//                                        then lists FAX alone and splits it into OUT (as "快速拆分")
// Prints one line per step: "<step> <seconds> <detail>". OUT should be empty (no questions).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/shell/batch.h"
#include "imaging/io/vlmio.h"

namespace fs = std::filesystem;

namespace {

// Answers every folder question with the next folder, every message with OK.
class TBenchPrompter final : public TPrompter {
 public:
  std::string folder;
  std::vector<std::string> files;
  std::string lastMessage;
  TModalResult MessageBox(TMsgKind, const std::string& text, TMsgButtons) override {
    lastMessage = text;
    return TModalResult::mrOK;
  }
  std::vector<std::string> OpenFileDialog(const TOpenDialogRequest&) override { return files; }
  TSaveDialogResult SaveFileDialog(const TSaveDialogRequest&) override { return {}; }
  bool PDFOutputDialog(const std::string&, TPDFOutputOptions&) override { return false; }
  bool ResizeDialog(TResizeSettings&) override { return false; }
  bool CorrectDialog(TCorrectSettings&, bool&) override { return false; }
  std::string FolderDialog(const std::string&, const std::string&) override { return folder; }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Make(const fs::path& folder, int n, int pages) {
  fs::create_directories(folder);
  const fs::path first = folder / "file0001.tif";
  TVlPageStore s;
  for (int i = 0; i < pages; ++i) {
    const int at = s.InsertPageNoSelect(s.PageCount());
    TVlBitmap b(320 + 16 * i, 200, vl1g);
    b.FillImage(1);
    b.FillArea(10, 10, 200, 30, 0);
    s.SetPageImage(at, b);
    s.PageParams(at)->bitsPerSample = 1;
    s.PageParams(at)->samplesPerPixel = 1;
    s.PageParams(at)->tiffCompression = 4;  // G4, as faxes are
  }
  s.MIO().SaveAllToFile(first.string());
  if (s.MIO().aborting) {
    std::fprintf(stderr, "bench_batch: cannot write %s\n", first.c_str());
    return 1;
  }
  for (int i = 2; i <= n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file%04d.tif", i);
    fs::copy_file(first, folder / name, fs::copy_options::overwrite_existing);
  }
  return 0;
}

int Run(const fs::path& folder, const fs::path& fax, const fs::path& out) {
  TBenchPrompter prompter;
  TBatchHost host;
  {
    TBatchSession session(prompter, host);
    session.Store().SetLoaderPoolSize(5);
    prompter.folder = folder.string();
    auto t = std::chrono::steady_clock::now();
    session.sbAddFromDirClick();
    std::printf("list %.3f %d files\n", Seconds(t), session.Store().PageCount());
    t = std::chrono::steady_clock::now();
    session.sbQuickCountClick();
    std::printf("count %.3f %d files %d pages\n", Seconds(t), session.LastCount().files, session.LastCount().total);
    session.Store().CancelBackgroundLoads();
  }
  {
    TBatchSession session(prompter, host);
    prompter.files = {fax.string()};
    session.sbAddFilesClick();
    fs::create_directories(out);
    prompter.folder = out.string();
    const auto t = std::chrono::steady_clock::now();
    session.sbQuickExtractClick();
    std::printf("split %.3f %d pages\n", Seconds(t), session.LastSplit().written);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "make")
    return Make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc == 5 && std::string(argv[1]) == "run")
    return Run(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: bench_batch make FOLDER N PAGES | bench_batch run FOLDER FAX OUT\n");
  return 2;
}
