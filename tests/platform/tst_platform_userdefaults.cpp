/*
 * Exercises a key-value settings store in its two forms, one backed by a file and one held in
 * memory, chiefly through its typed readers. Tests that store to disk each make their own
 * QTemporaryDir, so no file passes from one test to the next. Persistence is shown by writing with
 * one instance, letting it go, and opening another on the same path. The remaining tests cover
 * lookup rules, the default path and file permissions.
 */
#include "platform/userdefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

namespace {
// Masks st_mode down to the permission bits, so a regular file's 0100600 becomes 0600. A failed
// stat gives -1, which equals no real mode, so a missing path fails the comparison instead of
// passing by chance.
int modeOf(const QString &path)
{
    // The struct keyword is required because the function stat hides the type of the same name;
    // the empty braces zero the fields.
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
} // namespace

// The value types the session stores, written by one instance and read by the next one over
// the same file, as across an app restart.
class TestUserDefaults : public QObject
{
    Q_OBJECT

private slots:
    void roundTripThroughFile_data();
    void roundTripThroughFile();
    void typedReaders();
    void removeAndInvalid();
    void registeredDefaults_data();
    void registeredDefaults();
    void defaultPathFollowsXdg();
    void fileAndFoldersAreTheOwnersAlone();
};

void TestUserDefaults::roundTripThroughFile_data()
{
    QTest::addColumn<QString>("key");
    // A QVariant column lets rows carry different types, and the type held by each row later
    // selects the reader that is checked.
    QTest::addColumn<QVariant>("value");

    // Quotes, a comma, an equals sign, a non-ASCII letter and an escaped line break all mean
    // something in INI text or need encoding there, so this one value covers them together.
    const QByteArray user =
        QJsonDocument(QJsonObject{{QStringLiteral("name"), QStringLiteral("Zo\u00eb \"Z\", =x")},
                                  {QStringLiteral("id"), 7},
                                  {QStringLiteral("bio"), QStringLiteral("line1\nline2")}})
            .toJson(QJsonDocument::Compact);
    QTest::newRow("bool true") << "is_logged_in" << QVariant(true);
    QTest::newRow("bool false") << "OstrelKillSwitch" << QVariant(false);
    // The 789 ms would be lost by a format that stops at whole seconds.
    QTest::newRow("date with ms") << "token_expiry"
                                  << QVariant(QDateTime(QDate(2026, 6, 1), QTime(12, 34, 56, 789), Qt::UTC));
    QTest::newRow("JSON data") << "user_data" << QVariant(user);
    QTest::newRow("device id") << "OstrelDeviceId"
                               << QVariant(QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
    // QSettings reads an unquoted comma in an INI value as a list separator, so this must not come
    // back as two items.
    QTest::newRow("text with comma") << "k1" << QVariant(QStringLiteral("Berlin, Germany"));
    // QSettings marks encoded values with a leading @, so plain text that starts the same way has
    // to be escaped to stay text.
    QTest::newRow("text like a marker") << "k2" << QVariant(QStringLiteral("@Variant(x)"));
    QTest::newRow("text like a bool") << "k3" << QVariant(QStringLiteral("true"));
    // Empty but not null: the entry must still count as present, which the contains() check
    // proves.
    QTest::newRow("empty text") << "k4" << QVariant(QString(""));
    // QSettings percent-escapes characters such as @ in INI keys; the reader must still find the
    // entry under its original spelling.
    QTest::newRow("key with @ and dots")
        << "OstrelSecure_remembered_password_ann@example.com" << QVariant(QStringLiteral("x"));
    QTest::newRow("string list") << "OstrelRecentLocations"
                                 << QVariant(
                                        QStringList{QStringLiteral("DE"), QStringLiteral("US|New York")});
    // Larger than 32 bits can hold: cut to 32 bits it would read back as 705032827.
    QTest::newRow("integer") << "OstrelTrialBytes" << QVariant(qint64(5'000'000'123));
}

void TestUserDefaults::roundTripThroughFile()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);

    QTemporaryDir dir;
    // None of these three folders exists yet, so the file can only appear if the store creates the
    // whole chain.
    const QString path = dir.filePath(QStringLiteral("not/yet/there/com.ostrel.vpn.conf"));
    {
        // The block destroys the writer before the reader opens, so the two instances never
        // overlap.
        SettingsUserDefaults writer(path);
        writer.setValue(key, value);
        // A second entry shows that the encoding of the first does not spill into its neighbour,
        // and later that remove() takes one key only.
        writer.setValue(QStringLiteral("neighbour"), QStringLiteral("n"));
        writer.synchronize();
    }
    QVERIFY(QFile::exists(path));

    SettingsUserDefaults reader(path);
    QVERIFY(reader.contains(key));
    QCOMPARE(reader.stringForKey(QStringLiteral("neighbour")), QStringLiteral("n"));
    // Dispatches on the type that was written; the default branch serves the text rows.
    switch (value.typeId()) {
    case QMetaType::Bool:
        QCOMPARE(reader.boolForKey(key), value.toBool());
        break;
    case QMetaType::QDateTime:
        QCOMPARE(reader.dateForKey(key), value.toDateTime());
        // QDateTime equality compares instants, so a local-time result could pass the check above;
        // the time spec needs its own check.
        QCOMPARE(reader.dateForKey(key)->timeSpec(), Qt::UTC);
        break;
    case QMetaType::QByteArray:
        QCOMPARE(reader.dataForKey(key), value.toByteArray());
        QCOMPARE(
            QJsonDocument::fromJson(reader.dataForKey(key)).object().value(QStringLiteral("bio")).toString(),
            QStringLiteral("line1\nline2"));
        break;
    case QMetaType::QStringList:
        QCOMPARE(reader.stringListForKey(key), value.toStringList());
        break;
    case QMetaType::LongLong:
        QCOMPARE(reader.integerForKey(key), value.toLongLong());
        break;
    default:
        QCOMPARE(reader.stringForKey(key), value.toString());
    }

    reader.remove(key);
    reader.synchronize();
    SettingsUserDefaults after(path);
    QVERIFY(!after.contains(key));
    QVERIFY(after.contains(QStringLiteral("neighbour")));
}

// Feeds the readers values of other types than they return. Text such as "YES" and "0" and the
// number 2 convert to booleans, ISO text converts to a date with its .500 as 500 ms, and a missing
// key gives false, no date or empty text.
void TestUserDefaults::typedReaders()
{
    MemoryUserDefaults d;
    d.setValue(QStringLiteral("b1"), QStringLiteral("YES"));
    d.setValue(QStringLiteral("b2"), QStringLiteral("0"));
    d.setValue(QStringLiteral("b3"), 2);
    d.setValue(QStringLiteral("date"), QStringLiteral("2026-06-01T12:00:00.500Z"));
    d.setValue(QStringLiteral("junkdate"), QStringLiteral("soon"));
    d.setValue(QStringLiteral("map"), QVariantMap{{QStringLiteral("a"), 1}});
    QVERIFY(d.boolForKey(QStringLiteral("b1")));
    QVERIFY(!d.boolForKey(QStringLiteral("b2")));
    QVERIFY(d.boolForKey(QStringLiteral("b3")));
    QVERIFY(!d.boolForKey(QStringLiteral("missing")));
    QCOMPARE(d.dateForKey(QStringLiteral("date")),
             QDateTime(QDate(2026, 6, 1), QTime(12, 0, 0, 500), Qt::UTC));
    // Text that is no date gives the same empty result as a missing key, so callers have one case
    // to handle.
    QVERIFY(!d.dateForKey(QStringLiteral("junkdate")));
    QVERIFY(!d.dateForKey(QStringLiteral("missing")));
    // A map has no text form, so it reads as empty text.
    QCOMPARE(d.stringForKey(QStringLiteral("map")), QString());
    QCOMPARE(d.stringForKey(QStringLiteral("missing")), QString());
}

void TestUserDefaults::removeAndInvalid()
{
    QTemporaryDir dir;
    SettingsUserDefaults settings(dir.filePath(QStringLiteral("d.conf")));
    MemoryUserDefaults memory;
    // Runs the same checks on both stores through the base class; the casts give the braced list a
    // single element type.
    for (UserDefaults *d : {static_cast<UserDefaults *>(&settings), static_cast<UserDefaults *>(&memory)}) {
        d->setValue(QStringLiteral("k"), 1);
        d->setValue(QStringLiteral("k"), QVariant()); // nothing stored means removed
        QVERIFY(!d->contains(QStringLiteral("k")));
        QVERIFY(!d->value(QStringLiteral("k")).isValid());
        // Removing a key that was never set must simply return.
        d->remove(QStringLiteral("never-set"));
    }
}

void TestUserDefaults::registeredDefaults_data()
{
    QTest::addColumn<bool>("onDisk");
    QTest::newRow("settings file") << true;
    QTest::newRow("memory") << false;
}

// Registered defaults form a layer below stored values: readers fall through to them, contains()
// ignores them, a stored value covers them and remove() uncovers them again.
void TestUserDefaults::registeredDefaults()
{
    QFETCH(bool, onDisk);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.conf"));
    std::unique_ptr<UserDefaults> d;
    if (onDisk)
        d = std::make_unique<SettingsUserDefaults>(path);
    else
        d = std::make_unique<MemoryUserDefaults>();

    // Two registrations merge key by key: the second replaces OstrelProtocol, while AppDarkMode
    // from the first stays readable.
    d->registerDefaults(
        {{QStringLiteral("AppDarkMode"), true}, {QStringLiteral("OstrelProtocol"), QStringLiteral("IKEv2")}});
    d->registerDefaults(
        {{QStringLiteral("OstrelProtocol"), QStringLiteral("UDP")}}); // later registration wins
    QVERIFY(d->boolForKey(QStringLiteral("AppDarkMode")));
    QVERIFY(!d->contains(QStringLiteral("AppDarkMode")));
    QCOMPARE(d->stringForKey(QStringLiteral("OstrelProtocol")), QStringLiteral("UDP"));

    d->setValue(QStringLiteral("AppDarkMode"), false);
    // A stored false must beat the registered true; falling back whenever the stored value is
    // false would break here.
    QVERIFY(!d->boolForKey(QStringLiteral("AppDarkMode")));
    QVERIFY(d->contains(QStringLiteral("AppDarkMode")));
    d->remove(QStringLiteral("AppDarkMode"));
    QVERIFY(d->boolForKey(QStringLiteral("AppDarkMode")));

    if (onDisk) {
        // Registered defaults live in the process only; they are never written out.
        d->synchronize();
        // Ends the first instance, so the next one, which registers nothing, can see only what
        // reached the disk.
        d.reset();
        SettingsUserDefaults next(path);
        QVERIFY(!next.value(QStringLiteral("OstrelProtocol")).isValid());
    }
}

void TestUserDefaults::defaultPathFollowsXdg()
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/xdg-test-config");
    QCOMPARE(SettingsUserDefaults::defaultPath(QStringLiteral("com.ostrel.vpn")),
             QStringLiteral("/tmp/xdg-test-config/Ostrel/com.ostrel.vpn.conf"));
    // With the variable unset the path falls back to .config under the home folder, so the
    // environment has to be read on each call.
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(SettingsUserDefaults::defaultPath(QStringLiteral("b")),
             QDir::homePath() + QStringLiteral("/.config/Ostrel/b.conf"));
    qputenv("XDG_CONFIG_HOME", saved);
}

// The file holds personal data: whatever the umask, new folders are 0700 and the file 0600,
// also after QSettings has replaced it, and a file left world-readable is tightened.
void TestUserDefaults::fileAndFoldersAreTheOwnersAlone()
{
    // A mask of 022 would normally give folders 0755 and files 0644, so the strict modes below can
    // come only from the store itself.
    const mode_t savedMask = ::umask(022);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Ostrel/deeper/com.ostrel.vpn.conf"));
    {
        SettingsUserDefaults defaults(path);
        defaults.setValue(QStringLiteral("email"), QStringLiteral("ada@example.com"));
        defaults.synchronize();
        // Another change makes the second synchronize() write over an existing file rather than
        // create one.
        defaults.setValue(QStringLiteral("name"), QStringLiteral("Ada"));
        defaults.synchronize();
    }
    QCOMPARE(modeOf(path), 0600);
    // Both created levels are checked, since tightening just the innermost folder would leave the
    // outer one at 0755.
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("Ostrel/deeper"))), 0700);
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("Ostrel"))), 0700);
    QCOMPARE(SettingsUserDefaults(path).stringForKey(QStringLiteral("email")),
             QStringLiteral("ada@example.com"));

    const QString old = dir.filePath(QStringLiteral("old.conf"));
    {
        QFile f(old);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // QSettings keeps keys without a group under [General], so this entry is read back as
        // plain "email".
        f.write("[General]\nemail=ada@example.com\n");
    }
    QVERIFY(QFile::setPermissions(old, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadOther | QFileDevice::ReadGroup));
    {
        // The file is opened and read but not changed, so the tightening cannot be a side effect
        // of saving.
        SettingsUserDefaults defaults(old);
        QCOMPARE(defaults.stringForKey(QStringLiteral("email")), QStringLiteral("ada@example.com"));
    }
    QCOMPARE(modeOf(old), 0600);
    ::umask(savedMask);
}

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_platform_userdefaults.moc"
