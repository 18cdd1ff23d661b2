/*
 * Builds a tabbed dialog with one page per image format and moves a TIOParamsVals record in and
 * out of it. SetParams fills every control from a record and rebuilds the TIFF list's extra entry
 * each time. ApplyTo writes only the fields these controls show. ShowPageFor picks a tab by the
 * page's object name, so those names must match the names given in the constructor.
 */
#include "app/gui/saveoptionsform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "app/gui/okcancel.h"
#include "imaging/params.h"

namespace {

// The TIFF compressions offered, by their tiffCompression value.
struct TTiffChoice {
  int value;
  const char* caption;
};
// The values have a gap, so the combo box stores each value as item data, and SetParams and
// ApplyTo go through that data rather than through the index.
constexpr TTiffChoice kTiffChoices[] = {
    {0, "不压缩"},
    {1, "CCITT MH - 仅适用黑白图像"},
    {2, "CCITT G3 一维 - 仅适用黑白图像"},
    {3, "CCITT G3 二维 - 仅适用黑白图像"},
    {4, "CCITT G4 - 仅适用黑白图像"},
    {5, "LZW"},
    {7, "JPEG"},
    {8, "PackBits"},
    {9, "Deflate"},
};

// Returns the same pointer with its type kept, so that creating, naming and storing a widget fit
// into one expression.
template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QSpinBox* Spin(const char* name, int low, int high) {
  auto* s = Named(new QSpinBox, name);
  s->setRange(low, high);
  return s;
}

QComboBox* List(const char* name, std::initializer_list<const char*> items) {
  auto* c = Named(new QComboBox, name);
  for (const char* item : items) c->addItem(QString::fromUtf8(item));
  return c;
}

// The page gets the tab widget as its ancestor, so the recursive findChild in ShowPageFor can find
// it by name.
QWidget* Page(QTabWidget* tabs, const char* name, const char* caption) {
  auto* page = Named(new QWidget, name);
  tabs->addTab(page, QString::fromUtf8(caption));
  return page;
}

// Pulls an index into the list's range: with three items, 5 becomes 2 and -1 becomes 0.
int Clamped(int value, const QComboBox* list) {
  return std::clamp(value, 0, list->count() - 1);
}

}  // namespace

