// Qt's own texts in Chinese: the file dialogs ("查找范围：", "文件类型：", "打开(&O)", "取消" …), the
// context menus of edit fields and the other texts Qt draws itself follow the program's
// language, whatever the system locale says.
//
// The translations come from the system's Qt translation files (qtbase_zh_CN.qm, Debian
// package qt6-translations-l10n). Without them Qt keeps its English texts; nothing else
// changes.
#pragma once

// Loads the Chinese translation of Qt's texts into the application (once; later calls only
// report). True when it is installed.
bool InstallQtTranslations();
