/*
 * Builds the whole widget tree of the dialog in code and stores a pointer to each widget that
 * callers need later. setupUi() lays out the tab widget and button box first, then fills the
 * Video, Image and Users pages in turn. The helpers above it create a widget, give it its object
 * name and place it in a layout, and buildStream() runs once for each of the two stream groups.
 * The widgets belong to their Qt parents, so the stored pointers are good only as long as the
 * dialog lives. The dialog must come without a layout, and setupUi() is to run once on it.
 */
#include "tankconfigform.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The parent given here owns the widget, so no caller deletes it. T needs a constructor that takes
// just a parent, and the object name is what findChild() and style sheets can select the widget
// by.
template <class T> T *named(QWidget *apParent, const QString &astrName)
{
    T *w = new T(apParent);
    w->setObjectName(astrName);
    return w;
}

// Only the width differs between lists; the minimum height is 20 for all of them. The list starts
// empty, and a caller that knows fixed entries adds them itself.
QComboBox *combo(QWidget *apParent, const QString &astrName, int anMinWidth)
{
    QComboBox *c = named<QComboBox>(apParent, astrName);
    c->setMinimumSize(anMinWidth, 20);
    return c;
}

// A channel row: "Channel:" and its list.
QComboBox *channelRow(QWidget *apPage, QVBoxLayout *apLayout, const QString &astrName)
{
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QObject::tr("Channel:"), apPage));
    QComboBox *c = combo(apPage, astrName, 100);
    row->addWidget(c);
    row->addStretch(1);
    apLayout->addLayout(row);
    return c;
}

// One stream group: a two-column form whose labels stand above their fields.
void buildStream(QWidget *apPage, const QString &astrTitle, const QString &astrWord, tsTankStreamWidgets &arOut)
{
    arOut.group = named<QGroupBox>(apPage, QStringLiteral("groupBox_%1Stream").arg(astrWord));
    arOut.group->setTitle(astrTitle);
    auto *grid = new QGridLayout(arOut.group);
    // Puts the stream word into a name pattern: "comboBox_%1Resolutions" with "high" becomes
    // "comboBox_highResolutions". The same word names the group box, so the two groups never share
    // an object name.
    const auto name = [&astrWord](const char *apKind) { return QString::fromLatin1(apKind).arg(astrWord); };
    arOut.resolutions = combo(arOut.group, name("comboBox_%1Resolutions"), 100);
    arOut.bitrateType = combo(arOut.group, name("comboBox_%1BitrateType"), 60);
    // The entries carry text only, no user data: index 0 is VBR and index 1 is CBR.
    arOut.bitrateType->addItems({QStringLiteral("VBR"), QStringLiteral("CBR")});
    arOut.encoders = combo(arOut.group, name("comboBox_%1Encoders"), 80);
    // The spin boxes keep Qt's default range of 0 to 99 here. Whoever fills them has to set the
    // range before the value, or a value such as 2048 is cut to 99.
    arOut.bitrate = named<QSpinBox>(arOut.group, name("spinBox_%1Bitrate"));
    arOut.quality = combo(arOut.group, name("comboBox_%1Quality"), 80);
    arOut.quality->addItems({QStringLiteral("Lowest"), QStringLiteral("Lower"), QStringLiteral("Medium"),
                             QStringLiteral("Higher"), QStringLiteral("Highest")});
    arOut.gop = named<QSpinBox>(arOut.group, name("spinBox_%1GOP"));
    arOut.frameRate = named<QSpinBox>(arOut.group, name("spinBox_%1FrameRate"));
    const struct
    {
        const char *label;
        QWidget *field;
    } cells[] = {{"Resolution:", arOut.resolutions}, {"Bitrate Type:", arOut.bitrateType},
                 {"Encoding:", arOut.encoders},      {"Maximum Bitrate:", arOut.bitrate},
                 {"Quality:", arOut.quality},        {"GOP:", arOut.gop},
                 {"Framerate:", arOut.frameRate}};
    // Each cell takes two grid rows, label above field, and cells fill left to right. Cell 5 (GOP)
    // has row 4 and column 1, so its label is at (4, 1) and its field at (5, 1); cell 6 starts the
    // next pair at row 6, column 0.
    for (int i = 0; i < int(sizeof(cells) / sizeof(cells[0])); ++i) {
        const int row = (i / 2) * 2;
        const int col = i % 2;
        grid->addWidget(new QLabel(QObject::tr(cells[i].label), arOut.group), row, col);
        grid->addWidget(cells[i].field, row + 1, col);
    }
    // The seven cells use rows 0 to 7, so row 8 is empty and takes the spare height. A ninth cell
    // would land in this row, and the stretch would then have to move down.
    grid->setRowStretch(8, 1);
}

