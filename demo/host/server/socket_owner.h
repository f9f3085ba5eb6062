// An owner for a Winsock socket, built like the components' other resource owners.
#pragma once

#include <winsock2.h>

#include "unique_resource.h"

namespace demo_host {

namespace socket_detail {
inline SOCKET NoSocket() { return INVALID_SOCKET; }
inline void CloseSocket(SOCKET s) { closesocket(s); }
}  // namespace socket_detail

using UniqueSocket = kova::UniqueResource<
    SOCKET, kova::FunctionCloser<SOCKET, socket_detail::NoSocket, socket_detail::CloseSocket>>;

}  // namespace demo_host
