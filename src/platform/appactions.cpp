#include "platform/appactions.h"

namespace {
AppActions *g_current = nullptr;
}

AppActions *AppActions::current() { return g_current; }
void AppActions::setCurrent(AppActions *actions) { g_current = actions; }
