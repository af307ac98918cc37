"""The sound-alias names of the parametric events, the NPC vocals and the hand signals, built
here again from this file's own copy of the name tables and the naming rules, and hashed with
zlib's CRC-32: for every parameter set the unit-test program wrote, the aliases it looked up
(the audio layer finding nothing, so every attempt of a play shows) must be these, in this
order."""

import zlib

import pytest

WEAPONS = (
    "NPC_Model_14 Spec9 Colt_45 NPC_Colt_45 Welrod NPC_Welrod NPC_Luger NPC_Arisaka_38 Springfield "
    "NPC_Springfield M1_Garand NPC_M1_Garand NPC_Lee_Enfield Shotgun NPC_Shotgun Thompson Thompson "
    "NPC_Sten Sten_Silenced NPC_Sten_Silenced Model_11 NPC_Model_11 Model_99 NPC_Model_99 BAR NPC_BAR "
    "Model_99_Gren NPC_Model_99_Gren Mk2_Frag_Gren NPC_Mk2_Frag_Gren NPC_Mortar PTBoat_MG WC_MMG "
    "Model_11_MG Lewis_MG Howitzer AA_Gun Bazooka Mortar NPC_Model_11_MG NPC_PTBoat_MG NPC_WC_MMG "
    "NPC_Lewis_MG NPC_Howitzer NPC_AA_Gun NPC_Bazooka Jap_plane_MG Knife Shovel TankTurret P90 DesEagle "
    "MP40 StickGrenadeThrow MG42 NPC_MP40 Bren Kar98 Moisan Tokarev PPSH Veh_T-34_Cannon Veh_T-34_MMG "
    "Webley Gewehr Gewehr_Sniper Enfield Enfield_Sniper Moisan_Sniper Sten MP28 Degtyarev StG44 MG34 "
    "Browning FragGrenadeThrow BazookaM9 Panzerfaust60 Boys Mills Veh_HalfTrack_MMG "
    "Veh_King_Tiger_Cannon Veh_King_Tiger_MMG Veh_Matilda_Cannon Veh_Matilda_MMG Veh_Panzer_IV_Cannon "
    "Veh_Panzer_IV_MMG Veh_Sherman_M4_Cannon Veh_Sherman_M4_MMG Veh_Tiger_1_Cannon Veh_Tiger_1_MMG "
    "MG42_B MG42_C Luger"
).split()

RELOAD_PARTS = (
    "m1_ejectclip m1_reload g98_boltaction shot_pumpback shot_loadshell shot_pumpfwd shot_pumpaction "
    "mp40_ejectmag mp40_insertmag mp40_pullslider thom_ejectmag thom_insertmag thom_pullslider "
    "spring_boltaction1 spring_boltaction2 spring_boltaction3 spring_boltaction4 spring_insertround "
    "bar_ejectmag bar_insertmag bar_pullslider g43_ejectmag g43_insertmag g43_pullslider panzer_reload "
    "stg44_ejectmag stg44_insertmag stg44_pullslider p38_ejectmag p38_insertmag p38_pullslid "
    "sil_ejectmag sil_insertmag sil_pullslider colt_ejectmag colt_insertmag colt_pullslider "
    "p38_npcejectmag p38_npcinsertmag p38_npcslapmag mp40_npcejectmag mp40_npcinsertmag "
    "mp40_npcpullslider panzer_npcreload m1_npcreload"
).split()

PROJECTILE_TYPES = {1: "Bullet", 2: "Grenade", 3: "Sword", 4: "Helmet", 5: "Melee", 6: "Knife",
                    7: "Bayonet", 8: "Shovel", 9: "Weapon"}

