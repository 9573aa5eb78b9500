#pragma once

#include <QByteArray>
#include <QString>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// A unix socket standing where ostrel-helper listens. With a reply it listens and answers each
// client's first line with it, on its own thread (probes block the thread that makes them); without
// one it is only bound, like the socket file a stopped helper leaves behind.
class HelperSocket
{
public:
    HelperSocket(const QString &path, QByteArray reply) : m_reply(std::move(reply))
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.toLocal8Bit().constData(), sizeof(addr.sun_path) - 1);
        (void)bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
        if (m_reply.isEmpty())
            return;
        listen(m_fd, 4);
        m_thread = std::thread([this] {
            for (;;) {
                const int client = accept(m_fd, nullptr, nullptr);
                if (client < 0)
                    return;
                char buf[256];
                (void)read(client, buf, sizeof(buf));
                (void)write(client, m_reply.constData(), size_t(m_reply.size()));
                close(client);
            }
        });
    }
    ~HelperSocket()
    {
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        if (m_thread.joinable())
            m_thread.join();
    }
    HelperSocket(const HelperSocket &) = delete;
    HelperSocket &operator=(const HelperSocket &) = delete;

    static QByteArray hello() { return "{\"v\":1,\"type\":\"hello\"}\n"; }
    static QByteArray forbidden() { return "{\"v\":1,\"type\":\"error\",\"code\":\"forbidden\"}\n"; }

private:
    int m_fd = -1;
    QByteArray m_reply;
    std::thread m_thread;
};
