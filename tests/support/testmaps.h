#pragma once

#include "map/maploader.h"

// The map geometry takes a while to build and is only read once built, so the tests of one
// process share one loader over the app's resources. Its answers go through the asking fixture's
// dispatcher: a fixture waits for it to go idle before that dispatcher goes.
inline MapLoader &testMaps()
{
    static MapLoader loader(MapLoader::defaultResourceDirectory());
    return loader;
}