# Surfaces 1..43; the ones not named here have an empty name.
SURFACES = {1: "MetalLight", 2: "Marble", 3: "MetalHeavy", 4: "WoodHollow", 5: "WoodSolid",
            6: "Plaster", 7: "Concrete", 8: "Grass", 9: "Snow", 10: "DirtDry", 11: "SnowSlush",
            12: "SandDry", 13: "Mud", 14: "GlassSpiderweb", 15: "Ice", 16: "GlassShatter",
            17: "GlassShatterLarge", 19: "GlassBullethole", 20: "Rubble", 21: "Cloth", 22: "Rug",
            23: "WaterShallow", 24: "WaterDeep", 34: "GrassDry", 35: "MetalGrate", 37: "Rubber",
            38: "Gravel", 41: "NoTag_Default", 42: "Flesh", 43: "Helmet"}
LAST_SURFACE = 43

MOVEMENT_KINDS = (
    "Scuff_Short Scuff_Long Skid Tap Jump_Land Step_Stop Step_Walk Crouch Prone Step_Run "
    "BodyFall_Sml BodyFall_Med BodyFall_Lrg Stand2Crouch Stand2Prone Crouch2Stand Crouch2Prone "
    "Prone2Stand Prone2Crouch Rustle_Medium Rustle_Dramatic"
).split()

# Vocal kinds 0..34; 23 and 27..34 have an empty code.
VOCAL_CODES = (
    "HITS DETH YCHG MCIN MCRS FITH ESPT RLOD EKLD GRN HGRD HFIR WRNW AKLD PTDM REGN MMGS ALKE RALY "
    "DAMB GDST 2SWN PGRD".split() + [""] + "SquadForward SquadHoldCover SquadFormUp".split()
    + [""] * 8
)
VOICE_SETS = "UK_OFC UK_SGT GE_OFC RU_OFC RU_PAR RU_PARF UK_ROD GE_NEM US_OFC US_SGT".split()
HAND_SIGNALS = (
    "Affirmative Enemy_spotted Fall_back Hold_position Move_out Need_backup Negative "
    "Affirmative_GRM Enemy_spotted_GRM Fall_back_GRM Hold_position_GRM Move_out_GRM "
    "Need_backup_GRM Negative_GRM"
).split()

ROCKET = zlib.crc32(b"WhizBy_Rocket")


def in_table(index, table):
    return 0 <= index < len(table)


def zoned(name, zone):
    """A name tried with the zone's suffix first."""
    return [f"{name}_Zone{zone}", name] if zone > 0 else [name]


def surface_name(surface):
    return SURFACES.get(surface, "")


def gunshot(weapon, player, looping, end, dry, networked, centimetres, zone):
    if not in_table(weapon, WEAPONS) or centimetres > 6000 or (looping and networked):
        return []
    verb = "WpnDryFire" if dry else "WpnFire"
    side = "PC" if player else "NPC"
    name = f"{verb}_{side}_{WEAPONS[weapon]}" + ("_LP" if looping else "") + ("_END" if end else "")
    # The weapon-only fallback comes in a zone only, and without its suffix.
    return zoned(name, zone) + ([f"{verb}_{WEAPONS[weapon]}"] if zone > 0 else [])


def projectile(kind, surface, player, centimetres, paused, zone):
    if paused or (not player and centimetres > 2000):
        return []
    if kind not in PROJECTILE_TYPES or surface > LAST_SURFACE:
        return []
    names = []
    for prefix in (["PC_", ""] if player else [""]):
        base = f"{prefix}ProjType_{PROJECTILE_TYPES[kind]}"
        if surface > 0:
            names += zoned(f"{base}_{surface_name(surface)}", zone) + [base]
        else:
            names += zoned(base, zone)
    return names


def movement(surface, kind, player, zone):
    if not in_table(kind, MOVEMENT_KINDS) or surface > LAST_SURFACE:
        return []
    base = f"{'Mvmt' if player else 'NPC'}_{MOVEMENT_KINDS[kind]}"
    names = zoned(f"{base}_{surface_name(surface)}", zone) if surface > 0 else []
    return names + [f"{base}_Concrete"]


def reload(part, zone):
    return zoned(f"WpnRld_{RELOAD_PARTS[part]}", zone) if in_table(part, RELOAD_PARTS) else []


