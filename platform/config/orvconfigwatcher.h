#ifndef ORVCONFIGWATCHER_H
#define ORVCONFIGWATCHER_H

#include "orvconfiggroup.h"

#include <QByteArrayList>
#include <QObject>
#include <QSharedPointer>

#include <memory>

class QDBusMessage;
class OrvConfigWatcherPrivate;

/*
 * Reports entries of a file that were written or deleted with OrvConfigBase::Notify, once they have been
 * synced: by any object of that file in this process, and by other processes on the same session bus.
 *
 * configChanged() comes once per changed group (per notice, for a change from another process too large
 * for one notice: see MaxNoticeSize), with a group of config() (its parent() chain leads up to the root
 * group) and the changed key names in UTF-8. For changes made by another object or process,
 * config() is re-read before the signal, so the group already holds the new values.
 *
 * Changes made in this process are signalled from the thread that called sync(); changes from other
 * processes on the watcher's thread. Without a session bus everything but the notices from other
 * processes still works.
 *
 * Any peer on the session bus can send a notice, so what one may carry is bounded (MaxNoticeSize), and
 * handling one takes time in proportion to its size.
 */
class TERN5PLATFORM_EXPORT OrvConfigWatcher : public QObject
{
    Q_OBJECT
public:
    typedef QSharedPointer<OrvConfigWatcher> Ptr;

    /*
     * The most one change notice between processes may carry, in units: each record (one group), each
     * name of a group path and each key name counts 1, and each name also its length in UTF-16 code units.
     * A notice over it is dropped with a warning and reported to nobody, nor is the file re-read. The
     * notices sent by sync() stay within it: a larger change goes out in several notices (a group may then
     * be reported more than once, with different keys), and a change whose group path and key name alone
     * exceed it is reported in this process only, with a warning.
     */
    static constexpr int MaxNoticeSize = 64 * 1024;

    // Null for a null config. When this returns, notices from other processes are already received.
    static Ptr create(const OrvSharedConfig::Ptr &config);
    ~OrvConfigWatcher() override;

    OrvSharedConfig::Ptr config() const;

Q_SIGNALS:
    void configChanged(const OrvConfigGroup &group, const QByteArrayList &names);

private:
    explicit OrvConfigWatcher(const OrvSharedConfig::Ptr &config);
    friend class OrvConfigWatcherPrivate;
    const std::unique_ptr<OrvConfigWatcherPrivate> d;
    Q_PRIVATE_SLOT(d, void _q_remoteChange(const QDBusMessage &))
};

#endif
