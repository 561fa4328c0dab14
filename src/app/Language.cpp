/*
 * Sets the process's default locale to Russian, loads Qt's Russian texts into the application and
 * formats numbers with that same locale.
 */
#include "app/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace app {

namespace {

const QLocale& russian() {
  static const QLocale locale(QLocale::Russian, QLocale::Russia);
  return locale;
}

}  // namespace

bool useRussian(QCoreApplication& application) {
  // Comes before the load, so dates and numbers turn Russian even when the translations are not
  // found.
  QLocale::setDefault(russian());
  // Owned by the application: it translates until the application goes.
  auto* translator = new QTranslator(&application);
  if (!translator->load(russian(), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

QString russianNumber(qint64 number) { return russian().toString(number); }

}  // namespace app
