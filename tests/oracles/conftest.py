"""Runs the engine's and the object layer's unit-test programs once each to write their
vectors for the oracle checks."""

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def _vectors(tmp_path_factory, variable, program):
    """Runs a unit-test program's OracleVectors* suites once; a reader of the files they wrote."""
    binary = os.environ.get(variable, str(ROOT / "build" / "test" / "tests" / program))
    if not os.path.exists(binary):
        pytest.fail(f"{program} not found at {binary}; build it or set {variable}")
    out = tmp_path_factory.mktemp(program + "_vectors")
    env = dict(os.environ, AGFX_ORACLE_DIR=str(out))
    run = subprocess.run([binary, "--gtest_filter=OracleVectors*.*"], env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "SKIPPED" not in run.stdout, run.stdout

    def read(name):
        lines = (out / name).read_text().splitlines()
        assert lines, f"{name} is empty"
        return [line.split() for line in lines]

    return read


@pytest.fixture(scope="session")
def engine_vectors(tmp_path_factory):
    return _vectors(tmp_path_factory, "AGFX_ENGINE_TESTS", "test_engine")


@pytest.fixture(scope="session")
def object_vectors(tmp_path_factory):
    return _vectors(tmp_path_factory, "AGFX_OBJECT_TESTS", "test_object")


@pytest.fixture(scope="session")
def server_vectors(tmp_path_factory):
    return _vectors(tmp_path_factory, "AGFX_SERVER_TESTS", "test_server")


@pytest.fixture(scope="session")
def physics_vectors(tmp_path_factory):
    return _vectors(tmp_path_factory, "AGFX_PHYSICS_TESTS", "test_physics")


@pytest.fixture(scope="session")
def anim_vectors(tmp_path_factory):
    return _vectors(tmp_path_factory, "AGFX_ANIM_TESTS", "test_anim")


@pytest.fixture(scope="session")
def player_vectors(tmp_path_factory):
    return _vectors(tmp_path_factory, "AGFX_PLAYER_TESTS", "test_player")


@pytest.fixture(scope="session")
def weapons_vectors(tmp_path_factory):
    return _vectors(tmp_path_factory, "AGFX_WEAPONS_TESTS", "test_weapons")


@pytest.fixture(scope="session")
def ai_vectors(tmp_path_factory):
    return _vectors(tmp_path_factory, "AGFX_AI_TESTS", "test_ai")


@pytest.fixture(scope="session")
def logic_vectors(tmp_path_factory):
    return _vectors(tmp_path_factory, "AGFX_LOGIC_TESTS", "test_logic")


@pytest.fixture(scope="session")
def audio_vectors(tmp_path_factory):
    return _vectors(tmp_path_factory, "AGFX_AUDIO_TESTS", "test_audio")


@pytest.fixture(scope="session")
def render_vectors(tmp_path_factory):
    return _vectors(tmp_path_factory, "AGFX_RENDER_TESTS", "test_render")
