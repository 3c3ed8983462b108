// Streaming matches into the result model: 2,000 matches arrive in batches of 50, each batch as the
// manager delivers it (the whole list so far). A batch must cost what its own rows cost, not what the
// rows already shown cost: the model inserts rows instead of resetting. A consumer standing in for a
// view reads every role of each inserted row (a reset would make it read all rows again).
//
// Printed: the median time of the first batch and of the last batch over many runs, and their ratio.

#include "runnermodel.h"

#include <querymatch.h>

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

using Lumora::QueryMatch;

namespace {
constexpr int totalMatches = 2000;
constexpr int batchSize = 50;
constexpr int runs = 200;

// Reads what a delegate would: every role of every row it is told about.
class ViewStandIn : public QObject
{
public:
    explicit ViewStandIn(QAbstractItemModel *model)
        : m_model(model)
    {
        connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { readRows(first, last); });
        connect(
            model, &QAbstractItemModel::modelReset, this, [this] { readRows(0, m_model->rowCount() - 1); });
    }
    qint64 checksum = 0;

private:
    void readRows(int first, int last)
    {
        const QList<int> roles = m_model->roleNames().keys();
        for (int row = first; row <= last; ++row) {
            const QModelIndex index = m_model->index(row, 0);
            for (int role : roles) {
                checksum += m_model->data(index, role).isValid() ? 1 : 0;
            }
        }
    }
    QAbstractItemModel *m_model;
};

double median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return double(values[values.size() / 2]);
}
} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    qRegisterMetaType<QList<QueryMatch>>("QList<Lumora::QueryMatch>");

    QList<QueryMatch> all;
    for (int i = 0; i < totalMatches; ++i) {
        QueryMatch match(nullptr);
        match.setId(QString::number(i));
        match.setText(QStringLiteral("match %1").arg(i));
        match.setSubtext(QStringLiteral("subtext"));
        match.setRelevance(1.0 - i / double(totalMatches));
        all.append(match);
    }

    std::vector<qint64> first;
    std::vector<qint64> last;
    qint64 checksum = 0;
    for (int run = 0; run < runs; ++run) {
        RunnerModel model;
        ViewStandIn view(&model);
        for (int end = batchSize; end <= totalMatches; end += batchSize) {
            const QList<QueryMatch> delivered = all.mid(0, end);
            QElapsedTimer timer;
            timer.start();
            QMetaObject::invokeMethod(&model, "matchesChanged", Q_ARG(QList<Lumora::QueryMatch>, delivered));
            const qint64 ns = timer.nsecsElapsed();
            if (end == batchSize) {
                first.push_back(ns);
            } else if (end == totalMatches) {
                last.push_back(ns);
            }
        }
        if (model.rowCount() != totalMatches) {
            std::fprintf(stderr, "the model holds %d rows, expected %d\n", model.rowCount(), totalMatches);
            return 1;
        }
        checksum += view.checksum;
    }

    const double firstBatch = median(first) / 1000.0;
    const double lastBatch = median(last) / 1000.0;
    const double ratio = lastBatch / firstBatch;
    std::printf(
        "model streaming: %d matches in batches of %d, median of %d runs (view stand-in reads %lld values)\n",
        totalMatches, batchSize, runs, static_cast<long long>(checksum / runs));
    std::printf("  first batch: %.1f us   last batch: %.1f us   ratio last/first: %.2f (target <= 2.0: %s)\n",
        firstBatch, lastBatch, ratio, ratio <= 2.0 ? "met" : "NOT met");
    return 0;
}
