// TCorrectForm: the deskew dialog "倾斜校正".
//
// Two settings (TCorrectSettings): the largest angle tried, rseRange "识别的最大角度 （±）",
// 3 to 30 degrees, and the precision, cbPrecision "识别精度"; and the box
// "本次运行不再提示此参数窗口" (not stored: it suppresses the dialog for the rest of the run).
// TQtPrompter::CorrectDialog shows it modally.
#pragma once

#include <QDialog>

#include "app/shell/edit_settings.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;

class TCorrectForm final : public QDialog {
  Q_OBJECT
 public:
  explicit TCorrectForm(QWidget* parent = nullptr);

  void SetSettings(const TCorrectSettings& settings);
  TCorrectSettings Settings() const;
  bool NoMorePrompt() const;

 private:
  QDoubleSpinBox* rseRange_ = nullptr;
  QComboBox* cbPrecision_ = nullptr;
  QCheckBox* cbNoPrompt_ = nullptr;
};
