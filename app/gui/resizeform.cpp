/*
 * Builds the resize dialog and moves a TResizeSettings record in and out of it. The constructor
 * creates four controls and a quick-size menu and fills them from a default record. SetSettings
 * copies a record into the controls and Settings reads one back. TQtPrompter::ResizeDialog runs
 * the form modally and copies the result back only when the user accepts.
 */
#include "app/gui/resizeform.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/gui/okcancel.h"
#include "app/gui/qt_prompter.h"

namespace {

// Builds a combo box with one item per entry of any range of UTF-8 C strings, in range order, so
// an item's index is its position in that range.
template <typename Items>
QComboBox* MakeList(QWidget* parent, const char* name, const Items& items) {
  auto* cb = new QComboBox(parent);
  cb->setObjectName(QString::fromLatin1(name));
  for (const char* item : items) cb->addItem(QString::fromUtf8(item));
  return cb;
}

}  // namespace

TResizeForm::TResizeForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ResizeForm"));
  setWindowTitle(QStringLiteral("页面缩放"));
  // Removes the title-bar help button.
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  cbWhichSide_ = MakeList(this, "cbWhichSide", kResizeSideItems);
  RxToSize_ = new QSpinBox(this);
  RxToSize_->setObjectName(QStringLiteral("RxToSize"));
  RxToSize_->setRange(TResizeSettings::kMinSize, TResizeSettings::kMaxSize);
  RxToSize_->setSingleStep(TResizeSettings::kSizeStep);
  // Reaches the spin box's inner line edit so that no more than five characters can be typed.
  RxToSize_->findChild<QLineEdit*>()->setMaxLength(5);
  btnQuickSize_ = new QPushButton(QStringLiteral("快速设置"), this);
  btnQuickSize_->setObjectName(QStringLiteral("btnQuickSize"));
  quickMenu_ = new QMenu(btnQuickSize_);
  quickMenu_->setObjectName(QStringLiteral("pmQuickSize"));
  for (const TQuickSize& q : kQuickSizes) {
    QAction* a = quickMenu_->addAction(QString::fromUtf8(q.caption));
    // Each action's lambda captures its own copy of the size, so a menu entry always sets the size
    // it was built with.
    const int size = q.size;
    connect(a, &QAction::triggered, this, [this, size] { RxToSize_->setValue(size); });
  }
  // The menu is the button's child, so it is deleted with the button.
  btnQuickSize_->setMenu(quickMenu_);  // pops up below the button
  cbSample_ = MakeList(this, "cbSample", kSampleItems);
  cbApplyOption_ = MakeList(this, "cbApplyOption", kApplyOptionItems);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("缩放依据："), this), 0, 0);
  grid->addWidget(cbWhichSide_, 0, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("缩放到（像素）："), this), 1, 0);
  grid->addWidget(RxToSize_, 1, 1);
  grid->addWidget(btnQuickSize_, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("重采样算法："), this), 2, 0);
  grid->addWidget(cbSample_, 2, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("处理条件："), this), 3, 0);
  grid->addWidget(cbApplyOption_, 3, 1, 1, 2);
  auto* v = new QVBoxLayout(this);
  v->addLayout(grid);
  v->addWidget(MakeOkCancelButtons(this));
  // The dialog keeps the size its contents need and the user cannot resize it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  // Starting from a default record means that Settings is meaningful even if SetSettings is never
  // called.
  SetSettings(TResizeSettings{});
}

// Each combo box index must follow the item order of its list, because the record stores positions
// and not texts.
void TResizeForm::SetSettings(const TResizeSettings& s) {
  cbWhichSide_->setCurrentIndex(s.whichSide);
  RxToSize_->setValue(s.toSize);
  cbSample_->setCurrentIndex(s.sampleMethod);
  cbApplyOption_->setCurrentIndex(s.applyOption);
}

TResizeSettings TResizeForm::Settings() const {
  TResizeSettings s;
  s.whichSide = cbWhichSide_->currentIndex();
  s.toSize = RxToSize_->value();
  s.sampleMethod = cbSample_->currentIndex();
  s.applyOption = cbApplyOption_->currentIndex();
  return s;
}

// On cancel the caller's settings are left exactly as they were.
bool TQtPrompter::ResizeDialog(TResizeSettings& settings) {
  TResizeForm form(parent_);
  form.SetSettings(settings);
  if (form.exec() != QDialog::Accepted)
    return false;
  settings = form.Settings();
  return true;
}
