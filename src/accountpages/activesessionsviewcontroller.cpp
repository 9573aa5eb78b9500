#include "accountpages/activesessionsviewcontroller.h"

#include "api/answers.h"
#include "api/endpoints.h"
#include "pages/ostrelpagestack.h"
#include "pages/ostrelprimarybutton.h"
#include "platform/alertpresenter.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "session/sessionmanager.h"
#include "theme/ostrelflippedview.h"
#include "theme/ostrelimageview.h"
#include "theme/ostrellabel.h"
#include "theme/ostreltheme.h"

#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QSysInfo>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString kSignOutAll = QStringLiteral("Sign out all other devices");
const QString kLoadFailed = QStringLiteral("Couldn't load your devices. Try again in a moment.");
constexpr int kRequestTimeoutMs = 20000;
constexpr int kRowHeight = 64;
constexpr int kTextLeft = 18 + 24 + 14;

// One device: symbol, name over detail line, and "This device" or a "Sign out" button at the right.
class DeviceRow : public QWidget
{
public:
    DeviceRow(OstrelImageView *symbol, OstrelLabel *name, OstrelLabel *detail, QWidget *accessory,
              bool divider)
        : m_symbol(symbol), m_name(name), m_detail(detail), m_accessory(accessory)
    {
        setObjectName(QStringLiteral("deviceRow"));
        setFixedHeight(kRowHeight);
        for (QWidget *w : {static_cast<QWidget *>(symbol), static_cast<QWidget *>(name),
                           static_cast<QWidget *>(detail), accessory})
            w->setParent(this);
        if (divider) {
            m_divider = new QWidget(this);
            m_divider->setObjectName(QStringLiteral("divider"));
            m_divider->setAutoFillBackground(true);
            OstrelTheme::setLayerBackground(OstrelTheme::hairline(), m_divider);
        }
    }

    OstrelLabel *name() const { return m_name; }
    OstrelLabel *detail() const { return m_detail; }
    QWidget *accessory() const { return m_accessory; }
    OstrelImageView *symbol() const { return m_symbol; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const int mid = height() / 2;
        m_symbol->setGeometry(18, mid - 12, 24, 24);
        const QSize a = m_accessory->sizeHint();
        const int ax = width() - 16 - a.width();
        m_accessory->setGeometry(ax, mid - a.height() / 2, a.width(), a.height());
        const int textWidth = std::max(0, ax - 12 - kTextLeft);
        const int nameHeight = m_name->sizeHint().height();
        m_name->setGeometry(kTextLeft, mid + 1 - nameHeight, textWidth, nameHeight);
        m_detail->setGeometry(kTextLeft, mid + 2, textWidth, m_detail->sizeHint().height());
        if (m_divider)
            m_divider->setGeometry(kTextLeft, 0, width() - kTextLeft, 1);
    }

private:
    OstrelImageView *m_symbol;
    OstrelLabel *m_name;
    OstrelLabel *m_detail;
    QWidget *m_accessory;
    QWidget *m_divider = nullptr;
};

// "3 hours", "1 day": the largest whole unit, as a relative date-time formatter words it.
QString inWords(qint64 seconds)
{
    static const struct
    {
        qint64 size;
        const char *one;
        const char *many;
    } units[] = {
        {365 * 86400, "year", "years"}, {30 * 86400, "month", "months"}, {7 * 86400, "week", "weeks"},
        {86400, "day", "days"},         {3600, "hour", "hours"},         {60, "minute", "minutes"},
    };
    for (const auto &u : units) {
        if (seconds >= u.size) {
            const qint64 n = seconds / u.size;
            return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? u.one : u.many));
        }
    }
    return QStringLiteral("%1 %2").arg(seconds).arg(QLatin1String(seconds == 1 ? "second" : "seconds"));
}

} // namespace

ActiveSessionsViewController::ActiveSessionsViewController(SessionManager *session, QWidget *parent)
    : OstrelPageViewController(session, parent)
{
    setObjectName(QStringLiteral("ActiveSessionsViewController"));
    setShowsLogo(false);
    setPageTitle(QStringLiteral("Devices"));
    setPageSubtitle(
        QStringLiteral("Everywhere your account is signed in. Sign out anything you don't recognise."));
    setPageSize(QSize(540, 600));
}

void ActiveSessionsViewController::buildContent()
{
    m_card = card();
    m_card->setObjectName(QStringLiteral("devicesCard"));
    m_card->setMinimumHeight(64);
    m_list = new QVBoxLayout(m_card);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    add(m_card);
    m_status = addStatus();
    m_status->setText(QStringLiteral("Loading devices…"));
    m_status->setTextColor(OstrelTheme::faint());
    m_status->show();
    m_signOutOthers = addPrimary(kSignOutAll, [this] { signOutOthersTapped(); });
    m_signOutOthers->setObjectName(QStringLiteral("signOutOthers"));
    m_signOutOthers->hide();
}

