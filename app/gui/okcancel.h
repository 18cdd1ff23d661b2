// The confirming and cancelling buttons of the program's option dialogs ("确定", "取消").
#pragma once

class QDialog;
class QDialogButtonBox;

// A button box with "确定" (accepts `dialog`, default button) and "取消" (rejects it).
QDialogButtonBox* MakeOkCancelButtons(QDialog* dialog);
