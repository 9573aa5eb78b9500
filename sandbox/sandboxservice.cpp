/*
 * Turns one parsed request into one response. handle() gives /_sandbox paths to control() and
 * takes the others through the request log, the scripted faults and the route table, where route()
 * checks path, method, access and JSON body before it calls an API object. control() fills the
 * fault list and reads the log, so a test can script a failure and then look at what the client
 * sent. Calls must come one at a time, except that the caller's lock may be let go while a
 * password is hashed. open() has to succeed before requests are served.
 */
#include "sandbox/sandboxservice.h"

#include "sandbox/accountapi.h"
#include "sandbox/appfeedapi.h"
#include "sandbox/authapi.h"
#include "sandbox/labservers.h"
#include "sandbox/contentapi.h"
#include "sandbox/passwordhasher.h"
#include "sandbox/pushapi.h"
#include "sandbox/sandboxstore.h"
#include "sandbox/sdkapi.h"

#include <QJsonDocument>
#include <QSet>

namespace {

const QString ellipsis = QStringLiteral("\u2026");

// Values under these keys never reach the request log.
bool isSecretKey(const QString &key)
{
    // Matching part of the lower-cased name catches variants such as "newPassword", "refreshToken"
    // and the header X-Atom-Secret-Key.
    const QString k = key.toLower();
    return k.contains(QLatin1String("password")) || k.contains(QLatin1String("token")) ||
           k.contains(QLatin1String("secret"));
}

// Walks objects and arrays to any depth and returns a masked copy.
// {"plan":"yearly","newPassword":"x"} keeps the plan and shows an ellipsis for the password. Under
// a secret key the whole value is replaced, even when it is an object or an array.
QJsonValue redact(const QJsonValue &value)
{
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            out.insert(it.key(), isSecretKey(it.key()) ? QJsonValue(ellipsis) : redact(it.value()));
        return out;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(redact(v));
        return out;
    }
    return value;
}

// Used on the headers of scripted faults, where a line break would end the header early and start
// a new line in the answer.
bool hasLineBreak(const QByteArray &s)
{
    return s.contains('\r') || s.contains('\n');
}

} // namespace

