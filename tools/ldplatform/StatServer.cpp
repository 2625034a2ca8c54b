// (being written)
#include "StatServer.h"

namespace ld {

CStatServer::CStatServer(std::string stateDir) : m_stateDir(std::move(stateDir)) {}
CStatServer::~CStatServer() { Stop(); }

bool CStatServer::Start(int port, std::string*) {
    m_port = port;
    return true;
}

void CStatServer::Stop() {}

}  // namespace ld
