#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (logout, shutdown, `kill`, Ctrl+C in a terminal) into a Qt
// signal on the main thread, so they take the app's own quit path instead of ending the process
// with the tunnel still up. One instance at a time; the default dispositions come back when it
// goes.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    // Emitted on the main thread for each signal received.
    void requested(int signalNumber);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};
