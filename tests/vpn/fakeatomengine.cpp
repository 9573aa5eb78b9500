#include "fakeatomengine.h"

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
    QMetaObject::invokeMethod(
        this, [this, state] { m_events->engineStateChanged(state); }, Qt::QueuedConnection);
}

void FakeAtomEngine::emitPackets(qint64 received, qint64 sent)
{
    QMetaObject::invokeMethod(
        this, [this, received, sent] { m_events->enginePacketsTransmitted(received, sent); },
        Qt::QueuedConnection);
}

void FakeAtomEngine::completeDial()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (auto c = std::exchange(m_completion, {}))
                c(QStringLiteral("de-frankfurt-01"));
        },
        Qt::QueuedConnection);
}

void FakeAtomEngine::failDial(const AtomError &error)
{
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            if (auto f = std::exchange(m_failed, {}))
                f(error);
        },
        Qt::QueuedConnection);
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
