"""Messages 15 (administrator commands, both ways), 147 (chat) and 8 (a player's avatar
announcement), written from their field tables over the bit stream of bitstream.py."""

from client.bitstream import BitStream

ADMIN_COMMAND = 15
CHAT = 147
AVATAR = 8

LOGIN, CHANGE_MAP, KICK, BAN, CALL_VOTE, CAST_VOTE = 1, 2, 3, 4, 5, 6
KICKED, BANNED, VOTE_STARTED, VOTE_ENDED = 7, 8, 9, 10
LOGIN_ACCEPTED, LOGIN_REFUSED, ALL_READY, MAP_CODE = 11, 12, 13, 14
VOTE_MAP, VOTE_KICK = 1, 2


def _text(value):
    return value.encode("latin-1") if isinstance(value, str) else bytes(value)


def _finish(stream):
    return stream.to_bytes()


def _checked(stream, out):
    """The decoded fields; a message that ended early is refused."""
    if stream.read_error:
        raise ValueError("message ended before its fields")
    return out


# --- message 15, player to server --------------------------------------------------------------

def login(password):
    s = BitStream()
    s.write_bits(LOGIN, 8)
    s.write_string(_text(password))
    return _finish(s)


def change_map(map_text):
    s = BitStream()
    s.write_bits(CHANGE_MAP, 8)
    s.write_string(_text(map_text))
    return _finish(s)


def kick(target_index, target_name, ban=False):
    s = BitStream()
    s.write_bits(BAN if ban else KICK, 8)
    s.write_bits(target_index, 8)
    s.write_string(_text(target_name))
    return _finish(s)


def call_map_vote(map_text):
    s = BitStream()
    s.write_bits(CALL_VOTE, 8)
    s.write_bits(VOTE_MAP, 8)
    s.write_string(_text(map_text))
    return _finish(s)


def call_kick_vote(target_index, target_name):
    s = BitStream()
    s.write_bits(CALL_VOTE, 8)
    s.write_bits(VOTE_KICK, 8)
    s.write_bits(target_index, 8)
    s.write_string(_text(target_name))
    return _finish(s)


def cast_vote(yes):
    s = BitStream()
    s.write_bits(CAST_VOTE, 8)
    s.write_bool(bool(yes))
    return _finish(s)


def bare(subcommand):
    s = BitStream()
    s.write_bits(subcommand, 8)
    return _finish(s)


def map_code_request(value):
    s = BitStream()
    s.write_bits(MAP_CODE, 8)
    s.write_compact_int(value)
    return _finish(s)


# --- message 15, server to players -------------------------------------------------------------

def decode_server_command(data):
    """A dict with the subcommand and its fields."""
    s = BitStream.from_bytes(data)
    sub = s.read_bits(8)
    out = {"sub": sub}
    if sub == BANNED:
        out["code"] = s.read_bits(8)
    elif sub == VOTE_STARTED:
        out["type"] = s.read_bits(8)
        out["subject"] = s.read_string().decode("latin-1")
    elif sub == VOTE_ENDED:
        out["passed"] = s.read_bool()
    elif sub == MAP_CODE:
        out["value"] = s.read_compact_int()
    return _checked(s, out)


# --- message 147 -------------------------------------------------------------------------------

def chat_text(sender_net_id, text, team_only=False):
    s = BitStream()
    s.write_net_id(sender_net_id)
    s.write_bool(True)
    s.write_bool(bool(team_only))
    s.write_string(_text(text))
    return _finish(s)


def chat_hand_signal(sender_net_id, signal):
    s = BitStream()
    s.write_net_id(sender_net_id)
    s.write_bool(False)
    s.write_ranged_int(signal, 0, 14)
    return _finish(s)


def decode_chat(data):
    s = BitStream.from_bytes(data)
    out = {"sender": s.read_net_id()}
    if s.read_bool():
        out["team_only"] = s.read_bool()
        out["text"] = s.read_string().decode("latin-1")
    else:
        out["signal"] = s.read_ranged_int(0, 14)
    return _checked(s, out)


# --- message 8 ---------------------------------------------------------------------------------

def avatar_create(net_id, team, uniform, info_id, life_id, alive, damage_id, name):
    s = BitStream()
    s.write_bool(True)
    s.write_net_id(net_id)
    s.write_bits(team, 2)
    s.write_bits(uniform, 32)
    s.write_net_id(info_id)
    s.write_net_id(life_id)
    s.write_bool(bool(alive))
    s.write_net_id(damage_id)
    s.write_string(_text(name))
    return _finish(s)


def avatar_remove(net_id, team, uniform):
    s = BitStream()
    s.write_bool(False)
    s.write_net_id(net_id)
    s.write_bits(team, 2)
    s.write_bits(uniform, 32)
    return _finish(s)


def decode_avatar(data):
    s = BitStream.from_bytes(data)
    out = {"create": s.read_bool(), "net_id": s.read_net_id(), "team": s.read_bits(2),
           "uniform": s.read_bits(32)}
    if out["create"]:
        out["info_id"] = s.read_net_id()
        out["life_id"] = s.read_net_id()
        out["alive"] = s.read_bool()
        out["damage_id"] = s.read_net_id()
        out["name"] = s.read_string().decode("latin-1")
    return _checked(s, out)
