#pragma once
// Configuration dialog of one ONVIF camera: encoder settings per profile, imaging settings per
// video source, firmware upload to cameras of the same model. It sends no SOAP itself.
#include "onvifduration.h"
#include "onvifrecords.h"

#include <QDialog>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSharedPointer>
#include <QVariant>
#include <functional>

class QAbstractButton;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class tcOnvifConnection;
class tcOnvifNode;

class tcOnvifConfigDlg : public QDialog
{
    Q_OBJECT
public:
    tcOnvifConfigDlg(const QMap<QString, tnOnvif::tsProfileInfo> &amProfiles,
                     const QMap<QString, tnOnvif::tsImagingSettings> &amImgSettings,
                     const QMap<QString, tnOnvif::tsImagingOptions> &amImgOptions, QSharedPointer<tcOnvifNode> apNode,
                     QWidget *apParent = nullptr);
    ~tcOnvifConfigDlg() override;

    // Answers "Browse" instead of the file dialog (tests); empty: cancelled.
    using tfFileNameHook = std::function<QString(QWidget *apParent, const QString &astrCaption, const QString &astrDir)>;
    static void setFileNameHook(tfFileNameHook afHook);
    // The downtime sentence of the firmware summary; empty for no downtime.
    static QString downtimeSentence(qint64 anMsecs);

signals:
    void sig_updateEncoderCfg(tnOnvif::tsEncoderConfig asConfig);
    void sig_updateImagingSettings(tnOnvif::tsImagingSettings asSettings);

public slots:
    void slot_gotSetEncCfgRsp(tnOnvif::tsEncoderConfig asConfig, QString astrMsg, bool afSuccess);
    void slot_gotSetImagingSettingsRsp(tnOnvif::tsImagingSettings asSettings, QString astrMsg, bool afSuccess);
    void slot_gotFirmwareUpdateRsp(tnOnvif::tsDuration asDowntime, bool afSuccess, QString astrInfo);

private slots:
    void slot_profileChanged(QTreeWidgetItem *apNew, QTreeWidgetItem *apPrev);
    void slot_encoderChanged(const QString &astrEncoder);
    void slot_sourceChanged(QTreeWidgetItem *apNew, QTreeWidgetItem *apPrev);
    void slot_blCompLevelChanged(int aiValue);
    void slot_brightnessChanged(int aiValue);
    void slot_saturationChanged(int aiValue);
    void slot_contrastChanged(int aiValue);
    void slot_sharpnessChanged(int aiValue);
    void slot_defaultSpeedChanged(int aiValue);
    void slot_nearLimitChanged(int aiValue);
    void slot_farLimitChanged(int aiValue);
    void slot_wdrLevelChanged(int aiValue);
    void slot_crGainChanged(int aiValue);
    void slot_cbGainChanged(int aiValue);
    void slot_expMinTimeChanged(int aiValue);
    void slot_expMaxTimeChanged(int aiValue);
    void slot_expMinGainChanged(int aiValue);
    void slot_expMaxGainChanged(int aiValue);
    void slot_expMinIrisChanged(int aiValue);
    void slot_expMaxIrisChanged(int aiValue);
    void slot_expExpTimeChanged(int aiValue);
    void slot_expGainChanged(int aiValue);
    void slot_expIrisChanged(int aiValue);
    void slot_browseFirmware();
    void slot_buttonClicked(QAbstractButton *apButton);

private:
    struct tsUi;
    void buildForm();
    void buildImagingRows();
    void connectSliders();
    void fillCameraList();
    // False when the page's configuration was not read from the camera: nothing to send.
    bool applyEncoder();
    bool applyImaging();
    // The encoder configuration of the profile shown was read from the camera.
    bool encoderPageRead() const;
    // A page whose configuration was not read: its controls off, the reason shown.
    void showEncoderUnread(const QString &astrReason);
    void showImagingUnread();
    // The current tab has something Apply can send.
    bool pageSendable() const;
    void updateApplyButton();
    void runFirmware();
    void endFirmwareRun();
    QSharedPointer<tcOnvifConnection> connectionFor(const QString &astrName) const;
    // The camera's connection wired to this dialog, or null after a box naming it.
    QSharedPointer<tcOnvifConnection> wiredConnection();

    void setSliderLabel(QLabel *apLabel, int aiValue);
    void setupSlider(QLabel *apLabel, QSlider *apSlider, double adMin, double adMax, double adValue);
    // Writes the slider's position when it was set up from a known value and range and the
    // operator moved it.
    void sliderValue(QSlider *apSlider, double &adValue);
    void setComboText(QComboBox *apBox, const QString &astrText);
    // Selects the camera's value, added as its own entry to a list that leaves it out.
    void showCameraValue(QComboBox *apBox, const QString &astrText, const QVariant &aValue);
    // An encoding without options: the configuration's own values, fixed.
    void showReported(const tnOnvif::tsEncoderConfig &aConfig);
    // What the video settings show; a control that still shows what it showed when the profile
    // was displayed was not touched, and its field goes back as the camera reported it.
    struct tsShown
    {
        QString encoding;
        int quality = 0;
        QVariant resolution, frameRate, rateType;
        int gov = 0, rateLimit = 0;
        bool govOn = false, rateLimitOn = false;
    };
    tsShown shownNow() const;
    void setNA(QComboBox *apBox);
    // The codec profile of an encoding the operator switched to: the one the camera uses with
    // that encoding in a configuration, where the encoding's options allow it, else the first
    // they list; empty when they list none. Never the old encoding's.
    QString codecProfileFor(const QString &astrEncoding) const;

    tsUi *mpUi = nullptr;
    QMap<QString, tnOnvif::tsProfileInfo> mmProfiles;
    QMap<QString, tnOnvif::tsImagingSettings> mmImgSettings;
    QMap<QString, tnOnvif::tsImagingOptions> mmImgOptions;
    QDialogButtonBox *mpButtonBox = nullptr;
    QSharedPointer<tcOnvifNode> mpNode;
    QString mstrProfileToken;
    tsShown mShown; // as the profile was displayed
    QString mstrSourceToken;
    qint64 mnMaxDowntime = 0;
    int mnUpdatesStarted = 0;
    int mnUpdatesOk = 0;
    int mnUpdatesAnswered = 0;
    bool mbCloseOnAnswer = false;
    bool mbWaitCursor = false;
    // Firmware answers still expected per connection, overall and of the current run.
    QHash<QObject *, int> mhOutstanding;
    QHash<QObject *, int> mhRunOutstanding;
    QPointer<QObject> mpWired;
};
