#!/usr/bin/python3
"""Encodes a test picture sequence with GStreamer and writes both the RTP packets (2-byte big-endian
length + packet, one after another) and the encoder's own elementary stream, so that a test can
depacketise the first and compare the picture with ffmpeg's decoding of the second.

usage: capture_rtp.py h264|h264b|h265|jpeg FRAMES WIDTH HEIGHT OUT.rtp OUT.es
"""
import struct
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

ENCODERS = {
    "h264": "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=2000 ! "
            "video/x-h264,profile=high,stream-format=byte-stream ! h264parse config-interval=-1 ! "
            "video/x-h264,stream-format=byte-stream,alignment=au",
    # B-frames: the decoder holds pictures back for reordering
    "h264b": "x264enc speed-preset=ultrafast bframes=2 b-adapt=false key-int-max=25 bitrate=2000 ! "
             "video/x-h264,profile=high,stream-format=byte-stream ! h264parse config-interval=-1 ! "
             "video/x-h264,stream-format=byte-stream,alignment=au",
    "h265": "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=2000 ! "
            "video/x-h265,stream-format=byte-stream ! h265parse config-interval=-1 ! "
            "video/x-h265,stream-format=byte-stream,alignment=au",
    "jpeg": "jpegenc quality=50",
}
PAYLOADERS = {
    "h264": "rtph264pay mtu=1400 config-interval=-1 aggregate-mode=zero-latency pt=96",
    "h264b": "rtph264pay mtu=1400 config-interval=-1 aggregate-mode=zero-latency pt=96",
    "h265": "rtph265pay mtu=1400 config-interval=-1 aggregate-mode=zero-latency pt=96",
    "jpeg": "rtpjpegpay mtu=1400 pt=26",
}


def main():
    codec, frames, width, height, rtp_path, es_path = sys.argv[1:7]
    Gst.init(None)
    desc = (
        f"videotestsrc pattern=smpte num-buffers={frames} ! "
        f"video/x-raw,format=I420,width={width},height={height},framerate=25/1 ! "
        f"{ENCODERS[codec]} ! tee name=t "
        f"t. ! queue ! filesink location={es_path} "
        f"t. ! queue ! {PAYLOADERS[codec]} ! appsink name=rtp emit-signals=true sync=false"
    )
    pipeline = Gst.parse_launch(desc)
    out = open(rtp_path, "wb")

    def on_sample(sink):
        sample = sink.emit("pull-sample")
        buf = sample.get_buffer()
        data = buf.extract_dup(0, buf.get_size())
        out.write(struct.pack(">H", len(data)) + data)
        return Gst.FlowReturn.OK

    pipeline.get_by_name("rtp").connect("new-sample", on_sample)
    pipeline.set_state(Gst.State.PLAYING)
    # Until the end however long a loaded machine takes: the caller bounds the wait.
    msg = pipeline.get_bus().timed_pop_filtered(Gst.CLOCK_TIME_NONE, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    out.close()
    if msg is None or msg.type == Gst.MessageType.ERROR:
        sys.stderr.write("capture failed: %s\n" % (msg.parse_error()[0].message if msg else "timeout"))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
