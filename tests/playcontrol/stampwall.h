#pragma once
// What the playback tests with the stamping RTSP peer share: the tank peer's recordings, the stamp
// read from a picture, the peer asked whether it serves a moment, and the date dialog run as an
// operator does.
#include "mainwindow.h"
#include "peerprocess.h"
#include "setplaybackdlg.h"
#include "statusbar.h"
#include "uiforms.h"
#include "videoviewer.h"
#include "windowshot.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QImage>
#include <QJsonArray>
#include <QMap>
#include <QPushButton>
#include <QRect>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

// The status bar's player buttons, in order.
enum { eJumpBack, eFastReverse, eReverse, ePause, ePlay, eFastForward, eJumpForward };

// A recording the tank peer lists: from a moment on the recorder's clock, for anSeconds.
inline QJsonArray segment(const QDateTime &aWall, int anSeconds)
{
    return QJsonArray{aWall.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), anSeconds, QStringLiteral("schedule")};
}

// A recording from a moment in files of anFile seconds.
inline QJsonArray files(const QDateTime &aFrom, int anSeconds, int anFile)
{
    QJsonArray out;
    for (int at = 0; at < anSeconds; at += anFile)
        out << segment(aFrom.addSecs(at), qMin(anFile, anSeconds - at));
    return out;
}

// What a tile says that is neither its moment, a wait nor a set-up again: an error, a stop.
inline bool isTrouble(const QString &astrText)
{
    return astrText.contains(QLatin1String("Error")) || astrText.contains(QLatin1String("stopped")) ||
           astrText.contains(QLatin1String("No more clips")) || astrText.contains(QLatin1String("timeout"));
}

// One line of the proxy's log, with the client connection (its port) and the channel whose playback
// address that connection asked for (0: none, e.g. a live stream).
struct tsEvent {
    int index = 0;
    double at = 0;
    QString word, method, address, session, scale, status, text;
    int port = 0;
    int channel = 0;
};

inline QString valueOf(const QStringList &alWords, const QString &astrKey)
{
    for (const QString &w : alWords)
        if (w.startsWith(astrKey + '='))
            return w.mid(astrKey.size() + 1) == QLatin1String("-") ? QString() : w.mid(astrKey.size() + 1);
    return QString();
}

inline QList<tsEvent> eventsOf(const QList<tcRtspFieldProxy::tsLine> &alLines)
{
    static const QRegularExpression playback(QStringLiteral("[/?&]chID=(\\d+)&date="));
    QList<tsEvent> out;
    QMap<int, int> channelOf; // port -> channel
    for (int i = 0; i < alLines.size(); ++i) {
        const QStringList &w = alLines.at(i).words;
        tsEvent e;
        e.index = i;
        e.at = alLines.at(i).at;
        e.text = alLines.at(i).text;
        e.word = w.value(0);
        const bool byPort = e.word == QLatin1String("OPEN") || e.word == QLatin1String("REQUEST") ||
                            e.word == QLatin1String("ANSWER") || e.word == QLatin1String("CLOSE");
        e.port = byPort ? w.value(1).toInt() : valueOf(w, QStringLiteral("port")).toInt();
        if (e.word == QLatin1String("REQUEST") || e.word == QLatin1String("ANSWER")) {
            e.method = w.value(2);
            e.address = e.word == QLatin1String("REQUEST") ? w.value(3) : QString();
            e.status = e.word == QLatin1String("ANSWER") ? w.value(3) : QString();
        } else if (e.word == QLatin1String("SWALLOWED") || e.word == QLatin1String("HELD")) {
            e.method = w.value(1);
            e.address = w.value(2);
        } else if (e.word == QLatin1String("REFUSED") || e.word == QLatin1String("CLOSED")) {
            e.method = e.word == QLatin1String("REFUSED") ? w.value(1) : QStringLiteral("PLAY");
            e.status = e.word == QLatin1String("REFUSED") ? w.value(2) : QString();
            e.address = w.value(3);
        }
        e.session = valueOf(w, QStringLiteral("session"));
        e.scale = valueOf(w, QStringLiteral("scale"));
        if (e.word == QLatin1String("OPEN"))
            channelOf.remove(e.port);
        const QRegularExpressionMatch m = playback.match(e.address);
        if (m.hasMatch() && e.port)
            channelOf[e.port] = m.captured(1).toInt();
        e.channel = m.hasMatch() ? m.captured(1).toInt() : channelOf.value(e.port);
        out << e;
    }
    return out;
}

// The status bar's moment once it stood still for 2 s (waiting up to 30 s).
inline QDateTime steadyBarOf(MainWindow *apWindow)
{
    const auto bar = [apWindow] { return apWindow->statusBarWidget()->lastPlayTime(); };
    QDateTime seen = bar();
    QElapsedTimer still;
    still.start();
    QDeadlineTimer deadline(30000);
    while (still.elapsed() < 2000 && !deadline.hasExpired()) {
        QTest::qWait(100);
        if (bar() != seen) {
            seen = bar();
            still.restart();
        }
    }
    return seen;
}

