#!/usr/bin/python3
# Reads a SOAP document from stdin with xml.dom.minidom and prints what a camera would see, as JSON.
import sys, json, base64
from xml.dom import minidom
SOAP = "http://www.w3.org/2003/05/soap-envelope"
doc = minidom.parseString(sys.stdin.buffer.read())
env = doc.documentElement
out = {"root": env.namespaceURI + " " + env.localName}
def text(n): return "".join(c.data for c in n.childNodes if c.nodeType == c.TEXT_NODE)
for name in ("Username", "Password", "Nonce", "Created"):
    for n in doc.getElementsByTagNameNS("*", name):
        out[name] = text(n)
        out[name + "Ns"] = n.namespaceURI
if "Nonce" in out:
    out["NonceHex"] = base64.b64decode(out["Nonce"]).hex()
body = doc.getElementsByTagNameNS(SOAP, "Body")[0]
op = [c for c in body.childNodes if c.nodeType == c.ELEMENT_NODE][0]
out["op"] = op.namespaceURI + " " + op.localName
items = [c for c in op.childNodes if c.nodeType == c.ELEMENT_NODE]
if items:
    out["itemText"] = text(items[0])
    out["itemAttr"] = items[0].getAttribute("token")
print(json.dumps(out))
