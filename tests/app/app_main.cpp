// Sets the test process up before the first test: the folder of the data files in its
// own XDG_DATA_HOME (its TMPDIR and the rest are its own already), and the default
// audio output that PortAudio reads from $HOME/.asoundrc at its first use: a real-time
// capture, or, with VORLANE_TEST_AUDIO=none, no device at all. The window runs on Qt's
// offscreen platform with the program's style sheet.
#include "app_process.h"
#include "audio_harness.h"
#include "offscreen_leaks.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <gtest/gtest.h>

#include <fstream>
#include <libgen.h>
#include <map>
#include <memory>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

bool withoutAudio = false;
std::string dataFolder;
std::unique_ptr<RealtimeSink> sink;
bool sinkFinished = false;
std::unique_ptr<TempDir> noOutput;

// An ALSA configuration whose only PCM, the default, names a card that is not there.
void useNoAudioOutput()
{
    noOutput = std::make_unique<TempDir>();
    std::ofstream(noOutput->file("asound.conf")) << "pcm.!default {\n    type hw\n    card 99\n}\n";
    setenv("HOME", noOutput->path().c_str(), 1);
    setenv("ALSA_CONFIG_PATH", noOutput->file("asound.conf").c_str(), 1);
}

std::map<std::string, std::unique_ptr<PacedFifo>> namedOutputs;

// A named output's capture, ready for the next player.
void listen(const std::string &name)
{
    namedOutputs[name] = std::make_unique<PacedFifo>(sink->home() + "/" + name + ".fifo", kFastOutputSpeed);
}

// Named captures appended to the ALSA configuration in HOME.
void addNamedOutputs(const std::string &home)
{
    std::ofstream config(home + "/.asoundrc", std::ios::app);
    for (const std::pair<const char *, int> &output : {std::make_pair("vorlane_other", 44100),
                                                       std::make_pair("vorlane_48k", 48000)}) {
        listen(output.first);
        config << alsaCapture(output.first, namedOutputs[output.first]->path(), output.second);
    }
}

} // namespace

std::vector<int16_t> takeNamedOutput(const std::string &name)
{
    if (!namedOutputs.count(name))
        return {};
    const std::vector<int16_t> played = namedOutputs[name]->finish();
    listen(name);
    return played;
}

const std::string &dataFileFolder()
{
    return dataFolder;
}

bool processWithoutAudioOutput()
{
    return withoutAudio;
}

bool audioCaptureOpen()
{
    return sink && !sinkFinished;
}

std::vector<int16_t> finishAudioCapture()
{
    sinkFinished = true;
    return sink->finish();
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Nothing lies beside the test program: the data files are looked for here.
    dataFolder = std::string(getenv("XDG_DATA_HOME")) + "/vorlane";
    mkdir(dataFolder.c_str(), 0700);
    const char *audio = getenv("VORLANE_TEST_AUDIO");
    withoutAudio = audio && strcmp(audio, "none") == 0;
    if (withoutAudio) {
        useNoAudioOutput();
    } else {
        sink = std::make_unique<RealtimeSink>();
        addNamedOutputs(sink->home());
        setenv("HOME", sink->home().c_str(), 1);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vorlane"));
    QCoreApplication::setApplicationName(QStringLiteral("Vorlane tests"));
    // The look of the program, as its main sets it up.
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("Carlito"));
    QFile styleSheet(QStringLiteral(":/Quarrent/Resources/quarrent.qss"));
    styleSheet.open(QFile::ReadOnly);
    application.setStyleSheet(QString::fromUtf8(styleSheet.readAll().constData()));
    return RUN_ALL_TESTS();
}