// Whether the peer serves the stamped clip of a moment on the recorder's clock (it answers its
// DESCRIBE), asked before a client does.
inline bool warmStamp(quint16 anPort, const QDateTime &aWall)
{
    // The client's events go on meanwhile: a wall that plays keeps playing.
    QTcpSocket warm;
    warm.connectToHost(QHostAddress::LocalHost, anPort);
    if (!QTest::qWaitFor([&warm] { return warm.state() == QAbstractSocket::ConnectedState; }, 30000))
        return false;
    warm.write(QStringLiteral("DESCRIBE rtsp://127.0.0.1:%1/chID=9&date=%2&time=%3& RTSP/1.0\r\nCSeq: 1\r\n\r\n")
                   .arg(anPort)
                   .arg(aWall.toString(QStringLiteral("yyyy-MM-dd")), aWall.toString(QStringLiteral("HH:mm:ss")))
                   .toLatin1());
    if (!QTest::qWaitFor([&warm] { return warm.bytesAvailable() > 0 || warm.state() != QAbstractSocket::ConnectedState; },
                         180000))
        return false;
    return warm.readAll().startsWith("RTSP/1.0 200");
}

// Seconds of the day that the RTSP peer stamped into a picture: 17 cells across the top of the
// picture, bit 0 on the left, a set bit white and a clear one grey. -1 when no stamp is found
// (a tile without video, or rows of text above the picture). apBand, when given, gets the row the
// cells were read on and their span across.
inline int stampOf(const QImage &aImage, QRect *apBand = nullptr)
{
    const QImage img = aImage.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y + 4 < img.height(); ++y) {
        const uchar *row = img.constScanLine(y);
        int first = -1, last = -1;
        for (int x = 0; x < img.width(); ++x)
            if (row[x] > 60) {
                if (first < 0)
                    first = x;
                last = x;
            }
        if (first < 0 || last - first < img.width() / 3)
            continue;
        // A few rows into the band, clear of its blurred edge; every cell grey or white.
        const uchar *band = img.constScanLine(y + 4);
        int value = 0;
        bool cells = true;
        const double cell = double(last - first + 1) / 17;
        for (int bit = 0; bit < 17 && cells; ++bit) {
            const int v = band[first + int((bit + 0.5) * cell)];
            if (v > 200)
                value |= 1 << bit;
            else if (v < 70 || v > 130)
                cells = false;
        }
        if (cells && value < 86400) {
            if (apBand)
                *apBand = QRect(first, y, last - first + 1, 1);
            return value;
        }
    }
    return -1;
}

// What the operator saw in the date dialog.
// The stamp of a tile's picture less a UTC moment, seconds, across midnight; 99999 without a picture.
inline int stampOff(VideoViewer *apTile, const QDateTime &adtAt)
{
    const int stamp = apTile ? stampOf(apTile->grab().toImage()) : -1;
    if (stamp < 0)
        return 99999;
    const int wall = int(adtAt.toUTC().time().msecsSinceStartOfDay() / 1000);
    return (stamp - wall + 86400 + 43200) % 86400 - 43200;
}

struct tsDialogSeen {
    bool dayMarked = false;
    bool okEnabled = false;
    bool done = false;
    QByteArray bar;
};

inline tsDialogSeen chooseInDialog(MainWindow *apWindow, const QDateTime &adtChosen, const QString &astrShot)
{
    tsDialogSeen seen;
    int step = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer driver;
    driver.setInterval(50);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto *dlg = qobject_cast<SetPlaybackDlg *>(QApplication::activeModalWidget());
        if (!dlg || dlg->overlayLabel())
            return;
        if (clock.elapsed() > 180000) {
            dlg->reject();
        } else if (step == 0) {
            dlg->form()->calendarWidget->setSelectedDate(adtChosen.date());
            dlg->slot_dateClicked(adtChosen.date());
            step = 1;
        } else if (step == 1) {
            seen.dayMarked = dlg->form()->calendarWidget->isMarked(adtChosen.date());
            seen.okEnabled = dlg->form()->buttonBox->button(QDialogButtonBox::Ok)->isEnabled();
            seen.bar = dlg->form()->horizontalSlider->recordBar();
            dlg->form()->timeEdit->setTime(adtChosen.time());
            shot(dlg, astrShot);
            seen.done = true;
            step = 2;
            QTest::mouseClick(dlg->form()->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        }
    });
    driver.start();
    emit apWindow->statusBarWidget()->sig_playbackClicked(true);
    driver.stop();
    return seen;
}
