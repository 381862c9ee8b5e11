#include "mainwindow.h"

#include <QApplication>
#include <QFile>
#include <QFont>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Where the window's settings are remembered (QSettings without arguments).
    if (QCoreApplication::organizationName().isEmpty()) {
        QCoreApplication::setOrganizationName(QStringLiteral("Vorlane"));
        QCoreApplication::setApplicationName(QStringLiteral("Vorlane"));
    }

    // The style sheet asks for Segoe UI. Where it is missing, Carlito has about its
    // widths, while the usual fallback is so wide that the progress texts get cut off.
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("Carlito"));

    // Without its style sheet the window still works, only plainer.
    QFile styleSheet(QStringLiteral(":/Quarrent/Resources/quarrent.qss"));
    styleSheet.open(QFile::ReadOnly);
    application.setStyleSheet(QString::fromUtf8(styleSheet.readAll().constData()));

    MainWindow window;
    window.show();
    return application.exec();
}
