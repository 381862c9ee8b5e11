/*
 * Keeps the fitting choices, the compression depth, the time budget and the two outputs in the
 * panel's widgets, which are the only place `fit()`, `bits()` and the other getters read them
 * from. The constructor fills the rate list, restores every choice from QSettings and only then
 * connects each widget to `slotStore`, which writes all of them back at once and emits
 * `signalChanged`. The memory spin box takes another path: its changes go through
 * `slotStoreMemory` into the sampler's record, and `showMemoryBytes` sets it with signals blocked
 * so that a figure shown is not stored again. `activeSteps` turns the current choices into short
 * and long phrases, which `summary` and `description` join. Drops of files stop at the panel, and
 * one accepted sound file becomes a request to hear it.
 */
#include "fitsettings.h"

#include "plan/plan.h"
#include "transporter/audio.h"
#include "transporter/transporter.h"

#include "drop/drop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

namespace {

// The rates offered, highest first: the sampler's own 31250 Hz, and the usual lower ones.
const int kRates[] = {48000, 44100, 32000, 31250, 22050, 16000, 11025, 8000};
// `restore` falls back to this rate when a stored one is not in the list, so it must stay one of
// `kRates`.
const int kDefaultRate = 31250;

// `slotStore` writes each of these keys and `restore` reads each with its own default; renaming a
// key loses the value remembered under it.
const char kChannel[] = "fit/channel";
const char kTrim[] = "fit/trim";
const char kTrimDbfs[] = "fit/trimDbfs";
const char kNormalize[] = "fit/normalize";
const char kNormalizeDbfs[] = "fit/normalizeDbfs";
const char kResample[] = "fit/resample";
const char kRate[] = "fit/rate";
const char kBits[] = "fit/bits";
const char kOutputDevice[] = "output/device";
const char kMonitorDevice[] = "output/monitor";
const char kWithin[] = "output/within";
const char kWithinSeconds[] = "output/withinSeconds";

} // namespace

FitSettings::FitSettings(QWidget *parent) : QWidget(parent)
{
    ui.setupUi(this);
    // Kept so that `slotShowAudition` can put the label's designed text back when it is given an
    // empty one.
    auditionHint = ui.labelAudition->text();
    // A panel of its own over the painted body: the style sheet gives it its ground.
    setAttribute(Qt::WA_StyledBackground);
    // Each item carries its rate as data: `fit()`, `slotStore` and `restore` find rates by that
    // data, not by index or label.
    for (int rate : kRates)
        ui.comboBoxRate->addItem(tr("%1 Hz").arg(rate), rate);
    // Before the connects below: each `setValue` in `restore` would otherwise run `slotStore` and
    // write half-restored choices back.
    restore();
    hide();
    setAcceptDrops(true);

    connect(ui.comboBoxChannel, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &FitSettings::slotStore);
    connect(ui.checkBoxTrim, &QCheckBox::toggled, this, &FitSettings::slotStore);
    connect(ui.spinBoxTrim, QOverload<int>::of(&QSpinBox::valueChanged), this, &FitSettings::slotStore);
    connect(ui.checkBoxNormalize, &QCheckBox::toggled, this, &FitSettings::slotStore);
    connect(ui.doubleSpinBoxNormalize, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &FitSettings::slotStore);
    connect(ui.checkBoxRate, &QCheckBox::toggled, this, &FitSettings::slotStore);
    connect(ui.comboBoxRate, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &FitSettings::slotStore);
    connect(ui.spinBoxBits, QOverload<int>::of(&QSpinBox::valueChanged), this, &FitSettings::slotStore);
    connect(ui.checkBoxWithin, &QCheckBox::toggled, this, &FitSettings::slotStore);
    connect(ui.timeEditWithin, &QTimeEdit::timeChanged, this, &FitSettings::slotStore);
    connect(ui.comboBoxOutput, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &FitSettings::slotStore);
    connect(ui.comboBoxMonitor, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &FitSettings::slotStore);
    connect(ui.pushButtonStopAudition, &QPushButton::pressed, this, &FitSettings::signalAuditionStopRequested);
    connect(ui.spinBoxMemory, QOverload<int>::of(&QSpinBox::valueChanged), this, &FitSettings::slotStoreMemory);
    connect(ui.pushButtonDone, &QPushButton::pressed, this, &QWidget::hide);
}

