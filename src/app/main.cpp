#include "mainwindow.h"

#include "commands/execpath.h"

#include <QApplication>
#include <QFile>
#include <QFont>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>

namespace {

bool isSet(const char *name)
{
    const char *value = getenv(name);
    return value && value[0];
}

// Qt would abort without a display; the user is told what to do instead. A platform
// chosen on purpose (offscreen, say) needs none.
bool hasDisplay()
{
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char *argv[])
{
    // Answered before Qt starts, so that they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--version") == 0) {
            printf("vorlane %s\n", VORLANE_VERSION);
            return 0;
        }
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            printf("usage: vorlane [--version] [--help] [Qt options]\n\n"
                   "Opens the window that sends samples to the sampler through the audio output.\n"
                   "The command-line tool for the same jobs is vorlane-cli.\n");
            return 0;
        }
    }

    if (!hasDisplay()) {
        char directory[512];
        execpath_fetch(directory, sizeof directory);
        fprintf(stderr,
                "There is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window can't open.\n"
                "The command-line tool does the same jobs: %s%svorlane-cli --help\n",
                directory, directory[0] ? "/" : "");
        return 1;
    }
    // An output that plays into a pipe whose reader has gone fails its writes, and the
    // job says so; the signal would end the window without a word.
    signal(SIGPIPE, SIG_IGN);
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