// Adds the label in column 0 and the slider in column 1 of the given row. The range stays at Qt's
// default of 0 to 99 until a caller sets another.
QSlider *sliderRow(QGroupBox *apGroup, QGridLayout *apGrid, int anRow, const char *apLabel, const QString &astrName)
{
    apGrid->addWidget(new QLabel(QObject::tr(apLabel), apGroup), anRow, 0);
    QSlider *s = named<QSlider>(apGroup, astrName);
    // A QSlider made with only a parent is vertical, so the direction has to be set.
    s->setOrientation(Qt::Horizontal);
    apGrid->addWidget(s, anRow, 1);
    return s;
}

} // namespace

void tsTankConfigForm::setupUi(QDialog *apDialog)
{
    apDialog->setObjectName(QStringLiteral("tcTankConfigDlg"));
    apDialog->setWindowTitle(QObject::tr("Site Configuration"));
    apDialog->resize(612, 605);
    // Changing a window flag hides a visible window, so this belongs here, before the dialog is
    // shown.
    apDialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *top = new QVBoxLayout(apDialog);

    tabWidget = named<QTabWidget>(apDialog, QStringLiteral("tabWidget"));
    tabWidget->setUsesScrollButtons(true);
    top->addWidget(tabWidget);
    buttonBox = named<QDialogButtonBox>(apDialog, QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel);
    top->addWidget(buttonBox);

    // Video
    tabVideo = named<QWidget>(tabWidget, QStringLiteral("tab_vidConfig"));
    auto *video = new QVBoxLayout(tabVideo);
    vidChannel = channelRow(tabVideo, video, QStringLiteral("comboBox_vidChannel"));
    auto *streams = new QHBoxLayout;
    buildStream(tabVideo, QObject::tr("High Stream"), QStringLiteral("high"), high);
    buildStream(tabVideo, QObject::tr("Low Stream"), QStringLiteral("low"), low);
    streams->addWidget(high.group);
    streams->addWidget(low.group);
    video->addLayout(streams);
    video->addStretch(1);
    tabWidget->addTab(tabVideo, QObject::tr("Video"));

    // Image
    tabImage = named<QWidget>(tabWidget, QStringLiteral("tab_imageConfig"));
    auto *image = new QVBoxLayout(tabImage);
    imgChannel = channelRow(tabImage, image, QStringLiteral("comboBox_imgChannel"));
    auto *settings = named<QGroupBox>(tabImage, QStringLiteral("groupBox"));
    settings->setTitle(QObject::tr("Settings"));
    imgSettings = settings;
    auto *grid = new QGridLayout(settings);
    brightness = sliderRow(settings, grid, 0, "Brightness:", QStringLiteral("slider_brightness"));
    contrast = sliderRow(settings, grid, 1, "Contrast:", QStringLiteral("slider_contrast"));
    hue = sliderRow(settings, grid, 2, "Hue:", QStringLiteral("slider_hue"));
    saturation = sliderRow(settings, grid, 3, "Saturation:", QStringLiteral("slider_saturation"));
    image->addWidget(settings);
    imgPreview = named<QGroupBox>(tabImage, QStringLiteral("groupBox_imgPreview"));
    imgPreview->setTitle(QObject::tr("Preview"));
    image->addWidget(imgPreview);
    image->addStretch(1);
    tabWidget->addTab(tabImage, QObject::tr("Image"));

    // Users
    tabUsers = named<QWidget>(tabWidget, QStringLiteral("tab_users"));
    auto *usersLayout = new QVBoxLayout(tabUsers);
    users = named<QTreeWidget>(tabUsers, QStringLiteral("treeWidget_users"));
    users->setColumnCount(4);
    users->setHeaderLabels({QObject::tr("Username"), QObject::tr("Modifiable Password"), QObject::tr("E-Mail"),
                            QObject::tr("Permission Group")});
    users->header()->setDefaultSectionSize(120);
    // The accounts are a flat list, so the space for expand arrows is dropped.
    users->setRootIsDecorated(false);
    usersLayout->addWidget(users);
    auto *buttons = new QHBoxLayout;
    // The stretch comes before the buttons and so pushes them to the right edge.
    buttons->addStretch(1);
    addUser = named<QPushButton>(tabUsers, QStringLiteral("pushButton_addUser"));
    addUser->setText(QObject::tr("Add"));
    removeUser = named<QPushButton>(tabUsers, QStringLiteral("pushButton_removeUser"));
    removeUser->setText(QObject::tr("Remove"));
    modifyUser = named<QPushButton>(tabUsers, QStringLiteral("pushButton_modifyUser"));
    modifyUser->setText(QObject::tr("Modify"));
    buttons->addWidget(addUser);
    buttons->addWidget(removeUser);
    buttons->addWidget(modifyUser);
    usersLayout->addLayout(buttons);
    tabWidget->addTab(tabUsers, QObject::tr("Users"));
    tabWidget->setCurrentIndex(0);
}
