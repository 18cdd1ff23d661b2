// The options dialog "选项" (TOptionForm) without its widgets: the general settings it edits,
// the file types of its association tab, and the command that opens it.
//
// Entry points: TGeneralOptions, kFileTypeFilter / FileTypeItems / ItemExtensions /
// ItemFirstExtension, TOptionsModel (FillFileTypes, CheckAll, ApplyAssociations), ShowOptions
// (mnOptionClick).
//
// The dialog opens with the values the running program uses (not the settings file) and the
// check marks of the association tab read from the desktop's associations. "应用" applies the
// associations at once; "确定" writes the six settings into the section Parameter of the
// settings file, applies them to the running program and applies the associations; "取消"
// writes and applies nothing (associations applied with "应用" stay).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/shell/associations.h"
#include "imaging/bitmap.h"

class TVlShell;

// Tab "常规". The spin ranges are the dialog's; values outside them are brought inside on OK.
struct TGeneralOptions {
  static constexpr std::int32_t kMinUndo = 1, kMaxUndo = 20;
  static constexpr std::int32_t kMinRecent = 0, kMaxRecent = 20;
  TVlColor background = 0xA4A0A0;     // BackgrdColor, cbBackground
  std::int32_t undoCount = 5;         // UndoCount, rseMaxUndoCount
  bool showPageNumber = true;         // ShowPageNumber, cbShowPageNumber
  bool showResolution = false;        // ShowResolution, cbShowResolution
  std::int32_t recentFileNumber = 5;  // RecentFileNumber, rseMaxRecentFileNumber
  bool quitConfirm = true;            // QuitConfirm, cbConfirmOnQuit
  bool operator==(const TGeneralOptions&) const = default;
};

// The texts of the dialog.
namespace optiontexts {
inline constexpr const char* kTitle = "选项";
inline constexpr const char* kGeneralTab = "常规";
inline constexpr const char* kAssociationTab = "文件关联";
inline constexpr const char* kImageEditGroup = "图像编辑";
inline constexpr const char* kThumbnailGroup = "缩略图信息";
inline constexpr const char* kFileGroup = "文件";
inline constexpr const char* kFileTypeGroup = "图像文件类型";
inline constexpr const char* kBackground = "图像查看器的背景色";
inline constexpr const char* kUndoCount = "图像处理可撤消的次数限制：";
inline constexpr const char* kUndoCountHint = "可撤消记忆会占用内存，建议不超过10";
inline constexpr const char* kShowPageNumber = "缩略图下方显示页面序号";
inline constexpr const char* kShowPageNumberHint = "左侧缩略图下显示页数";
inline constexpr const char* kShowResolution = "缩略图下方显示页面图像分辨率";
inline constexpr const char* kShowResolutionHint = "左侧缩略图下显示图像的长和宽";
inline constexpr const char* kRecentFiles = "文件菜单中保存最近打开的文件数量：";
inline constexpr const char* kRecentFilesHint = "该参数会影响文件打开时界面更新的速度，建议值5";
inline constexpr const char* kConfirmOnQuit = "退出软件前需提示确认";
inline constexpr const char* kConfirmOnQuitHint = "如果图像内容为空，则退出时亦不会提示确认";
inline constexpr const char* kAssociationNote = "文件被关联以后，图像文件的右键菜单中将出现与“Vellumo”相关的菜单项。";
inline constexpr const char* kCheckAll = "全选";
inline constexpr const char* kCheckNone = "全不选";
inline constexpr const char* kApply = "应用";
inline constexpr const char* kApplyHint = "立即把关联应用到系统";
}  // namespace optiontexts

// The file types of the association tab as one filter text (description|patterns|…); the
// descriptions are the items.
extern const char* const kFileTypeFilter;
std::vector<std::string> FileTypeItems();
// The extensions of an item ("TIFF Bitmap (*.tif;*.tiff)" -> ".tif", ".tiff"): the text split at
// "(", ")" and ";", every piece after the first with each "*" removed; pieces that are then
// empty or do not start with "." (the rest after ")") are no extensions.
std::vector<std::string> ItemExtensions(const std::string& item);
// The extension whose association decides the item's check mark: its first one ("" for none).
std::string ItemFirstExtension(const std::string& item);

struct TFileTypeItem {
  std::string text;
  bool checked = false;
  bool applied = false;  // the check mark when the associations were last read or applied
};

class TOptionsModel {
 public:
  explicit TOptionsModel(TXdgPaths paths = TXdgPaths::FromEnvironment(), std::string execCommand = DefaultExecCommand())
      : paths_(std::move(paths)), execCommand_(std::move(execCommand)) {}

  TGeneralOptions general;
  std::vector<TFileTypeItem> fileTypes;

  // The items of kFileTypeFilter, each checked when its first extension is associated now.
  void FillFileTypes();
  // "全选" / "全不选".
  void CheckAll(bool checked);
  // "应用" and the third step of OK: for every item whose check mark differs from the one last
  // read or applied, each of its extensions is associated (ticked) or not (unticked); then the
  // check marks are remembered. False when the desktop's files could not be written.
  bool ApplyAssociations();

 private:
  TFileAssociations Open() const;

  TXdgPaths paths_;
  std::string execCommand_;
};

// mnOptionClick: opens the dialog with the running program's values; on "确定" writes the six
// settings, applies them (view background, quit confirmation, captions, recent-file count, undo
// limit), applies the associations, rebuilds the recent-files submenu and repaints the page list.
// True when the dialog was closed with "确定".
bool ShowOptions(TVlShell& shell, TOptionsModel& model);
bool ShowOptions(TVlShell& shell);