def select(weapon, zone):
    return zoned(f"WpnSlct_{WEAPONS[weapon]}", zone) if in_table(weapon, WEAPONS) else []


def npc_reload(sound, weapon, zone):
    if not 1 <= sound <= 5 or not in_table(weapon, WEAPONS):
        return []
    return zoned(f"WpnReload_NPC_{WEAPONS[weapon]}_Sound{sound}", zone)


def whizby(kind, zone):
    return zoned("WhizBy_Rocket" if kind == ROCKET else "WhizBy_Generic", zone)


def vocal(kind, voice_set, multiplayer, zone):
    if multiplayer and kind not in (0, 1, 2, 35):
        return []
    # A hand signal's kind names its alias alone; without one there is nothing to look up.
    if kind == 35 or not in_table(kind, VOCAL_CODES) or not in_table(voice_set, VOICE_SETS):
        return []
    return zoned(f"{VOICE_SETS[voice_set]}_{VOCAL_CODES[kind]}", zone)


def signal(index, zone):
    if not in_table(index, HAND_SIGNALS):
        return []
    # Not found in a zone, the vocal tries again "without the zone": the same alias.
    return [HAND_SIGNALS[index]] * (2 if zone > 0 else 1)


NAMERS = {
    "gunshot": gunshot, "projectile": projectile, "movement": movement, "reload": reload,
    "select": select, "npcreload": npc_reload, "whizby": whizby, "vocal": vocal, "signal": signal,
}


def expected(fields):
    bar = fields.index("|")
    what, numbers = fields[0], [int(x) for x in fields[1:bar]]
    *parameters, zone = numbers
    # Every play refuses a zone outside 0..99 before it looks anything up, except a signal's.
    if what != "signal" and not 0 <= zone <= 99:
        return []
    if what == "signal":
        return signal(parameters[0], zone)
    return NAMERS[what](*parameters, zone)


def crc(name):
    return f"{zlib.crc32(name.encode()):08x}"


@pytest.mark.parametrize("file", ["sound_aliases.txt", "vocal_aliases.txt"])
def test_every_play_looks_up_the_names_of_the_tables_in_order(audio_vectors, file):
    lines = audio_vectors(file)
    classes = set()
    for fields in lines:
        bar = fields.index("|")
        names = expected(fields)
        assert fields[bar + 1:] == [crc(n) for n in names], (fields[:bar], names)
        classes.add(fields[0])
    assert classes == ({"vocal", "signal"} if file == "vocal_aliases.txt"
                       else {"gunshot", "projectile", "movement", "reload", "select", "npcreload",
                             "whizby"})


def test_the_tables_have_their_lengths_and_the_cases_that_matter_appear(audio_vectors):
    assert (len(WEAPONS), len(RELOAD_PARTS), len(MOVEMENT_KINDS)) == (94, 45, 21)
    assert (len(VOCAL_CODES), len(VOICE_SETS), len(HAND_SIGNALS)) == (35, 10, 14)
    assert ROCKET == 0x7110F75E
    looked = {crc(n) for fields in audio_vectors("sound_aliases.txt") for n in expected(fields)}
    for name in ["WpnFire_NPC_MP40_LP_END", "WpnDryFire_PC_Luger_Zone5", "WpnFire_Thompson",
                 "NPC_Step_Run_", "Mvmt_Rustle_Dramatic_Concrete", "WpnRld_m1_reload_Zone5",
                 "PC_ProjType_Bullet_Flesh_Zone99", "ProjType_Weapon_Helmet"]:
        assert crc(name) in looked, name
    vocals = {crc(n) for fields in audio_vectors("vocal_aliases.txt") for n in expected(fields)}
    for name in ["UK_OFC_HITS", "GE_OFC_DETH_Zone5", "US_SGT_SquadFormUp", "UK_OFC_", "Negative_GRM"]:
        assert crc(name) in vocals, name