void ActiveSessionsViewController::showEvent(QShowEvent *event)
{
    OstrelPageViewController::showEvent(event);
    if (!event->spontaneous())
        load();
}

QList<QWidget *> ActiveSessionsViewController::rows() const
{
    QList<QWidget *> out;
    if (!m_list)
        return out;
    for (int i = 0; i < m_list->count(); ++i) {
        if (QWidget *w = m_list->itemAt(i)->widget())
            out << w;
    }
    return out;
}

// ---- loading

void ActiveSessionsViewController::load(bool keepStatus)
{
    loadViewIfNeeded();
    ApiCall call = Api::sessions();
    call.timeoutMs = kRequestTimeoutMs;
    sendAuthorized(call, true, [this, keepStatus](const HttpResponse &response, bool refreshFailed) {
        std::optional<QList<Api::DeviceSession>> list;
        if (!refreshFailed && response.status == 200)
            list = Api::sessionsIn(response.body);
        if (!list) {
            setStatus(kLoadFailed, true, m_status);
            return;
        }
        if (!keepStatus)
            setStatus(QString(), true, m_status);
        m_sessions = QJsonArray();
        for (const Api::DeviceSession &s : std::as_const(*list))
            m_sessions.append(s.record);
        render();
    });
}

bool ActiveSessionsViewController::isThisDevice(const QJsonObject &record)
{
    const QJsonValue deviceId = record.value(QStringLiteral("deviceId"));
    if (deviceId.isString())
        return deviceId.toString() == session()->deviceId();
    return Json::boolean(record.value(QStringLiteral("isCurrent")), false);
}

QString ActiveSessionsViewController::symbolFor(const QJsonObject &record)
{
    const QString os = Json::string(record.value(QStringLiteral("os")), QString()).toLower();
    const QString device = Json::string(record.value(QStringLiteral("device")), QString()).toLower();
    if (os.contains(QLatin1String("mac")))
        return QStringLiteral("laptopcomputer");
    if (os.contains(QLatin1String("ios")) || device == QLatin1String("mobile") ||
        os.contains(QLatin1String("android")))
        return QStringLiteral("iphone");
    if (device.contains(QLatin1String("tv")))
        return QStringLiteral("tv");
    return QStringLiteral("desktopcomputer");
}

QString ActiveSessionsViewController::relative(const QJsonValue &value, const QDateTime &now)
{
    // An internet date-time: date, time, optional fraction, and a zone.
    static const QRegularExpression internet(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|z|[+-]\\d{2}:\\d{2})\\z"));
    if (!value.isString() || !internet.match(value.toString()).hasMatch())
        return QString();
    const QDateTime then = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!then.isValid())
        return QString();
    const qint64 seconds = then.secsTo(now);
    const QString phrase = seconds >= 0 ? QStringLiteral("%1 ago").arg(inWords(seconds))
                                        : QStringLiteral("in %1").arg(inWords(-seconds));
    return QStringLiteral("Active %1").arg(phrase);
}

QString ActiveSessionsViewController::nameFor(const QJsonObject &record)
{
    const QString os = Json::string(record.value(QStringLiteral("os")), QString());
    if (!os.isEmpty() && !os.startsWith(QLatin1String("Unknown")))
        return os;
    if (const auto device = Json::string(record.value(QStringLiteral("device"))))
        return *device;
    return QStringLiteral("Device");
}

QString ActiveSessionsViewController::thisMacName(const QString &computerName)
{
    return QStringLiteral("This Mac · %1")
        .arg(computerName.isEmpty() ? QStringLiteral("macOS") : computerName);
}

// ---- rendering

