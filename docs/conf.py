# Sphinx configuration of the numcore documentation site.
#
# Built by `cmake --build build/release --target docs` (and tested by the CTest
# test docs_site) through docs/build_docs.cmake, which copies these pages into
# the build tree, adds the generated channel table and sets
# NUMCORE_PYTHON_PATH to the built module's folder: autodoc and the doctests
# import the compiled extension numcore._numcore from there.
import os
import re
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

# The docstrings are being converted to numpydoc style; until all of them are,
# no validation and no automatic member tables (autodoc's :members: lists them).
numpydoc_validation_checks = set()
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
autodoc_member_order = "bysource"

# Doctests run in the page's order, one namespace per group.
doctest_test_doctest_blocks = ""

# Docstrings not yet in numpydoc style (no "Parameters" / "Returns" ... section
# underlined with dashes) are shown verbatim, as help() shows them, instead of
# being parsed as reStructuredText they were not written in. Set
# NUMCORE_DOCS_PARSE_ALL_DOCSTRINGS=1 to parse every docstring and see which
# ones still need converting.
_NUMPYDOC_SECTION = re.compile(
    r"^\s*(Parameters|Returns|Yields|Receives|Raises|Warns|Other Parameters|Attributes|Methods|"
    r"See Also|Notes|References|Examples)\s*\n\s*-{3,}\s*$", re.MULTILINE)


def _verbatim_unless_numpydoc(app, what, name, obj, options, lines):
    if os.environ.get("NUMCORE_DOCS_PARSE_ALL_DOCSTRINGS") == "1" or not lines:
        return
    if _NUMPYDOC_SECTION.search("\n".join(lines)):
        return
    text = [line.rstrip() for line in lines]
    lines[:] = ["::", ""] + ["    " + line if line else "" for line in text] + [""]


def setup(app):
    # Before numpydoc's own handler (priority 500), which then sees a literal block.
    app.connect("autodoc-process-docstring", _verbatim_unless_numpydoc, priority=100)


html_theme = "alabaster"
html_title = "numcore"
html_static_path = []
