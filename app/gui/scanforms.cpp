/*
 * Holds the scan command's dialogs and the prompter that runs them. The source chooser lists
 * devices and returns the chosen device's name. The options form rebuilds its editors from the
 * scanner's option list each time an option changes, and sends every edit to the scanner straight
 * away. The prompter shows these forms modally and manages an unparented progress window, which
 * exists between BeginScanTransfer and EndScanTransfer.
 */
#include "app/gui/scanforms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "app/gui/busyinput.h"
#include "app/gui/okcancel.h"

namespace {

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The unit text carries a leading space so it can be added directly to a number; units not listed
// get no suffix.
QString UnitSuffix(TVlScanUnit unit) {
  switch (unit) {
    case TVlScanUnit::pixel:
      return QStringLiteral(" px");
    case TVlScanUnit::bit:
      return QStringLiteral(" bit");
    case TVlScanUnit::mm:
      return QStringLiteral(" mm");
    case TVlScanUnit::dpi:
      return QStringLiteral(" dpi");
    case TVlScanUnit::percent:
      return QStringLiteral(" %");
    case TVlScanUnit::microsecond:
      return QStringLiteral(" µs");
    default:
      return {};
  }
}

// Uses up to ten significant digits with no trailing zeros; for example, 300.0 becomes "300". The
// same text is shown, sent to the scanner and stored as combo data, so findData can match it
// exactly.
QString NumberText(double v) {
  return QString::number(v, 'g', 10);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Source chooser

TScanSourceForm::TScanSourceForm(const std::vector<TVlScanDevice>& devices, const std::string& preset, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("ScanSourceForm"));
  setWindowTitle(QStringLiteral("选择扫描仪"));
  auto* v = new QVBoxLayout(this);
  v->addWidget(new QLabel(devices.empty() ? QStringLiteral("没有找到扫描仪。") : QStringLiteral("扫描仪："), this));
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("lbSources"));
  for (const TVlScanDevice& d : devices) {
    // Shows "vendor model"; when both are empty, it falls back to the device name.
    QString text = (Q(d.vendor) + QLatin1Char(' ') + Q(d.model)).trimmed();
    if (text.isEmpty())
      text = Q(d.name);
    auto* item = new QListWidgetItem(text, list_);
    // The device name is kept in UserRole, because the displayed text need not be unique.
    item->setData(Qt::UserRole, Q(d.name));
    item->setToolTip(Q(d.name) + (d.type.empty() ? QString() : QStringLiteral(" (") + Q(d.type) + QLatin1Char(')')));
    // The first device is selected; a later device whose name equals the preset then takes its
    // place.
    if (d.name == preset || list_->count() == 1)
      list_->setCurrentItem(item);
  }
  v->addWidget(list_, 1);
  QDialogButtonBox* buttons = MakeOkCancelButtons(this);
  // With no devices, only cancel can close the dialog.
  buttons->button(QDialogButtonBox::Ok)->setEnabled(!devices.empty());
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  v->addWidget(buttons);
  resize(360, 240);
}

// Returns an empty string when no item is selected; the prompter treats that as a cancel.
std::string TScanSourceForm::Chosen() const {
  const QListWidgetItem* item = list_->currentItem();
  return item ? item->data(Qt::UserRole).toString().toStdString() : std::string();
}

// ---------------------------------------------------------------------------------------------
// Options dialog

TScanOptionsForm::TScanOptionsForm(TVlScanner& scanner, QWidget* parent) : QDialog(parent), scanner_(scanner) {
  setObjectName(QStringLiteral("ScanOptionsForm"));
  setWindowTitle(QStringLiteral("扫描选项"));
  auto* v = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  body_ = new QWidget(scroll);
  scroll->setWidget(body_);
  v->addWidget(scroll, 1);
  auto* advanced = new QCheckBox(QStringLiteral("显示高级选项"), this);
  advanced->setObjectName(QStringLiteral("cbAdvanced"));
  connect(advanced, &QCheckBox::toggled, this, &TScanOptionsForm::SetShowAdvanced);
  v->addWidget(advanced);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* scan = buttons->addButton(QStringLiteral("扫描"), QDialogButtonBox::AcceptRole);
  scan->setObjectName(QStringLiteral("btnScan"));
  scan->setDefault(true);
  QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  v->addWidget(buttons);
  resize(460, 560);
  // Builds the first set of editors; the body created above is swapped out here.
  Rebuild();
}

