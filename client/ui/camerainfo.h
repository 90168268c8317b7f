#pragma once
// The "Camera Information" dialog of a video tile: site, channel and the live
// properties of the tile's stream.
#include "ui_camerainfo.h"

#include <QDialog>

class tcCameraInfo : public QDialog
{
    Q_OBJECT
public:
    explicit tcCameraInfo(QWidget *apParent = nullptr);

    void setNames(const QString &astrSite, const QString &astrChannel);
    // Codec as an FFmpeg codec id, sizes in pixels, rates per second.
    void setInfo(int anCodec, int anWidth, int anHeight, int anFrameRate, int anAudioRate);

private slots:
    void slot_pushButton_Ok();

private:
    Ui::tcCameraInfoClass ui;
};
