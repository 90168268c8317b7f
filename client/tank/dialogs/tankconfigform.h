#pragma once
// The widgets of the site configuration dialog: Video, Image and Users pages and the
// button box, built and named on a dialog. Layout only: no handlers, no values.
class QComboBox;
class QDialog;
class QDialogButtonBox;
class QGroupBox;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QWidget;

// The widgets of one stream group (high or low).
struct tsTankStreamWidgets
{
    QGroupBox *group = nullptr;
    QComboBox *resolutions = nullptr;
    QComboBox *bitrateType = nullptr;
    QComboBox *encoders = nullptr;
    QSpinBox *bitrate = nullptr;
    QComboBox *quality = nullptr;
    QSpinBox *gop = nullptr;
    QSpinBox *frameRate = nullptr;
};

struct tsTankConfigForm
{
    QTabWidget *tabWidget = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    QWidget *tabVideo = nullptr;
    QComboBox *vidChannel = nullptr;
    tsTankStreamWidgets high;
    tsTankStreamWidgets low;

    QWidget *tabImage = nullptr;
    QComboBox *imgChannel = nullptr;
    QSlider *brightness = nullptr;
    QSlider *contrast = nullptr;
    QSlider *hue = nullptr;
    QSlider *saturation = nullptr;
    QGroupBox *imgSettings = nullptr; // the four sliders
    QGroupBox *imgPreview = nullptr;

    QWidget *tabUsers = nullptr;
    QTreeWidget *users = nullptr;
    QPushButton *addUser = nullptr;
    QPushButton *removeUser = nullptr;
    QPushButton *modifyUser = nullptr;

    void setupUi(QDialog *apDialog);
};