void TScanOptionsForm::SetShowAdvanced(bool on) {
  showAdvanced_ = on;
  Rebuild();
}

// Ignores signals sent while the editors are being built. It finds the option by index and sets it
// by name; an option with no name is not sent at all.
void TScanOptionsForm::Changed(std::int32_t index, const QString& value) {
  if (rebuilding_)
    return;
  for (const TVlScanOption& o : scanner_.Options())
    if (o.index == index) {
      // A value the scanner refuses leaves its own value, which the rebuilt editor shows.
      if (!o.name.empty())
        (void)scanner_.SetOption(o.name, value.toStdString());
      break;
    }
  // Rebuilt later: the editor that sent this signal is still in use.
  QMetaObject::invokeMethod(
      this, [this] { Rebuild(); }, Qt::QueuedConnection);
}

void TScanOptionsForm::Rebuild() {
  rebuilding_ = true;
  // The body sits in the scroll area's viewport, so its grandparent is the scroll area itself.
  QScrollArea* scroll =
      qobject_cast<QScrollArea*>(body_->parentWidget() ? body_->parentWidget()->parentWidget() : nullptr);
  // The new body is built off-screen and swapped in at the end, so the old editors stay valid
  // until then.
  QWidget* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  QGroupBox* group = nullptr;
  QFormLayout* form = nullptr;
  // Options that come before any group get an untitled box of their own.
  auto ensureForm = [&] {
    if (!form) {
      group = new QGroupBox(body);
      form = new QFormLayout(group);
      v->addWidget(group);
    }
  };
  for (const TVlScanOption& o : scanner_.Options()) {
    // Each group option starts a new titled box, and the options that follow go into it.
    if (o.type == TVlScanValueType::group) {
      group = new QGroupBox(Q(o.title), body);
      form = new QFormLayout(group);
      v->addWidget(group);
      continue;
    }
    if (o.advanced && !showAdvanced_)
      continue;
    ensureForm();
    const std::int32_t index = o.index;
    // Uses the option's name as its label when the option has no title.
    const QString title = Q(o.title.empty() ? o.name : o.title);
    QWidget* editor = nullptr;
    switch (o.type) {
      case TVlScanValueType::boolean: {
        auto* c = new QCheckBox(group);
        c->setChecked(o.number != 0);
        connect(c, &QCheckBox::toggled, this,
                [this, index](bool on) { Changed(index, on ? QStringLiteral("yes") : QStringLiteral("no")); });
        editor = c;
        break;
      }
      case TVlScanValueType::string:
      case TVlScanValueType::integer:
      case TVlScanValueType::fixed:
        // A constrained option becomes a combo box. Word-list items show the number with its unit,
        // while their data holds only the number; string-list items have no data, so their text is
        // sent instead.
        if (o.constraint == TVlScanConstraint::stringList || o.constraint == TVlScanConstraint::wordList) {
          auto* c = new QComboBox(group);
          if (o.constraint == TVlScanConstraint::stringList)
            for (const std::string& s : o.strings) c->addItem(Q(s));
          else
            for (double w : o.words) c->addItem(NumberText(w) + UnitSuffix(o.unit), NumberText(w));
          const int at = o.constraint == TVlScanConstraint::stringList ? c->findText(Q(o.text))
                                                                       : c->findData(NumberText(o.number));
          // When the current value is not in the list, the index is -1 and nothing is selected.
          c->setCurrentIndex(at);
          // activated fires only on a user's choice, so setting the index above sends nothing.
          connect(c, &QComboBox::activated, this, [this, index, c](int i) {
            Changed(index, c->itemData(i).isValid() ? c->itemData(i).toString() : c->itemText(i));
          });
          editor = c;
        } else if (o.type == TVlScanValueType::string) {
          auto* e = new QLineEdit(Q(o.text), group);
          // Text is sent only when editing finishes, not on every keystroke.
          connect(e, &QLineEdit::editingFinished, this, [this, index, e] { Changed(index, e->text()); });
          editor = e;
        } else {
          auto* s = new QDoubleSpinBox(group);
          // Integers show no decimals and fixed-point values show two.
          s->setDecimals(o.type == TVlScanValueType::fixed ? 2 : 0);
          if (o.constraint == TVlScanConstraint::range) {
            s->setRange(o.min, o.max);
            if (o.quant > 0)
              s->setSingleStep(o.quant);
          } else {
            // Without a range constraint, the spin box allows the full 32-bit signed range.
            s->setRange(-2147483648.0, 2147483647.0);
          }
          s->setValue(o.number);
          s->setSuffix(UnitSuffix(o.unit));
          // Without keyboard tracking, a typed value is sent once on commit, not digit by digit.
          s->setKeyboardTracking(false);
          connect(s, &QDoubleSpinBox::valueChanged, this,
                  [this, index](double value) { Changed(index, NumberText(value)); });
          editor = s;
        }
        break;
      case TVlScanValueType::button: {
        auto* b = new QPushButton(title, group);
        // A button sends an empty value; its title is on the button, so its row label is left
        // empty.
        connect(b, &QPushButton::clicked, this, [this, index] { Changed(index, QString()); });
        editor = b;
        break;
      }
      default:
        // Types not handled here get no row.
        continue;
    }
    editor->setObjectName(Q(o.name));
    editor->setToolTip(Q(o.description));
    // An option that is inactive or not settable is shown disabled.
    editor->setEnabled(o.active && o.settable);
    form->addRow(o.type == TVlScanValueType::button ? QString() : title, editor);
  }
  v->addStretch(1);
  if (scroll) {
    // When there is no scroll area, the old body is deleted by hand instead.
    scroll->setWidget(body);  // deletes the previous body
  } else {
    delete body_;
  }
  body_ = body;
  rebuilding_ = false;
}

