/*
 * Lets an operator change a camera's video encoder and imaging settings and send firmware to
 * cameras of the same model. The constructor builds the pages, fills them from the maps it is
 * given, and connects the selection signals last. OK and Apply send the page in front through a
 * camera's connection; the answers come back to slots that lift the wait cursor and, after OK, can
 * close the dialog. Both settings pages start from the values read and take over what the operator
 * moved: the video page compares with the snapshot in mShown, the imaging sliders with a position
 * stored on each.
 */
#include "onvifconfigdlg.h"

#include "messagebox.h"
#include "netnode.h"
#include "appglobals.h"
#include "connectionsinterface.h"
#include "onvifconnection.h"
#include "onvifnode.h"

#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

namespace {
const QString kNA = QStringLiteral("N/A");
const QString kResolutionText = QStringLiteral("%1 x %2");
const char *const kLive = "cqLive"; // the slider shows a known value within a known range
const char *const kShownAt = "cqShownAt"; // the position the slider was given with its value

// These ids are the keys of a profile's mmOptions and also the indexes into encodingItems, so the
// two tables must change together. JPEG and MJPEG share id 2 and so share one set of options.
const QMap<QString, int> &encodingIdTable()
{
    static const QMap<QString, int> table{
        {QStringLiteral("H265"), 0}, {QStringLiteral("H264"), 1}, {QStringLiteral("JPEG"), 2}, {QStringLiteral("MJPEG"), 2}};
    return table;
}
const QStringList &encodingItems()
{
    static const QStringList items{QStringLiteral("H265"), QStringLiteral("H264"), QStringLiteral("JPEG")};
    return items;
}

// Marks a value as not reported. Truncation comes first, so -999.0 and -999.5 count as absent,
// while -998.9 becomes -998 and is still a value.
bool absent(double adValue) { return std::trunc(adValue) < -998; }
// A quality as a slider position (a camera's text may read as any double).
int qualityPosition(double adQuality)
{
    // The bound comes before the cast because converting a double outside int's range is
    // undefined; NaN and infinity give 0. A quality of 4.7 gives position 4, and the slider's own
    // range narrows the result further.
    return std::isfinite(adQuality) ? static_cast<int>(qBound(-1e6, adQuality, 1e6)) : 0;
}
int clampInto(int v, int anMin, int anMax) { return v < anMin ? anMin : (v >= anMax ? anMax : v); }
// Takes the text before the first colon, so a label can be rewritten again and again from its own
// text: "Brightness: 40" gives "Brightness". Leading spaces survive, which keeps indented rows
// indented; a caption with a colon of its own would be cut there.
QString captionOf(const QLabel *apLabel) { return apLabel->text().section(QLatin1Char(':'), 0, 0, QString::SectionSkipEmpty); }

// A word-wrapped text that keeps the height of all its lines at the width it is given (a
// layout would size it for a wider one).
class tcWrappedLabel : public QLabel
{
public:
    explicit tcWrappedLabel(QWidget *apParent) : QLabel(apParent) { setWordWrap(true); }

protected:
    void resizeEvent(QResizeEvent *apEvent) override
    {
        QLabel::resizeEvent(apEvent);
        setMinimumHeight(heightForWidth(width()));
    }
};

// One hook shared by all dialogs of the process and empty until setFileNameHook fills it;
// slot_browseFirmware falls back to the Qt file dialog while it is empty.
tcOnvifConfigDlg::tfFileNameHook &fileNameHook()
{
    static tcOnvifConfigDlg::tfFileNameHook hook;
    return hook;
}

// Override cursors form a stack in Qt, so each one set needs exactly one restore. The flag belongs
// to the caller and makes a repeated call do nothing: two sends before an answer push one cursor,
// and the first answer takes it off.
void waitCursor(bool &abOn, bool abWanted)
{
    if (abOn == abWanted)
        return;
    abOn = abWanted;
    if (abWanted)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}
} // namespace

// Holds plain pointers to widgets that their Qt parents own, so deleting this struct deletes no
// widget. The imaging rows are kept in hashes by object name instead of in fields, which lets one
// table in buildImagingRows create them.
struct tcOnvifConfigDlg::tsUi
{
    QTabWidget *tabWidget = nullptr;
    QWidget *tab_encoderConfigs = nullptr, *tab_imagingSettings = nullptr, *tab_firmware = nullptr;
    QTreeWidget *treeWidget_configurations = nullptr;
    QComboBox *comboBox_encoder = nullptr, *comboBox_resolution = nullptr, *comboBox_framerate = nullptr,
              *comboBox_bitRateType = nullptr;
    QLabel *lblQuality = nullptr, *lblGOVLen = nullptr, *lblRateLimit = nullptr;
    QSlider *slider_quality = nullptr;
    QSpinBox *spnGOVLen = nullptr, *spnRateLimit = nullptr;
    QLabel *label_encoderUnread = nullptr, *label_imagingUnread = nullptr;
    QTreeWidget *treeWidget_imagingSettings = nullptr;
    QHash<QString, QLabel *> labels;
    QHash<QString, QSlider *> sliders;
    QHash<QString, QComboBox *> boxes;
    QTreeWidget *treeWidget_firmwareUpdate = nullptr;
    QLineEdit *lineEdit_firmwarePath = nullptr;
    QPushButton *pushButton_browse = nullptr;

    // An unknown name gives null, so the names passed here must match those in the table in
    // buildImagingRows.
    QLabel *label(const char *apName) const { return labels.value(QLatin1String(apName)); }
    QSlider *slider(const char *apName) const { return sliders.value(QLatin1String(apName)); }
    QComboBox *box(const char *apName) const { return boxes.value(QLatin1String(apName)); }
};

void tcOnvifConfigDlg::setFileNameHook(tfFileNameHook afHook) { fileNameHook() = std::move(afHook); }

// Order matters here: the form must exist before it is filled, and the first profile and source
// are shown by direct calls because the trees' signals are connected further down. Connecting
// earlier would show the first entries twice, once through setCurrentItem's signal and once
// through the call.
tcOnvifConfigDlg::tcOnvifConfigDlg(const QMap<QString, tnOnvif::tsProfileInfo> &amProfiles,
                                   const QMap<QString, tnOnvif::tsImagingSettings> &amImgSettings,
                                   const QMap<QString, tnOnvif::tsImagingOptions> &amImgOptions,
                                   QSharedPointer<tcOnvifNode> apNode, QWidget *apParent)
    : QDialog(apParent), mpUi(new tsUi), mmProfiles(amProfiles), mmImgSettings(amImgSettings),
      mmImgOptions(amImgOptions), mpNode(std::move(apNode))
{
    buildForm();
    for (auto it = mmProfiles.cbegin(); it != mmProfiles.cend(); ++it) {
        auto *item = new QTreeWidgetItem(mpUi->treeWidget_configurations, QStringList(it->msName));
        item->setData(0, Qt::UserRole, it.key());
    }
    if (QTreeWidgetItem *first = mpUi->treeWidget_configurations->topLevelItem(0)) {
        mpUi->treeWidget_configurations->setCurrentItem(first);
        slot_profileChanged(first, nullptr);
    }
    // Imaging sources.
    for (auto it = mmImgSettings.cbegin(); it != mmImgSettings.cend(); ++it) {
        auto *item = new QTreeWidgetItem(mpUi->treeWidget_imagingSettings, QStringList(it->msName));
        item->setData(0, Qt::UserRole, it.key());
    }
    connectSliders();
    if (QTreeWidgetItem *first = mpUi->treeWidget_imagingSettings->topLevelItem(0)) {
        mpUi->treeWidget_imagingSettings->setCurrentItem(first);
        slot_sourceChanged(first, nullptr);
    } else {
        // With no imaging source no slot call would fill the page, so its controls are put into
        // their unread state here.
        showImagingUnread();
    }
    connect(mpUi->treeWidget_imagingSettings, &QTreeWidget::currentItemChanged, this, &tcOnvifConfigDlg::slot_sourceChanged);
    fillCameraList();
    connect(mpUi->pushButton_browse, &QPushButton::clicked, this, &tcOnvifConfigDlg::slot_browseFirmware);
    connect(mpButtonBox, &QDialogButtonBox::clicked, this, &tcOnvifConfigDlg::slot_buttonClicked);
    connect(mpUi->treeWidget_configurations, &QTreeWidget::currentItemChanged, this,
            &tcOnvifConfigDlg::slot_profileChanged);
    connect(mpUi->comboBox_encoder, &QComboBox::currentTextChanged, this, &tcOnvifConfigDlg::slot_encoderChanged);
    connect(mpUi->tabWidget, &QTabWidget::currentChanged, this, &tcOnvifConfigDlg::updateApplyButton);
    updateApplyButton();
}

tcOnvifConfigDlg::~tcOnvifConfigDlg()
{
    // The override cursor is application-wide; a dialog closed while an answer is still due would
    // otherwise leave the whole client with a wait cursor.
    waitCursor(mbWaitCursor, false);
    delete mpUi;
}

// ---------------------------------------------------------------- form

