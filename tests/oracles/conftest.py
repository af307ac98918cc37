"""Runs the engine's unit-test program once to write its vectors for the oracle checks."""

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def engine_vectors(tmp_path_factory):
    binary = os.environ.get("AGFX_ENGINE_TESTS", str(ROOT / "build" / "test" / "tests" / "test_engine"))
    if not os.path.exists(binary):
        pytest.fail(f"engine test program not found at {binary}; build it or set AGFX_ENGINE_TESTS")
    out = tmp_path_factory.mktemp("engine_vectors")
    env = dict(os.environ, AGFX_ORACLE_DIR=str(out))
    run = subprocess.run([binary, "--gtest_filter=OracleVectors.*"], env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "SKIPPED" not in run.stdout, run.stdout

    def read(name):
        lines = (out / name).read_text().splitlines()
        assert lines, f"{name} is empty"
        return [line.split() for line in lines]

    return read
