#include "map/maploader.h"

#include "platform/bundleinfo.h"
#include "platform/clock.h"
#include "map/mapgeometry.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

namespace {

QByteArray readResource(const QString &directory, const QString &name)
{
    QFile file(QDir(directory).filePath(name + QStringLiteral(".bin")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

MapLoader::MapLoader(QString resourceDirectory)
    : m_directory(std::move(resourceDirectory)), m_queue(std::make_unique<QThreadPool>())
{
    m_queue->setMaxThreadCount(1); // serial: a second request finds the first one's result
    m_queue->setObjectName(QStringLiteral("ostrel.map.geo"));
}

MapLoader::~MapLoader()
{
    m_queue->waitForDone();
}

QString MapLoader::defaultResourceDirectory()
{
    return BundleInfo::forRunningApp().resourcesPath;
}

void MapLoader::load(Dispatcher *dispatcher, QObject *context, std::function<void()> ready)
{
    // The guard is made here, on the main thread, and only tested there.
    QPointer<QObject> guard(context);
    const bool bound = context != nullptr;
    m_queue->start([this, dispatcher, guard, bound, ready = std::move(ready)]() mutable {
        auto current = geometry();
        if (!current || !current->hasWorld()) {
            publish(MapGeometry::build(readResource(m_directory, QStringLiteral("world50m")),
                                       readResource(m_directory, QStringLiteral("citycoords"))));
        }
        dispatcher->post([guard = std::move(guard), bound, ready = std::move(ready)] {
            if (!bound || guard)
                ready();
        });
    });
}

std::shared_ptr<const MapGeometry> MapLoader::geometry() const
{
    QMutexLocker lock(&m_mutex);
    return m_geometry;
}

void MapLoader::publish(std::shared_ptr<const MapGeometry> geometry)
{
    QMutexLocker lock(&m_mutex);
    m_geometry = std::move(geometry);
}

void MapLoader::waitForIdle()
{
    m_queue->waitForDone();
}