QWidget *ActiveSessionsViewController::makeRow(const QJsonObject &record, bool thisDevice, bool divider)
{
    auto *symbol = new OstrelImageView;
    symbol->setSymbol(symbolFor(record), 18, OstrelTheme::Regular);
    symbol->setTint(thisDevice ? OstrelTheme::redInk() : OstrelTheme::muted());

    const QString name = thisDevice ? thisMacName(QSysInfo::machineHostName()) : nameFor(record);
    OstrelLabel *nameLabel = OstrelTheme::text(name, 14, OstrelTheme::Semibold, OstrelTheme::ink());
    nameLabel->setObjectName(QStringLiteral("name"));

    QString detail =
        thisDevice ? QStringLiteral("Active now")
                   : relative(record.value(QStringLiteral("lastActive")), session()->platform().clock->now());
    const QJsonValue ip = record.value(QStringLiteral("ipAddress"));
    if (ip.isString() && ip.toString() != QLatin1String("Unknown"))
        detail = QStringLiteral("%1 · %2").arg(detail, ip.toString());
    OstrelLabel *detailLabel = OstrelTheme::text(detail, 12, OstrelTheme::Regular, OstrelTheme::muted());
    detailLabel->setObjectName(QStringLiteral("detail"));

    QWidget *accessory = nullptr;
    if (thisDevice) {
        accessory =
            OstrelTheme::text(QStringLiteral("This device"), 11, OstrelTheme::Semibold, OstrelTheme::green());
        accessory->setObjectName(QStringLiteral("thisDevice"));
    } else {
        auto *button = new QPushButton(QStringLiteral("Sign out"));
        button->setObjectName(QStringLiteral("revoke"));
        const QString identifier = Api::idText(record.value(QStringLiteral("id")));
        button->setProperty("identifier", identifier);
        button->setAccessibleName(QStringLiteral("Sign out %1").arg(name));
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, button] { revokeTapped(button); });
        accessory = button;
    }
    return new DeviceRow(symbol, nameLabel, detailLabel, accessory, divider);
}

void ActiveSessionsViewController::render()
{
    loadViewIfNeeded();
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // This Mac first; the others in the order of the answer.
    QList<QJsonObject> mine, others;
    for (const QJsonValue &v : std::as_const(m_sessions)) {
        const QJsonObject record = v.toObject();
        (isThisDevice(record) ? mine : others).append(record);
    }
    bool first = true;
    for (const QJsonObject &record : std::as_const(mine)) {
        m_list->addWidget(makeRow(record, true, !first));
        first = false;
    }
    for (const QJsonObject &record : std::as_const(others)) {
        m_list->addWidget(makeRow(record, false, !first));
        first = false;
    }
    m_signOutOthers->setVisible(!others.isEmpty());
    if (m_sessions.isEmpty())
        setStatus(QStringLiteral("No other devices are signed in."), false, m_status);
}

// ---- signing out

void ActiveSessionsViewController::revokeTapped(QAbstractButton *button)
{
    if (!button)
        return;
    const QString identifier = button->property("identifier").toString();
    if (identifier.isEmpty())
        return;
    button->setEnabled(false);
    ApiCall call = Api::endSession(identifier);
    call.timeoutMs = kRequestTimeoutMs;
    QPointer<QAbstractButton> guard(button);
    sendAuthorized(call, false, [this, guard](const HttpResponse &response, bool) {
        if (response.status == 200) {
            load();
            return;
        }
        if (guard)
            guard->setEnabled(true);
        setStatus(QStringLiteral("Couldn't sign that device out. Try again."), true, m_status);
    });
}

void ActiveSessionsViewController::signOutOthersTapped()
{
    AlertRequest alert;
    alert.title = QStringLiteral("Sign out all other devices?");
    alert.text = QStringLiteral(
        "Every other phone, TV and computer will need to sign in again. This Mac stays signed in.");
    alert.buttons = {QStringLiteral("Sign out others"), QStringLiteral("Cancel")};
    alert.style = AlertRequest::Style::Warning;
    alert.sheetParent = window();
    QPointer<ActiveSessionsViewController> self(this);
    session()->platform().alerts->present(alert, [self](int button) {
        if (self && button == 0)
            self->revokeOthers();
    });
}

void ActiveSessionsViewController::revokeOthers()
{
    QStringList ids;
    for (const QJsonValue &v : std::as_const(m_sessions)) {
        const QJsonObject record = v.toObject();
        if (isThisDevice(record))
            continue;
        const QString identifier = Api::idText(record.value(QStringLiteral("id")));
        if (!identifier.isEmpty())
            ids << identifier;
    }
    if (ids.isEmpty())
        return;
    setPrimary(m_signOutOthers, QStringLiteral("Signing out…"), false);

    struct Progress
    {
        int remaining = 0;
        int failures = 0;
    };
    auto progress = std::make_shared<Progress>();
    progress->remaining = int(ids.size());
    for (const QString &identifier : std::as_const(ids)) {
        ApiCall call = Api::endSession(identifier);
        call.timeoutMs = kRequestTimeoutMs;
        sendAuthorized(call, false, [this, progress](const HttpResponse &response, bool) {
            if (response.status != 200)
                ++progress->failures;
            if (--progress->remaining > 0)
                return;
            setPrimary(m_signOutOthers, kSignOutAll, true);
            if (progress->failures > 0)
                setStatus(QStringLiteral("Some devices couldn't be signed out. Try again."), true, m_status);
            else
                setStatus(QStringLiteral("Other devices are signed out."), false, m_status);
            // The outcome stays readable under the refreshed list.
            load(true);
        });
    }
}
