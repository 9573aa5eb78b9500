#pragma once

#include <QDateTime>
#include <QMutex>
#include <QVariant>

#include <memory>
#include <optional>

// Typed key-value settings that survive restarts. Values fall back to registered defaults.
// Safe to call from any thread.
class UserDefaults
{
public:
    virtual ~UserDefaults() = default;

    virtual QVariant value(const QString &key) const = 0; // stored, else registered default, else invalid
    virtual bool contains(const QString &key) const = 0;  // stored (registered defaults do not count)
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;
    virtual void registerDefaults(const QVariantMap &defaults) = 0;
    virtual void synchronize() = 0;

    bool boolForKey(const QString &key) const;
    QString stringForKey(const QString &key) const; // empty when absent or not text
    QByteArray dataForKey(const QString &key) const;
    std::optional<QDateTime> dateForKey(const QString &key) const;
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    QStringList stringListForKey(const QString &key) const;
};

// Settings in an INI file, by default $XDG_CONFIG_HOME/Ostrel/<bundle identifier>.conf.
class SettingsUserDefaults final : public UserDefaults
{
public:
    explicit SettingsUserDefaults(const QString &filePath);
    ~SettingsUserDefaults() override;
    static QString defaultPath(const QString &bundleIdentifier);

    QVariant value(const QString &key) const override;
    bool contains(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    void registerDefaults(const QVariantMap &defaults) override;
    void synchronize() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// In-memory defaults for tests and previews.
class MemoryUserDefaults final : public UserDefaults
{
public:
    QVariant value(const QString &key) const override;
    bool contains(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    void registerDefaults(const QVariantMap &defaults) override;
    void synchronize() override {}

private:
    mutable QMutex m_mutex;
    QVariantMap m_values;
    QVariantMap m_defaults;
};
