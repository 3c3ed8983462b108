#ifndef TERN5_SEARCHPROVIDER_SETTINGS_H
#define TERN5_SEARCHPROVIDER_SETTINGS_H

#include <QString>
#include <QStringList>

namespace Provider {

/**
 * The service's own options, group "SearchProvider" of its configuration file
 * ("tern5-search-providerrc" in the configuration folder), read once at start:
 *
 *     [SearchProvider]
 *     ResultTimeout=1500     ms a result set waits for slow runners; then it has what is there
 *     IdleTimeout=60000      ms without calls before the service quits; 0: it never does
 *     Launcher=/usr/bin/tern5-launcher   program LaunchSearch starts, with --query=TEXT
 *     OfferApplications=false            whether application results are offered to the shell
 *
 * Values out of range fall back to the defaults.
 *
 * Which runners run, and their settings, are not here: they come from "findrarc", which every front
 * end reads. The service's file once held its own "[Plugins]" group; a runner turned off there stays
 * off for the service (disabledRunners), so that what users set up keeps working.
 */
struct Settings
{
    static constexpr int defaultResultTimeout = 1500;
    static constexpr int defaultIdleTimeout = 60000;
    // Callers give up on a reply after 25 s: waiting longer for a result set would only lose it.
    static constexpr int maxResultTimeout = 20000;

    int resultTimeout = defaultResultTimeout;
    int idleTimeout = defaultIdleTimeout;
    // Empty when no launcher is installed.
    QString launcher;
    // A shell lists applications itself: ours would show beside its own, twice.
    bool offerApplications = false;
    // Runner ids turned off in the "[Plugins]" group of the service's own file ("<id>Enabled=false").
    QStringList disabledRunners;

    static Settings read();
};

} // namespace Provider

#endif
