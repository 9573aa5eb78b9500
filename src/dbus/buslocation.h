#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

class QDBusArgument;

// One country of the server list as the bus carries it: (code, name, cities), "(ssas)".
struct BusLocation
{
    QString code;
    QString name;
    QStringList cities;
};
using BusLocationList = QList<BusLocation>;

QDBusArgument &operator<<(QDBusArgument &argument, const BusLocation &location);
const QDBusArgument &operator>>(const QDBusArgument &argument, BusLocation &location);
// Makes the types known to Qt's D-Bus marshalling; safe to call more than once.
void registerBusLocationTypes();

Q_DECLARE_METATYPE(BusLocation)
