#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QString>

class QJsonObject;
class QJsonValue;
namespace Api {
struct DeviceSession;
}

// One signed-in device of the account, as its row shows it.
struct DeviceEntry
{
    QString id;       // what signing it out names; empty when the backend gave none
    QString deviceId; // the device's own id when the backend names one
    QString name;
    QString detail; // activity and address
    QString symbol;
    bool thisDevice = false;
};

// The devices of the account: this device first, the others in the order of the answer.
class DevicesModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        DetailRole,
        SymbolRole,
        ThisDeviceRole,
    };
    Q_ENUM(Role)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The name as DisplayRole and accessible text; the others by their role.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces every row. `deviceId` is this device's; a record naming a device id as text is this
    // device exactly when it is that id, any other record when the backend marks it current.
    void setSessions(const QList<Api::DeviceSession> &sessions, const QString &deviceId,
                     const QString &computerName, const QDateTime &now);
    const DeviceEntry &entry(int row) const { return m_rows.at(row); }
    // The ids of every other device that has one, top to bottom.
    QStringList otherIds() const;
    bool hasOthers() const;

    static QString symbolFor(const QJsonObject &record);
    // "Active 3 hours ago" for an internet date-time before `now`; empty for anything else.
    static QString relative(const QJsonValue &value, const QDateTime &now);
    // The row's name for a device that is not this one.
    static QString nameFor(const QJsonObject &record);
    // "This Mac · <computer name>", or "This Mac · macOS" without one.
    static QString thisMacName(const QString &computerName);

private:
    QList<DeviceEntry> m_rows;
};
