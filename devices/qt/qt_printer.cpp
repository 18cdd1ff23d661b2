// TQtPrinter; see qt_printer.h.
#include "devices/qt/qt_printer.h"

#include <QPageLayout>
#include <QPrinterInfo>
#include <cstring>

// Builds a QImage whose layout matches the bitmap's and copies it row by row. Any format other
// than the four handled ones is first converted to vl24RGB in a temporary copy, and that copy is
// handled by a second call. Any failure returns a null QImage, which DrawImage skips.
QImage VlPrintQImage(TVlBitmap& image) {
  const std::int32_t w = image.Width(), h = image.Height();
  QImage out;
  std::int32_t bytes = 0;
  switch (image.PixelFormat()) {
    case vl1g:
      out = QImage(w, h, QImage::Format_Mono);
      // With index 0 black and index 1 white, a set bit prints as white, matching vl1g.
      out.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
      // One bit per pixel, rounded up to whole bytes: a width of 10 needs 2 bytes.
      bytes = (w + 7) / 8;
      break;
    case vl8g:
      out = QImage(w, h, QImage::Format_Grayscale8);
      bytes = w;
      break;
    case vl8p: {
      out = QImage(w, h, QImage::Format_Indexed8);
      // Entries beyond the palette in use stay black, and a palette longer than 256 entries is cut
      // off.
      QList<QRgb> colours(256, qRgb(0, 0, 0));
      for (std::int32_t i = 0; i < image.PaletteUsed() && i < 256; ++i) {
        TVlRGB c{};
        image.PaletteColor(i, c);
        colours[i] = qRgb(c.r, c.g, c.b);
      }
      out.setColorTable(colours);
      bytes = w;
      break;
    }
    case vl24RGB:
      // BGR888 keeps the blue, green, red byte order of vl24RGB, so rows are copied without
      // reordering.
      out = QImage(w, h, QImage::Format_BGR888);
      bytes = w * 3;
      break;
    default: {
      TVlBitmap copy;
      if (!copy.AssignImage(image).ok() || !copy.ConvertToFormat(vl24RGB).ok())
        return {};
      // The second call ends in the vl24RGB case, so the conversion is not repeated.
      return VlPrintQImage(copy);
    }
  }
  if (out.isNull())
    return {};
  // Each row copy is bounded by the smaller of both strides, so neither buffer is overrun. Padding
  // beyond the pixel bytes is not copied.
  bytes = std::min<std::int32_t>(bytes, std::min<std::int32_t>(image.RowLength(), out.bytesPerLine()));
  for (std::int32_t y = 0; y < h; ++y) std::memcpy(out.scanLine(y), image.RowPointer(y), std::size_t(bytes));
  return out;
}

// The printer works in high-resolution mode. When no default printer is installed, output switches
// to PDF until a printer is selected or a file is named.
TQtPrinter::TQtPrinter() : printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
  if (QPrinterInfo::defaultPrinter().isNull())
    printer_->setOutputFormat(QPrinter::PdfFormat);
}

// A document still open when the object is destroyed is ended, so the painter is not left active
// on the printer.
TQtPrinter::~TQtPrinter() {
  if (painter_ && painter_->isActive())
    painter_->end();
}

void TQtPrinter::SetPdfOutput(const std::string& fileName) {
  printer_->setOutputFormat(QPrinter::PdfFormat);
  printer_->setOutputFileName(QString::fromStdString(fileName));
  // Full-page mode puts the painter's origin at the sheet's corner, and zero margins leave the
  // whole sheet printable.
  printer_->setFullPage(true);
  printer_->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Inch);
}

bool TQtPrinter::SelectPrinter(const std::string& name) {
  const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(name));
  if (info.isNull())
    return false;
  printer_->setOutputFormat(QPrinter::NativeFormat);
  printer_->setPrinterName(info.printerName());
  return true;
}

TPrintDevice TQtPrinter::Device() {
  TPrintDevice d;
  // Resolution is the printer's logical dots per inch. Width and height are its paint area in
  // device pixels, which the layout uses to place pages.
  d.dpiX = printer_->logicalDpiX();
  d.dpiY = printer_->logicalDpiY();
  d.width = printer_->width();
  d.height = printer_->height();
  return d;
}

void TQtPrinter::DrawImage(TVlBitmap& image, const TPrintRect& target) {
  if (!painter_ || !painter_->isActive() || target.Empty())
    return;
  const QImage picture = VlPrintQImage(image);
  if (picture.isNull())
    return;
  // Smoothing is off, so scaled pixels are repeated rather than blended.
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter_->drawImage(QRectF(target.left, target.top, target.width, target.height), picture);
}

// Choosing the same printer again renews its device settings. The copy count, orientation and
// document name are saved first and put back afterwards.
void TQtPrinter::Refresh() {
  if (printer_->outputFormat() != QPrinter::NativeFormat)
    return;  // a file has no device settings to renew
  const int copies = printer_->copyCount();
  const QPageLayout::Orientation orientation = printer_->pageLayout().orientation();
  const QString title = printer_->docName();
  printer_->setPrinterName(printer_->printerName());
  printer_->setCopyCount(copies);
  printer_->setPageOrientation(orientation);
  printer_->setDocName(title);
}

// For PDF output the name is the output file; otherwise it is the printer's name.
std::string TQtPrinter::Name() const {
  if (printer_->outputFormat() == QPrinter::PdfFormat)
    return printer_->outputFileName().toStdString();
  return printer_->printerName().toStdString();
}

// The document name is set before the painter begins, so the job carries the title. If begin
// fails, painter_ is reset: NewPage and EndDoc then return false and Abort does nothing.
bool TQtPrinter::BeginDoc(const std::string& title) {
  printer_->setDocName(QString::fromStdString(title));
  painter_ = std::make_unique<QPainter>();
  if (!painter_->begin(printer_.get())) {
    painter_.reset();
    return false;
  }
  return true;
}

bool TQtPrinter::NewPage() {
  // Fails without an active painter, as before BeginDoc or after a failed one.
  return painter_ && painter_->isActive() && printer_->newPage();
}

bool TQtPrinter::EndDoc() {
  if (!painter_)
    return false;
  // The painter is ended and dropped first. The printer's error state is checked after that, so a
  // failure it reports at the end also makes EndDoc false.
  const bool ok = painter_->end();
  painter_.reset();
  return ok && printer_->printerState() != QPrinter::Error;
}

void TQtPrinter::Abort() {
  if (!painter_)
    return;
  // The job is aborted before the painter ends, so it is cancelled rather than finished normally.
  printer_->abort();
  painter_->end();
  painter_.reset();
}
