/*
 * Builds a modal dialog for the PDF output settings: a read-only file name, five document text
 * fields, compression and page-size lists, and automatic rotation. SetOptions loads the controls
 * from a file name and a TPDFOutputOptions, and Options reads them back into a new struct that
 * does not carry the file name. The constructor starts from default options. "保存" accepts and "取消"
 * rejects, so the caller reads Options after exec returns Accepted.
 */
#include "app/gui/pdfoutputform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Both helpers treat std::string as UTF-8.
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
std::string S(const QString& s) {
  return s.toStdString();
}

// A caption, whose mnemonic leads to `field`, and the field on one row of the grid.
template <class T>
T* AddRow(QGridLayout* grid, int row, const QString& label, const QString& name, T* field) {
  field->setObjectName(name);
  auto* caption = new QLabel(label);
  caption->setBuddy(field);
  grid->addWidget(caption, row, 0);
  grid->addWidget(field, row, 1);
  return field;
}

// A list of the items 0 .. count - 1.
QComboBox* ItemList(int count, const char* (*caption)(int)) {
  auto* list = new QComboBox;
  for (int i = 0; i < count; ++i) list->addItem(QString::fromUtf8(caption(i)));
  return list;
}
}  // namespace

TPDFOutputForm::TPDFOutputForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PDFOutputForm"));
  setWindowTitle(QStringLiteral("输出PDF选项"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  auto* group = new QGroupBox(QStringLiteral("PDF页面的属性"), this);
  group->setObjectName(QStringLiteral("gbPage"));
  auto* grid = new QGridLayout(group);
  edFileName_ = AddRow(grid, 0, QStringLiteral("文件名(&F)："), QStringLiteral("edFileName"), new QLineEdit);
  // The file name is shown, not edited; Options does not return it.
  edFileName_->setReadOnly(true);
  edAuthor_ = AddRow(grid, 1, QStringLiteral("作者(&A)："), QStringLiteral("edAuthor"), new QLineEdit);
  edCreator_ = AddRow(grid, 2, QStringLiteral("创建者(&R)："), QStringLiteral("edCreator"), new QLineEdit);
  edSubject_ = AddRow(grid, 3, QStringLiteral("主题(&S)："), QStringLiteral("edSubject"), new QLineEdit);
  edTitle_ = AddRow(grid, 4, QStringLiteral("标题(&T)："), QStringLiteral("edTitle"), new QLineEdit);
  edKeyword_ = AddRow(grid, 5, QStringLiteral("关键字(&K)："), QStringLiteral("edKeyword"), new QLineEdit);
  cbCompressType_ = AddRow(grid, 6, QStringLiteral("压缩方式(&C)："), QStringLiteral("cbCompressType"),
                           ItemList(kPDFCompressionCount, &PDFCompressionCaption));
  cbPageSize_ = AddRow(grid, 7, QStringLiteral("页面大小(&P)："), QStringLiteral("cbPageSize"),
                       ItemList(kPDFPaperItemCount, &PDFPaperCaption));

  cbAutoRotate_ = new QCheckBox(QStringLiteral("自动旋转页面方向"), group);
  cbAutoRotate_->setObjectName(QStringLiteral("cbAutoRotate"));
  grid->addWidget(cbAutoRotate_, 8, 1);
  grid->setColumnMinimumWidth(1, 320);

  btnSave_ = new QPushButton(QStringLiteral("保存"), this);
  btnSave_->setObjectName(QStringLiteral("btnSave"));
  // "保存" is the default button, so Enter saves; "取消" is not auto-default, so it never takes Enter
  // when focused.
  btnSave_->setDefault(true);
  btnSave_->setAutoDefault(true);
  connect(btnSave_, &QPushButton::clicked, this, &QDialog::accept);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnSave_);
  buttons->addWidget(cancel);
  auto* v = new QVBoxLayout(this);
  v->addWidget(group);
  v->addLayout(buttons);
  // Fills the controls with an empty file name and default options.
  SetOptions({}, TPDFOutputOptions{});
}

void TPDFOutputForm::SetOptions(const std::string& fileName, const TPDFOutputOptions& o) {
  // The file name is decoded as a file-system path with QFile::decodeName, not as UTF-8 text.
  edFileName_->setText(QFile::decodeName(QByteArray::fromStdString(fileName)));
  edAuthor_->setText(Q(o.author));
  edCreator_->setText(Q(o.creator));
  edSubject_->setText(Q(o.subject));
  edTitle_->setText(Q(o.title));
  edKeyword_->setText(Q(o.keywords));
  // An out-of-range value, such as -1 or the item count, falls back to the default compression.
  // The page size falls back to A4 the same way.
  const bool compressionValid = o.compression >= 0 && o.compression < kPDFCompressionCount;
  cbCompressType_->setCurrentIndex(compressionValid ? o.compression : kPDFDefaultCompression);
  const bool sizeValid = o.pageSize >= 0 && o.pageSize < kPDFPaperItemCount;
  cbPageSize_->setCurrentIndex(sizeValid ? o.pageSize : kPDFPaperA4);
  cbAutoRotate_->setChecked(o.autoRotate);
}

TPDFOutputOptions TPDFOutputForm::Options() const {
  TPDFOutputOptions o;
  o.author = S(edAuthor_->text());
  o.creator = S(edCreator_->text());
  o.subject = S(edSubject_->text());
  o.title = S(edTitle_->text());
  o.keywords = S(edKeyword_->text());
  o.compression = cbCompressType_->currentIndex();
  // Indices are returned as they stand; the lists hold exactly 0 .. count - 1.
  o.pageSize = cbPageSize_->currentIndex();
  o.autoRotate = cbAutoRotate_->isChecked();
  return o;
}

void TPDFOutputForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The file name field receives focus each time the dialog is shown.
  edFileName_->setFocus();
  // A dialog being shown hands its focus widget a tab focus, which selects a line edit's whole
  // text; the caret goes to the end (nothing selected) once that has happened.
  QMetaObject::invokeMethod(
      this, [this] { edFileName_->setCursorPosition(static_cast<int>(edFileName_->text().size())); },
      Qt::QueuedConnection);
}