// ---------------------------------------------------------------------------------------------
// The prompter

TQtScanPrompter::~TQtScanPrompter() {
  // The transfer window has no parent, so nothing else deletes it. The guarded pointer is null if
  // it is already gone.
  delete transfer_.data();
}

bool TQtScanPrompter::ChooseScanSource(const std::vector<TVlScanDevice>& devices, std::string& name) {
  TScanSourceForm form(devices, name, parent_);
  // On cancel or an empty choice, name keeps its preset value.
  if (form.exec() != QDialog::Accepted || form.Chosen().empty())
    return false;
  name = form.Chosen();
  return true;
}

bool TQtScanPrompter::ScanOptionsDialog(TVlScanner& scanner) {
  TScanOptionsForm form(scanner, parent_);
  return form.exec() == QDialog::Accepted;
}

void TQtScanPrompter::BeginScanTransfer() {
  // Drops any window left over from an earlier transfer.
  delete transfer_.data();
  // No parent widget: the main window is disabled during the transfer, and a child window
  // would be disabled with it, cancel button included.
  transfer_ = new QProgressDialog(QStringLiteral("正在扫描……"), QStringLiteral("取消"), 0, 0, nullptr,
                                  Qt::Dialog | Qt::WindowStaysOnTopHint);
  transfer_->setObjectName(QStringLiteral("ScanTransferForm"));
  transfer_->setWindowTitle(QStringLiteral("扫描"));
  transfer_->setWindowModality(Qt::NonModal);
  // Shows the window at once instead of after Qt's usual delay.
  transfer_->setMinimumDuration(0);
  TBusyInputGate::PassWhileBusy(transfer_);
  transfer_->adjustSize();
  // Centres the window over the main window, since it cannot be positioned relative to a parent.
  if (parent_)
    transfer_->move(parent_->window()->geometry().center() - transfer_->rect().center());
  transfer_->show();
}

bool TQtScanPrompter::ScanCancelRequested() {
  // Returns false when no transfer window exists.
  return transfer_ && transfer_->wasCanceled();
}

void TQtScanPrompter::EndScanTransfer() {
  if (transfer_) {
    transfer_->hide();
    // The deletion is left to the event loop rather than done here.
    transfer_->deleteLater();
  }
  // Once the pointer is reset, ScanCancelRequested reports false until the next transfer begins.
  transfer_ = nullptr;
}
