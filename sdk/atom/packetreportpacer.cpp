#include "atom/packetreportpacer.h"

#include <algorithm>

bool PacketReportPacer::shouldReport(qint64 total, qint64 nowMs)
{
    const bool due = !m_reported || total < m_lastTotal ||
                     total - m_lastTotal >= std::max<qint64>(1, m_stepBytes) ||
                     (total != m_lastTotal && nowMs - m_lastMs >= m_quietMs);
    if (!due)
        return false;
    m_reported = true;
    m_lastTotal = total;
    m_lastMs = nowMs;
    return true;
}

qint64 PacketReportPacer::intervalMs(qint64 bytesPerSecond, qint64 stepBytes, qint64 minMs, qint64 quietMs)
{
    const qint64 quiet = std::max(minMs, quietMs);
    if (stepBytes <= 0)
        return minMs;
    if (bytesPerSecond <= 0)
        return quiet;
    // Rounded up, so that each report carries at least the step.
    const qint64 toStep = (stepBytes * 1000 + bytesPerSecond - 1) / bytesPerSecond;
    return std::clamp(toStep, minMs, quiet);
}
