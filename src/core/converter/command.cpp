/*
 * A command owns its ready item and its malloc'd payload, and releases both on destruction and
 * before keepItem stores replacements.
 */
#include "converter/command.h"

#include <stdlib.h>

Command::~Command()
{
    SampleStream_ReadyRelease(ready);
    free(const_cast<uint8_t *>(item.data));
}

void Command::keepItem(const StreamData &loaded, SampleStreamItem *made)
{
    SampleStream_ReadyRelease(ready);
    free(const_cast<uint8_t *>(item.data));
    item = loaded;
    ready = made;
}
