"""The server's avatar bodies animate from what two consoles report (map 182, free for all,
theatre 1, as in test_shots_in_match.py): the test build's "general" line per selection
("AvatarBody - player N layer L plays NAME") shows B's body standing, moving, crouching and
standing up again, dying of a head shot and starting its next life; A's shots at B's standing
head height hit, miss while B crouches (the zones follow the pose), and hit again after B's
respawn."""

import os
import signal

from test_avatars_in_match import BOUNDS, Players, avatar_id
from test_claims_in_match import lives
from test_online_server import check_logged_in_and_hosted, start_peer_host, start_with_standin
from test_shots_in_match import (A_AT, B_AT, HEAD, MUZZLE, PLAYERS, damage_counters, deaths,
                                 settle, two_riflemen)

from client import avatar_messages as av  # noqa: E402

B_INDEX = 1


def plays(server, name, layer=0, index=B_INDEX):
    """How often the server's body of player `index` chose the animation on the layer."""
    return server.stdout().count(f"AvatarBody - player {index} layer {layer} plays {name}\n")


def test_bodies_animate_from_the_consoles_and_their_zones_follow_the_pose(tmp_path):
    server, control = start_with_standin(tmp_path)
    players = None
    holder = None
    result = None
    try:
        check_logged_in_and_hosted(server, control)
        holder = start_peer_host(tmp_path, control, "10.0.0.7", "10.0.0.8", "10.0.0.9")
        players = Players(control, holder, PLAYERS)
        a, b, shooter, target = two_riflemen(players, server)
        a.send(avatar_id(0, av.AVATAR), shooter.move(A_AT, 0.0, 0.0))
        players.flush("a", players.send("a"))

        def place_b():
            """B jumps to half a metre short of its place (the server puts it there at once),
            walks the rest in small steps (its body moves), then stays (its body stands),
            facing away from A as A does."""
            moving = plays(server, "stand_mv")
            target.sent_position = None  # an absolute move, from wherever B stands
            b.send(avatar_id(1, av.AVATAR), target.move((B_AT[0], B_AT[1] - 0.5, B_AT[2]), 0.0, 0.0))
            players.flush("b", players.send("b"))
            for step in range(1, 6):
                b.send(avatar_id(1, av.AVATAR),
                       target.move((B_AT[0], B_AT[1] - 0.5 + 0.1 * step, B_AT[2]), 0.0, 0.0))
                players.flush("b", players.send("b"))
            assert players.until("b", lambda c: plays(server, "stand_mv") > moving), \
                server.stdout()[-2000:]
            still = plays(server, "stand_idle")
            b.send(avatar_id(1, av.AVATAR), target.move(B_AT, 0.0, 0.0))
            players.flush("b", players.send("b"))
            assert players.until("b", lambda c: plays(server, "stand_idle") > still), \
                server.stdout()[-2000:]

        place_b()
        b_damage = avatar_id(1, av.DAMAGE_STATE)

        def shot_hits(aim):
            """A's shot at the point: True when B's damage changed (or B died)."""
            before = len(damage_counters(a, b_damage))
            died_before = len(deaths(a, 1))
            a.send(avatar_id(0, av.AVATAR), shooter.shoot(MUZZLE, aim))
            players.flush("a", players.send("a"))
            settle(players, "a")
            settle(players, "a")
            return (len(damage_counters(a, b_damage)) > before
                    or len(deaths(a, 1)) > died_before)

        def hit(aim):
            before = len(damage_counters(a, b_damage))
            died_before = len(deaths(a, 1))
            a.send(avatar_id(0, av.AVATAR), shooter.shoot(MUZZLE, aim))
            players.flush("a", players.send("a"))
            return players.until("a", lambda c: len(damage_counters(c, b_damage)) > before
                                 or len(deaths(c, 1)) > died_before)

        # Standing, B's head is at 1.7: a shot there hits, and B's body reacts.
        assert hit(HEAD), a.states[-4:]
        assert players.until("a", lambda c: plays(server, "stand_hit") == 1), \
            server.stdout()[-2000:]

        # B crouches: the stance change, then the crouched idle; the head is lower, the shot at
        # the standing head's height flies over it.
        b.send(avatar_id(1, av.AVATAR), av.update(BOUNDS, lean={"stance": 1}))
        players.flush("b", players.send("b"))
        server.wait_for_output("AvatarBody - player 1 layer 0 plays stand2crouch\n")
        assert players.until("b", lambda c: plays(server, "crouch_idle") > 0), \
            server.stdout()[-2000:]
        assert not shot_hits(HEAD)

        # Up again, and shot in the head until B dies: its body plays the head-shot death.
        b.send(avatar_id(1, av.AVATAR), av.update(BOUNDS, lean={"stance": 2}))
        players.flush("b", players.send("b"))
        server.wait_for_output("AvatarBody - player 1 layer 0 plays crouch2stand\n")
        standing = plays(server, "stand_idle")
        assert players.until("b", lambda c: plays(server, "stand_idle") > standing)
        for _ in range(10):
            assert hit(HEAD), a.states[-4:]
            if deaths(a, 1):
                break
        assert deaths(a, 1), a.messages[-4:]
        server.wait_for_output("AvatarBody - player 1 layer 0 plays stand_death_head\n")
        assert not shot_hits(HEAD), "a dead body takes nothing"

        # B asks for its respawn; the server brings it back (its body on the live layer again),
        # B steps back to its place, and A's shots hit again.
        b.send(avatar_id(1, av.LIFE_STATE), av.life_registration())
        players.flush("b", players.send("b"))
        assert players.until("a", lambda c: lives(c, 1), seconds=120), a.messages[-4:]
        place_b()
        # The new life's damage reaches the consoles afresh; the body's hit reaction shows
        # that the bullet struck a zone of the living B.
        reactions = plays(server, "stand_hit")
        a.send(avatar_id(0, av.AVATAR), shooter.shoot(MUZZLE, HEAD))
        players.flush("a", players.send("a"))
        assert players.until("a", lambda c: plays(server, "stand_hit") > reactions), \
            server.stdout()[-2000:]
        result = server.stop()
    finally:
        if players is not None:
            players.close()
        if holder is not None:
            os.kill(holder, signal.SIGTERM)
        control.close()
    assert result is not None and result.returncode == 0, result
    assert result.stderr == "", result
