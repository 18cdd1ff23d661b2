/*
 * Builds the deskew parameter dialog and connects it to the prompter. TQtPrompter::CorrectDialog
 * fills a fresh form from the caller's settings and runs it modally. On acceptance it copies the
 * edited values and the check box back through its reference parameters. The form holds range in a
 * spin box and precision as a combo-box index, and Settings() reads only those two fields back.
 */
#include "app/gui/correctform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/gui/okcancel.h"
#include "app/gui/qt_prompter.h"

TCorrectForm::TCorrectForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("CorrectForm"));
  setWindowTitle(QStringLiteral("倾斜校正"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  rseRange_ = new QDoubleSpinBox(this);
  rseRange_->setObjectName(QStringLiteral("rseRange"));
  // The spin box bounds come from TCorrectSettings, so a stored range outside 3..30 is clamped
  // when SetSettings calls setValue.
  rseRange_->setRange(TCorrectSettings::kMinRange, TCorrectSettings::kMaxRange);
  rseRange_->setDecimals(1);
  rseRange_->setSingleStep(1.0);
  cbPrecision_ = new QComboBox(this);
  cbPrecision_->setObjectName(QStringLiteral("cbPrecision"));
  // The combo index is the stored precision value, so the order of kPrecisionItems must match the
  // precision numbering.
  for (const char* item : kPrecisionItems) cbPrecision_->addItem(QString::fromUtf8(item));
  cbNoPrompt_ = new QCheckBox(QStringLiteral("本次运行不再提示此参数窗口"), this);
  cbNoPrompt_->setObjectName(QStringLiteral("cbNoPrompt"));

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("识别的最大角度 （±）"), this), 0, 0);
  grid->addWidget(rseRange_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("识别精度"), this), 1, 0);
  grid->addWidget(cbPrecision_, 1, 1);
  grid->addWidget(cbNoPrompt_, 2, 0, 1, 2);
  auto* v = new QVBoxLayout(this);
  v->addLayout(grid);
  v->addWidget(MakeOkCancelButtons(this));
  // SetFixedSize pins the dialog to its layout's size hint, so it cannot be resized.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  // Starts from default settings, so a form shown without SetSettings still holds valid values.
  SetSettings(TCorrectSettings{});
}

void TCorrectForm::SetSettings(const TCorrectSettings& s) {
  rseRange_->setValue(s.range);
  cbPrecision_->setCurrentIndex(s.precision);
}

TCorrectSettings TCorrectForm::Settings() const {
  // Any other TCorrectSettings fields keep their defaults rather than the values passed to
  // SetSettings.
  TCorrectSettings s;
  s.range = rseRange_->value();
  s.precision = cbPrecision_->currentIndex();
  return s;
}

bool TCorrectForm::NoMorePrompt() const {
  return cbNoPrompt_->isChecked();
}

bool TQtPrompter::CorrectDialog(TCorrectSettings& settings, bool& noMorePrompt) {
  TCorrectForm form(parent_);
  form.SetSettings(settings);
  // When the dialog is rejected or closed, both settings and noMorePrompt are left as the caller
  // passed them.
  if (form.exec() != QDialog::Accepted)
    return false;
  settings = form.Settings();
  noMorePrompt = form.NoMorePrompt();
  return true;
}
