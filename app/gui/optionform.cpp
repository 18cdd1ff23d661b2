/*
 * Builds the modal options dialog from a TOptionsModel held by reference: the constructor creates
 * the "常规" and "文件关联" tabs, then fills every control from model_.general and model_.fileTypes.
 * Nothing reaches the model until WriteBack, which TQtPrompter::OptionDialog calls only after exec
 * returns Accepted. The "应用" button is the exception: it copies the check marks into the model and
 * applies them at once. The background combo keeps each colour's value as item data. Entry 0 is
 * the custom entry, whose data and swatch are replaced when a colour is chosen, and
 * lastColorIndex_ remembers the last real choice so a cancelled colour dialog can restore it.
 */
#include "app/gui/optionform.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/gui/okcancel.h"
#include "app/gui/qt_prompter.h"
#include "app/shell/settings.h"

namespace {

// The captions are UTF-8 literals (the Chinese texts), so they must be decoded as UTF-8 and not
// Latin-1.
QString U(const char* s) {
  return QString::fromUtf8(s);
}

// TVlColor keeps red in bits 0-7, green in 8-15 and blue in 16-23, so 0x0000FF is pure red and
// 0xFF0000 is pure blue; bits above 23 are ignored.
QColor ToQColor(TVlColor c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
// The inverse of ToQColor: alpha is dropped and the top byte is always zero.
TVlColor FromQColor(const QColor& c) {
  return static_cast<TVlColor>(c.red()) | (static_cast<TVlColor>(c.green()) << 8) |
         (static_cast<TVlColor>(c.blue()) << 16);
}

// A 16 x 12 sample of the colour with a 1-pixel black outline, shown beside each combo entry.
QIcon Swatch(TVlColor c) {
  QPixmap pm(16, 12);
  pm.fill(ToQColor(c));
  QPainter p(&pm);
  p.setPen(Qt::black);
  // The outline is drawn to width - 1 and height - 1 so that its right and bottom edges stay
  // inside the pixmap.
  p.drawRect(0, 0, pm.width() - 1, pm.height() - 1);
  return QIcon(pm);
}

// A control's hint: the tooltip and the status-bar text.
template <typename W>
W* Hinted(W* w, const char* hint) {
  w->setToolTip(U(hint));
  w->setStatusTip(U(hint));
  return w;
}

// The custom entry comes first, as in the colour box of the design; the named colours follow.
constexpr int kCustomIndex = 0;
constexpr const char* kCustomCaption = "自定义...";

}  // namespace

TOptionForm::TOptionForm(TOptionsModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  using namespace optiontexts;
  setObjectName(QStringLiteral("OptionForm"));
  setWindowTitle(U(kTitle));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("PageControl"));

  // ---- 常规 ----
  auto* general = new QWidget(tabs_);
  general->setObjectName(QStringLiteral("tsGeneral"));

