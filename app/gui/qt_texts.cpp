/*
 * Installs Qt's own Chinese translation into the running application at most once. The static
 * guarded pointer becomes null when the application deletes the translator, so a later call would
 * load it again.
 */
#include "app/gui/qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

bool InstallQtTranslations() {
  // Owned by the application: gone (and null here) when the application is.
  static QPointer<QTranslator> installed;
  if (installed)
    return true;
  auto* translator = new QTranslator(QCoreApplication::instance());
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  // The file is looked up as "qtbase", "_" and the locale's name in Qt's translations folder; if
  // loading or installing fails, the translator is deleted so that none stays attached.
  if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return false;
  }
  installed = translator;
  return true;
}
