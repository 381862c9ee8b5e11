#include "commands/process_thread.h"

#include "commands/commands.h"
#include "commands/tempfile.h"

#include <QThread>
#include <unistd.h>

ProcessThread::ProcessThread(QObject *parent, Converter *converter, Transporter *transporter)
    : QObject(parent), converter(converter), transporter(transporter)
{
}

ProcessThread::~ProcessThread()
{
    for (Command *command : commands)
        delete command;
}

void ProcessThread::add(Command *command)
{
    commands.push_back(command);
}

void ProcessThread::run()
{
    char stream[1024];
    tempfile_create(stream, sizeof stream);
    // The counter restarts at 0 in every run, so the name may hold an earlier run's
    // stream; a conversion that writes nothing must not leave that one to be played.
    unlink(stream);
    const bool converted = stream[0] && converter->execute(stream, commands) == 0;
    if (transporter) {
        if (converted)
            transporter->execute(stream);
        unlink(stream);
    }

    for (Command *command : commands) {
        if (CommandSampleTransport *sample = dynamic_cast<CommandSampleTransport *>(command))
            unlink(sample->getTemporaryFile());
        delete command;
    }
    commands.clear();

    QThread *own = thread();
    connect(own, &QThread::finished, own, &QObject::deleteLater);
    deleteLater();
    own->quit();
}
