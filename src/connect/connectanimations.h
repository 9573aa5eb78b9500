#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

class Clock;
class Dispatcher;
class QWidget;

// Endless animations of one view, kept under a key like layer animations ("pulse", "spin"):
// adding a key that runs already changes nothing, so repeated renders never restart them.
// While at least one runs and the view is on screen (not hidden, not minimised), the view is repainted at
// about 60 Hz from the dispatcher; the view asks progress() when it paints. Time is the clock's monotonic
// time, so tests step the animations in virtual time.
class ConnectAnimations : public QObject
{
    Q_OBJECT
public:
    ConnectAnimations(Clock *clock, Dispatcher *dispatcher, QWidget *view);
    ~ConnectAnimations() override;

    bool has(const QString &key) const { return m_runs.contains(key); }
    // Starts a run of `durationMs` per period, repeating forever; with autoreverses the progress
    // goes 0 → 1 → 0 over two periods.
    void add(const QString &key, std::int64_t durationMs, bool autoreverses);
    void remove(const QString &key);
    // Where the run stands now, 0 to 1; none when no run has that key.
    std::optional<double> progress(const QString &key) const;
    // When the run began (monotonic ms); none when no run has that key.
    std::optional<std::int64_t> startedAt(const QString &key) const;
    bool isTicking() const { return m_timer != 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Run
    {
        std::int64_t start;
        std::int64_t duration;
        bool autoreverses;
    };
    void updateTimer();

    Clock *m_clock;
    Dispatcher *m_dispatcher;
    QPointer<QWidget> m_view;
    QHash<QString, Run> m_runs;
    std::uint64_t m_timer = 0;
    bool m_seen; // on screen: shown and not in a minimised window
};