  auto* gbEdit = new QGroupBox(U(kImageEditGroup), general);
  gbEdit->setObjectName(QStringLiteral("gbImageEdit"));
  cbBackground_ = new QComboBox(gbEdit);
  cbBackground_->setObjectName(QStringLiteral("cbBackground"));
  // The custom entry starts with white as a placeholder; SetBackground below replaces it when the
  // model's colour matches no named entry.
  cbBackground_->addItem(Swatch(0xFFFFFF), U(kCustomCaption), QVariant::fromValue<uint>(0xFFFFFF));
  for (const TNamedColor& c : ColorBoxColors()) {
    QString name = QString::fromLatin1(c.name);
    // A name with the "cl" prefix is shown without it, so "clXyz" is listed as "Xyz"; other names
    // are shown as they are.
    if (name.startsWith(QLatin1String("cl")))
      name = name.mid(2);
    cbBackground_->addItem(Swatch(c.value), name, QVariant::fromValue<uint>(c.value));
  }
  // activated is emitted only for a choice the user makes, not for setCurrentIndex. SetBackground
  // and SetCustomColor therefore never reopen the colour dialog. Picking the custom entry always
  // opens the dialog, even when it is already selected.
  connect(cbBackground_, &QComboBox::activated, this, [this](int index) {
    if (index == kCustomIndex)
      ChooseCustomColor();
    else
      lastColorIndex_ = index;
  });
  auto* lbBackground = new QLabel(U(kBackground), gbEdit);
  lbBackground->setBuddy(cbBackground_);
  rseMaxUndoCount_ = Hinted(new QSpinBox(gbEdit), kUndoCountHint);
  rseMaxUndoCount_->setObjectName(QStringLiteral("rseMaxUndoCount"));
  // The range must be set before the model's value is applied below, because QSpinBox clamps
  // setValue into the current range; a stored value outside the limits is shown and later written
  // back clamped.
  rseMaxUndoCount_->setRange(TGeneralOptions::kMinUndo, TGeneralOptions::kMaxUndo);
  auto* lbUndo = Hinted(new QLabel(U(kUndoCount), gbEdit), kUndoCountHint);
  lbUndo->setBuddy(rseMaxUndoCount_);
  auto* editGrid = new QGridLayout(gbEdit);
  editGrid->addWidget(lbBackground, 0, 0);
  editGrid->addWidget(cbBackground_, 0, 1);
  editGrid->addWidget(lbUndo, 1, 0);
  editGrid->addWidget(rseMaxUndoCount_, 1, 1);

  auto* gbThumb = new QGroupBox(U(kThumbnailGroup), general);
  gbThumb->setObjectName(QStringLiteral("gbThumbnail"));
  cbShowPageNumber_ = Hinted(new QCheckBox(U(kShowPageNumber), gbThumb), kShowPageNumberHint);
  cbShowPageNumber_->setObjectName(QStringLiteral("cbShowPageNumber"));
  cbShowResolution_ = Hinted(new QCheckBox(U(kShowResolution), gbThumb), kShowResolutionHint);
  cbShowResolution_->setObjectName(QStringLiteral("cbShowResolution"));
  auto* thumbBox = new QVBoxLayout(gbThumb);
  thumbBox->addWidget(cbShowPageNumber_);
  thumbBox->addWidget(cbShowResolution_);

  auto* gbFile = new QGroupBox(U(kFileGroup), general);
  gbFile->setObjectName(QStringLiteral("gbFile"));
  rseMaxRecentFileNumber_ = Hinted(new QSpinBox(gbFile), kRecentFilesHint);
  rseMaxRecentFileNumber_->setObjectName(QStringLiteral("rseMaxRecentFileNumber"));
  rseMaxRecentFileNumber_->setRange(TGeneralOptions::kMinRecent, TGeneralOptions::kMaxRecent);
  auto* lbRecent = Hinted(new QLabel(U(kRecentFiles), gbFile), kRecentFilesHint);
  lbRecent->setBuddy(rseMaxRecentFileNumber_);
  cbConfirmOnQuit_ = Hinted(new QCheckBox(U(kConfirmOnQuit), gbFile), kConfirmOnQuitHint);
  cbConfirmOnQuit_->setObjectName(QStringLiteral("cbConfirmOnQuit"));
  auto* fileGrid = new QGridLayout(gbFile);
  fileGrid->addWidget(lbRecent, 0, 0);
  fileGrid->addWidget(rseMaxRecentFileNumber_, 0, 1);
  // The quit checkbox spans both grid columns.
  fileGrid->addWidget(cbConfirmOnQuit_, 1, 0, 1, 2);

  auto* generalBox = new QVBoxLayout(general);
  generalBox->addWidget(gbEdit);
  generalBox->addWidget(gbThumb);
  generalBox->addWidget(gbFile);
  // The stretch keeps the three group boxes packed at the top when the tab is taller than they
  // need.
  generalBox->addStretch(1);
  tabs_->addTab(general, U(kGeneralTab));