// The argument is moved into m_config, so the body must read m_config and not config. The store
// comes first because most API objects are built on a reference to it.
SandboxService::SandboxService(SandboxConfig config) : m_config(std::move(config))
{
    m_store = std::make_unique<SandboxStore>(m_config.stateDir, m_config.clock);
    m_store->setAccessTokenLifetime(m_config.accessTokenLifetime);
    m_store->setPasswordCost(m_config.passwordCost);
    m_auth = std::make_unique<AuthApi>(*m_store);
    m_sdk = std::make_unique<SdkApi>(*m_store);
    m_account = std::make_unique<AccountApi>(*m_store);
    m_feed = std::make_unique<AppFeedApi>();

    AuthApi *auth = m_auth.get();
    SdkApi *sdk = m_sdk.get();
    // This helper and the four like it bind a member function to its API object, so that the table
    // can hold plain callables. They capture raw pointers to objects owned by the service's
    // members, so those objects must not be replaced while the routes are in use.
    const auto a = [auth](SandboxResponse (AuthApi::*fn)(const SandboxCall &)) {
        return [auth, fn](const SandboxCall &c) { return (auth->*fn)(c); };
    };
    AccountApi *account = m_account.get();
    const auto acc = [account](SandboxResponse (AccountApi::*fn)(const SandboxCall &)) {
        return [account, fn](const SandboxCall &c) { return (account->*fn)(c); };
    };
    const auto s = [sdk](SandboxResponse (SdkApi::*fn)(const SandboxCall &)) {
        return [sdk, fn](const SandboxCall &c) { return (sdk->*fn)(c); };
    };
    m_push = std::make_unique<PushApi>(*m_store);
    PushApi *push = m_push.get();
    const auto p = [push](SandboxResponse (PushApi::*fn)(const SandboxCall &)) {
        return [push, fn](const SandboxCall &c) { return (push->*fn)(c); };
    };
    AppFeedApi *feed = m_feed.get();
    const auto u = [feed](SandboxResponse (AppFeedApi::*fn)(const SandboxCall &)) {
        return [feed, fn](const SandboxCall &c) { return (feed->*fn)(c); };
    };
    m_routes = {
        {"POST", QStringLiteral("/api/auth/login"), Access::Public, true, a(&AuthApi::login)},
        {"POST", QStringLiteral("/api/auth/refresh-token"), Access::Public, true, a(&AuthApi::refreshToken)},
        {"GET", QStringLiteral("/api/auth/me"), Access::Bearer, false, a(&AuthApi::me)},
        {"PUT", QStringLiteral("/api/auth/profile"), Access::Bearer, true, a(&AuthApi::updateProfile)},
        {"GET", QStringLiteral("/api/subscription/current"), Access::Bearer, false,
         a(&AuthApi::currentSubscription)},
        {"GET", QStringLiteral("/api/subscription/plans"), Access::Bearer, false,
         a(&AuthApi::subscriptionPlans)},
        {"POST", QStringLiteral("/api/auth/register-mobile"), Access::Public, true,
         a(&AuthApi::registerMobile)},
        {"POST", QStringLiteral("/api/auth/send-otp"), Access::Public, true, a(&AuthApi::sendOtp)},
        {"POST", QStringLiteral("/api/auth/verify-otp-mobile"), Access::Public, true, a(&AuthApi::verifyOtp)},
        {"POST", QStringLiteral("/api/auth/forgot-password"), Access::Public, true,
         a(&AuthApi::forgotPassword)},
        {"GET", QStringLiteral("/api/sessions"), Access::Bearer, false, acc(&AccountApi::sessions)},
        {"DELETE", QStringLiteral("/api/sessions/"), Access::Bearer, false, acc(&AccountApi::deleteSession)},
        {"PUT", QStringLiteral("/api/auth/password"), Access::Bearer, true, acc(&AccountApi::changePassword)},
        {"POST", QStringLiteral("/api/users/me/delete"), Access::Bearer, true,
         acc(&AccountApi::deleteAccount)},
        {"POST", QStringLiteral("/api/tv/link"), Access::Bearer, true, acc(&AccountApi::linkTv)},
        {"GET", QStringLiteral("/sdk/v1/inventory"), Access::SdkKey, false, s(&SdkApi::inventory)},
        {"POST", QStringLiteral("/sdk/v1/sessions"), Access::SdkKey, true, s(&SdkApi::createSession)},
        {"DELETE", QStringLiteral("/sdk/v1/sessions/"), Access::SdkKey, false, s(&SdkApi::deleteSession)},
        {"GET", QStringLiteral("/ip"), Access::Public, false, s(&SdkApi::ipEcho)},
        {"POST", QStringLiteral("/api/push/devices"), Access::Bearer, true, p(&PushApi::registerDevice)},
        {"GET", QStringLiteral("/api/push/inbox"), Access::Bearer, false, p(&PushApi::inbox)},
        {"POST", QStringLiteral("/api/push/messages/**"), Access::Bearer, true, p(&PushApi::report)},
        {"POST", QStringLiteral("/api/users/me/delete/cancel"), Access::Bearer, true,
         p(&PushApi::cancelDeletion)},
        {"GET", QStringLiteral("/api/app/macos/latest"), Access::Public, false, u(&AppFeedApi::latest)},
        {"GET", QStringLiteral("/downloads/"), Access::Public, false, u(&AppFeedApi::image)},
        {"GET", QStringLiteral("/sdk/v1/servers"), Access::SdkKey, false,
         [dir = m_config.stateDir](const SandboxCall &c) { return LabServers::servers(dir, c); }},
        {"GET", QStringLiteral("/content/"), Access::Public, false, &ContentApi::page},
        {"GET", QStringLiteral("/chat"), Access::Public, false, &ContentApi::chat},
    };
}

// Defined here, where the included headers give the complete API types that the owning pointers
// need for deletion.
SandboxService::~SandboxService() = default;

// The store is opened only when the inventory has loaded.
bool SandboxService::open(QString *error)
{
    return m_sdk->loadInventory(error) && m_store->open(error);
}

bool SandboxService::isSupportedStatus(int status)
{
    // The status lines the HTTP server knows how to write.
    static const QSet<int> known = {100, 101, 102, 200, 201, 202, 203, 204, 205, 206, 207, 208, 226, 300, 301,
                                    302, 303, 304, 305, 307, 308, 400, 401, 402, 403, 404, 405, 406, 407, 408,
                                    409, 410, 411, 412, 413, 414, 415, 416, 417, 421, 422, 423, 424, 426, 428,
                                    429, 431, 451, 500, 501, 502, 503, 504, 505, 506, 507, 508, 510, 511};
    // The set also lists 1xx codes, but those are interim and cannot be a final answer, so they
    // are refused here. 503 passes, while 101 and 299 do not.
    return status >= 200 && known.contains(status);
}

