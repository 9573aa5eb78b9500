/*
 * Checks the fields of each account request, reads or changes accounts through SandboxStore and
 * builds the JSON answer; the store reference is the only state held here. A new account passes
 * from registerMobile() through a mailed code to verifyOtp(), which hands out its first tokens by
 * way of loginAnswer(), where a normal login() ends too. Operations that change the store must
 * return through saved(), so that a failed write is answered with a 500 and not a success.
 */
#include "sandbox/authapi.h"

#include "sandbox/passwordhasher.h"
#include "sandbox/sandboxstore.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

const QString wrongCode = QStringLiteral("That code is wrong or has expired.");
const QString needEmail = QStringLiteral("A valid email address is required.");
const QString verificationPurpose = QStringLiteral("email_verification");

// A string member, or nullopt when present with another type; absent reads as empty.
std::optional<QString> text(const QJsonObject &body, const char *key)
{
    const QJsonValue v = body.value(QLatin1String(key));
    // JSON null counts as absent: {"email": null} reads as "", while {"email": 5} gives nullopt.
    // Callers that need a value must therefore test for both nullopt and empty.
    if (v.isUndefined() || v.isNull())
        return QString();
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

QString iso(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

// Every style other than "seconds" and "offset" ends in the millisecond form, the empty one
// included. registerMobile() passes an empty style for that reason, and a placeholder without a
// suffix gets the same form.
QString renderDate(const QDateTime &at, const QString &style)
{
    const QDateTime utc = at.toUTC();
    if (style == QLatin1String("seconds"))
        return utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    if (style == QLatin1String("offset"))
        return utc.toOffsetFromUtc(2 * 3600).toString(Qt::ISODate); // e.g. 2026-06-01T14:00:00+02:00
    return utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

} // namespace

AuthApi::AuthApi(SandboxStore &store) : m_store(store) {}

QJsonObject AuthApi::userRecord(const QJsonObject &account)
{
    // Fields are taken out by name from a copy, so anything else in the account reaches the
    // client. A new private field must be added to this list.
    QJsonObject user = account;
    for (const char *hidden : {"passwordHash", "vpnCredentials", "subscription", "subscriptionShape"})
        user.remove(QLatin1String(hidden));
    return user;
}

bool AuthApi::isValidEmail(const QString &email)
{
    // Ends in \z because $ would also match before a final newline. Callers trim the address
    // first; surrounding spaces fail here.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,64}\\z"));
    return email.size() <= 254 && pattern.match(email).hasMatch();
}

// An empty list means the password is accepted. Length adds at most one message and each missing
// character class one more, so an empty password yields five. Length is counted in UTF-16 units,
// so a character outside the basic plane counts as two.
QStringList AuthApi::passwordProblems(const QString &password)
{
    QStringList problems;
    if (password.size() < 12)
        problems << QStringLiteral("Passwords need 12 or more characters.");
    else if (password.size() > 32)
        problems << QStringLiteral("Passwords can be at most 32 characters.");
    static const QList<QPair<QRegularExpression, QString>> rules = {
        {QRegularExpression(QStringLiteral("[A-Z]")), QStringLiteral("Passwords need an uppercase letter.")},
        {QRegularExpression(QStringLiteral("[a-z]")), QStringLiteral("Passwords need a lowercase letter.")},
        {QRegularExpression(QStringLiteral("[0-9]")), QStringLiteral("Passwords need a number.")},
        {QRegularExpression(QStringLiteral("[!@#$%^&*,.:{}/\\-]")),
         QStringLiteral("Passwords need a symbol.")},
    };
    for (const auto &rule : rules) {
        if (!rule.first.match(password).hasMatch())
            problems << rule.second;
    }
    return problems;
}

// Builds a new object and follows nested objects to any depth. Arrays are copied as they are, so a
// placeholder inside one stays unrendered, as does a string that doesn't match the whole pattern.
QJsonObject AuthApi::renderDates(const QJsonObject &object, const QDateTime &now)
{
    static const QRegularExpression relative(
        QStringLiteral("^@now([+-]\\d{1,6})([dhm])(?:\\|(millis|seconds|offset))?\\z"));
    QJsonObject out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        QJsonValue v = it.value();
        if (v.isObject()) {
            v = renderDates(v.toObject(), now);
        } else if (v.isString()) {
            const auto m = relative.match(v.toString());
            if (m.hasMatch()) {
                // "+84h" gives 84 * 3600 = 302400 seconds. Six digits of days reach 86399913600
                // seconds, which needs the 64-bit type but can't overflow it.
                const qint64 amount = m.captured(1).toLongLong();
                const QChar unit = m.captured(2).at(0);
                const qint64 secs = amount * (unit == QLatin1Char('d')   ? 86400
                                              : unit == QLatin1Char('h') ? 3600
                                                                         : 60);
                // Without a "|style" part the third capture is empty and renderDate() falls back
                // to milliseconds.
                v = renderDate(now.addSecs(secs), m.captured(3));
            }
        }
        out.insert(it.key(), v);
    }
    return out;
}

// Wraps an answer that was prepared after the store was changed: the save happens here, so changes
// made after this call are not covered by it. If it fails, the prepared answer, with any tokens in
// it, is dropped for the 500.
SandboxResponse AuthApi::saved(SandboxResponse answer)
{
    if (!m_store.save())
        return SandboxResponse::message(500, QStringLiteral("The sandbox could not save its state."));
    return answer;
}

// Issues a fresh token pair, so callers must already have checked the password or the mailed code
// and found the account. An empty message is left out of the answer.
SandboxResponse AuthApi::loginAnswer(const QString &accountId, const QString &message)
{
    const QJsonObject account = m_store.account(accountId).value_or(QJsonObject());
    const SandboxStore::Tokens tokens = m_store.issueTokens(accountId);
    QJsonObject answer{{"success", true},
                       {"accessToken", tokens.accessToken},
                       {"refreshToken", tokens.refreshToken},
                       {"expiresIn", tokens.expiresIn},
                       {"user", userRecord(account)}};
    if (!message.isEmpty())
        answer.insert(QLatin1String("message"), message);
    return saved(SandboxResponse::json(200, answer));
}

// Passing the check also starts the next interval, so call it once per request and only when the
// request is otherwise acceptable. Refused tries don't change the stored time and so never
// lengthen the wait. The caller has to save the store afterwards.
bool AuthApi::allowOnce(const QString &key, const QString &message, SandboxResponse *refusal)
{
    const QDateTime now = m_store.now();
    const QDateTime last = m_store.lastAllowed(key);
    if (last.isValid()) {
        // If the clock was set back, the last time lies in the future; the wait is then one full
        // interval and not the interval plus the gap. At exactly 60 seconds the wait is 0 and the
        // request passes.
        const qint64 waitMs = last.msecsTo(now) < 0 ? resendIntervalSecs * 1000LL
                                                    : resendIntervalSecs * 1000LL - last.msecsTo(now);
        if (waitMs > 0) {
            // Rounds up to whole seconds: after 20.5 seconds 39500 ms remain, which is reported as
            // 40. Rounding down would invite a retry that is still too early.
            const qint64 retryAfter = (waitMs + 999) / 1000;
            *refusal = SandboxResponse::json(
                429, QJsonObject{{"success", false}, {"message", message}, {"retryAfter", retryAfter}});
            refusal->headers.emplaceBack("Retry-After", QByteArray::number(retryAfter));
            return false;
        }
    }
    m_store.setLastAllowed(key, now);
    return true;
}

// Doesn't look at the resend interval itself. Callers either go through allowOnce() first or set
// the time themselves, as registerMobile() does.
void AuthApi::sendVerificationCode(const QString &email)
{
    // Drawn from 0 to 999999 and padded with zeros, so 42 becomes "000042". verifyOtp() accepts
    // exactly six digits and would refuse an unpadded code.
    const QString code =
        QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
    SandboxStore::Otp otp;
    // The code entry holds only a digest; the readable code goes out in the mail. verifyOtp() has
    // to digest the typed code the same way before comparing.
    otp.codeDigest = SandboxStore::digest(code);
    otp.purpose = verificationPurpose;
    otp.expiresAt = m_store.now().addSecs(otpLifetimeSecs);
    otp.attemptsLeft = otpAttempts;
    m_store.putOtp(email, otp);
    // The ten minutes in the body are otpLifetimeSecs (600) written out by hand; change both
    // together.
    m_store.sendMail(QJsonObject{
        {"to", email},
        {"subject", QStringLiteral("Your Ostrel verification code")},
        {"code", code},
        {"purpose", verificationPurpose},
        {"body",
         QStringLiteral("Your Ostrel verification code is %1. It expires in 10 minutes.").arg(code)}});
}

SandboxResponse AuthApi::login(const SandboxCall &call)
{
    const auto email = text(call.body, "email");
    const auto password = text(call.body, "password");
    // The address may carry surrounding spaces, but the password is used exactly as typed, since
    // spaces can be part of it.
    if (!email || !password || email->trimmed().isEmpty() || password->isEmpty())
        return SandboxResponse::message(400, QStringLiteral("Email and password are required."));
    const QString id = m_store.accountIdByEmail(email->trimmed());
    const auto account = m_store.account(id);
    // An unknown address and a wrong password get the same answer, so the reply doesn't tell which
    // of them was wrong.
    if (!account ||
        !PasswordHasher::verify(*password, account->value(QLatin1String("passwordHash")).toString()))
        return SandboxResponse::message(401, QStringLiteral("Incorrect email or password."));
    // Comes after the password check, so only a caller who knows the password learns that the
    // address is unverified. The status is 200 but no tokens are included; clients must look at
    // requiresEmailVerification before reading accessToken.
    if (!account->value(QLatin1String("emailVerified")).toBool()) {
        return SandboxResponse::json(
            200, QJsonObject{
                     {"success", true},
                     {"requiresEmailVerification", true},
                     {"message", QStringLiteral("Verify your email first. Check your inbox for the code.")},
                     {"user", userRecord(*account)}});
    }
    return loginAnswer(id);
}

SandboxResponse AuthApi::refreshToken(const SandboxCall &call)
{
    const auto token = text(call.body, "refreshToken");
    if (!token || token->isEmpty())
        return SandboxResponse::message(400, QStringLiteral("refreshToken is required."));
    const auto tokens = m_store.rotateRefreshToken(*token);
    // Saves on refusal too, so that anything the store changed while turning the token down is
    // kept.
    if (!tokens) {
        return saved(SandboxResponse::message(401, QStringLiteral("Invalid or expired refresh token.")));
    }
    return saved(SandboxResponse::json(200, QJsonObject{{"success", true},
                                                        {"accessToken", tokens->accessToken},
                                                        {"refreshToken", tokens->refreshToken},
                                                        {"expiresIn", tokens->expiresIn}}));
}

SandboxResponse AuthApi::me(const SandboxCall &call)
{
    const QJsonObject account = m_store.account(call.accountId).value_or(QJsonObject());
    // Seeded dates (a scheduled deletion) are relative and rendered when answered.
    QJsonObject data = renderDates(userRecord(account), m_store.now());
    // userRecord() has removed the VPN credentials, and this is the operation that puts them back.
    // They are taken from the stored account and so skip date rendering.
    data.insert(QLatin1String("vpnCredentials"), account.value(QLatin1String("vpnCredentials")));
    return SandboxResponse::json(200, QJsonObject{{"success", true}, {"data", data}});
}

SandboxResponse AuthApi::updateProfile(const SandboxCall &call)
{
    // Edits a copy. It is stored only when no field has an error, so one bad field keeps the good
    // ones from being saved as well.
    QJsonObject account = m_store.account(call.accountId).value_or(QJsonObject());
    struct Field
    {
        const char *key;
        int maxLength;
        bool required;
    };
    QStringList errors;
    for (const Field &f :
         {Field{"name", 100, true}, Field{"country", 64, false}, Field{"phone", 32, false}}) {
        // A field left out keeps its value, while one sent as null or "" is handled as empty text:
        // that clears country and phone, but for name it is an error.
        if (!call.body.contains(QLatin1String(f.key)))
            continue;
        const auto value = text(call.body, f.key);
        if (!value) {
            errors << QStringLiteral("%1 must be text.").arg(QLatin1String(f.key));
            continue;
        }
        const QString trimmed = value->trimmed();
        if (f.required && trimmed.isEmpty())
            errors << QStringLiteral("%1 can't be empty.").arg(QLatin1String(f.key));
        else if (trimmed.size() > f.maxLength)
            errors << QStringLiteral("%1 can be at most %2 characters.")
                          .arg(QLatin1String(f.key))
                          .arg(f.maxLength);
        else
            account.insert(QLatin1String(f.key), trimmed);
    }
    if (!errors.isEmpty()) {
        return SandboxResponse::json(422, QJsonObject{{"success", false},
                                                      {"message", errors.join(QLatin1Char('\n'))},
                                                      {"errors", QJsonArray::fromStringList(errors)}});
    }
    m_store.putAccount(account);
    return saved(SandboxResponse::json(200, QJsonObject{{"success", true},
                                                        {"message", QStringLiteral("Profile updated.")},
                                                        {"data", userRecord(account)}}));
}

SandboxResponse AuthApi::currentSubscription(const SandboxCall &call)
{
    const QJsonObject account = m_store.account(call.accountId).value_or(QJsonObject());
    const QJsonValue stored = account.value(QLatin1String("subscription"));
    // An account without a subscription answers with an explicit null in the wrapped shape,
    // whatever its subscriptionShape says.
    if (!stored.isObject()) {
        return SandboxResponse::json(
            200, QJsonObject{{"success", true}, {"data", QJsonObject{{"subscription", QJsonValue::Null}}}});
    }
    const QJsonObject sub = renderDates(stored.toObject(), m_store.now());
    // Different accounts answer in the different shapes the backend is known to use.
    const QString shape = account.value(QLatin1String("subscriptionShape")).toString();
    // "bare" sends the subscription as the whole body and "data" puts it one level down. Any other
    // value, a missing one included, gets the fully wrapped form below.
    if (shape == QLatin1String("bare"))
        return SandboxResponse::json(200, sub);
    if (shape == QLatin1String("data"))
        return SandboxResponse::json(200, QJsonObject{{"data", sub}});
    return SandboxResponse::json(
        200, QJsonObject{{"success", true}, {"data", QJsonObject{{"subscription", sub}}}});
}

SandboxResponse AuthApi::subscriptionPlans(const SandboxCall &)
{
    // Out of order on purpose, with one plan taken off sale, as the backend may answer.
    const auto plan = [](const char *id, const char *name, int months, double price, bool active) {
        return QJsonObject{{"id", id}, {"name", name}, {"duration", months}, {"price", price},
                           {"currency", "EUR"}, {"active", active}};
    };
    const QJsonArray plans{plan("plan_24m", "2 Years", 24, 79.99, true),
                           plan("plan_1m", "1 Month", 1, 9.99, true),
                           plan("plan_6m_legacy", "6 Months", 6, 41.99, false),
                           plan("plan_12m", "1 Year", 12, 59.99, true)};
    return SandboxResponse::json(200, QJsonObject{{"success", true}, {"data", plans}});
}

SandboxResponse AuthApi::registerMobile(const SandboxCall &call)
{
    const auto username = text(call.body, "username");
    const auto email = text(call.body, "email");
    const auto password = text(call.body, "password");
    const auto type = text(call.body, "subscriptionType");
    QStringList errors;
    // Only a wrong JSON type ends here. Missing fields read as empty text and are reported by the
    // checks below together with the other problems; a missing subscriptionType is accepted and
    // still starts a trial.
    if (!username || !email || !password || !type)
        return SandboxResponse::message(400, QStringLiteral("username, email and password must be text."));
    const QString name = username->trimmed();
    const QString address = email->trimmed();
    // The name is already trimmed, so this catches whitespace and control characters inside it.
    static const QRegularExpression allowedName(QStringLiteral("^[^\\s\\x00-\\x1f\\x7f]+\\z"));
    if (name.isEmpty())
        errors << QStringLiteral("Pick a username.");
    else if (name.size() > 8)
        errors << QStringLiteral("Usernames can be up to 8 characters.");
    else if (!allowedName.match(name).hasMatch())
        errors << QStringLiteral("Usernames can't contain spaces.");
    if (!isValidEmail(address))
        errors << QStringLiteral("That email address doesn't look right.");
    errors << passwordProblems(*password);
    if (!type->isEmpty() && *type != QLatin1String("trial"))
        errors << QStringLiteral("Only a free trial can be started from the app.");
    QString digest;
    if (errors.isEmpty()) {
        // Worked out before the checks below: other requests may run while a digest is being
        // worked out, and nothing may come between the checks and the insert.
        digest = PasswordHasher::hash(*password, m_store.passwordCost());
        // Runs only for input that is otherwise valid, so a taken name or address isn't reported
        // until the format errors are gone.
        if (!m_store.accountIdByUsername(name).isEmpty())
            errors << QStringLiteral("That username is already taken.");
        if (!m_store.accountIdByEmail(address).isEmpty())
            errors << QStringLiteral("An account with that email already exists.");
    }
    if (!errors.isEmpty()) {
        return SandboxResponse::json(422, QJsonObject{{"success", false},
                                                      {"message", errors.join(QLatin1Char('\n'))},
                                                      {"errors", QJsonArray::fromStringList(errors)}});
    }

    const QDateTime now = m_store.now();
    // Twelve random bytes become 16 URL-safe characters without padding.
    const QString vpnPassword = QString::fromLatin1(PasswordHasher::randomBytes(12).toBase64(
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // The account starts unverified, so login() gives it no tokens until verifyOtp() has set the
    // flag. The trial dates are absolute, seven days apart, and renderDates() leaves them alone
    // because they don't start with "@now". "wrapped" selects the default shape in
    // currentSubscription().
    const QJsonObject account{
        {"id", SandboxStore::newId(QStringLiteral("usr_"))},
        {"email", address},
        {"username", name},
        {"name", QString()},
        {"country", QString()},
        {"phone", QString()},
        {"emailVerified", false},
        {"createdAt", iso(now)},
        {"passwordHash", digest},
        {"vpnCredentials",
         QJsonObject{{"username", QStringLiteral("ostrel_") + name.toLower()}, {"password", vpnPassword}}},
        {"subscription", QJsonObject{{"plan", QStringLiteral("trial")},
                                     {"status", QStringLiteral("trial")},
                                     {"isTrial", true},
                                     {"startDate", renderDate(now, QString())},
                                     {"expiryDate", renderDate(now.addDays(7), QString())},
                                     {"dataUsage", QJsonObject{{"used", 0}, {"limit", 5}}}}},
        {"subscriptionShape", QStringLiteral("wrapped")}};
    m_store.putAccount(account);
    // The app opens the verification page without asking for a first code.
    m_store.setLastAllowed(QStringLiteral("otp:") + address.toLower(), now);
    // This counts as the first send: its time was just stored under the key sendOtp() uses, so a
    // request for another code within 60 seconds gets a 429.
    sendVerificationCode(address);
    return saved(SandboxResponse::json(
        201,
        QJsonObject{{"success", true},
                    {"message",
                     QStringLiteral("Account created. Enter the 6-digit code we sent to %1.").arg(address)},
                    {"user", userRecord(account)}}));
}

SandboxResponse AuthApi::sendOtp(const SandboxCall &call)
{
    const auto email = text(call.body, "email");
    const auto purpose = text(call.body, "purpose");
    if (!email || !isValidEmail(email->trimmed()))
        return SandboxResponse::message(400, needEmail);
    // A missing or empty purpose is taken as email verification, the one purpose supported.
    if (!purpose || (!purpose->isEmpty() && *purpose != verificationPurpose))
        return SandboxResponse::message(400, QStringLiteral("Unknown purpose."));
    const QString address = email->trimmed();
    SandboxResponse refusal;
    // Checked before the account lookup, so an unknown address runs into the same limit as a known
    // one. The key is in lower case, so changing the case of the address doesn't get round the
    // interval.
    if (!allowOnce(QStringLiteral("otp:") + address.toLower(),
                   QStringLiteral("Please wait before asking for another code."), &refusal))
        return refusal;
    // Same answer whether or not the address has an account waiting for verification.
    const auto account = m_store.account(m_store.accountIdByEmail(address));
    // Mails the address as stored in the account, which may differ in case from the one typed.
    // Verified accounts are passed over silently.
    if (account && !account->value(QLatin1String("emailVerified")).toBool())
        sendVerificationCode(account->value(QLatin1String("email")).toString());
    return saved(SandboxResponse::json(
        200, QJsonObject{{"success", true},
                         {"message",
                          QStringLiteral(
                              "If that address is waiting for verification, a new code is on its way.")}}));
}

SandboxResponse AuthApi::verifyOtp(const SandboxCall &call)
{
    const auto email = text(call.body, "email");
    const auto code = text(call.body, "otp");
    const auto purpose = text(call.body, "purpose");
    if (!email || !isValidEmail(email->trimmed()))
        return SandboxResponse::message(400, needEmail);
    if (!purpose || (!purpose->isEmpty() && *purpose != verificationPurpose))
        return SandboxResponse::message(400, QStringLiteral("Unknown purpose."));
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}\\z"));
    // A malformed code is turned away before the stored one is read, so it doesn't use up an
    // attempt.
    if (!code || !sixDigits.match(*code).hasMatch())
        return SandboxResponse::message(400, wrongCode);
    const QString address = email->trimmed();
    auto otp = m_store.otp(address);
    // A code is already expired at the exact second of expiresAt. No code, an old code and a wrong
    // code share one message.
    if (!otp || otp->expiresAt <= m_store.now() || otp->purpose != verificationPurpose)
        return SandboxResponse::message(400, wrongCode);
    // With otpAttempts at 5, four wrong guesses store 4, 3, 2 and 1, and the fifth removes the
    // code, after which even the right one fails. The lowered count must be put back because otp
    // is a local copy.
    if (!PasswordHasher::equal(SandboxStore::digest(*code), otp->codeDigest)) {
        // A code allows a few guesses, then a new one must be asked for.
        if (--otp->attemptsLeft <= 0)
            m_store.removeOtp(address);
        else
            m_store.putOtp(address, *otp);
        return saved(SandboxResponse::message(400, wrongCode));
    }
    // Removed before the account is looked up, so a correct code is used up even if its account no
    // longer exists.
    m_store.removeOtp(address);
    const QString id = m_store.accountIdByEmail(address);
    auto account = m_store.account(id);
    if (!account)
        return saved(SandboxResponse::message(400, wrongCode));
    account->insert(QLatin1String("emailVerified"), true);
    m_store.putAccount(*account);
    // Proving the address also signs the user in. loginAnswer() saves the removed code, the
    // verified flag and the new tokens in one go.
    return loginAnswer(id, QStringLiteral("Email verified."));
}

SandboxResponse AuthApi::forgotPassword(const SandboxCall &call)
{
    const auto email = text(call.body, "email");
    if (!email || !isValidEmail(email->trimmed()))
        return SandboxResponse::message(400, needEmail);
    const QString address = email->trimmed();
    SandboxResponse refusal;
    // The "reset:" prefix keeps this interval apart from the one for codes, so asking for a code
    // doesn't block a password reset.
    if (!allowOnce(QStringLiteral("reset:") + address.toLower(),
                   QStringLiteral("Too many requests. Try again shortly."), &refusal))
        return refusal;
    const auto account = m_store.account(m_store.accountIdByEmail(address));
    if (account) {
        // Eighteen random bytes become 24 URL-safe characters without padding, so the token fits
        // into the query string unescaped.
        const QString token = QString::fromLatin1(PasswordHasher::randomBytes(18).toBase64(
            QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        const QString link = QStringLiteral("https://%1/reset-password?token=%2")
                                 .arg(QString::fromLatin1(call.request.header("Host")), token);
        m_store.sendMail(
            QJsonObject{{"to", account->value(QLatin1String("email")).toString()},
                        {"subject", QStringLiteral("Reset your Ostrel password")},
                        {"code", token},
                        {"purpose", QStringLiteral("password_reset")},
                        {"link", link},
                        {"body", QStringLiteral("Open this link to choose a new password: %1").arg(link)}});
    }
    // Same answer with or without an account, so the reply doesn't show whether the address is
    // registered.
    return saved(SandboxResponse::json(
        200, QJsonObject{
                 {"success", true},
                 {"message", QStringLiteral("If that email has an account, a reset link is on its way.")}}));
}
