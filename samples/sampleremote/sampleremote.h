#ifndef SAMPLEREMOTE_H
#define SAMPLEREMOTE_H

#include "dbusutils_p.h"

#include <QObject>
#include <QVariantMap>

// A remote runner with fixed answers. Every call it receives is reported as one line on standard
// output, so that another process can follow the conversation.
class SampleRemote : public QObject
{
    Q_OBJECT
public:
    // Claims @p serviceName on the session bus and exports the runner interface on "/wren". When
    // @p showLifecycleMethodCalls is set, Config and Teardown are reported too.
    SampleRemote(const QString &serviceName, bool showLifecycleMethodCalls);
    // Every Match sleeps @p msec before it answers (none by default).
    void setMatchDelay(int msec) { m_matchDelay = msec; }

public Q_SLOTS:
    RemoteActions Actions();
    RemoteMatches Match(const QString &searchTerm);
    void Run(const QString &id, const QString &actionId);
    void Teardown();
    QVariantMap Config();

private:
    bool m_showLifecycleMethodCalls = false;
    int m_matchDelay = 0;
};

#endif
