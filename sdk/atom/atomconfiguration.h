#pragma once

#include <QString>

// How the SDK is set up, once per process. The first group is what any app configures; the
// second group tunes the built-in simulated tunnel (where the server inventory lives, which extra
// CA to trust for it, and how the tunnel behaves over time).
class AtomConfiguration
{
public:
    QString secretKey() const { return m_secretKey; }
    void setSecretKey(const QString &key) { m_secretKey = key; }
    QString vpnInterfaceName() const { return m_vpnInterfaceName; }
    void setVpnInterfaceName(const QString &name) { m_vpnInterfaceName = name; }
    QString tunnelProviderBundleIdentifier() const { return m_tunnelProviderBundleIdentifier; }
    void setTunnelProviderBundleIdentifier(const QString &id) { m_tunnelProviderBundleIdentifier = id; }
    QString wireGuardTunnelProviderBundleIdentifier() const
    {
        return m_wireGuardTunnelProviderBundleIdentifier;
    }
    void setWireGuardTunnelProviderBundleIdentifier(const QString &id)
    {
        m_wireGuardTunnelProviderBundleIdentifier = id;
    }
    QString appGroupIdentifier() const { return m_appGroupIdentifier; }
    void setAppGroupIdentifier(const QString &id) { m_appGroupIdentifier = id; }

    // Base of the SDK service, e.g. https://127.0.0.1:47443/sdk (no trailing slash needed).
    QString apiBaseUrl() const { return m_apiBaseUrl; }
    void setApiBaseUrl(const QString &url) { m_apiBaseUrl = url; }
    // PEM file with extra CA certificates to trust for the SDK service; empty = system store only.
    QString trustedCaFile() const { return m_trustedCaFile; }
    void setTrustedCaFile(const QString &path) { m_trustedCaFile = path; }
    // Time from the start of a dial until the server is asked for a session.
    int dialTimeMs() const { return m_dialTimeMs; }
    void setDialTimeMs(int ms) { m_dialTimeMs = ms; }
    // Bytes per second moved through a running tunnel (three quarters received, one quarter sent).
    qint64 packetRate() const { return m_packetRate; }
    void setPacketRate(qint64 bytesPerSecond) { m_packetRate = bytesPerSecond; }
    // How often the packet totals are reported at most.
    int packetIntervalMs() const { return m_packetIntervalMs; }
    void setPacketIntervalMs(int ms) { m_packetIntervalMs = ms; }
    // Totals are reported once they have grown by this many bytes, or have changed and the last
    // report is the quiet interval old; 0 reports them every packet interval.
    qint64 packetReportStepBytes() const { return m_packetReportStepBytes; }
    void setPacketReportStepBytes(qint64 bytes) { m_packetReportStepBytes = bytes; }
    int packetQuietIntervalMs() const { return m_packetQuietIntervalMs; }
    void setPacketQuietIntervalMs(int ms) { m_packetQuietIntervalMs = ms; }
    // Time between "disconnecting" and "disconnected".
    int teardownTimeMs() const { return m_teardownTimeMs; }
    void setTeardownTimeMs(int ms) { m_teardownTimeMs = ms; }

    // Where ostrel-helper listens. A helper that answers there at launch runs the tunnels.
    QString helperSocketPath() const { return m_helperSocketPath; }
    void setHelperSocketPath(const QString &path) { m_helperSocketPath = path; }
    // Whether the simulated tunnel stands in when no helper answers (development builds only).
    bool simulatedEngineAllowed() const { return m_simulatedEngineAllowed; }
    void setSimulatedEngineAllowed(bool allowed) { m_simulatedEngineAllowed = allowed; }

private:
    QString m_secretKey;
    QString m_vpnInterfaceName;
    QString m_tunnelProviderBundleIdentifier;
    QString m_wireGuardTunnelProviderBundleIdentifier;
    QString m_appGroupIdentifier;
    QString m_apiBaseUrl;
    QString m_trustedCaFile;
    int m_dialTimeMs = 1500;
    qint64 m_packetRate = 200000;
    int m_packetIntervalMs = 1000;
    qint64 m_packetReportStepBytes = 1'000'000;
    int m_packetQuietIntervalMs = 30'000;
    int m_teardownTimeMs = 300;
    QString m_helperSocketPath;
    bool m_simulatedEngineAllowed = true;
};
