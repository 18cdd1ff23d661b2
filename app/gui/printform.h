// TPrintForm: the single-page and multi-page print dialogs.
//
// Settings (TPrintDialogRequest): the four margins, the nine position buttons ("Top Left" ..
// "Bottom Right": the row gives the vertical position, the column the horizontal one), the size
// mode ("Normal", "Fit to page", "Stretch to page", "Specified size") with the specified width
// and height, and gamma; lengths shown in inches or centimetres and handed back in inches. The
// multi-page dialog lists the pages by caption and prints all of them or the ones selected in
// the list. The printer is chosen with Qt's print dialog ("打印机...") and its paper with the
// page setup dialog ("页面设置..."). The preview draws the printable area of the sheet with the
// page placed by the same layout rule as the printout, the margins as a dashed inverted
// rectangle; it holds a screen-sized copy of one page at a time, loaded through the request.
// TQtPrompter::PrintDialog shows it modally.
#pragma once

#include <QDialog>
#include <QImage>

#include "app/shell/prompter.h"

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QRadioButton;
class TPrintPreviewArea;

class TPrintForm final : public QDialog {
  Q_OBJECT
 public:
  TPrintForm(const TPrintDialogRequest& request, QWidget* parent = nullptr);

  // The settings as the controls show them, in inches.
  TPrintLayout Layout() const;
  // The chosen pages (all, or the selected ones of the list, in page order).
  std::vector<std::int32_t> Pages() const;
  // Writes the settings and pages into `request`.
  void Apply(TPrintDialogRequest& request) const;

  QAbstractButton* PositionButton(int horizontal, int vertical) const;
  QListWidget* PageList() const { return pageList_; }
  // The page the preview shows (-1: none) and its screen copy.
  std::int32_t PreviewPage() const { return previewPage_; }
  const QImage& PreviewImage() const { return preview_; }

 private:
  friend class TPrintPreviewArea;
  void ShowPreviewPage(std::int32_t index);
  void ChoosePrinter();
  void SetUpPage();
  void SettingsChanged();

  TPrintDialogRequest request_;
  double unit_ = 1;  // inches per shown unit's value divisor
  QDoubleSpinBox* edTop_ = nullptr;
  QDoubleSpinBox* edLeft_ = nullptr;
  QDoubleSpinBox* edRight_ = nullptr;
  QDoubleSpinBox* edBottom_ = nullptr;
  QDoubleSpinBox* edWidth_ = nullptr;
  QDoubleSpinBox* edHeight_ = nullptr;
  QDoubleSpinBox* edGamma_ = nullptr;
  QComboBox* cbSizeMode_ = nullptr;
  QButtonGroup* positions_ = nullptr;
  QListWidget* pageList_ = nullptr;
  QRadioButton* rbAll_ = nullptr;
  QRadioButton* rbSelected_ = nullptr;
  QLabel* printerName_ = nullptr;
  TPrintPreviewArea* area_ = nullptr;
  std::int32_t previewPage_ = -1;
  QImage preview_;
  std::int32_t previewWidth_ = 0, previewHeight_ = 0;
  double previewResX_ = 0, previewResY_ = 0;
};
