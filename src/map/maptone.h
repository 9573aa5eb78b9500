#pragma once

#include <QObject>

namespace Map {
Q_NAMESPACE

// How the map colours the chosen country. A header of its own so the connect screen's look can
// name a tone without the widget.
enum class Tone
{
    Idle,
    Connecting,
    Connected,
    Failed
};
Q_ENUM_NS(Tone)

} // namespace Map
