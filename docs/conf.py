# Sphinx configuration of the numcore documentation site.
#
# Built by `cmake --build build/release --target docs` (and tested by the CTest
# test docs_site) through docs/build_docs.cmake, which copies these pages into
# the build tree, adds the generated channel table and sets
# NUMCORE_PYTHON_PATH to the built module's folder: autodoc and the doctests
# import the compiled extension numcore._numcore from there.
import os
import sys

python_path = os.environ.get("NUMCORE_PYTHON_PATH")
if python_path:
    sys.path.insert(0, python_path)

project = "numcore"
author = "the numcore developers"
copyright = "the numcore developers"

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx.ext.doctest",
    "numpydoc",
]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"
# Read by an include, not a page of its own; the rest is not documentation.
exclude_patterns = ["channels_table.md", "_build", "CMakeLists.txt"]

# Heading anchors, so that pages can link to sections: input.md#exit-status.
myst_heading_anchors = 3

# Every docstring is parsed as numpydoc; no automatic member tables (autodoc's
# :members: lists the members itself).
numpydoc_validation_checks = set()
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
autodoc_member_order = "bysource"

# Doctests run in the page's order, one namespace per group.
doctest_test_doctest_blocks = ""

html_theme = "alabaster"
html_title = "numcore"
html_static_path = []