// Logs the request, lets a scripted fault answer or delay it, otherwise routes it, and last adds
// the status to the log entry. Control calls branch off first, so they are never logged and never
// meet a fault.
SandboxResponse SandboxService::handle(const SandboxRequest &request)
{
    if (request.path == QLatin1String("/_sandbox") || request.path.startsWith(QLatin1String("/_sandbox/"))) {
        if (!request.remote.isLoopback())
            return SandboxResponse::message(403, QStringLiteral("Test controls answer only on loopback."));
        return control(request);
    }

    // Counted from the first entry ever logged: while a password is hashed other requests log
    // and trim, so a position in the list would go stale.
    m_log.append(logEntry(request));
    // The entry just appended gets a number that stays the same when older ones go. With 5 dropped
    // and 10 in the list it is 14; if 3 more are dropped meanwhile, 14 - 8 finds it at index 6.
    const qint64 logNumber = m_logDropped + m_log.size() - 1;
    while (m_log.size() > maxLogEntries) {
        m_log.removeFirst();
        ++m_logDropped;
    }

    SandboxResponse response;
    // Taken before routing, so a fault is used up even when the path would have ended in 404 or
    // 401.
    const std::optional<Fault> fault = takeFault(request);
    // A fault with a status replaces the handler altogether, so the request changes no account or
    // session. One that only has a delay lets the real handler run and slows its answer.
    if (fault && fault->status != 0) {
        response.status = fault->status;
        response.body = fault->body;
        if (!fault->contentType.isEmpty())
            response.headers.emplaceBack("Content-Type", fault->contentType);
        response.headers.append(fault->headers);
    } else {
        response = route(request);
    }
    if (fault)
        response.delayMs = fault->delayMs;

    // The entry may be gone by now, trimmed by other requests or cleared through control(); its
    // index is then negative and the status is simply not recorded.
    if (const qint64 at = logNumber - m_logDropped; at >= 0 && at < m_log.size()) {
        QJsonObject entry = m_log.at(at).toObject();
        entry.insert(QLatin1String("status"), response.status);
        m_log.replace(at, entry);
    }
    return response;
}