ImporterFit FitSettings::fit() const
{
    ImporterFit fit = {};
    fit.channel = ui.comboBoxChannel->currentIndex();
    fit.trim = ui.checkBoxTrim->isChecked();
    fit.trim_dbfs = ui.spinBoxTrim->value();
    fit.normalize = ui.checkBoxNormalize->isChecked();
    fit.normalize_dbfs = ui.doubleSpinBoxNormalize->value();
    // A rate of 0 means no resampling; `activeSteps` tests for it.
    fit.rate = ui.checkBoxRate->isChecked() ? ui.comboBoxRate->currentData().toUInt() : 0;
    return fit;
}

int FitSettings::bits() const
{
    return ui.spinBoxBits->value();
}

uint32_t FitSettings::withinSeconds() const
{
    // Seconds since midnight of the edit's time, so 00:02:30 gives 150; unchecked gives 0, no
    // budget.
    return ui.checkBoxWithin->isChecked() ? static_cast<uint32_t>(QTime(0, 0).secsTo(ui.timeEditWithin->time())) : 0;
}

namespace {

// A level in dB as the faceplate shows it, with a real minus sign.
QString decibels(double level)
{
    // A level of -60 becomes "−60" with U+2212; `QString::number` gives no trailing zeros, so -1.5
    // stays "−1.5".
    return QString::number(level).replace(QLatin1Char('-'), QChar(0x2212));
}

} // namespace

// The steps that are on, each in short and in words.
QVector<QPair<QString, QString>> FitSettings::activeSteps() const
{
    const ImporterFit chosen = fit();
    QVector<QPair<QString, QString>> steps;
    // Steps come in this order: rate, channel, trim, normalize, depth. The first channel is the
    // plain case and adds no step.
    if (chosen.rate)
        steps.append({tr("%1 Hz").arg(chosen.rate), tr("resampled to %1 Hz").arg(chosen.rate)});
    if (chosen.channel == IMPORTER_CHANNEL_MIX)
        steps.append({tr("mix"), tr("its channels mixed to mono")});
    else if (chosen.channel == IMPORTER_CHANNEL_SECOND)
        steps.append({tr("2nd channel"), tr("its second channel taken")});
    if (chosen.trim)
        steps.append({tr("trim %1 dB").arg(decibels(chosen.trim_dbfs)),
                      tr("trimmed where it is below %1 dBFS").arg(decibels(chosen.trim_dbfs))});
    if (chosen.normalize)
        steps.append({tr("peak %1 dB").arg(decibels(chosen.normalize_dbfs)),
                      tr("normalized to a peak of %1 dBFS").arg(decibels(chosen.normalize_dbfs))});
    // Only a depth below the full `SignalMaxBits` counts as a step.
    if (bits() != SignalMaxBits)
        steps.append({tr("%1 bits").arg(bits()), tr("compressed to %1 bits on the way").arg(bits())});
    return steps;
}

QString FitSettings::summary() const
{
    QStringList parts;
    for (const QPair<QString, QString> &step : activeSteps())
        parts << step.first;
    // With no step on, the result is an empty string, which the caller takes as the sign to hide
    // its label.
    return parts.isEmpty() ? QString() : tr("Fitting: %1").arg(parts.join(QStringLiteral(" \u00b7 ")));
}

QString FitSettings::description() const
{
    QStringList parts;
    for (const QPair<QString, QString> &step : activeSteps())
        parts << step.second;
    if (parts.isEmpty())
        return QString();
    return tr("Every dropped file is fitted before the Pre Processor: %1. The Fitting button changes it.")
        .arg(parts.join(QStringLiteral(", ")));
}

QString FitSettings::outputDevice() const
{
    return ui.comboBoxOutput->currentData().toString();
}

QString FitSettings::monitorDevice() const
{
    return ui.comboBoxMonitor->currentData().toString();
}

qulonglong FitSettings::memoryBytes() const
{
    return static_cast<qulonglong>(ui.spinBoxMemory->value());
}

