// TOptionForm: the options dialog "选项" with its tabs "常规" and "文件关联".
//
// It shows a TOptionsModel (app/shell/options.h) and writes the controls back into it with
// WriteBack. Tab "常规": the view's background colour (cbBackground: the standard and extended
// colours by name, and a custom colour chosen in a colour dialog), the undo limit
// (rseMaxUndoCount, 1 to 20), the two thumbnail captions, the recent-file count
// (rseMaxRecentFileNumber, 0 to 20) and the quit confirmation. Tab "文件关联": the file types
// (clbFileType) with "全选", "全不选" and "应用", which applies the check marks to the desktop at
// once. TQtPrompter::OptionDialog shows it modally.
#pragma once

#include <QColor>
#include <QDialog>

#include "app/shell/options.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;

class TOptionForm final : public QDialog {
  Q_OBJECT
 public:
  explicit TOptionForm(TOptionsModel& model, QWidget* parent = nullptr);

  // The controls into the model: the general values and the check marks.
  void WriteBack();
  TVlColor Background() const;
  // Selects the named colour, or shows `colour` as the custom colour.
  void SetBackground(TVlColor colour);

 public slots:
  void btnSelectAllClick();
  void btnSelectNoneClick();
  void btnApplyClick();

 private:
  void WriteChecks();
  void ReadChecks();
  void ChooseCustomColor();
  void SetCustomColor(TVlColor colour);

  TOptionsModel& model_;
  QTabWidget* tabs_ = nullptr;
  QComboBox* cbBackground_ = nullptr;
  QSpinBox* rseMaxUndoCount_ = nullptr;
  QCheckBox* cbShowPageNumber_ = nullptr;
  QCheckBox* cbShowResolution_ = nullptr;
  QSpinBox* rseMaxRecentFileNumber_ = nullptr;
  QCheckBox* cbConfirmOnQuit_ = nullptr;
  QListWidget* clbFileType_ = nullptr;
  int lastColorIndex_ = 0;
};
