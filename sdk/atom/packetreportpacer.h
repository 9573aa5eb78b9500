#pragma once

#include <QtGlobal>

// Which packet totals are worth a report. A report wakes the app, and most of them say almost
// nothing: totals are reported when they have grown by the step since the last report, when they
// changed and the last report is a quiet interval old, and at once for the first totals of a
// session or totals that fell (a new session). A step of 0 reports every change.
class PacketReportPacer
{
public:
    PacketReportPacer(qint64 stepBytes, qint64 quietMs) : m_stepBytes(stepBytes), m_quietMs(quietMs) {}

    // A new session: its first totals are reported.
    void reset() { m_reported = false; }
    // Totals (received + sent) seen at nowMs (any monotonic clock); true when they are to be reported.
    bool shouldReport(qint64 total, qint64 nowMs);

    // How often an engine whose totals grow at bytesPerSecond has something to report, never more
    // often than minMs.
    static qint64 intervalMs(qint64 bytesPerSecond, qint64 stepBytes, qint64 minMs, qint64 quietMs);

private:
    qint64 m_stepBytes;
    qint64 m_quietMs;
    bool m_reported = false;
    qint64 m_lastTotal = 0;
    qint64 m_lastMs = 0;
};
