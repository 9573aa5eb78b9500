/*
 * Keeps the sandbox's accounts, tokens, one-time codes, sessions, mail and rate and failure stamps
 * in memory, and mirrors them to one JSON file. open() comes first: it loads that file or, when
 * none exists, seeds the built-in accounts and writes it. The methods that change state touch
 * memory only, so a caller has to follow them with save(), which drops stale entries before it
 * writes. Tokens and TV codes are held under their SHA-256 digest, and the plain value exists only
 * in what the caller was given. A grant id ties together the access and refresh tokens that
 * descend from one sign-in, so they can be revoked together.
 */
#include "sandbox/sandboxstore.h"

#include "sandbox/passwordhasher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <functional>

namespace {

// 30 days, or 2,592,000 seconds, counted anew for each refresh token that a rotation hands out.
constexpr qint64 refreshTokenLifetimeSecs = 30LL * 24 * 3600;
// toJson() writes this number and fromJson() accepts no other, so raising it makes open() refuse
// the existing state files unless a conversion is added.
constexpr int stateVersion = 1;
// Applied by pruneExpired(), so between two saves the outbox may hold more.
constexpr int maxOutbox = 500;

// Converting to UTC first gives every stored time the same form, with milliseconds, so fromIso()
// reads back the same instant.
QString iso(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}
// A value that is not a string, or not a date in this format, comes back as an invalid QDateTime
// instead of an error.
QDateTime fromIso(const QJsonValue &v)
{
    return QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
}

// The URL-safe alphabet without padding lets a token travel in headers and URLs unescaped. 32
// bytes give 43 characters, so an access token with its prefix "osa_" has 47.
QString randomToken(const char *prefix)
{
    return QString::fromLatin1(prefix) + QString::fromLatin1(PasswordHasher::randomBytes(32).toBase64(
                                             QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

SandboxStore::SandboxStore(QString stateDir, ClockFunction clock)
    : m_stateDir(std::move(stateDir)), m_clock(std::move(clock))
{
    // Tests the member, since the parameter has been moved from by now.
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTimeUtc(); };
}

// Every expiry and stamp in the store is taken from here, so an injected clock moves all of them
// together.
QDateTime SandboxStore::now() const
{
    return m_clock().toUTC();
}

QString SandboxStore::statePath() const
{
    return QDir(m_stateDir).filePath(QStringLiteral("state.json"));
}

// 12 bytes become 24 hex digits after the prefix. No check for an existing id is made; uniqueness
// rests on the randomness.
QString SandboxStore::newId(const QString &prefix)
{
    return prefix + QString::fromLatin1(PasswordHasher::randomBytes(12).toHex());
}

// Unsalted and fast, which suits long random tokens and lets the digest serve as a lookup key.
// Account passwords go through PasswordHasher instead.
QByteArray SandboxStore::digest(const QString &secret)
{
    return QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex();
}

// Every failure to read an existing file leaves m_unreadable set, and save() then refuses to run,
// so a damaged or locked file survives whatever is called afterwards.
bool SandboxStore::open(QString *error)
{
    m_unreadable = true; // until the file has been read whole
    QFile f(statePath());
    if (!f.exists()) {
        // Must be cleared before seed(), which ends in save(). With no file there is nothing to
        // protect.
        m_unreadable = false;
        return seed(error);
    }
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(statePath(), f.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1 is not a state file (%2); remove it to start afresh")
                     .arg(statePath(), parseError.errorString());
        return false;
    }
    if (!fromJson(doc.object(), error))
        return false;
    m_unreadable = false;
    return true;
}

// Fills the account list from the resource compiled into the program and writes the first state
// file. When only the final save fails, the accounts are in memory already but the result is still
// false.
bool SandboxStore::seed(QString *error)
{
    QFile f(QStringLiteral(":/sandbox/accounts.json"));
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("built-in accounts are missing");
        return false;
    }
    const QJsonArray seeded =
        QJsonDocument::fromJson(f.readAll()).object().value(QLatin1String("accounts")).toArray();
    if (seeded.isEmpty()) {
        *error = QStringLiteral("built-in accounts are unreadable");
        return false;
    }
    m_accounts.clear();
    // Read once, so all accounts seeded together share one creation time.
    const QString created = iso(now());
    for (const QJsonValue &v : seeded) {
        QJsonObject a = v.toObject();
        // The built-in accounts carry their demo passwords; the state keeps only digests.
        const QString password = a.take(QLatin1String("password")).toString();
        // An account without a password gets no passwordHash at all, rather than the digest of an
        // empty string.
        if (!password.isEmpty())
            a.insert(QLatin1String("passwordHash"), PasswordHasher::hash(password, m_passwordCost));
        if (!a.contains(QLatin1String("createdAt")))
            a.insert(QLatin1String("createdAt"), created);
        m_accounts.append(a);
    }
    return save(error);
}

// Prunes, then writes the whole state anew. Unlike in open(), error may be null here.
bool SandboxStore::save(QString *error)
{
    // A state file that could not be read is the user's data: it is never replaced.
    if (m_unreadable) {
        if (error)
            *error = QStringLiteral("%1 could not be read; it is left as it is").arg(statePath());
        return false;
    }
    pruneExpired();
    QDir().mkpath(m_stateDir);
    QSaveFile f(statePath());
    const QByteArray data = QJsonDocument(toJson()).toJson(QJsonDocument::Indented);
    // QSaveFile writes to a temporary file and commit() renames it over the old one, so a full
    // disk or a short write leaves the previous state file intact. A folder that mkpath() could
    // not create shows up here as a failed open.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(statePath(), f.errorString());
        return false;
    }
    // Holds VPN passwords and password digests.
    QFile::setPermissions(statePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// Runs as part of save(), so nothing else removes entries by age. Each loop goes on from the
// iterator that erase() returns, because the erased one is no longer valid.
void SandboxStore::pruneExpired()
{
    const QDateTime t = now();
    const auto prune = [&t](QHash<QByteArray, TokenRecord> &tokens) {
        for (auto it = tokens.begin(); it != tokens.end();) {
            // Expired access tokens stay a day so that a client still gets "expired", not "unknown".
            it = it->expiresAt.addDays(1) < t ? tokens.erase(it) : std::next(it);
        }
    };
    prune(m_accessTokens);
    prune(m_refreshTokens);
    for (auto it = m_otps.begin(); it != m_otps.end();)
        it = it->expiresAt < t ? m_otps.erase(it) : std::next(it);
    // Every rate window is shorter than an hour.
    for (auto it = m_rateStamps.begin(); it != m_rateStamps.end();)
        it = it->addSecs(3600) < t ? m_rateStamps.erase(it) : std::next(it);
    // Drops from the front, where the oldest mails are: with 503 mails the first three go.
    while (m_outbox.size() > maxOutbox)
        m_outbox.removeFirst();
    for (auto it = m_tvCodes.begin(); it != m_tvCodes.end();)
        it = it.value() < t ? m_tvCodes.erase(it) : std::next(it);
    // Stamps over an hour old are dropped one by one, and the key goes once its list is empty, so
    // names tried once do not pile up.
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        it->removeIf([&t](const QDateTime &at) { return at.addSecs(3600) < t; });
        it = it->isEmpty() ? m_failures.erase(it) : std::next(it);
    }
}

// The member names written here are the ones malformedMember() and fromJson() look up; a renamed
// or added member has to change in those places too.
QJsonObject SandboxStore::toJson() const
{
    const auto tokens = [](const QHash<QByteArray, TokenRecord> &map) {
        QJsonObject o;
        for (auto it = map.begin(); it != map.end(); ++it) {
            // The key is a hex digest, plain ASCII, so Latin-1 carries it both ways without loss.
            o.insert(QString::fromLatin1(it.key()), QJsonObject{{"accountId", it->accountId},
                                                                {"expiresAt", iso(it->expiresAt)},
                                                                {"grant", it->grant}});
        }
        return o;
    };
    QJsonArray accounts;
    for (const QJsonObject &a : m_accounts)
        accounts.append(a);
    QJsonObject otps;
    for (auto it = m_otps.begin(); it != m_otps.end(); ++it) {
        otps.insert(it.key(), QJsonObject{{"codeDigest", QString::fromLatin1(it->codeDigest)},
                                          {"purpose", it->purpose},
                                          {"expiresAt", iso(it->expiresAt)},
                                          {"attemptsLeft", it->attemptsLeft}});
    }
    QJsonObject stamps;
    for (auto it = m_rateStamps.begin(); it != m_rateStamps.end(); ++it)
        stamps.insert(it.key(), iso(it.value()));
    QJsonArray sessions;
    for (const VpnSession &s : m_sessions) {
        sessions.append(QJsonObject{{"id", s.id},
                                    {"accountId", s.accountId},
                                    {"country", s.country},
                                    {"city", s.city},
                                    {"protocol", s.protocol},
                                    {"serverIp", s.serverIp},
                                    {"serverName", s.serverName},
                                    {"createdAt", iso(s.createdAt)}});
    }
    QJsonArray devices;
    for (const DeviceSession &d : m_devices) {
        devices.append(QJsonObject{{"id", d.id},
                                   {"accountId", d.accountId},
                                   {"deviceId", d.deviceId},
                                   {"os", d.os},
                                   {"device", d.device},
                                   {"ipAddress", d.ipAddress},
                                   {"lastActive", iso(d.lastActive)},
                                   {"grant", d.grant}});
    }
    QJsonObject tvCodes;
    for (auto it = m_tvCodes.begin(); it != m_tvCodes.end(); ++it)
        tvCodes.insert(QString::fromLatin1(it.key()), iso(it.value()));
    QJsonObject failures;
    for (auto it = m_failures.begin(); it != m_failures.end(); ++it) {
        // Hides the outer stamps object, which holds the rate limits, for the length of this loop
        // body only.
        QJsonArray stamps;
        for (const QDateTime &at : it.value())
            stamps.append(iso(at));
        failures.insert(it.key(), stamps);
    }
    return QJsonObject{{"version", stateVersion},
                       {"devices", devices},
                       {"tvCodes", tvCodes},
                       {"failures", failures},
                       {"accounts", accounts},
                       {"accessTokens", tokens(m_accessTokens)},
                       {"refreshTokens", tokens(m_refreshTokens)},
                       {"otps", otps},
                       {"rateLimits", stamps},
                       {"sessions", sessions},
                       {"outbox", m_outbox}};
}

namespace {
// The first member of a state file whose shape is not what save() writes, or empty. A file
// that parses but holds something else is refused whole: reading around the damage would start
// with fewer accounts and the next save would make the loss permanent.
QString malformedMember(const QJsonObject &state)
{
    // Works for arrays and objects alike, since iterating a QJsonObject yields its values. An
    // empty container passes.
    const auto all = [](const auto &container, const auto &good) {
        for (const QJsonValue &v : container)
            if (!good(v))
                return false;
        return true;
    };
    const auto isObject = [](const QJsonValue &v) { return v.isObject(); };
    const auto isText = [](const QJsonValue &v) { return v.isString(); };
    // The grant is not required; without one the record loads with an empty grant, which
    // rotateRefreshToken() replaces by a new one.
    const auto tokenRecord = [](const QJsonValue &v) {
        const QJsonObject o = v.toObject();
        return v.isObject() && o.value(QLatin1String("accountId")).isString() &&
               o.value(QLatin1String("expiresAt")).isString();
    };
    // Accounts are found and replaced by id, so one without an id could not be addressed.
    const auto account = [](const QJsonValue &v) {
        return v.isObject() && !v.toObject().value(QLatin1String("id")).toString().isEmpty();
    };
    const auto otp = [](const QJsonValue &v) {
        const QJsonObject o = v.toObject();
        return v.isObject() && o.value(QLatin1String("codeDigest")).isString() &&
               o.value(QLatin1String("expiresAt")).isString() &&
               o.value(QLatin1String("attemptsLeft")).isDouble();
    };
    const auto session = [](const QJsonValue &v) {
        return v.isObject() && !v.toObject().value(QLatin1String("id")).toString().isEmpty();
    };
    struct Member
    {
        const char *name;
        bool array;
        std::function<bool(const QJsonValue &)> good;
    };
    // The flag tells whether the member must be an array (true) or an object keyed by digest,
    // address or rate key (false). The first bad member in this order is the one reported.
    const Member members[] = {{"accounts", true, account},
                              {"accessTokens", false, tokenRecord},
                              {"refreshTokens", false, tokenRecord},
                              {"otps", false, otp},
                              {"rateLimits", false, isText},
                              {"sessions", true, session},
                              {"outbox", true, isObject}};
    for (const Member &m : members) {
        const QJsonValue v = state.value(QLatin1String(m.name));
        // An absent member is accepted and loads as empty. With "accounts" as [{"id":"a"}, 5], on
        // the other hand, the 5 is no object and "accounts" is returned.
        if (v.isUndefined())
            continue;
        const bool ok =
            m.array ? v.isArray() && all(v.toArray(), m.good) : v.isObject() && all(v.toObject(), m.good);
        if (!ok)
            return QString::fromLatin1(m.name);
    }
    return {};
}
} // namespace

// Both checks come before the first assignment, so a refused file leaves the state in memory as it
// was.
bool SandboxStore::fromJson(const QJsonObject &state, QString *error)
{
    const QJsonValue version = state.value(QLatin1String("version"));
    // Compared as a double, so 1.5 is refused instead of being cut down to 1.
    if (!version.isDouble() || version.toDouble() != stateVersion) {
        *error = QStringLiteral("%1 has an unknown version; remove it to start afresh").arg(statePath());
        return false;
    }
    if (const QString member = malformedMember(state); !member.isEmpty()) {
        *error =
            QStringLiteral("%1 holds a malformed \"%2\"; remove it to start afresh").arg(statePath(), member);
        return false;
    }
    m_accounts.clear();
    for (const QJsonValue &v : state.value(QLatin1String("accounts")).toArray()) {
        if (v.isObject() && !v.toObject().value(QLatin1String("id")).toString().isEmpty())
            m_accounts.append(v.toObject());
    }
    const auto tokens = [](const QJsonObject &o) {
        QHash<QByteArray, TokenRecord> map;
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QJsonObject r = it.value().toObject();
            // The braces fill the record by position: account, expiry, grant.
            map.insert(it.key().toLatin1(), {r.value(QLatin1String("accountId")).toString(),
                                             fromIso(r.value(QLatin1String("expiresAt"))),
                                             r.value(QLatin1String("grant")).toString()});
        }
        return map;
    };
    m_accessTokens = tokens(state.value(QLatin1String("accessTokens")).toObject());
    m_refreshTokens = tokens(state.value(QLatin1String("refreshTokens")).toObject());
    m_otps.clear();
    const QJsonObject otps = state.value(QLatin1String("otps")).toObject();
    for (auto it = otps.begin(); it != otps.end(); ++it) {
        const QJsonObject o = it.value().toObject();
        m_otps.insert(it.key(), {o.value(QLatin1String("codeDigest")).toString().toLatin1(),
                                 o.value(QLatin1String("purpose")).toString(),
                                 fromIso(o.value(QLatin1String("expiresAt"))),
                                 o.value(QLatin1String("attemptsLeft")).toInt()});
    }
    m_rateStamps.clear();
    const QJsonObject stamps = state.value(QLatin1String("rateLimits")).toObject();
    for (auto it = stamps.begin(); it != stamps.end(); ++it)
        m_rateStamps.insert(it.key(), fromIso(it.value()));
    m_sessions.clear();
    for (const QJsonValue &v : state.value(QLatin1String("sessions")).toArray()) {
        const QJsonObject s = v.toObject();
        // Matched to the fields of VpnSession by position. Nearly all are strings, so two values
        // in the wrong order would still compile.
        m_sessions.append(
            {s.value(QLatin1String("id")).toString(), s.value(QLatin1String("accountId")).toString(),
             s.value(QLatin1String("country")).toString(), s.value(QLatin1String("city")).toString(),
             s.value(QLatin1String("protocol")).toString(), s.value(QLatin1String("serverIp")).toString(),
             s.value(QLatin1String("serverName")).toString(), fromIso(s.value(QLatin1String("createdAt")))});
    }
    m_outbox = state.value(QLatin1String("outbox")).toArray();
    m_devices.clear();
    for (const QJsonValue &v : state.value(QLatin1String("devices")).toArray()) {
        const QJsonObject d = v.toObject();
        // Filled by position as well, so the order must follow the fields of DeviceSession.
        m_devices.append(
            {d.value(QLatin1String("id")).toString(), d.value(QLatin1String("accountId")).toString(),
             d.value(QLatin1String("deviceId")).toString(), d.value(QLatin1String("os")).toString(),
             d.value(QLatin1String("device")).toString(), d.value(QLatin1String("ipAddress")).toString(),
             fromIso(d.value(QLatin1String("lastActive"))), d.value(QLatin1String("grant")).toString()});
    }
    m_tvCodes.clear();
    const QJsonObject tvCodes = state.value(QLatin1String("tvCodes")).toObject();
    for (auto it = tvCodes.begin(); it != tvCodes.end(); ++it)
        m_tvCodes.insert(it.key().toLatin1(), fromIso(it.value()));
    m_failures.clear();
    const QJsonObject failures = state.value(QLatin1String("failures")).toObject();
    for (auto it = failures.begin(); it != failures.end(); ++it) {
        QList<QDateTime> stamps;
        for (const QJsonValue &at : it.value().toArray())
            stamps.append(fromIso(at));
        m_failures.insert(it.key(), stamps);
    }
    return true;
}

// Returns a copy; a changed account takes effect only when it is handed to putAccount().
std::optional<QJsonObject> SandboxStore::account(const QString &id) const
{
    for (const QJsonObject &a : m_accounts) {
        if (a.value(QLatin1String("id")).toString() == id)
            return a;
    }
    return std::nullopt;
}

// Ignores case and returns the first match, or an empty string when there is none. The store does
// not enforce unique addresses, so that check belongs to whoever adds an account.
QString SandboxStore::accountIdByEmail(const QString &email) const
{
    for (const QJsonObject &a : m_accounts) {
        if (a.value(QLatin1String("email")).toString().compare(email, Qt::CaseInsensitive) == 0)
            return a.value(QLatin1String("id")).toString();
    }
    return {};
}

QString SandboxStore::accountIdByUsername(const QString &username) const
{
    for (const QJsonObject &a : m_accounts) {
        if (a.value(QLatin1String("username")).toString().compare(username, Qt::CaseInsensitive) == 0)
            return a.value(QLatin1String("id")).toString();
    }
    return {};
}

// Unlike the account name, the VPN user name is matched with its case.
QString SandboxStore::accountIdByVpnCredentials(const QString &username, const QString &password) const
{
    // An account without VPN credentials reads as two empty strings, which an empty user name and
    // password would otherwise match.
    if (username.isEmpty() || password.isEmpty())
        return {};
    for (const QJsonObject &a : m_accounts) {
        const QJsonObject vpn = a.value(QLatin1String("vpnCredentials")).toObject();
        if (vpn.value(QLatin1String("username")).toString() == username &&
            PasswordHasher::equal(vpn.value(QLatin1String("password")).toString().toUtf8(),
                                  password.toUtf8()))
            return a.value(QLatin1String("id")).toString();
    }
    return {};
}

// Replaces the whole object with the same id, without merging, so members left out are lost; an
// unknown id is appended. The id must not be empty, because open() refuses a state file that has
// an account without one.
void SandboxStore::putAccount(const QJsonObject &account)
{
    const QString id = account.value(QLatin1String("id")).toString();
    for (QJsonObject &a : m_accounts) {
        if (a.value(QLatin1String("id")).toString() == id) {
            a = account;
            return;
        }
    }
    m_accounts.append(account);
}

QList<QJsonObject> SandboxStore::accounts() const
{
    return m_accounts;
}

// Starts a new grant, so these tokens can be revoked without touching the account's other
// sign-ins.
SandboxStore::Tokens SandboxStore::issueTokens(const QString &accountId)
{
    return issueTokens(accountId, newId(QStringLiteral("grant_")));
}

// Joins the new pair to an existing grant. The account is not looked up here; checkAccessToken()
// and rotateRefreshToken() do that when a token is used.
SandboxStore::Tokens SandboxStore::issueTokens(const QString &accountId, const QString &grant)
{
    Tokens t;
    t.accessToken = randomToken("osa_");
    t.refreshToken = randomToken("osr_");
    t.expiresIn = m_accessTokenLifetime;
    // Both lifetimes run from this one reading of the clock. With a lifetime of 3600, a pair
    // issued at 12:00 has an access token that is refused from 13:00:00 on.
    const QDateTime at = now();
    m_accessTokens.insert(digest(t.accessToken), {accountId, at.addSecs(m_accessTokenLifetime), grant});
    m_refreshTokens.insert(digest(t.refreshToken), {accountId, at.addSecs(refreshTokenLifetimeSecs), grant});
    return t;
}

// Writes accountId only for Valid, and leaves it untouched otherwise. A token whose account no
// longer exists counts as Unknown, even if it has also expired.
SandboxStore::TokenState SandboxStore::checkAccessToken(const QString &token, QString *accountId) const
{
    if (token.isEmpty())
        return TokenState::Missing;
    const auto it = m_accessTokens.constFind(digest(token));
    if (it == m_accessTokens.constEnd() || !account(it->accountId))
        return TokenState::Unknown;
    if (now() >= it->expiresAt)
        return TokenState::Expired;
    *accountId = it->accountId;
    return TokenState::Valid;
}

// Trades a refresh token for a new pair under the same grant, so revokeGrant() still reaches the
// tokens issued after any number of rotations. Access tokens issued earlier stay valid until their
// own expiry.
std::optional<SandboxStore::Tokens> SandboxStore::rotateRefreshToken(const QString &refreshToken)
{
    if (refreshToken.isEmpty())
        return std::nullopt;
    const auto it = m_refreshTokens.find(digest(refreshToken));
    if (it == m_refreshTokens.end())
        return std::nullopt;
    // Copied because erase() invalidates the iterator and the record is still needed below.
    const TokenRecord record = *it;
    m_refreshTokens.erase(it); // one use only, even when it turns out to be expired
    if (now() >= record.expiresAt || !account(record.accountId))
        return std::nullopt;
    // Tokens with an empty grant would be out of reach of revokeGrant(), so they get a new one at
    // this point.
    return issueTokens(record.accountId,
                       record.grant.isEmpty() ? newId(QStringLiteral("grant_")) : record.grant);
}

// Moves the expiry to now instead of deleting, so clients are told Expired rather than Unknown.
// The check uses >=, so this holds at once. Refresh tokens are untouched and can still be rotated.
void SandboxStore::expireAllAccessTokens()
{
    const QDateTime t = now();
    for (TokenRecord &r : m_accessTokens) {
        if (r.expiresAt > t)
            r.expiresAt = t;
    }
}

// One code per address: a new one replaces the old, along with its purpose and attempts. The key
// is lower-cased here, in otp() and in removeOtp(), and the three must agree.
void SandboxStore::putOtp(const QString &email, const Otp &otp)
{
    m_otps.insert(email.toLower(), otp);
}

// Returns a copy without looking at expiry or attempts left; both are for the caller to check, and
// a reduced attempt count has to go back through putOtp().
std::optional<SandboxStore::Otp> SandboxStore::otp(const QString &email) const
{
    const auto it = m_otps.constFind(email.toLower());
    if (it == m_otps.constEnd())
        return std::nullopt;
    return *it;
}

void SandboxStore::removeOtp(const QString &email)
{
    m_otps.remove(email.toLower());
}

// An unknown key gives an invalid QDateTime. Saves drop stamps older than an hour, so a key may
// become unknown again after that.
QDateTime SandboxStore::lastAllowed(const QString &key) const
{
    return m_rateStamps.value(key);
}

void SandboxStore::setLastAllowed(const QString &key, const QDateTime &at)
{
    m_rateStamps.insert(key, at);
}

// Only records the mail in the outbox. The store's time replaces any sentAt the caller put in.
void SandboxStore::sendMail(const QJsonObject &mail)
{
    QJsonObject m = mail;
    m.insert(QLatin1String("sentAt"), iso(now()));
    m_outbox.append(m);
}

// The id must not be empty, or the next open() refuses the saved file. Duplicates are not looked
// for, and removeSession() would take out only the first.
void SandboxStore::addSession(const VpnSession &session)
{
    m_sessions.append(session);
}

bool SandboxStore::removeSession(const QString &id)
{
    for (qsizetype i = 0; i < m_sessions.size(); ++i) {
        if (m_sessions[i].id == id) {
            m_sessions.removeAt(i);
            return true;
        }
    }
    return false;
}

QList<SandboxStore::DeviceSession> SandboxStore::deviceSessions(const QString &accountId) const
{
    QList<DeviceSession> out;
    for (const DeviceSession &d : m_devices) {
        if (d.accountId == accountId)
            out.append(d);
    }
    return out;
}

// Matches on id alone and replaces the whole record, so an update has to carry every field.
void SandboxStore::putDeviceSession(const DeviceSession &session)
{
    for (DeviceSession &d : m_devices) {
        if (d.id == session.id) {
            d = session;
            return;
        }
    }
    m_devices.append(session);
}

// Both account and id must match, so one account cannot remove the session of another. The tokens
// are not revoked here; the returned record carries the grant to pass to revokeGrant().
std::optional<SandboxStore::DeviceSession> SandboxStore::takeDeviceSession(const QString &accountId,
                                                                           const QString &id)
{
    for (qsizetype i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i].accountId == accountId && m_devices[i].id == id)
            return m_devices.takeAt(i);
    }
    return std::nullopt;
}

