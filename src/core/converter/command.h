#ifndef VORLANE_COMMAND_H
#define VORLANE_COMMAND_H

#include "encoder/sample_stream.h"

// One step of a job: an item in the conversion command language, e.g. "s10c16:/path.wav"
// (compressed 16-bit sample into slot 10), "e3:" (erase slot 3), "ac:/path.alldata".
class Command
{
public:
    Command() = default;
    virtual ~Command();
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;

    // The command's text, owned by the command and valid while it lives.
    virtual const char *getCommandText() = 0;

    // Why the converter left this command's item out of its stream, in words for the
    // user; null when it took the item. Set by the converter, read once it has ended.
    const char *refusal() const { return refused; }
    void refuse(const char *reason) { refused = reason; }

    // The item, once the converter has loaded it and made it ready to send
    // (Converter::load): null before, and when it was left out. A plan and the job that
    // follows it share this one item, so its payload is read and compressed once.
    SampleStreamItem *readyItem() const { return ready; }
    const StreamData &loadedItem() const { return item; }
    // The converter hands over a loaded item (its payload allocated with malloc) and its
    // ready form; the command releases both.
    void keepItem(const StreamData &loaded, SampleStreamItem *made);

private:
    const char *refused = nullptr;
    StreamData item = {};
    SampleStreamItem *ready = nullptr;
};

#endif
