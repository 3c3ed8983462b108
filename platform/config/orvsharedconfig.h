#ifndef ORVSHAREDCONFIG_H
#define ORVSHAREDCONFIG_H

#include "orvconfig.h"

#include <QExplicitlySharedDataPointer>
#include <QSharedData>

/*
 * A reference-counted OrvConfig. Within a process there is one object per (file, open flags, location
 * type): every openConfig() of the same file returns the same object while a handle to it lives, so all
 * callers see each other's changes at once. When the last handle goes away, pending changes are written
 * and the next openConfig() reads the file anew.
 */
class TERN5PLATFORM_EXPORT OrvSharedConfig : public OrvConfig, public QSharedData
{
public:
    typedef QExplicitlySharedDataPointer<OrvSharedConfig> Ptr;

    // File names are resolved as by the OrvConfig constructor. Safe to call from any thread.
    static Ptr openConfig(const QString &fileName = QString(), OpenFlags mode = FullConfig,
        QStandardPaths::StandardLocation type = QStandardPaths::GenericConfigLocation);
    ~OrvSharedConfig() override;

private:
    Q_DISABLE_COPY(OrvSharedConfig)
    explicit OrvSharedConfig(OrvConfigPrivate &dd);
    friend class OrvDesktopFile;
};

#endif
