#pragma once

#include <QObject>

class QLocalServer;

// One running copy per user: a second launch tells the first to come forward, then exits.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    // True when another copy answered and was asked to reopen (or, with `quit`, to quit); this
    // copy should exit.
    bool notifyRunningInstance(bool quit = false);
    // Starts listening for later launches.
    bool listen();

signals:
    void reopenRequested();
    void quitRequested();

private:
    QString m_name;
    QLocalServer *m_server = nullptr;
};
