// The kill switch and the tunnel guard as the kernel applies them: each case loads the rules into
// a network namespace of its own (unshare; gone with the case) with a veth uplink, a veth
// "ostrel0" and, for forwarded traffic, a namespace routed behind it, then sends one packet and
// sees whether it left. A packet the output hook drops fails with EPERM at the sender; a forwarded
// one is counted on its way out. Needs root, unshare, nft and python3.
#include "ostrel-helper/killswitch.h"
#include "ostrel-helper/openvpnconfig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Sends one packet: "udp DST PORT MARK" or "icmp6 DST TYPE HOPLIMIT". Prints pass, drop or error.
const QByteArray kProbe = R"PY(
import errno, socket, sys
kind, dst, a, b = sys.argv[1:5]
fam = socket.AF_INET6 if ":" in dst else socket.AF_INET
try:
    if kind == "udp":
        s = socket.socket(fam, socket.SOCK_DGRAM)
        if int(b):
            s.setsockopt(socket.SOL_SOCKET, 36, int(b))  # SO_MARK
        s.sendto(b"probe", (dst, int(a)))
    else:
        s = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_UNICAST_HOPS, int(b))
        s.sendto(bytes([int(a), 0, 0, 0, 0, 0, 0, 0]) + socket.inet_pton(socket.AF_INET6, dst), (dst, 0))
    print("pass")
except OSError as e:
    print("drop" if e.errno == errno.EPERM else "error " + str(e.errno))
)PY";

// Builds the namespace and runs the probe there, or (FORWARD=1) in a namespace routed behind it.
const QByteArray kLab = R"SH(
set -e
ip link set lo up
ip link add uplink type veth peer name uplink-far
ip link set uplink-far up
ip addr add 10.77.0.2/24 dev uplink
ip -6 addr add 2001:db8::2/64 dev uplink nodad
ip link set uplink up
ip route add default via 10.77.0.1
ip -6 route add default via 2001:db8::1
ip link add ostrel0 type veth peer name ostrel0-far
ip link set ostrel0-far up
ip addr add 10.78.0.2/24 dev ostrel0
ip -6 addr add 2001:db8:78::2/64 dev ostrel0 nodad
ip link set ostrel0 up
ip route add 10.78.0.0/16 dev ostrel0
nft -f "$RULES"
if [ "$FORWARD" != 1 ]; then exec "$PYTHON" "$PROBE" "$@"; fi
sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
unshare --net sleep 30 & behind=$!
trap 'kill $behind' EXIT
# Until unshare has made its namespace, the pid still shows ours.
for _ in $(seq 100); do
  [ "$(readlink /proc/$behind/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.01
done
ip link add down0 type veth peer name up0 netns "/proc/$behind/ns/net"
ip addr add 10.90.0.1/24 dev down0
ip -6 addr add 2001:db8:90::1/64 dev down0 nodad
ip link set down0 up
nsenter -t $behind -n sh -c 'ip link set lo up; ip link set up0 up
  ip addr add 10.90.0.2/24 dev up0; ip route add default via 10.90.0.1
  ip -6 addr add 2001:db8:90::2/64 dev up0 nodad; ip -6 route add default via 2001:db8:90::1'
nft -f - <<NFT
table inet probe {
  chain seen { type filter hook forward priority -10; udp dport 7777 counter; }
  chain out { type filter hook postrouting priority 0; udp dport 7777 counter; }
}
NFT
nsenter -t $behind -n "$PYTHON" "$PROBE" "$@" >/dev/null
for _ in $(seq 50); do
  nft list chain inet probe seen | grep -q 'packets 0 ' || break
  sleep 0.02
done
nft list chain inet probe seen | grep -q 'packets 0 ' && { echo "never forwarded"; exit 0; }
nft list chain inet probe out | grep -q 'packets 0 ' && echo drop || echo pass
)SH";

} // namespace

