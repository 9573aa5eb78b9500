#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QIODevice;

// SHA-256 of a file, read in 64 KiB chunks so a large image never sits in memory whole.
// Empty when the file cannot be opened or a read fails. Any thread.
std::optional<QByteArray> sha256HexOfFile(const QString &path); // 64 lower-case hex digits
// The same over an open device, read to its end.
std::optional<QByteArray> sha256HexOf(QIODevice &device);
