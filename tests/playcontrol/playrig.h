#pragma once
// The playback tests' rig: a settings database in a temporary folder, the real
// main window with the playback controller registered, and helpers that seed a
// recorder's stored recordings and put its channels on the wall.
#include "../ui/uitestdb.h"

#include "connectionnodetypes.h"
#include "constants.h"
#include "dvrecorder.h"
#include "layoutmgr.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "netnode.h"
#include "playcontroller.h"
#include "registerplayback.h"
#include "statusbar.h"
#include "svglabelbutton.h"
#include "tanknodetypes.h"
#include "videonode.h"
#include "videoviewer.h"

#include <QtTest>

namespace tnPlayRig {

// One segment on a day: start time, length in seconds, type (1 schedule, 2 motion, 3 other).
// A recorder peer's login on loopback (admin/secret), as the rig's recorder node takes it.
inline tsHostInfo loopbackHost(quint16 anPort, quint16 anRtspPort)
{
    tsHostInfo host;
    host.ipAddr = QStringLiteral("127.0.0.1");
    host.portId = anPort;
    host.rtspPort = anRtspPort;
    host.userId = QStringLiteral("admin");
    host.userPw = QStringLiteral("secret");
    return host;
}

struct tsClip {
    QTime start;
    int len;
    int type = 1;
};

// The coverage bar of a day's clips, as the connections build it.
inline QByteArray coverage(const QList<tsClip> &alClips)
{
    QByteArray bar(6000, '\0');
    for (const tsClip &c : alClips) {
        const int first = c.start.msecsSinceStartOfDay() / 15000;
        const int last = (c.start.msecsSinceStartOfDay() / 1000 + c.len - 1) / 15;
        for (int i = first; i <= last && i < 6000; ++i)
            bar[i] = char(bar.at(i) | (1 << (c.type - 1)));
    }
    return bar;
}

// Stores a channel's clips of a day on its recorder, as a finished day search would.
inline void seed(const tpNetNode &apRecorder, int anChannel, const QDate &aDay, const QList<tsClip> &alClips)
{
    QList<RecordingSegmentRecord> segs;
    for (const tsClip &c : alClips) {
        RecordingSegmentRecord r;
        r.start = QDateTime(aDay, c.start);
        r.len = c.len;
        r.type = c.type;
        segs << r;
    }
    const int key = channelKey(0, anChannel);
    apRecorder->addRecordingDays(alClips.isEmpty() ? 0 : 1 << (aDay.day() - 1), monthKey(aDay), key);
    apRecorder->setRecordings(segs, coverage(alClips), monthKey(aDay), aDay.day(), key);
}

class tcRig
{
public:
    tcRig()
    {
        static bool registered = false;
        if (!registered) {
            registerConnectionNodeTypes();
            registerTankNodeTypes();
            registerPlayback();
            qRegisterMetaType<tpNetNode>("tpNetNode");
            qRegisterMetaType<tpSearchReq>("tpSearchReq");
            qRegisterMetaType<PlayTimes>("PlayTimes");
            registered = true;
        }
        tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &) { return QMessageBox::Yes; });
    }
    ~tcRig() { close(); }

    CqlDb *db() { return mpDb ? mpDb : (mpDb = mDb.open()); }

    // A recorder of a family with named, enabled channels; not yet in the window.
    tpNetNode addRecorder(const QString &astrName, const QString &astrFamily, const tsHostInfo &aHost,
                          const QList<int> &alChannels)
    {
        const tpNetNode node = NetNode::createRecorder(astrName, aHost, astrFamily);
        auto *rec = qobject_cast<DVRecorder *>(node.data());
        for (int ch : alChannels) {
            const tpDVChannel c = rec->channel(ch);
            c->mChInfo.name = QStringLiteral("Ch %1").arg(ch);
            c->setEnabled(true);
        }
        rec->mbShowAll = false;
        db()->insert(node);
        return node;
    }

    // The main window, shown, with its start-up done.
    MainWindow *window(const QString &astrConnection = tnConst::kConnectLayout)
    {
        db()->setValue(tnConst::kConnection, astrConnection);
        mpWindow = new MainWindow;
        gpMainWindow = mpWindow;
        mpWindow->resize(1280, 800);
        mpWindow->show();
        if (!QTest::qWaitForWindowExposed(mpWindow) ||
            !QTest::qWaitFor([this] { return mpWindow->layoutMgr() && mpWindow->currentLayout(); }, 20000))
            return nullptr;
        return mpWindow;
    }

    PlayController *controller() const
    {
        return mpWindow ? dynamic_cast<PlayController *>(mpWindow->playControllerPart()) : nullptr;
    }

    // Drops the recorder on the first tile of a grid of aiGrid x aiGrid.
    void showRecorder(const QString &astrName, int aiGrid)
    {
        SvgLabelButton *button = mpWindow->statusBarWidget()->layoutButtons()->at(aiGrid);
        if (!QTest::qWaitFor([button] { return button->isVisible(); }, 10000))
            qWarning("grid button %d never shown", aiGrid);
        QTest::mouseClick(button, Qt::LeftButton);
        mpWindow->dropNodeOnViewer(LayoutTiles(*mpWindow->currentLayout()).viewerAt(0),
                                   gpSettingsDb->findNode(astrName)->toJson());
    }

    // The layout tile showing a recorder's channel.
    tpVideoViewer tileOf(const QString &astrName, int aiChannel) const
    {
        const tpLayoutRecord layout = mpWindow->currentLayout();
        for (const tpVideoViewer &tile : LayoutMgr::playingViewers(layout, true))
            if (tile->source() && tile->sourceName() == astrName && tile->source()->channelNumber() == aiChannel)
                return tile;
        return {};
    }

    void close()
    {
        tnMsgBox::setHook(nullptr);
        if (mpWindow) {
            gpMainWindow = nullptr;
            delete mpWindow;
            mpWindow = nullptr;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mDb.close();
        mpDb = nullptr;
    }

private:
    tcTestSettingsDb mDb;
    CqlDb *mpDb = nullptr;
    MainWindow *mpWindow = nullptr;
};

} // namespace tnPlayRig
