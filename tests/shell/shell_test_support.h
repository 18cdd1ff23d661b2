// Helpers of the shell tests: a scripted prompter, a recording host, a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/host.h"
#include "app/shell/options.h"
#include "app/shell/prompter.h"

// Answers every question from queues and records what was asked. An unexpected question
// fails the test (and answers "no" / cancel).
class TScriptedPrompter : public TPrompter {
 public:
  struct Message {
    TMsgKind kind;
    std::string text;
    TMsgButtons buttons;
  };
  std::deque<TModalResult> answers;
  std::deque<std::vector<std::string>> openAnswers;
  std::deque<TSaveDialogResult> saveAnswers;
  // Runs while a save dialog is open, as the user's use of its advanced-options button would.
  std::function<void(const TSaveDialogRequest&)> duringSaveDialog;
  // The PDF options dialog: each answer edits the preset options and returns true for "保存".
  std::deque<std::function<bool(TPDFOutputOptions&)>> pdfAnswers;
  std::vector<Message> messages;
  std::vector<TOpenDialogRequest> openRequests;
  std::vector<TSaveDialogRequest> saveRequests;
  struct PdfRequest {
    std::string fileName;
    TPDFOutputOptions preset;
  };
  std::vector<PdfRequest> pdfRequests;
  // The resize and deskew dialogs: what they opened with, and the answers (nothing: Cancel).
  struct CorrectAnswer {
    TCorrectSettings settings;
    bool noMorePrompt = false;
  };
  std::deque<std::optional<TResizeSettings>> resizeAnswers;
  std::deque<std::optional<CorrectAnswer>> correctAnswers;
  std::vector<TResizeSettings> resizeRequests;
  std::vector<TCorrectSettings> correctRequests;
  // The print dialogs: each answer edits the request and returns true for "print".
  std::deque<std::function<bool(TPrintDialogRequest&)>> printAnswers;
  std::vector<TPrintDialogRequest> printRequests;

  // The folder browser: the texts it showed and the answers (an empty string: cancelled).
  std::deque<std::string> folderAnswers;
  std::vector<std::string> folderRequests;
  // The options dialog: each answer edits the model as the user would (pressing "应用" is
  // options.ApplyAssociations()) and returns true for "确定"; the model as it opened is kept.
  std::deque<std::function<bool(TOptionsModel&)>> optionAnswers;
  std::vector<TOptionsModel> optionRequests;

  TModalResult MessageBox(TMsgKind kind, const std::string& text, TMsgButtons buttons) override {
    messages.push_back({kind, text, buttons});
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected message box: " << text;
      return TModalResult::mrNo;
    }
    TModalResult r = answers.front();
    answers.pop_front();
    return r;
  }
  std::vector<std::string> OpenFileDialog(const TOpenDialogRequest& request) override {
    openRequests.push_back(request);
    if (openAnswers.empty()) {
      ADD_FAILURE() << "unexpected open dialog";
      return {};
    }
    auto r = openAnswers.front();
    openAnswers.pop_front();
    return r;
  }
  TSaveDialogResult SaveFileDialog(const TSaveDialogRequest& request) override {
    saveRequests.push_back(request);
    if (duringSaveDialog)
      duringSaveDialog(request);
    if (saveAnswers.empty()) {
      ADD_FAILURE() << "unexpected save dialog";
      return {};
    }
    auto r = saveAnswers.front();
    saveAnswers.pop_front();
    return r;
  }
  bool PDFOutputDialog(const std::string& fileName, TPDFOutputOptions& options) override {
    pdfRequests.push_back({fileName, options});
    if (pdfAnswers.empty()) {
      ADD_FAILURE() << "unexpected PDF options dialog";
      return false;
    }
    auto answer = pdfAnswers.front();
    pdfAnswers.pop_front();
    return answer(options);
  }
  bool ResizeDialog(TResizeSettings& settings) override {
    resizeRequests.push_back(settings);
    if (resizeAnswers.empty()) {
      ADD_FAILURE() << "unexpected resize dialog";
      return false;
    }
    auto r = resizeAnswers.front();
    resizeAnswers.pop_front();
    if (r)
      settings = *r;
    return r.has_value();
  }
  std::string FolderDialog(const std::string& text, const std::string& /*initialDir*/) override {
    folderRequests.push_back(text);
    if (folderAnswers.empty()) {
      ADD_FAILURE() << "unexpected folder dialog: " << text;
      return {};
    }
    std::string r = folderAnswers.front();
    folderAnswers.pop_front();
    return r;
  }
  bool PrintDialog(TPrintDialogRequest& request) override {
    printRequests.push_back(request);
    if (printAnswers.empty()) {
      ADD_FAILURE() << "unexpected print dialog";
      return false;
    }
    auto answer = printAnswers.front();
    printAnswers.pop_front();
    return answer(request);
  }
  bool CorrectDialog(TCorrectSettings& settings, bool& noMorePrompt) override {
    correctRequests.push_back(settings);
    if (correctAnswers.empty()) {
      ADD_FAILURE() << "unexpected deskew dialog";
      return false;
    }
    auto r = correctAnswers.front();
    correctAnswers.pop_front();
    if (r) {
      settings = r->settings;
      noMorePrompt = r->noMorePrompt;
    }
    return r.has_value();
  }
  bool OptionDialog(TOptionsModel& options) override {
    optionRequests.push_back(options);
    if (optionAnswers.empty()) {
      ADD_FAILURE() << "unexpected options dialog";
      return false;
    }
    auto answer = optionAnswers.front();
    optionAnswers.pop_front();
    return answer(options);
  }
};

