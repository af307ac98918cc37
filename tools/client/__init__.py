"""The scripted game client: the link layer of a game client, written from the wire tables."""
