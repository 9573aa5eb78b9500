#include "support/fakeatomengine.h"

void FakeAtomEngine::append(const QString &entry)
{
    std::lock_guard lock(m_mutex);
    m_log.append(entry);
}

void FakeAtomEngine::dial(const AtomDialRequest &request, std::function<void(const QString &)> completion,
                          ErrorBlock failed)
{
    {
        std::lock_guard lock(m_mutex);
        m_dials.append(request);
        m_log.append(QStringLiteral("dial ") + request.properties.countryCode());
    }
    m_completion = std::move(completion);
    m_failed = std::move(failed);
    if (m_mode == Mode::Tunnel)
        m_events->engineStateChanged(2);
}

void FakeAtomEngine::cancel()
{
    tearDown(QStringLiteral("cancel"));
}

void FakeAtomEngine::disconnect()
{
    tearDown(QStringLiteral("disconnect"));
}

// Cancel and disconnect alike: a dial or tunnel under way goes down as a tunnel does,
// "disconnecting" then "disconnected" (held between the two when the test asks); nothing under
// way just reports "disconnected".
void FakeAtomEngine::tearDown(const QString &entry)
{
    bool hold = false;
    {
        std::lock_guard lock(m_mutex);
        m_log.append(entry);
        hold = m_holdTeardown;
    }
    if (m_mode != Mode::Tunnel)
        return;
    const bool running = m_up || m_completion;
    m_completion = nullptr;
    m_failed = nullptr;
    m_up = false;
    if (running) {
        m_events->engineStateChanged(5);
        if (hold) {
            m_tearingDown = true;
            return;
        }
    }
    m_events->engineStateChanged(1);
}

void FakeAtomEngine::applyOnDemand(const AtomOnDemandConfiguration &configuration,
                                   std::function<void()> completion, ErrorBlock)
{
    append(QStringLiteral("onDemand alwaysOn=%1").arg(int(configuration.alwaysOnEnable())));
    completion();
}

void FakeAtomEngine::fetchInventory(std::function<void(const AtomInventory &)> completion, ErrorBlock failed)
{
    std::optional<AtomInventory> answer;
    {
        std::lock_guard lock(m_mutex);
        m_log.append(QStringLiteral("inventory"));
        if (!m_inventoryAnswers.isEmpty())
            answer =
                m_inventoryAnswers.size() > 1 ? m_inventoryAnswers.takeFirst() : m_inventoryAnswers.first();
    }
    if (answer)
        completion(*answer);
    else
        failed(AtomError(QString::fromLatin1(AtomErrorDomain), AtomError::NetworkError,
                         QStringLiteral("offline")));
}

void FakeAtomEngine::emitState(int state)
{
    onSdkThread([this, state] { m_events->engineStateChanged(state); });
}

void FakeAtomEngine::emitPackets(qint64 received, qint64 sent)
{
    onSdkThread([this, received, sent] { m_events->enginePacketsTransmitted(received, sent); });
}

void FakeAtomEngine::emitKillSwitch(bool active)
{
    onSdkThread([this, active] { m_events->engineKillSwitchChanged(active); });
}

void FakeAtomEngine::emitConnectionDetails(const AtomConnectionDetails &details)
{
    onSdkThread([this, details] { m_events->engineConnectionDetails(details); });
}

void FakeAtomEngine::completeDial()
{
    onSdkThread([this] {
        auto completion = std::exchange(m_completion, {});
        if (!completion)
            return;
        m_failed = nullptr;
        if (m_mode == Mode::Tunnel) {
            m_up = true;
            m_events->engineStateChanged(3);
        }
        completion(QStringLiteral("de-frankfurt-01"));
    });
}

void FakeAtomEngine::failDial(const AtomError &error)
{
    onSdkThread([this, error] {
        auto failed = std::exchange(m_failed, {});
        if (!failed)
            return;
        if (m_mode == Mode::Tunnel)
            m_completion = nullptr;
        failed(error);
        if (m_mode == Mode::Tunnel)
            m_events->engineStateChanged(1);
    });
}

void FakeAtomEngine::setHoldTeardown(bool hold)
{
    std::lock_guard lock(m_mutex);
    m_holdTeardown = hold;
}

void FakeAtomEngine::finishTeardown()
{
    onSdkThread([this] {
        if (!m_tearingDown)
            return;
        m_tearingDown = false;
        m_events->engineStateChanged(1);
    });
}

void FakeAtomEngine::setInventoryAnswers(const QList<std::optional<AtomInventory>> &answers)
{
    std::lock_guard lock(m_mutex);
    m_inventoryAnswers = answers;
}

QStringList FakeAtomEngine::log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

int FakeAtomEngine::count(const QString &entry) const
{
    std::lock_guard lock(m_mutex);
    return int(m_log.count(entry));
}

QList<AtomDialRequest> FakeAtomEngine::dials() const
{
    std::lock_guard lock(m_mutex);
    return m_dials;
}

QStringList FakeAtomEngine::dialledLocations() const
{
    QStringList out;
    for (const AtomDialRequest &r : dials()) {
        const QString city = r.properties.city() ? r.properties.city()->name() : QString();
        out << (city.isEmpty() ? r.properties.countryCode() : r.properties.countryCode() + QLatin1Char('/') + city);
    }
    return out;
}
