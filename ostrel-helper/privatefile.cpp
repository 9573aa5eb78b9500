#include "ostrel-helper/privatefile.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace PrivateFile {

bool write(const QString &path, const QByteArray &data, Mode mode)
{
    const QByteArray p = QFile::encodeName(path);
    if (mode == Mode::Replace)
        ::unlink(p.constData());
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    for (qsizetype done = 0; ok && done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        ok = n > 0;
        done += ok ? n : 0;
    }
    if (ok && mode == Mode::CreateOnly)
        ok = ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(p.constData());
    return ok;
}

} // namespace PrivateFile
