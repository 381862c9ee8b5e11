#ifndef DROPPREPARER_H
#define DROPPREPARER_H

#include "drop/drop.h"
#include "plan/plan.h"
#include "record/record.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

// A prepared drop and its plan, with what it was prepared from: the items (a file, its
// slot, mode, fitting and depth each), so that it can be prepared again at another rate
// or depth, and the kit file they were read from, if any, and the time budget it was
// planned against. The commands are its own until a job takes
// them; whatever is left is released with it.
struct DropJob {
    std::vector<DropItem> items;
    QString kit;          // "" for dropped files
    uint32_t within = 0;  // the time budget, seconds; 0 for none
    std::string kitError; // why the kit could not be read; nothing was prepared then
    PreparedDrop drop;
    Plan plan;
    int unchanged = 0;    // the kit's slots left out as unchanged

    DropJob() = default;
    DropJob(const DropJob &) = delete;
    DropJob &operator=(const DropJob &) = delete;
    ~DropJob() { drop_release(&drop); }

    // The items again, each sample that the plan sends resampled to this rate; the rest
    // as they were, so that the slots unchanged stay so.
    std::vector<DropItem> itemsAtRate(uint32_t rate) const;
    // The same at another depth.
    std::vector<DropItem> itemsAtBits(int bits) const;
};
Q_DECLARE_METATYPE(std::shared_ptr<DropJob>)

// Prepares dropped files off the GUI thread: decoding and pre-processing every file and
// planning the job take seconds for a large drop, during which the window must stay
// responsive. It lives in a thread of its own and reports by queued signals.
class DropPreparer : public QObject
{
    Q_OBJECT

public:
    explicit DropPreparer(QObject *parent = nullptr);

public slots:
    // Prepares the items and plans them against the memory figure and what the record
    // says the other slots hold, as `vorlane-cli send` does, and against the time budget
    // of `within` seconds (0: none); the items of a kit (kit not "") whose slots the
    // record says hold them already are left out as unchanged, as `send --kit` does.
    // Stops soon after *cancel is set.
    void prepare(const std::vector<DropItem> &items, const QString &kit, qulonglong memoryBytes, uint32_t within,
                 const SamplerRecord &record, const std::atomic<bool> *cancel);
    // Reads the kit file and prepares its slots so, against the kit's time budget when it
    // sets one, else `within`; a kit that cannot be read is prepared into nothing, with
    // the reason.
    void prepareKit(const QString &kit, qulonglong memoryBytes, uint32_t within, const SamplerRecord &record,
                    const std::atomic<bool> *cancel);

signals:
    void signalPreparing(int done, int total);
    void signalPrepared(std::shared_ptr<DropJob> job);
};

#endif