// Counts what the shell asked of its window.
class TRecordingHost : public TShellHost {
 public:
  int busyDepth = 0, maxBusyDepth = 0, beginBusy = 0, endBusy = 0;
  int refreshStatus = 0, pageListChanged = 0, viewChanged = 0, historyMenu = 0, quietUpdateChecks = 0;
  int waitCursorDepth = 0, waitCursors = 0;
  std::vector<std::string> hints;
  std::vector<int> progress;
  // Page progress as reported ({number, total}); the user asks to stop when page
  // `cancelAtPage` (from 1) is announced.
  std::vector<std::pair<int, int>> pageProgress;
  int cancelAtPage = 0;

  void BeginBusy() override {
    ++beginBusy;
    maxBusyDepth = std::max(maxBusyDepth, ++busyDepth);
  }
  void EndBusy() override {
    ++endBusy;
    --busyDepth;
  }
  void RefreshStatus() override { ++refreshStatus; }
  void PageListChanged() override { ++pageListChanged; }
  void ViewImageChanged(bool) override { ++viewChanged; }
  void BuildHistoryMenu() override { ++historyMenu; }
  void ShowStatusHint(const std::string& text) override { hints.push_back(text); }
  void ShowProgress(int percent) override { progress.push_back(percent); }
  void ShowPageProgress(std::int32_t number, std::int32_t total) override { pageProgress.emplace_back(number, total); }
  bool CancelRequested() override {
    return cancelAtPage > 0 && !pageProgress.empty() && pageProgress.back().first >= cancelAtPage;
  }
  void StartQuietUpdateCheck() override { ++quietUpdateChecks; }
  void ShowWaitCursor(bool on) override {
    waitCursorDepth += on ? 1 : -1;
    waitCursors += on ? 1 : 0;
  }
};

// A fresh folder below the temporary directory, removed afterwards.
class TTempFolder {
 public:
  explicit TTempFolder(const std::string& tag) {
    path_ = std::filesystem::temp_directory_path() /
            ("vl_shell_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// Points every XDG base-directory variable at a fresh temporary folder for the
// lifetime of the object and restores them afterwards. The data directories are
// <temp>/share-dirs followed by `systemDataDirs` (the real shared-MIME-info database by default;
// empty: only the temporary one, for a database the test writes itself).
class TXdgSandbox {
 public:
  explicit TXdgSandbox(const std::string& systemDataDirs = "/usr/share") : dir_("xdg") {
    namespace fs = std::filesystem;
    for (const char* d : {"data", "config", "cache", "state", "run", "etc", "share-dirs", "bin"})
      fs::create_directories(dir_ / d);
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    Set("XDG_DATA_HOME", dir_ / "data");
    Set("XDG_CONFIG_HOME", dir_ / "config");
    Set("XDG_CACHE_HOME", dir_ / "cache");
    Set("XDG_STATE_HOME", dir_ / "state");
    Set("XDG_RUNTIME_DIR", dir_ / "run");
    Set("XDG_CONFIG_DIRS", dir_ / "etc");
    std::string dataDirs = (dir_ / "share-dirs").string();
    if (!systemDataDirs.empty())
      dataDirs += ":" + systemDataDirs;
    Set("XDG_DATA_DIRS", dataDirs);
  }
  ~TXdgSandbox() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  TXdgSandbox(const TXdgSandbox&) = delete;
  TXdgSandbox& operator=(const TXdgSandbox&) = delete;

  std::filesystem::path Data() const { return dir_ / "data"; }
  std::filesystem::path Config() const { return dir_ / "config"; }
  std::filesystem::path SystemData() const { return dir_ / "share-dirs"; }
  std::filesystem::path MimeApps() const { return dir_ / "config" / "mimeapps.list"; }
  // Puts a do-nothing program of that name into a folder at the front of PATH (a desktop entry
  // whose program cannot be found does not count for the desktop).
  void AddStubProgram(const std::string& name) {
    const auto stub = dir_ / "bin" / name;
    std::filesystem::create_symlink("/bin/true", stub);
    if (!pathSet_) {
      const char* path = std::getenv("PATH");
      Set("PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
      pathSet_ = true;
    }
  }

 private:
  void Set(const std::string& name, const std::filesystem::path& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  TTempFolder dir_;
  std::map<std::string, std::optional<std::string>> saved_;
  bool pathSet_ = false;
};
