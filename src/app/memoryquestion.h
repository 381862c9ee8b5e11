#ifndef MEMORYQUESTION_H
#define MEMORYQUESTION_H

#include <QCoreApplication>

struct Plan;
class QWidget;

// Asked before a drop is sent whose samples, with what the record says the other slots
// hold, are more than the sampler's memory, or whose transfer takes longer than the time
// budget: how much, and how long the transfer takes. The answers: send it anyway, do not
// send it, or, when the plan knows a rate at which it would fit, send it fitted at that
// rate, or, when it knows a depth at which the transfer keeps to the budget, send it at
// that depth ("Send at 12 bits (4:58)").
class MemoryQuestion
{
    Q_DECLARE_TR_FUNCTIONS(MemoryQuestion)

public:
    enum Answer { DontSend, SendAnyway, FitAtRate, FitAtBits };

    // Whether the plan is to be asked about.
    static bool needed(const Plan &plan);

    static Answer ask(QWidget *parent, const Plan &plan);
};

#endif
