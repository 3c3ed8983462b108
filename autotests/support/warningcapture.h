#ifndef TERN5_WARNINGCAPTURE_H
#define TERN5_WARNINGCAPTURE_H

// Collects the warnings logged while it lives, from any thread.
//
//     WarningCapture warnings("tern5.platform");   // that category only; nullptr for all
//     ... code under test ...
//     QCOMPARE(warnings.count(QStringLiteral("not a plugin")), 1);
//
// Captured messages go on to the previous handler (the test framework's, so that
// QTest::ignoreMessage() still applies) unless the capture swallows them. expect() registers a
// warning that must come; unexpected() lists the warnings no expectation took, one expectation
// taking one warning. One capture at a time: a new one starts from an empty list and the old
// handler comes back when it ends.

#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <algorithm>

class WarningCapture
{
public:
    enum Mode { Forward, Swallow };

    explicit WarningCapture(const char *category = nullptr, Mode mode = Forward)
    {
        QMutexLocker lock(&s_mutex);
        s_warnings.clear();
        s_category = category;
        s_mode = mode;
        s_previous = qInstallMessageHandler(handler);
    }
    ~WarningCapture() { qInstallMessageHandler(s_previous); }
    WarningCapture(const WarningCapture &) = delete;
    WarningCapture &operator=(const WarningCapture &) = delete;

    QStringList warnings() const
    {
        QMutexLocker lock(&s_mutex);
        return s_warnings;
    }
    int count() const { return int(warnings().size()); }
    int count(const QString &containing) const
    {
        const QStringList all = warnings();
        return int(std::count_if(
            all.cbegin(), all.cend(), [&](const QString &warning) { return warning.contains(containing); }));
    }
    QString last() const
    {
        const QStringList all = warnings();
        return all.isEmpty() ? QString() : all.constLast();
    }

    void expect(const QString &pattern)
    {
        const QRegularExpression regex(pattern);
        QTest::ignoreMessage(QtWarningMsg, regex);
        m_expected.append(regex);
    }
    QStringList unexpected() const
    {
        QList<QRegularExpression> left = m_expected;
        QStringList result;
        for (const QString &warning : warnings()) {
            auto it = std::find_if(left.begin(), left.end(),
                [&](const QRegularExpression &regex) { return regex.match(warning).hasMatch(); });
            if (it == left.end()) {
                result.append(warning);
            } else {
                left.erase(it);
            }
        }
        return result;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        bool captured = false;
        QtMessageHandler previous;
        {
            QMutexLocker lock(&s_mutex);
            previous = s_previous;
            if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
                && (!s_category || qstrcmp(context.category, s_category) == 0)) {
                s_warnings.append(message);
                captured = true;
            }
            if (captured && s_mode == Swallow) {
                return;
            }
        }
        previous(type, context, message);
    }

    QList<QRegularExpression> m_expected;
    static inline QMutex s_mutex;
    static inline QStringList s_warnings;
    static inline const char *s_category = nullptr;
    static inline Mode s_mode = Forward;
    static inline QtMessageHandler s_previous = nullptr;
};

#endif
