/*
 * Replaces the global main window so that node code reaching for a connection manager meets one
 * that only records. Calls pile up in public lists for the test to inspect, and nothing is
 * connected or searched. A test creates tcFakeNodeEnv first, runs the node code while it lives,
 * and feeds search results to a tcFakeSearchListener where needed.
 */
#pragma once
// A fake main window with a fake connection manager, for node-model tests.
#include "appglobals.h"
#include "connectionsinterface.h"
#include "recordingsearch.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>

class tcFakeConnections : public tcConnectionsInterface
{
public:
    // Active nodes are those whose names the test put in mActive; setConnected() does not change
    // that set.
    bool isActive(const QString &astrNodeName) const override { return mActive.contains(astrNodeName); }
    void searchHost(const QString &astrNodeName, tpSearchReq apRequest) override
    {
        mSearches.append(qMakePair(astrNodeName, apRequest));
    }
    tpRTSPStreamer getStreamer(const RtspStreamRecord &aRecord, QSharedPointer<HttpConnection>, VideoViewer *,
                               bool abFlag) override
    {
        // The record and its flag are appended together, so the same index in both lists belongs
        // to one call.
        mStreamRequests.append(aRecord);
        mStreamFlags.append(abFlag);
        return tpRTSPStreamer();
    }
    QSharedPointer<HttpConnection> getConnection(const QString &) const override { return {}; }
    void setConnected(const QString &astrNodeName, bool abConnected, bool abRetry) override
    {
        mConnectedCalls.append({astrNodeName, abConnected, abRetry});
    }

    struct tsConnectedCall
    {
        QString node;
        bool connected;
        bool retry;
    };
    QList<tsConnectedCall> mConnectedCalls;
    QSet<QString> mActive;
    QList<QPair<QString, tpSearchReq>> mSearches;
    QList<RtspStreamRecord> mStreamRequests;
    QList<bool> mStreamFlags;
};

class tcFakeMainWindow : public tcMainWindowBase
{
public:
    QSharedPointer<tcConnectionsInterface> connectionManager() const override { return mpConnections; }
    // Stays null in an environment built without a manager, and connectionManager() then returns
    // null.
    QSharedPointer<tcConnectionsInterface> mpConnections;
};

// Installs a fake main window (with or without a connection manager) for its lifetime.
class tcFakeNodeEnv
{
public:
    explicit tcFakeNodeEnv(bool abWithManager = true)
    {
        if (abWithManager) {
            mpConnections.reset(new tcFakeConnections);
            // Both pointers share one object: the test reads through the derived type what the
            // node code did through the interface.
            mWindow.mpConnections = mpConnections;
        }
        mpSaved = gpMainWindow;
        gpMainWindow = &mWindow;
    }
    // Runs before mWindow is destroyed, so the global never points at a dead window. Nested
    // environments must end in reverse order, as scopes do.
    ~tcFakeNodeEnv() { gpMainWindow = mpSaved; }
    tcFakeNodeEnv(const tcFakeNodeEnv &) = delete;
    tcFakeNodeEnv &operator=(const tcFakeNodeEnv &) = delete;

    QSharedPointer<tcFakeConnections> mpConnections;
    tcFakeMainWindow mWindow;

private:
    tcMainWindowBase *mpSaved = nullptr;
};

class tcFakeSearchListener : public RecordingSearchInterface
{
public:
    void onSearchComplete(tpNetNode apNode, tpVideoNode apChannel) override
    {
        mCompleted.append(qMakePair(apNode, apChannel));
    }
    void onSearchError(tpNetNode apNode, tpVideoNode apChannel, QString astrText) override
    {
        // mFailed and mErrors grow together, so equal indexes describe the same failure.
        mFailed.append(qMakePair(apNode, apChannel));
        mErrors.append(astrText);
    }
    QStringList mErrors;
    QList<QPair<tpNetNode, tpVideoNode>> mCompleted;
    QList<QPair<tpNetNode, tpVideoNode>> mFailed;
};
