"""The server side of TLS for the scripted fault servers: a context with the test certificate
that their start script wrote into their folder, or None when it wrote none."""

import os
import ssl


def server_context(folder):
    certificate = os.path.join(folder, "server.pem")
    key = os.path.join(folder, "server.key")
    if not (os.path.exists(certificate) and os.path.exists(key)):
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    return context