// Finds the route, then checks access, then the body. That order means a caller without a valid
// token gets 401 whatever the body holds, and a handler runs only when all checks have passed.
SandboxResponse SandboxService::route(const SandboxRequest &request)
{
    const Route *match = nullptr;
    QString param;
    QStringList allowed;
    for (const Route &r : m_routes) {
        // The parameter of this row alone; it is kept in param only when the method matches as
        // well.
        QString p;
        if (r.path.endsWith(QLatin1String("/**"))) {
            // The rest of the path, slashes included, is the parameter.
            const QString prefix = r.path.chopped(2);
            if (!request.path.startsWith(prefix))
                continue;
            p = request.path.mid(prefix.size());
            if (p.isEmpty())
                continue;
        } else if (r.path.endsWith(QLatin1Char('/'))) {
            if (!request.path.startsWith(r.path))
                continue;
            p = request.path.mid(r.path.size());
            // "/api/sessions/abc" yields "abc", while "/api/sessions/" and "/api/sessions/a/b" do
            // not match this row.
            if (p.isEmpty() || p.contains(QLatin1Char('/')))
                continue;
        } else if (request.path != r.path) {
            continue;
        }
        // Collected for every row whose path fits, whatever its method. An empty list therefore
        // means an unknown path (404), and a list without a match means a wrong method (405). POST
        // to /api/auth/me gets 405 with "Allow: GET".
        allowed << QString::fromLatin1(r.method);
        if (r.method == request.method) {
            match = &r;
            param = p;
        }
    }
    if (allowed.isEmpty())
        return SandboxResponse::message(404, QStringLiteral("Not found."));
    if (!match) {
        SandboxResponse r = SandboxResponse::message(405, QStringLiteral("Method not allowed."));
        r.headers.emplaceBack("Allow", allowed.join(QStringLiteral(", ")).toLatin1());
        return r;
    }

    // The call refers to the request without copying it, so it must not outlive this function.
    SandboxCall call{request, {}, {}, param};
    if (match->access == Access::Bearer) {
        const QByteArray header = request.header("Authorization").trimmed();
        QString token;
        // "Bearer " is 7 characters long, and its case does not matter. Another scheme, or a
        // header with nothing after the word, leaves the token empty.
        if (header.size() > 7 && header.first(7).compare("Bearer ", Qt::CaseInsensitive) == 0)
            token = QString::fromLatin1(header.mid(7).trimmed());
        switch (m_store->checkAccessToken(token, &call.accountId)) {
        case SandboxStore::TokenState::Missing:
            return SandboxResponse::message(401, QStringLiteral("Authorization token missing."));
        case SandboxStore::TokenState::Unknown:
            return SandboxResponse::message(401, QStringLiteral("Invalid token."));
        case SandboxStore::TokenState::Expired:
            return SandboxResponse::message(401, QStringLiteral("Token expired."));
        case SandboxStore::TokenState::Valid:
            break;
        }
    } else if (match->access == Access::SdkKey) {
        // Compared in constant time, so the answer's timing does not show how much of a wrong key
        // was right. A missing header reads as empty.
        if (!PasswordHasher::equal(request.header("X-Atom-Secret-Key"), m_config.sdkSecretKey.toUtf8()))
            return SandboxResponse::json(401,
                                         QJsonObject{{"message", QStringLiteral("Invalid SDK secret key")}});
    }

    if (match->takesBody) {
        // Checked before parsing, so an oversized body costs no parser work.
        if (request.body.size() > maxBodyBytes)
            return SandboxResponse::message(413, QStringLiteral("Request body too large."));
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
        // Comes before the parse error because the parser rejects empty input as well, and the
        // caller would then be told of malformed JSON.
        if (request.body.trimmed().isEmpty())
            return SandboxResponse::message(400, QStringLiteral("Request body must be a JSON object."));
        if (error.error != QJsonParseError::NoError)
            return SandboxResponse::message(400, QStringLiteral("Malformed JSON."));
        // Valid JSON of another kind, such as an array, ends here.
        if (!doc.isObject())
            return SandboxResponse::message(400, QStringLiteral("Request body must be a JSON object."));
        call.body = doc.object();
    }
    return match->run(call);
}

// Builds what GET /_sandbox/requests shows, with secrets masked before anything is stored. The
// status is missing at this point and is added by handle() after the answer is known.
QJsonObject SandboxService::logEntry(const SandboxRequest &request) const
{
    QJsonObject headers;
    for (const auto &h : request.headers) {
        const QString name = QString::fromLatin1(h.first).toLower();
        QString value = QString::fromLatin1(h.second);
        // The scheme word is kept for Bearer, so a test can still see that a token was sent. Any
        // other content is masked whole.
        if (name == QLatin1String("authorization"))
            value = value.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive)
                        ? QStringLiteral("Bearer ") + ellipsis
                        : ellipsis;
        else if (isSecretKey(name))
            value = ellipsis;
        // Names are lower-cased, so repeated headers meet under one key. Their values are joined
        // in order of arrival: "a" and then "b" give "a, b".
        if (headers.contains(name))
            value = headers.value(name).toString() + QStringLiteral(", ") + value;
        headers.insert(name, value);
    }
    QJsonObject entry{{"method", QString::fromLatin1(request.method)},
                      {"path", request.path},
                      {"headers", headers},
                      {"time", m_store->now().toString(Qt::ISODateWithMs)}};
    if (!request.query.isEmpty())
        entry.insert(QLatin1String("query"), request.query);
    if (request.body.isEmpty()) {
        entry.insert(QLatin1String("body"), QJsonValue::Null);
    } else {
        // A body that is not JSON may still hold a password; only its size is kept.
        const QJsonDocument doc = QJsonDocument::fromJson(request.body);
        if (doc.isObject())
            entry.insert(QLatin1String("body"), redact(doc.object()));
        else if (doc.isArray())
            entry.insert(QLatin1String("body"), redact(doc.array()));
        else
            entry.insert(QLatin1String("body"), QJsonValue::Null);
        // Recorded for each body that is not empty, so an entry with a null body still shows that
        // something was sent.
        entry.insert(QLatin1String("bodyBytes"), request.body.size());
    }
    return entry;
}

