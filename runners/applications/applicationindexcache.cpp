#include "applicationindexcache.h"
#include "applicationslog.h"

#include <QDateTime>
#include <QFileInfo>
#include <orvprintable.h>

ApplicationIndexCache::ApplicationIndexCache(Folders folders)
    : m_folders(std::move(folders))
{
}

std::shared_ptr<const ApplicationIndex> ApplicationIndexCache::index()
{
    QMutexLocker buildLocker(&m_buildMutex);
    std::shared_ptr<const ApplicationIndex> existing = current();
    if (existing && !m_rebuildPending.exchange(false)) {
        return existing;
    }

    auto built = std::make_shared<ApplicationIndex>();
    built->build(m_folders(), ApplicationIndex::currentDesktops(),
        [this](const QString &path, const QString &problem) {
            // Keyed by modification time too, so that a file broken again after a fix is reported again.
            const QString key = path + QLatin1Char('\n')
                + QString::number(QFileInfo(path).lastModified().toMSecsSinceEpoch());
            if (!m_reported.contains(key)) {
                m_reported.insert(key);
                qCWarning(APPLICATIONS_RUNNER).noquote()
                    << "Desktop file" << orvPrintable(path) << "is broken:" << orvPrintable(problem);
            }
        });
    ++m_builds;
    {
        QMutexLocker locker(&m_indexMutex);
        m_index = built;
    }
    return built;
}

std::shared_ptr<const ApplicationIndex> ApplicationIndexCache::current() const
{
    QMutexLocker locker(&m_indexMutex);
    return m_index;
}

void ApplicationIndexCache::markStale()
{
    m_stale = true;
}

void ApplicationIndexCache::beginSession()
{
    if (m_stale.exchange(false)) {
        m_rebuildPending = true;
    }
}

int ApplicationIndexCache::buildCount() const
{
    return m_builds;
}
