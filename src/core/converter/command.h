#ifndef VORLANE_COMMAND_H
#define VORLANE_COMMAND_H

// One step of a job: an item in the conversion command language, e.g. "s10c16:/path.wav"
// (compressed 16-bit sample into slot 10), "e3:" (erase slot 3), "ac:/path.alldata".
class Command
{
public:
    virtual ~Command() = default;
    // The command's text, owned by the command and valid while it lives.
    virtual const char *getCommandText() = 0;
};

#endif