// initTestCase() writes the probe script once. QTest then runs packets() for each row of
// packets_data(), and each run writes that row's rules to a file, starts the lab script under
// unshare and compares the one word it prints. The cases share nothing but the directory, so their
// order does not matter.
class TestKillSwitchRules : public QObject
{
    Q_OBJECT

private:
    // Holds probe.py for the whole run and rules.nft, which is overwritten case by case. The
    // directory goes with the test object.
    QTemporaryDir m_dir;

private slots:
    // A QSKIP here skips every case of the class, so a machine that cannot run the lab reports a
    // skip and not a failure. The QVERIFYs below do fail the run, since without the directory or
    // the script no case could mean anything.
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("loading rules into a namespace needs root");
        // The search falls back to the sbin directories because PATH may lack them. packets()
        // appends the same two to the lab's PATH, so a tool found here is also found by the
        // script.
        for (const char *tool : {"unshare", "nsenter", "nft", "ip", "python3"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty() &&
                QStandardPaths::findExecutable(QLatin1String(tool),
                                               {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                    .isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        QVERIFY(m_dir.isValid());
        QFile probe(QDir(m_dir.path()).filePath(QStringLiteral("probe.py")));
        QVERIFY(probe.open(QIODevice::WriteOnly));
        // The QFile closes when this function returns, which flushes the script to disk before the
        // first case starts it.
        probe.write(kProbe);
    }

    // The strings in "packet" become the probe's arguments as they stand, and "outcome" is the
    // exact word the lab must print: "pass" or "drop".
    void packets_data()
    {
        QTest::addColumn<QByteArray>("rules");
        QTest::addColumn<bool>("forwarded");
        QTest::addColumn<QStringList>("packet");
        QTest::addColumn<QString>("outcome");

        // Decimal text, because the probe parses it with int(). A mark of "0" makes the probe skip
        // setsockopt, so such a row stands for a process that is not the VPN client.
        const QString mark = QString::number(OpenVpnConfig::socketMark);
        // The server address is also the uplink's default gateway, and no interface in the lab
        // holds it. That does no harm: the output hook gives its verdict before the address is
        // resolved, so the sender learns pass or drop without an answer from anyone.
        const QByteArray v4 = KillSwitch::rules(QStringLiteral("10.77.0.1"), 1194, QStringLiteral("udp"),
                                                QStringLiteral("ostrel0"));
        const QByteArray mapped = KillSwitch::rules(QStringLiteral("::ffff:10.77.0.1"), 1194,
                                                    QStringLiteral("udp"), QStringLiteral("ostrel0"));
        const QByteArray v6 = KillSwitch::rules(QStringLiteral("2001:db8::1"), 1194, QStringLiteral("udp"),
                                                QStringLiteral("ostrel0"));
        // Its row sends UDP to the same address and port with the right mark, which leaves the
        // protocol as the one thing that can cause the drop.
        const QByteArray tcp = KillSwitch::rules(QStringLiteral("10.77.0.1"), 443, QStringLiteral("tcp"),
                                                 QStringLiteral("ostrel0"));
        // The guard is told the tunnel and nothing about the server.
        const QByteArray guard = KillSwitch::guardRules(QStringLiteral("ostrel0"));
        // strongSwan's user-space path has a device of its own (here the lab's "ostrel0"); the
        // kernel path has none and is matched by its IPsec policies.
        const QByteArray ike = KillSwitch::rules(QStringLiteral("10.77.0.1"), 500, QStringLiteral("ikev2"),
                                                 QStringLiteral("ostrel0"));
        // The lab has no device called "ipsec9" and sets up no IPsec policy, so with these rules
        // nothing it sends counts as tunnel traffic. The kernel path rows therefore cover the
        // exception for the server and the drops, not a packet that a policy covers.
        const QByteArray ikeKernel = KillSwitch::rules(QStringLiteral("10.77.0.1"), 500, QStringLiteral("ipsec"),
                                                       KillSwitch::TunnelPath{QStringLiteral("ipsec9"), true});
        const QByteArray guardKernel = KillSwitch::guardRules(KillSwitch::TunnelPath{QStringLiteral("ipsec9"), true});
        // Keeps the stream order in one place; it must follow the order of the addColumn() calls
        // above.
        const auto row = [](const char *name, const QByteArray &rules, bool forwarded,
                            const QStringList &packet, const char *outcome) {
            QTest::newRow(name) << rules << forwarded << packet << QString::fromLatin1(outcome);
        };

        row("kill switch: OpenVPN to the server", v4, false, {"udp", "10.77.0.1", "1194", mark}, "pass");
        // The right address and port are not enough: without the socket mark, any local program
        // could reach the server outside the tunnel.
        row("kill switch: another process to the server", v4, false, {"udp", "10.77.0.1", "1194", "0"},
            "drop");
        row("kill switch: marked, other port", v4, false, {"udp", "10.77.0.1", "53", mark}, "drop");
        row("kill switch: tcp server, udp packet", tcp, false, {"udp", "10.77.0.1", "443", mark}, "drop");
        row("kill switch: the internet", v4, false, {"udp", "10.79.0.1", "7777", "0"}, "drop");
        // The rules were built for an IPv4 server, yet IPv6 has to be closed as well. 2001:db8::99
        // falls in the uplink's own /64.
        row("kill switch: the internet over IPv6", v4, false, {"udp", "2001:db8::99", "7777", "0"}, "drop");
        row("kill switch: through the tunnel", v4, false, {"udp", "10.78.0.1", "7777", "0"}, "pass");
        row("kill switch: loopback", v4, false, {"udp", "127.0.0.1", "7777", "0"}, "pass");
        row("kill switch: mapped server address", mapped, false, {"udp", "10.77.0.1", "1194", mark}, "pass");
        row("kill switch: IPv6 server", v6, false, {"udp", "2001:db8::1", "1194", mark}, "pass");
        row("kill switch: IPv6 server, unmarked", v6, false, {"udp", "2001:db8::1", "1194", "0"}, "drop");
        // An IPv6 server on the link, or the router towards it, is found by neighbour discovery.
        // If types 133, 135 and 136 were dropped, the marked packets would have no link address to
        // go to.
        row("kill switch: neighbour solicitation", v6, false, {"icmp6", "2001:db8::1", "135", "255"}, "pass");
        row("kill switch: neighbour advertisement", v6, false, {"icmp6", "2001:db8::1", "136", "255"},
            "pass");
        row("kill switch: router solicitation", v6, false, {"icmp6", "2001:db8::1", "133", "255"}, "pass");
        // Routers lower the hop limit, so a value of 255 proves that a discovery message never
        // crossed one. The same type 135 with 64 must be dropped.
        row("kill switch: solicitation from off the link", v6, false, {"icmp6", "2001:db8::1", "135", "64"},
            "drop");
        // Type 128 is an echo request. It carries the hop limit of 255 that discovery needs, so
        // here the type alone decides.
        row("kill switch: ping6", v6, false, {"icmp6", "2001:db8::1", "128", "255"}, "drop");
        // A forwarding drop is invisible to the sender behind the lab, so the script reads
        // counters instead. It prints "pass" if postrouting counted the packet, "drop" if only the
        // forward hook did, and "never forwarded" if neither did, which matches no outcome and
        // fails the row.
        row("kill switch: forwarded to the internet", v4, true, {"udp", "10.79.0.1", "7777", "0"}, "drop");
        row("kill switch: forwarded through the tunnel", v4, true, {"udp", "10.78.0.1", "7777", "0"}, "pass");

        row("IKE: to the server's port 500", ike, false, {"udp", "10.77.0.1", "500", mark}, "pass");
        // The rules were built with port 500 alone, but IKE moves to 4500 when it finds a NAT, so
        // both must be open to the server.
        row("IKE: to the server's NAT-T port 4500", ike, false, {"udp", "10.77.0.1", "4500", mark}, "pass");
        row("IKE: another process to port 4500", ike, false, {"udp", "10.77.0.1", "4500", "0"}, "drop");
        // The mark does not open other ports: 1194 is the port in the OpenVPN rules, not in these.
        row("IKE: marked, OpenVPN's port", ike, false, {"udp", "10.77.0.1", "1194", mark}, "drop");
        row("IKE: marked, to another host", ike, false, {"udp", "10.79.0.1", "4500", mark}, "drop");
        row("IKE: through the tunnel device", ike, false, {"udp", "10.78.0.1", "7777", "0"}, "pass");
        row("IKE, kernel path: NAT-T to the server", ikeKernel, false, {"udp", "10.77.0.1", "4500", mark},
            "pass");
        // With no policy this packet would leave the uplink in the clear, which is what the rules
        // must prevent when there is no tunnel device to match.
        row("IKE, kernel path: the internet without a policy", ikeKernel, false,
            {"udp", "10.79.0.1", "7777", "0"}, "drop");
        row("IKE, kernel path: forwarded without a policy", ikeKernel, true, {"udp", "10.79.0.1", "7777", "0"},
            "drop");
        row("guard, kernel path: IPv6 without a policy", guardKernel, false, {"udp", "2001:db8::99", "7777", "0"},
            "drop");

        row("guard: IPv4 is left alone", guard, false, {"udp", "10.79.0.1", "7777", "0"}, "pass");
        row("guard: IPv6 beside the tunnel", guard, false, {"udp", "2001:db8::99", "7777", "0"}, "drop");
        row("guard: IPv6 through the tunnel", guard, false, {"udp", "2001:db8:78::1", "7777", "0"}, "pass");
        // No server address went into the guard, so it cannot let this packet out by destination.
        // Unlike the dropped packet to 2001:db8::99, it carries the socket mark.
        row("guard: OpenVPN to an IPv6 server", guard, false, {"udp", "2001:db8::1", "1194", mark}, "pass");
        row("guard: IPv6 loopback", guard, false, {"udp", "::1", "7777", "0"}, "pass");
        // The guard closes IPv6 beside the tunnel but, like the kill switch, has to leave
        // neighbour discovery working.
        row("guard: neighbour solicitation", guard, false, {"icmp6", "2001:db8::1", "135", "255"}, "pass");
        row("guard: ping6", guard, false, {"icmp6", "2001:db8::1", "128", "255"}, "drop");
        row("guard: forwarded IPv6", guard, true, {"udp", "2001:db8::99", "7777", "0"}, "drop");
        row("guard: forwarded IPv4", guard, true, {"udp", "10.79.0.1", "7777", "0"}, "pass");
    }

    // The rules pass through a file because the script loads them with nft from the path in RULES.
    // A syntax error in the generated text therefore fails the case too.
    void packets()
    {
        QFETCH(QByteArray, rules);
        QFETCH(bool, forwarded);
        QFETCH(QStringList, packet);
        QFETCH(QString, outcome);
        const QString rulesPath = QDir(m_dir.path()).filePath(QStringLiteral("rules.nft"));
        QFile f(rulesPath);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(rules);
        // Needed before the lab starts: f lives until the end of the function, and its buffered
        // text might not be on disk when nft reads the file.
        f.close();

        QProcess lab;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("RULES"), rulesPath);
        env.insert(QStringLiteral("PROBE"), QDir(m_dir.path()).filePath(QStringLiteral("probe.py")));
        // The system interpreter starts in a fraction of the time a version-manager shim takes.
        env.insert(QStringLiteral("PYTHON"), QFile::exists(QStringLiteral("/usr/bin/python3"))
                                                 ? QStringLiteral("/usr/bin/python3")
                                                 : QStringLiteral("python3"));
        env.insert(QStringLiteral("FORWARD"), forwarded ? QStringLiteral("1") : QStringLiteral("0"));
        // Appended, so a tool that the caller's PATH already finds keeps its precedence.
        env.insert(QStringLiteral("PATH"),
                   env.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
        lab.setProcessEnvironment(env);
        // With "sh -c", the first word after the script becomes $0. "lab" fills that place so that
        // the packet's four strings arrive as $1 to $4, which the script hands to the probe as
        // "$@".
        lab.start(QStringLiteral("unshare"),
                  QStringList{QStringLiteral("--net"), QStringLiteral("sh"), QStringLiteral("-c"),
                              QString::fromUtf8(kLab), QStringLiteral("lab")} +
                      packet);
        // The limit leaves ample room: the script's two polling loops sleep for about one second
        // each at most. It also fails if unshare could not be started.
        QVERIFY(lab.waitForFinished(20000));
        const QString err = QString::fromUtf8(lab.readAllStandardError());
        // A kernel without ESP (this machine's) usually has no IPsec matching in nftables either.
        if (lab.exitCode() != 0 && rules.contains("ipsec exists") &&
            err.contains(QLatin1String("Operation not supported")))
            QSKIP("this kernel's nftables cannot match IPsec policies");
        // The script runs with set -e, so a setup step that fails ends it with an error, and its
        // message is shown here. A dropped packet is no error: the probe prints "drop" and exits
        // with 0.
        QVERIFY2(lab.exitCode() == 0, qPrintable(err));
        // trimmed() takes off the final newline. A send that fails for another reason prints
        // "error" and its errno, so the mismatch shows the cause.
        QCOMPARE(QString::fromUtf8(lab.readAllStandardOutput()).trimmed(), outcome);
    }
};

// Needs no display. The moc output is included below because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestKillSwitchRules)
#include "tst_killswitchrules.moc"