  // ---- 文件关联 ----
  auto* assoc = new QWidget(tabs_);
  assoc->setObjectName(QStringLiteral("tsAssociation"));
  auto* gbTypes = new QGroupBox(U(kFileTypeGroup), assoc);
  gbTypes->setObjectName(QStringLiteral("gbFileType"));
  auto* note = new QLabel(U(kAssociationNote), gbTypes);
  note->setObjectName(QStringLiteral("lbAssociationNote"));
  note->setWordWrap(true);
  clbFileType_ = new QListWidget(gbTypes);
  clbFileType_->setObjectName(QStringLiteral("clbFileType"));
  clbFileType_->setMinimumHeight(220);
  auto* btnAll = new QPushButton(U(kCheckAll), gbTypes);
  btnAll->setObjectName(QStringLiteral("btnSelectAll"));
  auto* btnNone = new QPushButton(U(kCheckNone), gbTypes);
  btnNone->setObjectName(QStringLiteral("btnSelectNone"));
  auto* btnApply = Hinted(new QPushButton(U(kApply), gbTypes), kApplyHint);
  btnApply->setObjectName(QStringLiteral("btnApply"));
  // These buttons are not auto-default, so Enter keeps triggering the dialog's "确定" default button
  // even while one of them has focus.
  btnApply->setAutoDefault(false);
  btnAll->setAutoDefault(false);
  btnNone->setAutoDefault(false);
  connect(btnAll, &QPushButton::clicked, this, &TOptionForm::btnSelectAllClick);
  connect(btnNone, &QPushButton::clicked, this, &TOptionForm::btnSelectNoneClick);
  connect(btnApply, &QPushButton::clicked, this, &TOptionForm::btnApplyClick);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(btnAll);
  buttons->addWidget(btnNone);
  buttons->addStretch(1);
  buttons->addWidget(btnApply);
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(clbFileType_, 1);
  listRow->addLayout(buttons);
  auto* typesBox = new QVBoxLayout(gbTypes);
  typesBox->addWidget(note);
  typesBox->addLayout(listRow);
  auto* assocBox = new QVBoxLayout(assoc);
  assocBox->addWidget(gbTypes);
  tabs_->addTab(assoc, U(kAssociationTab));

  auto* v = new QVBoxLayout(this);
  v->addWidget(tabs_);
  // The button box accepts or rejects this dialog, and that decides whether OptionDialog writes
  // back.
  v->addWidget(MakeOkCancelButtons(this));

  // The model's values.
  const TGeneralOptions& g = model_.general;
  // Selects the matching named colour, or puts the value into the custom entry.
  SetBackground(g.background);
  rseMaxUndoCount_->setValue(g.undoCount);
  cbShowPageNumber_->setChecked(g.showPageNumber);
  cbShowResolution_->setChecked(g.showResolution);
  rseMaxRecentFileNumber_->setValue(g.recentFileNumber);
  cbConfirmOnQuit_->setChecked(g.quitConfirm);
  // One list item per model entry, in the same order. ReadChecks and WriteChecks pair rows with
  // entries by index, so this order must not change.
  for (const TFileTypeItem& item : model_.fileTypes) {
    auto* it = new QListWidgetItem(QString::fromStdString(item.text), clbFileType_);
    // The flags leave out ItemIsEditable, so only the check box can be changed.
    it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  }
  // Check states are applied only after every item exists.
  ReadChecks();
}

// Returns the selected entry's data; for the custom entry, this is the last colour SetCustomColor
// stored.
TVlColor TOptionForm::Background() const {
  return static_cast<TVlColor>(cbBackground_->currentData().toUInt());
}

