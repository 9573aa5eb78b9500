// The Linux network watch reading a /sys/class/net and /proc/net of the test's own making (and
// addresses the test names), and once against the machine's real ones.

#include "platform/linuxnetworkwatch.h"
#include "support/virtualtime.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr unsigned kUpRunning = 0x1003;
constexpr unsigned kDown = 0x1002;

struct Iface
{
    QString name;
    unsigned flags;
    int type = 1;
    bool wireless = false;
    bool device = true;
    QString operstate = QStringLiteral("up");
    QByteArray carrier; // empty: no carrier file
};

} // namespace

Q_DECLARE_METATYPE(Iface)

class TestConnectNetwork : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QDir(m_dir->path()).mkpath(QStringLiteral("sys"));
        QDir(m_dir->path()).mkpath(QStringLiteral("proc"));
        writeRoutes({}, {});
        m_addressed = QSet<QString>{};
    }

    void pathKinds_data()
    {
        QTest::addColumn<QList<Iface>>("interfaces");
        QTest::addColumn<QStringList>("defaultV4");
        QTest::addColumn<QStringList>("defaultV6");
        QTest::addColumn<bool>("satisfied");
        QTest::addColumn<bool>("wifi");
        QTest::addColumn<bool>("wired");
        QTest::addColumn<bool>("wifiUsable");
        QTest::addColumn<QStringList>("up");

        const Iface lo{"lo", 0x9, 772, false, false, "unknown"};
        const Iface wlan{"wlan0", kUpRunning, 1, true};
        const Iface eth{"enp3s0", kUpRunning, 1};
        const Iface veth{"eth0", kUpRunning, 1, false, false};
        const Iface tun{"tun0", 0x1091, 65534, false, false, "unknown"};

        QTest::newRow("wifi default") << QList<Iface>{lo, wlan} << QStringList{"wlan0"} << QStringList{}
                                      << true << true << false << true << QStringList{"lo", "wlan0"};
        QTest::newRow("ethernet default, wifi up too")
            << QList<Iface>{lo, eth, wlan} << QStringList{"enp3s0"} << QStringList{} << true << false << true
            << false << QStringList{"enp3s0", "lo", "wlan0"};
        QTest::newRow("virtual port is neither")
            << QList<Iface>{lo, veth} << QStringList{"eth0"} << QStringList{} << true << false << false
            << false << QStringList{"eth0", "lo"};
        QTest::newRow("ipv6-only default") << QList<Iface>{lo, wlan} << QStringList{} << QStringList{"wlan0"}
                                           << true << true << false << true << QStringList{"lo", "wlan0"};
        QTest::newRow("tunnel carries the default")
            << QList<Iface>{lo, wlan, tun} << QStringList{"tun0"} << QStringList{} << true << false << false
            << false << QStringList{"lo", "tun0", "wlan0"};
        QTest::newRow("no default route") << QList<Iface>{lo, wlan} << QStringList{} << QStringList{} << false
                                          << false << false << false << QStringList{"lo", "wlan0"};
        Iface wlanDown = wlan;
        wlanDown.flags = kDown;
        wlanDown.operstate = QStringLiteral("down");
        QTest::newRow("wifi down") << QList<Iface>{lo, wlanDown, eth} << QStringList{"enp3s0", "wlan0"}
                                   << QStringList{} << true << false << true << false
                                   << QStringList{"enp3s0", "lo"};
        Iface noCarrier = tun;
        noCarrier.carrier = "0";
        QTest::newRow("tunnel without carrier")
            << QList<Iface>{lo, noCarrier} << QStringList{"tun0"} << QStringList{} << false << false << false
            << false << QStringList{"lo"};
        Iface dormant = wlan;
        dormant.operstate = QStringLiteral("lowerlayerdown");
        QTest::newRow("wifi without carrier") << QList<Iface>{lo, dormant} << QStringList{} << QStringList{}
                                              << false << false << false << false << QStringList{"lo"};
    }
    void pathKinds()
    {
        QFETCH(QList<Iface>, interfaces);
        QFETCH(QStringList, defaultV4);
        QFETCH(QStringList, defaultV6);
        QFETCH(bool, satisfied);
        QFETCH(bool, wifi);
        QFETCH(bool, wired);
        QFETCH(bool, wifiUsable);
        QFETCH(QStringList, up);
        for (const Iface &i : interfaces) {
            addInterface(i);
            m_addressed->insert(i.name);
        }
        writeRoutes(defaultV4, defaultV6);

        VirtualTime time;
        LinuxNetworkWatch watch(&time, sys(), proc(), addresses());
        const LinuxNetworkWatch::Snapshot s = watch.scan();
        QCOMPARE(s.path.satisfied, satisfied);
        QCOMPARE(s.path.usesWifi, wifi);
        QCOMPARE(s.path.usesWiredEthernet, wired);
        QCOMPARE(s.wifiUsable, wifiUsable);
        QCOMPARE(s.upInterfaces, up);
        QCOMPARE(watch.upInterfaceNames(), up);
    }

    // Wi-Fi is usable only with a path through it: the link up, an address on it and a default
    // route through it. A link that is up while DHCP is still at work is not usable yet.
    void wifiUsableNeedsAddressAndRoute_data()
    {
        QTest::addColumn<QString>("link");    // "up", "down", "no carrier"
        QTest::addColumn<QString>("address"); // "yes", "no", "unknown" (the machine cannot be asked)
        QTest::addColumn<QString>("route");   // "v4", "v6", "none", "ethernet only"
        QTest::addColumn<bool>("usable");

        QTest::newRow("address and IPv4 default") << "up" << "yes" << "v4" << true;
        QTest::newRow("address and IPv6 default") << "up" << "yes" << "v6" << true;
        QTest::newRow("address, no default") << "up" << "yes" << "none" << false;
        QTest::newRow("address, default through ethernet") << "up" << "yes" << "ethernet only" << false;
        QTest::newRow("default route but no address") << "up" << "no" << "v4" << false;
        QTest::newRow("up, DHCP not done") << "up" << "no" << "none" << false;
        QTest::newRow("addresses unknown, default") << "up" << "unknown" << "v4" << true;
        QTest::newRow("addresses unknown, no default") << "up" << "unknown" << "none" << false;
        QTest::newRow("link down") << "down" << "yes" << "v4" << false;
        QTest::newRow("no carrier") << "no carrier" << "yes" << "v4" << false;
    }
    void wifiUsableNeedsAddressAndRoute()
    {
        QFETCH(QString, link);
        QFETCH(QString, address);
        QFETCH(QString, route);
        QFETCH(bool, usable);

        Iface wlan{"wlan0", kUpRunning, 1, true};
        if (link == QLatin1String("down")) {
            wlan.flags = kDown;
            wlan.operstate = QStringLiteral("down");
        } else if (link == QLatin1String("no carrier")) {
            wlan.operstate = QStringLiteral("lowerlayerdown");
        }
        addInterface(wlan);
        addInterface({"enp3s0", kUpRunning, 1});
        if (address == QLatin1String("yes"))
            m_addressed = QSet<QString>{"wlan0", "enp3s0"};
        else if (address == QLatin1String("no"))
            m_addressed = QSet<QString>{"enp3s0"};
        else
            m_addressed.reset();
        if (route == QLatin1String("v4"))
            writeRoutes({"wlan0"}, {});
        else if (route == QLatin1String("v6"))
            writeRoutes({}, {"wlan0"});
        else if (route == QLatin1String("ethernet only"))
            writeRoutes({"enp3s0"}, {"enp3s0"});

        VirtualTime time;
        LinuxNetworkWatch watch(&time, sys(), proc(), addresses());
        QCOMPARE(watch.scan().wifiUsable, usable);
    }

    void reportsOnStartAndOnlyChangesAfter()
    {
        addInterface({"lo", 0x9, 772, false, false, "unknown"});
        addInterface({"wlan0", kUpRunning, 1, true});
        writeRoutes({"wlan0"}, {});
        m_addressed = QSet<QString>{"wlan0"};
        VirtualTime time;
        LinuxNetworkWatch watch(&time, sys(), proc(), addresses());
        QSignalSpy paths(&watch, &NetworkWatch::defaultPathChanged);
        QSignalSpy wifi(&watch, &NetworkWatch::wifiPathChanged);
        watch.start();
        QCOMPARE(paths.count(), 0); // the first report comes on a later turn
        time.runPending();
        QCOMPARE(paths.count(), 1);
        QCOMPARE(wifi.count(), 1);
        QCOMPARE(paths.last().at(0).value<NetworkPath>(), (NetworkPath{true, true, false}));
        QCOMPARE(wifi.last().at(0).toBool(), true);

        watch.rescan(); // nothing changed
        QCOMPARE(paths.count(), 1);
        QCOMPARE(wifi.count(), 1);

        // Wi-Fi drops: the path loses its default route, Wi-Fi is no longer usable.
        addInterface({"wlan0", kDown, 1, true, true, "down"});
        writeRoutes({}, {});
        watch.rescan();
        QCOMPARE(paths.count(), 2);
        QCOMPARE(paths.last().at(0).value<NetworkPath>(), NetworkPath{});
        QCOMPARE(wifi.count(), 2);
        QCOMPARE(wifi.last().at(0).toBool(), false);

        // The link comes back before DHCP is done: still not usable, nothing to report.
        addInterface({"wlan0", kUpRunning, 1, true});
        m_addressed = QSet<QString>{};
        watch.rescan();
        QCOMPARE(wifi.count(), 2);
        // The lease arrives: an address, then the default route.
        m_addressed = QSet<QString>{"wlan0"};
        watch.rescan();
        QCOMPARE(wifi.count(), 2);
        writeRoutes({"wlan0"}, {});
        watch.rescan();
        QCOMPARE(wifi.count(), 3);
        QCOMPARE(wifi.last().at(0).toBool(), true);
    }

    void readsTheMachineWithoutFailing()
    {
        // Whatever this machine has, loopback is up and the socket (or the poll) starts.
        VirtualTime time;
        LinuxNetworkWatch watch(&time);
        QSignalSpy paths(&watch, &NetworkWatch::defaultPathChanged);
        watch.start();
        time.runPending();
        QCOMPARE(paths.count(), 1);
        QVERIFY(watch.upInterfaceNames().contains(QStringLiteral("lo")));
        // Loopback's addresses are never routable ones.
        const auto addressed = LinuxNetworkWatch::interfacesWithAddress();
        QVERIFY(addressed);
        QVERIFY(!addressed->contains(QStringLiteral("lo")));
    }

