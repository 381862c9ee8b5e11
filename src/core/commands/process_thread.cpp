#include "commands/process_thread.h"

#include "commands/commands.h"
#include "commands/tempfile.h"

#include <QThread>
#include <stdio.h>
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

void ProcessThread::setOutput(const std::string &path)
{
    output = path;
}

void ProcessThread::run()
{
    char stream[1024];
    const bool plays = transporter && output.empty();
    if (output.empty())
        tempfile_create(stream, sizeof stream);
    else if (snprintf(stream, sizeof stream, "%s", output.c_str()) >= static_cast<int>(sizeof stream))
        stream[0] = '\0'; // never a cut-off name
    const bool converted = stream[0] && converter->execute(stream, commands) == 0;
    if (plays) {
        if (converted)
            transporter->execute(stream);
        unlink(stream);
    }

    for (Command *command : commands) {
        CommandSampleTransport *sample = dynamic_cast<CommandSampleTransport *>(command);
        if (sample && sample->getTemporaryFile()[0])
            unlink(sample->getTemporaryFile());
        delete command;
    }
    commands.clear();

    QThread *own = thread();
    connect(own, &QThread::finished, own, &QObject::deleteLater);
    deleteLater();
    own->quit();
}