void TOptionForm::SetBackground(TVlColor colour) {
  // The value is masked to 24 bits before it is compared with each entry's data. Entry 0 is
  // skipped so that a stale custom value never counts as a match. When two named entries share a
  // value, the first one wins.
  colour &= 0xFFFFFF;
  for (int i = 0; i < cbBackground_->count(); ++i)
    if (i != kCustomIndex && cbBackground_->itemData(i).toUInt() == colour) {
      cbBackground_->setCurrentIndex(i);
      lastColorIndex_ = i;
      return;
    }
  SetCustomColor(colour);
}

// The custom entry takes the colour as its data and swatch and becomes the selection, so
// Background returns the colour and a later cancel falls back to it.
void TOptionForm::SetCustomColor(TVlColor colour) {
  cbBackground_->setItemData(kCustomIndex, QVariant::fromValue<uint>(colour));
  cbBackground_->setItemIcon(kCustomIndex, Swatch(colour));
  cbBackground_->setCurrentIndex(kCustomIndex);
  lastColorIndex_ = kCustomIndex;
}

void TOptionForm::ChooseCustomColor() {
  // By now the combo already shows the custom entry, so the colour that was in effect is read
  // through lastColorIndex_. The dialog then opens on that colour.
  const TVlColor current = static_cast<TVlColor>(cbBackground_->itemData(lastColorIndex_).toUInt());
  const QColor chosen = QColorDialog::getColor(ToQColor(current), this);
  // A cancelled dialog gives an invalid QColor. The combo then goes back to the previous entry
  // instead of staying on the custom entry with stale data.
  if (chosen.isValid())
    SetCustomColor(FromQColor(chosen));
  else
    cbBackground_->setCurrentIndex(lastColorIndex_);
}

void TOptionForm::ReadChecks() {
  // The loop stops at the shorter of the list and the model. Any extra rows or entries are left
  // untouched.
  for (int i = 0; i < clbFileType_->count() && i < static_cast<int>(model_.fileTypes.size()); ++i)
    clbFileType_->item(i)->setCheckState(model_.fileTypes[static_cast<std::size_t>(i)].checked ? Qt::Checked
                                                                                               : Qt::Unchecked);
}

void TOptionForm::WriteChecks() {
  for (int i = 0; i < clbFileType_->count() && i < static_cast<int>(model_.fileTypes.size()); ++i)
    model_.fileTypes[static_cast<std::size_t>(i)].checked = clbFileType_->item(i)->checkState() == Qt::Checked;
}

// Copies every control into the model. Spin box values are always within the ranges set in the
// constructor.
void TOptionForm::WriteBack() {
  TGeneralOptions& g = model_.general;
  g.background = Background();
  g.undoCount = rseMaxUndoCount_->value();
  g.showPageNumber = cbShowPageNumber_->isChecked();
  g.showResolution = cbShowResolution_->isChecked();
  g.recentFileNumber = rseMaxRecentFileNumber_->value();
  g.quitConfirm = cbConfirmOnQuit_->isChecked();
  WriteChecks();
}

// Both select buttons change only the list; the model changes on "应用" or on WriteBack.
void TOptionForm::btnSelectAllClick() {
  for (int i = 0; i < clbFileType_->count(); ++i) clbFileType_->item(i)->setCheckState(Qt::Checked);
}

void TOptionForm::btnSelectNoneClick() {
  for (int i = 0; i < clbFileType_->count(); ++i) clbFileType_->item(i)->setCheckState(Qt::Unchecked);
}

void TOptionForm::btnApplyClick() {
  // The check marks enter the model right away and stay there even if the dialog is later
  // cancelled. The result of ApplyAssociations is ignored.
  WriteChecks();
  (void)model_.ApplyAssociations();
}

bool TQtPrompter::OptionDialog(TOptionsModel& options) {
  // The form is shown modally on the stack. It returns true and writes back only when the user
  // accepts.
  TOptionForm form(options, parent_);
  if (form.exec() != QDialog::Accepted)
    return false;
  form.WriteBack();
  return true;
}
