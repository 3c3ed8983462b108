#ifndef TERN5_SEARCHPROVIDER_SETTINGS_H
#define TERN5_SEARCHPROVIDER_SETTINGS_H

#include <QString>

namespace Provider {

/**
 * The service's settings, group "SearchProvider" of its configuration file
 * ("tern5-search-providerrc" in the configuration folder), read once at start:
 *
 *     [SearchProvider]
 *     ResultTimeout=1500     ms a result set waits for slow runners; then it has what is there
 *     IdleTimeout=60000      ms without calls before the service quits; 0: it never does
 *     Launcher=/usr/bin/tern5-launcher   program LaunchSearch starts, with --query=TEXT
 *
 * Values out of range fall back to the defaults.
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

    static Settings read();
};

} // namespace Provider

#endif
