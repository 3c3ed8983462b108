#ifndef BENCHRUNNER_H
#define BENCHRUNNER_H

#include <abstractrunner.h>

class BenchRunner : public Lumora::AbstractRunner
{
    Q_OBJECT
public:
    BenchRunner(QObject *parent, const OrvPluginMetaData &metaData, const QVariantList &args);
    void match(Lumora::RunnerContext &context) override;
    // What match() adds (ten matches; 100,000 for a runner whose id ends in "flood"); the baselines
    // call it too.
    static QList<Lumora::QueryMatch> makeMatches(
        Lumora::AbstractRunner *runner, const QString &query, int count = 10);
    // A runner whose id ends in "slow" takes 400 ms before it adds its matches. The first time any
    // runner added matches since the last clearFirstAdded(), in steady-clock nanoseconds (0: none).
    static qint64 firstAdded();
    static void clearFirstAdded();
};

#endif
