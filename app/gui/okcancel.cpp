/*
 * Builds a dialog's OK/Cancel button box, parented to the dialog. The buttons get Chinese captions
 * and object names that can be found by name, and OK is the default. Accepted and rejected close
 * the dialog through accept and reject, and the caller lays out the returned box.
 */
#include "app/gui/okcancel.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

QDialogButtonBox* MakeOkCancelButtons(QDialog* dialog) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  box->setObjectName(QStringLiteral("ButtonBox"));
  QPushButton* ok = box->button(QDialogButtonBox::Ok);
  ok->setText(QStringLiteral("确定"));
  ok->setObjectName(QStringLiteral("btnOK"));
  ok->setDefault(true);
  QPushButton* cancel = box->button(QDialogButtonBox::Cancel);
  cancel->setText(QStringLiteral("取消"));
  cancel->setObjectName(QStringLiteral("btnCancel"));
  QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return box;
}