// The first fault in the list with the same method and exact path wins, so faults play in the
// order they were added. With a 503 of count 2 followed by a 401 of count 1, three requests get
// 503, 503 and 401.
std::optional<SandboxService::Fault> SandboxService::takeFault(const SandboxRequest &request)
{
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        Fault &f = m_faults[i];
        if (f.method != request.method || f.path != request.path)
            continue;
        // Copied first, because removeAt() below destroys the element that f refers to.
        const Fault taken = f;
        // A count of 0 is never lowered, so such a fault stays until the list is cleared and hides
        // later ones for the same method and path.
        if (f.remaining > 0 && --f.remaining == 0)
            m_faults.removeAt(i);
        return taken;
    }
    return std::nullopt;
}

// Turns the JSON of a test into a Fault. It is appended only after every check has passed, so a
// refused body leaves the list unchanged.
SandboxResponse SandboxService::addFault(const QJsonObject &body)
{
    Fault f;
    f.method = body.value(QLatin1String("method")).toString().toUpper().toLatin1();
    f.path = body.value(QLatin1String("path")).toString();
    // Control paths are refused because handle() answers them before it looks at faults.
    if (f.method.isEmpty() || !f.path.startsWith(QLatin1Char('/')) ||
        f.path.startsWith(QLatin1String("/_sandbox")))
        return SandboxResponse::message(
            400, QStringLiteral("A fault needs a method and a path outside /_sandbox."));
    const QJsonValue status = body.value(QLatin1String("status"));
    if (!status.isUndefined() && !status.isNull()) {
        // Text and fractions such as 404.5 turn into -1 and are refused. An explicit 0 is refused
        // too; to script only a delay, leave the status out.
        f.status = status.toInt(-1);
        if (!status.isDouble() || !isSupportedStatus(f.status))
            return SandboxResponse::message(400, QStringLiteral("Unsupported status."));
    }
    const QJsonValue delay = body.value(QLatin1String("delayMs"));
    f.delayMs = delay.toInt(0);
    // The type is tested separately because toInt(0) turns text into 0, which would pass the range
    // check as no delay.
    if (!(delay.isUndefined() || delay.isNull() || delay.isDouble()) || f.delayMs < 0 ||
        f.delayMs > maxDelayMs)
        return SandboxResponse::message(400,
                                        QStringLiteral("delayMs must be between 0 and %1.").arg(maxDelayMs));
    const QJsonValue count = body.value(QLatin1String("count"));
    // One use when left out. Anything that is not a whole number becomes -1 and is refused below.
    f.remaining = count.isUndefined() || count.isNull() ? 1 : count.toInt(-1);
    if (f.remaining < 0)
        return SandboxResponse::message(400, QStringLiteral("count must be 0 (until cleared) or more."));
    // Without either, the fault would use up its count with no visible effect.
    if (f.status == 0 && f.delayMs == 0)
        return SandboxResponse::message(400, QStringLiteral("A fault needs a status, a delay or both."));

    const QJsonValue payload = body.value(QLatin1String("body"));
    // The kind of payload sets the default content type, which a Content-Type header further down
    // can replace.
    if (payload.isString()) {
        f.body = payload.toString().toUtf8();
        f.contentType = "text/plain; charset=utf-8";
    } else if (payload.isObject() || payload.isArray()) {
        f.body = payload.isObject() ? QJsonDocument(payload.toObject()).toJson(QJsonDocument::Compact)
                                    : QJsonDocument(payload.toArray()).toJson(QJsonDocument::Compact);
        f.contentType = "application/json";
    } else if (!payload.isUndefined() && !payload.isNull()) {
        return SandboxResponse::message(400, QStringLiteral("body must be text, an object or an array."));
    }
    const QJsonObject headers = body.value(QLatin1String("headers")).toObject();
    static const QSet<QByteArray> framing = {"content-length", "transfer-encoding", "connection"};
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        const QByteArray name = it.key().toLatin1();
        // Numbers are allowed as well as text, so {"Retry-After": 30} is sent as "30".
        const QByteArray value = it.value().toVariant().toString().toLatin1();
        if (name.isEmpty() || hasLineBreak(name) || hasLineBreak(value) || name.contains(':') ||
            (!it.value().isString() && !it.value().isDouble()))
            return SandboxResponse::message(400, QStringLiteral("Headers must be single-line text."));
        if (framing.contains(name.toLower()))
            continue; // the server frames the answer itself
        // Kept out of the header list because handle() writes contentType itself, and the answer
        // would otherwise carry it twice.
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            f.contentType = value;
        else
            f.headers.emplaceBack(name, value);
    }
    // The JSON is kept as it came, so that GET /_sandbox/faults can show the fault in the words of
    // the test.
    f.description = body;
    m_faults.append(f);
    return SandboxResponse::json(201, QJsonObject{{"success", true}, {"faults", int(m_faults.size())}});
}

