// libFuzzer entry for the session description reader and the session's control address. Seeds:
// fuzz/seeds_sdp (the reader's test table and the descriptions of recorded sessions).
#include "sdpreader.h"

#include <QtGlobal>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tcSdpReader reader;
    const tsSdpDescription d = reader.read(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    // A playable description always names its video and its payload type.
    if (d.meVerdict == tsSdpDescription::ePlayable && (d.mstrVideoControl.isEmpty() || d.muVideoPayload == 0))
        __builtin_trap();
    // Arbitrary texts in every place of the address rules.
    const QString strControl = tnSdp::controlUrl(d.mstrSessionControl, d.mstrAudioControl, d.mstrVideoControl,
                                                 QStringLiteral("rtsp://127.0.0.1:554/live"));
    tnSdp::resolve(strControl, d.mstrVideoControl);
    if (reader.counters().mlDescriptions != 1)
        __builtin_trap();
    return 0;
}
