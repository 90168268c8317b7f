#!/usr/bin/python3
"""Stand-in ONVIF camera: device, media, media2 and imaging services over SOAP 1.2.

Standalone:  onvif_camera_peer.py --state DIR [--port 0]   prints "PORT n".
As the CGI of lighttpd (GATEWAY_INTERFACE set): the state folder is the parent of this
script's folder, the request path is PATH_INFO.

It checks what a camera checks: SOAP 1.2 only, bodies read by an XML parser, the operation
in the namespace of the path's service, and a WS-Security UsernameToken (PasswordDigest
recomputed, Nonce never reused, Created within "window" seconds of its clock moved by
"skew") on everything but GetSystemDateAndTime and GetServices.

The scenario, DIR/scenario.json, is read again for every request. Keys (all optional):
  media        "media" | "media2" | "both" (default) | "neither"
  profiles     list of [token, name, width, height, encoding] (width null: no resolution),
               or a number n of profiles
  audio        true (default) | false
  foreign      true: XAddrs name another host and port (the camera's paths stay)
  users        {"name": "password"}; default {"admin": "secret"}
  skew, window seconds (default 0, 10)
  rtsp_port    port of the stream URIs (host 192.0.2.10, path /<token>)
  uri          {"<token>": "fault" | "empty" | "noport" | "<literal uri>"}
  faults       {"<operation>": kind}: fault (SOAP fault, HTTP 500), fault200 (the same with
               HTTP 200, as some cameras answer), http500, junk, cut, nobody, noreason,
               huge (20 MB), deep (100,000 levels), doctype (nested entities), silent
  undeclared   true, or a list of operations: their answers use the tt, ter and service
               prefixes without declaring them
  secure       operations of the two unsecured ones that want the UsernameToken all the same
               (refused as NotAuthorized without it)
  refusal_status  HTTP status of a NotAuthorized refusal (default 400; some cameras send 200)
  digest       true: every operation that wants the token also wants HTTP Digest (401 with a
               challenge), checked after the token, so a token sent with the 401 counts as used
  refuse       {"<operation>": 401 | 403}: the login may not use it (a user who may watch but not
               steer), checked after the token and Digest: 401 with a fresh Digest challenge every
               time, a valid Digest login too, or 403 with a NotAuthorized fault
  media1_h265  true: the media service's options list H265 too, as some cameras do
  h265_in_h264 true: the media service reports (and reads back) an H265 configuration's GOV
               length and codec profile inside <H264> with <H264Profile>, as some cameras do (the
               media schema has no H265 element)
  delay_ms     added to every answer
  stall        operations whose answer is held until the file DIR/release exists (at most
               "stall_s" seconds, default 60); logged once with "held" as it arrives
  drop         {"<operation>": n}: the first n requests of it are read and their token
               checked (so its Nonce counts as used), then the connection is closed without
               a reply byte; logged with status 0
  drop_hold    n: a dropped request's connection is closed only once n further requests of
               its service arrived (at most 20 seconds)
  model, firmware, source_name   texts of GetDeviceInformation and of the video source
  gov, quality GOV length and quality of every encoder configuration (default 30, 5)
  codec_profiles  {"<encoding>": profile} the codec profile of its configurations (default
               Main; MPEG4: SP)
  options_profiles  {"<encoding>": [profiles]} the encodings its encoder options offer and the
               codec profiles of each (default {"H264": ["Main", "High"]}; the media service offers
               H264, JPEG when listed, and H265 with media1_h265), in media2 as ProfilesSupported, in
               media as H264ProfilesSupported; JPEG gets neither profiles nor a GOV length range
  gov_ranges   {"<encoding>": [min, max]} GOV length range of its options (default [1, 150])
  encoder      what its encoder configurations report over its defaults, null leaving one out:
               "FrameRateLimit" ("25"), "BitrateLimit" ("2048"), "EncodingInterval" ("1", media),
               "ConstantBitRate" (none; media2's attribute), "SessionTimeout" ("PT60S", media),
               "Multicast" ([type, address, port, TTL, auto start], default ["IPv4", "0.0.0.0", 0,
               1, false]; the address in IPv6Address with the type IPv6)
  imaging      {"<Group>/<Child>" or "<Element>": text} imaging settings it starts with, over
               its defaults (for example "WideDynamicRange/Mode": "ON")
  imaging_options  {"<Group>/<Child>" or "<Element>": [texts] or [min, max] or null} its imaging
               options over its defaults (for example "IrCutFilterModes": ["ON", "OFF"],
               "Exposure/Priority": ["LowNoise"]); null leaves one out
  ptz          absent: no PTZ service; 0 or 1: the PTZ service with that many configurations
  ptz_delay_ms {"<operation>": ms} an answer of that PTZ operation is held back
  presets      initial presets, [[token, name], ...]; kept in DIR/presets.json afterwards
  fw_http, fw_mtom    the device's HttpFirmwareUpgrade / FirmwareUpgrade capabilities
                      (default false / true)
  upload_delay, downtime   StartFirmwareUpgrade's UploadDelay and ExpectedDowntime texts
  upload_host         the host:port UploadUri names (default the camera's own)
  upload              "store" (default) | "500" | "close": what the upload address does
Configuration writes: SetVideoEncoderConfiguration (both media services) keeps the raw
request in DIR/SetVideoEncoderConfiguration.xml and refuses a token that names none of its
configurations (an empty one too), a resolution or an encoding the camera has neither in its
options nor in its own configurations, a GOV length outside the encoding's range, or a codec
profile neither its options list for the encoding nor its configurations of the encoding use, and
an empty one (Profile="" in media2, an empty profile element in media; the media service wants
the element named like the encoding, or H264 with h265_in_h264, holding the GOV length and the
profile element the schema names: H264Profile, Mpeg4Profile), a GovLength attribute for an
encoding without one (JPEG, media2), an element the media schema lacks (<JPEG>) other than the
codec element it reports itself (media), and a multicast address type other than IPv4 and IPv6
(an empty one too); SetImagingSettings keeps the raw request in DIR/SetImagingSettings.xml,
refuses a group without the mode the schema requires and a mode, IrCutFilter or exposure
priority that its options do not list and it does not have, and stores the values clamped into
the options' ranges in DIR/imaging.json, which GetImagingSettings answers from. Firmware bytes go to DIR/firmware.bin.
Every request is appended to DIR/requests.log as one JSON line: path, op, headers (in
order), secured, status, handled_ms, arrived and answered (wall clock, seconds), conn; PTZ
requests add "body" (the operation element as sent), and those it carried out "motion": the
dome's PanTilt and Zoom after it ("still", "moving" or "goto", a preset being reached; kept in
DIR/motion.json) and "cut": the go-tos it stopped before they arrived. A ContinuousMove moves the
axes of its vectors (a zero velocity stops), a Stop stops the axes whose element is absent or
"true", a GotoPreset takes both to the preset. Each request is also appended to
DIR/arrivals.log as it arrives, before it is answered: path, op, arrived and conn (the number
of its TCP connection in the order the camera accepted them, from 1; 0 under a CGI); a
"silent" one whose client closes the connection adds a line with "gone" (wall clock) then.
"""
import argparse
import base64
import datetime
import hashlib
import json
import os
import select
import socket
import sys
import threading
import time
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
DIGEST_TYPE = ("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-"
               "username-token-profile-1.0#PasswordDigest")
TT = "http://www.onvif.org/ver10/schema"
TER = "http://www.onvif.org/ver10/error"

