#ifndef LANGUAGEENVIRONMENT_H
#define LANGUAGEENVIRONMENT_H

#include <QByteArray>
#include <QStringList>

/*
 * Sets the variables the user's languages come from while it lives ("LANG=de_DE.UTF-8", ...; the
 * others of LANGUAGE, LC_ALL, LC_MESSAGES and LANG unset), and puts back what was there.
 */
class LanguageEnvironment
{
public:
    explicit LanguageEnvironment(const QStringList &settings)
    {
        for (int i = 0; i < 4; ++i) {
            m_wasSet[i] = qEnvironmentVariableIsSet(s_names[i]);
            m_saved[i] = qgetenv(s_names[i]);
            qunsetenv(s_names[i]);
        }
        for (const QString &setting : settings) {
            qputenv(setting.section(QLatin1Char('='), 0, 0).toLatin1().constData(),
                setting.section(QLatin1Char('='), 1).toUtf8());
        }
    }
    ~LanguageEnvironment()
    {
        for (int i = 0; i < 4; ++i) {
            if (m_wasSet[i]) {
                qputenv(s_names[i], m_saved[i]);
            } else {
                qunsetenv(s_names[i]);
            }
        }
    }
    LanguageEnvironment(const LanguageEnvironment &) = delete;
    LanguageEnvironment &operator=(const LanguageEnvironment &) = delete;

private:
    static constexpr const char *s_names[4] = { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" };
    QByteArray m_saved[4];
    bool m_wasSet[4];
};

#endif
