// TTifQuickProcessForm: the batch window "Vellumo - 快速统计和拆分TIF页面", opened modally from
// the main window (F3). A thin Qt skin over TBatchSession (app/shell/batch.h):
//
//   left   the group "TIF文件列表": the buttons 增加文件, 从目录增加, 移除, 全部清空, 刷新视图
//          above the thumbnail grid mvThumbnail (150 x 150 cells on medium gray, "共 %d 页" and
//          the file name under each thumbnail, thumbnails loaded in the background)
//   right  说明..., 快速统计, 快速拆分
//   bottom the six-panel status bar: path, size and colours, file size, file date, progress
//          area (a silver rectangle), count or progress message; while a count or split runs,
//          a "取消" button (and Esc, and closing the window) ends it after the page at hand
//
// The window is created when opened and freed when closed, so the list does not survive it.
#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <QListView>
#include <QWidget>
#include <array>
#include <memory>

#include "app/shell/batch.h"

class QGroupBox;
class QPushButton;
class QRubberBand;
class TQtPrompter;

// The file list: one row per entry of the session's store.
class TBatchListModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { kSelectedRole = Qt::UserRole + 1, kCurrentRole, kInfoTextRole, kBottomTextRole };
  explicit TBatchListModel(TBatchSession& session, QObject* parent = nullptr);
  ~TBatchListModel() override;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // Null while the thumbnail loads in the background.
  QImage Thumbnail(int row) const;
  TBatchSession& Session() const { return session_; }
  // The store's entries changed as a whole.
  void Reset();
  void RepaintAll();
  void RowChanged(int row);

 private:
  TBatchSession& session_;
  int rows_ = 0;
  bool preparing_ = false;
  std::shared_ptr<bool> alive_;
};

class TBatchListView final : public QListView {
  Q_OBJECT
 public:
  static constexpr int kThumb = 150;
  explicit TBatchListView(TBatchListModel& model, QWidget* parent = nullptr);
  int PageAtPoint(const QPoint& p) const;
  void ScrollToSelected();
  void UpdateVisibleRange();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  TBatchListModel& model_;
  QRubberBand* band_ = nullptr;
  QPoint pressPos_;
  bool pressed_ = false, dragging_ = false;
};

// Six panels with their own widths (50, 50, 50, 50, 103, 50 at start) and the drawn progress.
class TBatchStatusBar final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPanelCount = 6;
  explicit TBatchStatusBar(QWidget* parent = nullptr);
  void SetPanel(int index, const QString& text, int width);
  void SetPanelText(int index, const QString& text);
  QString PanelText(int index) const { return texts_[static_cast<std::size_t>(index)]; }
  int PanelWidth(int index) const { return widths_[static_cast<std::size_t>(index)]; }
  // -1: none.
  void SetProgress(int percent);
  int Progress() const { return progress_; }
  // x of the progress rectangle: widths of panels 0 to 3 plus one.
  int ProgressLeft() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::array<QString, kPanelCount> texts_;
  std::array<int, kPanelCount> widths_{50, 50, 50, 50, 103, 50};
  int progress_ = -1;
};

class TTifQuickProcessForm final : public QDialog, public TBatchHost {
  Q_OBJECT
 public:
  // `prompter` null: the window's own dialogs.
  explicit TTifQuickProcessForm(QWidget* mainWindow, TPrompter* prompter = nullptr);
  ~TTifQuickProcessForm() override;

  TBatchSession& Session() { return *session_; }
  TBatchStatusBar* StatusBar() const { return status_; }
  TBatchListView* Grid() const { return grid_; }

  // TBatchHost
  void SetPanelsEnabled(bool on) override;
  void ShowBatchProgress(int percent, const std::string& message) override;
  void EndBatchProgress() override;
  void FileStatusChanged() override;
  void ListChanged() override;
  void ScrollToSelected() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  QPushButton* Button(const QString& name, const QString& caption);

  std::unique_ptr<TQtPrompter> ownPrompter_;
  std::unique_ptr<TBatchSession> session_;
  TBatchListModel* model_ = nullptr;
  TBatchListView* grid_ = nullptr;
  TBatchStatusBar* status_ = nullptr;
  QGroupBox* files_ = nullptr;
  QWidget* right_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool shown_ = false;
  bool waitCursor_ = false;
};