// Picks the action from the text after "/_sandbox/" and the method, and ends in 404 when nothing
// fits. The bare path "/_sandbox" gives an empty name and so 404 as well.
SandboxResponse SandboxService::control(const SandboxRequest &request)
{
    const QString what = request.path.mid(QStringLiteral("/_sandbox/").size());
    const QByteArray &method = request.method;
    QJsonObject body;
    if (method == "POST") {
        const QJsonDocument doc = QJsonDocument::fromJson(request.body);
        // An empty body is fine and reads as an empty object, since some actions take no input. An
        // array or broken JSON is refused.
        if (!request.body.trimmed().isEmpty() && !doc.isObject())
            return SandboxResponse::message(400, QStringLiteral("Malformed JSON."));
        body = doc.object();
    }

    if (what == QLatin1String("requests") && method == "GET")
        return SandboxResponse::json(200, QJsonObject{{"requests", m_log}});
    if (what == QLatin1String("requests") && method == "DELETE") {
        // The cleared entries count as dropped, so a request still waiting for its hash computes a
        // negative index instead of writing its status into a newer entry.
        m_logDropped += m_log.size();
        m_log = {};
        return SandboxResponse::empty(204);
    }
    if (what == QLatin1String("outbox") && method == "GET")
        return SandboxResponse::json(200, QJsonObject{{"outbox", m_store->outbox()}});
    if (what == QLatin1String("outbox") && method == "DELETE") {
        m_store->clearOutbox();
        return m_store->save()
                   ? SandboxResponse::empty(204)
                   : SandboxResponse::message(500, QStringLiteral("The sandbox could not save its state."));
    }
    if (what == QLatin1String("faults") && method == "POST")
        return addFault(body);
    if (what == QLatin1String("faults") && method == "GET") {
        QJsonArray list;
        for (const Fault &f : m_faults) {
            QJsonObject d = f.description;
            // Shows the uses left now, not the count that was asked for; 0 means it stays until
            // cleared.
            d.insert(QLatin1String("remaining"), f.remaining);
            list.append(d);
        }
        return SandboxResponse::json(200, QJsonObject{{"faults", list}});
    }
    if (what == QLatin1String("faults") && method == "DELETE") {
        m_faults.clear();
        return SandboxResponse::empty(204);
    }
    // Passed on with any method, so the feed object decides which ones it accepts.
    if (what == QLatin1String("release"))
        return m_feed->control(method, body);
    if (what == QLatin1String("expire-tokens") && method == "POST") {
        m_store->expireAllAccessTokens();
        return m_store->save()
                   ? SandboxResponse::empty(204)
                   : SandboxResponse::message(500, QStringLiteral("The sandbox could not save its state."));
    }
    if (what == QLatin1String("tv-codes") && method == "POST")
        return m_account->mintTvCode();
    if (what == QLatin1String("config") && (method == "GET" || method == "POST")) {
        // A POST without this member changes nothing and answers with the current value, just like
        // GET.
        if (method == "POST" && body.contains(QLatin1String("accessTokenLifetime"))) {
            const QJsonValue v = body.value(QLatin1String("accessTokenLifetime"));
            const int secs = v.toInt(-1);
            // The limit is 30 days: 30 * 86400 = 2592000. Text and fractions arrive here as -1 or
            // fail the type test.
            if (!v.isDouble() || secs < 1 || secs > 30 * 86400)
                return SandboxResponse::message(
                    400, QStringLiteral("accessTokenLifetime must be 1 to 2592000 seconds."));
            m_store->setAccessTokenLifetime(secs);
        }
        return SandboxResponse::json(200,
                                     QJsonObject{{"accessTokenLifetime", m_store->accessTokenLifetime()}});
    }
    return SandboxResponse::message(404, QStringLiteral("Not found."));
}
