#include "platform/keychain.h"

// glib names a struct member "signals", which Qt defines as a keyword.
#undef signals
#include <libsecret/secret.h>

std::optional<QByteArray> MemoryKeychain::get(const QString &account) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_items.constFind(account);
    if (it == m_items.constEnd())
        return std::nullopt;
    return *it;
}

bool MemoryKeychain::set(const QString &account, const QByteArray &value)
{
    std::lock_guard lock(m_mutex);
    m_items.insert(account, value);
    return true;
}

bool MemoryKeychain::remove(const QString &account)
{
    std::lock_guard lock(m_mutex);
    return m_items.remove(account) > 0;
}

std::optional<Keychain::Items> MemoryKeychain::items() const
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

namespace {

const SecretSchema *schema()
{
    // Matched by attributes only, so items stay readable whatever the schema name.
    static const SecretSchema s = {"com.ostrel.vpn.GenericPassword",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

} // namespace

struct SecretServiceKeychain::Private
{
    QByteArray service;
    mutable std::mutex mutex;
    mutable bool available = true;
    MemoryKeychain fallback;

    void fail(GError *error) const
    {
        if (error) {
            // Only a missing or unreachable service switches to memory; "not found" is an answer.
            if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == SECRET_ERROR)
                available = false;
            g_error_free(error);
        }
    }
};

SecretServiceKeychain::SecretServiceKeychain(const QString &service) : d(std::make_unique<Private>())
{
    d->service = service.toUtf8();
}

SecretServiceKeychain::~SecretServiceKeychain() = default;

bool SecretServiceKeychain::usesSecretService() const
{
    std::lock_guard lock(d->mutex);
    return d->available;
}

std::optional<QByteArray> SecretServiceKeychain::get(const QString &account) const
{
    std::lock_guard lock(d->mutex);
    if (!d->available)
        return d->fallback.get(account);
    const QByteArray acc = account.toUtf8();
    GError *error = nullptr;
    gchar *secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", d->service.constData(),
                                                "account", acc.constData(), nullptr);
    if (error) {
        d->fail(error);
        return d->available ? std::nullopt : d->fallback.get(account);
    }
    if (!secret)
        return std::nullopt;
    QByteArray value(secret);
    secret_password_free(secret);
    return value;
}

bool SecretServiceKeychain::set(const QString &account, const QByteArray &value)
{
    std::lock_guard lock(d->mutex);
    if (!d->available)
        return d->fallback.set(account, value);
    const QByteArray acc = account.toUtf8();
    const QByteArray label = QByteArray("Ostrel VPN: ") + acc;
    GError *error = nullptr;
    const gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value.constData(),
                                   nullptr, &error, "service", d->service.constData(), "account", acc.constData(),
                                   nullptr);
    if (error) {
        d->fail(error);
        return d->available ? false : d->fallback.set(account, value);
    }
    return ok;
}

bool SecretServiceKeychain::remove(const QString &account)
{
    std::lock_guard lock(d->mutex);
    if (!d->available)
        return d->fallback.remove(account);
    const QByteArray acc = account.toUtf8();
    GError *error = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service",
                                                        d->service.constData(), "account", acc.constData(), nullptr);
    if (error) {
        d->fail(error);
        return d->available ? false : d->fallback.remove(account);
    }
    return removed;
}

std::optional<Keychain::Items> SecretServiceKeychain::items() const
{
    std::lock_guard lock(d->mutex);
    if (!d->available)
        return d->fallback.items();
    GHashTable *attributes = secret_attributes_build(schema(), "service", d->service.constData(), nullptr);
    GError *error = nullptr;
    // Unlocks a locked collection (the keyring may prompt) and loads every secret in one round.
    GList *found = secret_service_search_sync(
        nullptr, schema(), attributes,
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error);
    g_hash_table_unref(attributes);
    if (error) {
        d->fail(error);
        return d->available ? std::nullopt : d->fallback.items();
    }
    Items out;
    for (GList *l = found; l; l = l->next) {
        SecretItem *item = SECRET_ITEM(l->data);
        GHashTable *itemAttributes = secret_item_get_attributes(item);
        const auto *account = static_cast<const char *>(g_hash_table_lookup(itemAttributes, "account"));
        SecretValue *value = secret_item_get_secret(item);
        if (account && value) {
            gsize length = 0;
            const gchar *bytes = secret_value_get(value, &length);
            const QString key = QString::fromUtf8(account);
            // Duplicates of one account: the first found wins, as a single lookup would.
            if (!out.contains(key))
                out.insert(key, QByteArray(bytes, qsizetype(length)));
        }
        if (value)
            secret_value_unref(value);
        g_hash_table_unref(itemAttributes);
    }
    g_list_free_full(found, g_object_unref);
    return out;
}
