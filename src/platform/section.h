#pragma once

#include <QObject>

namespace Sections {
Q_NAMESPACE

// The shell's sections, in sidebar order.
enum class Section
{
    Connect,
    Locations,
    Upgrade, // shown as "Subscription"
    Account,
    Help
};
Q_ENUM_NS(Section)

inline constexpr int kSectionCount = 5;

} // namespace Sections

using Sections::Section;
