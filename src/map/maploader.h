#pragma once

#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

class Dispatcher;
class MapGeometry;
class QObject;
class QThreadPool;

// Loads the map geometry once, on a serial background queue ("ostrel.map.geo"), and keeps it for
// everyone who asks afterwards. The app makes one over its own resources; tests make their
// own over a folder of their choosing.
class MapLoader
{
public:
    explicit MapLoader(QString resourceDirectory);
    ~MapLoader(); // waits for a running load
    MapLoader(const MapLoader &) = delete;
    MapLoader &operator=(const MapLoader &) = delete;

    // The running bundle's Resources folder; the source tree's resources/ outside a bundle.
    static QString defaultResourceDirectory();

    // Queues one job: unless the outlines are already loaded it reads both resources and
    // publishes the geometry; then `ready` runs on the main queue through `dispatcher`, unless
    // `context` has been destroyed by then. Call from the main thread.
    void load(Dispatcher *dispatcher, QObject *context, std::function<void()> ready);

    // The published geometry, or null before the first load has finished. Any thread.
    std::shared_ptr<const MapGeometry> geometry() const;

    // Blocks until every queued job has run (tests and benchmarks).
    void waitForIdle();

private:
    void publish(std::shared_ptr<const MapGeometry> geometry);

    QString m_directory;
    std::unique_ptr<QThreadPool> m_queue;
    mutable QMutex m_mutex;
    std::shared_ptr<const MapGeometry> m_geometry;
};
