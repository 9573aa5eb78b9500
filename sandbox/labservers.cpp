#include "sandbox/labservers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// IKE checks the server's identity, so those entries also need its name.
bool offersIke(const QJsonObject &entry)
{
    for (const QJsonValue &p : entry.value(QLatin1String("protocols")).toArray()) {
        const QString code = p.toString().toUpper();
        if (code == QLatin1String("IKEV2") || code == QLatin1String("IPSEC"))
            return true;
    }
    return false;
}

} // namespace

namespace LabServers {

SandboxResponse servers(const QString &stateDir, const SandboxCall &)
{
    QFile f(QDir(stateDir).filePath(QLatin1String(fileName)));
    QJsonArray out;
    if (f.open(QIODevice::ReadOnly)) {
        // Read on every request: the lab may start after the sandbox. Only complete entries pass.
        const QJsonArray list =
            QJsonDocument::fromJson(f.readAll()).object().value(QLatin1String("servers")).toArray();
        for (const QJsonValue &v : list) {
            const QJsonObject o = v.toObject();
            if (o.value(QLatin1String("country")).isString() && o.value(QLatin1String("city")).isString() &&
                o.value(QLatin1String("address")).isString() && o.value(QLatin1String("port")).isDouble() &&
                o.value(QLatin1String("protocols")).isArray() && o.value(QLatin1String("ca")).isString() &&
                (!offersIke(o) || !o.value(QLatin1String("serverName")).toString().isEmpty()))
                out.append(o);
        }
    }
    return SandboxResponse::json(200, QJsonObject{{"servers", out}});
}

} // namespace LabServers