// Does not look at expiry, so an expired token still leads to its grant until it is pruned. An
// unknown token gives an empty string, which revokeGrant() ignores.
QString SandboxStore::grantOfAccessToken(const QString &token) const
{
    return m_accessTokens.value(digest(token)).grant;
}

void SandboxStore::revokeGrant(const QString &grant)
{
    // Records loaded without a grant hold an empty one, so an empty argument would sign out all of
    // them, whatever their account.
    if (grant.isEmpty())
        return;
    m_accessTokens.removeIf([&grant](const auto &it) { return it.value().grant == grant; });
    m_refreshTokens.removeIf([&grant](const auto &it) { return it.value().grant == grant; });
}

// Reaches every grant of the account. The tokens are deleted, so later use is reported as Unknown,
// not Expired.
void SandboxStore::revokeAccountTokens(const QString &accountId)
{
    m_accessTokens.removeIf([&accountId](const auto &it) { return it.value().accountId == accountId; });
    m_refreshTokens.removeIf([&accountId](const auto &it) { return it.value().accountId == accountId; });
}

void SandboxStore::putTvCode(const QString &code, const QDateTime &expiresAt)
{
    m_tvCodes.insert(digest(code), expiresAt);
}

// The code is used up by the first attempt, even when that comes too late; a second call with the
// same code returns false.
bool SandboxStore::takeTvCode(const QString &code)
{
    const auto it = m_tvCodes.find(digest(code));
    if (it == m_tvCodes.end())
        return false;
    const bool live = now() < it.value();
    m_tvCodes.erase(it);
    return live;
}

void SandboxStore::recordFailure(const QString &key)
{
    m_failures[key].append(now());
}

// Counts strictly later stamps: with since at 12:00, failures at 11:59, 12:00 and 12:01 count as
// one. Since saves drop stamps over an hour old, looking further back than that can undercount.
int SandboxStore::failuresSince(const QString &key, const QDateTime &since) const
{
    int n = 0;
    for (const QDateTime &at : m_failures.value(key)) {
        if (at > since)
            ++n;
    }
    return int(n);
}
