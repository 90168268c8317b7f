#include "onvifrecords.h"

namespace tnOnvif {

const QMap<QString, int> encodingIds{{QStringLiteral("h265"), 0}, {QStringLiteral("h264"), 1}, {QStringLiteral("jpeg"), 2}};

namespace {
// Registered with the map, so queued signals carry the records wherever the map is linked in.
[[maybe_unused]] const int kRegistered = (qRegisterMetaType<tsEncoderConfig>("tnOnvif::tsEncoderConfig"),
                         qRegisterMetaType<tsImagingSettings>("tnOnvif::tsImagingSettings"), 0);
} // namespace

} // namespace tnOnvif
