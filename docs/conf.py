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

# The README's Python example is tested as a doctest in python.md: every line
# of the README's first Python block must be a line of python.md's doctests
# (">>> " or "... " before it), so the two cannot drift apart. The README is
# the repository's (NUMCORE_README, set by build_docs.cmake, or ../README.md).
def _check_readme_example(app):
    readme = os.environ.get("NUMCORE_README") or os.path.join(app.confdir, "..", "README.md")
    if not os.path.isfile(readme):
        raise RuntimeError("docs: the README's Python example cannot be checked: %s not found" % readme)
    text = open(readme, encoding="utf-8").read()
    start = text.find("```python\n")
    if start < 0:
        raise RuntimeError("docs: %s has no Python block" % readme)
    block = text[start + len("```python\n"):text.index("```", start + 3)]
    page = open(os.path.join(app.srcdir, "python.md"), encoding="utf-8").read().splitlines()
    tested = {line[4:] for line in page if line.startswith(">>> ") or line.startswith("... ")}
    for line in block.splitlines():
        if line.strip() and line not in tested:
            raise RuntimeError("docs: the README's Python line %r is not among python.md's doctests" % line)


def setup(app):
    app.connect("builder-inited", _check_readme_example)


html_theme = "alabaster"
html_title = "numcore"
html_static_path = []
