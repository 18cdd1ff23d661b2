// The scan command's dialogs: the source chooser ("选择扫描仪"), the scanner's options dialog
// ("扫描选项", built from the scanner's option descriptors) and the transfer window with its
// cancel button. TQtScanPrompter puts them behind TScanPrompter (app/shell/scan.h).
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>
#include <vector>

#include "app/shell/scan.h"

class QFormLayout;
class QListWidget;
class QProgressDialog;
class QWidget;

// Lists the scanners by vendor and model; the unique device name is each entry's data.
class TScanSourceForm final : public QDialog {
  Q_OBJECT
 public:
  TScanSourceForm(const std::vector<TVlScanDevice>& devices, const std::string& preset, QWidget* parent = nullptr);
  // The chosen device's unique name (empty when none is selected).
  std::string Chosen() const;
  QListWidget* List() const { return list_; }

 private:
  QListWidget* list_;
};

// One editor per option of the open scanner, grouped as the scanner groups them; inactive
// options are shown disabled. Every change goes to the scanner at once and the editors are
// rebuilt from what it reports back (a change may bring or take away other options).
class TScanOptionsForm final : public QDialog {
  Q_OBJECT
 public:
  explicit TScanOptionsForm(TVlScanner& scanner, QWidget* parent = nullptr);
  // Shows advanced options too.
  void SetShowAdvanced(bool on);

 private:
  void Rebuild();
  void Changed(std::int32_t index, const QString& value);
  TVlScanner& scanner_;
  QWidget* body_ = nullptr;
  bool showAdvanced_ = false;
  bool rebuilding_ = false;
};

class TQtScanPrompter final : public TScanPrompter {
 public:
  explicit TQtScanPrompter(QWidget* parent) : parent_(parent) {}
  ~TQtScanPrompter() override;
  bool ChooseScanSource(const std::vector<TVlScanDevice>& devices, std::string& name) override;
  bool ScanOptionsDialog(TVlScanner& scanner) override;
  void BeginScanTransfer() override;
  bool ScanCancelRequested() override;
  void EndScanTransfer() override;

 private:
  QWidget* parent_;
  QPointer<QProgressDialog> transfer_;
};
