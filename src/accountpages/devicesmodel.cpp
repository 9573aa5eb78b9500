#include "accountpages/devicesmodel.h"

#include "api/answers.h"
#include "api/backendcall.h"
#include "platform/json.h"

#include <QJsonObject>
#include <QRegularExpression>

namespace {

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

bool isThisDevice(const Api::DeviceSession &session, const QString &deviceId)
{
    if (session.deviceId)
        return *session.deviceId == deviceId;
    return session.isCurrent;
}

DeviceEntry entryFor(const Api::DeviceSession &session, bool thisDevice, const QString &computerName,
                     const QDateTime &now)
{
    const QJsonObject &record = session.record;
    DeviceEntry entry;
    entry.id = session.id;
    entry.deviceId = session.deviceId.value_or(QString());
    entry.thisDevice = thisDevice;
    entry.symbol = DevicesModel::symbolFor(record);
    entry.name = thisDevice ? DevicesModel::thisMacName(computerName) : DevicesModel::nameFor(record);
    entry.detail = thisDevice ? QStringLiteral("Active now")
                              : DevicesModel::relative(record.value(QStringLiteral("lastActive")), now);
    const QJsonValue ip = record.value(QStringLiteral("ipAddress"));
    if (ip.isString() && ip.toString() != QLatin1String("Unknown"))
        entry.detail = QStringLiteral("%1 · %2").arg(entry.detail, ip.toString());
    return entry;
}

} // namespace

int DevicesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DevicesModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DeviceEntry &e = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return e.name;
    case IdRole:
        return e.id;
    case DetailRole:
        return e.detail;
    case SymbolRole:
        return e.symbol;
    case ThisDeviceRole:
        return e.thisDevice;
    default:
        return {};
    }
}

QHash<int, QByteArray> DevicesModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "identifier");
    names.insert(DetailRole, "detail");
    names.insert(SymbolRole, "symbol");
    names.insert(ThisDeviceRole, "thisDevice");
    return names;
}

void DevicesModel::setSessions(const QList<Api::DeviceSession> &sessions, const QString &deviceId,
                               const QString &computerName, const QDateTime &now)
{
    QList<DeviceEntry> mine, others;
    for (const Api::DeviceSession &s : sessions) {
        const bool mineToo = isThisDevice(s, deviceId);
        (mineToo ? mine : others).append(entryFor(s, mineToo, computerName, now));
    }
    beginResetModel();
    m_rows = mine + others;
    endResetModel();
}

QStringList DevicesModel::otherIds() const
{
    QStringList ids;
    for (const DeviceEntry &e : m_rows)
        if (!e.thisDevice && !e.id.isEmpty())
            ids << e.id;
    return ids;
}

bool DevicesModel::hasOthers() const
{
    return std::any_of(m_rows.cbegin(), m_rows.cend(), [](const DeviceEntry &e) { return !e.thisDevice; });
}

QString DevicesModel::symbolFor(const QJsonObject &record)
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

QString DevicesModel::relative(const QJsonValue &value, const QDateTime &now)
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

QString DevicesModel::nameFor(const QJsonObject &record)
{
    const QString os = Json::string(record.value(QStringLiteral("os")), QString());
    if (!os.isEmpty() && !os.startsWith(QLatin1String("Unknown")))
        return os;
    if (const auto device = Json::string(record.value(QStringLiteral("device"))))
        return *device;
    return QStringLiteral("Device");
}

QString DevicesModel::thisMacName(const QString &computerName)
{
    return QStringLiteral("This Mac · %1")
        .arg(computerName.isEmpty() ? QStringLiteral("macOS") : computerName);
}