void FitSettings::listOutputs()
{
    // Read before `clear()` below, which would lose the current choices.
    const QString chosen = outputDevice();
    const QString monitor = monitorDevice();
    // Refilling the lists moves their current index; without the blockers each move would run
    // `slotStore` and store "System default" for a moment.
    const QSignalBlocker quiet(ui.comboBoxOutput);
    const QSignalBlocker quietMonitor(ui.comboBoxMonitor);
    ui.comboBoxOutput->clear();
    ui.comboBoxOutput->addItem(tr("System default"), QString());
    ui.comboBoxMonitor->clear();
    ui.comboBoxMonitor->addItem(tr("System default"), QString());
    int count = 0;
    audio_device_count(&count);
    for (int i = 0; i < count; ++i) {
        AUDIO_DEVICE_INFO info;
        // Devices whose info cannot be read, and input-only devices, are left out.
        if (audio_device_info(i, &info) != AUDIO_OK || info.outputChannels == 0)
            continue;
        const QString name = QString::fromUtf8(info.name);
        QString label = name;
        // The label marks an output that would resample: a mixing layer, or a default rate other
        // than `Transporter::OutputSampleRate`. The item's data stays the plain name, which is
        // what `outputDevice()` returns.
        if (Transporter::isMixingLayer(info.name, info.hostApi))
            label += tr(" (mixer, resamples)");
        else if (info.defaultSampleRate != Transporter::OutputSampleRate)
            label += tr(" (%1 Hz)").arg(info.defaultSampleRate, 0, 'f', 0);
        ui.comboBoxOutput->addItem(label, name);
        // A monitor plays ordinary audio: a mixer serves it well.
        ui.comboBoxMonitor->addItem(name, name);
    }
    // An empty kept name matches the "System default" entry, whose data is an empty string. A name
    // no longer listed is appended as "(not there)", so that the choice stays and is stored
    // unchanged.
    for (QComboBox *box : {ui.comboBoxOutput, ui.comboBoxMonitor}) {
        const QString kept = box == ui.comboBoxOutput ? chosen : monitor;
        int index = box->findData(kept);
        if (index < 0) {
            box->addItem(tr("%1 (not there)").arg(kept), kept);
            index = box->count() - 1;
        }
        box->setCurrentIndex(index);
    }
}

void FitSettings::slotToggle()
{
    if (isVisible()) {
        hide();
        return;
    }
    // Asked only when the panel opens: the first question to the audio system takes a
    // while, and no job runs while the panel can be opened.
    listOutputs();
    // Centred over the faceplate, above everything on it.
    if (parentWidget())
        move((parentWidget()->width() - width()) / 2, (parentWidget()->height() - height()) / 2);
    // Raised before it is shown, so that the panel lies over every widget on the faceplate.
    raise();
    show();
}

void FitSettings::restore()
{
    const QSettings settings;
    const int channel = settings.value(kChannel, IMPORTER_CHANNEL_FIRST).toInt();
    // A stored index outside the list falls back to the first channel.
    ui.comboBoxChannel->setCurrentIndex(channel >= 0 && channel < ui.comboBoxChannel->count() ? channel : 0);
    ui.checkBoxTrim->setChecked(settings.value(kTrim, false).toBool());
    // The default is the widget's own designed value, so a missing key leaves it unchanged.
    ui.spinBoxTrim->setValue(settings.value(kTrimDbfs, ui.spinBoxTrim->value()).toInt());
    ui.checkBoxNormalize->setChecked(settings.value(kNormalize, false).toBool());
    ui.doubleSpinBoxNormalize->setValue(settings.value(kNormalizeDbfs, ui.doubleSpinBoxNormalize->value()).toDouble());
    ui.checkBoxRate->setChecked(settings.value(kResample, false).toBool());
    // A stored rate not offered gives -1 from `findData`, and the default rate is chosen instead.
    const int rate = ui.comboBoxRate->findData(settings.value(kRate, kDefaultRate).toInt());
    ui.comboBoxRate->setCurrentIndex(rate >= 0 ? rate : ui.comboBoxRate->findData(kDefaultRate));
    // The spin box keeps a stored depth within 8..16.
    ui.spinBoxBits->setValue(settings.value(kBits, SignalMaxBits).toInt());
    ui.checkBoxWithin->setChecked(settings.value(kWithin, false).toBool());
    const int within = settings.value(kWithinSeconds, QTime(0, 0).secsTo(ui.timeEditWithin->time())).toInt();
    ui.timeEditWithin->setTime(QTime(0, 0).addSecs(within));
    // Only the default and the stored name go in here; the full list of devices is built by
    // `listOutputs` when the panel first opens.
    ui.comboBoxOutput->addItem(tr("System default"), QString());
    const QString output = settings.value(kOutputDevice).toString();
    if (!output.isEmpty()) {
        ui.comboBoxOutput->addItem(output, output);
        ui.comboBoxOutput->setCurrentIndex(1);
    }
    ui.comboBoxMonitor->addItem(tr("System default"), QString());
    const QString monitor = settings.value(kMonitorDevice).toString();
    if (!monitor.isEmpty()) {
        ui.comboBoxMonitor->addItem(monitor, monitor);
        ui.comboBoxMonitor->setCurrentIndex(1);
    }
    // A starting figure only: the window's reading of the record replaces it through
    // `showMemoryBytes`.
    showMemoryBytes(RecordMemoryBytesDefault);
}