# path -> (service key, namespace)
SERVICES = {
    "/onvif/device_service": ("device", "http://www.onvif.org/ver10/device/wsdl"),
    "/onvif/media": ("media", "http://www.onvif.org/ver10/media/wsdl"),
    "/onvif/media2": ("media2", "http://www.onvif.org/ver20/media/wsdl"),
    "/onvif/imaging": ("imaging", "http://www.onvif.org/ver20/imaging/wsdl"),
    "/onvif/ptz": ("ptz", "http://www.onvif.org/ver20/ptz/wsdl"),
}
UNSECURED = {"GetSystemDateAndTime", "GetServices"}

STATE = "."
LOCK = threading.Lock()
SEEN_NONCES = set()
DIGEST_REALM = "PeerCam"


class Dropped(Exception):
    """The connection is closed without a reply."""


class Reply(Exception):
    def __init__(self, status, body, ctype="application/soap+xml; charset=utf-8", headers=None):
        super().__init__(status)
        self.status, self.body, self.ctype = status, body, ctype
        self.headers = headers or []


def scenario():
    try:
        with open(os.path.join(STATE, "scenario.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def envelope(inner, prefix="", ns="", declare=True):
    decl = ' xmlns:%s="%s"' % (prefix, ns) if prefix and ns else ""
    decl = ' xmlns:tt="%s" xmlns:ter="%s"%s' % (TT, TER, decl) if declare else ""
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<env:Envelope xmlns:env="%s"%s>'
            '<env:Body>%s</env:Body></env:Envelope>' % (SOAP12, decl, inner)).encode()


def fault(status, code, subcode, reason):
    reason_xml = '<env:Reason><env:Text xml:lang="en">%s</env:Text></env:Reason>' % reason if reason else ""
    body = ('<env:Fault><env:Code><env:Value>env:%s</env:Value><env:Subcode><env:Value>%s</env:Value>'
            '</env:Subcode></env:Code>%s</env:Fault>' % (code, subcode, reason_xml))
    return Reply(status, envelope(body))


def not_authorized(why):
    log_note(why)
    return fault(int(scenario().get("refusal_status", 400)), "Sender", "ter:NotAuthorized", "Sender not authorized")


def esc(text):
    return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


NOTES = threading.local()


def log_note(text):
    NOTES.note = text


def log_arrival(path, op, **extra):
    entry = {"path": path, "op": op, "arrived": getattr(NOTES, "arrived", time.time()),
             "conn": getattr(NOTES, "conn", 0)}
    entry.update(extra)
    with LOCK:
        with open(os.path.join(STATE, "arrivals.log"), "a") as f:
            f.write(json.dumps(entry) + "\n")


def arrivals_of(path):
    """Requests to the path that arrived so far."""
    with LOCK:
        try:
            with open(os.path.join(STATE, "arrivals.log")) as f:
                return sum(1 for line in f if line.strip() and json.loads(line).get("path") == path
                           and "gone" not in line)
        except OSError:
            return 0


def wait_silent(path, op, seconds):
    """Answers nothing for that long; a client that gives up meanwhile is logged."""
    sock = getattr(NOTES, "sock", None)
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if sock is None:
            time.sleep(0.05)
            continue
        ready, _, _ = select.select([sock], [], [], 0.05)
        if ready:
            try:
                gone = sock.recv(1, socket.MSG_PEEK) == b""
            except OSError:
                gone = True
            if gone:
                log_arrival(path, op, gone=time.time())
                return
            time.sleep(0.05)


def profiles_of(sc):
    p = sc.get("profiles", [["profile1", "Main", 640, 480, "H264"], ["profile2", "Sub", 320, 240, "H264"]])
    if isinstance(p, int):
        p = [["profile%d" % (i + 1), "P%d" % (i + 1), 320, 240, "H264"] for i in range(p)]
    return p


def check_security(header, sc):
    if header is None:
        raise not_authorized("no header")
    sec = header.find("{%s}Security" % WSSE)
    token = sec.find("{%s}UsernameToken" % WSSE) if sec is not None else None
    if token is None:
        raise not_authorized("no UsernameToken")
    user = token.findtext("{%s}Username" % WSSE)
    pw_el = token.find("{%s}Password" % WSSE)
    nonce_text = token.findtext("{%s}Nonce" % WSSE)
    created = token.findtext("{%s}Created" % WSU)
    users = sc.get("users", {"admin": "secret"})
    if user not in users or pw_el is None or nonce_text is None or created is None:
        raise not_authorized("missing or unknown token parts")
    if pw_el.get("Type") != DIGEST_TYPE:
        raise not_authorized("not a digest")
    try:
        nonce = base64.b64decode(nonce_text, validate=True)
        when = datetime.datetime.strptime(created, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    except ValueError:
        raise not_authorized("bad nonce or created")
    if len(nonce) < 16:
        raise not_authorized("short nonce")
    now = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=sc.get("skew", 0))
    if abs((now - when).total_seconds()) > sc.get("window", 10):
        raise not_authorized("created outside the window")
    expect = base64.b64encode(hashlib.sha1(nonce + created.encode() + users[user].encode()).digest()).decode()
    if expect != pw_el.text:
        raise not_authorized("digest mismatch")
    if not remember_nonce(nonce_text):
        raise not_authorized("nonce reused")


def digest_nonce():
    """A server nonce for the challenge, kept in the state folder (CGI runs share it)."""
    nonce = base64.b16encode(os.urandom(16)).decode().lower()
    with LOCK:
        with open(os.path.join(STATE, "digest_nonces"), "a") as f:
            f.write(nonce + "\n")
    return nonce


def check_digest(headers, path, sc):
    """HTTP Digest (RFC 7616, MD5, qop auth or none) of a POST to the path."""
    value = dict((k.lower(), v) for k, v in headers).get("authorization", "")
    challenge = [["WWW-Authenticate", 'Digest realm="%s", qop="auth", nonce="%s", algorithm=MD5'
                  % (DIGEST_REALM, digest_nonce())]]
    refused = Reply(401, envelope('<env:Fault><env:Code><env:Value>env:Sender</env:Value></env:Code><env:Reason>'
                                  '<env:Text xml:lang="en">Unauthorized</env:Text></env:Reason></env:Fault>'),
                    headers=challenge)
    if not value.lower().startswith("digest "):
        log_note("no Authorization")
        raise refused
    fields = {}
    for part in urllib.request.parse_http_list(value[7:]):
        k, _, v = part.strip().partition("=")
        fields[k.strip().lower()] = v.strip().strip('"')
    try:
        with open(os.path.join(STATE, "digest_nonces")) as f:
            issued = set(f.read().split())
    except OSError:
        issued = set()
    users = sc.get("users", {"admin": "secret"})
    user = fields.get("username", "")
    if user not in users or fields.get("realm") != DIGEST_REALM or fields.get("nonce") not in issued:
        log_note("digest: unknown user, realm or nonce")
        raise refused
    if urllib.parse.urlsplit(fields.get("uri", "")).path != path:
        log_note("digest: uri of another path")
        raise refused
    md5 = lambda text: hashlib.md5(text.encode()).hexdigest()
    ha1 = md5("%s:%s:%s" % (user, DIGEST_REALM, users[user]))
    ha2 = md5("POST:%s" % fields.get("uri", ""))
    if fields.get("qop"):
        expect = md5(":".join([ha1, fields["nonce"], fields.get("nc", ""), fields.get("cnonce", ""), fields["qop"], ha2]))
    else:
        expect = md5(":".join([ha1, fields["nonce"], ha2]))
    if expect != fields.get("response"):
        log_note("digest mismatch")
        raise refused


def check_refusal(op, sc):
    """An operation the login may not use, however it signs in."""
    status = int(sc.get("refuse", {}).get(op, 0))
    if status == 401:
        log_note("refused: 401")
        raise Reply(401, envelope('<env:Fault><env:Code><env:Value>env:Sender</env:Value></env:Code><env:Reason>'
                                  '<env:Text xml:lang="en">Unauthorized</env:Text></env:Reason></env:Fault>'),
                    headers=[["WWW-Authenticate", 'Digest realm="%s", qop="auth", nonce="%s", algorithm=MD5'
                              % (DIGEST_REALM, digest_nonce())]])
    if status == 403:
        log_note("refused: 403")
        raise fault(403, "Sender", "ter:NotAuthorized", "Sender not authorized")


def remember_nonce(nonce_text):
    # Kept in the state folder too, so CGI runs share them.
    path = os.path.join(STATE, "nonces")
    with LOCK:
        try:
            with open(path) as f:
                seen = set(f.read().split())
        except OSError:
            seen = set()
        if nonce_text in seen or nonce_text in SEEN_NONCES:
            return False
        SEEN_NONCES.add(nonce_text)
        with open(path, "a") as f:
            f.write(nonce_text + "\n")
    return True


# ---------------------------------------------------------------- answers

def base_url(ctx, sc):
    if sc.get("foreign"):
        return "http://10.11.12.13:8899"
    return "http://127.0.0.1:%d" % ctx["port"]


def services_wanted(sc):
    media = sc.get("media", "both")
    wanted = ["device", "imaging"]
    if media in ("media", "both"):
        wanted.append("media")
    if media in ("media2", "both"):
        wanted.append("media2")
    if sc.get("ptz") is not None:
        wanted.append("ptz")
    return wanted


def h_get_system_date_and_time(req, ctx, sc):
    now = datetime.datetime.now(datetime.timezone.utc)
    return ("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>NTP</tt:DateTimeType>"
            "<tt:UTCDateTime><tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute><tt:Second>%d</tt:Second>"
            "</tt:Time><tt:Date><tt:Year>%d</tt:Year><tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date>"
            "</tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>"
            % (now.hour, now.minute, now.second, now.year, now.month, now.day))


def h_get_services(req, ctx, sc):
    items = []
    for path, (key, ns) in SERVICES.items():
        if key not in services_wanted(sc):
            continue
        caps = ""
        if key == "device":
            caps = ('<tds:Capabilities><tds:Capabilities><tds:System FirmwareUpgrade="%s" '
                    'HttpFirmwareUpgrade="%s"/></tds:Capabilities></tds:Capabilities>'
                    % (str(sc.get("fw_mtom", True)).lower(), str(sc.get("fw_http", False)).lower()))
        items.append("<tds:Service><tds:Namespace>%s</tds:Namespace><tds:XAddr>%s%s</tds:XAddr>%s"
                     "<tds:Version><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tds:Version></tds:Service>"
                     % (ns, base_url(ctx, sc), path, caps))
    return "<tds:GetServicesResponse>%s</tds:GetServicesResponse>" % "".join(items)


def h_get_device_information(req, ctx, sc):
    return ("<tds:GetDeviceInformationResponse><tds:Manufacturer>Peer</tds:Manufacturer><tds:Model>%s</tds:Model>"
            "<tds:FirmwareVersion>%s</tds:FirmwareVersion><tds:SerialNumber>0001</tds:SerialNumber>"
            "<tds:HardwareId>1</tds:HardwareId></tds:GetDeviceInformationResponse>"
            % (esc(sc.get("model", "PeerCam")), esc(sc.get("firmware", "1.0"))))


def h_get_profiles(req, ctx, sc):
    out = []
    for token, name, w, h, enc in profiles_of(sc):
        res = "" if w is None else (
            "<tt:Resolution><tt:Width>%d</tt:Width><tt:Height>%d</tt:Height></tt:Resolution>" % (w, h))
        if ctx["service"] == "media2":
            out.append('<tr2:Profiles token="%s" fixed="true"><tr2:Name>%s</tr2:Name><tr2:Configurations>'
                       '<tr2:VideoEncoder token="enc_%s"%s><tt:Name>enc</tt:Name>'
                       '<tt:UseCount>1</tt:UseCount><tt:Encoding>%s</tt:Encoding>%s<tt:Quality>5</tt:Quality>'
                       '</tr2:VideoEncoder></tr2:Configurations></tr2:Profiles>'
                       % (esc(token), esc(name), esc(token),
                          ' GovLength="30" Profile="%s"' % esc(codec_profile(enc, sc)) if enc in GOP_CODECS else "",
                          enc, res))
        else:
            out.append('<trt:Profiles token="%s" fixed="true"><tt:Name>%s</tt:Name>'
                       '<tt:VideoEncoderConfiguration token="enc_%s"><tt:Name>enc</tt:Name><tt:UseCount>1</tt:UseCount>'
                       '<tt:Encoding>%s</tt:Encoding>%s<tt:Quality>5</tt:Quality></tt:VideoEncoderConfiguration>'
                       '</trt:Profiles>' % (esc(token), esc(name), esc(token), enc, res))
    return "<{p}:GetProfilesResponse>{x}</{p}:GetProfilesResponse>".format(p=ctx["prefix"], x="".join(out))


def h_get_stream_uri(req, ctx, sc):
    token = req.findtext(".//{%s}ProfileToken" % ctx["ns"]) or ""
    tokens = [p[0] for p in profiles_of(sc)]
    if token not in tokens:
        raise fault(400, "Sender", "ter:InvalidArgVal", "No such profile")
    kind = sc.get("uri", {}).get(token, "")
    if kind == "fault":
        raise fault(500, "Receiver", "ter:ActionFailed", "Stream not available")
    if kind == "empty":
        uri = ""
    elif kind == "noport":
        uri = "rtsp://192.0.2.10/%s" % urllib.parse.quote(token)
    elif kind:
        uri = kind
    else:
        uri = "rtsp://192.0.2.10:%d/%s" % (sc.get("rtsp_port", 554), urllib.parse.quote(token))
    if ctx["service"] == "media2":
        return "<tr2:GetStreamUriResponse><tr2:Uri>%s</tr2:Uri></tr2:GetStreamUriResponse>" % esc(uri)
    return ("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>%s</tt:Uri><tt:InvalidAfterConnect>false"
            "</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S"
            "</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>" % esc(uri))


def config_list(ctx, op, token, inner):
    """A list answer of the media services holding one configuration."""
    return ('<{p}:{op}Response><{p}:Configurations token="{t}">{x}</{p}:Configurations></{p}:{op}Response>'
            .format(p=ctx["prefix"], op=op, t=token, x=inner))


def h_get_video_source_configurations(req, ctx, sc):
    return config_list(ctx, "GetVideoSourceConfigurations", "vsc1",
                       '<tt:Name>%s</tt:Name>' % esc(sc.get("source_name", "VideoSource")) +
                       '<tt:UseCount>2</tt:UseCount><tt:SourceToken>vs1</tt:SourceToken>'
                       '<tt:Bounds x="0" y="0" width="640" height="480"/>')


def codec_element(encoding, sc):
    """The media service's element of an encoding's GOV length and codec profile."""
    return "H264" if encoding == "H265" and sc.get("h265_in_h264") else encoding


def profile_element(codec):
    """The schema's name of the codec profile inside a codec element."""
    return "Mpeg4Profile" if codec == "MPEG4" else codec + "Profile"


def codec_profile(encoding, sc):
    return sc.get("codec_profiles", {}).get(encoding, "SP" if encoding == "MPEG4" else "Main")


def options_profiles(sc):
    return sc.get("options_profiles", {"H264": ["Main", "High"]})


def gov_range(encoding, sc):
    lo, hi = sc.get("gov_ranges", {}).get(encoding, [1, 150])
    return int(lo), int(hi)


# Encodings with a GOV length and a codec profile.
GOP_CODECS = ("H264", "H265", "MPEG4")
# What the media schema's VideoEncoderConfiguration holds (no element for JPEG or H.265).
MEDIA_ELEMENTS = {"Name", "UseCount", "Encoding", "Resolution", "Quality", "RateControl", "MPEG4", "H264", "Multicast",
                  "SessionTimeout", "Extension"}


# What its encoder configurations report beside GOV length and profile; the "encoder" key
# changes them, null leaves one out. EncodingInterval and SessionTimeout are the media service's.
DEFAULT_ENCODER = {"FrameRateLimit": "25", "EncodingInterval": "1", "BitrateLimit": "2048", "ConstantBitRate": None,
                   "Multicast": ["IPv4", "0.0.0.0", 0, 1, False], "SessionTimeout": "PT60S"}


def encoder_fields(sc):
    fields = dict(DEFAULT_ENCODER)
    fields.update(sc.get("encoder", {}))
    return fields


def rate_control_xml(ctx, sc):
    f = encoder_fields(sc)
    names = ["FrameRateLimit", "BitrateLimit"] if ctx["service"] == "media2" else \
        ["FrameRateLimit", "EncodingInterval", "BitrateLimit"]
    cbr = ' ConstantBitRate="%s"' % esc(f["ConstantBitRate"]) \
        if ctx["service"] == "media2" and f["ConstantBitRate"] is not None else ""
    return "<tt:RateControl%s>%s</tt:RateControl>" % (
        cbr, "".join("<tt:%s>%s</tt:%s>" % (n, esc(str(f[n])), n) for n in names if f[n] is not None))


def multicast_xml(sc):
    m = encoder_fields(sc)["Multicast"]
    if m is None:
        return ""
    kind, address, port, ttl, auto = m
    element = "IPv6Address" if kind == "IPv6" else "IPv4Address"
    return ("<tt:Multicast><tt:Address><tt:Type>%s</tt:Type><tt:%s>%s</tt:%s></tt:Address><tt:Port>%d</tt:Port>"
            "<tt:TTL>%d</tt:TTL><tt:AutoStart>%s</tt:AutoStart></tt:Multicast>"
            % (esc(kind), element, esc(address), element, port, ttl, "true" if auto else "false"))


def h_get_video_encoder_configurations(req, ctx, sc):
    p = ctx["prefix"]
    gov = int(sc.get("gov", 30))
    timeout = encoder_fields(sc)["SessionTimeout"]
    tail = multicast_xml(sc) + ("<tt:SessionTimeout>%s</tt:SessionTimeout>" % esc(timeout)
                                if ctx["service"] == "media" and timeout is not None else "")
    out = []
    for token, name, w, h, enc in profiles_of(sc):
        # GOV length and codec profile: attributes in media2, the element named like the
        # encoding in media (JPEG has neither).
        attrs, codec = "", ""
        if enc in GOP_CODECS:
            if ctx["service"] == "media2":
                attrs = ' GovLength="%d" Profile="%s"' % (gov, esc(codec_profile(enc, sc)))
            else:
                codec = "<tt:{e}><tt:GovLength>{g}</tt:GovLength><tt:{p}>{v}</tt:{p}></tt:{e}>".format(
                    e=codec_element(enc, sc), g=gov, p=profile_element(codec_element(enc, sc)),
                    v=esc(codec_profile(enc, sc)))
        out.append('<{p}:Configurations token="enc_{t}"{a}><tt:Name>enc</tt:Name><tt:UseCount>1</tt:UseCount>'
                   '<tt:Encoding>{e}</tt:Encoding><tt:Resolution><tt:Width>{w}</tt:Width><tt:Height>{h}</tt:Height>'
                   '</tt:Resolution><tt:Quality>{q}</tt:Quality>{r}{c}{m}</{p}:Configurations>'
                   .format(p=p, t=esc(token), a=attrs, e=enc, w=w, h=h, q=sc.get("quality", 5),
                           r=rate_control_xml(ctx, sc), c=codec, m=tail))
    return "<{p}:GetVideoEncoderConfigurationsResponse>{x}</{p}:GetVideoEncoderConfigurationsResponse>".format(
        p=p, x="".join(out))


def h_get_video_encoder_configuration_options(req, ctx, sc):
    p = ctx["prefix"]
    if ctx["service"] == "media2":
        # JPEG has neither a GOV length range nor codec profiles.
        opts = "".join(
            '<tr2:Options%s FrameRatesSupported="25 12.5" ConstantBitRateSupported="true"><tt:Encoding>%s'
            '</tt:Encoding><tt:QualityRange><tt:Min>1</tt:Min><tt:Max>10</tt:Max></tt:QualityRange>'
            '<tt:ResolutionsAvailable><tt:Width>640</tt:Width><tt:Height>480</tt:Height></tt:ResolutionsAvailable>'
            '<tt:ResolutionsAvailable><tt:Width>320</tt:Width><tt:Height>240</tt:Height></tt:ResolutionsAvailable>'
            '<tt:BitrateRange><tt:Min>64</tt:Min><tt:Max>4096</tt:Max></tt:BitrateRange></tr2:Options>'
            % (' GovLengthRange="%d %d" ProfilesSupported="%s"' % (gov_range(enc, sc) + (esc(" ".join(profiles)),))
               if enc in GOP_CODECS else "", esc(enc))
            for enc, profiles in options_profiles(sc).items())
    else:
        def codec_options(enc, profiles):
            return ('<tt:{e}><tt:ResolutionsAvailable><tt:Width>640</tt:Width><tt:Height>480</tt:Height>'
                    '</tt:ResolutionsAvailable><tt:GovLengthRange><tt:Min>{lo}</tt:Min><tt:Max>{hi}</tt:Max>'
                    '</tt:GovLengthRange><tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>25</tt:Max></tt:FrameRateRange>'
                    '{p}</tt:{e}>').format(e=enc, lo=gov_range(enc, sc)[0], hi=gov_range(enc, sc)[1],
                                           p="".join("<tt:%sProfilesSupported>%s</tt:%sProfilesSupported>"
                                                     % (enc, esc(x), enc) for x in profiles))
        jpeg = ('<tt:JPEG><tt:ResolutionsAvailable><tt:Width>640</tt:Width><tt:Height>480</tt:Height>'
                '</tt:ResolutionsAvailable><tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>25</tt:Max></tt:FrameRateRange>'
                '<tt:EncodingIntervalRange><tt:Min>1</tt:Min><tt:Max>1</tt:Max></tt:EncodingIntervalRange></tt:JPEG>')
        opts = ('<trt:Options><tt:QualityRange><tt:Min>1</tt:Min><tt:Max>10</tt:Max></tt:QualityRange>%s%s%s'
                '</trt:Options>' % (jpeg if "JPEG" in options_profiles(sc) else "",
                                    codec_options("H264", options_profiles(sc).get("H264", [])),
                                    codec_options("H265", []) if sc.get("media1_h265") else ""))
    return "<{p}:GetVideoEncoderConfigurationOptionsResponse>{x}</{p}:GetVideoEncoderConfigurationOptionsResponse>" \
        .format(p=p, x=opts)


def h_get_audio_source_configurations(req, ctx, sc):
    if not sc.get("audio", True):
        raise fault(400, "Sender", "ter:AudioNotSupported", "Audio is not supported")
    return config_list(ctx, "GetAudioSourceConfigurations", "asc1",
                       "<tt:Name>Audio</tt:Name><tt:UseCount>1</tt:UseCount><tt:SourceToken>as1</tt:SourceToken>")


def h_get_audio_encoder_configurations(req, ctx, sc):
    return config_list(ctx, "GetAudioEncoderConfigurations", "aec1",
                       "<tt:Name>AudioEnc</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>G711</tt:Encoding>")


def check_source(req, ctx):
    if req.findtext("{%s}VideoSourceToken" % ctx["ns"]) != "vs1":
        raise fault(400, "Sender", "ter:NoSource", "No such video source")


def h_get_imaging_settings(req, ctx, sc):
    check_source(req, ctx)
    return ("<timg:GetImagingSettingsResponse><timg:ImagingSettings>%s</timg:ImagingSettings>"
            "</timg:GetImagingSettingsResponse>" % imaging_xml(imaging_state()))


# "<Group>/<Child>" or "<Element>": a list of the texts allowed, or [min, max].
DEFAULT_IMAGING_OPTIONS = {"BacklightCompensation/Mode": ["OFF", "ON"], "BacklightCompensation/Level": [0, 10],
                           "Brightness": [0, 100], "IrCutFilterModes": ["ON", "OFF", "AUTO"],
                           "WideDynamicRange/Mode": ["OFF", "ON"], "WideDynamicRange/Level": [0, 100]}
OPTIONS_ORDER = ["BacklightCompensation", "Brightness", "ColorSaturation", "Contrast", "Exposure", "Focus",
                 "IrCutFilterModes", "Sharpness", "WideDynamicRange", "WhiteBalance"]
# A setting whose text must be one its options list (or the one it has): the list's key.
LISTED = {"BacklightCompensation/Mode": "BacklightCompensation/Mode", "Exposure/Mode": "Exposure/Mode",
          "Exposure/Priority": "Exposure/Priority", "Focus/AutoFocusMode": "Focus/AutoFocusModes",
          "IrCutFilter": "IrCutFilterModes", "WideDynamicRange/Mode": "WideDynamicRange/Mode",
          "WhiteBalance/Mode": "WhiteBalance/Mode"}
# Groups whose mode the schema requires.
MODE_OF = {"BacklightCompensation": "Mode", "Exposure": "Mode", "Focus": "AutoFocusMode", "WideDynamicRange": "Mode",
           "WhiteBalance": "Mode"}


def imaging_options(sc):
    opts = dict(DEFAULT_IMAGING_OPTIONS)
    for key, value in sc.get("imaging_options", {}).items():
        if value is None:
            opts.pop(key, None)
        else:
            opts[key] = value
    return opts


def is_range(value):
    return len(value) == 2 and all(isinstance(v, (int, float)) for v in value)


def option_xml(name, value):
    if is_range(value):
        return "<tt:%s><tt:Min>%g</tt:Min><tt:Max>%g</tt:Max></tt:%s>" % (name, value[0], value[1], name)
    return "".join("<tt:%s>%s</tt:%s>" % (name, esc(v), name) for v in value)


def h_get_options(req, ctx, sc):
    check_source(req, ctx)
    opts, out = imaging_options(sc), []
    for group in OPTIONS_ORDER:
        if group in opts:
            out.append(option_xml(group, opts[group]))
            continue
        children = "".join(option_xml(k.split("/", 1)[1], v) for k, v in opts.items() if k.startswith(group + "/"))
        if children:
            out.append("<tt:%s>%s</tt:%s>" % (group, children, group))
    return ("<timg:GetOptionsResponse><timg:ImagingOptions>%s</timg:ImagingOptions></timg:GetOptionsResponse>"
            % "".join(out))


# ---------------------------------------------------------------- PTZ

def ptz_profile(req, ctx, sc):
    token = req.findtext("{%s}ProfileToken" % ctx["ns"]) or ""
    if token not in [p[0] for p in profiles_of(sc)]:
        raise fault(400, "Sender", "ter:InvalidArgVal", "No such profile")
    return token


def load_presets(sc):
    try:
        with open(os.path.join(STATE, "presets.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return [list(p) for p in sc.get("presets", [])]


def save_presets(presets):
    with open(os.path.join(STATE, "presets.json"), "w") as f:
        json.dump(presets, f)


def h_ptz_get_configurations(req, ctx, sc):
    items = "".join('<tptz:PTZConfiguration token="ptzcfg%d"><tt:Name>PTZ</tt:Name><tt:UseCount>1</tt:UseCount>'
                    '<tt:NodeToken>ptznode1</tt:NodeToken></tptz:PTZConfiguration>' % (i + 1)
                    for i in range(int(sc.get("ptz") or 0)))
    return "<tptz:GetConfigurationsResponse>%s</tptz:GetConfigurationsResponse>" % items


def h_ptz_get_nodes(req, ctx, sc):
    return ('<tptz:GetNodesResponse><tptz:PTZNode token="ptznode1" FixedHomePosition="false"><tt:Name>Node</tt:Name>'
            '<tt:MaximumNumberOfPresets>99</tt:MaximumNumberOfPresets><tt:HomeSupported>false</tt:HomeSupported>'
            '</tptz:PTZNode></tptz:GetNodesResponse>')


def h_ptz_get_presets(req, ctx, sc):
    ptz_profile(req, ctx, sc)
    with LOCK:
        presets = load_presets(sc)
    items = "".join('<tptz:Preset token="%s"><tt:Name>%s</tt:Name></tptz:Preset>' % (esc(t), esc(n))
                    for t, n in presets)
    return "<tptz:GetPresetsResponse>%s</tptz:GetPresetsResponse>" % items


def h_ptz_set_preset(req, ctx, sc):
    ptz_profile(req, ctx, sc)
    token = req.findtext("{%s}PresetToken" % ctx["ns"])
    name = req.findtext("{%s}PresetName" % ctx["ns"]) or ""
    with LOCK:
        presets = load_presets(sc)
        if token is not None:
            if token not in [p[0] for p in presets]:
                raise fault(400, "Sender", "ter:NoToken", "No such preset")
            presets = [[t, name if t == token else n] for t, n in presets]
        else:
            used = {p[0] for p in presets}
            n = 1
            while "preset_%d" % n in used:
                n += 1
            token = "preset_%d" % n
            presets.append([token, name])
        save_presets(presets)
    return "<tptz:SetPresetResponse><tptz:PresetToken>%s</tptz:PresetToken></tptz:SetPresetResponse>" % esc(token)


def move_dome(changes):
    """Applies {axis: "still" | "moving" | "goto"} to the dome; notes its motion and the go-tos stopped."""
    with LOCK:
        try:
            with open(os.path.join(STATE, "motion.json")) as f:
                motion = json.load(f)
        except (OSError, ValueError):
            motion = {"PanTilt": "still", "Zoom": "still"}
        NOTES.cut = sorted(a for a, m in changes.items() if m == "still" and motion.get(a) == "goto")
        motion.update(changes)
        with open(os.path.join(STATE, "motion.json"), "w") as f:
            json.dump(motion, f)
    NOTES.motion = motion


def h_ptz_goto_preset(req, ctx, sc):
    ptz_profile(req, ctx, sc)
    token = req.findtext("{%s}PresetToken" % ctx["ns"]) or ""
    with LOCK:
        known = [p[0] for p in load_presets(sc)]
    if token not in known:
        raise fault(400, "Sender", "ter:NoToken", "No such preset")
    move_dome({"PanTilt": "goto", "Zoom": "goto"})
    return "<tptz:GotoPresetResponse/>"


def h_ptz_continuous_move(req, ctx, sc):
    ptz_profile(req, ctx, sc)
    velocity = req.find("{%s}Velocity" % ctx["ns"])
    if velocity is None or len(velocity) == 0:
        raise fault(400, "Sender", "ter:InvalidArgVal", "No velocity")
    for vector in velocity:
        for key in ("x", "y"):
            if key not in vector.attrib:
                continue
            try:
                value = float(vector.attrib[key])
            except ValueError:
                raise fault(400, "Sender", "ter:InvalidArgVal", "Velocity is not a number")
            if not -1.0 <= value <= 1.0:
                raise fault(400, "Sender", "ter:InvalidVelocity", "Velocity out of range")
    changes = {}
    for vector in velocity:
        axis = vector.tag.rpartition("}")[2]
        if axis in ("PanTilt", "Zoom"):
            moving = any(float(vector.attrib.get(k, "0")) != 0.0 for k in ("x", "y"))
            changes[axis] = "moving" if moving else "still"
    move_dome(changes)
    return "<tptz:ContinuousMoveResponse/>"


def h_ptz_stop(req, ctx, sc):
    ptz_profile(req, ctx, sc)
    changes = {}
    for axis in ("PanTilt", "Zoom"):
        text = req.findtext("{%s}%s" % (ctx["ns"], axis))
        if text is None or text.strip().lower() in ("true", "1"):
            changes[axis] = "still"
    move_dome(changes)
    return "<tptz:StopResponse/>"


# ---- configuration writes and firmware ----
RESOLUTIONS = {(640, 480), (320, 240)}
DEFAULT_IMAGING = {"Brightness": "50", "ColorSaturation": "50", "Exposure/Mode": "AUTO", "IrCutFilter": "AUTO",
                   "WhiteBalance/Mode": "AUTO"}
IMAGING_ORDER = ["BacklightCompensation", "Brightness", "ColorSaturation", "Contrast", "Exposure", "Focus",
                 "IrCutFilter", "Sharpness", "WideDynamicRange", "WhiteBalance"]


def imaging_state():
    try:
        with open(os.path.join(STATE, "imaging.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        state = dict(DEFAULT_IMAGING)
        state.update(scenario().get("imaging", {}))
        return state


def imaging_xml(state):
    out = []
    for group in IMAGING_ORDER:
        if group in state:
            out.append("<tt:%s>%s</tt:%s>" % (group, esc(state[group]), group))
            continue
        children = [(k.split("/", 1)[1], v) for k, v in state.items() if k.startswith(group + "/")]
        if children:
            out.append("<tt:%s>%s</tt:%s>" % (group, "".join("<tt:%s>%s</tt:%s>" % (c, esc(v), c)
                                                            for c, v in children), group))
    return "".join(out)


def keep_raw(op, body):
    with open(os.path.join(STATE, op + ".xml"), "wb") as f:
        f.write(body)


def h_set_video_encoder_configuration(req, ctx, sc):
    keep_raw("SetVideoEncoderConfiguration", ctx["raw"])
    conf = req.find("{*}Configuration")
    if conf is None:
        raise fault(400, "Sender", "ter:InvalidArgVal", "No configuration")
    # A service reads only a configuration of its own namespace.
    if conf.tag != "{%s}Configuration" % ctx["ns"]:
        raise fault(400, "Sender", "ter:InvalidArgVal", "Configuration of another service")
    own = profiles_of(sc)
    if conf.get("token") not in ["enc_%s" % p[0] for p in own]:
        raise fault(400, "Sender", "ter:NoConfig", "No configuration with token '%s'" % conf.get("token"))
    try:
        size = (int(conf.findtext("{*}Resolution/{*}Width")), int(conf.findtext("{*}Resolution/{*}Height")))
    except (TypeError, ValueError):
        raise fault(400, "Sender", "ter:InvalidArgVal", "Bad resolution")
    if size not in RESOLUTIONS and size not in [(w, h) for _, _, w, h, _ in own]:
        raise fault(400, "Sender", "ter:ConfigModify", "Resolution %dx%d not supported" % size)
    # What the options offer, or what the camera's own configurations already use.
    encoding = (conf.findtext("{*}Encoding") or "").strip()
    offered = set(options_profiles(sc)) | ({"H264"} if ctx["service"] == "media" else set())
    offered |= {"H265"} if sc.get("media1_h265") else set()
    if encoding not in offered | {e for _, _, _, _, e in own}:
        raise fault(400, "Sender", "ter:ConfigModify", "Encoding %s not supported" % encoding)
    # The media schema's elements of a configuration, and the codec element it reports itself.
    if ctx["service"] == "media":
        allowed = MEDIA_ELEMENTS | {codec_element(e, sc) for _, _, _, _, e in own if e in GOP_CODECS}
        for child in conf:
            name = child.tag.split("}")[-1]
            if name not in allowed:
                raise fault(400, "Sender", "ter:InvalidArgVal", "Unexpected element %s" % name)
    # A GOV length where the encoding has none (JPEG).
    if ctx["service"] == "media2" and encoding not in GOP_CODECS and conf.get("GovLength") is not None:
        raise fault(400, "Sender", "ter:ConfigModify", "No GOV length for %s" % encoding)
    kind = conf.findtext("{*}Multicast/{*}Address/{*}Type")
    if kind is not None and kind.strip() not in ("IPv4", "IPv6"):
        raise fault(400, "Sender", "ter:InvalidArgVal", "Multicast address type '%s'" % kind)
    # An empty codec profile names none: an attribute in media2, an element in media.
    if conf.get("Profile") == "" or any(e.tag.endswith("Profile") and not (e.text or "").strip()
                                        for e in conf.iter() if e is not conf):
        raise fault(400, "Sender", "ter:InvalidArgVal", "Empty codec profile")
    if encoding in GOP_CODECS:
        codec = codec_element(encoding, sc)
        gov = conf.get("GovLength") if ctx["service"] == "media2" else conf.findtext("{*}%s/{*}GovLength" % codec)
        try:
            gov = int(gov)
        except (TypeError, ValueError):
            raise fault(400, "Sender", "ter:InvalidArgVal", "No GOV length for %s" % encoding)
        lo, hi = gov_range(encoding, sc)
        if not lo <= gov <= hi:
            raise fault(400, "Sender", "ter:ConfigModify", "GOV length %d out of range for %s" % (gov, encoding))
        # The profiles its options list for the encoding, or one its configurations of it use.
        known = set(options_profiles(sc).get(encoding, []))
        known |= {codec_profile(e, sc) for _, _, _, _, e in own if e == encoding}
        known |= {"Main", "Main10"} if encoding == "H265" and sc.get("media1_h265") else set()
        if ctx["service"] == "media2":
            profile = conf.get("Profile") or ""
        else:
            profile = (conf.findtext("{*}%s/{*}%s" % (codec, profile_element(codec))) or "").strip()
        if profile not in known:
            raise fault(400, "Sender", "ter:ConfigModify",
                        "Codec profile '%s' not supported for %s" % (profile, encoding))
    return "<{p}:SetVideoEncoderConfigurationResponse/>".format(p=ctx["prefix"])


def h_set_imaging_settings(req, ctx, sc):
    keep_raw("SetImagingSettings", ctx["raw"])
    check_source(req, ctx)
    settings = req.find("{%s}ImagingSettings" % ctx["ns"])
    if settings is None:
        raise fault(400, "Sender", "ter:InvalidArgVal", "No imaging settings")
    state, opts = imaging_state(), imaging_options(sc)
    before = dict(state)

    def check_listed(key, text):
        # What its options list, or what it has.
        if key in LISTED and text not in opts.get(LISTED[key], []) and text != before.get(key):
            raise fault(400, "Sender", "ter:SettingsInvalid", "%s %s not supported" % (key, text))

    for el in settings:
        name = el.tag.split("}")[-1]
        if name in MODE_OF and el.find("{*}%s" % MODE_OF[name]) is None:
            raise fault(400, "Sender", "ter:SettingsInvalid", "%s without its mode" % name)
        if len(el):
            for child in el:
                key = "%s/%s" % (name, child.tag.split("}")[-1])
                state[key] = (child.text or "").strip()
                check_listed(key, state[key])
            continue
        text = (el.text or "").strip()
        check_listed(name, text)
        if name in opts and is_range(opts[name]):
            try:
                value = float(text)
            except ValueError:
                raise fault(400, "Sender", "ter:InvalidArgVal", "%s is not a number" % name)
            lo, hi = opts[name]
            if not lo <= value <= hi:
                text = "%g" % min(max(value, lo), hi)
        state[name] = text
    with open(os.path.join(STATE, "imaging.json"), "w") as f:
        json.dump(state, f)
    return "<timg:SetImagingSettingsResponse/>"


def h_start_firmware_upgrade(req, ctx, sc):
    host = sc.get("upload_host") or "127.0.0.1:%d" % ctx["port"]
    return ("<tds:StartFirmwareUpgradeResponse><tds:UploadUri>http://%s/upload</tds:UploadUri>"
            "<tds:UploadDelay>%s</tds:UploadDelay><tds:ExpectedDowntime>%s</tds:ExpectedDowntime>"
            "</tds:StartFirmwareUpgradeResponse>"
            % (esc(host), esc(sc.get("upload_delay", "PT0S")), esc(sc.get("downtime", "PT2M30S"))))


def h_upgrade_system_firmware(req, ctx, sc):
    parts = ctx.get("mtom")
    if not parts:
        raise fault(400, "Sender", "ter:InvalidArgVal", "Firmware must come as an MTOM attachment")
    include = req.find("{*}Firmware/{http://www.w3.org/2004/08/xop/include}Include")
    if include is None or include.get("href") != "cid:" + parts["attachment_id"]:
        raise fault(400, "Sender", "ter:InvalidArgVal", "href does not name the attachment")
    with open(os.path.join(STATE, "firmware.bin"), "wb") as f:
        f.write(parts["data"])
    return "<tds:UpgradeSystemFirmwareResponse><tds:Message>Upgrading</tds:Message></tds:UpgradeSystemFirmwareResponse>"


def split_mtom(ctype, body):
    """The root part's bytes and the attachment, checked as a camera checks them."""
    import email
    import email.policy
    msg = email.message_from_bytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body,
                                   policy=email.policy.HTTP)
    if not msg.is_multipart():
        raise fault(400, "Sender", "ter:InvalidArgVal", "Not a multipart body")
    parts = list(msg.iter_parts())
    if len(parts) != 2:
        raise fault(400, "Sender", "ter:InvalidArgVal", "Two parts expected")
    root, attachment = parts
    if msg.get_param("start") != root.get("Content-ID"):
        raise fault(400, "Sender", "ter:InvalidArgVal", "start does not name the root part")
    if not root.get_content_type() == "application/xop+xml":
        raise fault(400, "Sender", "ter:InvalidArgVal", "Root part is not XOP")
    return root.get_payload(decode=True), {"attachment_id": (attachment.get("Content-ID") or "").strip("<>"),
                                           "data": attachment.get_payload(decode=True)}


def serve_upload(handler, headers, body):
    sc = scenario()
    mode = sc.get("upload", "store")
    entry = {"path": "/upload", "op": "upload", "headers": headers, "size": len(body), "status": 200}
    if mode == "close":
        entry["status"] = 0
        log_request(entry)
        handler.close_connection = True
        return None
    if mode == "500":
        entry["status"] = 500
    else:
        with open(os.path.join(STATE, "firmware.bin"), "wb") as f:
            f.write(body)
    log_request(entry)
    return entry["status"]


# service key -> {operation: handler}
HANDLERS = {
    "device": {"GetSystemDateAndTime": h_get_system_date_and_time, "GetServices": h_get_services,
               "GetDeviceInformation": h_get_device_information},
    "media": {}, "media2": {},
    "imaging": {"GetImagingSettings": h_get_imaging_settings, "GetOptions": h_get_options},
    "ptz": {"GetConfigurations": h_ptz_get_configurations, "GetNodes": h_ptz_get_nodes,
            "GetPresets": h_ptz_get_presets, "SetPreset": h_ptz_set_preset, "GotoPreset": h_ptz_goto_preset,
            "ContinuousMove": h_ptz_continuous_move, "Stop": h_ptz_stop},
}
# Configuration writes and firmware.
HANDLERS["device"].update({"StartFirmwareUpgrade": h_start_firmware_upgrade,
                           "UpgradeSystemFirmware": h_upgrade_system_firmware})
HANDLERS["imaging"]["SetImagingSettings"] = h_set_imaging_settings
for _svc in ("media", "media2"):
    HANDLERS[_svc]["SetVideoEncoderConfiguration"] = h_set_video_encoder_configuration
for _svc in ("media", "media2"):
    HANDLERS[_svc].update({
        "GetProfiles": h_get_profiles, "GetStreamUri": h_get_stream_uri,
        "GetVideoSourceConfigurations": h_get_video_source_configurations,
        "GetVideoEncoderConfigurations": h_get_video_encoder_configurations,
        "GetVideoEncoderConfigurationOptions": h_get_video_encoder_configuration_options,
        "GetAudioSourceConfigurations": h_get_audio_source_configurations,
        "GetAudioEncoderConfigurations": h_get_audio_encoder_configurations})
PREFIX = {"device": "tds", "media": "trt", "media2": "tr2", "imaging": "timg", "ptz": "tptz"}


def bad_answer(kind, op):
    if kind == "junk":
        return Reply(200, b"this is not XML at all \x00\x01", "text/plain")
    if kind == "cut":
        return Reply(200, envelope("<tds:%sResponse><tt:Model>Cut" % op, "tds", "x")[:-30])
    if kind == "nobody":
        return Reply(200, b'<env:Envelope xmlns:env="%s"><env:Header/></env:Envelope>' % SOAP12.encode())
    if kind == "noreason":
        return fault(500, "Receiver", "ter:ActionFailed", "")
    if kind == "huge":
        return Reply(200, envelope("<x>" + "A" * (20 * 1024 * 1024) + "</x>"))
    if kind == "deep":
        return Reply(200, envelope("<m:%sResponse>" % op + "<a>" * 100000 + "</a>" * 100000
                                   + "</m:%sResponse>" % op, "m", "urn:x"))
    if kind == "doctype":
        lol = ('<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;">'
               '<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;">]>')
        return Reply(200, (lol + '<env:Envelope xmlns:env="%s"><env:Body><m:%sResponse xmlns:m="urn:x"><m:Model>'
                           '&lol3;</m:Model></m:%sResponse></env:Body></env:Envelope>' % (SOAP12, op, op)).encode())
    if kind == "http500":
        return Reply(500, b"Internal Server Error", "text/plain")
    if kind == "fault200":
        return fault(200, "Receiver", "ter:ActionFailed", "Injected fault for %s" % op)
    return fault(500, "Receiver", "ter:ActionFailed", "Injected fault for %s" % op)


def handle(path, headers, body, port):
    """Returns (status, content type, body bytes, operation, secured, logged body)."""
    sc = scenario()
    op, secured, sent = "", False, ""
    try:
        ctype = dict((k.lower(), v) for k, v in headers).get("content-type", "")
        mtom = None
        if ctype.startswith("multipart/related"):
            body, mtom = split_mtom(ctype, body)
            ctype = "application/soap+xml"
        if not ctype.startswith("application/soap+xml"):
            raise fault(400, "Sender", "ter:InvalidArgVal", "SOAP 1.2 content type required")
        try:
            root = ET.fromstring(body)
        except ET.ParseError:
            raise fault(400, "Sender", "ter:WellFormed", "Body is not well-formed XML")
        if root.tag == "{%s}Envelope" % SOAP11:
            raise fault(400, "VersionMismatch", "ter:VersionMismatch", "SOAP 1.2 only")
        if root.tag != "{%s}Envelope" % SOAP12:
            raise fault(400, "Sender", "ter:InvalidArgVal", "No SOAP envelope")
        header = root.find("{%s}Header" % SOAP12)
        soap_body = root.find("{%s}Body" % SOAP12)
        if soap_body is None or len(soap_body) != 1:
            raise fault(400, "Sender", "ter:InvalidArgVal", "Body must hold one operation")
        req = soap_body[0]
        ns, _, op = req.tag[1:].partition("}") if req.tag.startswith("{") else ("", "", req.tag)
        log_arrival(path, op)
        service = SERVICES.get(path)
        key = service[0] if service else ""
        if key == "ptz":
            sent = operation_text(body, op)
        if (service is None or ns != service[1] or key not in services_wanted(sc)
                or op not in HANDLERS.get(key, {})):
            raise fault(500, "Receiver", "ter:ActionNotSupported", "Optional Action Not Implemented")
        if op not in UNSECURED or op in sc.get("secure", []):
            check_security(header, sc)
            secured = True
            if sc.get("digest"):
                check_digest(headers, path, sc)
        check_refusal(op, sc)
        if take_drop(op, sc):
            raise Dropped(op)
        kind = sc.get("faults", {}).get(op)
        if kind == "silent":
            wait_silent(path, op, sc.get("silent_s", 60))
            raise Reply(200, b"", "text/plain")
        if kind:
            raise bad_answer(kind, op)
        ctx = {"service": key, "ns": ns, "prefix": PREFIX[key], "port": port, "raw": body, "mtom": mtom}
        inner = HANDLERS[key][op](req, ctx, sc)
        undeclared = sc.get("undeclared")
        out = envelope(inner, PREFIX[key], ns, declare=not (undeclared is True or op in (undeclared or [])))
        raise Reply(200, out)
    except Reply as r:
        return r, op, secured, sent


def take_drop(op, sc):
    """True for the first n requests of an operation the scenario drops (counted in the state
    folder, so CGI runs share them)."""
    wanted = int(sc.get("drop", {}).get(op, 0))
    if wanted <= 0:
        return False
    path = os.path.join(STATE, "drops.json")
    with LOCK:
        try:
            with open(path) as f:
                done = json.load(f)
        except (OSError, ValueError):
            done = {}
        if done.get(op, 0) >= wanted:
            return False
        done[op] = done.get(op, 0) + 1
        with open(path, "w") as f:
            json.dump(done, f)
    return True


def hold(path, op, arrived, sc):
    """Holds a stalled operation's answer until DIR/release exists."""
    log_request({"path": path, "op": op, "held": True, "arrived": arrived})
    until = time.monotonic() + sc.get("stall_s", 60)
    while not os.path.exists(os.path.join(STATE, "release")) and time.monotonic() < until:
        time.sleep(0.02)


def operation_text(body, op):
    """The operation element as the client wrote it (attribute order kept)."""
    text = body.decode("utf-8", "replace")
    start = text.find(op)
    start = text.rfind("<", 0, start) if start > 0 else -1
    end = text.rfind("</")
    end = text.rfind("</", 0, end) if end > 0 else -1
    return text[start:end] if 0 <= start < end else text


def log_request(entry):
    with LOCK:
        with open(os.path.join(STATE, "requests.log"), "a") as f:
            f.write(json.dumps(entry) + "\n")


def serve_once(path, headers, body, port):
    arrived = time.time()
    started = time.monotonic()
    NOTES.note = ""
    NOTES.arrived = arrived
    NOTES.motion = None
    NOTES.cut = []
    try:
        reply, op, secured, sent = handle(path, headers, body, port)
    except Dropped as dropped:
        later = int(scenario().get("drop_hold", 0))
        if later > 0:
            seen = arrivals_of(path)
            until = time.monotonic() + 20
            while arrivals_of(path) < seen + later and time.monotonic() < until:
                time.sleep(0.02)
        log_request({"path": path, "op": dropped.args[0], "headers": headers, "status": 0, "note": "dropped",
                     "arrived": arrived, "answered": time.time(), "conn": getattr(NOTES, "conn", 0)})
        return None
    status, ctype, out = reply.status, reply.ctype, reply.body
    sc = scenario()
    if op in sc.get("stall", []):
        hold(path, op, arrived, sc)
    delay = sc.get("delay_ms", 0) + (sc.get("ptz_delay_ms", {}).get(op, 0) if sent else 0)
    if delay:
        time.sleep(delay / 1000.0)
    handled_ms = (time.monotonic() - started) * 1000.0
    entry = {"path": path, "op": op, "headers": headers, "secured": secured, "status": status,
             "note": NOTES.note, "handled_ms": round(handled_ms, 3), "arrived": arrived, "answered": time.time(),
             "conn": getattr(NOTES, "conn", 0)}
    if sent:
        entry["body"] = sent
    if getattr(NOTES, "motion", None) is not None:
        entry["motion"] = NOTES.motion
        entry["cut"] = NOTES.cut
    log_request(entry)
    return status, ctype, out, reply.headers


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        NOTES.conn = self.server.connection_number(self.request)
        NOTES.sock = self.connection
        headers = [[k, v] for k, v in self.headers.items()]
        if os.environ.get("CQ_DUMP"):
            with open(os.environ["CQ_DUMP"], "ab") as f:
                f.write(b"=====REQ " + self.requestline.encode() + b"\n" + str(self.headers).encode() + b"=====BODY\n" + body + b"\n=====END\n")
        if self.path.split("?")[0] == "/upload":
            status = serve_upload(self, headers, body)
            if status is None:
                return
            self.send_response(status)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            return
        answer = serve_once(self.path.split("?")[0], headers, body, self.server.server_address[1])
        if answer is None:
            self.close_connection = True
            return
        status, ctype, out, extra = answer
        if not out and status == 200:
            self.close_connection = True
            return
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(out)))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(out)
        except OSError:
            pass
        self.close_connection = True

    def do_GET(self):
        self.send_response(405)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def cgi_main():
    global STATE
    STATE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    length = int(os.environ.get("CONTENT_LENGTH") or 0)
    body = sys.stdin.buffer.read(length) if length > 0 else b""
    headers = []
    if os.environ.get("CONTENT_TYPE"):
        headers.append(["Content-Type", os.environ["CONTENT_TYPE"]])
    for k, v in os.environ.items():
        if k.startswith("HTTP_"):
            headers.append([k[5:].replace("_", "-").title(), v])
    answer = serve_once(os.environ.get("PATH_INFO", ""), headers, body, int(os.environ.get("SERVER_PORT") or 80))
    if answer is None:
        return
    status, ctype, out, extra = answer
    sys.stdout.buffer.write(("Status: %d\r\n%sContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
                             % (status, "".join("%s: %s\r\n" % h for h in extra), ctype, len(out))).encode())
    sys.stdout.buffer.write(out)
    sys.stdout.flush()


class Server(ThreadingHTTPServer):
    """Numbers the connections in the order they are accepted."""
    accepted = 0
    numbers = {}

    def process_request(self, request, client_address):
        with LOCK:
            self.accepted += 1
            self.numbers[id(request)] = self.accepted
        super().process_request(request, client_address)

    def connection_number(self, request):
        with LOCK:
            return self.numbers.get(id(request), 0)

    def shutdown_request(self, request):
        with LOCK:
            self.numbers.pop(id(request), None)
        super().shutdown_request(request)


def main():
    global STATE
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--state", required=True)
    args = parser.parse_args()
    STATE = args.state
    os.makedirs(STATE, exist_ok=True)
    server = Server(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    if os.environ.get("GATEWAY_INTERFACE"):
        cgi_main()
    else:
        main()
