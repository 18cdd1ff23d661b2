// TSaveOptionsForm: the advanced options of the save and export dialogs ("保存选项").
//
// One page per format whose writer has choices: TIFF (compression, JPEG quality, deflate
// level), JPEG (quality, progressive, optimised Huffman tables), PNG (compression level,
// filter, interlacing) and JPEG 2000 (compression ratio, progression order). The form edits
// those fields of a parameter record and no others; buttons "确定" and "取消".
//
// Controls: tabFormats with the pages tsTIFF, tsJPEG, tsPNG, tsJPEG2000; cbTiffCompression,
// rseTiffJpegQuality, cbTiffZipLevel; rseJpegQuality, cbJpegProgressive, cbJpegOptimalHuffman;
// rsePngCompression, cbPngFilter, cbPngInterlaced; rseJ2kRate, cbJ2kProgression.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;
class QTabWidget;
class TIOParamsVals;

class TSaveOptionsForm final : public QDialog {
  Q_OBJECT
 public:
  explicit TSaveOptionsForm(QWidget* parent = nullptr);

  // Shows the record's values. A TIFF compression the list does not offer (old-style JPEG, a
  // value read from a file) is listed by its number, so that it is kept unless changed.
  void SetParams(const TIOParamsVals& params);
  // Writes the form's values into the fields it shows; every other field stays.
  void ApplyTo(TIOParamsVals& params) const;
  // Brings up the page of the format a file extension names ("tif", "jpg", "png", "jp2" ...,
  // any letter case); any other extension shows the TIFF page.
  void ShowPageFor(const QString& extension);

 private:
  QTabWidget* tabFormats_ = nullptr;
  QComboBox* cbTiffCompression_ = nullptr;
  QSpinBox* rseTiffJpegQuality_ = nullptr;
  QComboBox* cbTiffZipLevel_ = nullptr;
  QSpinBox* rseJpegQuality_ = nullptr;
  QCheckBox* cbJpegProgressive_ = nullptr;
  QCheckBox* cbJpegOptimalHuffman_ = nullptr;
  QSpinBox* rsePngCompression_ = nullptr;
  QComboBox* cbPngFilter_ = nullptr;
  QCheckBox* cbPngInterlaced_ = nullptr;
  QDoubleSpinBox* rseJ2kRate_ = nullptr;
  QComboBox* cbJ2kProgression_ = nullptr;
};