void tcOnvifConfigDlg::buildForm()
{
    // Creates the three pages in code. The numbers and ranges set on the video page are
    // placeholders that are replaced when a profile is shown, and the imaging rows get theirs when
    // a source is shown.
    setWindowTitle(tr("Configuration"));
    resize(578, 616);
    auto *outer = new QVBoxLayout(this);
    mpUi->tabWidget = new QTabWidget(this);
    mpUi->tabWidget->setObjectName(QStringLiteral("tabWidget"));
    outer->addWidget(mpUi->tabWidget);
    mpButtonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);
    mpButtonBox->setObjectName(QStringLiteral("buttonBox"));
    outer->addWidget(mpButtonBox);

    // Video Settings.
    auto *enc = new QWidget;
    enc->setObjectName(QStringLiteral("tab_encoderConfigs"));
    mpUi->tab_encoderConfigs = enc;
    auto *encLayout = new QHBoxLayout(enc);
    mpUi->treeWidget_configurations = new QTreeWidget(enc);
    mpUi->treeWidget_configurations->setObjectName(QStringLiteral("treeWidget_configurations"));
    mpUi->treeWidget_configurations->setColumnCount(1);
    mpUi->treeWidget_configurations->setHeaderHidden(true);
    encLayout->addWidget(mpUi->treeWidget_configurations);
    auto *group = new QGroupBox(tr("Options:"), enc);
    encLayout->addWidget(group, 1);
    auto *form = new QVBoxLayout(group);
    auto addLabel = [&](const char *apName, const QString &astrText) {
        auto *l = new QLabel(astrText, group);
        l->setObjectName(QLatin1String(apName));
        form->addWidget(l);
        return l;
    };
    auto addCombo = [&](const char *apName) {
        auto *c = new QComboBox(group);
        c->setObjectName(QLatin1String(apName));
        form->addWidget(c);
        return c;
    };
    mpUi->label_encoderUnread = new tcWrappedLabel(group);
    mpUi->label_encoderUnread->setObjectName(QStringLiteral("label_encoderUnread"));
    mpUi->label_encoderUnread->setVisible(false);
    form->addWidget(mpUi->label_encoderUnread);
    addLabel("label", tr("Encoder:"));
    mpUi->comboBox_encoder = addCombo("comboBox_encoder");
    mpUi->lblQuality = addLabel("lblQuality", tr("Quality:"));
    auto *ends = new QHBoxLayout;
    auto *least = new QLabel(tr("Least Bandwidth"), group);
    least->setObjectName(QStringLiteral("label_6"));
    auto *best = new QLabel(tr("Best Picture"), group);
    best->setObjectName(QStringLiteral("label_7"));
    ends->addWidget(least);
    ends->addStretch();
    ends->addWidget(best);
    form->addLayout(ends);
    mpUi->slider_quality = new QSlider(Qt::Horizontal, group);
    mpUi->slider_quality->setObjectName(QStringLiteral("slider_quality"));
    mpUi->slider_quality->setRange(1, 6);
    mpUi->slider_quality->setValue(1);
    mpUi->slider_quality->setSingleStep(0);
    mpUi->slider_quality->setTickPosition(QSlider::NoTicks);
    form->addWidget(mpUi->slider_quality);
    addLabel("label_2", tr("Resolution:"));
    mpUi->comboBox_resolution = addCombo("comboBox_resolution");
    addLabel("label_3", tr("Frame Rate:"));
    mpUi->comboBox_framerate = addCombo("comboBox_framerate");
    mpUi->lblGOVLen = addLabel("lblGOVLen", tr("GOV Length:"));
    auto addSpin = [&](const char *apName, int anMax, int anValue) {
        auto *s = new QSpinBox(group);
        s->setObjectName(QLatin1String(apName));
        s->setRange(1, anMax);
        s->setValue(anValue);
        s->setSpecialValueText(kNA);
        form->addWidget(s);
        return s;
    };
    mpUi->spnGOVLen = addSpin("spnGOVLen", 1800, 120);
    addLabel("label_4", tr("Bitrate Type:"));
    mpUi->comboBox_bitRateType = addCombo("comboBox_bitRateType");
    mpUi->comboBox_bitRateType->addItem(QStringLiteral("VBR"), false);
    mpUi->comboBox_bitRateType->addItem(QStringLiteral("CBR"), true);
    mpUi->lblRateLimit = addLabel("lblRateLimit", tr("Bitrate Limit:"));
    mpUi->spnRateLimit = addSpin("spnRateLimit", 99999, 512);
    form->addStretch();
    mpUi->tabWidget->addTab(enc, tr("Video Settings"));

    // Imaging Settings.
    auto *img = new QWidget;
    img->setObjectName(QStringLiteral("tab_imagingSettings"));
    mpUi->tab_imagingSettings = img;
    buildImagingRows();
    mpUi->tabWidget->addTab(img, tr("Imaging Settings"));

    // Firmware Update.
    auto *fw = new QWidget;
    fw->setObjectName(QStringLiteral("tab_firmware"));
    mpUi->tab_firmware = fw;
    auto *fwLayout = new QVBoxLayout(fw);
    mpUi->treeWidget_firmwareUpdate = new QTreeWidget(fw);
    mpUi->treeWidget_firmwareUpdate->setObjectName(QStringLiteral("treeWidget_firmwareUpdate"));
    fwLayout->addWidget(mpUi->treeWidget_firmwareUpdate);
    auto *row = new QHBoxLayout;
    mpUi->lineEdit_firmwarePath = new QLineEdit(fw);
    mpUi->lineEdit_firmwarePath->setObjectName(QStringLiteral("lineEdit_firmwarePath"));
    mpUi->pushButton_browse = new QPushButton(tr("Browse"), fw);
    mpUi->pushButton_browse->setObjectName(QStringLiteral("pushButton_browse"));
    row->addWidget(mpUi->lineEdit_firmwarePath);
    row->addWidget(mpUi->pushButton_browse);
    fwLayout->addLayout(row);
    mpUi->tabWidget->addTab(fw, tr("Firmware Update"));
    mpUi->tabWidget->setCurrentIndex(0);
}

// Builds the imaging page from one table, a label and a control per row, in table order. The names
// become object names and hash keys, and connectSliders, slot_sourceChanged and applyImaging use
// the same strings, so a renamed row has to be renamed there too. Leading spaces in a caption
// indent the row.
void tcOnvifConfigDlg::buildImagingRows()
{
    struct tsRow
    {
        const char *label;
        const char *caption;
        const char *control;
        bool slider;
    };
    static const tsRow rows[] = {
        {"lblBLComp", "Backlight Comp.:", "comboBox_backlightComp", false},
        {"lblBLCompLevel", "   Level:", "slider_blCompLevel", true},
        {"lblBrightness", "Brightness:", "slider_brightness", true},
        {"lblSaturation", "Saturation:", "slider_saturation", true},
        {"lblContrast", "Contrast:", "slider_contrast", true},
        {"lblSharpness", "Sharpness:", "slider_sharpness", true},
        {"lblFocusMode", "Focus Mode:", "comboBox_focusMode", false},
        {"lblDfltSpeed", "   Default Speed:", "slider_dfltSpeed", true},
        {"lblNearLimit", "   Near Limit:", "slider_nearLimit", true},
        {"lblFarLimit", "   Far Limit:", "slider_farLimit", true},
        {"lblIrCutFilter", "Infrared Cutoff Filter:", "comboBox_irCutFilter", false},
        {"lblDynRange", "Wide Dynamic Range:", "comboBox_dynamicRange", false},
        {"lblWDRLevel", "   Level:", "slider_dynamicRange", true},
        {"lblWhiteBal", "White Balance Mode:", "comboBox_whiteBalance", false},
        {"lblCrGain", "   Cr Gain:", "slider_cr", true},
        {"lblCbGain", "   Cb Gain:", "slider_cb", true},
        {"lblExposure", "Exposure:", "comboBox_exposure", false},
        {"lblExpPrio", "   Priority:", "comboBox_expPriority", false},
        {"lblExpMinTime", "   Min Exp Time:", "slider_expMinTime", true},
        {"lblExpMaxTime", "   Max Exp Time:", "slider_expMaxTime", true},
        {"lblExpMinGain", "   Minimum Gain:", "slider_expMinGain", true},
        {"lblExpMaxGain", "   Maximum Gain:", "slider_expMaxGain", true},
        {"lblExpMinIris", "   Minimum Iris:", "slider_expMinIris", true},
        {"lblExpMaxIris", "   Maximum Iris:", "slider_expMaxIris", true},
        {"lblExpTime", "   Exposure Time:", "slider_expTime", true},
        {"lblExpGain", "   Gain:", "slider_expGain", true},
        {"lblExpIris", "   Iris:", "slider_expIris", true},
    };
    QWidget *tab = mpUi->tab_imagingSettings;
    auto *layout = new QHBoxLayout(tab);
    mpUi->treeWidget_imagingSettings = new QTreeWidget(tab);
    mpUi->treeWidget_imagingSettings->setObjectName(QStringLiteral("treeWidget_imagingSettings"));
    mpUi->treeWidget_imagingSettings->setColumnCount(1);
    mpUi->treeWidget_imagingSettings->setHeaderHidden(true);
    layout->addWidget(mpUi->treeWidget_imagingSettings);
    auto *scroll = new QScrollArea(tab);
    scroll->setWidgetResizable(true);
    auto *inner = new QWidget;
    auto *form = new QFormLayout(inner);
    mpUi->label_imagingUnread = new tcWrappedLabel(inner);
    mpUi->label_imagingUnread->setObjectName(QStringLiteral("label_imagingUnread"));
    mpUi->label_imagingUnread->setVisible(false);
    form->addRow(mpUi->label_imagingUnread);
    for (const tsRow &r : rows) {
        auto *label = new QLabel(QLatin1String(r.caption), inner);
        label->setObjectName(QLatin1String(r.label));
        mpUi->labels.insert(QLatin1String(r.label), label);
        QWidget *control;
        if (r.slider) {
            auto *slider = new QSlider(Qt::Horizontal, inner);
            mpUi->sliders.insert(QLatin1String(r.control), slider);
            control = slider;
        } else {
            auto *box = new QComboBox(inner);
            mpUi->boxes.insert(QLatin1String(r.control), box);
            control = box;
        }
        control->setObjectName(QLatin1String(r.control));
        form->addRow(label, control);
    }
    mpUi->slider("slider_cr")->setEnabled(false);
    scroll->setWidget(inner);
    layout->addWidget(scroll, 1);
}

