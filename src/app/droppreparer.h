#ifndef DROPPREPARER_H
#define DROPPREPARER_H

#include "drop/drop.h"
#include "plan/plan.h"

#include <QMetaType>
#include <QObject>
#include <QStringList>

#include <memory>

// A prepared drop and its plan. The commands are its own until a job takes them;
// whatever is left is released with it.
struct DropJob {
    PreparedDrop drop;
    Plan plan;

    DropJob() = default;
    DropJob(const DropJob &) = delete;
    DropJob &operator=(const DropJob &) = delete;
    ~DropJob() { release_drop(&drop); }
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
    // Prepares files for slots from firstSlot on, with the fitting steps and the
    // pre-processor of that index, and plans them against the memory figure.
    // Stops soon after *cancel is set.
    void prepare(const QStringList &files, int firstSlot, int preProcessor, const IMPORTER_FIT &fit,
                 qulonglong memoryBytes, const std::atomic<bool> *cancel);

signals:
    void signalPreparing(int done, int total);
    void signalPrepared(std::shared_ptr<DropJob> job);
};

#endif