private:
    QString sys() const { return m_dir->path() + QStringLiteral("/sys"); }
    QString proc() const { return m_dir->path() + QStringLiteral("/proc"); }
    LinuxNetworkWatch::AddressLookup addresses()
    {
        return [this] { return m_addressed; };
    }

    static void write(const QString &path, const QByteArray &content)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    void addInterface(const Iface &i)
    {
        const QString base = sys() + QLatin1Char('/') + i.name;
        QDir(base).removeRecursively();
        QDir().mkpath(base);
        write(base + QStringLiteral("/flags"), "0x" + QByteArray::number(i.flags, 16) + "\n");
        write(base + QStringLiteral("/type"), QByteArray::number(i.type) + "\n");
        write(base + QStringLiteral("/operstate"), i.operstate.toLatin1() + "\n");
        if (!i.carrier.isEmpty())
            write(base + QStringLiteral("/carrier"), i.carrier + "\n");
        if (i.wireless)
            QDir().mkpath(base + QStringLiteral("/wireless"));
        if (i.device)
            QDir().mkpath(base + QStringLiteral("/device"));
    }

    void writeRoutes(const QStringList &v4, const QStringList &v6)
    {
        QByteArray route =
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
        for (const QString &name : v4) {
            route += name.toLatin1() + "\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
            route += name.toLatin1() + "\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
        }
        write(proc() + QStringLiteral("/route"), route);
        QByteArray route6;
        // A reject route through lo never counts.
        route6 += "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                  "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
        for (const QString &name : v6)
            route6 += "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                      "fe800000000000000000000000000001 00000400 00000001 00000000 00450003 " +
                      name.toLatin1() + "\n";
        route6 += "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
                  "00000000000000000000000000000000 00000100 00000001 00000000 00000001 eth9\n";
        write(proc() + QStringLiteral("/ipv6_route"), route6);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::optional<QSet<QString>> m_addressed; // nothing: the machine cannot be asked
};

QTEST_GUILESS_MAIN(TestConnectNetwork)
#include "tst_connect_network.moc"
