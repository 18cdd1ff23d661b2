// TPrompter: every question the program puts to the user.
//
// Message boxes, file dialogs and option dialogs of the shell all go through this interface.
// The program's implementation shows real dialogs (app/gui/qt_prompter.*); tests answer with a
// scripted prompter and read back what was asked. Texts are UTF-8; paths are the file
// system's byte strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/shell/edit_settings.h"
#include "devices/print_layout.h"
#include "pdf/pdf_paper.h"

class TIOParamsVals;
class TOptionsModel;

// The four kinds of message box; each keeps its icon and title.
enum class TMsgKind : std::uint8_t {
  warning = 0,       // "警告"
  confirmation = 1,  // "确认"
  information = 2,   // "信息"
  error = 3,         // "错误"
};

// Buttons, combinable. Shown in the order yes, no, ok, cancel, abort, all.
enum TMsgButton : std::uint8_t {
  mbYes = 1,
  mbNo = 2,
  mbOK = 4,
  mbCancel = 8,
  mbAbort = 16,
  mbAll = 32,
};
using TMsgButtons = std::uint8_t;
constexpr TMsgButtons mbYesNo = mbYes | mbNo;

// The button the user pressed; mrNone when the box was closed otherwise.
enum class TModalResult : std::uint8_t { mrNone = 0, mrYes, mrNo, mrOK, mrCancel, mrAbort, mrAll };

struct TOpenDialogRequest {
  std::string title;             // empty: the dialog's default title
  std::string filter;            // description|patterns|… (see app/shell/filters.h)
  std::int32_t filterIndex = 1;  // 1-based preselected entry
  std::string initialDir;        // starting folder; empty: the working folder
  std::string fileName;          // preset file name
  bool multiSelect = false;
};

struct TSaveDialogRequest {
  std::string title;
  std::string filter;
  std::int32_t filterIndex = 1;  // 1-based
  std::string initialDir;
  std::string fileName;
  bool overwritePrompt = true;  // the dialog itself asks before replacing a file
  // The saving parameters that the dialog's advanced-options button edits in place; none: no
  // such button.
  TIOParamsVals* saveParams = nullptr;
};

// The print dialogs (single page and multi-page). The dialog edits `layout` (inches whatever
// unit it shows) and, for several pages, chooses `pages` (0-based, in order; all by default);
// the printer is chosen and set up through it. Page images for the preview come from
// `loadPage`, one at a time.
struct TPrintDialogRequest {
  bool multiPage = false;
  std::string title;  // the job's title
  TPrintLayout layout;
  bool centimetres = false;  // lengths shown in centimetres
  TVlPrinter* printer = nullptr;
  std::int32_t pageCount = 0;
  std::vector<std::string> captions;  // one per page, multi-page only
  TPrintPageSource loadPage;
  std::vector<std::int32_t> pages;
};

struct TSaveDialogResult {
  bool accepted = false;
  std::string path;              // with the chosen filter's extension when none was typed
  std::int32_t filterIndex = 1;  // 1-based
};

class TPrompter {
 public:
  virtual ~TPrompter() = default;
  virtual TModalResult MessageBox(TMsgKind kind, const std::string& text, TMsgButtons buttons) = 0;
  // The chosen paths in the dialog's order; empty when cancelled.
  virtual std::vector<std::string> OpenFileDialog(const TOpenDialogRequest& request) = 0;
  virtual TSaveDialogResult SaveFileDialog(const TSaveDialogRequest& request) = 0;
  // The PDF options dialog "输出PDF选项" (TPDFOutputForm) for the document `fileName` (shown
  // read-only), preset with `options`. True when closed with "保存"; `options` then holds the
  // user's choices. On "取消" `options` is left as it was.
  virtual bool PDFOutputDialog(const std::string& fileName, TPDFOutputOptions& options) = 0;
  // The resize dialog "页面缩放" (TResizeForm) opened with `settings`; true when closed with
  // "确定", the chosen settings then in `settings`.
  virtual bool ResizeDialog(TResizeSettings& settings) = 0;
  // The deskew dialog "倾斜校正" (TCorrectForm) opened with `settings` and the box
  // "本次运行不再提示此参数窗口" unticked; true when closed with "确定", the chosen settings and
  // the box then in the arguments.
  virtual bool CorrectDialog(TCorrectSettings& settings, bool& noMorePrompt) = 0;
  // The folder browser with the explanatory `text`, starting at `initialDir` (empty: nowhere in
  // particular). The chosen folder; empty when cancelled.
  virtual std::string FolderDialog(const std::string& /*text*/, const std::string& /*initialDir*/) { return {}; }
  // A print dialog; true when the user chose to print, `request` then holding the settings.
  virtual bool PrintDialog(TPrintDialogRequest& /*request*/) { return false; }
  // The options dialog "选项" (TOptionForm, app/shell/options.h) showing `options`; its button
  // "应用" calls options.ApplyAssociations() with the check marks shown. True when closed with
  // "确定", the dialog's values then in `options`. A prompter without the dialog cancels it.
  virtual bool OptionDialog(TOptionsModel& /*options*/) { return false; }
};
