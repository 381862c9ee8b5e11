/*
 * Builds a DropJob on the preparer's thread. prepare copies the items, runs drop_prepare_items
 * with its progress relayed as signalPreparing, marks a kit's slots that the record already holds
 * as unchanged, plans the drop against the memory and time budget, then hands the shared job out
 * through signalPrepared. prepareKit reads a kit first and either forwards its items to prepare or
 * emits a job holding only the kit's error. itemsAtRate and itemsAtBits copy the items for a
 * second preparation, changing only those the plan sends.
 */
#include "droppreparer.h"

#include "kit/kit.h"
#include "drop/changed.h"

std::vector<DropItem> DropJob::itemsAtRate(uint32_t rate) const
{
    std::vector<DropItem> fitted = items;
    for (size_t i = 0; i < fitted.size(); ++i) {
        // plan.files is read at the item's own index, so it must list the files in the order of
        // items.
        if (plan.files[i].sent && !fitted[i].file.empty())
            fitted[i].fit.rate = rate;
    }
    return fitted;
}

std::vector<DropItem> DropJob::itemsAtBits(int bits) const
{
    std::vector<DropItem> compressed = items;
    for (size_t i = 0; i < compressed.size(); ++i) {
        if (plan.files[i].sent && !compressed[i].file.empty())
            compressed[i].bits = bits;
    }
    return compressed;
}

DropPreparer::DropPreparer(QObject *parent) : QObject(parent)
{
    // Registered so that a shared_ptr<DropJob> can cross threads through queued signals.
    qRegisterMetaType<std::shared_ptr<DropJob>>();
}

void DropPreparer::prepare(const std::vector<DropItem> &items, const QString &kit, qulonglong memoryBytes,
                           uint32_t within, const SamplerRecord &record, const std::atomic<bool> *cancel)
{
    auto job = std::make_shared<DropJob>();
    job->items = items;
    job->kit = kit;
    job->within = within;
    job->drop = drop_prepare_items(items,
                                   [this](int done, int total) {
                                       emit signalPreparing(done, total);
                                       // Always true: this callback never stops the preparation;
                                       // only *cancel does.
                                       return true;
                                   },
                                   cancel);
    // For dropped files (kit empty), unchanged stays 0.
    if (!kit.isEmpty())
        job->unchanged = drop_leave_unchanged(&job->drop, record);
    job->plan = drop_plan(&job->drop, record, memoryBytes, within, cancel);
    emit signalPrepared(job);
}

void DropPreparer::prepareKit(const QString &kit, qulonglong memoryBytes, uint32_t within, const SamplerRecord &record,
                              const std::atomic<bool> *cancel)
{
    std::vector<DropItem> items;
    std::string error;
    uint32_t kitWithin = 0;
    if (kit_read(kit.toStdString(), &items, &error, &kitWithin) != KIT_OK) {
        auto job = std::make_shared<DropJob>();
        job->kit = kit;
        job->kitError = error;
        emit signalPrepared(job);
        return;
    }
    prepare(items, kit, memoryBytes, kitWithin ? kitWithin : within, record, cancel);
}
