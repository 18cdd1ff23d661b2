// TPDFOutputForm: the PDF options dialog "输出PDF选项" of Save as.
//
// Group "PDF页面的属性": the chosen file name (read-only), author, creator, subject, title and
// keywords, the compression and page-size lists and "自动旋转页面方向"; buttons "保存" (the
// default) and "取消". When shown, the file name has the focus with the caret at its end.
// Controls carry their program names (edFileName, edAuthor, edCreator, edSubject, edTitle,
// edKeyword, cbCompressType, cbPageSize, cbAutoRotate, btnSave, btnCancel).
//
// The form only shows and collects the options; the shell reads them from the settings file
// before and writes them back after "保存" (app/shell/save_export.h).
#pragma once

#include <QDialog>
#include <string>

#include "pdf/pdf_paper.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class TPDFOutputForm final : public QDialog {
  Q_OBJECT
 public:
  explicit TPDFOutputForm(QWidget* parent = nullptr);

  // Fills the controls; the file name is the path the document goes to (file system bytes).
  void SetOptions(const std::string& fileName, const TPDFOutputOptions& options);
  TPDFOutputOptions Options() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* edFileName_ = nullptr;
  QLineEdit* edAuthor_ = nullptr;
  QLineEdit* edCreator_ = nullptr;
  QLineEdit* edSubject_ = nullptr;
  QLineEdit* edTitle_ = nullptr;
  QLineEdit* edKeyword_ = nullptr;
  QComboBox* cbCompressType_ = nullptr;
  QComboBox* cbPageSize_ = nullptr;
  QCheckBox* cbAutoRotate_ = nullptr;
  QPushButton* btnSave_ = nullptr;
};
