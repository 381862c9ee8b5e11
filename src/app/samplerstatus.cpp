#include "samplerstatus.h"

#include "plan/plan.h"
#include "restyle.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>

#include <sys/stat.h>

namespace {

// What the line says of a slot that holds no sample of its own, and its tooltip, by state.
const char *const kStateWords[][2] = {
    {QT_TRANSLATE_NOOP("SamplerStatus", "unknown"),
     QT_TRANSLATE_NOOP("SamplerStatus", "Nothing is known of slot %1: Vorlane has not sent to it, or was told to "
                                        "forget (vorlane-cli slots --forget)")},
    {QT_TRANSLATE_NOOP("SamplerStatus", "empty"),
     QT_TRANSLATE_NOOP("SamplerStatus", "Slot %1 is empty: erased, or emptied with the empty data")},
    {nullptr, nullptr}, // a sample: its file's name
    {QT_TRANSLATE_NOOP("SamplerStatus", "preset"),
     QT_TRANSLATE_NOOP("SamplerStatus", "Slot %1 holds what the preset data put there")},
    {QT_TRANSLATE_NOOP("SamplerStatus", "interrupted"),
     QT_TRANSLATE_NOOP("SamplerStatus", "A transfer into slot %1 was cut off: it may hold a damaged sample")},
};

} // namespace

SamplerStatus::SamplerStatus(QLabel *slotContent, QWidget *gaugeArea, QProgressBar *gauge)
    : slotContent(slotContent)
    , gaugeArea(gaugeArea)
    , gauge(gauge)
{
}

int SamplerStatus::reload(RecordFindings *findings)
{
    // Every change replaces the whole file, so another file is another record. Looked at
    // before the record is read: a change in between is read at the next look.
    const std::string path = record_path();
    struct stat st = {};
    const bool there = lstat(path.c_str(), &st) == 0;
    QByteArray file;
    if (there) {
        const unsigned long long identity[] = {static_cast<unsigned long long>(st.st_dev),
                                               static_cast<unsigned long long>(st.st_ino),
                                               static_cast<unsigned long long>(st.st_size),
                                               static_cast<unsigned long long>(st.st_mtim.tv_sec),
                                               static_cast<unsigned long long>(st.st_mtim.tv_nsec)};
        file = QByteArray(reinterpret_cast<const char *>(identity), sizeof identity);
    } else {
        file = QByteArray("none");
    }
    *findings = RecordFindings();
    if (file == heldFile)
        return RECORD_OK;
    const int result = record_read(path, &held, findings);
    // What was set aside or had bad entries is read again at the next look.
    heldFile = result == RECORD_OK ? file : QByteArray();
    return result;
}

void SamplerStatus::show(int slot)
{
    showSlot(slot);
    showMemory(held.memoryBytes);
}

void SamplerStatus::showSlot(int slot)
{
    const RecordSlot &content = held.slot[slot];
    QString text;
    QString tip;
    if (content.state == RECORD_SAMPLE) {
        const RecordSample &sample = content.sample;
        const QString path = QFile::decodeName(sample.file.c_str());
        text = QFileInfo(path).fileName();
        // In one pass: a file name may hold "%1" of its own.
        tip = tr("Slot %1 holds %2\n%3 Hz, %4 bytes, sent %5")
                  .arg(QString::number(slot), path, QString::number(sample.sampleRate), QString::number(sample.bytes),
                       QLocale().toString(QDateTime::fromSecsSinceEpoch(sample.sentAt), QLocale::ShortFormat));
    } else {
        text = tr(kStateWords[content.state][0]);
        tip = tr(kStateWords[content.state][1]).arg(slot);
    }
    restyle(slotContent, "state", QString::fromLatin1(record_state_name(content.state)));
    // A long name keeps its start and its extension: the label keeps its width.
    slotContent->ensurePolished();
    const int room = slotContent->maximumWidth() - 16; // its fixed width less the style sheet's padding
    slotContent->setText(slotContent->fontMetrics().elidedText(text, Qt::ElideMiddle, room));
    slotContent->setToolTip(tip);
}

void SamplerStatus::showMemory(qulonglong memoryBytes)
{
    const uint64_t used = held.usedBytes();
    const int unknown = held.unknownSlots();
    const bool over = used > memoryBytes;
    gauge->setValue(over ? gauge->maximum()
                         : static_cast<int>(used * static_cast<uint64_t>(gauge->maximum()) / memoryBytes));
    gauge->setFormat(tr("%1 of %2").arg(QString::fromStdString(plan_format_bytes(used)),
                                        QString::fromStdString(plan_format_bytes(memoryBytes))));
    QString tip = tr("Used by the samples the record knows of: %1 of %2 bytes\n(the sampler's memory figure, set on the "
                     "Fitting panel or with vorlane-cli slots --memory)")
                      .arg(static_cast<qulonglong>(used))
                      .arg(memoryBytes);
    if (unknown > 0)
        tip += QLatin1Char('\n') + (unknown == 1 ? tr("1 slot unknown, counted as empty.")
                                                : tr("%1 slots unknown, counted as empty.").arg(unknown));
    gaugeArea->setToolTip(tip);
    restyle(gauge, "warning", over);
}
