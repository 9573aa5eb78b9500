#pragma once

#include <QObject>

namespace ConnectRules {
Q_NAMESPACE

// The connect screen's render states.
enum class RenderState
{
    Idle,
    Connecting,
    Connected,
    Disconnecting,
    Failed,
    Blocked // no tunnel, and the kill switch holds all traffic
};
Q_ENUM_NS(RenderState)

} // namespace ConnectRules