void FitSettings::showMemoryBytes(qulonglong memory)
{
    const QSignalBlocker quiet(ui.spinBoxMemory);
    // The figure is clamped to the spin box's range before the cast, so a figure above the maximum
    // shows as the maximum and the cast to int cannot overflow.
    ui.spinBoxMemory->setValue(static_cast<int>(qBound<qulonglong>(ui.spinBoxMemory->minimum(), memory,
                                                                    ui.spinBoxMemory->maximum())));
}

void FitSettings::slotStoreMemory()
{
    const qulonglong memory = memoryBytes();
    // `RECORD_SET_ASIDE` and `RECORD_BAD_ENTRIES` still count as stored; any other failure is
    // passed on with its text.
    const int result = record_change(record_path(), [memory](SamplerRecord *record) { record->memoryBytes = memory; });
    if (result == RECORD_OK || result == RECORD_SET_ASIDE || result == RECORD_BAD_ENTRIES)
        emit signalChanged();
    else
        emit signalMemoryNotStored(QString::fromLatin1(record_result_text(result)));
}

void FitSettings::slotStore()
{
    // Every key is written, whichever widget changed.
    QSettings settings;
    settings.setValue(kChannel, ui.comboBoxChannel->currentIndex());
    settings.setValue(kTrim, ui.checkBoxTrim->isChecked());
    settings.setValue(kTrimDbfs, ui.spinBoxTrim->value());
    settings.setValue(kNormalize, ui.checkBoxNormalize->isChecked());
    settings.setValue(kNormalizeDbfs, ui.doubleSpinBoxNormalize->value());
    settings.setValue(kResample, ui.checkBoxRate->isChecked());
    // The rate is stored even while resampling is off, so that turning it on again brings the same
    // rate back.
    settings.setValue(kRate, ui.comboBoxRate->currentData().toInt());
    settings.setValue(kBits, bits());
    settings.setValue(kOutputDevice, outputDevice());
    settings.setValue(kMonitorDevice, monitorDevice());
    settings.setValue(kWithin, ui.checkBoxWithin->isChecked());
    settings.setValue(kWithinSeconds, QTime(0, 0).secsTo(ui.timeEditWithin->time()));
    emit signalChanged();
}

QString FitSettings::droppedSoundFile(const QMimeData *data)
{
    const QList<QUrl> urls = data->urls();
    // Several files, or a URL that is not a local file, give an empty string.
    if (urls.size() != 1 || !urls[0].isLocalFile())
        return QString();
    const QString file = urls[0].toLocalFile();
    return drop_accepts_name(file.toStdString()) ? file : QString();
}

// Files dropped onto the panel are for hearing, never for sending: the panel takes every
// drop of files, so that none goes through to the faceplate below it.
void FitSettings::dragEnterEvent(QDragEnterEvent *event)
{
    // Any drop of URLs is taken here, sound file or not; `dropEvent` sorts them out, so that no
    // drop reaches the faceplate below.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void FitSettings::dropEvent(QDropEvent *event)
{
    // Accepted even when the file is refused, so that the drop ends here rather than on the
    // faceplate.
    event->acceptProposedAction();
    const QString file = droppedSoundFile(event->mimeData());
    if (file.isEmpty())
        slotShowAudition(tr("One sound file at a time is heard here."), false);
    else
        emit signalAuditionRequested(file);
}

void FitSettings::slotShowAudition(const QString &text, bool playing)
{
    // An empty text brings back the hint; Stop is enabled only while something plays.
    ui.labelAudition->setText(text.isEmpty() ? auditionHint : text);
    ui.pushButtonStopAudition->setEnabled(playing);
}