// Lists the nodes whose model equals this dialog's, since runFirmware sends one image to each
// ticked row. Without a node the model is empty and matches only nodes that have an empty model.
// Rows start unticked, so nothing is updated unless it is chosen.
void tcOnvifConfigDlg::fillCameraList()
{
    QTreeWidget *tree = mpUi->treeWidget_firmwareUpdate;
    tree->setColumnCount(4);
    tree->setHeaderLabels({tr("Camera Name"), tr("Model"), tr("Firmware Version"), QString()});
    tree->setHeaderHidden(false);
    const QString model = mpNode ? mpNode->mstrModel : QString();
    for (tcOnvifNode *node : tcOnvifNode::allNodes()) {
        if (node->mstrModel != model)
            continue;
        const bool can = node->mbFirmwareUpgrade || node->mbHttpFirmwareUpgrade;
        auto *item = new QTreeWidgetItem(tree, QStringList{node->name(), node->mstrModel, node->mstrFirmwareVersion,
                                                           can ? QString() : tr("(Update not supported)")});
        item->setCheckState(0, Qt::Unchecked);
        item->setData(0, Qt::UserRole, node->name());
        // The row stays visible with its reason in the last column, and runFirmware skips a
        // disabled row even if it is ticked.
        if (!can)
            item->setDisabled(true);
    }
    for (int c = 0; c < 4; ++c)
        tree->resizeColumnToContents(c);
}

// ---------------------------------------------------------------- video settings

