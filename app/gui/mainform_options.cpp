// The main window's options command (mnOptionClick), run by the shell (app/shell/options.h).
#include "app/gui/imageview.h"
#include "app/gui/mainform.h"
#include "app/gui/pagelist.h"
#include "app/shell/options.h"

void TMainForm::mnOptionClick() {
  if (!ShowOptions(*shell_))
    return;
  // The navigator takes the new background at once, like the view; the captions below the
  // thumbnails change the height of the cells.
  const TVlColor bg = shell_->View().background;
  const QColor background(bg & 0xFF, (bg >> 8) & 0xFF, (bg >> 16) & 0xFF);
  imageView_->SetBackground(background);
  navView_->SetBackground(background);
  pageList_->doItemsLayout();
  PageListChanged();
  RefreshStatus();
}
