#include "vpn/vpnstatelistener.h"

VPNStateListener::VPNStateListener() : m_lifetime(std::make_shared<char>(0)) {}

VPNStateListener::VPNStateListener(const VPNStateListener &) : VPNStateListener() {}

VPNStateListener::~VPNStateListener() = default;
