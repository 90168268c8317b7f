/*
 * Keeps one process-wide client factory behind a mutex; the last one registered builds each later
 * client.
 */
#include "p2pstreamclient.h"

#include "mutexlocker.h"

#include <QMutex>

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
    tcMutexLocker lock(&gFactoryMutex);
    factoryRef() = afFactory;
}

tcP2PStreamClient *tcP2PStreamClient::create(tcRTSPStream *apOwner, const tpNetNode &apNode)
{
    // The copy lets the factory run after the lock is released, so one that re-enters this class
    // cannot deadlock.
    tfFactory fFactory;
    {
        tcMutexLocker lock(&gFactoryMutex);
        fFactory = factoryRef();
    }
    return fFactory ? fFactory(apOwner, apNode) : nullptr;
}
