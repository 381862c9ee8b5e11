#ifndef SAMPLERSTATUS_H
#define SAMPLERSTATUS_H

#include "record/record.h"

#include <QByteArray>
#include <QCoreApplication>

class QLabel;
class QProgressBar;
class QWidget;

// What the record of the sampler says, on the faceplate: under the display, what the
// shown slot holds (its sample's file name, or empty, unknown, interrupted, preset), and
// the gauge of the sampler's memory: the bytes of the samples the record knows of, of the
// memory figure, with the slots of unknown size in its tooltip. The record is looked at
// again at each show, on the GUI thread: another run, vorlane-cli among them, may have
// changed it since. Its text (about 40 kB for 100 samples) is read and compared with the
// last one, and parsed again only when it differs: parsing a full record takes over a
// millisecond, reading and comparing it some microseconds.
class SamplerStatus
{
    Q_DECLARE_TR_FUNCTIONS(SamplerStatus)

public:
    // gaugeArea: the gauge with its caption, which share its tooltip.
    SamplerStatus(QLabel *slotContent, QWidget *gaugeArea, QProgressBar *gauge);

    // Reads the record again when its file changed. Returns the read's result
    // (record.h), with what it found amiss: RECORD_SET_ASIDE, once, for a file that was
    // not a record; RECORD_BAD_ENTRIES for entries whose slots are now unknown.
    int reload(RecordFindings *findings);
    // Shows the record as read last for this slot, against its memory figure.
    void show(int slot);
    // The record as read last.
    const SamplerRecord &record() const { return held; }

private:
    void showSlot(int slot);
    void showMemory(qulonglong memoryBytes);

    QLabel *slotContent;
    QWidget *gaugeArea;
    QProgressBar *gauge;
    SamplerRecord held;
    // The file held was read from (device, inode, size, time of change); empty until
    // one was read.
    QByteArray heldFile;
};

#endif
