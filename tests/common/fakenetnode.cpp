/*
 * Builds the scripted node and imitates a shared session id, where the first nonzero id stays
 * until a call with 0 clears it.
 */
#include "fakenetnode.h"

QSharedPointer<tcFakeNetNode> tcFakeNetNode::make(const QString &astrSeries, const QString &astrType,
                                                  const QString &astrUrl)
{
    QSharedPointer<tcFakeNetNode> pNode(new tcFakeNetNode);
    pNode->mstrSeries = astrSeries;
    pNode->mstrType = astrType;
    pNode->mstrUrl = astrUrl;
    return pNode;
}

int tcFakeNetNode::setSessionID(int anSessionId, const QString &astrStream)
{
    mlSessionCalls << qMakePair(anSessionId, astrStream);
    if (anSessionId == 0) {
        mnStoredSession = 0;
        return 0;
    }
    // With 5 stored, a call with 7 still returns 5.
    if (mnStoredSession == 0)
        mnStoredSession = anSessionId;
    return mnStoredSession;
}
