// TQtPrinter: a TVlPrinter over Qt Print Support (CUPS printers, or a PDF file).
//
// The QPrinter runs in high resolution; the device geometry is its resolution and its paint
// rectangle (the printable area), whose corner is the painter's origin, so the layout rule sees
// what a printer driver reports. Pages go to the painter as QImages copied row by row from the
// page image (vl1g as Mono with index 1 white, vl8g as Grayscale8, vl8p as Indexed8, vl24RGB
// as BGR888), drawn without smoothing.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <memory>
#include <string>

#include "devices/print_layout.h"

class TQtPrinter final : public TVlPrinter {
 public:
  // The default printer when there is one; otherwise (and with pdfFile set) PDF output.
  TQtPrinter();
  ~TQtPrinter() override;

  QPrinter& Printer() { return *printer_; }
  // Sends the job to a PDF file instead of a printer: whole sheet printable, no margins.
  void SetPdfOutput(const std::string& fileName);
  // Selects a printer by name; false when no such printer is installed.
  bool SelectPrinter(const std::string& name);

  TPrintDevice Device() override;
  void DrawImage(TVlBitmap& image, const TPrintRect& target) override;
  void Refresh() override;
  std::string Name() const override;
  bool BeginDoc(const std::string& title) override;
  bool NewPage() override;
  bool EndDoc() override;
  void Abort() override;

 private:
  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<QPainter> painter_;
};

// The page image as a QImage (a copy).
QImage VlPrintQImage(TVlBitmap& image);