TSaveOptionsForm::TSaveOptionsForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SaveOptionsForm"));
  setWindowTitle(QStringLiteral("保存选项"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  tabFormats_ = Named(new QTabWidget(this), "tabFormats");

  auto* tiff = new QFormLayout(Page(tabFormats_, "tsTIFF", "TIFF"));
  cbTiffCompression_ = Named(new QComboBox, "cbTiffCompression");
  // The stored value goes into each item's data, next to its caption.
  for (const TTiffChoice& c : kTiffChoices) cbTiffCompression_->addItem(QString::fromUtf8(c.caption), c.value);
  rseTiffJpegQuality_ = Spin("rseTiffJpegQuality", 1, 100);
  cbTiffZipLevel_ = List("cbTiffZipLevel", {"最快", "默认", "最高压缩"});
  tiff->addRow(QStringLiteral("压缩方式(&C)："), cbTiffCompression_);
  tiff->addRow(QStringLiteral("JPEG 质量(&Q)："), rseTiffJpegQuality_);
  tiff->addRow(QStringLiteral("Deflate 级别(&D)："), cbTiffZipLevel_);

  auto* jpeg = new QFormLayout(Page(tabFormats_, "tsJPEG", "JPEG"));
  rseJpegQuality_ = Spin("rseJpegQuality", 1, 100);
  cbJpegProgressive_ = Named(new QCheckBox(QStringLiteral("渐进式(&P)")), "cbJpegProgressive");
  cbJpegOptimalHuffman_ = Named(new QCheckBox(QStringLiteral("优化霍夫曼编码表(&H)")), "cbJpegOptimalHuffman");
  jpeg->addRow(QStringLiteral("质量(&Q)："), rseJpegQuality_);
  jpeg->addRow(cbJpegProgressive_);
  jpeg->addRow(cbJpegOptimalHuffman_);

  auto* png = new QFormLayout(Page(tabFormats_, "tsPNG", "PNG"));
  rsePngCompression_ = Spin("rsePngCompression", 0, 9);
  cbPngFilter_ = List("cbPngFilter", {"None", "Sub", "Paeth"});
  cbPngInterlaced_ = Named(new QCheckBox(QStringLiteral("隔行扫描(&I)")), "cbPngInterlaced");
  png->addRow(QStringLiteral("压缩级别(&L)："), rsePngCompression_);
  png->addRow(QStringLiteral("过滤器(&F)："), cbPngFilter_);
  png->addRow(cbPngInterlaced_);

  auto* j2k = new QFormLayout(Page(tabFormats_, "tsJPEG2000", "JPEG 2000"));
  rseJ2kRate_ = Named(new QDoubleSpinBox, "rseJ2kRate");
  rseJ2kRate_->setRange(0.01, 1.0);
  rseJ2kRate_->setDecimals(2);
  rseJ2kRate_->setSingleStep(0.05);
  cbJ2kProgression_ = List("cbJ2kProgression", {"LRCP", "RLCP"});
  j2k->addRow(QStringLiteral("压缩率 (1 = 无损)(&R)："), rseJ2kRate_);
  j2k->addRow(QStringLiteral("渐进顺序(&O)："), cbJ2kProgression_);

  auto* v = new QVBoxLayout(this);
  v->addWidget(tabFormats_);
  v->addWidget(MakeOkCancelButtons(this));
  SetParams(TIOParamsVals{});
}

void TSaveOptionsForm::SetParams(const TIOParamsVals& p) {
  // A value not in the list (left by an earlier record) gets an item of its own.
  for (int i = cbTiffCompression_->count() - 1; i >= static_cast<int>(std::size(kTiffChoices)); --i)
    cbTiffCompression_->removeItem(i);
  int at = cbTiffCompression_->findData(int(p.tiffCompression));
  if (at < 0) {
    // An unknown value, for example 6, is listed as "6" with 6 as its data, so ApplyTo writes it
    // back unchanged.
    cbTiffCompression_->addItem(QString::number(p.tiffCompression), int(p.tiffCompression));
    at = cbTiffCompression_->count() - 1;
  }
  cbTiffCompression_->setCurrentIndex(at);
  rseTiffJpegQuality_->setValue(p.tiffJpegQuality);
  cbTiffZipLevel_->setCurrentIndex(Clamped(p.tiffZipLevel, cbTiffZipLevel_));
  rseJpegQuality_->setValue(p.jpegQuality);
  cbJpegProgressive_->setChecked(p.jpegProgressive);
  cbJpegOptimalHuffman_->setChecked(p.jpegOptimalHuffman);
  rsePngCompression_->setValue(p.pngCompression);
  cbPngFilter_->setCurrentIndex(Clamped(p.pngFilter, cbPngFilter_));
  cbPngInterlaced_->setChecked(p.pngInterlaced);
  // Any rate outside the open interval (0, 1), such as 0 or 1.5, is shown as 1.0.
  rseJ2kRate_->setValue(p.j2kRate > 0 && p.j2kRate < 1 ? p.j2kRate : 1.0);
  cbJ2kProgression_->setCurrentIndex(Clamped(p.j2kProgression, cbJ2kProgression_));
}

void TSaveOptionsForm::ApplyTo(TIOParamsVals& p) const {
  // Reads the item data and not the index, so the gap in the values and the extra numbered entry
  // both round-trip correctly.
  p.tiffCompression = static_cast<std::uint8_t>(cbTiffCompression_->currentData().toInt());
  p.tiffJpegQuality = rseTiffJpegQuality_->value();
  // The zip level, PNG filter and progression are stored as plain list positions.
  p.tiffZipLevel = cbTiffZipLevel_->currentIndex();
  p.jpegQuality = rseJpegQuality_->value();
  p.jpegProgressive = cbJpegProgressive_->isChecked();
  p.jpegOptimalHuffman = cbJpegOptimalHuffman_->isChecked();
  p.pngCompression = rsePngCompression_->value();
  p.pngFilter = static_cast<std::uint8_t>(cbPngFilter_->currentIndex());
  p.pngInterlaced = cbPngInterlaced_->isChecked();
  p.j2kRate = rseJ2kRate_->value();  // 0.01 .. 1; 1 stands for lossless
  p.j2kProgression = static_cast<std::uint8_t>(cbJ2kProgression_->currentIndex());
}

// Matches the extension in lower case; any extension not listed keeps the TIFF page.
void TSaveOptionsForm::ShowPageFor(const QString& extension) {
  const QString e = extension.toLower();
  const char* page = "tsTIFF";
  if (e == "jpg" || e == "jpeg" || e == "jpe" || e == "jif")
    page = "tsJPEG";
  else if (e == "png")
    page = "tsPNG";
  else if (e == "jp2" || e == "j2k" || e == "jpc" || e == "j2c")
    page = "tsJPEG2000";
  // If no page has that name, the current tab stays unchanged.
  if (QWidget* w = tabFormats_->findChild<QWidget*>(QString::fromLatin1(page)))
    tabFormats_->setCurrentWidget(w);
}
