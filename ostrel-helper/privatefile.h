#pragma once

#include <QByteArray>
#include <QString>

namespace PrivateFile {

enum class Mode
{
    Replace,   // an existing file is removed first
    CreateOnly // fails with errno EEXIST when the file exists; synced to disk before it counts
};

// Writes a file of mode 0600 that exists before any byte is written, never through a link, so a
// secret is never readable by others. A failed write leaves no partial file behind.
bool write(const QString &path, const QByteArray &data, Mode mode);

} // namespace PrivateFile
