#include "p2pstreamclient.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex gFactoryMutex;
tcP2PStreamClient::tfFactory &factoryRef()
{
    static tcP2PStreamClient::tfFactory s_fFactory;
    return s_fFactory;
}
} // namespace

void tcP2PStreamClient::setFactory(const tfFactory &afFactory)
{
    QMutexLocker lock(&gFactoryMutex);
    factoryRef() = afFactory;
}

tcP2PStreamClient *tcP2PStreamClient::create(tcRTSPStream *apOwner, const tpNetNode &apNode)
{
    tfFactory fFactory;
    {
        QMutexLocker lock(&gFactoryMutex);
        fFactory = factoryRef();
    }
    return fFactory ? fFactory(apOwner, apNode) : nullptr;
}
