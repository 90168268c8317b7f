#pragma once
// A main window with the sequence manager on a settings database of its own:
// IP cameras served by GStreamer's RTSP server, stored layouts, stored sequence rows.
#include "../ui/uitestdb.h"

#include "connectionnodetypes.h"
#include "connections.h"
#include "constants.h"
#include "ipcamera.h"
#include "layoutmgr.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "peerprocess.h"
#include "seqmanager.h"
#include "seqregister.h"
#include "videonode.h"

#include <QJsonArray>
#include <QScopedPointer>
#include <QtTest>

class tcSeqWindow
{
public:
    ~tcSeqWindow() { stop(); }

    // Peer and database; the cameras "Cam1".."CamN" all stream from the one peer.
    bool prepare(int aiCameras)
    {
        registerConnectionNodeTypes();
        registerSequences();
        if (mPeer.port() == 0 && !mPeer.start({"--path", "/StdCh1", "--also-path", "/StdCh2", "--width", "160",
                                                "--height", "120"}))
            return false;
        mpDb.reset(new tcTestSettingsDb);
        if (!mpDb->open())
            return false;
        for (int i = 1; i <= aiCameras; ++i) {
            tsHostInfo host;
            host.ipAddr = QStringLiteral("127.0.0.1");
            host.rtspPort = mPeer.port();
            host.portId = 80;
            host.userId = QStringLiteral("admin");
            if (!gpSettingsDb->insert(NetNode::adopt(new IPCamera(camera(i), host))))
                return false;
        }
        return true;
    }

    static QString camera(int aiIndex) { return QStringLiteral("Cam%1").arg(aiIndex); }

    static QJsonObject layoutStep(const QString &astrName)
    {
        return QJsonObject{{"isLayout", true}, {"idName", astrName}, {"siteId", -1}, {"chanId", -1},
                           {"dispName", astrName}};
    }
    static QJsonObject cameraStep(int aiIndex)
    {
        const tpNetNode node = gpSettingsDb->findNode(camera(aiIndex));
        const tpVideoNode source = node->videoNode(-1, -1);
        return QJsonObject{{"isLayout", false}, {"idName", node->uuid()}, {"siteId", source->siteId()},
                           {"chanId", source->channelNumber()}, {"dispName", source->channelName()}};
    }
    static QJsonObject row(const QString &astrName, int aiDwell, int aiGrid, const QJsonArray &alSteps)
    {
        return QJsonObject{{"seqName", astrName}, {"dwell", aiDwell}, {"gridDim", aiGrid}, {"steps", alSteps}};
    }
    static void storeLayout(const QString &astrName, int aiSize, const QList<int> &alCameras)
    {
        LayoutRecord layout(aiSize, aiSize, 1, astrName);
        for (int i = 0; i < alCameras.size(); ++i)
            layout.setSource(0, i, gpSettingsDb->findNode(camera(alCameras.at(i)))->videoNode(-1, -1));
        QVERIFY(gpSettingsDb->addLayout(layout));
    }

    bool start(const QList<QJsonObject> &alRows)
    {
        gpSettingsDb->setSeqs(alRows);
        // Tiles connect their own nodes; a box nobody expected is logged and answered No.
        gpSettingsDb->setValue(tnConst::kConnection, tnConst::kConnectLayout);
        tnMsgBox::setHook([](const tnMsgBox::tsBoxRequest &r) {
            qWarning() << "unexpected box:" << r.strTitle << r.strText;
            return QMessageBox::No;
        });
        window = new MainWindow;
        gpMainWindow = window;
        window->resize(1024, 700);
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        return QTest::qWaitFor([this] { return window->layoutMgr() && window->currentLayout() && manager(); },
                               30000);
    }

    void stop()
    {
        if (!window)
            return;
        window->close();
        gpMainWindow = nullptr;
        delete window;
        window = nullptr;
    }

    // Window and database go; the peer serves the next case.
    void reset()
    {
        stop();
        mpDb.reset();
    }

    // Closes the window (which writes the settings) and starts a new one on the file.
    bool restart()
    {
        stop();
        if (!mpDb->open())
            return false;
        return start(gpSettingsDb->loadSeqs());
    }

    tcSettSeqMgmt *manager() const { return window ? dynamic_cast<tcSettSeqMgmt *>(window->sequencePart()) : nullptr; }

    // The camera names of the shown grid's cells that hold a source, in cell order.
    QStringList shownCameras() const
    {
        QStringList out;
        const tpLayoutRecord layout = window->currentLayout();
        if (!layout)
            return out;
        for (const LayoutPageRecord &page : layout->grids.value(layout->grid).pages)
            for (const auto &cells : page.rows)
                for (const LayoutCellRecord &cell : cells)
                    if (cell.source)
                        out << cell.source->nodeName();
        return out;
    }

    MainWindow *window = nullptr;

private:
    tcGstRtspPeer mPeer;
    QScopedPointer<tcTestSettingsDb> mpDb;
};
