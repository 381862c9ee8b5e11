#include "droppreparer.h"

DropPreparer::DropPreparer(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<std::shared_ptr<DropJob>>();
}

void DropPreparer::prepare(const QStringList &files, int firstSlot, int preProcessor, const IMPORTER_FIT &fit,
                           qulonglong memoryBytes, const std::atomic<bool> *cancel)
{
    std::vector<std::string> paths;
    for (const QString &file : files)
        paths.push_back(file.toStdString());
    auto job = std::make_shared<DropJob>();
    job->drop = prepare_drop(paths, firstSlot, static_cast<CommandSampleTransport::PreProcessorType>(preProcessor),
                             fit, [this](int done, int total) {
                                 emit signalPreparing(done, total);
                                 return true;
                             },
                             cancel);
    job->plan = plan_job(job->drop.inputs, memoryBytes, cancel);
    follow_plan(&job->drop, job->plan);
    emit signalPrepared(job);
}
