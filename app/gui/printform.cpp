#include "app/gui/printform.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/gui/imageconv.h"
#include "app/gui/qt_prompter.h"
#include "devices/qt/qt_printer.h"

namespace {

constexpr const char* kPositionNames[3][3] = {
    {"Top Left", "Top Center", "Top Right"},
    {"Center Left", "Center", "Center Right"},
    {"Bottom Left", "Bottom Center", "Bottom Right"},
};
constexpr const char* kSizeModes[] = {"Normal", "Fit to page", "Stretch to page", "Specified size"};
constexpr int kPreviewSide = 600;  // longest side of the screen copy of a page

QDoubleSpinBox* LengthBox(QWidget* parent, const char* name, double value) {
  auto* box = new QDoubleSpinBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setDecimals(3);
  box->setRange(0, 1000);
  box->setSingleStep(0.1);
  box->setValue(value);
  return box;
}

}  // namespace

// The sheet with the page placed by the layout rule.
class TPrintPreviewArea final : public QWidget {
 public:
  explicit TPrintPreviewArea(TPrintForm* form) : QWidget(form), form_(form) {
    setObjectName(QStringLiteral("PrintPreview"));
    setMinimumSize(260, 320);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    TVlPrinter* printer = form_->request_.printer;
    if (!printer)
      return;
    const TPrintDevice device = printer->Device();
    if (device.width <= 0 || device.height <= 0 || device.dpiX <= 0 || device.dpiY <= 0)
      return;
    // The printable area in proportion (inches on both axes), fitted with a small border.
    const double pageW = device.PageWidth(), pageH = device.PageHeight();
    const double scale = std::min((width() - 16) / pageW, (height() - 16) / pageH);
    const QRectF sheet((width() - pageW * scale) / 2, (height() - pageH * scale) / 2, pageW * scale, pageH * scale);
    p.fillRect(sheet, Qt::white);
    p.setPen(Qt::black);
    p.drawRect(sheet);
    const TPrintLayout layout = form_->Layout();
    if (!form_->preview_.isNull()) {
      const TPrintRect r = VlPrintRect(device, layout, form_->previewWidth_, form_->previewHeight_, form_->previewResX_,
                                       form_->previewResY_);
      if (!r.Empty()) {
        const QRectF target(sheet.left() + r.left / device.dpiX * scale, sheet.top() + r.top / device.dpiY * scale,
                            r.width / device.dpiX * scale, r.height / device.dpiY * scale);
        p.save();
        p.setClipRect(sheet);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(target, form_->preview_);
        p.restore();
      }
    }
    // The margins, dashed and inverted.
    const QRectF margins(sheet.left() + layout.left * scale, sheet.top() + layout.top * scale,
                         (pageW - layout.left - layout.right) * scale, (pageH - layout.top - layout.bottom) * scale);
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    QPen pen(Qt::white);
    pen.setStyle(Qt::DashLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(margins);
  }

 private:
  TPrintForm* form_;
};

TPrintForm::TPrintForm(const TPrintDialogRequest& request, QWidget* parent) : QDialog(parent), request_(request) {
  setObjectName(request.multiPage ? QStringLiteral("PrintPagesForm") : QStringLiteral("PrintPageForm"));
  setWindowTitle(request.multiPage ? QStringLiteral("打印全部页面") : QStringLiteral("打印当前页面"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  unit_ = request.centimetres ? 2.54 : 1;
  const TPrintLayout& l = request.layout;
  const QString unitName = request.centimetres ? QStringLiteral("厘米") : QStringLiteral("英寸");

  edTop_ = LengthBox(this, "edTop", l.top * unit_);
  edLeft_ = LengthBox(this, "edLeft", l.left * unit_);
  edRight_ = LengthBox(this, "edRight", l.right * unit_);
  edBottom_ = LengthBox(this, "edBottom", l.bottom * unit_);
  auto* marginBox = new QGroupBox(QStringLiteral("页边距（%1）").arg(unitName), this);
  auto* mg = new QGridLayout(marginBox);
  mg->addWidget(new QLabel(QStringLiteral("上："), this), 0, 0);
  mg->addWidget(edTop_, 0, 1);
  mg->addWidget(new QLabel(QStringLiteral("下："), this), 0, 2);
  mg->addWidget(edBottom_, 0, 3);
  mg->addWidget(new QLabel(QStringLiteral("左："), this), 1, 0);
  mg->addWidget(edLeft_, 1, 1);
  mg->addWidget(new QLabel(QStringLiteral("右："), this), 1, 2);
  mg->addWidget(edRight_, 1, 3);

  auto* positionBox = new QGroupBox(QStringLiteral("位置"), this);
  auto* pg = new QGridLayout(positionBox);
  positions_ = new QButtonGroup(this);
  positions_->setExclusive(true);
  for (int v = 0; v < 3; ++v)
    for (int h = 0; h < 3; ++h) {
      auto* b = new QToolButton(positionBox);
      b->setObjectName(QString::fromLatin1(kPositionNames[v][h]));
      b->setToolTip(QString::fromLatin1(kPositionNames[v][h]));
      b->setCheckable(true);
      b->setFixedSize(28, 28);
      b->setChecked(h == std::clamp(l.horizontal, 0, 2) && v == std::clamp(l.vertical, 0, 2));
      positions_->addButton(b, v * 3 + h);
      pg->addWidget(b, v, h);
    }

  cbSizeMode_ = new QComboBox(this);
  cbSizeMode_->setObjectName(QStringLiteral("cbSizeMode"));
  for (const char* m : kSizeModes) cbSizeMode_->addItem(QString::fromLatin1(m));
  cbSizeMode_->setCurrentIndex(std::clamp(l.sizeMode, 0, 3));
  edWidth_ = LengthBox(this, "edWidth", std::max(0.0, l.specifiedWidth) * unit_);
  edHeight_ = LengthBox(this, "edHeight", std::max(0.0, l.specifiedHeight) * unit_);
  edGamma_ = new QDoubleSpinBox(this);
  edGamma_->setObjectName(QStringLiteral("edGamma"));
  edGamma_->setDecimals(2);
  edGamma_->setRange(0, 10);
  edGamma_->setSingleStep(0.1);
  edGamma_->setValue(l.gamma);
  auto* sizeBox = new QGroupBox(QStringLiteral("大小"), this);
  auto* sg = new QGridLayout(sizeBox);
  sg->addWidget(cbSizeMode_, 0, 0, 1, 4);
  sg->addWidget(new QLabel(QStringLiteral("宽（%1）：").arg(unitName), this), 1, 0);
  sg->addWidget(edWidth_, 1, 1);
  sg->addWidget(new QLabel(QStringLiteral("高（%1）：").arg(unitName), this), 1, 2);
  sg->addWidget(edHeight_, 1, 3);
  sg->addWidget(new QLabel(QStringLiteral("Gamma："), this), 2, 0);
  sg->addWidget(edGamma_, 2, 1);

  printerName_ = new QLabel(this);
  printerName_->setObjectName(QStringLiteral("lbPrinter"));
  auto* btnPrinter = new QPushButton(QStringLiteral("打印机..."), this);
  btnPrinter->setObjectName(QStringLiteral("btnPrinter"));
  auto* btnPage = new QPushButton(QStringLiteral("页面设置..."), this);
  btnPage->setObjectName(QStringLiteral("btnPageSetup"));
  const bool qtPrinter = dynamic_cast<TQtPrinter*>(request.printer) != nullptr;
  btnPrinter->setEnabled(qtPrinter);
  btnPage->setEnabled(qtPrinter);
  connect(btnPrinter, &QPushButton::clicked, this, &TPrintForm::ChoosePrinter);
  connect(btnPage, &QPushButton::clicked, this, &TPrintForm::SetUpPage);
  auto* printerRow = new QHBoxLayout;
  printerRow->addWidget(printerName_, 1);
  printerRow->addWidget(btnPrinter);
  printerRow->addWidget(btnPage);

  auto* settings = new QVBoxLayout;
  settings->addWidget(marginBox);
  settings->addWidget(positionBox);
  settings->addWidget(sizeBox);
  settings->addLayout(printerRow);
  settings->addStretch(1);

  area_ = new TPrintPreviewArea(this);
  auto* left = new QVBoxLayout;
  if (request.multiPage) {
    pageList_ = new QListWidget(this);
    pageList_->setObjectName(QStringLiteral("lbPages"));
    pageList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (const std::string& c : request.captions) pageList_->addItem(QString::fromStdString(c));
    pageList_->setMaximumHeight(140);
    rbAll_ = new QRadioButton(QStringLiteral("全部页面"), this);
    rbAll_->setObjectName(QStringLiteral("rbAllPages"));
    rbSelected_ = new QRadioButton(QStringLiteral("选定的页面"), this);
    rbSelected_->setObjectName(QStringLiteral("rbSelectedPages"));
    rbAll_->setChecked(true);
    auto* range = new QHBoxLayout;
    range->addWidget(rbAll_);
    range->addWidget(rbSelected_);
    left->addWidget(pageList_);
    left->addLayout(range);
    connect(pageList_, &QListWidget::currentRowChanged, this, [this](int row) { ShowPreviewPage(row); });
  }
  left->addWidget(area_, 1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* print = buttons->addButton(QStringLiteral("打印"), QDialogButtonBox::AcceptRole);
  print->setObjectName(QStringLiteral("btnPrint"));
  print->setDefault(true);
  QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* body = new QHBoxLayout;
  body->addLayout(left, 1);
  body->addLayout(settings);
  auto* top = new QVBoxLayout(this);
  top->addLayout(body, 1);
  top->addWidget(buttons);

  for (QDoubleSpinBox* box : {edTop_, edLeft_, edRight_, edBottom_, edWidth_, edHeight_, edGamma_})
    connect(box, &QDoubleSpinBox::valueChanged, this, &TPrintForm::SettingsChanged);
  connect(cbSizeMode_, &QComboBox::currentIndexChanged, this, &TPrintForm::SettingsChanged);
  connect(positions_, &QButtonGroup::idClicked, this, &TPrintForm::SettingsChanged);

  printerName_->setText(QString::fromStdString(request.printer ? request.printer->Name() : std::string()));
  if (pageList_ && pageList_->count() > 0)
    pageList_->setCurrentRow(0);  // loads the first page's preview
  else if (request.pageCount > 0)
    ShowPreviewPage(0);
}

TPrintLayout TPrintForm::Layout() const {
  TPrintLayout l;
  l.top = edTop_->value() / unit_;
  l.left = edLeft_->value() / unit_;
  l.right = edRight_->value() / unit_;
  l.bottom = edBottom_->value() / unit_;
  // A row or a column without a pressed button counts as centre.
  const int id = positions_->checkedId();
  l.horizontal = id >= 0 ? id % 3 : 1;
  l.vertical = id >= 0 ? id / 3 : 1;
  l.sizeMode = cbSizeMode_->currentIndex();
  l.specifiedWidth = edWidth_->value() / unit_;
  l.specifiedHeight = edHeight_->value() / unit_;
  l.gamma = edGamma_->value();
  return l;
}

std::vector<std::int32_t> TPrintForm::Pages() const {
  std::vector<std::int32_t> pages;
  if (!pageList_) {
    for (std::int32_t i = 0; i < request_.pageCount; ++i) pages.push_back(i);
    return pages;
  }
  for (int i = 0; i < pageList_->count(); ++i)
    if (rbAll_->isChecked() || pageList_->item(i)->isSelected())
      pages.push_back(i);
  return pages;
}

void TPrintForm::Apply(TPrintDialogRequest& request) const {
  request.layout = Layout();
  request.pages = Pages();
}

QAbstractButton* TPrintForm::PositionButton(int horizontal, int vertical) const {
  return positions_->button(vertical * 3 + horizontal);
}

void TPrintForm::ShowPreviewPage(std::int32_t index) {
  preview_ = QImage();
  previewPage_ = -1;
  if (index >= 0 && index < request_.pageCount && request_.loadPage) {
    // One page at a time: the page image goes as soon as its screen copy exists.
    TVlBitmap page;
    double rx = 0, ry = 0;
    if (request_.loadPage(index, page, rx, ry) && !page.IsEmpty()) {
      previewWidth_ = page.Width();
      previewHeight_ = page.Height();
      previewResX_ = rx;
      previewResY_ = ry;
      QImage full = VlToQImage(page);
      page.FreeImage();
      const double k = std::min(1.0, double(kPreviewSide) / std::max(full.width(), full.height()));
      preview_ =
          k < 1 ? VlScaleForScreen(full, std::max(1, int(full.width() * k)), std::max(1, int(full.height() * k)), true)
                : full;
      previewPage_ = index;
    }
  }
  area_->update();
}

void TPrintForm::ChoosePrinter() {
  auto* printer = dynamic_cast<TQtPrinter*>(request_.printer);
  if (!printer)
    return;
  QPrintDialog dialog(&printer->Printer(), this);
  dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
  dialog.exec();  // the chosen printer and its options stay with the printer either way
  printerName_->setText(QString::fromStdString(printer->Name()));
  area_->update();
}

void TPrintForm::SetUpPage() {
  auto* printer = dynamic_cast<TQtPrinter*>(request_.printer);
  if (!printer)
    return;
  QPageSetupDialog dialog(&printer->Printer(), this);
  dialog.exec();
  area_->update();
}

void TPrintForm::SettingsChanged() {
  area_->update();
}

bool TQtPrompter::PrintDialog(TPrintDialogRequest& request) {
  TPrintForm form(request, parent_);
  if (form.exec() != QDialog::Accepted)
    return false;
  form.Apply(request);
  return true;
}
