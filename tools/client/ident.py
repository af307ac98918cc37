"""Names and identifiers on the wire: the "#" connection hash and address texts."""

# Type names that the communication modules report.
LINK_NAMES = {"udp": "UDP ", "tcp": "TCP", "reliable-udp": "SRP", "serial": "SERIAL", "modem": "TAPI"}


def text_hash(text):
    """h = c ^ (h >> 27, arithmetic) ^ (h << 5) over the characters as signed bytes."""
    if isinstance(text, str):
        text = text.encode("latin-1")
    h = 0
    for byte in text:
        c = byte - 256 if byte >= 128 else byte
        signed = h - (1 << 32) if h & 0x80000000 else h
        h = (c ^ (signed >> 27) ^ (h << 5)) & 0xFFFFFFFF
    return h


def split_address(text):
    """"a.b.c.d:port[:port2][#name]" -> (address or None, port or None, port2 or None, identifier)."""
    name = None
    if "#" in text:
        text, name = text.split("#", 1)
    parts = text.strip().split(":")
    address = parts[0] or None
    if address is not None and address.replace(".", "").isdigit() and "." in address:
        numbers = [int(p) for p in address.split(".")]
        if not any(numbers):
            address = None
    port = int(parts[1]) if len(parts) > 1 and parts[1] else None
    port2 = int(parts[2]) if len(parts) > 2 and parts[2] else None
    return address, port, port2, text_hash(name) if name is not None else 0


def connect_ports(text):
    """(address, local port, remote port, identifier) of a connect text."""
    address, port, port2, ident = split_address(text)
    if address is None or port is None:
        raise ValueError("a connect text names an address and a port: %r" % text)
    if port2 is None:
        return address, port + 1, port, ident
    return address, port, port2, ident


def address_name(public, private):
    """A member's address name when its description gives none: "$%08x$%08x" of its public and
    private IPv4 addresses (dotted texts or 32-bit numbers in host order)."""
    def number(address):
        if isinstance(address, int):
            return address & 0xFFFFFFFF
        a, b, c, d = (int(part) for part in address.split("."))
        return a << 24 | b << 16 | c << 8 | d
    return "$%08x$%08x" % (number(public), number(private))


def link_name(listener, connector):
    """The name of a game link: the two address names, the listening side's first."""
    return "%s-%s" % (listener, connector)