void tcOnvifConfigDlg::setComboText(QComboBox *apBox, const QString &astrText)
{
    // A text that is not in the list leaves the selection as it was. The match is exact and
    // case-sensitive, so h264 does not select H264.
    const int index = apBox->findText(astrText, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        apBox->setCurrentIndex(index);
}

// Adds the camera's value when the filled list lacks it and then selects it: with 1920 x 1080 and
// 1280 x 720 offered, a reported 704 x 480 becomes a third entry. An empty box is left empty. The
// extra entry lasts until slot_encoderChanged rebuilds the list.
void tcOnvifConfigDlg::showCameraValue(QComboBox *apBox, const QString &astrText, const QVariant &aValue)
{
    if (apBox->count() > 0 && apBox->findText(astrText, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        apBox->addItem(astrText, aValue);
    setComboText(apBox, astrText);
}

// Shows one profile: the encodings it offers, then the ranges of the current encoding through
// slot_encoderChanged, then the camera's own values on top. The order counts, because filling the
// ranges clears the lists and clamps the numbers. A profile whose encoder configuration was not
// read ends in showEncoderUnread instead.
void tcOnvifConfigDlg::slot_profileChanged(QTreeWidgetItem *apNew, QTreeWidgetItem *)
{
    if (!apNew)
        return;
    const QString token = apNew->data(0, Qt::UserRole).toString();
    if (!mmProfiles.contains(token)) {
        qDebug() << "tcOnvifConfigDlg: Unknown profile token";
        return;
    }
    // Stored before the encoderPageRead call below, which looks the profile up by this member.
    mstrProfileToken = token;
    const tnOnvif::tsProfileInfo &profile = mmProfiles[token];
    if (!encoderPageRead()) {
        QString reason = mpNode ? mpNode->mstrEncoderReadProblem : QString();
        if (reason.isEmpty())
            reason = profile.msEncoderToken.isEmpty()
                         ? tr("the profile names no encoder configuration")
                         : tr("the camera did not report encoder configuration %1").arg(profile.msEncoderToken);
        showEncoderUnread(reason);
        updateApplyButton();
        return;
    }
    mpUi->label_encoderUnread->setVisible(false);
    // Undoes the disabling done by showEncoderUnread. The GOV, bit rate type and bit rate limit
    // controls are left out because slot_encoderChanged enables them according to the options.
    for (QWidget *w : std::initializer_list<QWidget *>{mpUi->comboBox_encoder, mpUi->slider_quality,
                                                       mpUi->comboBox_resolution, mpUi->comboBox_framerate})
        w->setEnabled(true);
    {
        // Without the blocker, clearing and refilling would run slot_encoderChanged for texts the
        // box holds only in passing.
        const QSignalBlocker block(mpUi->comboBox_encoder);
        mpUi->comboBox_encoder->clear();
        for (int id = 0; id < 3; ++id) {
            // Options without a resolution offer nothing to choose.
            if (profile.mmOptions.contains(id) && !profile.mmOptions.value(id).mlResolutions.isEmpty())
                mpUi->comboBox_encoder->addItem(encodingItems().at(id), id);
        }
    }
    const tnOnvif::tsEncoderConfig config = mpNode ? mpNode->encoderConfig(profile.msEncoderToken) : tnOnvif::tsEncoderConfig();
    if (!config.msEncoding.isEmpty()
        && mpUi->comboBox_encoder->findText(config.msEncoding, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
        // The camera's own encoding is listed even where its options leave it out.
        const QSignalBlocker block(mpUi->comboBox_encoder);
        mpUi->comboBox_encoder->addItem(config.msEncoding, encodingIdTable().value(config.msEncoding, 0));
    }
    setComboText(mpUi->comboBox_encoder, config.msEncoding);
    // Called directly because the box's signal is not connected during construction and does not
    // fire when the wanted entry is already the current one.
    slot_encoderChanged(config.msEncoding);
    // Has to follow slot_encoderChanged, which sets the slider's range. With an old range of 1-6
    // and a new one of 0-100, a quality of 80 set earlier would be pinned to 6 and stay there.
    mpUi->slider_quality->setValue(qualityPosition(config.mdQuality));
    // The camera's own resolution and frame rate are shown even where its options leave them out.
    if (config.mszResolution.width() >= 0 && config.mszResolution.height() >= 0)
        showCameraValue(mpUi->comboBox_resolution,
                        kResolutionText.arg(config.mszResolution.width()).arg(config.mszResolution.height()),
                        config.mszResolution);
    showCameraValue(mpUi->comboBox_framerate, QString::number(config.mnFrameRateLimit), config.mnFrameRateLimit);
    if (mpUi->spnGOVLen->isEnabled())
        mpUi->spnGOVLen->setValue(config.mnGovLength);
    setComboText(mpUi->comboBox_bitRateType, config.mbConstantBitRate ? QStringLiteral("CBR") : QStringLiteral("VBR"));
    if (mpUi->spnRateLimit->isEnabled())
        mpUi->spnRateLimit->setValue(config.mnBitrateLimit);
    // Taken last, so the baseline is what the controls display, not what the camera reported. A
    // quality of 4.5 is displayed as 4; as long as the slider stays at 4, applyEncoder sends 4.5
    // back.
    mShown = shownNow();
    updateApplyButton();
}

// True when the node holds a reported configuration for the current profile's encoder token.
// Apply's enabled state, the unread notice and applyEncoder depend on this one test, so they agree
// on whether the page may be sent.
bool tcOnvifConfigDlg::encoderPageRead() const
{
    return mpNode && mmProfiles.contains(mstrProfileToken)
           && mpNode->hasEncoderConfig(mmProfiles.value(mstrProfileToken).msEncoderToken);
}

// Empties and disables the video controls and shows the reason above them. The captions lose their
// ranges as well, since those belonged to the profile shown before. slot_profileChanged undoes
// this when a profile that was read is chosen.
void tcOnvifConfigDlg::showEncoderUnread(const QString &astrReason)
{
    mpUi->label_encoderUnread->setText(tr("Not read from the camera: %1. Nothing is sent for this profile.").arg(astrReason));
    mpUi->label_encoderUnread->setVisible(true);
    // Nothing the camera did not report is shown.
    {
        // Of the controls cleared here this one has a slot attached, and that slot would try to
        // refill the page.
        const QSignalBlocker block(mpUi->comboBox_encoder);
        mpUi->comboBox_encoder->clear();
    }
    mpUi->comboBox_resolution->clear();
    mpUi->comboBox_framerate->clear();
    mpUi->comboBox_bitRateType->clear();
    mpUi->lblQuality->setText(tr("Quality:"));
    auto none = [](QLabel *apLabel, QSpinBox *apSpin, const QString &astrCaption) {
        apLabel->setText(astrCaption);
        // QSpinBox shows its special text when the value equals the minimum, so a range of 0 to 0
        // makes the box read N/A.
        apSpin->setSpecialValueText(kNA);
        apSpin->setRange(0, 0);
        apSpin->setValue(0);
    };
    none(mpUi->lblGOVLen, mpUi->spnGOVLen, tr("GOV Length:"));
    none(mpUi->lblRateLimit, mpUi->spnRateLimit, tr("Bitrate Limit:"));
    for (QWidget *w : std::initializer_list<QWidget *>{mpUi->comboBox_encoder, mpUi->slider_quality, mpUi->comboBox_resolution,
                                                       mpUi->comboBox_framerate, mpUi->spnGOVLen, mpUi->comboBox_bitRateType,
                                                       mpUi->spnRateLimit})
        w->setEnabled(false);
}

// Tells whether the page in front has something that may be sent. The firmware page passes without
// a test, because runFirmware makes its own checks and reports them in message boxes.
bool tcOnvifConfigDlg::pageSendable() const
{
    QWidget *tab = mpUi->tabWidget->currentWidget();
    if (tab == mpUi->tab_encoderConfigs)
        return encoderPageRead();
    if (tab == mpUi->tab_imagingSettings)
        return mmImgSettings.contains(mstrSourceToken) && !mstrSourceToken.isEmpty();
    return true;
}

void tcOnvifConfigDlg::updateApplyButton()
{
    if (QPushButton *apply = mpButtonBox->button(QDialogButtonBox::Apply))
        apply->setEnabled(pageSendable());
}

// Takes a snapshot of the video page, compared field by field in applyEncoder. The two enabled
// flags are kept because the number in a disabled box is no choice of the operator. The lists are
// read by their attached data, apart from the encoding, which is read as text.
tcOnvifConfigDlg::tsShown tcOnvifConfigDlg::shownNow() const
{
    tsShown s;
    s.encoding = mpUi->comboBox_encoder->currentText();
    s.quality = mpUi->slider_quality->value();
    s.resolution = mpUi->comboBox_resolution->currentData();
    s.frameRate = mpUi->comboBox_framerate->currentData();
    s.rateType = mpUi->comboBox_bitRateType->currentData();
    s.gov = mpUi->spnGOVLen->value();
    s.govOn = mpUi->spnGOVLen->isEnabled();
    s.rateLimit = mpUi->spnRateLimit->value();
    s.rateLimitOn = mpUi->spnRateLimit->isEnabled();
    return s;
}

// Fills the page from the reported configuration alone, for an encoding that has no usable
// options. The resolution and frame rate lists get one entry, and the GOV, bit rate type and bit
// rate limit boxes are disabled. A resolution with a negative side counts as not reported and
// leaves its list empty.
void tcOnvifConfigDlg::showReported(const tnOnvif::tsEncoderConfig &aConfig)
{
    const QSize size = aConfig.mszResolution;
    mpUi->comboBox_resolution->clear();
    if (size.width() >= 0 && size.height() >= 0)
        mpUi->comboBox_resolution->addItem(kResolutionText.arg(size.width()).arg(size.height()), size);
    mpUi->comboBox_framerate->clear();
    mpUi->comboBox_framerate->addItem(QString::number(aConfig.mnFrameRateLimit), aConfig.mnFrameRateLimit);
    auto fixed = [](QLabel *apLabel, QSpinBox *apSpin, const QString &astrCaption, int anValue) {
        apLabel->setText(astrCaption);
        apSpin->setEnabled(false);
        // The box's value is also its minimum here, so a special text would hide the number; it is
        // set for 0 alone.
        apSpin->setSpecialValueText(anValue == 0 ? kNA : QString());
        apSpin->setRange(anValue, anValue);
        apSpin->setValue(anValue);
    };
    // A GOV length the camera left out shows as "N/A" too.
    fixed(mpUi->lblGOVLen, mpUi->spnGOVLen, tr("GOV Length:"), qMax(0, aConfig.mnGovLength));
    mpUi->comboBox_bitRateType->clear();
    mpUi->comboBox_bitRateType->addItem(aConfig.mbConstantBitRate ? QStringLiteral("CBR") : QStringLiteral("VBR"),
                                        aConfig.mbConstantBitRate);
    mpUi->comboBox_bitRateType->setEnabled(false);
    fixed(mpUi->lblRateLimit, mpUi->spnRateLimit, tr("Bitrate Limit:"), aConfig.mnBitrateLimit);
}

// Rebuilds the choices for one encoding. The present values are read first and carried over where
// the new options allow them, so changing H264 to H265 keeps a resolution that both offer.
// slot_profileChanged calls this as well and then lays the camera's values over the result.
void tcOnvifConfigDlg::slot_encoderChanged(const QString &astrEncoder)
{
    const int id = encodingIdTable().value(astrEncoder, 0);
    const tnOnvif::tsProfileInfo profile = mmProfiles.value(mstrProfileToken);
    if (!profile.mmOptions.contains(id) || profile.mmOptions.value(id).mlResolutions.isEmpty()) {
        // Nothing to choose from: what the camera reported, when it reported this encoding.
        const tnOnvif::tsEncoderConfig config =
            mpNode ? mpNode->encoderConfig(profile.msEncoderToken) : tnOnvif::tsEncoderConfig();
        if (!astrEncoder.isEmpty() && config.msEncoding == astrEncoder)
            showReported(config);
        return;
    }
    const tnOnvif::tsEncoderOptions o = profile.mmOptions.value(id);
    // Read before the lists are cleared below, because clearing loses them.
    const QSize resolution = mpUi->comboBox_resolution->currentData().toSize();
    const int quality = mpUi->slider_quality->value();
    const int frameRate = mpUi->comboBox_framerate->currentText().toInt();
    const int gov = mpUi->spnGOVLen->value();
    const int rateType = mpUi->comboBox_bitRateType->currentIndex();
    const int rateLimit = mpUi->spnRateLimit->value();

    mpUi->lblQuality->setText(tr("Quality (%1-%2):").arg(o.mnQualityMin).arg(o.mnQualityMax));
    mpUi->slider_quality->setRange(o.mnQualityMin, o.mnQualityMax);
    mpUi->slider_quality->setValue(clampInto(quality, o.mnQualityMin, o.mnQualityMax));

    mpUi->comboBox_resolution->clear();
    int select = 0;
    for (int i = 0; i < o.mlResolutions.size(); ++i) {
        const QSize size = o.mlResolutions.at(i);
        mpUi->comboBox_resolution->addItem(kResolutionText.arg(size.width()).arg(size.height()), size);
        if (size == resolution && select == 0)
            select = i;
    }
    mpUi->comboBox_resolution->setCurrentIndex(select);

    mpUi->comboBox_framerate->clear();
    select = 0;
    for (int i = 0; i < o.mlFrameRates.size(); ++i) {
        const int rate = o.mlFrameRates.at(i);
        mpUi->comboBox_framerate->addItem(QString::number(rate), rate);
        if (rate == frameRate || (rate == 15 && select == 0))
            select = i;
    }
    if (!o.mlFrameRates.isEmpty())
        mpUi->comboBox_framerate->setCurrentIndex(select);

    auto rangeBox = [](QLabel *apLabel, QSpinBox *apSpin, const QString &astrRanged, const QString &astrPlain, int anMin,
                       int anMax, int anValue) {
        // A minimum of 0, or one not below the maximum, means there is no range: 1-300 gives an
        // editable box, while 0-300 and 30-30 give a disabled one reading N/A. The special text is
        // removed in the editable case, or the lowest allowed number would read N/A.
        if (anMin != 0 && anMin < anMax) {
            apLabel->setText(astrRanged.arg(anMin).arg(anMax));
            apSpin->setSpecialValueText(QString());
            apSpin->setRange(anMin, anMax);
            apSpin->setEnabled(true);
            apSpin->setValue(clampInto(anValue, anMin, anMax));
        } else {
            apLabel->setText(astrPlain);
            apSpin->setSpecialValueText(kNA);
            apSpin->setRange(0, 0);
            apSpin->setValue(0);
            apSpin->setEnabled(false);
        }
    };
    // A GOV value of 0 is left over from a box without a range, so the frame rate stands in: at 30
    // frames per second and a range of 1-300 the box starts at 30.
    rangeBox(mpUi->lblGOVLen, mpUi->spnGOVLen, tr("GOV Length (%1-%2):"), tr("GOV Length:"), o.mnGovLengthMin,
             o.mnGovLengthMax, gov == 0 ? frameRate : gov);
    mpUi->comboBox_bitRateType->clear();
    mpUi->comboBox_bitRateType->addItem(QStringLiteral("VBR"), false);
    if (o.mbConstantBitRateSupported)
        mpUi->comboBox_bitRateType->addItem(QStringLiteral("CBR"), true);
    mpUi->comboBox_bitRateType->setCurrentIndex(rateType);
    mpUi->comboBox_bitRateType->setEnabled(o.mbConstantBitRateSupported);
    rangeBox(mpUi->lblRateLimit, mpUi->spnRateLimit, tr("Bitrate Limit (%1-%2):"), tr("Bitrate Limit:"), o.mnBitrateMin,
             o.mnBitrateMax, rateLimit);
}

// Sends the video page and returns false only when the page was not read. Without a connection it
// returns true: wiredConnection has already warned, and the dialog stays open.
bool tcOnvifConfigDlg::applyEncoder()
{
    // A configuration the camera did not report is never made up and sent.
    if (!encoderPageRead())
        return false;
    const QSharedPointer<tcOnvifConnection> conn = wiredConnection();
    if (!conn)
        return true;
    // Starts from the stored configuration, so fields the page does not show go back to the camera
    // as they were read.
    tnOnvif::tsEncoderConfig c = mpNode->encoderConfig(mmProfiles.value(mstrProfileToken).msEncoderToken);
    // Only what the operator changed is taken from the page; an empty selection keeps the
    // stored value too.
    const tsShown now = shownNow();
    const bool newEncoding = mpUi->comboBox_encoder->currentIndex() >= 0 && now.encoding != mShown.encoding;
    if (newEncoding) {
        c.msEncoding = now.encoding;
        c.msCodecElement.clear(); // the new encoding's own element
        c.msProfile = codecProfileFor(now.encoding);
    }
    if (now.quality != mShown.quality)
        c.mdQuality = now.quality;
    if (mpUi->comboBox_resolution->currentIndex() >= 0 && now.resolution != mShown.resolution)
        c.mszResolution = now.resolution.toSize();
    if (mpUi->comboBox_framerate->currentIndex() >= 0 && now.frameRate != mShown.frameRate)
        c.mnFrameRateLimit = now.frameRate.toInt();
    if (mpUi->comboBox_bitRateType->currentIndex() >= 0 && now.rateType != mShown.rateType)
        c.mbConstantBitRate = now.rateType.toBool();
    // A new encoding's GOV length lies in its own range, as its box shows it; one without a
    // range (JPEG) gets none, not the old encoding's.
    if (now.govOn && (newEncoding || !mShown.govOn || now.gov != mShown.gov))
        c.mnGovLength = now.gov;
    else if (newEncoding)
        c.mnGovLength = -1;
    // A box that has just become enabled shows a number the snapshot did not offer, so it is sent
    // even when the numbers are equal.
    if (now.rateLimitOn && (!mShown.rateLimitOn || now.rateLimit != mShown.rateLimit))
        c.mnBitrateLimit = now.rateLimit;
    waitCursor(mbWaitCursor, true);
    emit sig_updateEncoderCfg(c);
    return true;
}

// Chooses a codec profile for a newly selected encoding. A profile that one of the node's
// configurations already uses with this encoding is preferred, provided the options list it or
// list none; otherwise the first listed one is taken. With Main and High listed and a
// configuration on High the result is High, without that configuration Main, and with nothing
// known an empty string.
QString tcOnvifConfigDlg::codecProfileFor(const QString &astrEncoding) const
{
    const tnOnvif::tsEncoderOptions options =
        mmProfiles.value(mstrProfileToken).mmOptions.value(encodingIdTable().value(astrEncoding, 0));
    QStringList listed;
    for (const QString &p : options.mlCodecProfiles)
        if (!p.isEmpty())
            listed << p;
    if (mpNode)
        for (const tnOnvif::tsEncoderConfig &other : qAsConst(mpNode->mmEncoderConfigs))
            if (other.msEncoding == astrEncoding && !other.msProfile.isEmpty()
                && (listed.isEmpty() || listed.contains(other.msProfile)))
                return other.msProfile;
    return listed.value(0);
}

// On success the node's copy and the page's baseline move to the accepted values; on failure both
// stay, so a second Apply still sees the operator's changes. An answer for another profile's
// encoder leaves the baseline alone.
void tcOnvifConfigDlg::slot_gotSetEncCfgRsp(tnOnvif::tsEncoderConfig asConfig, QString astrMsg, bool afSuccess)
{
    waitCursor(mbWaitCursor, false);
    if (afSuccess) {
        if (mpNode)
            mpNode->setEncoderConfig(asConfig);
        // The camera now holds what the page shows.
        if (asConfig.msToken == mmProfiles.value(mstrProfileToken).msEncoderToken)
            mShown = shownNow();
        if (mbCloseOnAnswer)
            accept();
    } else {
        tnMsgBox::warning(this, tr("Error"), astrMsg);
    }
    // Cleared after a refusal as well: the dialog stays open, and a later Apply must not close it.
    mbCloseOnAnswer = false;
}

// ---------------------------------------------------------------- connection

QSharedPointer<tcOnvifConnection> tcOnvifConfigDlg::connectionFor(const QString &astrName) const
{
    // Each step may come out null: no main window, no manager, or a connection of another class,
    // for which the object cast gives null. Callers test the result.
    const QSharedPointer<tcConnectionsInterface> manager = gpMainWindow ? gpMainWindow->connectionManager() : QSharedPointer<tcConnectionsInterface>();
    return manager ? qSharedPointerObjectCast<tcOnvifConnection>(manager->getConnection(astrName))
                   : QSharedPointer<tcOnvifConnection>();
}

// Finds the node's connection and joins its signals to this dialog on first use. mpWired remembers
// the one joined, so repeated sends do not connect again, which would deliver each request and
// answer twice. A missing connection is reported here, so callers just return.
QSharedPointer<tcOnvifConnection> tcOnvifConfigDlg::wiredConnection()
{
    const QString name = mpNode ? mpNode->name() : QString();
    const QSharedPointer<tcOnvifConnection> conn = connectionFor(name);
    if (!conn) {
        tnMsgBox::warning(this, tr("Error"), tr("Unable to find connection information for %1").arg(name));
        return conn;
    }
    if (mpWired != conn.data()) {
        if (mpWired) {
            // Both directions are cut before another connection is joined, so a request does not
            // also go to the old one and its late answers no longer arrive.
            disconnect(this, nullptr, mpWired, nullptr);
            disconnect(mpWired, nullptr, this, nullptr);
        }
        mpWired = conn.data();
        connect(this, &tcOnvifConfigDlg::sig_updateEncoderCfg, conn.data(), &tcOnvifConnection::slot_updateEncoderCfg);
        connect(conn.data(), &tcOnvifConnection::sig_gotSetEncCfgRsp, this, &tcOnvifConfigDlg::slot_gotSetEncCfgRsp);
        connect(this, &tcOnvifConfigDlg::sig_updateImagingSettings, conn.data(),
                &tcOnvifConnection::slot_updateImagingSettings);
        connect(conn.data(), &tcOnvifConnection::sig_gotSetImgSettingsRsp, this,
                &tcOnvifConfigDlg::slot_gotSetImagingSettingsRsp);
        // Firmware answers may still be due from this connection. The unique flag avoids a second
        // link where runFirmware has made one already.
        if (mhOutstanding.contains(conn.data()))
            connect(conn.data(), &tcOnvifConnection::sig_gotFirmwareUpdateRsp, this,
                    &tcOnvifConfigDlg::slot_gotFirmwareUpdateRsp, Qt::UniqueConnection);
    }
    return conn;
}

// OK differs from Apply in setting mbCloseOnAnswer: the dialog then stays open until the camera
// has answered and closes from the answer slot, so a refused setting can still be corrected.
// Cancel closes at once without sending.
void tcOnvifConfigDlg::slot_buttonClicked(QAbstractButton *apButton)
{
    switch (mpButtonBox->buttonRole(apButton)) {
    case QDialogButtonBox::RejectRole:
        reject();
        return;
    case QDialogButtonBox::AcceptRole:
        mbCloseOnAnswer = true;
        break;
    case QDialogButtonBox::ApplyRole:
        break;
    default:
        return;
    }
    QWidget *tab = mpUi->tabWidget->currentWidget();
    bool sent = true;
    if (tab == mpUi->tab_encoderConfigs)
        sent = applyEncoder();
    else if (tab == mpUi->tab_imagingSettings)
        sent = applyImaging();
    else
        runFirmware();
    // OK on a page that was not read: nothing to send, nothing to wait for.
    if (!sent && mbCloseOnAnswer) {
        mbCloseOnAnswer = false;
        accept();
    }
}

// ---------------------------------------------------------------- imaging settings

void tcOnvifConfigDlg::setSliderLabel(QLabel *apLabel, int aiValue)
{
    apLabel->setText(QStringLiteral("%1: %2").arg(captionOf(apLabel)).arg(aiValue));
}

void tcOnvifConfigDlg::connectSliders()
{
    static const struct
    {
        const char *slider;
        void (tcOnvifConfigDlg::*slot)(int);
    } table[] = {
        {"slider_blCompLevel", &tcOnvifConfigDlg::slot_blCompLevelChanged},
        {"slider_brightness", &tcOnvifConfigDlg::slot_brightnessChanged},
        {"slider_saturation", &tcOnvifConfigDlg::slot_saturationChanged},
        {"slider_contrast", &tcOnvifConfigDlg::slot_contrastChanged},
        {"slider_sharpness", &tcOnvifConfigDlg::slot_sharpnessChanged},
        {"slider_dfltSpeed", &tcOnvifConfigDlg::slot_defaultSpeedChanged},
        {"slider_nearLimit", &tcOnvifConfigDlg::slot_nearLimitChanged},
        {"slider_farLimit", &tcOnvifConfigDlg::slot_farLimitChanged},
        {"slider_dynamicRange", &tcOnvifConfigDlg::slot_wdrLevelChanged},
        {"slider_cr", &tcOnvifConfigDlg::slot_crGainChanged},
        {"slider_cb", &tcOnvifConfigDlg::slot_cbGainChanged},
        {"slider_expMinTime", &tcOnvifConfigDlg::slot_expMinTimeChanged},
        {"slider_expMaxTime", &tcOnvifConfigDlg::slot_expMaxTimeChanged},
        {"slider_expMinGain", &tcOnvifConfigDlg::slot_expMinGainChanged},
        {"slider_expMaxGain", &tcOnvifConfigDlg::slot_expMaxGainChanged},
        {"slider_expMinIris", &tcOnvifConfigDlg::slot_expMinIrisChanged},
        {"slider_expMaxIris", &tcOnvifConfigDlg::slot_expMaxIrisChanged},
        {"slider_expTime", &tcOnvifConfigDlg::slot_expExpTimeChanged},
        {"slider_expGain", &tcOnvifConfigDlg::slot_expGainChanged},
        {"slider_expIris", &tcOnvifConfigDlg::slot_expIrisChanged},
    };
    for (const auto &t : table)
        connect(mpUi->slider(t.slider), &QSlider::valueChanged, this, t.slot);
}

// valueChanged carries the number but not which slider moved, so each slider has its own slot that
// names its label.
void tcOnvifConfigDlg::slot_blCompLevelChanged(int aiValue) { setSliderLabel(mpUi->label("lblBLCompLevel"), aiValue); }
void tcOnvifConfigDlg::slot_brightnessChanged(int aiValue) { setSliderLabel(mpUi->label("lblBrightness"), aiValue); }
void tcOnvifConfigDlg::slot_saturationChanged(int aiValue) { setSliderLabel(mpUi->label("lblSaturation"), aiValue); }
void tcOnvifConfigDlg::slot_contrastChanged(int aiValue) { setSliderLabel(mpUi->label("lblContrast"), aiValue); }
void tcOnvifConfigDlg::slot_sharpnessChanged(int aiValue) { setSliderLabel(mpUi->label("lblSharpness"), aiValue); }
void tcOnvifConfigDlg::slot_defaultSpeedChanged(int aiValue) { setSliderLabel(mpUi->label("lblDfltSpeed"), aiValue); }
void tcOnvifConfigDlg::slot_nearLimitChanged(int aiValue) { setSliderLabel(mpUi->label("lblNearLimit"), aiValue); }
void tcOnvifConfigDlg::slot_farLimitChanged(int aiValue) { setSliderLabel(mpUi->label("lblFarLimit"), aiValue); }
void tcOnvifConfigDlg::slot_wdrLevelChanged(int aiValue) { setSliderLabel(mpUi->label("lblWDRLevel"), aiValue); }
void tcOnvifConfigDlg::slot_crGainChanged(int aiValue) { setSliderLabel(mpUi->label("lblCrGain"), aiValue); }
void tcOnvifConfigDlg::slot_cbGainChanged(int aiValue) { setSliderLabel(mpUi->label("lblCbGain"), aiValue); }
void tcOnvifConfigDlg::slot_expMinTimeChanged(int aiValue) { setSliderLabel(mpUi->label("lblExpMinTime"), aiValue); }
void tcOnvifConfigDlg::slot_expMaxTimeChanged(int aiValue) { setSliderLabel(mpUi->label("lblExpMaxTime"), aiValue); }
void tcOnvifConfigDlg::slot_expMinGainChanged(int aiValue) { setSliderLabel(mpUi->label("lblExpMinGain"), aiValue); }
void tcOnvifConfigDlg::slot_expMaxGainChanged(int aiValue) { setSliderLabel(mpUi->label("lblExpMaxGain"), aiValue); }
void tcOnvifConfigDlg::slot_expMinIrisChanged(int aiValue) { setSliderLabel(mpUi->label("lblExpMinIris"), aiValue); }
void tcOnvifConfigDlg::slot_expMaxIrisChanged(int aiValue) { setSliderLabel(mpUi->label("lblExpMaxIris"), aiValue); }
void tcOnvifConfigDlg::slot_expExpTimeChanged(int aiValue) { setSliderLabel(mpUi->label("lblExpTime"), aiValue); }
void tcOnvifConfigDlg::slot_expGainChanged(int aiValue) { setSliderLabel(mpUi->label("lblExpGain"), aiValue); }
void tcOnvifConfigDlg::slot_expIrisChanged(int aiValue) { setSliderLabel(mpUi->label("lblExpIris"), aiValue); }

// Gives a slider its range and value and puts it in one of three states: disabled without a number
// for an absent value, shown but fixed for a value without a range, or movable. The two properties
// set here tell sliderValue later whether the slider may change the setting and where it started.
void tcOnvifConfigDlg::setupSlider(QLabel *apLabel, QSlider *apSlider, double adMin, double adMax, double adValue)
{
    const QString caption = captionOf(apLabel);
    if (absent(adValue)) {
        apLabel->setEnabled(false);
        apLabel->setText(QStringLiteral("%1:").arg(caption));
        apSlider->setEnabled(false);
        apSlider->setProperty(kLive, false);
        return;
    }
    apLabel->setEnabled(true);
    const int value = static_cast<int>(std::trunc(adValue));
    // Only a known value inside a range the camera gave is written back; without a range it is
    // shown as read and cannot be moved.
    const bool noRange = absent(adMin) || absent(adMax) || (adMin == -1.0 && adMax == -1.0);
    // Without a range both ends equal the value, so it can be shown and not moved. A minimum
    // between 0 and 1 becomes 1, because truncating 0.5 would give 0, below what the camera
    // allows; a range of 0.5-10 thus becomes 1-10.
    const int hi = noRange ? value : static_cast<int>(std::trunc(adMax));
    const int lo = noRange ? value : (adMin > 0 && adMin < 1) ? 1 : static_cast<int>(std::trunc(adMin));
    apSlider->setEnabled(!noRange);
    {
        // Setting the range can move the slider, and the slot would then put a number in the label
        // that the camera did not report.
        const QSignalBlocker block(apSlider);
        apSlider->setRange(lo, hi);
        apSlider->setValue(value);
    }
    apLabel->setText(QStringLiteral("%1:").arg(caption));
    // The number is shown only if the slider could take it: a value of 120 in a range of 0-100
    // leaves the slider at 100 and the caption bare.
    if (apSlider->value() == value)
        setSliderLabel(apLabel, value);
    apSlider->setProperty(kLive, !noRange);
    // This is the position reached, not the value: in the case of 120 it is 100, and an untouched
    // slider sends 120 back.
    apSlider->setProperty(kShownAt, apSlider->value());
}

// A value read as 4.7 and shown at 4 stays 4.7 while the slider is at 4, even if it was moved and
// put back; at 5 it becomes 5. Sliders that are not live leave the value alone.
void tcOnvifConfigDlg::sliderValue(QSlider *apSlider, double &adValue)
{
    // A slider left where it was set keeps the value as read: a fraction, or a value beyond the
    // range that the slider could only show at its end.
    if (apSlider->property(kLive).toBool() && apSlider->value() != apSlider->property(kShownAt).toInt())
        adValue = apSlider->value();
}

// The entry has no data attached, which applyImaging takes as no mode chosen.
void tcOnvifConfigDlg::setNA(QComboBox *apBox)
{
    apBox->clear();
    apBox->addItem(kNA);
    apBox->setEnabled(false);
}

// Shows one imaging source from the stored settings and options, either of which may be missing.
// Without options the controls show the values as read and the notice says why; without settings
// the source token ends up empty, which makes the page unsendable. Also called after a successful
// send to redraw from the accepted settings.
void tcOnvifConfigDlg::slot_sourceChanged(QTreeWidgetItem *apNew, QTreeWidgetItem *)
{
    if (!apNew)
        return;
    const QString token = apNew->data(0, Qt::UserRole).toString();
    tnOnvif::tsImagingSettings s;
    s.msSourceToken.clear();
    if (mmImgSettings.contains(token))
        s = mmImgSettings.value(token);
    tnOnvif::tsImagingOptions o;
    if (mmImgOptions.contains(token)) {
        o = mmImgOptions.value(token);
    }
    mstrSourceToken = s.msSourceToken;
    if (mmImgOptions.contains(token)) {
        mpUi->label_imagingUnread->setVisible(false);
    } else {
        QString reason = mpNode ? mpNode->mstrImagingOptionsReadProblem : QString();
        if (reason.isEmpty())
            reason = tr("the camera did not report them");
        mpUi->label_imagingUnread->setText(tr("Imaging options not read from the camera: %1. Values without a range "
                                              "cannot be changed here and go back as read.")
                                               .arg(reason));
        mpUi->label_imagingUnread->setVisible(true);
    }
    // Has to follow the assignment of mstrSourceToken, which pageSendable tests.
    updateApplyButton();
    tsUi &u = *mpUi;
    auto slider = [&](const char *apSlider, const char *apLabel, double adMin, double adMax, double adValue) {
        setupSlider(u.label(apLabel), u.slider(apSlider), adMin, adMax, adValue);
    };
    auto absentSlider = [&](const char *apSlider, const char *apLabel) {
        // -999.0 is what absent takes as not reported, so setupSlider disables the row whatever
        // the range.
        setupSlider(u.label(apLabel), u.slider(apSlider), 0, 0, -999.0);
    };
    // Off/manual (data 0) and on/auto (data 1) as allowed, and the camera's own mode whatever its
    // options say (or when they were not read); the mode's item selected.
    auto modes = [this](QComboBox *apBox, const QString &astrOff, bool abOff, const QString &astrOn, bool abOn,
                        int anMode, bool abEnabled) {
        // The data 0 and 1 are read back by modeOf in applyImaging. A mode of -1 selects the off
        // text where it is listed, but applyImaging writes a mode back only when the one read is 0
        // or more, so this display choice is not sent.
        apBox->clear();
        if (abOff || anMode == 0)
            apBox->addItem(astrOff, 0);
        if (abOn || anMode == 1)
            apBox->addItem(astrOn, 1);
        if (apBox->count() > 0)
            apBox->setCurrentIndex(0);
        setComboText(apBox, anMode == 1 ? astrOn : astrOff);
        apBox->setEnabled(abEnabled);
    };
    // The allowed texts and the camera's own text whatever its options list (or when they were
    // not read), the setting's selected; or "N/A".
    auto texts = [this](QComboBox *apBox, const QStringList &alAllowed, const QString &astrValue, bool abShow) {
        if (!abShow) {
            setNA(apBox);
            return;
        }
        apBox->clear();
        apBox->addItems(alAllowed);
        if (!astrValue.isEmpty() && !alAllowed.contains(astrValue))
            apBox->addItem(astrValue);
        apBox->setCurrentIndex(0);
        apBox->setEnabled(true);
        setComboText(apBox, astrValue);
    };

    QComboBox *bl = u.box("comboBox_backlightComp");
    // A camera that reports it on can switch it off, whatever its options say.
    if (s.mnBacklightCompMode >= 0 && (o.mbBacklightCompOn || s.mnBacklightCompMode != 0)) {
        modes(bl, tr("Off"), true, tr("On"), true, s.mnBacklightCompMode != 0 ? 1 : 0, true);
        slider("slider_blCompLevel", "lblBLCompLevel", o.mdBacklightCompLevelMin, o.mdBacklightCompLevelMax,
               s.mdBacklightCompLevel);
    } else {
        // Either not reported at all, or reported off with no option to switch it on: the box
        // shows N/A and the level is treated as absent.
        setNA(bl);
        absentSlider("slider_blCompLevel", "lblBLCompLevel");
    }
    slider("slider_brightness", "lblBrightness", o.mdBrightnessMin, o.mdBrightnessMax, s.mdBrightness);
    slider("slider_saturation", "lblSaturation", o.mdColorSaturationMin, o.mdColorSaturationMax, s.mdColorSaturation);
    slider("slider_contrast", "lblContrast", o.mdContrastMin, o.mdContrastMax, s.mdContrast);
    slider("slider_sharpness", "lblSharpness", o.mdSharpnessMin, o.mdSharpnessMax, s.mdSharpness);

    QComboBox *focus = u.box("comboBox_focusMode");
    modes(focus, tr("Manual"), o.mbAutoFocusManual, tr("Auto"), o.mbAutoFocusAuto, s.mnAutoFocusMode,
          s.mnAutoFocusMode >= 0);
    slider("slider_dfltSpeed", "lblDfltSpeed", o.mdDefaultSpeedMin, o.mdDefaultSpeedMax, s.mdDefaultSpeed);
    slider("slider_nearLimit", "lblNearLimit", o.mdNearLimitMin, o.mdNearLimitMax, s.mdNearLimit);
    slider("slider_farLimit", "lblFarLimit", o.mdFarLimitMin, o.mdFarLimitMax, s.mdFarLimit);

    texts(u.box("comboBox_irCutFilter"), o.mlIrCutFilterModes, s.msIrCutFilter, !s.msIrCutFilter.isEmpty());

    QComboBox *wdr = u.box("comboBox_dynamicRange");
    modes(wdr, tr("Off"), true, tr("On"), o.mbWdrOn, s.mnWdrMode, s.mnWdrMode != -1);
    // No mode means the level is not shown either, even if one was read; applyImaging likewise
    // skips the level then.
    if (s.mnWdrMode == -1)
        absentSlider("slider_dynamicRange", "lblWDRLevel");
    else
        slider("slider_dynamicRange", "lblWDRLevel", o.mdWdrLevelMin, o.mdWdrLevelMax, s.mdWdrLevel);

    QComboBox *wb = u.box("comboBox_whiteBalance");
    modes(wb, tr("Manual"), o.mbWhiteBalanceManual, tr("Auto"), o.mbWhiteBalanceAuto, s.mnWhiteBalanceMode,
          s.mnWhiteBalanceMode != -1);
    if (s.mnWhiteBalanceMode == -1) {
        absentSlider("slider_cr", "lblCrGain");
        absentSlider("slider_cb", "lblCbGain");
    } else {
        // The limits for the Cr and Cb gains are in the option fields named Yr and Yb.
        slider("slider_cr", "lblCrGain", o.mdYrGainMin, o.mdYrGainMax, s.mdCrGain);
        slider("slider_cb", "lblCbGain", o.mdYbGainMin, o.mdYbGainMax, s.mdCbGain);
    }

    QComboBox *exposure = u.box("comboBox_exposure");
    modes(exposure, tr("Manual"), o.mbExposureManual, tr("Auto"), o.mbExposureAuto, s.mnExposureMode,
          s.mnExposureMode >= 0);
    texts(u.box("comboBox_expPriority"), o.mlExposurePriorities, s.msExposurePriority,
          !o.mlExposurePriorities.isEmpty() || !s.msExposurePriority.isEmpty());
    slider("slider_expMinTime", "lblExpMinTime", o.mdMinExposureTimeMin, o.mdMinExposureTimeMax, s.mdMinExposureTime);
    slider("slider_expMaxTime", "lblExpMaxTime", o.mdMaxExposureTimeMin, o.mdMaxExposureTimeMax, s.mdMaxExposureTime);
    slider("slider_expMinGain", "lblExpMinGain", o.mdMinGainMin, o.mdMinGainMax, s.mdMinGain);
    slider("slider_expMaxGain", "lblExpMaxGain", o.mdMaxGainMin, o.mdMaxGainMax, s.mdMaxGain);
    slider("slider_expMinIris", "lblExpMinIris", o.mdMinIrisMin, o.mdMinIrisMax, s.mdMinIris);
    slider("slider_expMaxIris", "lblExpMaxIris", o.mdMaxIrisMin, o.mdMaxIrisMax, s.mdMaxIris);
    slider("slider_expTime", "lblExpTime", o.mdExposureTimeMin, o.mdExposureTimeMax, s.mdExposureTime);
    slider("slider_expGain", "lblExpGain", o.mdGainMin, o.mdGainMax, s.mdGain);
    slider("slider_expIris", "lblExpIris", o.mdIrisMin, o.mdIrisMax, s.mdIris);
}

// Stands in for slot_sourceChanged when there is no source at all. The source token is then still
// empty, so pageSendable and applyImaging refuse the page; the controls are disabled and their
// captions cut back to the bare text.
void tcOnvifConfigDlg::showImagingUnread()
{
    QString reason = mpNode ? mpNode->mstrImagingReadProblem : QString();
    if (reason.isEmpty())
        reason = tr("the camera did not report them");
    mpUi->label_imagingUnread->setText(
        tr("Not read from the camera: %1. Nothing is sent for the imaging settings.").arg(reason));
    mpUi->label_imagingUnread->setVisible(true);
    for (QComboBox *box : qAsConst(mpUi->boxes))
        setNA(box);
    for (QSlider *slider : qAsConst(mpUi->sliders)) {
        slider->setEnabled(false);
        slider->setProperty(kLive, false);
    }
    for (QLabel *label : qAsConst(mpUi->labels)) {
        label->setText(QStringLiteral("%1:").arg(captionOf(label)));
        label->setEnabled(false);
    }
}

// Sends the complete settings record of the source, not just the changes: it copies what was read
// and overwrites the fields whose controls hold a usable choice. Return values follow
// applyEncoder, false meaning nothing was read and true including a connection already reported as
// missing.
bool tcOnvifConfigDlg::applyImaging()
{
    if (mstrSourceToken.isEmpty() || !mmImgSettings.contains(mstrSourceToken))
        return false; // nothing read, nothing to write
    const QSharedPointer<tcOnvifConnection> conn = wiredConnection();
    if (!conn)
        return true;
    tsUi &u = *mpUi;
    tnOnvif::tsImagingSettings s = mmImgSettings.value(mstrSourceToken);
    auto present = [](double adValue) { return !absent(adValue); };
    // A setting the camera did not report stays absent, so a slider position cannot turn it into a
    // value.
    auto take = [&](const char *apSlider, double &adValue) {
        if (present(adValue))
            sliderValue(u.slider(apSlider), adValue);
    };
    auto modeOf = [](QComboBox *apBox, int &anMode) {
        // An empty box and an N/A entry both give invalid data and leave the mode as read.
        const QVariant data = apBox->currentData();
        if (data.isValid())
            anMode = data.toInt();
    };
    if (s.mnBacklightCompMode >= 0) {
        // "N/A" carries no mode: the mode goes back as read.
        modeOf(u.box("comboBox_backlightComp"), s.mnBacklightCompMode);
        take("slider_blCompLevel", s.mdBacklightCompLevel);
    }
    take("slider_brightness", s.mdBrightness);
    take("slider_saturation", s.mdColorSaturation);
    take("slider_contrast", s.mdContrast);
    take("slider_sharpness", s.mdSharpness);
    if (u.box("comboBox_focusMode")->count() > 0 && s.mnAutoFocusMode >= 0)
        modeOf(u.box("comboBox_focusMode"), s.mnAutoFocusMode);
    take("slider_dfltSpeed", s.mdDefaultSpeed);
    take("slider_nearLimit", s.mdNearLimit);
    take("slider_farLimit", s.mdFarLimit);
    // This box is read by text, so the enabled test is needed to keep a displayed N/A from being
    // sent as a filter mode.
    if (!s.msIrCutFilter.isEmpty() && u.box("comboBox_irCutFilter")->isEnabled())
        s.msIrCutFilter = u.box("comboBox_irCutFilter")->currentText();
    if (u.box("comboBox_dynamicRange")->count() > 0 && s.mnWdrMode >= 0) {
        modeOf(u.box("comboBox_dynamicRange"), s.mnWdrMode);
        take("slider_dynamicRange", s.mdWdrLevel);
    }
    if (u.box("comboBox_whiteBalance")->count() > 0 && s.mnWhiteBalanceMode >= 0) {
        modeOf(u.box("comboBox_whiteBalance"), s.mnWhiteBalanceMode);
        take("slider_cr", s.mdCrGain);
        take("slider_cb", s.mdCbGain);
    }
    if (u.box("comboBox_exposure")->count() > 0 && s.mnExposureMode >= 0)
        modeOf(u.box("comboBox_exposure"), s.mnExposureMode);
    if (!s.msExposurePriority.isEmpty() && u.box("comboBox_expPriority")->isEnabled())
        s.msExposurePriority = u.box("comboBox_expPriority")->currentText();
    take("slider_expMinTime", s.mdMinExposureTime);
    take("slider_expMaxTime", s.mdMaxExposureTime);
    take("slider_expMinGain", s.mdMinGain);
    take("slider_expMaxGain", s.mdMaxGain);
    take("slider_expMinIris", s.mdMinIris);
    take("slider_expMaxIris", s.mdMaxIris);
    take("slider_expTime", s.mdExposureTime);
    take("slider_expGain", s.mdGain);
    take("slider_expIris", s.mdIris);
    waitCursor(mbWaitCursor, true);
    emit sig_updateImagingSettings(s);
    return true;
}

// Stores the accepted settings and, unless the dialog closes, shows the source again. The redraw
// restarts the sliders' stored positions: after 40 was changed to 60, moving back to 40 would
// otherwise look untouched and send 60. A refusal keeps the operator's choices on the page.
void tcOnvifConfigDlg::slot_gotSetImagingSettingsRsp(tnOnvif::tsImagingSettings asSettings, QString astrMsg,
                                                     bool afSuccess)
{
    waitCursor(mbWaitCursor, false);
    if (afSuccess) {
        mmImgSettings.insert(asSettings.msSourceToken, asSettings);
        if (mbCloseOnAnswer)
            accept();
        else if (QTreeWidgetItem *item = mpUi->treeWidget_imagingSettings->currentItem())
            slot_sourceChanged(item, nullptr);
    } else {
        tnMsgBox::warning(this, tr("Error"), astrMsg);
    }
    mbCloseOnAnswer = false;
}

// ---------------------------------------------------------------- firmware

void tcOnvifConfigDlg::slot_browseFirmware()
{
    const QString caption = tr("Select the firmware file");
    const QString dir = mpUi->lineEdit_firmwarePath->text();
    const QString chosen = fileNameHook() ? fileNameHook()(this, caption, dir)
                                          : QFileDialog::getOpenFileName(this, caption, dir);
    if (!chosen.isEmpty())
        mpUi->lineEdit_firmwarePath->setText(chosen);
}

// Sends one firmware image to each ticked camera and counts the uploads that were accepted. The
// answers arrive later in slot_gotFirmwareUpdateRsp, which ends the run when as many have been
// counted as uploads were started. A failed check on the ticks or the file returns before anything
// is sent.
void tcOnvifConfigDlg::runFirmware()
{
    mnMaxDowntime = 0;
    mnUpdatesStarted = 0;
    mnUpdatesOk = 0;
    mnUpdatesAnswered = 0;
    // Of the two tables only the one for this run is reset. mhOutstanding keeps the answers still
    // due from earlier runs, which the answer slot needs to tell old from new.
    mhRunOutstanding.clear();
    QTreeWidget *tree = mpUi->treeWidget_firmwareUpdate;
    QList<QTreeWidgetItem *> ticked;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = tree->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked && !item->isDisabled())
            ticked << item;
    }
    if (ticked.isEmpty()) {
        tnMsgBox::warning(this, tr("Error"), tr("Please select a device."));
        return;
    }
    QFile file(mpUi->lineEdit_firmwarePath->text());
    if (mpUi->lineEdit_firmwarePath->text().isEmpty() || !file.open(QIODevice::ReadOnly)) {
        tnMsgBox::warning(this, tr("Error"), tr("Failed to open firmware file."));
        return;
    }
    // One copy of the image for the whole run.
    const QByteArray image = file.readAll();
    // Asked before close, which can reset the error. readAll returns what it got before a failure,
    // so a non-empty image alone does not prove that the file was read whole.
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    if (image.isEmpty() || readFailed) {
        tnMsgBox::warning(this, tr("Error"), tr("Failed to open firmware file."));
        return;
    }
    waitCursor(mbWaitCursor, true);
    for (QTreeWidgetItem *item : ticked) {
        const QString name = item->text(0);
        const QSharedPointer<tcOnvifConnection> conn = connectionFor(name);
        item->setToolTip(3, QString());
        if (!conn) {
            tnMsgBox::warning(this, tr("Error"), tr("Unable to find connection information for %1").arg(name));
            continue;
        }
        // The unique flag keeps a camera updated twice in this dialog from answering into the slot
        // twice.
        connect(conn.data(), &tcOnvifConnection::sig_gotFirmwareUpdateRsp, this,
                &tcOnvifConfigDlg::slot_gotFirmwareUpdateRsp, Qt::UniqueConnection);
        ++mnUpdatesStarted;
        // An upload refused at once is taken out of the count again, since no answer for it is
        // awaited.
        if (conn->uploadFirmware(image)) {
            item->setText(3, tr("Update in progress..."));
            ++mhOutstanding[conn.data()];
            ++mhRunOutstanding[conn.data()];
        } else {
            item->setText(3, tr("Firmware update not supported"));
            --mnUpdatesStarted;
        }
    }
    // No answer will come to end a run without uploads, so the cursor is restored here.
    if (mnUpdatesStarted == 0)
        waitCursor(mbWaitCursor, false);
}

// Sorts answers by the connection that sent them. With one answer due from an earlier run and one
// from this run, outstanding is 2 and ofRun 1, so the first answer is dropped; it lowers
// outstanding to 1, and the second one is counted.
void tcOnvifConfigDlg::slot_gotFirmwareUpdateRsp(tnOnvif::tsDuration asDowntime, bool afSuccess, QString astrInfo)
{
    // sender gives the emitting object only while a signal is being delivered, so this slot cannot
    // be called directly like the other ones.
    QObject *source = sender();
    // An answer of an earlier run comes first from its connection and is not counted now.
    const int outstanding = mhOutstanding.value(source);
    const int ofRun = mhRunOutstanding.value(source);
    // Lowered for a dropped answer too, or later answers would keep looking old.
    if (outstanding > 0)
        mhOutstanding[source] = outstanding - 1;
    if (ofRun <= 0 || outstanding > ofRun)
        return;
    mhRunOutstanding[source] = ofRun - 1;

    QTreeWidget *tree = mpUi->treeWidget_firmwareUpdate;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = tree->topLevelItem(i);
        if (item->checkState(0) != Qt::Checked || connectionFor(item->text(0)).data() != source)
            continue;
        item->setText(3, afSuccess ? tr("Update successful") : tr("Update failed"));
        item->setToolTip(3, astrInfo);
        break;
    }
    if (afSuccess) {
        // The longest downtime counts, because the closing message speaks for all updated cameras
        // at once.
        mnMaxDowntime = qMax(mnMaxDowntime, tnOnvif::durationMsecs(asDowntime));
        ++mnUpdatesOk;
    }
    ++mnUpdatesAnswered;
    if (mnUpdatesAnswered < mnUpdatesStarted)
        return;
    endFirmwareRun();
}

// Turns milliseconds into a sentence, leaving out leading units that are zero: 3725000 gives 1
// hour(s), 2 minute(s), 5 second(s), and 65000 gives 1 minute(s), 5 second(s). Less than a full
// second gives an empty string, so the message then says nothing about downtime.
QString tcOnvifConfigDlg::downtimeSentence(qint64 anMsecs)
{
    const qint64 h = anMsecs / 3600000;
    const qint64 m = anMsecs / 60000 - 60 * h;
    const qint64 s = anMsecs / 1000 - 60 * (anMsecs / 60000);
    if (h == 0 && m == 0 && s == 0)
        return QString();
    // Each step replaces the open marker with a unit text that brings a marker for its number and,
    // except for the seconds, another open one. arg fills the lowest-numbered marker first, so the
    // number goes to %1 and the next unit to %2.
    QString text = tr("Cameras expected to be available within %1.");
    if (h > 0)
        text = text.arg(tr("%1 hour(s), %2")).arg(h);
    if (h > 0 || m > 0)
        text = text.arg(tr("%1 minute(s), %2")).arg(m);
    return text.arg(tr("%1 second(s)")).arg(s);
}

// Reports the run and closes the dialog if OK started it. Unlike the two settings pages, it closes
// after a failed update too, once the message has been read.
void tcOnvifConfigDlg::endFirmwareRun()
{
    waitCursor(mbWaitCursor, false);
    if (mnUpdatesOk > 0)
        tnMsgBox::information(this, tr("Update Started"),
                              tr("Update successfully started on %1/%2 device(s).\r\n%3")
                                  .arg(mnUpdatesOk)
                                  .arg(mnUpdatesAnswered)
                                  .arg(downtimeSentence(mnMaxDowntime)));
    else
        tnMsgBox::warning(this, tr("Update Failed"), tr("Failed to begin update."));
    if (mbCloseOnAnswer) {
        mbCloseOnAnswer = false;
        accept();
    }
}
