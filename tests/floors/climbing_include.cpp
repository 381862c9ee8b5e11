// Built by the floors test, never by the project: the record sits below the drop and
// must not reach its header.
#include "record/record.h"
#include "drop/drop.h"
