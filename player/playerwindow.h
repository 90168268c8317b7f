#pragma once
// The player's window: its tool bar and Help menu, layouts, full screen with the floating transport
// bar, snapshots, print and settings dialogs, and the opening of clip files and master files.
#include "playbackapp.h"
#include "printscreendlg.h"

#include <QStringList>

class QAction;
class QMenu;
class QToolBar;
class tcFileController;
class tcPlayerViewWidget;

struct Ui_tcPlaybackApp
{
    QAction *actionMasterFile;
    QAction *actionOpenFile;
    QAction *actionSettings;
    QAction *actionPrintScreen;
    QAction *actionSnapShot;
    QAction *action1Up;
    QAction *action4Up;
    QAction *action9Up;
    QAction *action16Up;
    QAction *actionLayout10;
    QAction *actionLayout6;
    QAction *actionLayout7;
    QAction *actionLayout8;
    QAction *actionFullScreen;
    QAction *actionAbout_CQPlayer;
    QAction *actionAbout_Qt;
    QAction *actionAbout_FFmpeg;
    QMenu *menuHelp;
    QToolBar *mainToolBar;

    void setupUi(QMainWindow *apWindow);
};

class tcPlayerWindow : public tcPlaybackApp, public tcGrabSource
{
    Q_OBJECT
public:
    explicit tcPlayerWindow(QWidget *apParent = nullptr);
    ~tcPlayerWindow() override;

    // Opens the list once the event loop runs.
    void setFileList(const QStringList &alFiles);
    // Opens one master file; a file that cannot be read changes nothing.
    void loadMasterFile(const QString &astrPath);
    QPixmap grabView() override;
    bool eventFilter(QObject *apWatched, QEvent *apEvent) override;

    const Ui_tcPlaybackApp &ui() const { return *mpUi; }
    bool isFullScreenMode() const { return mbFullScreen; }
    QString captureDir() const { return mstrCaptureDir; }
    QString exportDir() const { return mstrExportDir; }
    QString clipDir() const { return mstrClipDir; }
    QString dateFormat() const { return mstrDateFormat; }
    QStringList pendingFiles() const { return mlPendingFiles; }
    // The path the last snapshot was saved under.
    QString lastSnapshot() const { return mstrLastSnapshot; }

public slots:
    void setFullScreen();
    void slot_openFile();
    void slot_openFiles();
    void slot_openMasterFile();
    void setScreen();
    void slot_snapshot();
    void slot_printScreen();
    void slot_settings();
    void slot_aboutQt();
    void slot_aboutFFmpeg();
    void slot_aboutCQPlayer();

private:
    void openClipFiles(const QStringList &alFiles);
    // Tells the user how many entries were not opened (beyond the largest layout).
    void reportLeftOut(int anLeftOut);
    tcFileController *addTile(const QString &astrPath, const QDateTime &adtStart, const QString &astrLabel);

    QStringList mlPendingFiles;
    Ui_tcPlaybackApp *mpUi;
    tcPlayerViewWidget *mpGrid = nullptr;
    bool mbFullScreen = false;
    int mnBarMinWidth = 0;
    QString mstrCaptureDir;
    QString mstrExportDir;
    QString mstrClipDir;
    QString mstrDateFormat;
    QString mstrLastSnapshot;
};
