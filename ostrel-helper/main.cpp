// ostrel-helper: the privileged half of Ostrel VPN. Runs OpenVPN and the kill switch for members
// of one group, over a unix socket. See README.md.

#include "ostrel-helper/helperserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <grp.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

int fail(const QString &message, int code = 1)
{
    // Returns the code so that main() can report and exit in one statement: 2 for a wrong user or
    // group, 1 when listening fails.
    std::fprintf(stderr, "ostrel-helper: %s\n", qPrintable(message));
    return code;
}

bool resolveGroup(const QString &name, gid_t *gid)
{
    bool numeric = false;
    const uint n = name.toUInt(&numeric);
    // A number is taken as it is, without a lookup: "1000" gives gid 1000 even if no such group
    // exists, and a group whose name is all digits can't be reached by name.
    if (numeric) {
        *gid = gid_t(n);
        return true;
    }
    // getgrnam() returns storage that a later call may overwrite, so only the gid is copied out.
    // On failure *gid keeps its value.
    struct group *g = getgrnam(name.toLocal8Bit().constData());
    if (!g)
        return false;
    *gid = g->gr_gid;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // SIGTERM and SIGINT are read from a signalfd so the clean stop runs on the event loop.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before anything can start a thread, as threads inherit the mask; a thread with these
    // signals unblocked would let one kill the process without the clean stop. One that arrives
    // before the signalfd exists stays pending and is read once the loop runs.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a peer that has gone then fails with an error instead of ending the helper.
    signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel-helper"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Ostrel VPN's privileged tunnel helper."));
    parser.addHelpOption();
    const QCommandLineOption socketOpt(QStringLiteral("socket"), QStringLiteral("Unix socket to listen on."),
                                       QStringLiteral("PATH"), QStringLiteral("/run/ostrel/helper.sock"));
    const QCommandLineOption groupOpt(QStringLiteral("group"),
                                      QStringLiteral("Group (name or number) whose members may connect."),
                                      QStringLiteral("GROUP"), QStringLiteral("ostrel-vpn"));
    const QCommandLineOption stateOpt(QStringLiteral("state-dir"),
                                      QStringLiteral("Private folder for the tunnel's files."),
                                      QStringLiteral("DIR"), QStringLiteral("/run/ostrel/state"));
    const QCommandLineOption openvpnOpt(QStringLiteral("openvpn"), QStringLiteral("OpenVPN executable."),
                                        QStringLiteral("PATH"), QStringLiteral("/usr/sbin/openvpn"));
    const QCommandLineOption nftOpt(QStringLiteral("nft"), QStringLiteral("nft executable."),
                                    QStringLiteral("PATH"), QStringLiteral("/usr/sbin/nft"));
    const QCommandLineOption ipOpt(QStringLiteral("ip"),
                                   QStringLiteral("ip executable, to clear what a tunnel leaves behind."),
                                   QStringLiteral("PATH"), QStringLiteral("/usr/sbin/ip"));
    const QCommandLineOption charonOpt(QStringLiteral("charon"),
                                       QStringLiteral("strongSwan's daemon, for IKEv2 and IPSec."),
                                       QStringLiteral("PATH"), QStringLiteral("/usr/lib/ipsec/charon"));
    const QCommandLineOption pluginsOpt(QStringLiteral("ipsec-plugins"),
                                        QStringLiteral("strongSwan's plugin folder."), QStringLiteral("DIR"),
                                        QStringLiteral("/usr/lib/ipsec/plugins"));
    // Has no default, unlike the other paths here, so the resolver file has to be named
    // explicitly.
    const QCommandLineOption resolvOpt(
        QStringLiteral("resolv-conf"),
        QStringLiteral(
            "Resolver file to point at the server's pushed DNS while connected (e.g. /etc/resolv.conf)."),
        QStringLiteral("PATH"));
    parser.addOptions({socketOpt, groupOpt, stateOpt, openvpnOpt, nftOpt, ipOpt, charonOpt, pluginsOpt, resolvOpt});
    // Exits by itself on --help or an unknown option. It comes before the root check, so any user
    // can read the help.
    parser.process(app);

    if (geteuid() != 0)
        return fail(QStringLiteral("must run as root"), 2);

    HelperOptions options;
    options.socketPath = parser.value(socketOpt);
    options.stateDir = parser.value(stateOpt);
    options.openvpn = parser.value(openvpnOpt);
    options.nft = parser.value(nftOpt);
    options.ip = parser.value(ipOpt);
    options.charon = parser.value(charonOpt);
    options.ipsecPluginDir = parser.value(pluginsOpt);
    options.resolvConf = parser.value(resolvOpt);
    if (!resolveGroup(parser.value(groupOpt), &options.group))
        return fail(QStringLiteral("unknown group %1").arg(parser.value(groupOpt)), 2);

    HelperServer server(options);
    QString error;
    // Must succeed before the ready line below is printed; the reason for a failure comes back in
    // error.
    if (!server.listen(&error))
        return fail(error);

    // Takes the same set that was blocked above, since a signalfd only receives signals that are
    // not delivered the usual way. SFD_CLOEXEC keeps the descriptor out of the programs the helper
    // runs.
    const int sfd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    QSocketNotifier notifier(sfd, QSocketNotifier::Read);
    // Runs as ordinary code on the event loop, free of the limits of a signal handler. The
    // captures by reference hold because server, sfd and app live in main()'s frame until exec()
    // has returned.
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        // Reading takes the signal off the descriptor, which would otherwise stay readable. The
        // contents go unused, as SIGTERM and SIGINT lead to the same stop.
        signalfd_siginfo info;
        (void)::read(sfd, &info, sizeof(info));
        // Called before quit(), while the server and the application object both still exist.
        server.shutdown();
        app.quit();
    });

    std::printf("listening on %s\n", qPrintable(options.socketPath));
    // Into a pipe or a file stdout is fully buffered, so without the flush whoever waits for this
    // line might not see it until exit.
    std::fflush(stdout);
    // Returns 0 after the quit() above; then the locals are destroyed in reverse order, the
    // notifier and the server before app.
    return app.exec();
}
