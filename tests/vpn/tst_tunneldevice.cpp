// The app and the root helper agree on the tunnel's device: the SDK configuration the app makes
// at launch names the device the helper's OpenVPN config creates, so the app can tell its own
// tunnel from another VPN's by name.
#include "atom/atomconfiguration.h"
#include "ostrel-helper/helperprotocol.h"
#include "ostrel-helper/openvpnconfig.h"
#include "platform/appconfig.h"
#include "vpn/atomsetup.h"

#include <QTest>

class TestTunnelDevice : public QObject
{
    Q_OBJECT
private slots:
    void sdkNamesTheDeviceTheHelperCreates()
    {
        HelperProtocol::Connect request;
        request.server = QStringLiteral("10.77.0.1");
        request.port = 1194;
        request.caPem = "-----BEGIN CERTIFICATE-----\nMA==\n-----END CERTIFICATE-----\n";
        const QByteArray config = OpenVpnConfig::clientConfig(
            request, {QStringLiteral("/tmp/ca.pem"), QString(), QStringLiteral("/tmp/management.sock")});
        QByteArray helperDevice;
        for (const QByteArray &l : config.split('\n')) {
            if (l.startsWith("dev "))
                helperDevice = l.mid(4).trimmed();
        }
        QVERIFY(!helperDevice.isEmpty());

        const AtomConfiguration sdk = AtomSetup::configuration(AppConfig{}, QStringLiteral("com.ostrel.vpn"));
        QCOMPARE(sdk.vpnInterfaceName(), QString::fromLatin1(helperDevice));
    }
};

QTEST_GUILESS_MAIN(TestTunnelDevice)
#include "tst_tunneldevice.moc"
