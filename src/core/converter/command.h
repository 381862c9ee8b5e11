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

    // Why the converter left this command's item out of its stream, in words for the
    // user; null when it took the item. Set by the converter, read once it has ended.
    const char *refusal() const { return refused; }
    void refuse(const char *reason) { refused = reason; }

private:
    const char *refused = nullptr;
};

#endif
