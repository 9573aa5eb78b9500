#pragma once

#include "atom/atomengine.h"
#include "atom/atominventory.h"

#include <QList>
#include <QStringList>
#include <mutex>

#include <optional>

// A tunnel engine that reports only what the test tells it to. Every call the SDK makes is logged
// ("dial DE", "cancel", "disconnect", "onDemand alwaysOn=1", "inventory"); the test's scripting
// calls may come from any thread and run on the SDK thread in order, so after
// AtomManager::waitUntilIdle() they have been delivered.
class FakeAtomEngine final : public AtomEngine
{
    Q_OBJECT
public:
    void start(AtomEngineEvents *events, const AtomConfiguration &) override { m_events = events; }
    void dial(const AtomDialRequest &request, std::function<void(const QString &)> completion,
              ErrorBlock failed) override;
    void cancel() override { append(QStringLiteral("cancel")); }
    void disconnect() override { append(QStringLiteral("disconnect")); }
    void applyOnDemand(const AtomOnDemandConfiguration &configuration, std::function<void()> completion,
                       ErrorBlock failed) override;
    void fetchInventory(std::function<void(const AtomInventory &)> completion, ErrorBlock failed) override;

    // Scripting
    void emitState(int state);
    void emitPackets(qint64 received, qint64 sent);
    void completeDial();
    void failDial(const AtomError &error);
    // Answers for inventory requests in turn, the last one repeating; nothing = the request fails.
    void setInventoryAnswers(const QList<std::optional<AtomInventory>> &answers);

    // Records
    QStringList log() const;
    int count(const QString &entry) const;
    QList<AtomDialRequest> dials() const;

private:
    void append(const QString &entry);

    AtomEngineEvents *m_events = nullptr;
    std::function<void(const QString &)> m_completion;
    ErrorBlock m_failed;
    mutable std::mutex m_mutex;
    QStringList m_log;
    QList<AtomDialRequest> m_dials;
    QList<std::optional<AtomInventory>> m_inventoryAnswers;
};
