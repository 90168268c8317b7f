/*
 * Copies a tile's names and stream values into labels and closes on OK. The two setters write
 * separate labels, so they may be called in either order and again with new values. Nothing is
 * kept besides the label texts.
 */
#include "camerainfo.h"

namespace {
// FFmpeg codec ids of the streams the client decodes
constexpr int kCodecH264 = 27;
constexpr int kCodecHevc = 173;
constexpr int kCodecMjpeg = 7;
} // namespace

tcCameraInfo::tcCameraInfo(QWidget *apParent) : QDialog(apParent)
{
    ui.setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(ui.pushButton_Ok, &QPushButton::clicked, this, &tcCameraInfo::slot_pushButton_Ok);
}

void tcCameraInfo::slot_pushButton_Ok()
{
    done(1);
}

void tcCameraInfo::setNames(const QString &astrSite, const QString &astrChannel)
{
    ui.label_SiteName->setText(astrSite);
    ui.label_ChannelName->setText(astrChannel);
}

void tcCameraInfo::setInfo(int anCodec, int anWidth, int anHeight, int anFrameRate, int anAudioRate)
{
    // 1920 and 1080 give "1920x1080".
    ui.label_VideoSize->setText(QStringLiteral("%1x%2").arg(anWidth).arg(anHeight));
    ui.label_FrameRate->setText(QString::number(anFrameRate));
    ui.label_AudioRate->setText(QString::number(anAudioRate));
    QString codec;
    switch (anCodec) {
    case kCodecH264:
        codec = QStringLiteral("H.264 AVC");
        break;
    case kCodecHevc:
        codec = QStringLiteral("H.265 HEVC");
        break;
    case kCodecMjpeg:
        codec = QStringLiteral("Motion JPEG");
        break;
    // An id outside the three cases still sets a text, so the format of an earlier call can't stay
    // on show.
    default:
        codec = QStringLiteral("Unknown");
        break;
    }
    ui.label_Format->setText(codec);
}
