// Desktop Entry files through OrvDesktopFile.
//
// Input: one byte choosing the locale, then the file. Every group and key is read as text, list, bool
// and number; the checks are the format's reading rules that can be stated without the parser:
//   - a key without "[" reads as its best translation for the locale (lang_COUNTRY@MODIFIER,
//     lang_COUNTRY, lang@MODIFIER, lang), else as itself; a key with "[" reads as it stands;
//   - hasKey() is true exactly when readEntry() finds a value;
//   - group names are flat: no group has sub-groups;
//   - the file is read-only: writes change nothing, in memory or on disk.

#include "fuzzcommon.h"

#include <orvdesktopfile.h>

#include <QLocale>

namespace {

struct LocaleCase
{
    const char *name;
    // The translation suffixes looked for, best first.
    QStringList suffixes;
};

const QVector<LocaleCase> &locales()
{
    static const QVector<LocaleCase> cases {
        { "de_DE", { QStringLiteral("de_DE"), QStringLiteral("de") } },
        { "sr_Latn_RS",
            { QStringLiteral("sr_RS@latin"), QStringLiteral("sr_RS"), QStringLiteral("sr@latin"),
                QStringLiteral("sr") } },
        { "pt_BR", { QStringLiteral("pt_BR"), QStringLiteral("pt") } },
        { "en_US", { QStringLiteral("en_US"), QStringLiteral("en") } },
    };
    return cases;
}

void checkGroup(const OrvConfigGroup &group, const QStringList &suffixes)
{
    const QString where = QStringLiteral("group ") + Fuzz::show(group.name());
    FUZZ_CHECK(group.groupList().isEmpty(),
        where + QStringLiteral(" has sub-groups ") + Fuzz::show(group.groupList()));
    const QStringList keys = group.keyList();
    const QMap<QString, QString> entries = group.entryMap();
    FUZZ_CHECK(entries.keys() == keys, where);

    // Every key as it stands, and every base name of a translated key.
    QStringList names = keys;
    for (const QString &key : keys) {
        const int bracket = key.indexOf(QLatin1Char('['));
        if (bracket >= 0) {
            names.append(key.left(bracket));
        }
    }
    names.removeDuplicates();

    const QString absent = QStringLiteral("\x01absent");
    for (const QString &name : qAsConst(names)) {
        bool found = entries.contains(name);
        QString expected = entries.value(name);
        if (!name.contains(QLatin1Char('['))) {
            for (const QString &suffix : suffixes) {
                const QString translated = name + QLatin1Char('[') + suffix + QLatin1Char(']');
                if (entries.contains(translated)) {
                    found = true;
                    expected = entries.value(translated);
                    break;
                }
            }
        }
        const QString actual = group.readEntry(name, absent);
        const QString detail
            = where + QStringLiteral(" key ") + Fuzz::show(name) + QStringLiteral(": ") + Fuzz::show(actual);
        FUZZ_CHECK(group.hasKey(name) == found, detail);
        FUZZ_CHECK(found ? actual == expected : actual == absent,
            detail + QStringLiteral(" expected ") + Fuzz::show(expected));
        (void)group.readEntry(name, QStringList());
        (void)group.readEntry(name, false);
        (void)group.readEntry(name, 0);
        (void)group.readEntry(name, QVariant(0.0));
    }
}

} // namespace

FUZZ_INITIALIZE_WITH_APPLICATION(QCoreApplication)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input input(data, size);
    const LocaleCase &locale = locales().at(int(input.pick(unsigned(locales().size()))));
    QLocale::setDefault(QLocale(QString::fromLatin1(locale.name)));
    const QByteArray content = input.rest();
    const QString path = Fuzz::scratchDir() + QStringLiteral("/input.desktop");
    Fuzz::writeFile(path, content);

    {
        const OrvDesktopFile file(path);
        FUZZ_CHECK(OrvDesktopFile::isDesktopFile(file.fileName()), file.fileName());
        const OrvSharedConfig::Ptr config = file.config();
        const QStringList groups = config->groupList();
        for (const QString &name : groups) {
            FUZZ_CHECK(config->hasGroup(name), Fuzz::show(name));
            checkGroup(config->group(name), locale.suffixes);
        }
        checkGroup(file.desktopGroup(), locale.suffixes);

        (void)file.readName();
        (void)file.readComment();
        (void)file.readGenericName();
        (void)file.readIcon();
        (void)file.readType();
        (void)file.readUrl();
        (void)file.noDisplay();
        const QStringList actions = file.readActions();
        for (const QString &action : actions) {
            const OrvConfigGroup group = file.actionGroup(action);
            FUZZ_CHECK(
                file.hasActionGroup(action) == config->hasGroup(QStringLiteral("Desktop Action ") + action),
                Fuzz::show(action));
            checkGroup(group, locale.suffixes);
        }

        // Read-only: a write is ignored, nothing becomes pending, the file stays as it was.
        OrvConfigGroup desktop = file.desktopGroup();
        const QString before = desktop.readEntry("Name", QString());
        const QStringList keysBefore = desktop.keyList();
        desktop.writeEntry("Name", QStringLiteral("written"));
        desktop.writeEntry(QStringLiteral("X-Fuzz-New"), 1);
        desktop.deleteEntry("Exec");
        config->deleteGroup(QStringLiteral("Desktop Action a"));
        FUZZ_CHECK(
            desktop.readEntry("Name", QString()) == before, Fuzz::show(desktop.readEntry("Name", QString())));
        FUZZ_CHECK(desktop.keyList() == keysBefore, Fuzz::show(desktop.keyList()));
        FUZZ_CHECK(!config->isDirty(), QStringLiteral("a read-only file became dirty"));
        FUZZ_CHECK(config->sync(), QStringLiteral("sync of a read-only file failed"));
    }
    FUZZ_CHECK(Fuzz::readFile(path) == content, QStringLiteral("the desktop file was changed on disk"));
    return 0;
}
