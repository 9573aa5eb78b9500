#include "platform/userdefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {
constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// The file holds the user's e-mail, name, phone and id: folders made for it and the file itself
// are the owner's alone. QSettings replaces the file through QSaveFile, which keeps the mode of
// the file it replaces, so creating it first with the right mode is enough.
void prepareOwnerOnly(const QString &filePath)
{
    QStringList missing;
    for (QString folder = QFileInfo(filePath).absolutePath(); !QFileInfo::exists(folder);) {
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    for (const QString &folder : std::as_const(missing)) {
        if (!QDir().mkdir(folder, kOwnerOnlyFolder))
            return; // QSettings reports what it cannot write
    }
    QFile file(filePath);
    if (!file.exists()) {
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile);
        return;
    }
    // A file an earlier version left readable by others is tightened.
    if (file.permissions() & ~(kOwnerOnlyFile | QFileDevice::ReadUser | QFileDevice::WriteUser))
        file.setPermissions(kOwnerOnlyFile);
}
} // namespace

bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        return s == QLatin1String("true") || s == QLatin1String("yes") || s.toDouble() != 0;
    }
    return v.toBool();
}

QString UserDefaults::stringForKey(const QString &key) const
{
    const QVariant v = value(key);
    if (!v.isValid() || v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantList)
        return {};
    return v.toString();
}

QByteArray UserDefaults::dataForKey(const QString &key) const { return value(key).toByteArray(); }

std::optional<QDateTime> UserDefaults::dateForKey(const QString &key) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return std::nullopt;
    QDateTime dt = v.typeId() == QMetaType::QDateTime ? v.toDateTime()
                                                      : QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
    if (!dt.isValid())
        return std::nullopt;
    return dt.toUTC();
}

qint64 UserDefaults::integerForKey(const QString &key) const { return value(key).toLongLong(); }
double UserDefaults::doubleForKey(const QString &key) const { return value(key).toDouble(); }
QStringList UserDefaults::stringListForKey(const QString &key) const { return value(key).toStringList(); }

struct SettingsUserDefaults::Private
{
    explicit Private(const QString &path) : settings((prepareOwnerOnly(path), path), QSettings::IniFormat) {}
    mutable QMutex mutex;
    QSettings settings;
    QVariantMap defaults;
};

SettingsUserDefaults::SettingsUserDefaults(const QString &filePath) : d(std::make_unique<Private>(filePath)) {}
SettingsUserDefaults::~SettingsUserDefaults() { d->settings.sync(); }

QString SettingsUserDefaults::defaultPath(const QString &bundleIdentifier)
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QLatin1String("/.config");
    return base + QLatin1String("/Ostrel/") + bundleIdentifier + QLatin1String(".conf");
}

QVariant SettingsUserDefaults::value(const QString &key) const
{
    QMutexLocker lock(&d->mutex);
    QVariant v = d->settings.value(key);
    return v.isValid() ? v : d->defaults.value(key);
}

bool SettingsUserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&d->mutex);
    return d->settings.contains(key);
}

void SettingsUserDefaults::setValue(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&d->mutex);
    if (!value.isValid())
        d->settings.remove(key);
    else
        d->settings.setValue(key, value);
}

void SettingsUserDefaults::remove(const QString &key)
{
    QMutexLocker lock(&d->mutex);
    d->settings.remove(key);
}

void SettingsUserDefaults::registerDefaults(const QVariantMap &defaults)
{
    QMutexLocker lock(&d->mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        d->defaults.insert(it.key(), it.value());
}

void SettingsUserDefaults::synchronize()
{
    QMutexLocker lock(&d->mutex);
    d->settings.sync();
}

QVariant MemoryUserDefaults::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_values.constFind(key);
    return it != m_values.constEnd() ? *it : m_defaults.value(key);
}

bool MemoryUserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

void MemoryUserDefaults::setValue(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&m_mutex);
    if (!value.isValid())
        m_values.remove(key);
    else
        m_values.insert(key, value);
}

void MemoryUserDefaults::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    m_values.remove(key);
}

void MemoryUserDefaults::registerDefaults(const QVariantMap &defaults)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_defaults.insert(it.key(), it.value());
}
