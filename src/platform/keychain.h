#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

// Generic-password items of one service, by account. Values are secrets: never logged, never
// written to disk in the clear. Synchronous and possibly slow (a keyring may ask the user to
// unlock it first), so the app reaches it through KeychainStore; safe from any thread.
class Keychain
{
public:
    using Items = QHash<QString, QByteArray>;

    virtual ~Keychain() = default;
    virtual std::optional<QByteArray> get(const QString &account) const = 0;
    virtual bool set(const QString &account, const QByteArray &value) = 0; // replaces any item
    virtual bool remove(const QString &account) = 0;
    // Every item of the service in one call; nothing when the items could not be read.
    virtual std::optional<Items> items() const = 0;
};

// Items kept in memory for this process only.
class MemoryKeychain final : public Keychain
{
public:
    std::optional<QByteArray> get(const QString &account) const override;
    bool set(const QString &account, const QByteArray &value) override;
    bool remove(const QString &account) override;
    std::optional<Items> items() const override;

private:
    mutable std::mutex m_mutex;
    Items m_items;
};

// Secret Service items (libsecret) with attributes service = the bundle identifier and
// account = the key. When no Secret Service answers, values live in memory for the process.
class SecretServiceKeychain final : public Keychain
{
public:
    explicit SecretServiceKeychain(const QString &service);
    ~SecretServiceKeychain() override;

    std::optional<QByteArray> get(const QString &account) const override;
    bool set(const QString &account, const QByteArray &value) override;
    bool remove(const QString &account) override;
    std::optional<Items> items() const override;

    // False once the Secret Service failed to answer; from then on the memory store is used.
    bool usesSecretService() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
