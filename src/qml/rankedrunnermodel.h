#ifndef RANKEDRUNNERMODEL_H
#define RANKEDRUNNERMODEL_H

#include "runnermodel.h"

// The RunnerModel of the current QML module: rows best first unless told otherwise.
class RankedRunnerModel : public RunnerModel
{
    Q_OBJECT

public:
    explicit RankedRunnerModel(QObject *parent = nullptr)
        : RunnerModel(parent)
    {
        setBestFirst(true);
    }
};

#endif
