#include "dbus/buslocation.h"

#include <QDBusArgument>
#include <QDBusMetaType>

QDBusArgument &operator<<(QDBusArgument &argument, const BusLocation &location)
{
    argument.beginStructure();
    argument << location.code << location.name << location.cities;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, BusLocation &location)
{
    argument.beginStructure();
    argument >> location.code >> location.name >> location.cities;
    argument.endStructure();
    return argument;
}

void registerBusLocationTypes()
{
    qDBusRegisterMetaType<BusLocation>();
    qDBusRegisterMetaType<BusLocationList>();
}
