"""The reference in docs/ is the rendering of the stubs' docstrings."""

import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parent.parent
MAKE = REPO / "docs" / "make_reference.py"

pytestmark = pytest.mark.skipif(not MAKE.exists(), reason="the tests were copied without the repository")


def test_reference_is_up_to_date_with_the_stubs():
    result = subprocess.run([sys.executable, str(MAKE), "--check"], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr


def test_reference_covers_every_public_name_of_the_stubs():
    import ast

    reference = (REPO / "docs" / "reference.md").read_text(encoding="utf-8")
    for stub in sorted((REPO / "src" / "norla_sdk").rglob("*.pyi")):
        for node in ast.parse(stub.read_text(encoding="utf-8")).body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and not node.name.startswith("_"):
                assert f"### {node.name}" in reference or f"### class {node.name}" in reference, (stub, node.name)
                assert ast.get_docstring(node), f"{stub.name}: {node.name} has no docstring"
            if isinstance(node, ast.ClassDef):
                for method in node.body:
                    if isinstance(method, ast.FunctionDef) and not method.name.startswith("_"):
                        assert f"#### {node.name}.{method.name}" in reference
