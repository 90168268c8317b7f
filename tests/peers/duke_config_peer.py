#!/usr/bin/python3
"""CGI stand-in for a duke-family recorder's cgi-bin/configManager.cgi (served by lighttpd).

The state folder (parent of this script's folder) holds "mode": good (default),
noport, zeroport, emptytitles, garbagetitles, hugetitles (10,000 title lines).
Every request is appended to requests.log as "path?query".
"""
import os
import sys

STATE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def reply(body, status="200 OK"):
    body = body.encode()
    out = sys.stdout.buffer
    out.write(("Status: %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % (status, len(body))).encode())
    out.write(body)
    out.flush()


def main():
    path = os.environ.get("PATH_INFO", "").lstrip("/")
    qs = os.environ.get("QUERY_STRING", "")
    with open(os.path.join(STATE, "requests.log"), "a") as f:
        f.write(path + ("?" + qs if qs else "") + "\n")
    try:
        with open(os.path.join(STATE, "mode")) as f:
            mode = f.read().strip()
    except OSError:
        mode = "good"
    if path != "cgi-bin/configManager.cgi" or "action=getConfig" not in qs:
        return reply("Error\r\nBad Request!\r\n", "400 Bad Request")
    if qs.endswith("name=RTSP"):
        if mode == "noport":
            return reply("table.RTSP.Enable=true\r\ntable.RTSP.MaxConnections=10\r\n")
        port = "0" if mode == "zeroport" else "5554"
        return reply("table.RTSP.Enable=true\r\ntable.RTSP.MaxConnections=10\r\ntable.RTSP.Port=%s\r\n" % port)
    if qs.endswith("name=ChannelTitle"):
        if mode == "emptytitles":
            return reply("")
        if mode == "garbagetitles":
            return reply("<html><body>Error 500</body></html>\r\n")
        if mode == "hugetitles":
            lines = ["table.ChannelTitle[%d].Name=Camera %d" % (i % 300, i) for i in range(10000)]
            return reply("\r\n".join(lines) + "\r\n")
        return reply("table.ChannelTitle[0].Name=Front Door\r\ntable.ChannelTitle[3].Name=Yard 2\r\n")
    return reply("Error\r\nBad Request!\r\n", "400 Bad Request")


main()
