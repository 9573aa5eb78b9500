#pragma once

#include <functional>

// One running animation of the map, stepped by the map's frame timer.
struct OMAnimation
{
    double start = 0;                 // media clock, seconds
    double duration = 0;              // seconds, one run
    bool repeats = false;             // loops forever, never finishes by itself
    std::function<void(double)> step; // called every tick with the progress
    std::function<void()> done;       // once, when a non-repeating run finishes
};
