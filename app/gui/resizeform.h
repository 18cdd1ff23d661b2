// TResizeForm: the resize dialog "页面缩放".
//
// Four settings (TResizeSettings): the side that gets the target length (cbWhichSide), the
// target length in pixels (RxToSize, 10 to 10000 in steps of 10, at most 5 characters), the
// resampling filter (cbSample) and the apply condition (cbApplyOption). The button "快速设置"
// pops up the quick sizes below itself; each sets the target length. TQtPrompter::ResizeDialog
// shows it modally.
#pragma once

#include <QDialog>

#include "app/shell/edit_settings.h"

class QComboBox;
class QMenu;
class QPushButton;
class QSpinBox;

class TResizeForm final : public QDialog {
  Q_OBJECT
 public:
  explicit TResizeForm(QWidget* parent = nullptr);

  void SetSettings(const TResizeSettings& settings);
  TResizeSettings Settings() const;
  QMenu* QuickSizeMenu() const { return quickMenu_; }

 private:
  QComboBox* cbWhichSide_ = nullptr;
  QSpinBox* RxToSize_ = nullptr;
  QPushButton* btnQuickSize_ = nullptr;
  QMenu* quickMenu_ = nullptr;
  QComboBox* cbSample_ = nullptr;
  QComboBox* cbApplyOption_ = nullptr;
};
